#include "app/GreetCommand.h"

#include "portfolio/PortfolioStore.h"
#include "settings/Config.h"
#include "settings/Localization.h"
#include "voice/SpeechSpeaker.h"

using namespace Qt::StringLiterals;

GreetCommand::GreetCommand(bool morning, const TInvestClient::Options &clientOptions, Output out, Output err,
                           QObject *parent)
    : QObject(parent)
    , m_morning(morning)
    , m_out(std::move(out))
    , m_err(std::move(err))
{
    const Bank bank = Config::selectedBank();
    m_store = new PortfolioStore(bank, Config::token(bank, /*includeExternal=*/true), clientOptions, this);
}

GreetCommand::~GreetCommand() = default;

void GreetCommand::start()
{
    QCoro::connect(m_store->composeGreeting(m_morning), this,
                   [this](const std::optional<QString> &text) { composed(text); });
}

void GreetCommand::composed(const std::optional<QString> &text)
{
    if (!text) {
        if (const auto &error = m_store->error())
            m_err(*error);
        else if (m_store->bank() != Bank::tbank)
            m_err(L10n::t(u"Выбранный брокер пока не подключён."_s, u"The selected broker is not connected yet."_s));
        else
            m_err(L10n::t(u"Токен не задан: сохраните его в настройках или в переменной TINVEST_TOKEN."_s,
                          u"No token is set: save one in the settings or in the TINVEST_TOKEN variable."_s));
        emit finished(1);
        return;
    }
    m_out(*text);
    SpeechSpeaker &speaker = SpeechSpeaker::shared();
    speaker.speak(*text, PortfolioStore::greetingPitch, PortfolioStore::greetingRate);
    if (speaker.isIdle()) {
        emit finished(0);
        return;
    }
    connect(&speaker, &SpeechSpeaker::idle, this, [this] { emit finished(0); }, Qt::SingleShotConnection);
}

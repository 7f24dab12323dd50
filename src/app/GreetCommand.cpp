/*
 * Composes one greeting, prints it, speaks it and reports an exit status. start() begins the token
 * lookup and then the greeting, whose result arrives later in composed(). From there finished is
 * emitted with 1 when there is no text, else with 0 once the speech is over.
 */
#include "app/GreetCommand.h"

#include "app/PrintCommand.h"
#include "portfolio/PortfolioStore.h"
#include "settings/Config.h"
#include "core/Localization.h"
#include "voice/SpeechSpeaker.h"

using namespace Qt::StringLiterals;

GreetCommand::GreetCommand(bool morning, SpeechSpeaker &speaker, const TInvestClient::Options &clientOptions,
                           Output out, Output err, LongHistory *history, TokenSource *tokens, QObject *parent)
    : QObject(parent)
    , m_morning(morning)
    , m_speaker(speaker)
    , m_out(std::move(out))
    , m_err(std::move(err))
{
    const Bank bank = Config::selectedBank();
    // The token is looked up when the work begins, without waiting on the secret store.
    PortfolioStore::Services services;
    services.history = history;
    services.tokens = tokens;
    m_store = new PortfolioStore(bank, QString(), clientOptions, services, this);
    // What a load finds is announced by the running program alone.
    m_store->setChecksDividends(false);
    m_store->setJudgesAlerts(false);
    m_store->setAsksDividendCalendar(false);
}

GreetCommand::~GreetCommand() = default;

void GreetCommand::start()
{
    // The lookup comes first, since composing may have to load the portfolio, which needs the
    // token.
    m_store->lookUpToken(/*includeExternal=*/true);
    QCoro::connect(m_store->composeGreeting(m_morning), this,
                   [this](const std::optional<QString> &text) { composed(text); });
}

void GreetCommand::composed(const std::optional<QString> &text)
{
    if (!text) {
        m_err(m_store->missingSummaryReason());
        emit finished(1);
        return;
    }
    m_out(*text);
    SpeechSpeaker &speaker = m_speaker;
    speaker.speak(*text, PortfolioStore::greetingPitch, PortfolioStore::greetingRate);
    // Still idle right after speak() means nothing is being spoken, so there may be no idle signal
    // to wait for.
    if (speaker.isIdle()) {
        emit finished(0);
        return;
    }
    // The speaker outlives the command and may fall idle again; the single-shot connection keeps
    // finished to one emission.
    connect(&speaker, &SpeechSpeaker::idle, this, [this] { emit finished(0); }, Qt::SingleShotConnection);
}

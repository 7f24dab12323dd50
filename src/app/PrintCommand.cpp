#include "app/PrintCommand.h"

#include "app/AppDelegate.h"
#include "portfolio/PortfolioStore.h"
#include "settings/Config.h"
#include "settings/Format.h"
#include "settings/Localization.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

PrintCommand::PrintCommand(LaunchOptions::PrintFormat format, const TInvestClient::Options &clientOptions,
                           Output out, Output err, QObject *parent)
    : QObject(parent)
    , m_format(format)
    , m_out(std::move(out))
    , m_err(std::move(err))
{
    const Bank bank = Config::selectedBank();
    // The token is looked up when the work begins, without waiting on the secret store.
    m_store = new PortfolioStore(bank, QString(), clientOptions, this);
}

PrintCommand::~PrintCommand() = default;

void PrintCommand::start()
{
    m_store->lookUpToken(/*includeExternal=*/true);
    QCoro::connect(m_store->load(), this, [this] { loaded(); });
}

void PrintCommand::loaded()
{
    const auto &summary = m_store->summary();
    // Without a summary the bar shows the error state even when nothing could be requested.
    const std::optional<QString> error =
        summary ? std::nullopt : std::optional<QString>(m_store->missingSummaryReason());
    if (m_format == LaunchOptions::PrintFormat::waybar)
        m_out(QString::fromUtf8(waybarJson(summary, error)));
    else
        m_out(barText(summary, error));
    if (!summary) {
        m_err(*error);
        emit finished(1);
        return;
    }
    emit finished(0);
}

QString PrintCommand::barText(const std::optional<Summary> &summary, const std::optional<QString> &error)
{
    return AppDelegate::titleFor(summary, error).trimmed();
}

QByteArray PrintCommand::waybarJson(const std::optional<Summary> &summary, const std::optional<QString> &error)
{
    QStringList tooltip;
    if (summary) {
        for (const Summary::AccountSummary &account : summary->accounts)
            tooltip << account.name + u": "_s + Format::rub(account.totalValue);
        const QString sign = summary->todayChange > 0 ? u"+"_s : QString();
        tooltip << L10n::t(u"За день: "_s, u"Today: "_s) + sign + Format::rub(summary->todayChange);
    } else if (error) {
        tooltip << *error;
    }
    const QJsonObject object{{u"text"_s, barText(summary, error)},
                             {u"tooltip"_s, tooltip.join(u'\n')},
                             {u"class"_s, summary ? u"ok"_s : u"error"_s}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

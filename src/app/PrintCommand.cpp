#include "app/PrintCommand.h"

#include "app/StoreStatus.h"
#include "core/Logging.h"
#include "platform/linux/SingleInstance.h"
#include "platform/linux/StatusClient.h"
#include "portfolio/PortfolioStore.h"
#include "settings/Config.h"

#include <QPointer>
#include <QTimer>

using namespace Qt::StringLiterals;

PrintCommand::PrintCommand(LaunchOptions::PrintFormat format, const TInvestClient::Options &clientOptions,
                           Output out, Output err, QObject *parent)
    : QObject(parent)
    , m_format(format)
    , m_clientOptions(clientOptions)
    , m_out(std::move(out))
    , m_err(std::move(err))
    , m_refreshIntervalMs(PortfolioStore::defaultRefreshIntervalMs)
    , m_instance(new StatusClient(QDBusConnection::sessionBus(), Config::applicationId(),
                                  SingleInstance::objectPath(Config::applicationId()), instanceTimeoutMs, this))
{
}

PrintCommand::~PrintCommand() = default;

void PrintCommand::setInstance(const QDBusConnection &bus, const QString &service, const QString &path)
{
    delete m_instance;
    m_instance = new StatusClient(bus, service, path, instanceTimeoutMs, this);
}

void PrintCommand::start()
{
    if (!m_instance->isConnected()) {
        loadByItself();
        return;
    }
    connect(m_instance, &StatusClient::appeared, this, [this] {
        // A program that has just started: follow it once it answers.
        if (m_follow && !m_following)
            askInstance(/*retries=*/3);
    });
    connect(m_instance, &StatusClient::gone, this, &PrintCommand::instanceGone);
    connect(m_instance, &StatusClient::changed, this, &PrintCommand::instanceChanged);
    m_instance->watch();
    askInstance(0);
}

QCoro::Task<> PrintCommand::askInstance(int retries)
{
    const QPointer<PrintCommand> self(this);
    const quint64 question = ++m_question;
    const std::optional<BarStatus> status = co_await m_instance->read();
    if (!self || question != m_question || m_finished)
        co_return;
    if (!status) {
        // A program that has only just taken its name may not have set up its status yet.
        if (retries > 0) {
            QTimer::singleShot(instanceTimeoutMs, this, [this, retries] {
                if (!m_following)
                    askInstance(retries - 1);
            });
            co_return;
        }
        // No program running, or none that answers: the first question decides for itself.
        if (!m_following && !m_store)
            loadByItself();
        co_return;
    }
    instanceAnswered(*status);
}

void PrintCommand::instanceAnswered(const BarStatus &status)
{
    qCDebug(lcApp) << "the running program answered; its status is" << (status.isSettled() ? "settled" : "not settled yet");
    m_instance->follow(status);
    m_following = true;
    // Its own cycle stops; a load of its own still under way counts for nothing.
    if (m_refreshTimer)
        m_refreshTimer->stop();
    if (status.isSettled()) {
        if (m_follow)
            show(status);
        else
            finishWith(status);
        return;
    }
    // The program's first load is still under way: its next change tells.
    if (m_follow && !m_lastLine)
        show(status);
    if (!m_follow && !m_settleLimit) {
        m_settleLimit = new QTimer(this);
        m_settleLimit->setSingleShot(true);
        connect(m_settleLimit, &QTimer::timeout, this, [this] {
            m_following = false;
            loadByItself();
        });
        m_settleLimit->start(settleLimitMs);
    }
}

void PrintCommand::instanceChanged(const BarStatus &status)
{
    if (!m_following || m_finished || !status.isSettled())
        return;
    if (m_follow)
        show(status);
    else
        finishWith(status);
}

void PrintCommand::instanceGone()
{
    ++m_question; // an answer still on its way came from the program that has gone
    if (!m_following || m_finished)
        return;
    qCDebug(lcApp) << "the running program has gone";
    m_following = false;
    m_instance->follow(std::nullopt);
    if (m_settleLimit)
        m_settleLimit->stop();
    // Carries on by itself at once; the line shown stays until a load of its own changes it.
    loadByItself();
}

void PrintCommand::loadByItself()
{
    if (m_finished)
        return;
    qCDebug(lcApp) << "no running program to follow: loading from the gateway";
    if (!m_store) {
        // The token is looked up when the work begins, without waiting on the secret store.
        PortfolioStore::Services services;
        services.history = m_history;
        services.tokens = m_tokens;
        m_store = new PortfolioStore(Config::selectedBank(), QString(), m_clientOptions, services, this);
        m_store->setChecksDividends(false);
        m_store->setJudgesAlerts(false);
        m_store->setAsksDividendCalendar(false);
        connect(m_store, &PortfolioStore::isLoadingChanged, this, [this](bool loading) {
            if (!loading)
                QMetaObject::invokeMethod(this, &PrintCommand::ownLoadEnded, Qt::QueuedConnection);
        });
    }
    // Afresh each time: the running program that has gone may have saved another token.
    m_store->lookUpToken(/*includeExternal=*/true);
    m_store->refresh();
    if (m_follow) {
        if (!m_lastLine) // a line at once: "…" until the load ends
            show(StoreStatus::of(*m_store, false));
        if (!m_refreshTimer) {
            m_refreshTimer = new QTimer(this);
            m_refreshTimer->setTimerType(Qt::CoarseTimer);
            connect(m_refreshTimer, &QTimer::timeout, this, [this] {
                if (!m_following)
                    m_store->refresh();
            });
        }
        m_refreshTimer->start(m_refreshIntervalMs);
    }
}

void PrintCommand::ownLoadEnded()
{
    if (m_following || m_finished || m_store->isLoading())
        return;
    const BarStatus status = StoreStatus::of(*m_store, true);
    if (m_follow)
        show(status);
    else
        finishWith(status);
}

void PrintCommand::show(const BarStatus &status)
{
    const QString line = status.line(m_format);
    if (line == m_lastLine)
        return;
    m_lastLine = line;
    m_out(line);
    if (status.isError())
        m_err(status.tooltip);
}

void PrintCommand::finishWith(const BarStatus &status)
{
    if (m_finished)
        return;
    m_finished = true;
    show(status);
    emit finished(status.isError() ? 1 : 0);
}

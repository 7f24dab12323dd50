#include "app/PrintCommand.h"

#include "platform/linux/SingleInstance.h"
#include "app/StatusPublisher.h"
#include "portfolio/PortfolioStore.h"
#include "settings/Config.h"

#include "core/Logging.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorodbuspendingreply.h>

using namespace Qt::StringLiterals;

PrintCommand::PrintCommand(LaunchOptions::PrintFormat format, const TInvestClient::Options &clientOptions,
                           Output out, Output err, QObject *parent)
    : QObject(parent)
    , m_format(format)
    , m_clientOptions(clientOptions)
    , m_out(std::move(out))
    , m_err(std::move(err))
    , m_refreshIntervalMs(PortfolioStore::defaultRefreshIntervalMs)
    , m_bus(QDBusConnection::sessionBus())
    , m_service(Config::applicationId())
    , m_path(SingleInstance::objectPath(Config::applicationId()))
{
}

PrintCommand::~PrintCommand() = default;

void PrintCommand::setInstance(const QDBusConnection &bus, const QString &service, const QString &path)
{
    m_bus = bus;
    m_service = service;
    m_path = path;
}

void PrintCommand::start()
{
    if (!m_bus.isConnected()) {
        loadByItself();
        return;
    }
    auto *watcher = new QDBusServiceWatcher(m_service, m_bus,
                                            QDBusServiceWatcher::WatchForRegistration
                                                | QDBusServiceWatcher::WatchForUnregistration,
                                            this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        // A program that has just started: follow it once it answers.
        if (m_follow && !m_following)
            askInstance(/*retries=*/3);
    });
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] { instanceGone(); });
    m_bus.connect(m_service, m_path, u"org.freedesktop.DBus.Properties"_s, u"PropertiesChanged"_s, this,
                  SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    askInstance(0);
}

QDBusPendingReply<QVariantMap> PrintCommand::getAll() const
{
    auto call = QDBusMessage::createMethodCall(m_service, m_path, u"org.freedesktop.DBus.Properties"_s,
                                               u"GetAll"_s);
    call << StatusPublisher::interfaceName();
    return m_bus.asyncCall(call, instanceTimeoutMs);
}

void PrintCommand::getAllFailed(const QDBusError &error)
{
    qCDebug(lcPlatform) << "the running program's status could not be read:" << error.name() << error.message();
}

QCoro::Task<> PrintCommand::askInstance(int retries)
{
    const QPointer<PrintCommand> self(this);
    const quint64 question = ++m_question;
    const QDBusPendingReply<QVariantMap> reply = co_await getAll();
    if (!self || question != m_question || m_finished)
        co_return;
    QVariantMap properties;
    if (reply.isError())
        getAllFailed(reply.error());
    else
        properties = reply.value();
    if (!properties.contains(u"Title"_s) || !properties.contains(u"Class"_s)) {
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
    instanceAnswered(properties);
}

void PrintCommand::instanceAnswered(const QVariantMap &properties)
{
    m_remote = properties;
    m_following = true;
    // Its own cycle stops; a load of its own still under way counts for nothing.
    if (m_refreshTimer)
        m_refreshTimer->stop();
    const std::optional<BarStatus> status = remoteStatus();
    if (status && status->isSettled()) {
        if (m_follow)
            show(*status);
        else
            finishWith(*status);
        return;
    }
    // The program's first load is still under way: its next change tells.
    if (m_follow && !m_lastLine && status)
        show(*status);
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

void PrintCommand::propertiesChanged(const QString &interface, const QVariantMap &changed,
                                     const QStringList &invalidated)
{
    Q_UNUSED(invalidated);
    if (interface != StatusPublisher::interfaceName() || !m_following || m_finished)
        return;
    m_remote.insert(changed);
    const std::optional<BarStatus> status = remoteStatus();
    if (!status || !status->isSettled())
        return;
    if (m_follow)
        show(*status);
    else
        finishWith(*status);
}

void PrintCommand::instanceGone()
{
    ++m_question; // an answer still on its way came from the program that has gone
    if (!m_following || m_finished)
        return;
    m_following = false;
    m_remote.clear();
    if (m_settleLimit)
        m_settleLimit->stop();
    // Carries on by itself at once; the line shown stays until a load of its own changes it.
    loadByItself();
}

std::optional<BarStatus> PrintCommand::remoteStatus() const
{
    if (!m_remote.contains(u"Title"_s) || !m_remote.contains(u"Class"_s))
        return std::nullopt;
    BarStatus status;
    status.title = m_remote.value(u"Title"_s).toString();
    status.tooltip = m_remote.value(u"Tooltip"_s).toString();
    status.cssClass = m_remote.value(u"Class"_s).toString();
    status.total = m_remote.value(u"Total"_s).toDouble();
    status.hasTotal = m_remote.value(u"HasTotal"_s).toBool();
    status.lastUpdated = m_remote.value(u"LastUpdated"_s).toLongLong();
    return status;
}

void PrintCommand::loadByItself()
{
    if (m_finished)
        return;
    if (!m_store) {
        // The token is looked up when the work begins, without waiting on the secret store.
        PortfolioStore::Services services;
        services.history = m_history;
        services.tokens = m_tokens;
        m_store = new PortfolioStore(Config::selectedBank(), QString(), m_clientOptions, services, this);
        m_store->setChecksDividends(false);
        m_store->setJudgesAlerts(false);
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
            show(BarStatus::of(*m_store, false));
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
    const BarStatus status = BarStatus::of(*m_store, true);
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

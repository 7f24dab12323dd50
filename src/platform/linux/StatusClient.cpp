/*
 * Each status passed on here is built by one function, merged(): read() lays a full GetAll answer
 * over an empty BarStatus, and propertiesChanged() lays a partial change over the status stored by
 * follow(). The usual order is watch(), then read(), then follow() with the accepted answer. Until
 * follow() has stored a status, change signals are dropped, since a partial change has nothing
 * whole to go over.
 */
#include "platform/linux/StatusClient.h"

#include "PropertiesProxy.h"
#include "core/Logging.h"
#include "platform/linux/StatusService.h"

#include <QDBusServiceWatcher>
#include <QPointer>

#include <type_traits>

#include <qcoro/qcorodbuspendingreply.h>

using namespace Qt::StringLiterals;

namespace {

// The members of `properties` that it holds, over `status`.
BarStatus merged(BarStatus status, const QVariantMap &properties)
{
    // The type of the member picks the conversion out of the variant. A name missing from the map
    // leaves its member alone, so a map holding just "Total" changes total and keeps the title,
    // tooltip and the rest.
    const auto take = [&properties](QLatin1StringView name, auto &member) {
        if (const auto it = properties.constFind(name); it != properties.constEnd())
            member = it->value<std::remove_reference_t<decltype(member)>>();
    };
    take("Title"_L1, status.title);
    take("Tooltip"_L1, status.tooltip);
    take("Class"_L1, status.cssClass);
    take("Total"_L1, status.total);
    take("HasTotal"_L1, status.hasTotal);
    take("LastUpdated"_L1, status.lastUpdated);
    return status;
}

} // namespace

StatusClient::StatusClient(const QDBusConnection &bus, const QString &service, const QString &path, int timeoutMs,
                           QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_service(service)
    , m_proxy(new PropertiesProxy(service, path, bus, this))
{
    m_proxy->setTimeout(timeoutMs);
}

StatusClient::~StatusClient() = default;

// Meant to be called once: each call adds another watcher and another set of connections, so a
// second call would make every signal come twice.
void StatusClient::watch()
{
    auto *watcher = new QDBusServiceWatcher(m_service, m_bus,
                                            QDBusServiceWatcher::WatchForRegistration
                                                | QDBusServiceWatcher::WatchForUnregistration,
                                            this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &StatusClient::appeared);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, &StatusClient::gone);
    connect(m_proxy, &PropertiesProxy::PropertiesChanged, this, &StatusClient::propertiesChanged);
}

QCoro::Task<std::optional<BarStatus>> StatusClient::read()
{
    // The client may be deleted while the coroutine waits for the bus. Until this pointer has been
    // tested, the code after the wait touches local variables only.
    const QPointer<StatusClient> self(this);
    QDBusPendingReply<QVariantMap> reply = m_proxy->GetAll(StatusService::interfaceName());
    co_await reply;
    if (reply.isError()) {
        qCDebug(lcPlatform) << "the running program's status could not be read:" << reply.error().name()
                            << reply.error().message();
        co_return std::nullopt;
    }
    const QVariantMap properties = reply.value();
    // A program that has only just taken its name may not have set up its status yet.
    if (!self || !properties.contains(u"Title"_s) || !properties.contains(u"Class"_s))
        co_return std::nullopt;
    co_return merged(BarStatus(), properties);
}

void StatusClient::propertiesChanged(const QString &interface, const QVariantMap &members,
                                     const QStringList &invalidated)
{
    Q_UNUSED(invalidated);
    if (interface != StatusService::interfaceName() || !m_followed)
        return;
    // The result is stored back, so changes add up: a signal with a new Total followed by one with
    // a new Title leaves both in the status sent out.
    m_followed = merged(*m_followed, members);
    emit changed(*m_followed);
}

/*
 * Sends desktop notifications one by one from a queue, after finding out whether a notification
 * service exists. post() queues an entry and starts probe() when nothing is known yet; probe()
 * leads to fetchCapabilities() or to noService(), which empties the queue. Once the state is
 * Ready, pump() sends one entry and sent() awaits its answer before pumping again. The coroutines
 * resume later from the event loop, so they check that the object still exists and compare
 * m_generation to notice a change of service in between.
 */
#include "platform/linux/Notifications.h"

#include "NotificationsProxy.h"
#include "core/Logging.h"
#include "settings/Config.h"

#include <QCoreApplication>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

#include <qcoro/qcorodbuspendingreply.h>

using namespace Qt::StringLiterals;

namespace {

QString text(const char *latin1)
{
    return QString::fromLatin1(latin1);
}

// Calls to the bus itself (org.freedesktop.DBus), with the same time limit as the service's.
QDBusPendingCall busDaemonCall(const QDBusConnection &bus, const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                                                          u"org.freedesktop.DBus"_s, method);
    message.setArguments(arguments);
    return bus.asyncCall(message, Notifications::callTimeoutMs);
}

QDBusPendingReply<bool> serviceHasOwner(const QDBusConnection &bus)
{
    // The pending call converts to a typed reply, which becomes an error if the answer is not a
    // bool.
    return busDaemonCall(bus, u"NameHasOwner"_s, {text(Notifications::service)});
}

QDBusPendingReply<QStringList> activatableNames(const QDBusConnection &bus)
{
    return busDaemonCall(bus, u"ListActivatableNames"_s);
}

// The helpers here keep braced lists and the logging macros out of the coroutines below, which
// GCC 12 cannot compile.
void callFailed(const char *method, const QDBusError &error)
{
    qCDebug(lcPlatform) << method << "failed:" << error.name() << error.message();
}

void noServiceFound()
{
    qCDebug(lcPlatform) << "no notification service runs or can be started";
}

} // namespace

// ---------------------------------------------------------------------------------------------

Notifications::Sender Notifications::programSender()
{
    const QString id = Config::applicationId();
    const QString icon = programIconFile();
    return {u"Vantelo"_s, id, id, icon.isEmpty() ? QString() : QUrl::fromLocalFile(icon).toString()};
}

QString Notifications::programIconFile()
{
    // For a program in /usr/bin this gives /usr/share/icons/hicolor/scalable/apps/ plus the
    // application id and ".svg".
    const QString path = QDir::cleanPath(QCoreApplication::applicationDirPath()
                                         + u"/../share/icons/hicolor/scalable/apps/"_s + Config::applicationId()
                                         + u".svg"_s);
    return QFileInfo(path).isFile() ? path : QString();
}

Notifications::Notifications(const Sender &sender, const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_sender(sender)
    , m_bus(bus)
{
}

// Makes the proxy and the owner watcher once. Without a bus connection both stay null, and probe()
// turns to noService() before the proxy is needed.
void Notifications::connectToService()
{
    // Made at the first notification, not when the program starts: the generated proxy asks the
    // bus for the service's owner as it is made, and most runs post nothing.
    if (m_proxy || !m_bus.isConnected())
        return;
    m_proxy = new NotificationsProxy(text(service), text(path), m_bus, this);
    m_proxy->setTimeout(callTimeoutMs);
    m_watcher = new QDBusServiceWatcher(text(service), m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) { serviceOwnerChanged(newOwner); });
}

Notifications::~Notifications() = default;

QString Notifications::escapeMarkup(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    // One pass over the original characters, so the ampersand of an entity just written is not
    // escaped again: "a&b" becomes "a&amp;b".
    for (const QChar c : text) {
        if (c == u'&')
            escaped += u"&amp;"_s;
        else if (c == u'<')
            escaped += u"&lt;"_s;
        else if (c == u'>')
            escaped += u"&gt;"_s;
        else
            escaped += c;
    }
    return escaped;
}

void Notifications::post(const QString &identifier, const QString &title, const QString &body)
{
    connectToService();
    // Queued before probe(), which runs at once up to its first wait and, without a bus, reports
    // the queued entries as dropped. While a probe is under way pump() does nothing and the entry
    // waits for Ready.
    m_queue.enqueue({identifier, title, body});
    if (m_state == State::Unknown)
        probe();
    else
        pump();
}

// Is the service running, or can the bus start it?
QCoro::Task<> Notifications::probe()
{
    if (!m_bus.isConnected()) {
        noService();
        co_return;
    }
    // Set before the first wait, so that notifications posted meanwhile do not start a second
    // probe.
    m_state = State::Probing;
    const QPointer<Notifications> self(this);
    const int generation = m_generation;
    const QDBusPendingReply<bool> owned = co_await serviceHasOwner(m_bus);
    // The pointer is tested first because m_generation belongs to the object. After an owner
    // change serviceOwnerChanged() has already decided whether to probe again, so this run just
    // ends.
    if (!self || generation != m_generation)
        co_return;
    if (!owned.isError() && owned.value()) {
        fetchCapabilities();
        co_return;
    }
    if (owned.isError())
        callFailed("NameHasOwner", owned.error());
    // No owner, or no answer about one: the bus may still be able to start the service on the
    // first call to it.
    const QDBusPendingReply<QStringList> names = co_await activatableNames(m_bus);
    if (!self || generation != m_generation)
        co_return;
    if (!names.isError() && names.value().contains(text(service))) {
        fetchCapabilities();
        co_return;
    }
    if (names.isError())
        callFailed("ListActivatableNames", names.error());
    else
        noServiceFound();
    noService();
}

// Also starts an activatable service. A service that does not answer gets no capabilities, and
// the notifications are still sent to it.
QCoro::Task<> Notifications::fetchCapabilities()
{
    const QPointer<Notifications> self(this);
    const int generation = m_generation;
    const QDBusPendingReply<QStringList> reply = co_await m_proxy->GetCapabilities();
    if (!self || generation != m_generation)
        co_return;
    if (reply.isError())
        callFailed("GetCapabilities", reply.error());
    m_capabilities = reply.isError() ? QStringList() : reply.value();
    // Must come before pump(), which sends only in this state.
    m_state = State::Ready;
    pump();
}

void Notifications::noService()
{
    if (!m_bus.isConnected())
        qCDebug(lcPlatform) << "no D-Bus connection: notifications are dropped";
    m_state = State::Unknown; // asked again for the next notification
    // Each entry leaves the queue before its signal goes out, so a slot never finds it still
    // waiting.
    while (!m_queue.isEmpty())
        emit finished(m_queue.dequeue().identifier, 0, false);
}

void Notifications::pump()
{
    // One call at a time: the next entry may need the server id that the current answer brings.
    if (m_sending || m_state != State::Ready || m_queue.isEmpty())
        return;
    const Pending next = m_queue.dequeue();
    // A service without this capability shows the body as plain text, where entities would appear
    // literally. The title is sent unescaped either way.
    const bool markup = m_capabilities.contains(u"body-markup"_s);
    QVariantMap hints{
        {u"desktop-entry"_s, m_sender.desktopEntry},
        {u"sound-name"_s, text(soundName)},
    };
    if (!m_sender.imagePath.isEmpty())
        hints.insert(u"image-path"_s, m_sender.imagePath);
    // Set before sent() starts, since sent() clears it and may get that far at once if the reply
    // has already finished.
    m_sending = true;
    sent(next.identifier,
         m_proxy->Notify(m_sender.appName,
                         m_serverIds.value(next.identifier, 0u), // replaces_id: 0 for a new notification
                         m_sender.appIcon, next.title, markup ? escapeMarkup(next.body) : next.body,
                         QStringList(), // no actions
                         hints,
                         -1)); // the service's own expiry
}

// The parameters are taken by value: the coroutine outlives pump() and its local entry.
QCoro::Task<> Notifications::sent(QString identifier, QDBusPendingReply<uint> call)
{
    const QPointer<Notifications> self(this);
    const int generation = m_generation;
    const QDBusPendingReply<uint> reply = co_await call;
    // Only the object's existence ends this early. After an owner change m_sending must still be
    // cleared, or the queue would stop for good.
    if (!self)
        co_return;
    m_sending = false;
    uint serverId = 0;
    if (reply.isError()) {
        callFailed("Notify", reply.error());
    } else if (generation == m_generation) {
        serverId = reply.value();
        // If the first "a" gets id 7, the next "a" is sent with replaces_id 7 and takes its place.
        // An id from a former owner is not kept.
        if (serverId != 0)
            m_serverIds.insert(identifier, serverId);
    }
    emit finished(identifier, serverId, true);
    pump();
}

// Server ids belong to one run of the service; a new owner gets asked for its capabilities.
void Notifications::serviceOwnerChanged(const QString &newOwner)
{
    // Makes answers still under way stale. If GetCapabilities itself starts the service and the
    // new owner is reported first, the generation goes from 0 to 1, that answer is ignored and a
    // new probe asks again.
    ++m_generation;
    m_serverIds.clear();
    m_capabilities.clear();
    m_state = State::Unknown;
    // When the service stops with nothing queued, the state stays Unknown until the next post()
    // probes. Waiting entries cause a probe even without a new owner, as the bus may restart the
    // service.
    if (!newOwner.isEmpty() || !m_queue.isEmpty())
        probe();
}

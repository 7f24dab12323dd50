#include "platform/linux/Notifications.h"

#include "settings/Config.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace {

QString text(const char *latin1)
{
    return QString::fromLatin1(latin1);
}

// Calls `method` asynchronously and hands the reply (or error) to `done` on this thread.
template<typename Done>
void callAsync(const QDBusConnection &bus, const QDBusMessage &message, QObject *context, Done done)
{
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, Notifications::callTimeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, done] {
        watcher->deleteLater();
        done(watcher->reply());
    });
}

QDBusMessage busDaemonCall(const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                                                          u"org.freedesktop.DBus"_s, method);
    message.setArguments(arguments);
    return message;
}

QDBusMessage notificationsCall(const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(text(Notifications::service), text(Notifications::path),
                                                          text(Notifications::interface), method);
    message.setArguments(arguments);
    return message;
}

bool isReply(const QDBusMessage &message)
{
    return message.type() == QDBusMessage::ReplyMessage && !message.arguments().isEmpty();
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
    if (!m_bus.isConnected())
        return;
    m_watcher = new QDBusServiceWatcher(text(service), m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) { serviceOwnerChanged(newOwner); });
}

Notifications::~Notifications() = default;

QString Notifications::escapeMarkup(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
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
    m_queue.enqueue({identifier, title, body});
    if (m_state == State::Unknown)
        probe();
    else
        pump();
}

// Is the service running, or can the bus start it?
void Notifications::probe()
{
    if (!m_bus.isConnected()) {
        noService();
        return;
    }
    m_state = State::Probing;
    const int generation = m_generation;
    callAsync(m_bus, busDaemonCall(u"NameHasOwner"_s, {text(service)}), this, [this, generation](const QDBusMessage &reply) {
        if (generation != m_generation)
            return;
        if (isReply(reply) && reply.arguments().constFirst().toBool()) {
            fetchCapabilities();
            return;
        }
        callAsync(m_bus, busDaemonCall(u"ListActivatableNames"_s), this, [this, generation](const QDBusMessage &names) {
            if (generation != m_generation)
                return;
            if (isReply(names) && names.arguments().constFirst().toStringList().contains(text(service)))
                fetchCapabilities();
            else
                noService();
        });
    });
}

// Also starts an activatable service. A service that does not answer gets no capabilities, and
// the notifications are still sent to it.
void Notifications::fetchCapabilities()
{
    const int generation = m_generation;
    callAsync(m_bus, notificationsCall(u"GetCapabilities"_s), this, [this, generation](const QDBusMessage &reply) {
        if (generation != m_generation)
            return;
        m_capabilities = isReply(reply) ? reply.arguments().constFirst().toStringList() : QStringList();
        m_state = State::Ready;
        pump();
    });
}

void Notifications::noService()
{
    m_state = State::Unknown; // asked again for the next notification
    while (!m_queue.isEmpty())
        emit finished(m_queue.dequeue().identifier, 0, false);
}

void Notifications::pump()
{
    if (m_sending || m_state != State::Ready || m_queue.isEmpty())
        return;
    const Pending next = m_queue.dequeue();
    const bool markup = m_capabilities.contains(u"body-markup"_s);
    QVariantMap hints{
        {u"desktop-entry"_s, m_sender.desktopEntry},
        {u"sound-name"_s, text(soundName)},
    };
    if (!m_sender.imagePath.isEmpty())
        hints.insert(u"image-path"_s, m_sender.imagePath);
    const QVariantList arguments{
        m_sender.appName,
        m_serverIds.value(next.identifier, 0u), // replaces_id: 0 for a new notification
        m_sender.appIcon,
        next.title,
        markup ? escapeMarkup(next.body) : next.body,
        QStringList(), // no actions
        hints,
        -1, // the service's own expiry
    };
    m_sending = true;
    const int generation = m_generation;
    callAsync(m_bus, notificationsCall(u"Notify"_s, arguments), this,
              [this, generation, identifier = next.identifier](const QDBusMessage &reply) {
                  m_sending = false;
                  uint serverId = 0;
                  if (isReply(reply) && generation == m_generation) {
                      serverId = reply.arguments().constFirst().toUInt();
                      if (serverId != 0)
                          m_serverIds.insert(identifier, serverId);
                  }
                  emit finished(identifier, serverId, true);
                  pump();
              });
}

// Server ids belong to one run of the service; a new owner gets asked for its capabilities.
void Notifications::serviceOwnerChanged(const QString &newOwner)
{
    ++m_generation;
    m_serverIds.clear();
    m_capabilities.clear();
    m_state = State::Unknown;
    if (!newOwner.isEmpty() || !m_queue.isEmpty())
        probe();
}

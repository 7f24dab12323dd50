#include "platform/linux/SingleInstance.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QProcessEnvironment>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// org.freedesktop.DBus.RequestName's flag and answers.
constexpr uint doNotQueue = 4;
constexpr uint primaryOwner = 1;
constexpr uint alreadyOwner = 4;

} // namespace

// org.freedesktop.Application as the desktop and a second start call it. Opening files and named
// actions are not offered; both still answer so callers are not left waiting.
class ApplicationAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    explicit ApplicationAdaptor(SingleInstance *owner)
        : QDBusAbstractAdaptor(owner)
        , m_owner(owner)
    {
    }

public slots:
    void Activate(const QVariantMap &platformData) { m_owner->activate(platformData); }
    void Open(const QStringList &uris, const QVariantMap &platformData)
    {
        Q_UNUSED(uris);
        m_owner->activate(platformData);
    }
    void ActivateAction(const QString &actionName, const QVariantList &parameter, const QVariantMap &platformData)
    {
        Q_UNUSED(actionName);
        Q_UNUSED(parameter);
        m_owner->activate(platformData);
    }

private:
    SingleInstance *m_owner;
};

SingleInstance::SingleInstance(const QDBusConnection &bus, const QString &applicationId, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_id(applicationId)
{
}

SingleInstance::~SingleInstance()
{
    if (!m_primary)
        return;
    m_bus.unregisterObject(objectPath(m_id));
    // Without waiting for the answer; the bus also releases the name when the connection closes.
    auto release = QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                                                  u"org.freedesktop.DBus"_s, u"ReleaseName"_s);
    release << m_id;
    m_bus.send(release);
}

QString SingleInstance::objectPath(const QString &applicationId)
{
    QString path = u'/' + applicationId;
    path.replace(u'.', u'/');
    path.replace(u'-', u'_');
    return path;
}

QVariantMap SingleInstance::platformDataFromEnvironment()
{
    QVariantMap data;
    const QByteArray token = qgetenv("XDG_ACTIVATION_TOKEN");
    if (!token.isEmpty())
        data.insert(u"activation-token"_s, QString::fromUtf8(token));
    const QByteArray startupId = qgetenv("DESKTOP_STARTUP_ID");
    if (!startupId.isEmpty())
        data.insert(u"desktop-startup-id"_s, QString::fromUtf8(startupId));
    return data;
}

QString SingleInstance::activationToken(const QVariantMap &platformData)
{
    return platformData.value(u"activation-token"_s).toString();
}

void SingleInstance::start()
{
    if (!m_bus.isConnected()) {
        emit launch();
        return;
    }
    auto request = QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                                                  u"org.freedesktop.DBus"_s, u"RequestName"_s);
    request << m_id << doNotQueue;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(request, m_timeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<uint> reply = *call;
        if (reply.isError()) {
            std::fprintf(stderr, "vantelo: the session bus did not answer (%s); starting without the "
                                 "one-instance check\n",
                         qPrintable(reply.error().name()));
            emit launch();
            return;
        }
        requested(reply.value() == primaryOwner || reply.value() == alreadyOwner);
    });
}

void SingleInstance::requested(bool granted)
{
    if (!granted) {
        forwardActivate();
        return;
    }
    m_primary = true;
    new ApplicationAdaptor(this);
    if (!m_bus.registerObject(objectPath(m_id), this, QDBusConnection::ExportAdaptors))
        std::fprintf(stderr, "vantelo: could not export the application object on the session bus\n");
    emit launch();
}

void SingleInstance::forwardActivate()
{
    auto call = QDBusMessage::createMethodCall(m_id, objectPath(m_id), u"org.freedesktop.Application"_s,
                                               u"Activate"_s);
    call << platformDataFromEnvironment();
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, m_timeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *pending) {
        pending->deleteLater();
        if (pending->isError()) {
            std::fprintf(stderr, "vantelo: already running, but it did not answer (%s)\n",
                         qPrintable(pending->error().name()));
            emit handedOver(1);
            return;
        }
        emit handedOver(0);
    });
}

void SingleInstance::activate(const QVariantMap &platformData)
{
    // Wayland's activation token travels on with activateRequested() to the window it raises;
    // X11's startup id is read from the environment.
    const QString startupId = platformData.value(u"desktop-startup-id"_s).toString();
    if (!startupId.isEmpty())
        qputenv("DESKTOP_STARTUP_ID", startupId.toUtf8());
    emit activateRequested(platformData);
}

#include "SingleInstance.moc"

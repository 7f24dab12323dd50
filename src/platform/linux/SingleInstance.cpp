/*
 * Lets one process per application id run on the session bus, and has later ones wake it. start()
 * asks the bus for the name, and requested() acts on the answer: the owner exports its object and
 * emits launch(), any other process calls Activate on the owner and emits handedOver(). When the
 * bus is absent or gives an error, launch() is emitted without the name. Incoming calls all end in
 * Activate(), which emits activateRequested().
 */
#include "platform/linux/SingleInstance.h"

#include "ApplicationAdaptor.h"
#include "ApplicationProxy.h"
#include "core/Logging.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QPointer>
#include <QProcessEnvironment>

#include <qcoro/qcorodbuspendingreply.h>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// org.freedesktop.DBus.RequestName's flag and answers.
constexpr uint doNotQueue = 4;
// Answers that mean this connection holds the name; any other, such as 3 for a name owned
// elsewhere, leads to forwardActivate().
constexpr uint primaryOwner = 1;
constexpr uint alreadyOwner = 4;

QDBusPendingReply<uint> requestNameCall(const QDBusConnection &bus, const QString &name, int timeoutMs)
{
    auto request = QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                                                  u"org.freedesktop.DBus"_s, u"RequestName"_s);
    // Without the flag the bus would queue this process for the name and make it owner later,
    // after it had already handed over.
    request << name << doNotQueue;
    return bus.asyncCall(request, timeoutMs);
}

// These keep the message texts out of the coroutines below, which GCC 12 cannot compile with them.
void noBusAnswer(const QDBusError &error)
{
    qCDebug(lcPlatform) << "RequestName failed:" << error.name() << error.message();
    std::fprintf(stderr, "vantelo: the session bus did not answer (%s); starting without the "
                         "one-instance check\n",
                 qPrintable(error.name()));
}

void noInstanceAnswer(const QDBusError &error)
{
    qCDebug(lcPlatform) << "Activate on the running program failed:" << error.name() << error.message();
    std::fprintf(stderr, "vantelo: already running, but it did not answer (%s)\n", qPrintable(error.name()));
}

} // namespace

SingleInstance::SingleInstance(const QDBusConnection &bus, const QString &applicationId, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_id(applicationId)
{
}

SingleInstance::~SingleInstance()
{
    // A process that never got the name has neither an object nor a name to give back.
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
    // "org.example.My-App" becomes "/org/example/My_App": a hyphen is legal in a bus name but not
    // in an object path. The export and the forwarded call both use this, so they agree on the
    // path.
    QString path = u'/' + applicationId;
    path.replace(u'.', u'/');
    path.replace(u'-', u'_');
    return path;
}

QVariantMap SingleInstance::platformDataFromEnvironment()
{
    QVariantMap data;
    // An unset and an empty variable both leave the key out.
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
        qCDebug(lcPlatform) << "no session bus: starting without the one-instance check";
        // Emitted before start() returns, so connect to launch() first.
        emit launch();
        return;
    }
    requestName();
}

QCoro::Task<> SingleInstance::requestName()
{
    const QPointer<SingleInstance> self(this);
    const QDBusPendingReply<uint> reply = co_await requestNameCall(m_bus, m_id, m_timeoutMs);
    // The object may be destroyed while the call is pending; no member may be touched before this
    // check.
    if (!self)
        co_return;
    if (reply.isError()) {
        noBusAnswer(reply.error());
        emit launch();
        co_return;
    }
    requested(reply.value() == primaryOwner || reply.value() == alreadyOwner);
}

void SingleInstance::requested(bool granted)
{
    if (!granted) {
        forwardActivate();
        return;
    }
    // The name is held from here on, so the destructor must release it even if the export below
    // fails.
    m_primary = true;
    // ExportAdaptors publishes adaptors that are children of the registered object, which also
    // owns them.
    new ApplicationAdaptor(this);
    if (!m_bus.registerObject(objectPath(m_id), this, QDBusConnection::ExportAdaptors)) {
        qCWarning(lcPlatform) << "registerObject failed:" << m_bus.lastError().message();
        std::fprintf(stderr, "vantelo: could not export the application object on the session bus\n");
    }
    emit launch();
}

QCoro::Task<> SingleInstance::forwardActivate()
{
    const QPointer<SingleInstance> self(this);
    auto *proxy = new ApplicationProxy(m_id, objectPath(m_id), m_bus, this);
    proxy->setTimeout(m_timeoutMs);
    const QDBusPendingReply<> reply = co_await proxy->Activate(platformDataFromEnvironment());
    // The proxy is a child of this object and is already gone in this case.
    if (!self)
        co_return;
    proxy->deleteLater();
    if (reply.isError()) {
        noInstanceAnswer(reply.error());
        emit handedOver(1);
        co_return;
    }
    emit handedOver(0);
}

void SingleInstance::Open(const QStringList &uris, const QVariantMap &platformData)
{
    Q_UNUSED(uris);
    Activate(platformData);
}

void SingleInstance::ActivateAction(const QString &actionName, const QVariantList &parameter,
                                    const QVariantMap &platformData)
{
    Q_UNUSED(actionName);
    Q_UNUSED(parameter);
    Activate(platformData);
}

void SingleInstance::Activate(const QVariantMap &platformData)
{
    // Wayland's activation token travels on with activateRequested() to the window it raises;
    // X11's startup id is read from the environment.
    const QString startupId = platformData.value(u"desktop-startup-id"_s).toString();
    // Set before the signal, so that directly connected slots find the new id; without one the old
    // value stays.
    if (!startupId.isEmpty())
        qputenv("DESKTOP_STARTUP_ID", startupId.toUtf8());
    emit activateRequested(platformData);
}


#include "platform/linux/ColorSchemePortal.h"

#include "PortalSettingsProxy.h"
#include "core/Logging.h"

#include <QDBusError>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QPointer>

#include <qcoro/qcorodbuspendingreply.h>

using namespace Qt::StringLiterals;

namespace {

// Kept out of the coroutine: GCC 12 cannot keep the logging macros' literals in a coroutine frame.
void readFailed(const QDBusError &error)
{
    qCDebug(lcPlatform) << "reading the colour scheme failed:" << error.name() << error.message();
}

} // namespace

ColorSchemePortal::ColorSchemePortal(const QDBusConnection &bus, int timeoutMs, QObject *parent)
    : QObject(parent)
    , m_timeoutMs(timeoutMs)
{
    if (!bus.isConnected()) {
        qCDebug(lcPlatform) << "no D-Bus connection: no colour-scheme preference";
        // Told on the next pass of the loop, like every other outcome.
        QMetaObject::invokeMethod(this, &ColorSchemePortal::settle, Qt::QueuedConnection);
        return;
    }
    m_proxy = new PortalSettingsProxy(QLatin1String(service), QLatin1String(path), bus, this);
    // Subscribed before reading, so a change between the two is not lost. Qt D-Bus finds a
    // signal's argument types by name, and the variant's name is known only once its type has been
    // registered: until then the subscription is refused without a word, and the desktop's changes
    // never arrive (where nothing else in the process happened to register it first, as the
    // accessibility bridge does on most desktops).
    qRegisterMetaType<QDBusVariant>();
    connect(m_proxy, &PortalSettingsProxy::SettingChanged, this, &ColorSchemePortal::onSettingChanged);
    // Read on the next pass of the loop too: a reply can be there before the call is awaited (a
    // bus without a portal answers at once), and the reading would then be told inside this
    // constructor, before anyone could listen.
    QMetaObject::invokeMethod(this, [this] { read(); }, Qt::QueuedConnection);
}

ColorSchemePortal::~ColorSchemePortal() = default;

ColorSchemePortal::Scheme ColorSchemePortal::schemeFromValue(const QVariant &value)
{
    QVariant v = value;
    // ReadOne's answer is one variant deep, Read's two, SettingChanged's one.
    for (int depth = 0; depth < 4 && v.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        v = v.value<QDBusVariant>().variant();
    bool ok = false;
    const uint number = v.toUInt(&ok);
    if (!ok || v.metaType() == QMetaType::fromType<QString>())
        return Scheme::NoPreference;
    switch (number) {
    case 1: return Scheme::Dark;
    case 2: return Scheme::Light;
    default: return Scheme::NoPreference;
    }
}

QCoro::Task<> ColorSchemePortal::read()
{
    const QPointer<ColorSchemePortal> self(this);
    const QString nameSpace = QLatin1String(appearanceNamespace);
    const QString key = QLatin1String(colorSchemeKey);
    QElapsedTimer started;
    started.start();
    m_proxy->setTimeout(m_timeoutMs);
    QDBusPendingReply<QDBusVariant> reply = co_await m_proxy->ReadOne(nameSpace, key);
    if (!self)
        co_return;
    if (reply.isError() && reply.error().type() == QDBusError::UnknownMethod) {
        // A portal from before ReadOne: ask again with Read in the time that is left.
        const int left = m_timeoutMs - int(started.elapsed());
        if (left > 0) {
            m_proxy->setTimeout(left);
            reply = co_await m_proxy->Read(nameSpace, key);
            if (!self)
                co_return;
        }
    }
    if (reply.isError()) {
        readFailed(reply.error()); // no portal, no such setting, or no answer in time
    } else if (!m_changedLive) {
        setScheme(schemeFromValue(QVariant::fromValue(reply.value())));
    }
    settle();
}

void ColorSchemePortal::onSettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value)
{
    if (nameSpace != QLatin1String(appearanceNamespace) || key != QLatin1String(colorSchemeKey))
        return;
    m_changedLive = true;
    setScheme(schemeFromValue(QVariant::fromValue(value)));
}

void ColorSchemePortal::setScheme(Scheme scheme)
{
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    emit schemeChanged(m_scheme);
}

void ColorSchemePortal::settle()
{
    if (m_settled)
        return;
    m_settled = true;
    emit settled();
}

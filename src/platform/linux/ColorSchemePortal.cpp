#include "platform/linux/ColorSchemePortal.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QElapsedTimer>

#include <memory>

using namespace Qt::StringLiterals;

ColorSchemePortal::ColorSchemePortal(const QDBusConnection &bus, int timeoutMs, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_timeoutMs(timeoutMs)
{
    if (!m_bus.isConnected()) {
        // Told on the next pass of the loop, like every other outcome.
        QMetaObject::invokeMethod(this, &ColorSchemePortal::settle, Qt::QueuedConnection);
        return;
    }
    // Subscribed before reading, so a change between the two is not lost.
    // The slot's argument type is looked up by name: it must be known before the first use.
    qRegisterMetaType<QDBusVariant>();
    m_bus.connect(QLatin1String(service), QLatin1String(path), QLatin1String(interface), u"SettingChanged"_s, this,
                  SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    read("ReadOne", m_timeoutMs);
}

ColorSchemePortal::~ColorSchemePortal()
{
    if (m_bus.isConnected())
        m_bus.disconnect(QLatin1String(service), QLatin1String(path), QLatin1String(interface), u"SettingChanged"_s,
                         this, SLOT(onSettingChanged(QString, QString, QDBusVariant)));
}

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

void ColorSchemePortal::read(const char *method, int timeoutMs)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(service), QLatin1String(path),
                                                       QLatin1String(interface), QLatin1String(method));
    call << QLatin1String(appearanceNamespace) << QLatin1String(colorSchemeKey);
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    const bool first = qstrcmp(method, "ReadOne") == 0;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, timeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, first, timeoutMs, started](QDBusPendingCallWatcher *pending) {
                pending->deleteLater();
                const QDBusPendingReply<QDBusVariant> reply = *pending;
                if (reply.isError()) {
                    // A portal from before ReadOne: ask again with Read in the time that is left.
                    const int left = timeoutMs - int(started->elapsed());
                    if (first && reply.error().type() == QDBusError::UnknownMethod && left > 0) {
                        read("Read", left);
                        return;
                    }
                    settle(); // no portal, no such setting, or no answer in time
                    return;
                }
                if (!m_changedLive)
                    setScheme(schemeFromValue(QVariant::fromValue(reply.value())));
                settle();
            });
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

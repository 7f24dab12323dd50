#pragma once

// The desktop's light or dark preference, as the desktop portal publishes it:
// org.freedesktop.portal.Settings, namespace "org.freedesktop.appearance", key "color-scheme"
// (0 no preference, 1 prefer dark, 2 prefer light), the setting GNOME and Plasma keep there.
//
// The value is asked for once, asynchronously, when the object is made (ReadOne; a portal older
// than that method answers Read, whose value is wrapped in one more variant), and followed through
// the portal's SettingChanged signal. Until an answer arrives, and when no portal answers within
// the time limit, the preference is NoPreference; nothing here ever waits on the bus.

#include <QDBusConnection>
#include <QObject>

#include <qcoro/qcorotask.h>

class PortalSettingsProxy;
class QDBusVariant;

class ColorSchemePortal : public QObject
{
    Q_OBJECT
public:
    enum class Scheme { NoPreference = 0, Dark = 1, Light = 2 };
    Q_ENUM(Scheme)

    static constexpr auto service = "org.freedesktop.portal.Desktop";
    static constexpr auto path = "/org/freedesktop/portal/desktop";
    static constexpr auto interface = "org.freedesktop.portal.Settings";
    static constexpr auto appearanceNamespace = "org.freedesktop.appearance";
    static constexpr auto colorSchemeKey = "color-scheme";
    // The longest wait for the first answer (both calls together).
    static constexpr int defaultTimeoutMs = 1000;

    explicit ColorSchemePortal(const QDBusConnection &bus, int timeoutMs = defaultTimeoutMs,
                               QObject *parent = nullptr);
    ~ColorSchemePortal() override;

    Scheme scheme() const { return m_scheme; }
    // Whether the first reading is over (answered, failed or timed out).
    bool isSettled() const { return m_settled; }

    // A color-scheme value as the portal sends it (a number, possibly inside variants).
    static Scheme schemeFromValue(const QVariant &value);

signals:
    void schemeChanged(ColorSchemePortal::Scheme scheme);
    // The first reading is over; scheme() is what it found.
    void settled();

private:
    void onSettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);
    QCoro::Task<> read();
    void setScheme(Scheme scheme);
    void settle();

    PortalSettingsProxy *m_proxy = nullptr; // made from org.freedesktop.portal.Settings.xml
    int m_timeoutMs;
    Scheme m_scheme = Scheme::NoPreference;
    bool m_settled = false;
    bool m_changedLive = false; // a SettingChanged came first: it is newer than any read answer
};

#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QList>
#include <QStringList>

#include <atomic>
#include <memory>
#include <utility>

// The desktop portal's settings service (org.freedesktop.portal.Settings), reduced to the
// colour scheme: "org.freedesktop.appearance" "color-scheme" answered by ReadOne (a current
// portal) and Read (whose value is wrapped in one more variant, as every portal answers it), and
// SettingChanged when the scheme is set. An older portal has no ReadOne; a silent one never
// answers. Calls can be held and answered later. It also answers
// app.vantelo.TestPortal.SetColorScheme(u), so a test script can flip the scheme with dbus-send.
class TestPortal : public QDBusVirtualObject
{
public:
    enum class Kind { current, old, silent };

    explicit TestPortal(Kind kind, uint scheme)
        : m_kind(kind)
        , m_scheme(scheme)
        , m_connectionName(QStringLiteral("test-portal-%1").arg(++s_count))
    {
    }
    ~TestPortal() override { stop(); }

    static QString path() { return QStringLiteral("/org/freedesktop/portal/desktop"); }
    static QString interface() { return QStringLiteral("org.freedesktop.portal.Settings"); }

    // On a connection of its own to the session bus (or to `address`, when given).
    bool start(const QString &address = QString())
    {
        m_bus = std::make_unique<QDBusConnection>(
            address.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName)
                              : QDBusConnection::connectToBus(address, m_connectionName));
        return m_bus->isConnected() && m_bus->registerVirtualObject(path(), this)
               && m_bus->registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }

    void stop()
    {
        if (!m_bus)
            return;
        m_held.clear();
        m_bus->unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        m_bus->unregisterObject(path());
        m_bus.reset();
        QDBusConnection::disconnectFromBus(m_connectionName);
    }

    // Sets the scheme and announces it with SettingChanged.
    void setScheme(uint scheme)
    {
        m_scheme = scheme;
        auto signal = QDBusMessage::createSignal(path(), interface(), QStringLiteral("SettingChanged"));
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(scheme));
        m_bus->send(signal);
    }

    // Announces a change of another setting.
    void announceOther()
    {
        auto signal = QDBusMessage::createSignal(path(), interface(), QStringLiteral("SettingChanged"));
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("accent-color")
               << QVariant::fromValue(QDBusVariant(uint(1)));
        m_bus->send(signal);
    }

    // Held calls wait until release(), which answers them with the scheme they found when they
    // arrived (an answer on its way while the setting changes).
    void hold() { m_holding = true; }
    void release()
    {
        m_holding = false;
        const auto held = std::exchange(m_held, {});
        for (const auto &[call, scheme] : held)
            answer(call, scheme);
    }

    QStringList calls; // the methods called, in order

    QString introspect(const QString &) const override { return QString(); }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        if (message.interface() == QStringLiteral("app.vantelo.TestPortal")
            && message.member() == QStringLiteral("SetColorScheme") && message.arguments().size() == 1) {
            setScheme(message.arguments().constFirst().toUInt());
            m_bus->send(message.createReply());
            return true;
        }
        calls << message.member();
        if (m_kind == Kind::silent)
            return true; // never answered: the caller's time limit ends the call
        if (m_holding) {
            m_held.append({message, m_scheme});
            return true;
        }
        answer(message, m_scheme);
        return true;
    }

private:
    void answer(const QDBusMessage &call, uint scheme)
    {
        const QString member = call.member();
        const bool known = call.interface() == interface()
                           && (member == QStringLiteral("Read") || (member == QStringLiteral("ReadOne") && m_kind == Kind::current));
        if (!known) {
            m_bus->send(call.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("no such method")));
            return;
        }
        const QVariantList arguments = call.arguments();
        if (arguments.size() != 2 || arguments.at(0).toString() != QStringLiteral("org.freedesktop.appearance")
            || arguments.at(1).toString() != QStringLiteral("color-scheme")) {
            m_bus->send(call.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                              QStringLiteral("Requested setting not found")));
            return;
        }
        const QVariant value = QVariant::fromValue(QDBusVariant(scheme));
        m_bus->send(call.createReply(member == QStringLiteral("Read") ? QVariant::fromValue(QDBusVariant(value)) : value));
    }

    Kind m_kind;
    uint m_scheme;
    bool m_holding = false;
    QList<std::pair<QDBusMessage, uint>> m_held;
    QString m_connectionName;
    std::unique_ptr<QDBusConnection> m_bus;
    static inline std::atomic<int> s_count{0};
};

#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <memory>

// The StatusNotifierWatcher of a desktop, reduced to what an item uses: it records every service
// announced to it, and can refuse them.
class TestWatcher : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
public:
    explicit TestWatcher(bool accept = true)
        : m_accept(accept)
        , m_connectionName(QStringLiteral("test-watcher-%1").arg(++s_count))
    {
    }
    ~TestWatcher() override { stop(); }

    bool start()
    {
        m_bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName));
        return m_bus->isConnected()
               && m_bus->registerObject(QStringLiteral("/StatusNotifierWatcher"), this, QDBusConnection::ExportAllSlots)
               && m_bus->registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    }

    void stop()
    {
        if (!m_bus)
            return;
        m_bus->unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        m_bus->unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
        m_bus.reset();
        QDBusConnection::disconnectFromBus(m_connectionName);
    }

    QStringList services;

public slots:
    void RegisterStatusNotifierItem(const QString &service)
    {
        if (!m_accept) {
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("not today"));
            return;
        }
        services.append(service);
    }

private:
    static inline std::atomic<int> s_count{0};
    bool m_accept;
    QString m_connectionName;
    std::unique_ptr<QDBusConnection> m_bus;
};

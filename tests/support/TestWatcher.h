#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusReply>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <memory>

// The StatusNotifierWatcher of a desktop, reduced to what an item uses: it records every service
// announced to it and lists the ones it keeps (RegisteredStatusNotifierItems); it can refuse them,
// accept them without ever listing them, or let one go later (StatusNotifierItemUnregistered).
class TestWatcher : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
public:
    enum class Answer { Keep, Refuse, Forget };

    explicit TestWatcher(bool accept = true)
        : TestWatcher(accept ? Answer::Keep : Answer::Refuse)
    {
    }
    explicit TestWatcher(Answer answer)
        : m_answer(answer)
        , m_connectionName(QStringLiteral("test-watcher-%1").arg(++s_count))
    {
    }
    ~TestWatcher() override { stop(); }

    // Takes the watcher's name; `takeOver`: from a watcher that holds it now, in one hand-over
    // (each watcher lets a later one replace it).
    bool start(bool takeOver = false)
    {
        m_bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName));
        if (!m_bus->isConnected()
            || !m_bus->registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                                      QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                          | QDBusConnection::ExportAllProperties))
            return false;
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> taken = m_bus->interface()->registerService(
            QStringLiteral("org.kde.StatusNotifierWatcher"),
            takeOver ? QDBusConnectionInterface::ReplaceExistingService : QDBusConnectionInterface::DontQueueService,
            QDBusConnectionInterface::AllowReplacement);
        return taken.isValid() && taken.value() == QDBusConnectionInterface::ServiceRegistered;
    }

    void stop()
    {
        if (!m_bus)
            return;
        m_bus->interface()->unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        m_bus->unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
        m_bus.reset();
        QDBusConnection::disconnectFromBus(m_connectionName);
    }

    // Every service announced and accepted, in order (the same one again when announced again).
    QStringList services;
    // The ones the watcher keeps, as its list shows them; counts the readings.
    QStringList registeredItems() const
    {
        ++listReadings;
        return m_kept;
    }
    mutable int listReadings = 0;
    // Lets a listed item go, as a watcher does when its host drops it.
    void letGo(const QString &service)
    {
        if (m_kept.removeAll(service) > 0)
            emit StatusNotifierItemUnregistered(service);
    }

signals:
    void StatusNotifierItemUnregistered(const QString &service);

public slots:
    void RegisterStatusNotifierItem(const QString &service)
    {
        if (m_answer == Answer::Refuse) {
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("not today"));
            return;
        }
        services.append(service);
        if (m_answer == Answer::Keep && !m_kept.contains(service))
            m_kept.append(service);
    }

private:
    static inline std::atomic<int> s_count{0};
    Answer m_answer;
    QStringList m_kept;
    QString m_connectionName;
    std::unique_ptr<QDBusConnection> m_bus;
};

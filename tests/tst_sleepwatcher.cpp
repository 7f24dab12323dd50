// The wake-up watcher against a real bus (a private session bus stands in for the system bus): a
// stand-in logind takes the name and sends PrepareForSleep; only the name's owner is heard.
#include "platform/linux/LogindSleepWatcher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A connection of its own on the session bus, closed when it goes.
class Peer
{
public:
    explicit Peer(const QString &name)
        : m_name(name)
        , m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name))
    {
    }
    ~Peer() { QDBusConnection::disconnectFromBus(m_name); }

    QDBusConnection &bus() { return m_bus; }
    bool takeLogindName() { return m_bus.registerService(QString::fromLatin1(LogindSleepWatcher::service)); }
    void sendPrepareForSleep(bool sleeping)
    {
        QDBusMessage signal = QDBusMessage::createSignal(u"/org/freedesktop/login1"_s, u"org.freedesktop.login1.Manager"_s,
                                                         u"PrepareForSleep"_s);
        signal << sleeping;
        QVERIFY(m_bus.send(signal));
    }

private:
    QString m_name;
    QDBusConnection m_bus;
};

} // namespace

class SleepWatcherTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "no D-Bus session bus: run the test inside dbus-run-session");
    }

    // Waking up is heard from logind, going to sleep and an impostor's signal are not; a new
    // logind is followed.
    void hearsLogindOnly()
    {
        auto logind = std::make_unique<Peer>(u"logind"_s);
        QVERIFY(logind->takeLogindName());
        Peer impostor(u"impostor"_s);

        LogindSleepWatcher watcher(QDBusConnection::sessionBus());
        QSignalSpy wokeUp(&watcher, &SleepWatcher::wokeUp);
        QTRY_COMPARE(watcher.logindOwner(), logind->bus().baseService());

        logind->sendPrepareForSleep(true);
        impostor.sendPrepareForSleep(false);
        logind->sendPrepareForSleep(false);
        QTRY_COMPARE(wokeUp.count(), 1);
        QTest::qWait(100); // nothing else is on its way
        QCOMPARE(wokeUp.count(), 1);

        // logind restarts under another unique name.
        logind.reset();
        QTRY_COMPARE(watcher.logindOwner(), QString());
        Peer restarted(u"logind-again"_s);
        QVERIFY(restarted.takeLogindName());
        QTRY_COMPARE(watcher.logindOwner(), restarted.bus().baseService());
        restarted.sendPrepareForSleep(false);
        QTRY_COMPARE(wokeUp.count(), 2);
    }

    // Before logind exists nothing counts, and the watcher still comes up at once.
    void withoutLogind()
    {
        Peer impostor(u"impostor"_s);
        LogindSleepWatcher watcher(QDBusConnection::sessionBus());
        QSignalSpy wokeUp(&watcher, &SleepWatcher::wokeUp);
        impostor.sendPrepareForSleep(false);
        QTest::qWait(200);
        QCOMPARE(wokeUp.count(), 0);
        QCOMPARE(watcher.logindOwner(), QString());
    }
};

QTEST_GUILESS_MAIN(SleepWatcherTest)
#include "tst_sleepwatcher.moc"

// Desktop notifications over real D-Bus, on a session bus of the test's own that starts no
// installed services: the test itself plays the notification service (or leaves it out) and
// looks at the Notify calls the dividend watcher and the Notifications class make.
#include "announcements/DividendNotifier.h"
#include "broker/TInvestBroker.h"
#include "platform/linux/Notifications.h"
#include "settings/Config.h"
#include "core/Format.h"
#include "support/Fixtures.h"
#include "support/RecordingSpeechEngine.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using namespace Fixtures;

namespace {

// Runs the dividend watcher and the Notifications class against a recording server object, and
// compares what reaches it over the bus with what the speech engine was given. A dividend starts
// as canned gateway replies, goes through the broker to the watcher, and comes out both as speech
// and as a Notify call. The server lives in the test's own thread, so its slots run only while an
// event loop spins; tests therefore wait on signal spies before reading the recorded calls. Every
// test gets its own environment, gateway, broker and speech engine, and gives the service name
// back at the end.
const QString kService = u"org.freedesktop.Notifications"_s;
const QString kPath = u"/org/freedesktop/Notifications"_s;

} // namespace

// org.freedesktop.Notifications as a notification daemon offers it, recording each Notify call.
class NotificationServer : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // Filled by position in Notify, so the fields must stay in the order of that initializer: the
    // wire signature first, then the arguments as they arrive.
    struct Call {
        QString signature;
        QString appName;
        uint replacesId;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout;
    };

    QStringList capabilities;
    bool stalled = false; // never answers GetCapabilities
    QList<Call> calls;
    int capabilityRequests = 0;
    // Incremented before use, so the first new notification gets 41. Zero is never handed out
    // here, because as a replacesId it means that nothing is replaced.
    uint lastId = 40;

public slots:
    QStringList GetCapabilities()
    {
        // Counted and signalled ahead of the stalled check, so a test can see that the question
        // arrived even when it stays unanswered.
        ++capabilityRequests;
        emit capabilitiesRequested();
        if (stalled)
            setDelayedReply(true); // and no reply ever comes
        return capabilities;
    }

    // QtDBus picks the slot by its parameter types, so these must keep matching the signature
    // susssasa{sv}i, where uint is u, QVariantMap is a{sv} and int is i.
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout)
    {
        calls.append({message().signature(), appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout});
        // A replacement keeps its id: replacesId 41 returns 41 and leaves lastId alone, while 0
        // takes the next number.
        const uint id = replacesId != 0 ? replacesId : ++lastId;
        emit notified();
        return id;
    }

    // The return value is the first output argument on the bus, and the reference parameters
    // follow it in order.
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = u"Vantelo tests"_s;
        version = u"1"_s;
        specVersion = u"1.2"_s;
        return u"test-notification-server"_s;
    }

signals:
    void notified();
    void capabilitiesRequested();
};

class NotificationsTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Environment> env;
    std::unique_ptr<FakeGateway> gateway;
    std::unique_ptr<TInvestBroker> broker;
    // Set anew by init for each test and not owned here; cleanup takes the engine away from the
    // speaker.
    RecordingSpeechEngine *speech = nullptr;
    QStringList serverConnections;

    // Puts a server on the bus under the service name, on a connection of its own.
    std::unique_ptr<NotificationServer> startServer(const QStringList &capabilities, bool stalled = false)
    {
        // The count makes each name unique among the open connections, as connectToBus returns the
        // existing connection for a name in use. Numbering restarts at 0 after stopServers.
        const QString name = u"notification-server-"_s + QString::number(serverConnections.size());
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        serverConnections << name;
        auto server = std::make_unique<NotificationServer>();
        // Both settings are in place before the name is taken, since a client may ask for the
        // capabilities as soon as the service appears.
        server->capabilities = capabilities;
        server->stalled = stalled;
        // The object goes on the bus before the name, so a call sent to the name finds it there.
        // Registration does not pass ownership: the caller keeps the server alive.
        if (!bus.registerObject(kPath, server.get(), QDBusConnection::ExportAllSlots) || !bus.registerService(kService))
            qFatal("cannot own %s: %s", qPrintable(kService), qPrintable(bus.lastError().message()));
        return server;
    }

    void stopServers()
    {
        for (const QString &name : std::as_const(serverConnections)) {
            // Looks up the open connection by name. This copy keeps the connection alive until the
            // end of the loop body, so the service name is released explicitly.
            QDBusConnection bus(name);
            bus.unregisterService(kService);
            bus.unregisterObject(kPath);
            QDBusConnection::disconnectFromBus(name);
        }
        serverConnections.clear();
    }

    // One dividend paid into account A, from "A&B <Holdings>".
    void serveOneDividend()
    {
        Preferences::shared().setValue(QString::fromLatin1(DividendNotifier::seenKey), QStringList());
        Preferences::shared().setValue(QString::fromLatin1(DividendNotifier::seededKey), true);
        // The amount is whole units plus billionths: 1234 and 500000000 make 1234.5, which the
        // tests expect in the text and in the speech.
        gateway->setReply(operationsPath(), FakeGateway::Reply::json(operationsReply(
                                                {operation(u"op-7"_s, money(u"1234"_s, 500000000))})));
        gateway->setReply(instrumentPath(),
                          FakeGateway::Reply::json(instrumentReply({{u"name"_s, u"A&B <Holdings>"_s}})));
    }

    void checkAccountA(NotificationSink *sink)
    {
        DividendNotifier watcher(sink, &Fixtures::speaker());
        // Blocks in a nested event loop until the coroutine ends, so the gateway can answer
        // meanwhile, and the server's slots may already run here. The watcher is gone once this
        // method returns.
        QCoro::waitFor(watcher.check(broker.get(), {u"A"_s}));
    }

    static void waitFor(QSignalSpy &spy, qsizetype count)
    {
        // Signals that came before the call count too; the loop is needed because each wait
        // returns after a single further signal.
        while (spy.size() < count)
            QVERIFY(spy.wait(10000));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "no D-Bus session bus: run the test inside dbus-run-session");
        // A service that already owned the name would receive the notifications itself and keep
        // startServer from taking it.
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(kService));
    }

    void init()
    {
        // Matches any message, so a single warning fails the test. It is set here because the
        // patterns last for one test function only.
        QTest::failOnWarning(QRegularExpression(u".*"_s));
        env = std::make_unique<Environment>();
        Config::setLanguage(AppLanguage::en);
        gateway = std::make_unique<FakeGateway>();
        QVERIFY(gateway->isListening());
        broker = std::make_unique<TInvestBroker>(u"t.token"_s, clientOptions(*gateway));
        speech = RecordingSpeechEngine::install();
    }

    void cleanup()
    {
        // Takes things down in dependency order: the name is freed for the next test, and the
        // broker goes before the gateway it talks to.
        stopServers();
        broker.reset();
        gateway.reset();
        Fixtures::speaker().setEngine(nullptr);
        env.reset();
    }

    // What the notification service receives for a new dividend; the body is escaped only for a
    // service that reads bodies as markup.
    void notifyArguments_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("body");
        const QString prefix = u"Hooray!!! You received dividends in the amount of 1 234,5 ₽, from "_s;
        QTest::newRow("markup service") << QStringList{u"actions"_s, u"body"_s, u"body-markup"_s, u"sound"_s}
                                        << prefix + u"A&amp;B &lt;Holdings&gt;!"_s;
        QTest::newRow("plain-text service") << QStringList{u"body"_s} << prefix + u"A&B <Holdings>!"_s;
        QTest::newRow("no capabilities") << QStringList{} << prefix + u"A&B <Holdings>!"_s;
    }

    void notifyArguments()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, body);
        auto server = startServer(capabilities);
        QSignalSpy notified(server.get(), &NotificationServer::notified);
        Notifications notifications(Notifications::programSender(), QDBusConnection::sessionBus());
        serveOneDividend();

        checkAccountA(&notifications);
        waitFor(notified, 1);

        QCOMPARE(server->calls.size(), 1);
        const NotificationServer::Call call = server->calls.at(0);
        QCOMPARE(call.signature, u"susssasa{sv}i"_s);
        QCOMPARE(call.appName, u"Vantelo"_s);
        QCOMPARE(call.replacesId, 0u);
        QCOMPARE(call.appIcon, u"app.vantelo.Vantelo"_s);
        QCOMPARE(call.summary, u"💸 Dividends"_s);
        QCOMPARE(call.body, body);
        QCOMPARE(call.actions, QStringList{});
        // Works on a copy, because take removes image-path; the remaining hints are then compared
        // as a whole, so an extra one fails the test.
        QVariantMap hints = call.hints;
        // The icon file beside the program, for a service whose icon theme lacks the name.
        const QUrl image(hints.take(u"image-path"_s).toString());
        // The hint has to be a file URL: a bare path has no scheme and would not count as a local
        // file.
        QVERIFY2(image.isLocalFile(), qPrintable(image.toString()));
        QCOMPARE(QFileInfo(image.toLocalFile()).fileName(), u"app.vantelo.Vantelo.svg"_s);
        QFile icon(image.toLocalFile());
        QVERIFY(icon.open(QIODevice::ReadOnly));
        QVERIFY(icon.readAll().contains("<svg"));
        QCOMPARE(hints, (QVariantMap{{u"desktop-entry"_s, u"app.vantelo.Vantelo"_s},
                                     {u"sound-name"_s, u"message-new-instant"_s}}));
        // Minus one leaves the expiry time to the service.
        QCOMPARE(call.expireTimeout, -1);
        QCOMPARE(server->capabilityRequests, 1);
        QCOMPARE(notifications.capabilities(), capabilities);
        QCOMPARE(speech->spoken().size(), 1);
    }

    // A second notification with the same identifier replaces the first; the ids the service
    // gave are forgotten when another process takes the service over, which is asked anew.
    void sameIdentifierReplaces()
    {
        auto first = startServer({u"body"_s});
        QSignalSpy firstNotified(first.get(), &NotificationServer::notified);
        Notifications notifications(Notifications::programSender(), QDBusConnection::sessionBus());

        // Posted without a wait in between, so the third post comes before the test has let the
        // server answer the first, and must still carry that answer's id.
        notifications.post(u"dividend-1"_s, u"T"_s, u"one"_s);
        notifications.post(u"dividend-2"_s, u"T"_s, u"two"_s);
        notifications.post(u"dividend-1"_s, u"T"_s, u"one again"_s);
        waitFor(firstNotified, 3);

        QCOMPARE(first->calls.at(0).replacesId, 0u);
        QCOMPARE(first->calls.at(1).replacesId, 0u);
        QCOMPARE(first->calls.at(2).replacesId, 41u); // the id the first one got
        QCOMPARE(first->calls.at(2).body, u"one again"_s);
        QCOMPARE(first->capabilityRequests, 1);

        stopServers();
        auto second = startServer({u"body"_s, u"body-markup"_s});
        QSignalSpy asked(second.get(), &NotificationServer::capabilitiesRequested);
        // Nothing has been posted since the change of server, so this request comes from the new
        // owner's appearance alone.
        waitFor(asked, 1);
        QSignalSpy secondNotified(second.get(), &NotificationServer::notified);
        notifications.post(u"dividend-1"_s, u"T"_s, u"<b>"_s);
        waitFor(secondNotified, 1);

        QCOMPARE(second->calls.at(0).replacesId, 0u);
        // The first server did not list body-markup, so the escaping shows that the second
        // server's capabilities are the ones in use.
        QCOMPARE(second->calls.at(0).body, u"&lt;b&gt;"_s);
        QCOMPARE(first->calls.size(), 3);
    }

    // Without a service that answers, the news is still spoken, the check ends without waiting
    // for the bus, and nothing is reported.
    void withoutAService_data()
    {
        QTest::addColumn<QString>("bus");
        QTest::addColumn<bool>("stalledServer");
        QTest::newRow("no service on the bus") << u"session"_s << false;
        QTest::newRow("no bus") << u"never-connected"_s << false;
        QTest::newRow("service that never answers") << u"session"_s << true;
    }

    void withoutAService()
    {
        QFETCH(QString, bus);
        QFETCH(bool, stalledServer);
        std::unique_ptr<NotificationServer> server;
        if (stalledServer)
            server = startServer({u"body"_s}, true);
        // Constructing a QDBusConnection from a name that was never opened gives a disconnected
        // one, which stands for a missing bus.
        const QDBusConnection connection = bus == u"session"_s ? QDBusConnection::sessionBus() : QDBusConnection(bus);
        Notifications notifications(Notifications::programSender(), connection);
        QSignalSpy finished(&notifications, &Notifications::finished);
        serveOneDividend();

        checkAccountA(&notifications);

        // Speech gets the plain name and the spoken form of the amount, whatever becomes of the
        // notification.
        QCOMPARE(speech->spokenTexts(),
                 QStringList{u"Hooray!!! You received dividends in the amount of "_s + Format::rubSpoken(1234.5)
                             + u", from A&B <Holdings>!"_s});
        if (stalledServer) {
            QSignalSpy asked(server.get(), &NotificationServer::capabilitiesRequested);
            // The request may have arrived during checkAccountA, before this spy existed; the
            // counter tells, and waiting then would time out.
            if (server->capabilityRequests == 0)
                waitFor(asked, 1);
            // No Notify may go out while the capabilities are unknown, as they decide whether the
            // body is escaped.
            QVERIFY(server->calls.isEmpty());
            return;
        }
        waitFor(finished, 1);
        // The identifier is built from the operation's id, op-7; with no service to give a
        // notification id, the id is 0 and the flag is false.
        QCOMPARE(finished.at(0), (QVariantList{u"dividend-op-7"_s, 0u, false}));
    }
};

// A core application is enough: the tests need an event loop but no display.
QTEST_GUILESS_MAIN(NotificationsTest)
#include "tst_notifications.moc"

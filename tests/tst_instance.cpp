// One program per session: the first start owns the application id on a private session bus;
// the real program started again hands over to it (Activate, with the activation token) and
// exits 0; the screenshot and one-shot modes never hand over; without a bus it starts alone.
#include "app/AppDelegate.h"
#include "platform/linux/SingleInstance.h"
#include "platform/linux/PopoverWindow.h"
#include "settings/Config.h"
#include "support/Fixtures.h"
#include "support/TestWatcher.h"
#include "voice/SpeechSpeaker.h"

#include <QDBusConnectionInterface>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Fixtures;

class InstanceTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Environment> env;

    // Starts the real program with private settings and `extra` in its environment; the test's
    // event loop keeps running (it has to answer the program's calls).
    std::unique_ptr<QProcess> startProgram(const QStringList &arguments, const QStringList &extra = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HOME"_s, env->dir());
        environment.insert(u"XDG_CONFIG_HOME"_s, env->dir() + u"/config"_s);
        environment.insert(u"XDG_CACHE_HOME"_s, env->dir() + u"/cache"_s);
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        environment.remove(u"TINVEST_TOKEN"_s);
        environment.remove(u"XDG_ACTIVATION_TOKEN"_s);
        for (const QString &pair : extra)
            environment.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        process->setProcessEnvironment(environment);
        process->start(QCoreApplication::applicationDirPath() + u"/vantelo"_s, arguments);
        return process;
    }

    // Waits (running the event loop) for the program's end; its exit status, -1 when it runs on.
    static int exitCodeOf(QProcess &process)
    {
        QSignalSpy finished(&process, &QProcess::finished);
        if (process.state() != QProcess::NotRunning && !finished.wait(30'000)) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }

    static bool nameOwned()
    {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(Config::applicationId());
    }

private slots:
    void init()
    {
        QTest::failOnWarning(QRegularExpression(u"^(?!This plugin does not support).*"_s));
        env = std::make_unique<Environment>();
        Fixtures::speaker().setEngine(nullptr);
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        QTRY_VERIFY(!nameOwned()); // the previous test's holder lets go
    }

    void cleanup() { env.reset(); }

    void objectPathFromTheId()
    {
        QCOMPARE(SingleInstance::objectPath(u"app.vantelo.Vantelo"_s), u"/app/vantelo/Vantelo"_s);
        QCOMPARE(SingleInstance::objectPath(u"org.example.my-app"_s), u"/org/example/my_app"_s);
    }

    // The program started a second time opens the first one's popover, passes on its activation
    // token and exits 0.
    void secondStartActivatesTheFirst()
    {
        TestWatcher watcher; // a status area: the popover starts closed
        QVERIFY(watcher.start());
        SingleInstance first(QDBusConnection::sessionBus(), Config::applicationId());
        AppDelegate app;
        connect(&first, &SingleInstance::launch, &app, [&app] { app.applicationDidFinishLaunching({}); });
        connect(&first, &SingleInstance::activateRequested, &app, [&app](const QVariantMap &platformData) {
            app.openPopover(SingleInstance::activationToken(platformData));
        });
        QSignalSpy launched(&first, &SingleInstance::launch);
        QSignalSpy activated(&first, &SingleInstance::activateRequested);
        first.start();
        QTRY_COMPARE(launched.size(), 1);
        QVERIFY(first.isPrimary());
        QVERIFY(nameOwned());
        QVERIFY(!app.popover()->isShown());

        auto second = startProgram({}, {u"XDG_ACTIVATION_TOKEN=token-from-the-launcher"_s});
        QCOMPARE(exitCodeOf(*second), 0);

        QCOMPARE(activated.size(), 1);
        const QVariantMap platformData = activated.first().first().toMap();
        QCOMPARE(platformData.value(u"activation-token"_s).toString(), u"token-from-the-launcher"_s);
        QVERIFY(app.popover()->isShown());
        // Used for that one activation, not left for a later window.
        QVERIFY(!qEnvironmentVariableIsSet("XDG_ACTIVATION_TOKEN"));
    }

    // The modes that do one thing and quit never hand over to the running program.
    void oneShotModesRunBesideTheFirst_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("screenshot") << QStringList{u"--screenshot-demo"_s, u"--screenshot"_s, u"@/shot.png"_s} << 0;
        QTest::newRow("print without a token") << QStringList{u"--print"_s} << 1;
        QTest::newRow("greet without a token") << QStringList{u"--greet"_s, u"evening"_s} << 1;
        QTest::newRow("version") << QStringList{u"--version"_s} << 0;
    }

    void oneShotModesRunBesideTheFirst()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        arguments.replaceInStrings(u"@"_s, env->dir());
        SingleInstance first(QDBusConnection::sessionBus(), Config::applicationId());
        QSignalSpy launched(&first, &SingleInstance::launch);
        QSignalSpy activated(&first, &SingleInstance::activateRequested);
        first.start();
        QTRY_COMPARE(launched.size(), 1);

        auto program = startProgram(arguments);
        QCOMPARE(exitCodeOf(*program), exitCode);
        QCOMPARE(activated.size(), 0);
        if (arguments.contains(u"--screenshot"_s))
            QVERIFY(QFile::exists(env->dir() + u"/shot.png"_s));
    }

    // Two real programs: the second exits 0 and the first runs on, still owning the name.
    void twoRealPrograms()
    {
        auto first = startProgram({});
        QTRY_VERIFY_WITH_TIMEOUT(nameOwned() || first->state() == QProcess::NotRunning, 30'000);
        QVERIFY(nameOwned());

        auto second = startProgram({});
        QCOMPARE(exitCodeOf(*second), 0);
        QCOMPARE(first->state(), QProcess::Running);
        QVERIFY(nameOwned());

        first->terminate();
        QVERIFY(exitCodeOf(*first) != -1);
        QTRY_VERIFY(!nameOwned());
    }

    // The name is held by something that does not offer the interface: the second start says so
    // and fails instead of starting a second program.
    void ownerWithoutTheInterface()
    {
        QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"name-squatter"_s);
        QVERIFY(other.registerService(Config::applicationId()));
        SingleInstance start(QDBusConnection::sessionBus(), Config::applicationId());
        QSignalSpy launched(&start, &SingleInstance::launch);
        QSignalSpy handedOver(&start, &SingleInstance::handedOver);
        start.start();
        QTRY_COMPARE(handedOver.size(), 1);
        QCOMPARE(handedOver.first().first().toInt(), 1);
        QVERIFY(launched.isEmpty());
        QVERIFY(!start.isPrimary());
        QVERIFY(other.unregisterService(Config::applicationId()));
        QDBusConnection::disconnectFromBus(u"name-squatter"_s);
    }

    // No session bus: the program starts as the only one, as it did before there was a check.
    void withoutABus()
    {
        QDBusConnection none = QDBusConnection::connectToBus(u"unix:path=/nonexistent/vantelo-bus"_s, u"none"_s);
        QVERIFY(!none.isConnected());
        SingleInstance start(none, Config::applicationId());
        QSignalSpy launched(&start, &SingleInstance::launch);
        start.start();
        QCOMPARE(launched.size(), 1);
        QVERIFY(!start.isPrimary());
        QDBusConnection::disconnectFromBus(u"none"_s);
    }
};

QTEST_MAIN(InstanceTest)
#include "tst_instance.moc"

// The desktop's light or dark preference: read from the desktop portal without waiting on it,
// followed live, and what "System" and the status item make of it.
#include "app/AppDelegate.h"
#include "app/LaunchOptions.h"
#include "platform/linux/ColorSchemePortal.h"
#include "platform/linux/PopoverWindow.h"
#include "platform/linux/StatusItem.h"
#include "support/Fixtures.h"
#include "support/TestPortal.h"
#include "support/TestWatcher.h"
#include "ui/SummaryView.h"
#include "ui/Theme.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

using Scheme = ColorSchemePortal::Scheme;
Q_DECLARE_METATYPE(TestPortal::Kind)

class ColorSchemeTest : public QObject
{
    Q_OBJECT

private slots:
    // Any warning fails the test, except the offscreen platform's notes that it cannot raise the
    // panel or grab the keyboard for it.
    void init()
    {
        QTest::failOnWarning(QRegularExpression(
            u"^(?!This plugin does not support (raise\\(\\)|grabbing the keyboard|grabbing the mouse)$)"_s));
    }
    void cleanup() { Theme::setDesktopScheme(Theme::DesktopScheme::unknown); }

    // First of all, while nothing in this process has yet registered D-Bus's variant type (the
    // test portal below does): the desktop's portal is another program, as it always is for the
    // program, and its change must still come through.
    void followsAPortalInAnotherProcess()
    {
        QProcess portal;
        portal.setProcessChannelMode(QProcess::ForwardedChannels);
        portal.start(QCoreApplication::applicationDirPath() + u"/vantelo-fakeportal"_s, {u"2"_s});
        QVERIFY2(portal.waitForStarted(), qPrintable(portal.errorString()));
        const auto stop = qScopeGuard([&portal] {
            portal.terminate();
            portal.waitForFinished();
        });
        const QString name = u"org.freedesktop.portal.Desktop"_s;
        QTRY_VERIFY(QDBusConnection::sessionBus().interface()->isServiceRegistered(name));

        ColorSchemePortal scheme(QDBusConnection::sessionBus());
        QTRY_COMPARE(scheme.scheme(), Scheme::Light);
        QDBusMessage setDark = QDBusMessage::createMethodCall(name, u"/org/freedesktop/portal/desktop"_s,
                                                              u"app.vantelo.TestPortal"_s, u"SetColorScheme"_s);
        setDark << 1u;
        QCOMPARE(QDBusConnection::sessionBus().call(setDark).type(), QDBusMessage::ReplyMessage);
        QTRY_COMPARE(scheme.scheme(), Scheme::Dark);
    }

    // The first reading, from a current portal (ReadOne), an older one (Read only, one variant
    // deeper), none, and one that never answers.
    void readsTheScheme_data()
    {
        QTest::addColumn<bool>("portalRuns");
        QTest::addColumn<TestPortal::Kind>("kind");
        QTest::addColumn<uint>("value");
        QTest::addColumn<Scheme>("expected");
        QTest::addColumn<QStringList>("calls");
        const QStringList readOne{u"ReadOne"_s};
        const QStringList both{u"ReadOne"_s, u"Read"_s};
        QTest::newRow("dark") << true << TestPortal::Kind::current << 1u << Scheme::Dark << readOne;
        QTest::newRow("light") << true << TestPortal::Kind::current << 2u << Scheme::Light << readOne;
        QTest::newRow("no preference") << true << TestPortal::Kind::current << 0u << Scheme::NoPreference << readOne;
        QTest::newRow("unknown value") << true << TestPortal::Kind::current << 7u << Scheme::NoPreference << readOne;
        QTest::newRow("older portal, dark") << true << TestPortal::Kind::old << 1u << Scheme::Dark << both;
        QTest::newRow("older portal, light") << true << TestPortal::Kind::old << 2u << Scheme::Light << both;
        QTest::newRow("no portal") << false << TestPortal::Kind::current << 1u << Scheme::NoPreference << QStringList{};
        QTest::newRow("silent portal") << true << TestPortal::Kind::silent << 1u << Scheme::NoPreference << readOne;
    }

    void readsTheScheme()
    {
        QFETCH(bool, portalRuns);
        QFETCH(TestPortal::Kind, kind);
        QFETCH(uint, value);
        QFETCH(Scheme, expected);
        QFETCH(QStringList, calls);
        TestPortal portal(kind, value);
        if (portalRuns)
            QVERIFY(portal.start());

        constexpr int limitMs = 1000;
        QElapsedTimer clock;
        clock.start();
        ColorSchemePortal scheme(QDBusConnection::sessionBus(), limitMs);
        // Nothing is waited for: the answer comes later.
        QVERIFY(clock.elapsed() < limitMs / 2);
        QVERIFY(!scheme.isSettled());
        QCOMPARE(scheme.scheme(), Scheme::NoPreference);

        QSignalSpy settled(&scheme, &ColorSchemePortal::settled);
        QVERIFY(settled.wait(5000));
        // Within the limit (a silent portal is given up on then), not D-Bus's own 25 seconds.
        QVERIFY2(clock.elapsed() < limitMs + 1500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(scheme.scheme(), expected);
        QCOMPARE(portal.calls, calls);
    }

    // The desktop switching between light and dark while the program runs.
    void followsChanges()
    {
        TestPortal portal(TestPortal::Kind::current, 2);
        QVERIFY(portal.start());
        ColorSchemePortal scheme(QDBusConnection::sessionBus());
        QSignalSpy changed(&scheme, &ColorSchemePortal::schemeChanged);
        QTRY_COMPARE(scheme.scheme(), Scheme::Light);

        portal.setScheme(1);
        QTRY_COMPARE(scheme.scheme(), Scheme::Dark);
        portal.announceOther(); // another setting: nothing changes
        portal.setScheme(0);
        QTRY_COMPARE(scheme.scheme(), Scheme::NoPreference);
        QCOMPARE(changed.size(), 3);
        QCOMPARE(changed.at(1).first().value<Scheme>(), Scheme::Dark);
    }

    // A change announced while the first reading is on its way is newer than that reading's answer.
    void changeBeforeTheAnswerWins()
    {
        TestPortal portal(TestPortal::Kind::current, 2);
        portal.hold();
        QVERIFY(portal.start());
        ColorSchemePortal scheme(QDBusConnection::sessionBus());
        QTRY_COMPARE(portal.calls, QStringList{u"ReadOne"_s});
        portal.setScheme(1);
        QTRY_COMPARE(scheme.scheme(), Scheme::Dark);
        // The held answer was read before the change: light, which is stale now.
        QSignalSpy settled(&scheme, &ColorSchemePortal::settled);
        portal.release();
        QVERIFY(settled.wait(5000));
        QCOMPARE(scheme.scheme(), Scheme::Dark);
    }

    // "System" is the desktop's stated preference when it has one, else the palette's guess.
    void systemAppearance_data()
    {
        QTest::addColumn<Theme::DesktopScheme>("desktop");
        QTest::addColumn<bool>("darkPalette");
        QTest::addColumn<bool>("dark");
        QTest::newRow("prefers dark, light palette") << Theme::DesktopScheme::dark << false << true;
        QTest::newRow("prefers light, dark palette") << Theme::DesktopScheme::light << true << false;
        QTest::newRow("no preference, dark palette") << Theme::DesktopScheme::unknown << true << true;
        QTest::newRow("no preference, light palette") << Theme::DesktopScheme::unknown << false << false;
    }

    void systemAppearance()
    {
        QFETCH(Theme::DesktopScheme, desktop);
        QFETCH(bool, darkPalette);
        QFETCH(bool, dark);
        const QPalette before = QGuiApplication::palette();
        QGuiApplication::setPalette(darkPalette ? Theme::qpalette(Theme::darkColors()) : Theme::qpalette(Theme::lightColors()));
        Theme::setDesktopScheme(desktop);
        const bool prefersDark = Theme::systemPrefersDark();
        const Theme::Colors colors = Theme::colors(AppTheme::system);
        QGuiApplication::setPalette(before);
        QCOMPARE(prefersDark, dark);
        QCOMPARE(colors.dark, dark);
        // An explicit choice is never overruled.
        QCOMPARE(Theme::colors(AppTheme::light).dark, false);
        QCOMPARE(Theme::colors(AppTheme::dark).dark, true);
    }

    // The program: the open panel and the status item's icon recolour when the desktop flips.
    void panelAndIconFollowTheDesktop()
    {
        Fixtures::Environment env;
        TestWatcher watcher;
        QVERIFY(watcher.start());
        TestPortal portal(TestPortal::Kind::current, 1);
        QVERIFY(portal.start());

        AppDelegate app;
        LaunchOptions options;
        options.demo = true;
        app.applicationDidFinishLaunching(options);
        app.popover()->showAt(QPoint());
        QVERIFY(app.popover()->isShown());
        const auto background = [&app] { return app.summaryView()->palette().color(QPalette::Window); };

        QTRY_COMPARE(background(), Theme::darkColors().textBackground);
        const QColor darkPanelIcon = app.statusItem()->iconColor();

        portal.setScheme(2);
        QTRY_COMPARE(background(), Theme::lightColors().textBackground);
        const QColor lightPanelIcon = app.statusItem()->iconColor();
        // A light panel gets a dark icon and a dark panel a light one.
        QVERIFY2(lightPanelIcon.lightness() < 128 && darkPanelIcon.lightness() > 128,
                 qPrintable(lightPanelIcon.name() + u' ' + darkPanelIcon.name()));

        portal.setScheme(1);
        QTRY_COMPARE(background(), Theme::darkColors().textBackground);
        QCOMPARE(app.statusItem()->iconColor(), darkPanelIcon);
    }
};

QTEST_MAIN(ColorSchemeTest)
#include "tst_colorscheme.moc"

// The application delegate end to end: the status title following the store, the popover, the
// demo mode and the screenshot, in-process and as the real program.
#include "app/AppDelegate.h"
#include "app/Screenshot.h"
#include "platform/linux/PopoverWindow.h"
#include "platform/linux/StatusItem.h"
#include "settings/Config.h"
#include "support/Fixtures.h"
#include "support/GatedSecretStore.h"
#include "support/Processes.h"
#include "support/TestWatcher.h"
#include "ui/SummaryView.h"
#include "voice/SpeechSpeaker.h"

#include <QApplication>
#include <QPixmapCache>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QImageReader>
#include <QLineEdit>
#include <QPushButton>
#include <QMenu>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace Fixtures;

class AppTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Environment> env;
    std::unique_ptr<FakeGateway> gateway;

    std::unique_ptr<AppDelegate> launch(const QString &token, const LaunchOptions &options = {},
                                        std::function<void(const QString &)> errorOutput = {},
                                        int screenshotWaitMs = AppDelegate::screenshotWaitMs)
    {
        if (!token.isEmpty())
            env->secrets().entries.insert(u"token.tbank"_s, token);
        auto delegate = std::make_unique<AppDelegate>(withTokens(), ViewServices{nullptr, nullptr, {}, &Fixtures::tokens()},
                                                      clientOptions(*gateway));
        delegate->store().setRefreshInterval(3'600'000); // no timed refresh inside a test
        if (errorOutput)
            delegate->setErrorOutput(std::move(errorOutput));
        delegate->setScreenshotWait(screenshotWaitMs);
        delegate->applicationDidFinishLaunching(options);
        return delegate;
    }

    // The picture a screenshot run writes, in the test's folder.
    QString shotPath() const { return env->dir() + u"/shot.png"_s; }

    // A screenshot run of real data into shotPath(); the reasons it gives go to `lines`.
    std::unique_ptr<AppDelegate> launchScreenshot(const QString &token, QStringList &lines,
                                                  int waitMs = AppDelegate::screenshotWaitMs)
    {
        LaunchOptions options;
        options.screenshotPath = shotPath();
        return launch(token, options, [&lines](const QString &line) { lines << line; }, waitMs);
    }

    // Writes the real program's preferences file (it reads XDG_CONFIG_HOME/vantelo/preferences.json).
    void writePreferences(const QVariantMap &values)
    {
        Preferences preferences(env->dir() + u"/config/vantelo/preferences.json"_s);
        for (auto it = values.begin(); it != values.end(); ++it)
            preferences.setValue(it.key(), it.value());
        preferences.sync();
    }

    void serveTotal(const QString &units)
    {
        gateway->setReply(accountsPath(), FakeGateway::Reply::json(accountsReply({account(u"A1"_s, u"Счёт"_s)})));
        gateway->setReply(portfolioPath(), FakeGateway::Reply::json(portfolioReply(money(units), {})));
        gateway->setReply(bankAccountsPath(), FakeGateway::Reply::json(bankAccountsReply({})));
    }

    // Runs the real program with private settings; returns its exit code, fills its output.
    // `extra` adds to its environment; `wrapper` goes before the program (e.g. to change user).
    int runProgram(const QStringList &arguments, QString *out, bool display = true, QString *errors = nullptr,
                   const QProcessEnvironment &extra = {}, const QStringList &wrapper = {}, int timeoutMs = 30'000)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HOME"_s, env->dir());
        environment.insert(u"XDG_CONFIG_HOME"_s, env->dir() + u"/config"_s);
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        if (!display) {
            for (const QString &name : {u"QT_QPA_PLATFORM"_s, u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s})
                environment.remove(name);
        }
        environment.remove(u"TINVEST_TOKEN"_s);
        environment.insert(extra);
        process.setProcessEnvironment(environment);
        const QString program = QCoreApplication::applicationDirPath() + u"/vantelo"_s;
        if (wrapper.isEmpty())
            process.start(program, arguments);
        else
            process.start(wrapper.first(), wrapper.mid(1) + QStringList{program} + arguments);
        // The event loop runs meanwhile, so a gateway in this process can answer the program.
        if (!finishWithEventLoop(process, timeoutMs))
            return -1;
        *out = QString::fromUtf8(process.readAllStandardOutput());
        if (errors)
            *errors = QString::fromUtf8(process.readAllStandardError());
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }

private slots:
    void init()
    {
        // The offscreen platform cannot raise or grab; everything else is a fault.
        QTest::failOnWarning(QRegularExpression(u"^(?!This plugin does not support).*"_s));
        env = std::make_unique<Environment>();
        gateway = std::make_unique<FakeGateway>();
        QVERIFY(gateway->isListening());
        qunsetenv("TINVEST_TOKEN");
        // Opening the settings asks for the voices: no engine, so no test here starts the
        // platform's speech engine.
        Fixtures::speaker().setEngine(nullptr);
    }

    void cleanup()
    {
        Config::setThemeOverride(std::nullopt);
        gateway.reset();
        env.reset();
    }

    void firstLaunchWithoutTokenWaits()
    {
        auto app = launch(QString());
        QTRY_VERIFY(!app->store().isLoading());
        QCoreApplication::processEvents();
        QCOMPARE(app->title(), u" …"_s);
        QCOMPARE(app->statusItem()->title(), u" …"_s);
        QVERIFY(gateway->requests().isEmpty());
    }

    // Failure before any summary, then success, then failure again: ⚠, the total, the total kept.
    void titleFollowsTheStore()
    {
        gateway->setReply(accountsPath(), FakeGateway::Reply::json("unavailable", 503));
        auto app = launch(u"t.token"_s);
        QTRY_COMPARE(app->title(), u" ⚠"_s);

        serveTotal(u"1234567"_s);
        app->store().refresh();
        QTRY_COMPARE(app->title(), u" 1.23 млн ₽"_s);
        QCOMPARE(app->statusItem()->title(), u" 1.23 млн ₽"_s);
        QTRY_VERIFY(!app->store().isLoading()); // the load goes on with the dividend check

        gateway->setReply(accountsPath(), FakeGateway::Reply::json("unavailable", 503));
        app->store().refresh();
        QTRY_VERIFY(app->store().error());
        QCoreApplication::processEvents();
        QCOMPARE(app->title(), u" 1.23 млн ₽"_s);

        app->store().setBank(Bank::bcs); // a broker switch clears both
        QTRY_COMPARE(app->title(), u" …"_s);
    }

    // The title changes on the next pass of the event loop, never inside a store update.
    void titleIsAppliedOnTheNextPass()
    {
        auto app = launch(QString());
        QTRY_COMPARE(app->title(), u" …"_s);
        QSignalSpy titles(app.get(), &AppDelegate::titleChanged);

        Summary s;
        s.totalValue = 5000;
        app->store().setSummary(s);
        QCOMPARE(app->title(), u" …"_s);
        app->store().setSummary(std::nullopt);
        app->store().setSummary(s);

        QTRY_COMPARE(app->title(), u" 5 000 ₽"_s);
        QCOMPARE(titles.size(), 3); // each change delivered, in order
        QCOMPARE(titles[0][0].toString(), u" 5 000 ₽"_s);
        QCOMPARE(titles[1][0].toString(), u" …"_s);
    }

    void demoModeFillsTheStoreWithoutStartingIt()
    {
        LaunchOptions options;
        options.demo = true;
        auto app = launch(u"t.token"_s, options);

        QCOMPARE(app->store().currentToken(), u"demo"_s);
        QVERIFY(app->store().summary());
        QCOMPARE(app->store().summary()->topPositions.value(0).ticker, u"SBER"_s);
        QCOMPARE(app->store().lastUpdated(), std::optional<QDateTime>(env->now()));
        QTRY_VERIFY(app->title().startsWith(u" 1.55 млн"_s));
        QTest::qWait(100);
        QVERIFY(!app->store().isLoading());
        QVERIFY(gateway->requests().isEmpty());
    }

    // A panel's click reaches the item as Activate(x, y) over D-Bus and toggles the popover,
    // which keeps its face between openings.
    void activateTogglesThePopover()
    {
        TestWatcher watcher;
        QVERIFY(watcher.start());
        auto app = launch(QString());
        QCOMPARE(app->statusItem()->backend(), StatusItem::Backend::StatusNotifier);
        QTRY_COMPARE(watcher.services.size(), 1);
        QVERIFY(!app->popover()->isShown());

        QDBusConnection panel = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"test-panel"_s);
        const auto click = [&] {
            auto call = QDBusMessage::createMethodCall(app->statusItem()->serviceName(), u"/StatusNotifierItem"_s,
                                                       u"org.kde.StatusNotifierItem"_s, u"Activate"_s);
            call << 200 << 24;
            panel.asyncCall(call);
        };

        click();
        QTRY_VERIFY(app->popover()->isShown());
        app->summaryView()->openSettings();
        click();
        QTRY_VERIFY(!app->popover()->isShown());
        click();
        QTRY_VERIFY(app->popover()->isShown());
        QVERIFY(app->summaryView()->showSettings());
        QDBusConnection::disconnectFromBus(u"test-panel"_s);
    }

    // Closing the panel empties Qt's pixmap cache, whose flush timer would otherwise wake the
    // idle program every 30 seconds.
    void closingThePanelEmptiesThePixmapCache()
    {
        TestWatcher watcher;
        QVERIFY(watcher.start());
        auto app = launch(QString());
        QTRY_COMPARE(watcher.services.size(), 1);
        QDBusConnection panel = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"test-panel"_s);
        const auto disconnect = qScopeGuard([] { QDBusConnection::disconnectFromBus(u"test-panel"_s); });
        const auto click = [&] {
            auto call = QDBusMessage::createMethodCall(app->statusItem()->serviceName(), u"/StatusNotifierItem"_s,
                                                       u"org.kde.StatusNotifierItem"_s, u"Activate"_s);
            call << 200 << 24;
            panel.asyncCall(call);
        };
        const QString key = u"vantelo-test-pixmap"_s;
        QPixmap pixmap(8, 8);
        pixmap.fill(Qt::red);

        click();
        QTRY_VERIFY(app->popover()->isShown());
        QVERIFY(QPixmapCache::insert(key, pixmap));
        QCoreApplication::processEvents();
        QPixmap found;
        QVERIFY(QPixmapCache::find(key, &found)); // kept while the panel is open
        click();
        QTRY_VERIFY(!app->popover()->isShown());
        QVERIFY(!QPixmapCache::find(key, &found));
    }

    // Without any status area the panel is an ordinary window, shown at start, with the
    // program's icon (the build tree's share/icons, as an installed program finds its own).
    void withoutStatusAreaThePanelIsAWindow()
    {
        const QString theme = QIcon::themeName();
        QIcon::setThemeName(u"hicolor"_s);
        const auto restore = qScopeGuard([&theme] { QIcon::setThemeName(theme); });
        auto app = launch(QString());
        QCOMPARE(app->statusItem()->backend(), StatusItem::Backend::None);
        QVERIFY(app->popover()->isShown());
        const QIcon icon = app->popover()->windowIcon();
        QCOMPARE(icon.name(), Config::applicationId());
        QVERIFY(!icon.pixmap(32).isNull());
    }

    // The status item's own texts follow a language chosen in the panel.
    void statusItemFollowsTheLanguage()
    {
        Config::setLanguage(AppLanguage::ru);
        auto app = launch(QString());
        QCOMPARE(app->statusItem()->accessibleDescription(), u"Инвестиции"_s);
        QCOMPARE(app->statusItem()->menu()->actions().value(0)->text(), u"Открыть сводку"_s);

        Config::setLanguage(AppLanguage::en);
        emit app->summaryView()->languageChanged();

        QCOMPARE(app->statusItem()->accessibleDescription(), u"Investments"_s);
        QCOMPARE(app->statusItem()->menu()->actions().value(0)->text(), u"Open summary"_s);
        QCOMPARE(app->statusItem()->menu()->actions().constLast()->text(), u"Quit"_s);
    }

    // A new user with the desktop's real Secret Service: paste a token, Save, quit, start again.
    // The token is found again and is nowhere in the preferences file.
    void savedTokenSurvivesARestart()
    {
        if (qEnvironmentVariableIsEmpty("VANTELO_SECRET_SERVICE_AVAILABLE"))
            QSKIP("needs the Secret Service of scripts/with-keyring.sh");
        Fixtures::useSecretStore(nullptr); // the real one
        Fixtures::secretStore().remove(u"token.tbank"_s);
        serveTotal(u"100"_s);
        const QString token = u"t.Restart-Token-%1"_s.arg(QCoreApplication::applicationPid());
        {
            auto app = launch(QString());
            QCOMPARE(app->store().currentToken(), QString());
            app->summaryView()->openSettings();
            auto *field = app->summaryView()->findChild<QLineEdit *>(u"tokenField"_s);
            auto *save = app->summaryView()->findChild<QPushButton *>(u"saveTokenButton"_s);
            QVERIFY(field && save);
            QCOMPARE(field->window()->focusWidget(), field); // ready for the paste
            QTest::keyClicks(field, token);
            QTest::mouseClick(save, Qt::LeftButton);
            QVERIFY(!app->summaryView()->showSettings());
            QTRY_VERIFY(!app->store().isLoading());
            QCOMPARE(gateway->requests().value(0).header("Authorization"), (u"Bearer "_s + token).toUtf8());
        } // quit

        auto again = launch(QString());
        QTRY_COMPARE(again->store().currentToken(), token); // the keyring answers on its own thread
        QFile preferences(Preferences::shared().filePath());
        QVERIFY(preferences.open(QIODevice::ReadOnly));
        QVERIFY(!preferences.readAll().contains(token.toUtf8()));
        Fixtures::secretStore().remove(u"token.tbank"_s);
    }

    // A token saved while the keyring holds its write back (an unlock prompt is up), then Quit
    // in the status menu: the copy an earlier version left in the preferences stays until the new
    // token is in the keyring, and the program waits for the write, a few seconds at most, before
    // it ends. Whichever comes first, no token is lost. With nothing being saved it ends at once.
    void quitWaitsForATokenSave_data()
    {
        QTest::addColumn<QString>("keyring"); // "unlocked" while quitting, "locked" for good, "idle"
        QTest::newRow("unlocked while the program waits") << u"unlocked"_s;
        QTest::newRow("never unlocked: the wait ends") << u"locked"_s;
        QTest::newRow("nothing being saved") << u"idle"_s;
    }

    void quitWaitsForATokenSave()
    {
        QFETCH(QString, keyring);
        auto gated = std::make_shared<GatedSecretStore>(QHash<QString, QString>{}, /*open=*/keyring == u"idle"_s);
        Fixtures::useSecretStore(gated);
        auto unlock = qScopeGuard([&] { gated->open(); });
        Preferences::shared().setValue(u"token"_s, u"t.legacy"_s); // left by an earlier version
        serveTotal(u"900"_s);
        auto app = launch(QString());
        if (keyring == u"idle"_s)
            QTRY_VERIFY(!app->store().isTokenPending());
        else
            app->store().setToken(u"t.new"_s);
        QVERIFY(Preferences::shared().contains(u"token"_s));
        QSignalSpy finished(app.get(), &AppDelegate::finished);
        QElapsedTimer quitting;
        quitting.start();

        emit app->statusItem()->quitRequested();

        if (keyring == u"idle"_s) {
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 1000);
            QCOMPARE(finished[0][0].toInt(), 0);
            return;
        }
        QCoreApplication::processEvents();
        QVERIFY(finished.isEmpty());
        if (keyring == u"unlocked"_s) {
            gated->open();
            QTRY_COMPARE(finished.size(), 1);
            QCOMPARE(gated->entries().value(u"token.tbank"_s), u"t.new"_s);
            QVERIFY(!Preferences::shared().contains(u"token"_s));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 15'000);
            QVERIFY2(quitting.elapsed() < 10'000, qPrintable(QString::number(quitting.elapsed())));
            // Nothing lost: the old copy is still there for the next start.
            QVERIFY(gated->entries().isEmpty());
            QCOMPARE(Preferences::shared().string(u"token"_s), std::optional<QString>(u"t.legacy"_s));
            // The write still lands when the keyring answers later, and only then the copy goes.
            gated->open();
            QTRY_COMPARE(gated->entries().value(u"token.tbank"_s), u"t.new"_s);
            QTRY_VERIFY(!Preferences::shared().contains(u"token"_s));
        }
        QCOMPARE(finished[0][0].toInt(), 0);
    }

    void themeOverrideFromTheCommandLine()
    {
        Config::setTheme(AppTheme::light);
        LaunchOptions options;
        options.themeOverride = AppTheme::dark;
        auto app = launch(QString(), options);
        QCOMPARE(Config::themeOverride(), std::optional<AppTheme>(AppTheme::dark));
        QCOMPARE(app->summaryView()->selectedTheme(), AppTheme::dark);
        QCOMPARE(Config::theme(), AppTheme::light); // never stored
    }

    // The screenshot waits for the first real summary, then the delegate finishes.
    void screenshotOfRealData()
    {
        serveTotal(u"900"_s);
        gateway->setReply(accountsPath(), FakeGateway::Reply::delayed(200, accountsReply({account(u"A1"_s, u"Счёт"_s)})));
        const QString path = env->dir() + u"/shot.png"_s;
        LaunchOptions options;
        options.screenshotPath = path;
        auto app = launch(u"t.token"_s, options);
        QSignalSpy finished(app.get(), &AppDelegate::finished);

        QTest::qWait(50);
        QVERIFY(finished.isEmpty());
        QVERIFY(!QFile::exists(path));
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished[0][0].toInt(), 0);
        QImageReader reader(path);
        QCOMPARE(reader.format(), QByteArray("png"));
        QCOMPARE(reader.size().width(), 680);
    }

    void screenshotProgram_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << u"dark"_s << true;
        QTest::newRow("light") << u"light"_s << false;
        QTest::newRow("system renders light") << u"system"_s << false;
    }

    // The real program: demo data, one picture, the confirmation line, exit status 0.
    void screenshotProgram()
    {
        QFETCH(QString, theme);
        QFETCH(bool, dark);
        const QString path = env->dir() + u"/demo.png"_s;
        QString out;

        const int code = runProgram({u"--screenshot-demo"_s, u"--screenshot"_s, path, theme}, &out);

        QCOMPARE(code, 0);
        QCOMPARE(out, u"Скриншот сохранён: "_s + path + u'\n');
        QImage image(path);
        QCOMPARE(image.width(), 680);
        QVERIFY(image.height() > 400);
        const QColor corner = image.pixelColor(6, image.height() / 2); // inside the padding
        QCOMPARE(corner.lightnessF() < 0.5, dark);
    }

    void pictureIsWrittenPixelForPixel_data()
    {
        QTest::addColumn<QImage::Format>("format");
        QTest::addColumn<QList<QPoint>>("clear");   // pixels made fully transparent
        QTest::addColumn<QList<QPoint>>("halfway"); // pixels made half transparent
        QTest::addColumn<bool>("alphaKept");
        const auto premultiplied = QImage::Format_ARGB32_Premultiplied;
        QTest::newRow("opaque") << premultiplied << QList<QPoint>{} << QList<QPoint>{} << false;
        QTest::newRow("one clear pixel") << premultiplied << QList<QPoint>{{7, 3}} << QList<QPoint>{} << true;
        QTest::newRow("the last pixel clear") << premultiplied << QList<QPoint>{{63, 47}} << QList<QPoint>{} << true;
        QTest::newRow("one half-transparent pixel") << premultiplied << QList<QPoint>{} << QList<QPoint>{{0, 0}} << true;
        QTest::newRow("not premultiplied, opaque") << QImage::Format_ARGB32 << QList<QPoint>{} << QList<QPoint>{} << false;
        QTest::newRow("not premultiplied, half-transparent")
            << QImage::Format_ARGB32 << QList<QPoint>{} << QList<QPoint>{{5, 40}, {6, 40}} << true;
        QTest::newRow("without alpha") << QImage::Format_RGB32 << QList<QPoint>{} << QList<QPoint>{} << false;
        QTest::newRow("24-bit") << QImage::Format_RGB888 << QList<QPoint>{} << QList<QPoint>{} << false;
    }

    // The PNG holds the picture's pixels; one without any transparency is stored without an
    // alpha channel, any other keeps it.
    void pictureIsWrittenPixelForPixel()
    {
        QFETCH(QImage::Format, format);
        QFETCH(QList<QPoint>, clear);
        QFETCH(QList<QPoint>, halfway);
        QFETCH(bool, alphaKept);
        QImage image(64, 48, format);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                image.setPixelColor(x, y, QColor(x * 4, y * 5, (x * y) % 256));
        }
        for (const QPoint &p : clear)
            image.setPixelColor(p, Qt::transparent);
        for (const QPoint &p : halfway)
            image.setPixelColor(p, QColor(200, 100, 50, 128));
        image.setDotsPerMeterX(5906); // 150 dpi
        image.setDotsPerMeterY(5906);
        const QString path = env->dir() + u"/picture.png"_s;

        QVERIFY(Screenshot::writePng(image, path));

        QImageReader reader(path);
        QCOMPARE(reader.format(), QByteArray("png"));
        const QImage written = reader.read();
        QCOMPARE(written.hasAlphaChannel(), alphaKept);
        QCOMPARE(written.convertToFormat(QImage::Format_ARGB32), image.convertToFormat(QImage::Format_ARGB32));
        QCOMPARE(written.dotsPerMeterX(), 5906);
        QCOMPARE(written.dotsPerMeterY(), 5906);
    }

    // No display at all: the program says so and fails, unless it only renders a picture.
    void withoutADisplay()
    {
        QString out;
        QString errors;
        QCOMPARE(runProgram({}, &out, /*display=*/false, &errors), 1);
        QVERIFY2(errors.contains(u"no display"_s), qPrintable(errors));
        QCOMPARE(errors.count(u'\n'), 1);

        const QString path = env->dir() + u"/headless.png"_s;
        QCOMPARE(runProgram({u"--screenshot-demo"_s, u"--screenshot"_s, path}, &out, /*display=*/false), 0);
        QCOMPARE(QImage(path).width(), 680);
    }

    // The one-shot greeting needs no display; without a token it says why and fails.
    void greetingWithoutAToken_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("error");
        QTest::newRow("no token") << QStringList{u"--greet"_s, u"morning"_s} << 1 << u"TINVEST_TOKEN"_s;
        QTest::newRow("no greeting named") << QStringList{u"--greet"_s} << 2 << u"\"morning\" or \"evening\""_s;
    }

    void greetingWithoutAToken()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, error);
        QString out;
        QString errors;
        QCOMPARE(runProgram(arguments, &out, /*display=*/false, &errors), code);
        QVERIFY(out.isEmpty());
        QVERIFY2(errors.startsWith(u"vantelo: "_s) && errors.contains(error), qPrintable(errors));
        QCOMPARE(errors.count(u'\n'), 1);
    }

    // --help and --version answer at once, without a display; a bad --format is a usage error.
    void informationSwitches_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("out"); // the start of standard output
        QTest::addColumn<QString>("error"); // a part of standard error; null: nothing there
        QTest::newRow("help") << QStringList{u"--help"_s} << 0 << u"Usage: vantelo [OPTION]...\n"_s << QString();
        QTest::newRow("version") << QStringList{u"--version"_s} << 0 << u"vantelo "_s + Config::appVersion() + u'\n'
                                 << QString();
        QTest::newRow("-v") << QStringList{u"-v"_s} << 0 << u"vantelo "_s + Config::appVersion() + u'\n' << QString();
        QTest::newRow("unknown format") << QStringList{u"--print"_s, u"--format"_s, u"xml"_s} << 2 << QString()
                                        << u"--format takes"_s;
        // A mistyped switch starts nothing: the error names it and the usage follows.
        QTest::newRow("unknown switch") << QStringList{u"--histroy"_s} << 2 << QString()
                                        << u"vantelo: unknown option \"--histroy\"\nUsage: vantelo [OPTION]..."_s;
    }

    void informationSwitches()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, out);
        QFETCH(QString, error);
        QString printed;
        QString errors;
        QCOMPARE(runProgram(arguments, &printed, /*display=*/false, &errors), code);
        QVERIFY2(out.isEmpty() ? printed.isEmpty() : printed.startsWith(out), qPrintable(printed));
        if (error.isNull())
            QVERIFY2(errors.isEmpty(), qPrintable(errors));
        else
            QVERIFY2(errors.contains(error), qPrintable(errors));
        if (arguments.contains(u"--help"_s)) { // every switch is listed
            for (const QString &name : {u"--print"_s, u"--format waybar"_s, u"--greet"_s, u"--screenshot PATH"_s,
                                        u"--screenshot-demo"_s, u"--version"_s})
                QVERIFY2(printed.contains(name), qPrintable(name));
        }
    }

    // The headless screenshot of real data: a first load that fails (or cannot be made) ends the
    // program with the reason on standard error and status 1 instead of waiting for ever.
    void headlessScreenshotEndsWhenTheFirstLoadFails_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("broker");
        QTest::addColumn<FakeGateway::Reply>("accounts");
        QTest::addColumn<QString>("error"); // "" for any non-empty text
        QTest::newRow("401") << u"t.token"_s << u"tbank"_s << FakeGateway::Reply::json("token is invalid", 401)
                             << u"HTTP 401: token is invalid"_s;
        QTest::newRow("429") << u"t.token"_s << u"tbank"_s
                             << FakeGateway::Reply::json(R"({"code":8,"message":"limit"})", 429)
                             << uR"(HTTP 429: {"code":8,"message":"limit"})"_s;
        QTest::newRow("500 with an HTML body") << u"t.token"_s << u"tbank"_s
                                               << FakeGateway::Reply::json("<html><body>oops</body></html>", 500)
                                               << u"HTTP 500: <html><body>oops</body></html>"_s;
        QTest::newRow("truncated JSON") << u"t.token"_s << u"tbank"_s << FakeGateway::Reply::json(R"({"accounts":[{"id":)")
                                        << QString();
        QTest::newRow("wrongly typed") << u"t.token"_s << u"tbank"_s << FakeGateway::Reply::json(R"({"accounts":{}})")
                                       << u"accounts: expected an array"_s;
        QTest::newRow("dropped connection") << u"t.token"_s << u"tbank"_s << FakeGateway::Reply::dropped() << QString();
        QTest::newRow("no token") << QString() << u"tbank"_s << FakeGateway::Reply::json("{}")
                                  << u"Токен не задан: сохраните его в настройках или в переменной TINVEST_TOKEN."_s;
        QTest::newRow("broker not connected") << u"t.token"_s << u"bcs"_s << FakeGateway::Reply::json("{}")
                                              << u"Выбранный брокер пока не подключён."_s;
    }

    void headlessScreenshotEndsWhenTheFirstLoadFails()
    {
        QFETCH(QString, token);
        QFETCH(QString, broker);
        QFETCH(FakeGateway::Reply, accounts);
        QFETCH(QString, error);
        Config::setLanguage(AppLanguage::ru);
        Preferences::shared().setValue(u"selectedBank"_s, broker);
        gateway->setReply(accountsPath(), accounts);
        const QString path = shotPath();
        QStringList lines;
        auto app = launchScreenshot(token, lines);
        QSignalSpy finished(app.get(), &AppDelegate::finished);

        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished[0][0].toInt(), 1);
        QCOMPARE(lines.size(), 1);
        if (error.isEmpty())
            QVERIFY(!lines[0].isEmpty());
        else
            QCOMPARE(lines[0], error);
        QCOMPARE(lines[0], app->store().missingSummaryReason());
        QVERIFY(!QFile::exists(path));
        QTest::qWait(50);
        QCOMPARE(finished.size(), 1);
    }

    // Headless with a good first load: the picture, status 0, nothing on the error channel.
    void headlessScreenshotOfGoodData()
    {
        serveTotal(u"900"_s);
        const QString path = shotPath();
        QStringList lines;
        auto app = launchScreenshot(u"t.token"_s, lines);
        QSignalSpy finished(app.get(), &AppDelegate::finished);
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished[0][0].toInt(), 0);
        QVERIFY(lines.isEmpty());
        QCOMPARE(QImage(path).width(), 680);
    }

    // With a display too, a failing first load takes no picture: the run reports why and ends.
    void screenshotWithADisplayEndsWhenTheFirstLoadFails()
    {
        gateway->setReply(accountsPath(), FakeGateway::Reply::json("token is invalid", 401));
        const QString path = shotPath();
        QStringList lines;
        auto app = launchScreenshot(u"t.token"_s, lines);
        QSignalSpy finished(app.get(), &AppDelegate::finished);
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished[0][0].toInt(), 1);
        QCOMPARE(lines, QStringList{u"HTTP 401: token is invalid"_s});
        QVERIFY(!QFile::exists(path));
    }

    // A picture of real data is a one-shot beside the running program: no status item (no second
    // icon in the tray), no greetings, no refresh timer; one load, then the picture or the reason.
    void screenshotRunsBesideTheProgram_data()
    {
        QTest::addColumn<QString>("broker");
        QTest::addColumn<QString>("token");
        QTest::addColumn<int>("code");
        QTest::newRow("no summary to take (BCS selected)") << u"bcs"_s << u"t.token"_s << 1;
        QTest::newRow("no token") << u"tbank"_s << QString() << 1;
        QTest::newRow("a summary") << u"tbank"_s << u"t.token"_s << 0;
    }

    void screenshotRunsBesideTheProgram()
    {
        QFETCH(QString, broker);
        QFETCH(QString, token);
        QFETCH(int, code);
        Config::setLanguage(AppLanguage::en);
        Preferences::shared().setValue(u"selectedBank"_s, broker);
        serveTotal(u"900"_s);
        const QString path = shotPath();
        QStringList lines;
        auto app = launchScreenshot(token, lines);
        QSignalSpy finished(app.get(), &AppDelegate::finished);

        QVERIFY(!app->statusItem());
        QVERIFY(app->store().scheduledGreetings().isEmpty());
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished[0][0].toInt(), code);
        QCOMPARE(QFile::exists(path), code == 0);
        QCOMPARE(lines.size(), code == 0 ? 0 : 1);
        QVERIFY(!app->statusItem());
        QVERIFY(!app->popover());
        QVERIFY(app->store().scheduledGreetings().isEmpty());
        for (const QTimer *timer : app->store().findChildren<QTimer *>())
            QVERIFY2(!timer->isActive(), qPrintable(timer->objectName()));
        QCOMPARE(gateway->requestsFor(accountsPath()).size(), code == 0 ? 1 : 0);
    }

    // A load that does not end (a gateway that holds the answer, a keyring prompt nobody answers)
    // holds the picture up for a bounded time only: then the run says so and ends.
    void screenshotWaitIsBounded_data()
    {
        QTest::addColumn<QString>("held"); // "gateway" or "keyring"
        QTest::newRow("the gateway holds the accounts") << u"gateway"_s;
        QTest::newRow("the keyring does not answer") << u"keyring"_s;
    }

    void screenshotWaitIsBounded()
    {
        QFETCH(QString, held);
        Config::setLanguage(AppLanguage::en);
        serveTotal(u"900"_s);
        auto gated = std::make_shared<GatedSecretStore>(QHash<QString, QString>{{u"token.tbank"_s, u"t.token"_s}},
                                                        /*open=*/held != u"keyring"_s);
        Fixtures::useSecretStore(gated);
        auto unlock = qScopeGuard([&] { gated->open(); });
        if (held == u"gateway"_s)
            gateway->hold(accountsPath());
        const QString path = shotPath();
        QStringList lines;
        QElapsedTimer waited;
        waited.start();
        auto app = launchScreenshot(QString(), lines, 1500);
        QSignalSpy finished(app.get(), &AppDelegate::finished);

        QVERIFY(finished.wait(10'000));
        QVERIFY2(waited.elapsed() >= 1400, qPrintable(QString::number(waited.elapsed())));
        QCOMPARE(finished[0][0].toInt(), 1);
        QCOMPARE(lines, QStringList{u"No summary within 2 s."_s});
        QVERIFY(!QFile::exists(path));
        if (held == u"gateway"_s)
            gateway->release(accountsPath());
    }

    // The real program without a display, as a user runs it: each way the first load can fail
    // ends it with status 1 and the reason on standard error, well within the time limit.
    void headlessScreenshotProgram_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("error"); // part of the error line
        QTest::newRow("no token") << u"no token"_s << u"TINVEST_TOKEN"_s;
        QTest::newRow("FIFO as the token file") << u"fifo"_s << u"TINVEST_TOKEN"_s;
        QTest::newRow("connection refused") << u"refused"_s << QString();
        QTest::newRow("certificate of an unknown root") << u"untrusted"_s << QString();
        QTest::newRow("token with a line break") << u"two lines"_s << u"Токен содержит недопустимые символы"_s;
    }

    void headlessScreenshotProgram()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, error);
        QProcessEnvironment extra;
        const QString tokenFile = env->dir() + u"/.config/vantelo/token"_s;
        QVERIFY(QDir().mkpath(QFileInfo(tokenFile).absolutePath()));
        std::unique_ptr<FakeGateway> untrusted;
        QUrl base = gateway->baseUrl();
        if (scenario == u"fifo"_s) {
            QCOMPARE(::mkfifo(QFile::encodeName(tokenFile).constData(), 0600), 0);
        } else if (scenario == u"refused"_s) {
            gateway.reset(); // nothing listens on that port any more
            extra.insert(u"TINVEST_TOKEN"_s, u"t.token"_s);
        } else if (scenario == u"untrusted"_s) {
            extra.insert(u"TINVEST_TOKEN"_s, u"t.token"_s); // the program does not know the test root
        } else if (scenario == u"two lines"_s) {
            QFile file(tokenFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("t.first-line\nt.second-line\n");
        }
        writePreferences({{u"brokerBaseURL"_s, base.toString()}, {u"language"_s, u"ru"_s}});
        const QString path = env->dir() + u"/real.png"_s;
        QString out;
        QString errors;
        QElapsedTimer elapsed;
        elapsed.start();

        const int code = runProgram({u"--screenshot"_s, path}, &out, /*display=*/false, &errors, extra);

        QCOMPARE(code, 1);
        QVERIFY2(elapsed.elapsed() < 20'000, qPrintable(QString::number(elapsed.elapsed())));
        QVERIFY2(out.isEmpty(), qPrintable(out));
        QVERIFY2(errors.startsWith(u"vantelo: "_s) && errors.endsWith(u'\n'), qPrintable(errors));
        QVERIFY2(errors.contains(error), qPrintable(errors));
        QVERIFY(!QFile::exists(path));
        if (gateway && scenario != u"untrusted"_s)
            QVERIFY(gateway->requests().isEmpty());
    }

    // A FIFO (or an endless device) in place of the token file holds nothing up: the demo
    // screenshot is drawn at once.
    void demoScreenshotWithAFifoAsTokenFile()
    {
        const QString tokenFile = env->dir() + u"/.config/vantelo/token"_s;
        QVERIFY(QDir().mkpath(QFileInfo(tokenFile).absolutePath()));
        QCOMPARE(::mkfifo(QFile::encodeName(tokenFile).constData(), 0600), 0);
        const QString path = env->dir() + u"/demo.png"_s;
        QString out;
        QCOMPARE(runProgram({u"--screenshot-demo"_s, u"--screenshot"_s, path}, &out, /*display=*/false), 0);
        QCOMPARE(out, u"Скриншот сохранён: "_s + path + u'\n');

        QVERIFY(QFile::remove(tokenFile));
        QVERIFY(QFile::link(u"/dev/zero"_s, tokenFile));
        QCOMPARE(runProgram({u"--screenshot-demo"_s, u"--screenshot"_s, path}, &out, /*display=*/false), 0);
    }

    // An existing, writable file in a folder that takes no new files: written in place. (As
    // root, permissions do not stop anything, so the program then runs as "nobody".)
    void screenshotIntoAWritableFileInAReadOnlyFolder()
    {
        QStringList wrapper;
        const QString home = env->dir() + u"/home"_s;
        const QString folder = home + u"/locked"_s;
        const QString path = folder + u"/demo.png"_s;
        QVERIFY(QDir().mkpath(folder));
        {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old picture");
        }
        if (::geteuid() == 0) {
            const QString setpriv = QStandardPaths::findExecutable(u"setpriv"_s);
            if (setpriv.isEmpty())
                QSKIP("running as root without setpriv: a read-only folder cannot be made");
            struct passwd *nobody = ::getpwnam("nobody");
            QVERIFY(nobody);
            for (const QString &p : {env->dir(), home, folder, path})
                QCOMPARE(::chown(QFile::encodeName(p).constData(), nobody->pw_uid, nobody->pw_gid), 0);
            QVERIFY(QFile::setPermissions(env->dir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                           | QFile::ReadOther | QFile::ExeOther));
            wrapper = {setpriv, u"--reuid=%1"_s.arg(nobody->pw_uid), u"--regid=%1"_s.arg(nobody->pw_gid),
                       u"--clear-groups"_s};
        }
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
        auto restore = qScopeGuard([&] {
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });
        QProcessEnvironment extra;
        extra.insert(u"HOME"_s, home);
        extra.insert(u"XDG_CONFIG_HOME"_s, home + u"/config"_s);
        extra.insert(u"XDG_CACHE_HOME"_s, home + u"/cache"_s);
        extra.insert(u"XDG_RUNTIME_DIR"_s, home + u"/run"_s);
        extra.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path=/nonexistent"_s);
        QString out;
        QString errors;

        const int code = runProgram({u"--screenshot-demo"_s, u"--screenshot"_s, path}, &out, true, &errors, extra, wrapper);

        QCOMPARE(out, u"Скриншот сохранён: "_s + path + u'\n');
        QCOMPARE(code, 0);
        QCOMPARE(QImage(path).width(), 680);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{u"demo.png"_s}); // nothing left beside it

        // A new file there cannot be made: the failure line, as before.
        const QString fresh = folder + u"/new.png"_s;
        runProgram({u"--screenshot-demo"_s, u"--screenshot"_s, fresh}, &out, true, &errors, extra, wrapper);
        QCOMPARE(out, u"Не удалось отрендерить скриншот\n"_s);
        QVERIFY(!QFile::exists(fresh));
    }

    void screenshotIntoAMissingFolderFails()
    {
        const QString path = env->dir() + u"/missing/folder/demo.png"_s;
        QString out;

        const int code = runProgram({u"--screenshot-demo"_s, u"--screenshot"_s, path}, &out);

        QCOMPARE(out, u"Не удалось отрендерить скриншот\n"_s);
        QCOMPARE(code, 1);
        QVERIFY(!QFile::exists(path));
        QVERIFY(!QFileInfo::exists(env->dir() + u"/missing"_s));
    }
};

QTEST_MAIN(AppTest)
#include "tst_app.moc"

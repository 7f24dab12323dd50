#include "app/AppDelegate.h"
#include "app/GreetCommand.h"
#include "app/LaunchOptions.h"
#include "app/PrintCommand.h"
#include "app/SingleInstance.h"
#include "settings/Config.h"
#include "voice/QtSpeechEngine.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QIcon>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

bool hasDisplay()
{
    return qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY")
           || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

void printLine(std::FILE *stream, const QString &line)
{
    std::fputs((line + u'\n').toUtf8().constData(), stream);
    std::fflush(stream);
}

// The exit code. A speech engine thread left inside the speech client would go on using the
// speech plugin and the heap through the process's teardown and can corrupt it, so the process
// then ends at once; everything it writes is on disk already.
int finish(int code)
{
    if (QtSpeechEngine::threadLeftRunning()) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

// --greet and --print: one job without a window and without a display; the gateway (and for a
// greeting the speech server) are the only peers.
template<typename Command, typename Choice>
int runOnce(int argc, char *argv[], Choice choice)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"vantelo"_s);
    QCoreApplication::setApplicationVersion(Config::appVersion());
    Command command(choice, TInvestClient::Options{}, [](const QString &line) { printLine(stdout, line); },
                    [](const QString &line) { printLine(stderr, u"vantelo: "_s + line); });
    QObject::connect(&command, &Command::finished, &app, [](int code) { QCoreApplication::exit(code); });
    QTimer::singleShot(0, &command, &Command::start);
    return finish(app.exec());
}

// The application icon: from the icon theme, else from the data folder of the prefix the
// program is installed in (bin/../share).
void useInstalledIcon()
{
    const QString icons = QCoreApplication::applicationDirPath() + u"/../share/icons/hicolor/scalable/apps"_s;
    QIcon::setFallbackSearchPaths(QIcon::fallbackSearchPaths() << QDir::cleanPath(icons));
    QApplication::setWindowIcon(QIcon::fromTheme(Config::applicationId()));
}

} // namespace

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const LaunchOptions options = LaunchOptions::parse(arguments);

    if (options.help) {
        printLine(stdout, LaunchOptions::usage().chopped(1));
        return 0;
    }
    if (options.version) {
        printLine(stdout, u"vantelo "_s + Config::appVersion());
        return 0;
    }
    if (options.formatInvalid) {
        std::fputs("vantelo: --format takes \"plain\" or \"waybar\"\n", stderr);
        return 2;
    }
    if (options.print)
        return runOnce<PrintCommand>(argc, argv, *options.print);
    if (options.greetingInvalid) {
        std::fputs("vantelo: --greet takes \"morning\" or \"evening\"\n", stderr);
        return 2;
    }
    if (options.greeting)
        return runOnce<GreetCommand>(argc, argv, *options.greeting == LaunchOptions::Greeting::morning);

    const bool headless = !hasDisplay();
    if (headless) {
        if (!options.screenshotPath) {
            std::fputs("vantelo: no display to show the status item on (neither DISPLAY nor WAYLAND_DISPLAY "
                       "is set); start it inside a desktop session, or render a picture with "
                       "--screenshot PATH\n",
                       stderr);
            return 1;
        }
        qputenv("QT_QPA_PLATFORM", "offscreen"); // a picture needs no display
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(u"vantelo"_s);
    QApplication::setApplicationDisplayName(u"Vantelo"_s);
    QApplication::setApplicationVersion(Config::appVersion());
    QApplication::setDesktopFileName(Config::applicationId());
    QApplication::setQuitOnLastWindowClosed(false); // closing the popover never ends the program

    useInstalledIcon();

    // Created once this start knows it is the program proper: a start that only hands over to
    // the running one reads no settings and no token.
    std::unique_ptr<AppDelegate> delegate;
    const auto launch = [&delegate, options, headless] {
        delegate = std::make_unique<AppDelegate>();
        if (headless)
            delegate->setHeadless([](const QString &line) { printLine(stderr, u"vantelo: "_s + line); });
        QObject::connect(delegate.get(), &AppDelegate::finished, qApp, [](int code) { QCoreApplication::exit(code); });
        delegate->applicationDidFinishLaunching(options);
    };
    // A picture is taken by every start; the program proper runs once per session.
    if (options.screenshotPath) {
        QTimer::singleShot(0, &app, launch);
        return finish(app.exec());
    }
    SingleInstance instance(QDBusConnection::sessionBus(), Config::applicationId());
    QObject::connect(&instance, &SingleInstance::launch, &app, launch);
    QObject::connect(&instance, &SingleInstance::activateRequested, &app, [&delegate](const QVariantMap &platformData) {
        if (delegate)
            delegate->openPopover(SingleInstance::activationToken(platformData));
    });
    QObject::connect(&instance, &SingleInstance::handedOver, &app, [](int code) { QCoreApplication::exit(code); });
    QTimer::singleShot(0, &instance, &SingleInstance::start);
    return finish(app.exec());
}

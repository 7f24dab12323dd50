#include "app/AppDelegate.h"
#include "app/GreetCommand.h"
#include "app/LaunchOptions.h"
#include "settings/Config.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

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

// --greet: no window and no display; the speech server is the only peer besides the gateway.
int greet(int argc, char *argv[], LaunchOptions::Greeting which)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"vantelo"_s);
    QCoreApplication::setApplicationVersion(Config::appVersion());
    GreetCommand command(which == LaunchOptions::Greeting::morning, TInvestClient::Options{},
                         [](const QString &line) { printLine(stdout, line); },
                         [](const QString &line) { printLine(stderr, u"vantelo: "_s + line); });
    QObject::connect(&command, &GreetCommand::finished, &app, [](int code) { QCoreApplication::exit(code); });
    QTimer::singleShot(0, &command, &GreetCommand::start);
    return app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const LaunchOptions options = LaunchOptions::parse(arguments);

    if (options.greetingInvalid) {
        std::fputs("vantelo: --greet takes \"morning\" or \"evening\"\n", stderr);
        return 2;
    }
    if (options.greeting)
        return greet(argc, argv, *options.greeting);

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

    AppDelegate delegate;
    if (headless)
        delegate.setHeadless([](const QString &line) { printLine(stderr, u"vantelo: "_s + line); });
    QObject::connect(&delegate, &AppDelegate::finished, &app, [](int code) { QCoreApplication::exit(code); });
    QTimer::singleShot(0, &delegate, [&delegate, options] { delegate.applicationDidFinishLaunching(options); });
    return app.exec();
}

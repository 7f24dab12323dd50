#include "app/AppDelegate.h"
#include "app/DividendsCommand.h"
#include "app/GreetCommand.h"
#include "app/HistoryCommand.h"
#include "app/LaunchOptions.h"
#include "app/PrintCommand.h"
#include "app/Services.h"
#include "platform/linux/SingleInstance.h"
#include "app/StatusPublisher.h"
#include "core/Clock.h"
#include "settings/Config.h"
#include "platform/linux/QtSpeechEngine.h"
#include "portfolio/LongHistory.h"

#include <QApplication>
#include <QDBusConnection>
#include <QTimer>

#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

bool hasDisplay()
{
    return qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY")
           || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// False when the line could not be written (a reader that has closed the pipe).
bool printLine(std::FILE *stream, const QString &line)
{
    const bool written = std::fputs((line + u'\n').toUtf8().constData(), stream) >= 0;
    return std::fflush(stream) == 0 && written;
}

// The exit code. A speech engine thread left inside the speech client would go on using the
// speech plugin and the heap through the process's teardown and can corrupt it, so the process
// then ends at once; everything it writes is on disk already. Only the program's own streams are
// flushed: flushing them all would wait for the lock of the speech client's socket stream, which
// that thread holds while it reads from a server that does not answer.
int finish(int code)
{
    if (QtSpeechEngine::threadLeftRunning()) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(code);
    }
    return code;
}

// --greet and --print: one job without a window and without a display; the gateway (and for a
// greeting the speech server) are the only peers.
template<typename Command>
int runCommand(QCoreApplication &app, Command &command)
{
    QObject::connect(&command, &Command::finished, &app, [](int code) { QCoreApplication::exit(code); });
    QTimer::singleShot(0, &command, &Command::start);
    return finish(app.exec());
}

void nameApplication()
{
    QCoreApplication::setApplicationName(u"vantelo"_s);
    QCoreApplication::setApplicationVersion(Config::appVersion());
}

void printOut(const QString &line)
{
    printLine(stdout, line);
}

void printError(const QString &line)
{
    printLine(stderr, u"vantelo: "_s + line);
}

int runPrint(int argc, char *argv[], LaunchOptions::PrintFormat format)
{
    QCoreApplication app(argc, argv);
    nameApplication();
    const auto services = AppServices::forCommand();
    PrintCommand command(format, TInvestClient::Options{}, printOut, printError);
    command.setHistory(services->history.get());
    command.setTokens(services->tokens.get());
    return runCommand(app, command);
}

int runGreet(int argc, char *argv[], bool morning)
{
    QCoreApplication app(argc, argv);
    nameApplication();
    const auto services = AppServices::forCommand();
    GreetCommand command(morning, *services->speaker, TInvestClient::Options{}, printOut, printError,
                         services->history.get(), services->tokens.get());
    return runCommand(app, command);
}

// An export's bytes as they are, on standard output.
void writeOut(const QByteArray &text)
{
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
}

// --history: reads the value history's file only (read-only: it never makes, changes or moves
// it); no display, no request, no secret store.
int runHistory(int argc, char *argv[], LaunchOptions::HistoryFormat format, const std::optional<QDate> &since)
{
    QCoreApplication app(argc, argv);
    nameApplication();
    LongHistory history(AppServices::historyFilePath(), LongHistory::Access::readOnly);
    return HistoryCommand::run(history, format, since, writeOut, printError);
}

// --dividends: the upcoming dividends from the state database (read-only, as --history reads it);
// no request, no display, no secret store.
int runDividends(int argc, char *argv[], LaunchOptions::HistoryFormat format)
{
    QCoreApplication app(argc, argv);
    nameApplication();
    LongHistory history(AppServices::historyFilePath(), LongHistory::Access::readOnly);
    return DividendsCommand::run(history, format, Clock::now().toLocalTime().date(), writeOut, printError);
}

// --print --follow: prints until the reader closes the pipe, then ends with status 0.
int runFollowing(int argc, char *argv[], LaunchOptions::PrintFormat format)
{
    std::signal(SIGPIPE, SIG_IGN); // a closed pipe shows as EPIPE on the next write
    QCoreApplication app(argc, argv);
    nameApplication();
    const auto services = AppServices::forCommand();
    PrintCommand command(
        format, TInvestClient::Options{},
        [](const QString &line) {
            if (!printLine(stdout, line))
                QCoreApplication::exit(0);
        },
        printError);
    command.setFollow(true);
    command.setHistory(services->history.get());
    command.setTokens(services->tokens.get());
    // A pipe whose reader has gone reports an error condition at once, without waiting for the
    // next line (which may be hours away when nothing changes).
    struct stat out {};
    if (::fstat(STDOUT_FILENO, &out) == 0 && S_ISFIFO(out.st_mode)) {
        auto *closed = new QSocketNotifier(STDOUT_FILENO, QSocketNotifier::Read, &app);
        QObject::connect(closed, &QSocketNotifier::activated, &app, [] { QCoreApplication::exit(0); });
    }
    QTimer::singleShot(0, &command, &PrintCommand::start);
    return finish(app.exec());
}

} // namespace

int main(int argc, char *argv[])
{
    // Every thread that allocates (D-Bus, network, keyring, speech) would get a heap of its own,
    // each keeping 132 KiB or more written while the program idles; they share one instead.
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, 2);
#endif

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
    if (!options.usageError.isEmpty()) {
        printLine(stderr, u"vantelo: "_s + options.usageError);
        if (!options.unknownOption.isEmpty())
            printLine(stderr, LaunchOptions::usage().chopped(1));
        return 2;
    }
    if (options.follow && !options.print) {
        std::fputs("vantelo: --follow goes with --print\n", stderr);
        return 2;
    }
    if (options.history)
        return runHistory(argc, argv, *options.history, options.since);
    if (options.dividends)
        return runDividends(argc, argv, *options.dividends);
    if (options.print && options.follow)
        return runFollowing(argc, argv, *options.print);
    if (options.print)
        return runPrint(argc, argv, *options.print);
    if (options.greetingInvalid) {
        std::fputs("vantelo: --greet takes \"morning\" or \"evening\"\n", stderr);
        return 2;
    }
    if (options.greeting)
        return runGreet(argc, argv, *options.greeting == LaunchOptions::Greeting::morning);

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

    // Created once this start knows it is the program proper: a start that only hands over to
    // the running one reads no settings and no token.
    std::unique_ptr<AppServices> services;
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<StatusPublisher> status; // goes before the delegate's store
    std::unique_ptr<SingleInstance> instance;
    const auto launch = [&services, &delegate, &status, &instance, options] {
        // A picture is a one-shot: it posts nothing, follows no sleep and starts nothing at login.
        services = options.screenshotPath ? AppServices::forCommand() : AppServices::forProgram(options.demo);
        delegate = std::make_unique<AppDelegate>(*services);
        if (options.screenshotPath)
            delegate->setErrorOutput([](const QString &line) { printLine(stderr, u"vantelo: "_s + line); });
        QObject::connect(delegate.get(), &AppDelegate::finished, qApp, [](int code) { QCoreApplication::exit(code); });
        delegate->applicationDidFinishLaunching(options);
        // Status bars and `--print` read the running program's status from the bus: published on
        // the next pass of the loop, after the status item's announcement and first title, which
        // wait for nothing else.
        if (instance && instance->isPrimary()) {
            QMetaObject::invokeMethod(qApp, [&status, &delegate, &instance] {
                status = std::make_unique<StatusPublisher>(delegate->store(), instance.get(),
                                                           QDBusConnection::sessionBus(),
                                                           SingleInstance::objectPath(Config::applicationId()));
            }, Qt::QueuedConnection);
        }
    };
    // A picture is taken by every start, beside the running program (no status item, no timers
    // but its own bounded wait); the program proper runs once per session.
    if (options.screenshotPath) {
        QTimer::singleShot(0, &app, launch);
        return finish(app.exec());
    }
    instance = std::make_unique<SingleInstance>(QDBusConnection::sessionBus(), Config::applicationId());
    QObject::connect(instance.get(), &SingleInstance::launch, &app, launch);
    QObject::connect(instance.get(), &SingleInstance::activateRequested, &app, [&delegate](const QVariantMap &platformData) {
        if (delegate)
            delegate->openPopover(SingleInstance::activationToken(platformData));
    });
    QObject::connect(instance.get(), &SingleInstance::handedOver, &app, [](int code) { QCoreApplication::exit(code); });
    QTimer::singleShot(0, instance.get(), &SingleInstance::start);
    return finish(app.exec());
}

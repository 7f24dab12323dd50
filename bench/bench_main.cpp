// vantelo-bench: measures the real program from the outside and prints figures.
//   - startup: from starting the process to the status item's registration with a panel, and to
//     its first label showing the portfolio total (demo data), as the panel sees it over D-Bus;
//   - the idle program's memory a few seconds later (resident and proportional set size);
//   - screenshot mode's wall time, several runs.
// Run it inside a private D-Bus session: dbus-run-session -- build/bin/vantelo-bench
#include "support/TestWatcher.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

QString program()
{
    return QCoreApplication::applicationDirPath() + u"/vantelo"_s;
}

QProcessEnvironment privateEnvironment(const QTemporaryDir &dir)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, dir.path());
    environment.insert(u"XDG_CONFIG_HOME"_s, dir.path() + u"/config"_s);
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.remove(u"TINVEST_TOKEN"_s);
    return environment;
}

// Kilobytes of a "Name:   123 kB" line in a /proc file.
long procKilobytes(const QString &path, const QByteArray &name)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(QByteArray(name + ':')))
            return line.mid(name.size() + 1).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

void measureStartupAndMemory(const QTemporaryDir &dir)
{
    TestWatcher watcher;
    if (!watcher.start()) {
        std::printf("startup: no session bus (run inside dbus-run-session)\n");
        return;
    }
    QList<double> toRegistration;
    QList<double> toTotal;
    long rss = -1, pss = -1;
    for (int run = 0; run < 5; ++run) {
        watcher.services.clear();
        QProcess process;
        process.setProcessEnvironment(privateEnvironment(dir));
        QElapsedTimer clock;
        clock.start();
        process.start(program(), {u"--screenshot-demo"_s});
        while (watcher.services.isEmpty() && clock.elapsed() < 10'000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        toRegistration << clock.nsecsElapsed() / 1e6;

        QDBusConnection panel = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"bench-panel"_s);
        QDBusInterface properties(watcher.services.value(0), u"/StatusNotifierItem"_s,
                                  u"org.freedesktop.DBus.Properties"_s, panel);
        while (clock.elapsed() < 10'000) {
            QDBusReply<QDBusVariant> label =
                properties.call(u"Get"_s, u"org.kde.StatusNotifierItem"_s, u"XAyatanaLabel"_s);
            if (label.isValid() && label.value().variant().toString().contains(u'₽'))
                break;
            QThread::usleep(500);
        }
        toTotal << clock.nsecsElapsed() / 1e6;

        if (run == 0) {
            QThread::sleep(3); // idle
            const QString proc = u"/proc/%1/"_s.arg(process.processId());
            rss = procKilobytes(proc + u"status"_s, "VmRSS");
            pss = procKilobytes(proc + u"smaps_rollup"_s, "Pss");
        }
        process.terminate();
        process.waitForFinished(5000);
        QDBusConnection::disconnectFromBus(u"bench-panel"_s);
    }
    std::printf("startup to status item registered:  median %.0f ms (5 runs, min %.0f)\n", median(toRegistration),
                *std::min_element(toRegistration.begin(), toRegistration.end()));
    std::printf("startup to first title with total:  median %.0f ms (5 runs, min %.0f)\n", median(toTotal),
                *std::min_element(toTotal.begin(), toTotal.end()));
    std::printf("idle memory after 3 s (demo data):  RSS %ld kB, PSS %ld kB\n", rss, pss);
}

void measureScreenshot(const QTemporaryDir &dir)
{
    QList<double> times;
    for (int run = 0; run < 5; ++run) {
        QProcess process;
        process.setProcessEnvironment(privateEnvironment(dir));
        QElapsedTimer clock;
        clock.start();
        process.start(program(), {u"--screenshot-demo"_s, u"--screenshot"_s, dir.filePath(u"bench.png"_s), u"dark"_s});
        process.waitForFinished(30'000);
        times << clock.nsecsElapsed() / 1e6;
        if (process.exitCode() != 0)
            std::printf("screenshot run %d failed with status %d\n", run, process.exitCode());
    }
    std::printf("screenshot mode wall time:          median %.0f ms (5 runs, min %.0f)\n", median(times),
                *std::min_element(times.begin(), times.end()));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!QFile::exists(program())) {
        std::printf("no program at %s\n", qPrintable(program()));
        return 1;
    }
    measureScreenshot(dir);
    measureStartupAndMemory(dir);
    return 0;
}

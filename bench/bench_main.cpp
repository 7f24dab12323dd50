// vantelo-bench: measures the real program against the least a Qt program does for the same job
// (vantelo-floor, and bare network calls), and prints each figure with its ratio and target.
//   1. demo screenshot wall time            / the floor's panel-to-PNG program
//   2. start to the first title (demo data) / the floor's start to its status item's label
//   3. idle private memory after the first load (against the test gateway) / the idle floor item
//   4. one full load of 20 open accounts × 300 positions from the test gateway / the same requests
//      made with bare QNetworkAccessManager calls; the CPU time beyond those calls, and the CPU
//      time of decoding the portfolio replies and adding them up
//      4b. one load of 3 accounts and a metal account from the test gateway answering each request
//      50 ms late on kept-alive connections / the floor of (dependency steps × 50 ms + the same
//      requests' bare transfer without the delay)
//   5. wake-ups of the idle program between two refreshes: from the end of the first load and its
//      dividend check to just before the next refresh, as the test gateway sees them; a window
//      that a request falls in is no measurement and says so
//   6. opening the popover (the status item's Activate until the program answers the next call,
//      the panel painted in between): the first opening after a load, which reads the value
//      chart's series, and the later ones; and the idle memory once the popover has been open
//   7. the main thread's share of the long value history: opening, recording a load, the chart's query
// The temporary home holds a long value history as a year of use leaves it: a point a day for a
// year and a load a minute for the last 48 hours, two accounts each.
// The temporary home holds a long value history as a year of use leaves it: a point a day for a
// year and a load a minute for the last 48 hours, two accounts each.
// Medians of interleaved runs. Everything runs in a temporary home (HOME and the XDG folders, for
// the bench, the programs it starts and the services the session bus starts for them), so the
// user's own settings, keyring and caches are never touched. Run it inside a private D-Bus session:
//   dbus-run-session -- build/bin/vantelo-bench [--runs N] [--no-idle]
//                       [--only screenshot|start|idle|load|latency|history] [--program PATH]
// --program measures another build of the program (an earlier one, for a before/after comparison).
#include "broker/Models.h"
#include "portfolio/Aggregate.h"
#include "portfolio/LongHistory.h"
#include "portfolio/PortfolioStore.h"
#include "support/Fixtures.h"
#include "support/TestWatcher.h"
#include "settings/Preferences.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QMap>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <cstdio>
#include <ctime>

#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace Fixtures;

namespace {

int runs = 7;
QString programPath; // --program

QString binary(const QString &name)
{
    if (name == u"vantelo"_s && !programPath.isEmpty())
        return programPath;
    return QCoreApplication::applicationDirPath() + u'/' + name;
}

// HOME and the XDG folders inside `home`.
QList<std::pair<QString, QString>> homeVariables(const QString &home)
{
    return {{u"HOME"_s, home},
            {u"XDG_CONFIG_HOME"_s, home + u"/config"_s},
            {u"XDG_DATA_HOME"_s, home + u"/data"_s},
            {u"XDG_STATE_HOME"_s, home + u"/state"_s},
            {u"XDG_CACHE_HOME"_s, home + u"/cache"_s},
            {u"XDG_RUNTIME_DIR"_s, home + u"/runtime"_s}};
}

// The bench and whatever it starts live in `home`: its own environment, and the environment the
// session bus gives the services it starts from now on (the keyring, speech-dispatcher).
bool moveInto(const QString &home)
{
    QMap<QString, QString> forServices;
    for (const auto &[name, value] : homeVariables(home)) {
        if (!QDir().mkpath(value))
            return false;
        qputenv(name.toLocal8Bit().constData(), QFile::encodeName(value));
        forServices.insert(name, value);
    }
    QFile::setPermissions(home + u"/runtime"_s, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The desktop portal that the program's colour-scheme reading starts finds no desktop
    // backends here (they would start, fail or linger without a desktop, and add their noise).
    const QString noBackends = home + u"/no-portal-backends"_s;
    if (!QDir().mkpath(noBackends))
        return false;
    forServices.insert(u"XDG_DESKTOP_PORTAL_DIR"_s, noBackends);
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QDBusMessage update = QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                                                         u"org.freedesktop.DBus"_s, u"UpdateActivationEnvironment"_s);
    update << QVariant::fromValue(forServices);
    return QDBusConnection::sessionBus().call(update).type() == QDBusMessage::ReplyMessage;
}

QProcessEnvironment privateEnvironment(const QString &home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto &[name, value] : homeVariables(home))
        environment.insert(name, value);
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.remove(u"TINVEST_TOKEN"_s);
    return environment;
}

QString describe(const QList<double> &values)
{
    QStringList parts;
    for (double value : values)
        parts << QString::number(value, 'f', 1);
    return parts.join(u' ');
}

// A failed run (negative) makes the whole figure fail.
double median(QList<double> values)
{
    if (std::any_of(values.cbegin(), values.cend(), [](double v) { return v < 0; }))
        return -1;
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Waits with the event loop running (the in-process test gateway keeps answering).
void spin(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Kilobytes summed over the "Name: n kB" lines of a /proc file.
long procKilobytes(const QString &path, const QList<QByteArray> &names)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    long total = 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        for (const QByteArray &name : names) {
            if (line.startsWith(QByteArray(name + ':')))
                total += line.mid(name.size() + 1).trimmed().split(' ').value(0).toLong();
        }
    }
    return total;
}

long privateKilobytes(qint64 pid)
{
    return procKilobytes(u"/proc/%1/smaps_rollup"_s.arg(pid), {"Private_Clean", "Private_Dirty"});
}

// The written part of it.
long dirtyKilobytes(qint64 pid)
{
    return procKilobytes(u"/proc/%1/smaps_rollup"_s.arg(pid), {"Private_Dirty"});
}

int threadCount(qint64 pid)
{
    return int(QDir(u"/proc/%1/task"_s.arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// One process's idle memory: private and written MiB, threads.
struct Memory {
    double privateMiB = -1;
    double dirtyMiB = -1;
    int threads = 0;
};

Memory memoryOf(qint64 pid)
{
    return {privateKilobytes(pid) / 1024.0, dirtyKilobytes(pid) / 1024.0, threadCount(pid)};
}

// Context switches of each thread of a process, by thread id: each is a wake-up.
QHash<QString, long> contextSwitches(qint64 pid)
{
    QHash<QString, long> perThread;
    const QDir tasks(u"/proc/%1/task"_s.arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(task) + u"/status"_s);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                perThread[task] += line.mid(line.indexOf(':') + 1).trimmed().toLong();
        }
    }
    return perThread;
}

// Wake-ups between two samples; a thread that started in between counts from zero, one that
// ended is not seen.
long wakeUpsBetween(qint64 pid, const QHash<QString, long> &before, const QHash<QString, long> &after)
{
    long total = 0;
    QStringList busy;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const long n = it.value() - before.value(it.key(), 0);
        total += n;
        if (n > 0) {
            QFile comm(u"/proc/%1/task/%2/comm"_s.arg(pid).arg(it.key()));
            comm.open(QIODevice::ReadOnly);
            busy << QString::fromUtf8(comm.readAll().trimmed()) + u' ' + QString::number(n);
        }
    }
    if (!busy.isEmpty())
        std::printf("   (threads that woke: %s)\n", qPrintable(busy.join(u", "_s)));
    return total;
}

void printRatio(const char *what, double program, double floor, const char *unit, double target)
{
    if (program < 0 || floor < 0) {
        std::printf("%-44s no figure: a run did not finish\n", what);
        return;
    }
    const double ratio = floor > 0 ? program / floor : 0;
    std::printf("%-44s %8.1f %s / %8.1f %s = %5.2f  (target ≤ %.1f) %s\n", what, program, unit, floor, unit, ratio,
                target, ratio <= target ? "met" : "MISSED");
}

double wallTime(const QString &program, const QStringList &arguments, const QString &home)
{
    QProcess process;
    process.setProcessEnvironment(privateEnvironment(home));
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    process.waitForFinished(30'000);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        std::printf("  (%s failed with status %d)\n", qPrintable(QFileInfo(program).fileName()), process.exitCode());
    return clock.nsecsElapsed() / 1e6;
}

// 1.
void screenshot(const QString &home)
{
    QList<double> program, floor;
    for (int run = 0; run < runs; ++run) {
        program << wallTime(binary(u"vantelo"_s),
                            {u"--screenshot-demo"_s, u"--screenshot"_s, home + u"/v.png"_s, u"light"_s}, home);
        floor << wallTime(binary(u"vantelo-floor"_s), {u"--screenshot"_s, home + u"/f.png"_s}, home);
    }
    printRatio("1. demo screenshot, wall time", median(program), median(floor), "ms", 1.3);
}

// Starts `program` and waits until a status item's label shows a rouble amount; returns the
// time that took (-1: never), leaving the process running.
double timeToLabel(TestWatcher &watcher, QProcess &process, const QString &program, const QStringList &arguments,
                   const QProcessEnvironment &environment, int limitMs = 20'000)
{
    watcher.services.clear();
    process.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    while (watcher.services.isEmpty() && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    if (watcher.services.isEmpty())
        return -1;
    QDBusConnection panel = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"bench-panel"_s);
    QDBusInterface properties(watcher.services.value(0), u"/StatusNotifierItem"_s,
                              u"org.freedesktop.DBus.Properties"_s, panel);
    double result = -1;
    while (clock.elapsed() < limitMs) {
        QDBusReply<QDBusVariant> label = properties.call(u"Get"_s, u"org.kde.StatusNotifierItem"_s, u"XAyatanaLabel"_s);
        if (label.isValid() && label.value().variant().toString().contains(u'₽')) {
            result = clock.nsecsElapsed() / 1e6;
            break;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    QDBusConnection::disconnectFromBus(u"bench-panel"_s);
    return result;
}

void stop(QProcess &process)
{
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
    }
}

// 2.
void startup(TestWatcher &watcher, const QString &home)
{
    QList<double> program, floor;
    for (int run = 0; run < runs; ++run) {
        QProcess a, b;
        program << timeToLabel(watcher, a, binary(u"vantelo"_s), {u"--screenshot-demo"_s}, privateEnvironment(home));
        stop(a);
        floor << timeToLabel(watcher, b, binary(u"vantelo-floor"_s), {u"--tray"_s}, privateEnvironment(home));
        stop(b);
    }
    printRatio("2. start to the first title, demo", median(program), median(floor), "ms", 1.3);
}

// The real program pointed at the in-process test gateway: a copy of the binary with the test
// root beside it as its extra root, and the gateway's address in its preferences.
struct RealSetup {
    QString folder;
    QProcessEnvironment environment;
};

RealSetup realSetup(const QString &home, const FakeGateway &gateway)
{
    const QString folder = home + u"/real"_s;
    QDir().mkpath(folder);
    QDir().mkpath(home + u"/config/vantelo"_s);
    QFile::remove(folder + u"/vantelo"_s);
    QFile::copy(binary(u"vantelo"_s), folder + u"/vantelo"_s);
    // Written to disk now: pages of a file still waiting to be written count as the program's
    // own written pages while it maps them.
    if (QFile copy(folder + u"/vantelo"_s); copy.open(QIODevice::ReadOnly))
        ::fsync(copy.handle());
    QFile::remove(folder + u"/RussianTrustedRootCA.der"_s);
    QFile::copy(FakeGateway::testRootDerPath(), folder + u"/RussianTrustedRootCA.der"_s);
    QFile preferences(home + u"/config/vantelo/preferences.json"_s);
    preferences.open(QIODevice::WriteOnly | QIODevice::Truncate);
    preferences.write(json({{u"brokerBaseURL"_s, gateway.baseUrl().toString()}}));
    preferences.close();
    QProcessEnvironment environment = privateEnvironment(home);
    environment.insert(u"TINVEST_TOKEN"_s, u"t.bench"_s);
    return {folder, environment};
}

void serveSmallPortfolio(FakeGateway &gateway)
{
    gateway.setReply(accountsPath(), FakeGateway::Reply::json(accountsReply({account(u"A1"_s, u"Счёт"_s)})));
    gateway.setReply(portfolioPath(), FakeGateway::Reply::json(portfolioReply(money(u"1546120"_s), {})));
    gateway.setReply(bankAccountsPath(), FakeGateway::Reply::json(bankAccountsReply({})));
    gateway.setReply(path("OperationsService", "GetOperations"), FakeGateway::Reply::json(R"({"operations":[]})"));
}

// The long value history of a year's use in the home's state folder: a point a day for a year,
// then a load a minute for the last 48 hours. Returns the number of points.
int seedHistory(const QString &home)
{
    Preferences::setSharedFilePath(home + u"/config/vantelo/preferences.json"_s);
    LongHistory history(home + u"/state/vantelo/history.sqlite"_s);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    constexpr qint64 minuteMs = 60'000;
    constexpr qint64 dayMs = 24 * 60 * minuteMs;
    QList<qint64> times;
    for (int day = 365; day >= 3; --day)
        times << now - day * dayMs;
    for (int minute = 48 * 60; minute >= 1; --minute)
        times << now - minute * minuteMs;
    int recorded = 0;
    for (qsizetype i = 0; i < times.size(); ++i) {
        const double total = 1'200'000 + 300'000.0 * double(i) / double(times.size()) + 20'000 * std::sin(double(i) / 40);
        recorded += history.record(LongHistory::Sample{
                        times[i], total, {{u"A1"_s, u"Счёт 1"_s, total * 0.8}, {u"A2"_s, u"Счёт 2"_s, total * 0.2}}})
                        ? 1
                        : 0;
    }
    Preferences::setSharedFilePath(QString());
    return recorded;
}

// 7. What the main thread spends on the long history in the year's database (a copy of it): the
// opening after prepareInBackground, the first recording, the later ones and the chart's query.
void historyCosts(const QString &home)
{
    const QString path = home + u"/history-copy.sqlite"_s;
    QFile::remove(path);
    QFile::copy(home + u"/state/vantelo/history.sqlite"_s, path);
    Preferences::setSharedFilePath(home + u"/config/vantelo/preferences.json"_s);
    QList<double> opening, first, later, chart;
    for (int run = 0; run < runs; ++run) {
        LongHistory history(path);
        history.prepareInBackground();
        spin(500);
        QElapsedTimer clock;
        clock.start();
        history.open();
        opening << clock.nsecsElapsed() / 1e6;
        const qint64 now = QDateTime::currentMSecsSinceEpoch() + run * 5 * 60'000;
        for (int load = 0; load < 5; ++load) {
            clock.restart();
            history.record(LongHistory::Sample{now + load * 60'000, 1'500'000.0 + load,
                                               {{u"A1"_s, u"Счёт 1"_s, 1'200'000}, {u"A2"_s, u"Счёт 2"_s, 300'000}}});
            (load == 0 ? first : later) << clock.nsecsElapsed() / 1e6;
        }
        clock.restart();
        const QList<HistoryPoint> points = history.totals(std::nullopt, now + 5 * 60'000, 306);
        chart << clock.nsecsElapsed() / 1e6;
        if (points.size() < 100)
            std::printf("  (the chart's query found %lld points)\n", qlonglong(points.size()));
    }
    Preferences::setSharedFilePath(QString());
    std::printf("%-44s %8.2f ms\n", "7. value history: opening (checked beside)", median(opening));
    std::printf("%-44s %8.2f ms\n", "   the first load recorded", median(first));
    std::printf("%-44s %8.2f ms\n", "   later loads recorded", median(later));
    std::printf("%-44s %8.2f ms\n", "   the chart's query, all, 306 columns", median(chart));
}

// Clicks the status item (its Activate toggles the popover) and waits for the program's answer to
// the next call: the popover is shown and painted when it comes. Milliseconds, -1 on failure.
double clickStatusItem(const QString &service)
{
    QDBusConnection panel = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"bench-click"_s);
    double result = -1;
    {
        QDBusInterface item(service, u"/StatusNotifierItem"_s, u"org.kde.StatusNotifierItem"_s, panel);
        QDBusInterface properties(service, u"/StatusNotifierItem"_s, u"org.freedesktop.DBus.Properties"_s, panel);
        QElapsedTimer clock;
        clock.start();
        const QDBusMessage activated = item.call(u"Activate"_s, 0, 0);
        QDBusReply<QDBusVariant> title = properties.call(u"Get"_s, u"org.kde.StatusNotifierItem"_s, u"Title"_s);
        if (activated.type() != QDBusMessage::ErrorMessage && title.isValid())
            result = clock.nsecsElapsed() / 1e6;
    }
    QDBusConnection::disconnectFromBus(u"bench-click"_s);
    return result;
}

double medianOf(const QList<Memory> &samples, double Memory::*field)
{
    QList<double> values;
    for (const Memory &sample : samples)
        values << sample.*field;
    return median(values);
}

void printMemory(const char *what, const QList<Memory> &program, const QList<Memory> &floor)
{
    printRatio(what, medianOf(program, &Memory::privateMiB), medianOf(floor, &Memory::privateMiB), "MiB", 1.3);
    std::printf("%-44s %8.1f MiB / %8.1f MiB written; %d / %d threads\n", "", medianOf(program, &Memory::dirtyMiB),
                medianOf(floor, &Memory::dirtyMiB), program.isEmpty() ? 0 : program.last().threads,
                floor.isEmpty() ? 0 : floor.last().threads);
}

// 5. The idle program between two refreshes, as the test gateway sees it: the window opens once
// the first load and its dividend check have ended (their last request, the operations, answered
// half a second ago) and closes two seconds before the next refresh (a minute after the first
// load's first request). A request inside it makes it no measurement.
struct IdleWindow {
    long wakeUps = -1;
    qint64 lengthMs = 0;
    QStringList requests; // what the gateway saw inside the window
    QString failure;      // why there is no window

    void print() const
    {
        const char *what = "5. wake-ups of the idle program";
        if (!failure.isEmpty()) {
            std::printf("%-44s no measurement: %s\n", what, qPrintable(failure));
            return;
        }
        std::printf("%-44s %8ld in %.1f s between two refreshes, %lld requests in that time (target 0) %s\n", what,
                    wakeUps, lengthMs / 1000.0, qlonglong(requests.size()),
                    !requests.isEmpty() ? "no measurement" : wakeUps == 0 ? "met" : "MISSED");
        if (!requests.isEmpty())
            std::printf("%-44s requests in the window: %s\n", "", qPrintable(requests.join(u", "_s)));
    }
};

IdleWindow watchIdle(qint64 pid, const QElapsedTimer &clock, const QList<std::pair<qint64, QString>> &seen)
{
    IdleWindow window;
    const auto firstAccounts = std::find_if(seen.cbegin(), seen.cend(),
                                            [](const auto &request) { return request.second == u"GetAccounts"_s; });
    const auto operationsSeen = [&] {
        return std::any_of(seen.cbegin(), seen.cend(), [](const auto &request) { return request.second == u"GetOperations"_s; });
    };
    // The dividend check's operations come after the load; wait for them for up to 20 s.
    const qint64 giveUpAt = clock.elapsed() + 20'000;
    while (!operationsSeen() && clock.elapsed() < giveUpAt)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (firstAccounts == seen.cend() || !operationsSeen()) {
        window.failure = u"the first load and its dividend check were not seen at the test gateway"_s;
        return window;
    }
    const qint64 start = std::max(clock.elapsed(), seen.last().first + 500);
    const qint64 end = firstAccounts->first + 60'000 - 2'000;
    if (end - start < 20'000) {
        window.failure = u"only %1 s left before the next refresh"_s.arg((end - start) / 1000.0, 0, 'f', 1);
        return window;
    }
    spin(int(start - clock.elapsed()));
    const qint64 from = seen.size();
    const auto before = contextSwitches(pid);
    spin(int(end - clock.elapsed()));
    window.wakeUps = wakeUpsBetween(pid, before, contextSwitches(pid));
    window.lengthMs = end - start;
    for (qsizetype i = from; i < seen.size(); ++i)
        window.requests.append(u"%1 at %2 s"_s.arg(seen[i].second).arg((seen[i].first - firstAccounts->first) / 1000.0, 0, 'f', 1));
    return window;
}

// 3. and 5. Idle memory two ways: each program alone (it alone maps its libraries, so their pages
// count as its own), and both at once (the libraries they share count for neither).
void idle(TestWatcher &watcher, const QString &home, bool measureWakeUps)
{
    FakeGateway gateway;
    serveSmallPortfolio(gateway);
    const RealSetup real = realSetup(home, gateway);
    const auto startProgram = [&](QProcess &process) {
        return timeToLabel(watcher, process, real.folder + u"/vantelo"_s, {}, real.environment) >= 0;
    };
    const auto startFloor = [&](QProcess &process) {
        return timeToLabel(watcher, process, binary(u"vantelo-floor"_s), {u"--tray"_s}, privateEnvironment(home)) >= 0;
    };

    // Every request the gateway sees, with the time it came (ms on `clock`), for the idle window.
    QElapsedTimer clock;
    clock.start();
    QList<std::pair<qint64, QString>> seen;
    QObject::connect(&gateway, &FakeGateway::requestReceived, &gateway, [&](const FakeGateway::Request &request) {
        seen.append({clock.elapsed(), request.methodPath.section(u'/', -1)});
    });

    QList<Memory> program, floor, programBeside, floorBeside;
    QList<double> firstOpen, laterOpens, afterOpen;
    IdleWindow window;
    for (int run = 0; run < 3; ++run) {
        QProcess a, b;
        seen.clear();
        if (!startProgram(a)) {
            std::printf("3. the program did not show a total from the test gateway\n");
            stop(a);
            return;
        }
        const QString item = watcher.services.value(0);
        spin(3000);
        program << memoryOf(a.processId());
        // 6. Open and close the popover a few times; the first opening reads the chart's series.
        for (int click = 0; click < 5; ++click) {
            const double open = clickStatusItem(item);
            (click == 0 ? firstOpen : laterOpens) << open;
            spin(300);
            clickStatusItem(item); // closes it
            spin(300);
        }
        spin(1000);
        afterOpen << privateKilobytes(a.processId()) / 1024.0;
        if (run == 0 && measureWakeUps)
            window = watchIdle(a.processId(), clock, seen);
        stop(a);
        startFloor(b);
        spin(3000);
        floor << memoryOf(b.processId());
        stop(b);

        QProcess c, d;
        if (startProgram(c) && startFloor(d)) {
            spin(3000);
            programBeside << memoryOf(c.processId());
            floorBeside << memoryOf(d.processId());
        } else {
            programBeside << Memory{};
            floorBeside << Memory{};
        }
        stop(c);
        stop(d);
    }
    printMemory("3. idle private memory, each alone", program, floor);
    printMemory("   idle private memory, side by side", programBeside, floorBeside);
    std::printf("%-44s %8.1f MiB\n", "   the same after the popover has been open", median(afterOpen));
    std::printf("%-44s %8.1f ms (runs: %s)\n", "6. popover, first opening after a load", median(firstOpen),
                qPrintable(describe(firstOpen)));
    std::printf("%-44s %8.1f ms\n", "   later openings", median(laterOpens));
    if (measureWakeUps)
        window.print();
}

// An account's portfolio reply of 300 positions, in the gateway's full reply shape.
QByteArray largePortfolio(int a, const QJsonValue &accountId)
{
    QJsonArray positions;
    for (int p = 0; p < 300; ++p) {
        const QString figi = u"BBG%1%2"_s.arg(a, 2, 10, QChar(u'0')).arg(p, 7, 10, QChar(u'0'));
        positions.append(QJsonObject{
            {u"figi"_s, figi},
            {u"instrumentType"_s, p % 10 == 0 ? u"bond"_s : u"share"_s},
            {u"quantity"_s, quotation(QString::number(10 + p), 0)},
            {u"averagePositionPrice"_s, money(QString::number(100 + p), 250000000)},
            {u"expectedYield"_s, quotation(QString::number(p - 150), 500000000)},
            {u"currentNkd"_s, money(u"0"_s)},
            {u"averagePositionPricePt"_s, quotation(u"0"_s)},
            {u"currentPrice"_s, money(QString::number(110 + p), 750000000)},
            {u"averagePositionPriceFifo"_s, money(QString::number(100 + p), 250000000)},
            {u"quantityLots"_s, quotation(QString::number(1 + p / 10))},
            {u"blocked"_s, false},
            {u"blockedLots"_s, quotation(u"0"_s)},
            {u"positionUid"_s, u"pos-%1-%2"_s.arg(a).arg(p)},
            {u"instrumentUid"_s, u"uid-%1-%2"_s.arg(a).arg(p)},
            {u"varMargin"_s, money(u"0"_s)},
            {u"expectedYieldFifo"_s, quotation(QString::number(p - 150), 500000000)},
            {u"dailyYield"_s, money(QString::number(p % 7 - 3), 0)},
            {u"ticker"_s, u"T%1X%2"_s.arg(a).arg(p)},
        });
    }
    return json({{u"totalAmountPortfolio"_s, money(u"1000000"_s)},
                 {u"totalAmountShares"_s, money(u"900000"_s)},
                 {u"expectedYield"_s, quotation(u"1"_s, 500000000)},
                 {u"accountId"_s, accountId},
                 {u"positions"_s, positions}});
}

// `count` open accounts × 300 positions; the bank accounts (`bankAccounts`) and no operations.
void serveLargePortfolio(FakeGateway &gateway, int count, QList<QByteArray> *portfolioBodies,
                         const QJsonArray &bankAccounts = {})
{
    QJsonArray accounts;
    for (int a = 0; a < count; ++a)
        accounts.append(account(u"20000000%1"_s.arg(a, 2, 10, QChar(u'0')), u"Счёт %1"_s.arg(a + 1)));
    gateway.setReply(accountsPath(), FakeGateway::Reply::json(accountsReply(accounts)));
    for (int a = 0; a < count; ++a)
        portfolioBodies->append(largePortfolio(a, accounts.at(a).toObject().value(u"id"_s)));
    const QList<QByteArray> bodies = *portfolioBodies;
    gateway.setResponder([bodies](const FakeGateway::Request &request) -> std::optional<FakeGateway::Reply> {
        if (request.methodPath != portfolioPath())
            return std::nullopt;
        const int index = request.json().value(u"accountId"_s).toString().right(2).toInt();
        return FakeGateway::Reply::json(bodies.value(index));
    });
    gateway.setReply(bankAccountsPath(), FakeGateway::Reply::json(bankAccountsReply(bankAccounts)));
    gateway.setReply(path("OperationsService", "GetOperations"), FakeGateway::Reply::json(R"({"operations":[]})"));
}

// One load of the store, waited for in an event loop that sleeps until something happens (as
// the bare requests below are), not one that polls.
void runLoad(PortfolioStore &store)
{
    QEventLoop loop;
    bool done = false;
    QCoro::connect(store.load(), &store, [&done, &loop] {
        done = true;
        loop.quit();
    });
    if (!done)
        loop.exec();
}

// The same requests, one after the other, with nothing decoded.
void networkFloor(QNetworkAccessManager &network, const FakeGateway &gateway, const QList<FakeGateway::Request> &sequence)
{
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates({FakeGateway::testRoot()});
    for (const FakeGateway::Request &sent : sequence) {
        QNetworkRequest request(gateway.baseUrl().resolved(QUrl(sent.methodPath)));
        request.setSslConfiguration(ssl);
        request.setRawHeader("Content-Type", "application/json");
        request.setRawHeader("Authorization", "Bearer t.bench");
        QNetworkReply *reply = network.post(request, sent.body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        reply->readAll();
        reply->deleteLater();
    }
}

// 4.
void loadAtScale()
{
    Environment environment;
    FakeGateway gateway;
    QList<QByteArray> bodies;
    serveLargePortfolio(gateway, 20, &bodies);

    QList<double> program, floor, programCpu, floorCpu;
    QList<FakeGateway::Request> sequence;
    for (int run = 0; run < runs; ++run) {
        gateway.clearRequests();
        PortfolioStore store(Bank::tbank, u"t.bench"_s, clientOptions(gateway));
        QElapsedTimer clock;
        clock.start();
        const double cpu = cpuMs();
        runLoad(store);
        program << clock.nsecsElapsed() / 1e6;
        programCpu << cpuMs() - cpu;
        if (!store.summary() || store.summary()->accounts.size() != 20)
            std::printf("  (the load did not give 20 accounts: %s)\n", qPrintable(store.error().value_or(QString())));
        sequence = gateway.requests();

        QNetworkAccessManager network;
        clock.restart();
        const double floorStart = cpuMs();
        networkFloor(network, gateway, sequence);
        floor << clock.nsecsElapsed() / 1e6;
        floorCpu << cpuMs() - floorStart;
    }
    std::printf("   (%lld requests, %.1f MiB of portfolio replies)\n", qint64(sequence.size()),
                std::accumulate(bodies.cbegin(), bodies.cend(), 0.0,
                                [](double sum, const QByteArray &b) { return sum + b.size(); }) / 1048576.0);
    printRatio("4. load of 20 accounts × 300 positions", median(program), median(floor), "ms", 1.1);
    // Everything the program's thread does that the bare requests do not: the trust list in each
    // TLS context, the store's bookkeeping, the history file, as well as the decoding.
    const double beyond = median(programCpu) - median(floorCpu);
    std::printf("%-44s %8.1f ms (no target of its own)\n", "   CPU beyond the bare requests", beyond);

    QList<Account> open;
    for (int a = 0; a < 20; ++a)
        open.append({u"20000000%1"_s.arg(a, 2, 10, QChar(u'0')), u"ACCOUNT_TYPE_TINKOFF"_s,
                     u"Счёт %1"_s.arg(a + 1), u"ACCOUNT_STATUS_OPEN"_s});
    QList<double> decoding, work;
    for (int run = 0; run < runs; ++run) {
        const double start = cpuMs();
        QList<PortfolioResponse> portfolios;
        for (const QByteArray &body : std::as_const(bodies))
            portfolios.append(Wire::decode<PortfolioResponse>(body).value.value_or(PortfolioResponse{}));
        decoding << cpuMs() - start;
        const Portfolio::Aggregate sums = Portfolio::aggregate(open, portfolios);
        work << cpuMs() - start;
        if (sums.accounts.size() != 20 || sums.rows.size() != 20 * 300)
            std::printf("  (the replies did not add up to 20 accounts of 300 rows)\n");
    }
    std::printf("%-44s %8.1f ms (target ≤ 10) %s\n", "   CPU of decoding and adding up the replies", median(work),
                median(work) <= 10 ? "met" : "MISSED");
    std::printf("%-44s %8.1f ms (part of the line above)\n", "   of which decoding the 20 portfolio replies",
                median(decoding));
}

// 4b. Three accounts and a metal account, each request answered 50 ms late on kept-alive
// connections, as over a real network. The load cannot take less than one delay per dependency
// step: the accounts; the portfolios with the bank accounts; the currencies; the metal's price; the
// dividend check (which follows the summary). The rest of the floor is the bare transfer: the same
// requests made one after the other with bare calls, without the delay.
void loadWithLatency()
{
    constexpr int latencyMs = 50;
    constexpr int steps = 5;
    Environment environment;
    FakeGateway gateway;
    gateway.setKeepAlive(true);
    QList<QByteArray> bodies;
    serveLargePortfolio(gateway, 3, &bodies,
                        {QJsonObject{{u"id"_s, u"OMS-1"_s}, {u"name"_s, u"Золото"_s}, {u"type"_s, u"ACCOUNT_TYPE_OMS"_s},
                                     {u"money"_s, QJsonArray{money(u"2"_s, 0, u"xau"_s)}}}});
    gateway.setReply(currenciesPath(), FakeGateway::Reply::json(json({{u"instruments"_s, QJsonArray{QJsonObject{
        {u"figi"_s, u"GOLDFIGI"_s}, {u"ticker"_s, u"GLDRUB_TOM"_s}, {u"name"_s, u"Золото"_s}}}}})));
    gateway.setReply(lastPricesPath(), FakeGateway::Reply::json(json({{u"lastPrices"_s, QJsonArray{QJsonObject{
        {u"figi"_s, u"GOLDFIGI"_s}, {u"price"_s, quotation(u"6500"_s)}}}}})));

    QList<double> program, bare;
    QList<FakeGateway::Request> sequence;
    for (int run = 0; run < runs; ++run) {
        gateway.clearRequests();
        gateway.setLatency(latencyMs);
        {
            PortfolioStore store(Bank::tbank, u"t.bench"_s, clientOptions(gateway));
            QElapsedTimer clock;
            clock.start();
            runLoad(store);
            program << clock.nsecsElapsed() / 1e6;
            if (!store.summary() || store.summary()->accounts.size() != 3 || !store.summary()->goldAccount
                || !(store.summary()->goldAccount->valueRub > 0))
                std::printf("  (the load did not give 3 accounts and the metal: %s)\n",
                            qPrintable(store.error().value_or(QString())));
        }
        sequence = gateway.requests();

        gateway.setLatency(0);
        QNetworkAccessManager network;
        QElapsedTimer clock;
        clock.start();
        networkFloor(network, gateway, sequence);
        bare << clock.nsecsElapsed() / 1e6;
    }
    printRatio("4b. load of 3 accounts + metal, 50 ms a request", median(program), steps * latencyMs + median(bare),
               "ms", 1.2);
    std::printf("%-44s (floor: %d steps × %d ms + %.1f ms bare transfer of %lld requests)\n", "", steps, latencyMs,
                median(bare), qint64(sequence.size()));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (const qsizetype i = arguments.indexOf(u"--runs"_s); i >= 0)
        runs = std::max(1, arguments.value(i + 1).toInt());
    const bool measureWakeUps = !arguments.contains(u"--no-idle"_s);
    if (const qsizetype i = arguments.indexOf(u"--program"_s); i >= 0)
        programPath = QFileInfo(arguments.value(i + 1)).absoluteFilePath();
    const QString only = arguments.value(arguments.indexOf(u"--only"_s) + 1);
    const auto wanted = [&arguments, &only](const QString &figure) {
        return !arguments.contains(u"--only"_s) || only == figure;
    };

    for (const QString &name : {u"vantelo"_s, u"vantelo-floor"_s}) {
        if (!QFile::exists(binary(name))) {
            std::printf("no program at %s\n", qPrintable(binary(name)));
            return 1;
        }
    }
    QTemporaryDir home;
    if (!QDBusConnection::sessionBus().isConnected()) {
        std::printf("no session bus: run it inside dbus-run-session\n");
        return 1;
    }
    if (!home.isValid() || !moveInto(home.path())) {
        std::printf("cannot set up the temporary home\n");
        return 1;
    }
    TestWatcher watcher;
    if (!watcher.start()) {
        std::printf("no session bus: run it inside dbus-run-session\n");
        return 1;
    }
    std::printf("program: %s\n", qPrintable(binary(u"vantelo"_s)));
    QElapsedTimer seeding;
    seeding.start();
    const int points = seedHistory(home.path());
    std::printf("value history: %d points recorded in %lld ms\n", points, seeding.elapsed());
    std::printf("medians of %d interleaved runs\n", runs);
    if (wanted(u"screenshot"_s))
        screenshot(home.path());
    if (wanted(u"start"_s))
        startup(watcher, home.path());
    if (wanted(u"idle"_s))
        idle(watcher, home.path(), measureWakeUps);
    if (wanted(u"load"_s))
        loadAtScale();
    if (wanted(u"latency"_s))
        loadWithLatency();
    if (wanted(u"history"_s))
        historyCosts(home.path());
    return 0;
}

// 3., 5. and 6.: the idle program's memory and wake-ups, and the popover's openings.
#include "Figures.h"
#include "Measure.h"
#include "Programs.h"

#include "support/FakeGateway.h"
#include "support/TestWatcher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace Bench {

namespace {

// 5. The idle program between two refreshes, as the test gateway sees it: the window opens once
// the first load and its dividend check have ended (their last request, the operations, answered
// half a second ago) and closes two seconds before the next refresh (a minute after the first
// load's first request). A request inside it makes it no measurement.
struct IdleWindow {
    long wakeUps = -1;
    qint64 lengthMs = 0;
    QStringList requests; // what the gateway saw inside the window
    QStringList woke;     // the threads that woke, with their counts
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
        if (!woke.isEmpty())
            std::printf("%-44s threads that woke: %s\n", "", qPrintable(woke.join(u", "_s)));
        if (!requests.isEmpty())
            std::printf("%-44s requests in the window: %s\n", "", qPrintable(requests.join(u", "_s)));
    }
};

IdleWindow watchIdle(qint64 pid, const QElapsedTimer &clock, const RequestLog &seen)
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
    window.wakeUps = wakeUpsBetween(pid, before, contextSwitches(pid), &window.woke);
    window.lengthMs = end - start;
    for (qsizetype i = from; i < seen.size(); ++i)
        window.requests.append(u"%1 at %2 s"_s.arg(seen[i].second).arg((seen[i].first - firstAccounts->first) / 1000.0, 0, 'f', 1));
    return window;
}

} // namespace

// 3., 3b., 5. and 6. Idle memory two ways: each program alone (it alone maps its libraries, so
// their pages count as its own), and both at once (the libraries they share count for neither).
// The floor does the job (vantelo-floor --idle: the item, one request a minute with the same
// trust, the label from the reply); the old floor, an item only, is printed beside it.
void idle(TestWatcher &watcher, const QString &home, bool measureWakeUps)
{
    FakeGateway gateway;
    serveSmallPortfolio(gateway);
    const RealSetup real = realSetup(home, gateway);

    // Every request the gateway sees, with the time it came (ms on `clock`), for the idle window.
    QElapsedTimer clock;
    clock.start();
    RequestLog seen;
    QObject::connect(&gateway, &FakeGateway::requestReceived, &gateway, [&](const FakeGateway::Request &request) {
        seen.append({clock.elapsed(), request.methodPath.section(u'/', -1)});
    });
    // Starts the program and waits until it has settled after its first load.
    const auto startProgram = [&](QProcess &process) {
        if (timeToLabel(watcher, process, real.program, {}, real.environment) < 0)
            return false;
        settle(clock, clock.elapsed(), seen, 3000);
        return true;
    };
    const auto startFloor = [&](QProcess &process) {
        const bool shown = timeToLabel(watcher, process, real.floor,
                                       {u"--idle"_s, gateway.baseUrl().toString(), smallAccount}, real.environment)
                           >= 0;
        spin(3000);
        return shown;
    };
    const auto startOldFloor = [&](QProcess &process) {
        const bool shown = timeToLabel(watcher, process, binary(u"vantelo-floor"_s), {u"--tray"_s},
                                       privateEnvironment(home))
                           >= 0;
        spin(3000);
        return shown;
    };

    QList<Memory> program, floor, oldFloor, programBeside, floorBeside, large, afterOpen;
    QList<double> firstOpen, laterOpens;
    IdleWindow window;
    QList<QByteArray> largeBodies;
    for (int run = 0; run < 3; ++run) {
        QProcess a;
        seen.clear();
        if (!startProgram(a)) {
            std::printf("3. the program did not show a total from the test gateway\n");
            stop(a);
            return;
        }
        const QString item = watcher.services.value(0);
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
        afterOpen << memoryOf(a.processId());
        if (run == 0 && measureWakeUps)
            window = watchIdle(a.processId(), clock, seen);
        stop(a);

        QProcess b;
        floor << (startFloor(b) ? memoryOf(b.processId()) : Memory{});
        stop(b);
        QProcess c;
        oldFloor << (startOldFloor(c) ? memoryOf(c.processId()) : Memory{});
        stop(c);

        QProcess d, e;
        if (startProgram(d) && startFloor(e)) {
            programBeside << memoryOf(d.processId());
            floorBeside << memoryOf(e.processId());
        } else {
            programBeside << Memory{};
            floorBeside << Memory{};
        }
        stop(d);
        stop(e);

        // 3b. The same program after a load of 20 accounts × 300 positions.
        largeBodies.clear();
        serveLargePortfolio(gateway, 20, &largeBodies);
        QProcess f;
        large << (startProgram(f) ? memoryOf(f.processId()) : Memory{});
        stop(f);
        serveSmallPortfolio(gateway);
    }
    printMemory("3. idle written memory, each alone", program, floor, 1.3);
    printRatio("   the same against the old floor (item only)", medianOf(program, &Memory::dirtyMiB),
               medianOf(oldFloor, &Memory::dirtyMiB), "MiB", -1);
    std::printf("%-44s %8.1f MiB private clean; RSS %.1f MiB; %d threads\n", "",
                medianOf(oldFloor, &Memory::cleanMiB), medianOf(oldFloor, &Memory::rssMiB),
                oldFloor.isEmpty() ? 0 : oldFloor.last().threads);
    printMemory("   idle written memory, side by side", programBeside, floorBeside, -1);
    std::printf("%-44s %8.1f MiB written, %.1f MiB private\n", "   the program after the popover has been open",
                medianOf(afterOpen, &Memory::dirtyMiB), medianOf(afterOpen, &Memory::privateMiB));
    printGrowth("3b. idle written memory after 20 × 300", medianOf(large, &Memory::dirtyMiB), "after the small load",
                medianOf(program, &Memory::dirtyMiB), "MiB", 1.0);
    std::printf("%-44s %8.1f MiB private clean; RSS %.1f MiB; %d threads (runs: %s MiB written)\n", "",
                medianOf(large, &Memory::cleanMiB), medianOf(large, &Memory::rssMiB),
                large.isEmpty() ? 0 : large.last().threads, qPrintable(describe(valuesOf(large, &Memory::dirtyMiB))));
    std::printf("%-44s %8.1f ms (runs: %s)\n", "6. popover, first opening after a load", median(firstOpen),
                qPrintable(describe(firstOpen)));
    std::printf("%-44s %8.1f ms\n", "   later openings", median(laterOpens));
    if (measureWakeUps)
        window.print();
}

} // namespace Bench

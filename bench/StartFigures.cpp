// 1. and 2.: the demo screenshot and the start to the first title, each against the floor.
#include "Figures.h"
#include "Measure.h"
#include "Programs.h"

#include "support/TestWatcher.h"

#include <QProcess>

using namespace Qt::StringLiterals;

namespace Bench {

// 1.
void screenshot(const QString &home)
{
    QList<double> program, floor;
    // The two programs take turns, so a slow spell of the machine falls on both lists and not on
    // one of them.
    for (int run = 0; run < runs; ++run) {
        program << wallTime(binary(u"vantelo"_s),
                            {u"--screenshot-demo"_s, u"--screenshot"_s, home + u"/v.png"_s, u"light"_s}, home);
        floor << wallTime(binary(u"vantelo-floor"_s), {u"--screenshot"_s, home + u"/f.png"_s}, home);
    }
    printRatio("1. demo screenshot, wall time", median(program), median(floor), "ms", 1.3);
}

// 2.
void startup(TestWatcher &watcher, const QString &home)
{
    QList<double> program, floor;
    for (int run = 0; run < runs; ++run) {
        // timeToLabel leaves its process running, so each one is stopped before the other starts.
        // Both items show a rouble amount in their label, and a leftover one would still be on the
        // bus during the next wait.
        QProcess a, b;
        program << timeToLabel(watcher, a, binary(u"vantelo"_s), {u"--screenshot-demo"_s}, privateEnvironment(home));
        stop(a);
        // The floor's label is a constant, so this time includes no loading of data.
        floor << timeToLabel(watcher, b, binary(u"vantelo-floor"_s), {u"--tray"_s}, privateEnvironment(home));
        stop(b);
    }
    printRatio("2. start to the first title, demo", median(program), median(floor), "ms", 1.3);
}

} // namespace Bench

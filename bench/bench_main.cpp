// vantelo-bench: measures the real program against the least a Qt program does for the same job
// (vantelo-floor, and bare network calls), and prints each figure with its ratio and target.
//   1. demo screenshot wall time            / the floor's panel-to-PNG program
//   2. start to the first title (demo data) / the floor's start to its status item's label
//   3. idle written memory (Private_Dirty) after the first load (against the test gateway) / the
//      floor doing the job (vantelo-floor --idle: a status item whose label comes from one HTTPS
//      request a minute with the same trust set-up); the rest of the memory, and the old floor
//      (an item only), for information
//      3b. the same after a load of 20 accounts × 300 positions, against the figure after the small load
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
//   8. idle written memory after the program has spoken one sentence (an alert rule that the
//      second load fires, said by a speech-dispatcher of the bench's own), once the speech engine
//      has ended or has had its chance to, against the figure before the sentence (three
//      minutes a run, at most three runs)
// The temporary home holds a long value history as a year of use leaves it: a point a day for a
// year and a load a minute for the last 48 hours, two accounts each.
// Medians of interleaved runs. Everything runs in a temporary home (HOME and the XDG folders, for
// the bench, the programs it starts and the services the session bus starts for them), so the
// user's own settings, keyring and caches are never touched. Run it inside a private D-Bus session:
//   dbus-run-session -- build/bin/vantelo-bench [--runs N] [--no-idle]
//                       [--only screenshot|start|idle|load|latency|history|speech] [--program PATH]
// --no-idle leaves out the figures that wait for minutes: the wake-ups (5.) and the spoken sentence (8.).
// --program measures another build of the program (an earlier one, for a before/after comparison).
// The measuring helpers are in Measure.h, starting and clicking the programs in Programs.h, and
// each group of figures in a file of its own (Figures.h).
#include "Figures.h"
#include "Measure.h"
#include "Programs.h"

#include "support/TestWatcher.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;
using namespace Bench;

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
    if (wanted(u"speech"_s)) {
        if (measureWakeUps)
            spokenSentence(watcher, home.path());
        else
            std::printf("8. idle written memory after a spoken sentence: left out (--no-idle)\n");
    }
    return 0;
}

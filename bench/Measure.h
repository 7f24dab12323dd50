#pragma once

// The bench's measuring helpers: reading /proc (memory, threads, wake-ups, a process's CPU), the
// CPU clock, waiting in the event loop, medians and the printed figures against their targets.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

namespace Bench {

// --runs: the interleaved runs of each figure.
inline int runs = 7;

// The values, one decimal each, for a line of runs.
QString describe(const QList<double> &values);
// The median; a failed run (negative) makes the whole figure fail (-1).
double median(QList<double> values);
// The process's CPU time, milliseconds.
double cpuMs();
// Waits with the event loop running (the in-process test gateway keeps answering).
void spin(int ms);
// Waits, asleep in the event loop (which keeps serving), until `done` holds (looked at every
// `pollMs`) or `limitMs` have passed; whether it holds.
bool waitUntil(const std::function<bool()> &done, qint64 limitMs, int pollMs = 100);

// The requests a test gateway saw: when each came (ms on the bench's clock) and its method
// ("GetAccounts").
using RequestLog = QList<std::pair<qint64, QString>>;
// Waits until a program has done what its load started: at least `minimumMs` after `from` (ms
// on `clock`), and no request for a second other than the dividend calendar's (which asks one
// instrument every few seconds for as long as there are instruments to ask); at most 20 s.
void settle(const QElapsedTimer &clock, qint64 from, const RequestLog &seen, int minimumMs);

int threadCount(qint64 pid);
// The names of a process's threads (QThread's object name, "vantelo" for the unnamed ones).
QStringList threadNames(qint64 pid);
// The CPU time a process has used so far, milliseconds (-1: no such process).
double cpuMsOf(qint64 pid);

// One process's memory (smaps_rollup, MiB): the written private pages (Private_Dirty: the heap,
// the stacks, relocated data; what the process itself made, and steady from run to run), the
// clean private ones (library and program pages that no other process maps at the time), their
// sum, the resident set; and its threads.
struct Memory {
    double dirtyMiB = -1;
    double cleanMiB = -1;
    double privateMiB = -1;
    double rssMiB = -1;
    int threads = 0;
};
Memory memoryOf(qint64 pid);
double medianOf(const QList<Memory> &samples, double Memory::*field);
// One field of each sample, in order.
QList<double> valuesOf(const QList<Memory> &samples, double Memory::*field);

// Context switches of each thread of a process, by thread id: each is a wake-up.
QHash<QString, long> contextSwitches(qint64 pid);
// Wake-ups between two samples; a thread that started in between counts from zero, one that
// ended is not seen. `woke`: the threads that woke, each with its count ("gmain 2").
long wakeUpsBetween(qint64 pid, const QHash<QString, long> &before, const QHash<QString, long> &after,
                    QStringList *woke = nullptr);

// A figure's line: the program's value, the floor's, their ratio and whether it meets `target`
// (a negative target: no target, the line is for information).
void printRatio(const char *what, double program, double floor, const char *unit, double target);
// The idle memory lines of program and floor: the written memory's ratio (against `target`),
// then the rest for information.
void printMemory(const char *what, const QList<Memory> &program, const QList<Memory> &floor, double target);
// A figure that must stay within `allowance` above a reference: "8.1 MiB, <reference> 7.5 MiB:
// +0.6 MiB (target ≤ +1.0 MiB) met".
void printGrowth(const char *what, double value, const char *reference, double referenceValue, const char *unit,
                 double allowance);

} // namespace Bench

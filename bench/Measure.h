#pragma once

// The bench's measuring helpers: reading /proc (memory, threads, wake-ups), the CPU clock,
// medians and the printed ratios against a target.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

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

// Kilobytes summed over the "Name: n kB" lines of a /proc file.
long procKilobytes(const QString &path, const QList<QByteArray> &names);
long privateKilobytes(qint64 pid);
// The written part of it.
long dirtyKilobytes(qint64 pid);
int threadCount(qint64 pid);

// One process's idle memory: private and written MiB, threads.
struct Memory {
    double privateMiB = -1;
    double dirtyMiB = -1;
    int threads = 0;
};
Memory memoryOf(qint64 pid);
double medianOf(const QList<Memory> &samples, double Memory::*field);

// Context switches of each thread of a process, by thread id: each is a wake-up.
QHash<QString, long> contextSwitches(qint64 pid);
// Wake-ups between two samples; a thread that started in between counts from zero, one that
// ended is not seen. Prints the threads that woke.
long wakeUpsBetween(qint64 pid, const QHash<QString, long> &before, const QHash<QString, long> &after);

// A figure's line: the program's value, the floor's, their ratio and whether it meets `target`.
void printRatio(const char *what, double program, double floor, const char *unit, double target);
// The idle memory lines of program and floor.
void printMemory(const char *what, const QList<Memory> &program, const QList<Memory> &floor);

} // namespace Bench

/*
 * Takes samples from /proc and the CPU clock and turns those of several runs into printed lines.
 * Failure travels as a negative number: a /proc file that can't be opened gives -1, which stays
 * negative through memoryOf's division, makes median return -1 for the series and printRatio print
 * a line without a figure. Wake-ups need two contextSwitches samples, one at each end of the
 * interval, passed to wakeUpsBetween in that order.
 */
#include "Measure.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace Qt::StringLiterals;

namespace Bench {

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
    // Sorts the by-value copy, so the caller's list keeps the order of its runs.
    std::sort(values.begin(), values.end());
    // An even count takes the upper of the two middle values: 1, 2, 3, 4 gives 3.
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

double cpuMs()
{
    // Counts all threads of the process: 2 s and 500,000,000 ns come out as 2500 ms.
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Waits with the event loop running (the in-process test gateway keeps answering).
void spin(int ms)
{
    QElapsedTimer clock;
    clock.start();
    // Polls instead of sleeping, so the bench itself uses CPU meanwhile. Zero or a negative time
    // returns at once.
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
            // The colon makes the whole name match, not just a prefix. From "Private_Dirty:  120
            // kB" the part after it is trimmed and split, leaving 120.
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
    // The kernel keeps one folder per thread here; a process that has gone gives 0, not -1.
    return int(QDir(u"/proc/%1/task"_s.arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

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
        // A thread can end between the listing and this opening; it is then left out.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : file.readAll().split('\n')) {
            // Both kinds add up under one thread: 40 voluntary and 3 involuntary switches give 43.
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
        // The counters run from the thread's start, so only the difference belongs to the
        // interval: 100 before and 112 after give 12.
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
    // Memory is the median of the runs, but the thread counts are those of the last run.
    std::printf("%-44s %8.1f MiB / %8.1f MiB written; %d / %d threads\n", "", medianOf(program, &Memory::dirtyMiB),
                medianOf(floor, &Memory::dirtyMiB), program.isEmpty() ? 0 : program.last().threads,
                floor.isEmpty() ? 0 : floor.last().threads);
}

} // namespace Bench

/*
 * Reads another process's figures from /proc, waits while the event loop keeps turning, and
 * reduces the samples of several runs to printed lines. A reading that fails comes back as a
 * negative value; median turns one such value into -1 for the whole figure, and printRatio and
 * printGrowth then print that there is no figure. Wake-ups need two calls of contextSwitches with
 * the wait between them, and wakeUpsBetween subtracts the first from the second. Nothing is kept
 * between calls, so the caller holds the samples and the clock.
 */
#include "Measure.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <unistd.h>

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
    // Sorts the function's own copy, so the caller's runs stay in order for describe. With an even
    // count the upper middle value is taken: 1, 2, 3, 4 gives 3.
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

double cpuMs()
{
    timespec t{};
    // This clock adds up all threads of the process, so only the difference between two calls
    // tells what a piece of work cost.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Waits with the event loop running (the in-process test gateway keeps answering).
void spin(int ms)
{
    QElapsedTimer clock;
    clock.start();
    // processEvents returns as soon as nothing is pending, so this loop polls and uses CPU itself;
    // waitUntil sleeps instead. Zero or a negative time returns at once.
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

bool waitUntil(const std::function<bool()> &done, qint64 limitMs, int pollMs)
{
    if (done())
        return true;
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    // The limit is only looked at when the timer fires, so a wait can overrun it by about one
    // poll, and even a limit already past waits for one.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() >= limitMs)
            loop.quit();
    });
    poll.start(pollMs);
    loop.exec();
    // Asked once more, so a condition that came true just at the limit still counts; `done` must
    // therefore bear repeated calls.
    return done();
}

void settle(const QElapsedTimer &clock, qint64 from, const RequestLog &seen, int minimumMs)
{
    // Looked up anew at each poll, because the log grows while the loop runs. With no request that
    // counts it gives 0, and the minimum time usually decides.
    const auto lastRequest = [&seen] {
        for (qsizetype i = seen.size() - 1; i >= 0; --i) {
            if (seen[i].second != u"GetDividends"_s)
                return seen[i].first;
        }
        return qint64(0);
    };
    // With `from` 5000, a minimum of 3000 and the last request at 7600, this holds from 8600 on.
    // The limit is a point on `clock` turned into time left: called at 5200, it is 19800 ms.
    waitUntil([&] { return clock.elapsed() >= from + minimumMs && clock.elapsed() >= lastRequest() + 1000; },
              from + 20'000 - clock.elapsed(), 20);
}

namespace {

// The "Name: n kB" lines of a /proc file, read at once; empty when it cannot be read.
QHash<QByteArray, long> procFields(const QString &path)
{
    QHash<QByteArray, long> fields;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fields;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const qsizetype colon = line.indexOf(':');
        // "Rss:  7680 kB" is stored as 7680 under "Rss"; the unit is dropped and repeated names
        // add up.
        if (colon > 0)
            fields[line.left(colon)] += line.mid(colon + 1).trimmed().split(' ').value(0).toLong();
    }
    return fields;
}

} // namespace

int threadCount(qint64 pid)
{
    return int(QDir(u"/proc/%1/task"_s.arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

QStringList threadNames(qint64 pid)
{
    QStringList names;
    const QDir tasks(u"/proc/%1/task"_s.arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task) + u"/comm"_s);
        // A thread may end between the listing and this read; it is then left out.
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll().trimmed());
    }
    return names;
}

double cpuMsOf(qint64 pid)
{
    QFile file(u"/proc/%1/stat"_s.arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // The fields after the command's closing parenthesis (the command may hold spaces): utime and
    // stime are the 12th and 13th of them, in clock ticks.
    const QByteArray stat = file.readAll();
    // Skips the parenthesis and the space after it, so index 0 is the state letter and utime and
    // stime are at 11 and 12.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    // At 100 ticks a second, 250 ticks are 2500 ms.
    return double(fields[11].toLongLong() + fields[12].toLongLong()) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

Memory memoryOf(qint64 pid)
{
    const QHash<QByteArray, long> rollup = procFields(u"/proc/%1/smaps_rollup"_s.arg(pid));
    // Without this field the default Memory is returned, whose -1 values mark the run as failed.
    if (!rollup.contains("Private_Dirty"))
        return {};
    const double dirty = rollup.value("Private_Dirty") / 1024.0;
    const double clean = rollup.value("Private_Clean") / 1024.0;
    // The values follow the order of Memory's fields and must change with it.
    return {dirty, clean, dirty + clean, rollup.value("Rss") / 1024.0, threadCount(pid)};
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
long wakeUpsBetween(qint64 pid, const QHash<QString, long> &before, const QHash<QString, long> &after,
                    QStringList *woke)
{
    long total = 0;
    QStringList busy;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        // Before {100: 40} and after {100: 43, 101: 2} give 3 + 2 = 5.
        const long n = it.value() - before.value(it.key(), 0);
        total += n;
        if (n > 0) {
            // The name is read after the second sample; if the thread has ended by then the name
            // is empty, but its count stays in the total.
            QFile comm(u"/proc/%1/task/%2/comm"_s.arg(pid).arg(it.key()));
            comm.open(QIODevice::ReadOnly);
            busy << QString::fromUtf8(comm.readAll().trimmed()) + u' ' + QString::number(n);
        }
    }
    if (woke)
        *woke = busy;
    return total;
}

void printRatio(const char *what, double program, double floor, const char *unit, double target)
{
    if (program < 0 || floor < 0) {
        std::printf("%-44s no figure: a run did not finish\n", what);
        return;
    }
    const double ratio = floor > 0 ? program / floor : 0;
    if (target < 0) {
        std::printf("%-44s %8.1f %s / %8.1f %s = %5.2f  (information)\n", what, program, unit, floor, unit, ratio);
        return;
    }
    // The unrounded ratio is compared: 1.304 against 1.3 prints as 1.30 and is missed.
    std::printf("%-44s %8.1f %s / %8.1f %s = %5.2f  (target ≤ %.1f) %s\n", what, program, unit, floor, unit, ratio,
                target, ratio <= target ? "met" : "MISSED");
}

void printGrowth(const char *what, double value, const char *reference, double referenceValue, const char *unit,
                 double allowance)
{
    if (value < 0 || referenceValue < 0) {
        std::printf("%-44s no figure: a run did not finish\n", what);
        return;
    }
    // Only growth is limited: 7.0 against 7.5 gives -0.5 and meets any allowance from zero up.
    const double growth = value - referenceValue;
    std::printf("%-44s %8.1f %s, %s %.1f %s: %+.1f %s (target ≤ %+.1f %s) %s\n", what, value, unit, reference,
                referenceValue, unit, growth, unit, allowance, unit, growth <= allowance ? "met" : "MISSED");
}

QList<double> valuesOf(const QList<Memory> &samples, double Memory::*field)
{
    QList<double> values;
    for (const Memory &sample : samples)
        values << sample.*field;
    return values;
}

double medianOf(const QList<Memory> &samples, double Memory::*field)
{
    return median(valuesOf(samples, field));
}

void printMemory(const char *what, const QList<Memory> &program, const QList<Memory> &floor, double target)
{
    printRatio(what, medianOf(program, &Memory::dirtyMiB), medianOf(floor, &Memory::dirtyMiB), "MiB", target);
    // The thread counts come from the last run, not a median, since medianOf takes only fields of
    // type double.
    std::printf("%-44s %8.1f MiB / %8.1f MiB private clean; RSS %.1f / %.1f MiB; %d / %d threads\n", "",
                medianOf(program, &Memory::cleanMiB), medianOf(floor, &Memory::cleanMiB),
                medianOf(program, &Memory::rssMiB), medianOf(floor, &Memory::rssMiB),
                program.isEmpty() ? 0 : program.last().threads, floor.isEmpty() ? 0 : floor.last().threads);
}

} // namespace Bench

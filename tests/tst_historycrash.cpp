// The long value history survives a writer killed at any moment: a process records loads over and
// over (ten minutes apart, so the thinning deletes rows as well once 48 hours have been written)
// and is killed with SIGKILL after a random wait. The database must then open without being set
// aside, pass SQLite's integrity check, end with the last acknowledged load or the one after it,
// and hold every load whole (its account values with it), never a part of one.
//
// The number of trials is VANTELO_CRASH_TRIALS (default 200).

#include "portfolio/LongHistory.h"
#include "settings/Preferences.h"
#include "support/Processes.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

const char *const kWriterEnv = "VANTELO_HISTORY_WRITER_DIR";
constexpr qint64 startMs = 1'790'000'000'000;
constexpr qint64 stepMs = 10 * 60'000;

QString historyPath(const QString &dir)
{
    return dir + u"/history.sqlite"_s;
}

// Load n: total n, the first account n, the second 2n, ten minutes after load n − 1.
LongHistory::Sample load(qint64 n)
{
    return {startMs + n * stepMs, double(n), {{u"A1"_s, u"Счёт"_s, double(n)}, {u"A2"_s, u"ИИС"_s, 2.0 * n}}};
}

// Records load after load forever, from the one after the last stored; prints each number once
// its transaction has returned.
int runWriter(const QString &dir)
{
    Preferences::setSharedFilePath(dir + u"/preferences.json"_s);
    LongHistory history(historyPath(dir));
    const QList<LongHistory::Sample> stored = history.samples();
    const qint64 last = stored.isEmpty() ? 0 : qint64(stored.last().total);
    std::printf("ready\n");
    std::fflush(stdout);
    for (qint64 n = last + 1;; ++n) {
        if (!history.record(load(n)))
            return 3;
        std::printf("%lld\n", n);
        std::fflush(stdout);
    }
}

QString integrity(const QString &path)
{
    QString result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"check"_s);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(u"PRAGMA integrity_check"_s) && query.next())
                result = query.value(0).toString();
        }
    }
    QSqlDatabase::removeDatabase(u"check"_s);
    return result;
}

} // namespace

class HistoryCrashTest : public QObject
{
    Q_OBJECT

private slots:
    void killedWriterLeavesWholeLoads();
};

void HistoryCrashTest::killedWriterLeavesWholeLoads()
{
    QTest::failOnWarning(QRegularExpression(u".*"_s));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Preferences::setSharedFilePath(dir.filePath(u"preferences.json"_s));

    const int trials = Fixtures::crashTrials();
    int killedBeforeFirstWrite = 0;
    int newValueWithoutAcknowledgement = 0;
    qint64 previous = 0;
    for (int trial = 0; trial < trials; ++trial) {
        const std::optional<qint64> killed = Fixtures::killWriterAtRandom(
            QString::fromLatin1(kWriterEnv), dir.path(), std::chrono::microseconds(30'000), previous);
        QVERIFY2(killed, "the writer did not start, say it was ready or die by the signal");
        const qint64 acknowledged = *killed;
        if (acknowledged == previous)
            ++killedBeforeFirstWrite;

        QCOMPARE(integrity(historyPath(dir.path())), u"ok"_s);
        qint64 stored = 0;
        {
            LongHistory history(historyPath(dir.path()));
            const QList<LongHistory::Sample> samples = history.samples();
            QVERIFY(!samples.isEmpty() || acknowledged == 0);
            for (const LongHistory::Sample &sample : samples) {
                const qint64 n = qint64(sample.total);
                QVERIFY2(sample == load(n), qPrintable(u"trial %1: load %2 is not whole"_s.arg(trial).arg(n)));
            }
            stored = samples.isEmpty() ? 0 : qint64(samples.last().total);
        }
        QVERIFY2(stored == acknowledged || stored == acknowledged + 1,
                 qPrintable(u"trial %1: the history ends with load %2 after the writer finished %3"_s.arg(trial)
                                .arg(stored)
                                .arg(acknowledged)));
        if (stored == acknowledged + 1)
            ++newValueWithoutAcknowledgement;
        previous = stored;
        QVERIFY(QDir(dir.path()).entryList({u"history.sqlite.damaged*"_s}).isEmpty());
    }
    qInfo("%d trials: %d killed before their first write finished, %d with the new load stored but not yet "
          "acknowledged; last load %lld",
          trials, killedBeforeFirstWrite, newValueWithoutAcknowledgement, previous);
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(kWriterEnv)) {
        QCoreApplication app(argc, argv); // Qt SQL loads its driver plugin through the application
        return runWriter(qEnvironmentVariable(kWriterEnv));
    }
    QCoreApplication app(argc, argv);
    HistoryCrashTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_historycrash.moc"

// The long value history in SQLite: thinning by age (every load for 48 hours, the last of each
// local hour for 30 days, the last of each local day before), the copy of the 48-hour series into
// a new database, a damaged file set aside (and a sound one that cannot be opened left alone), the
// file's mode whatever the umask, and the reading for the chart (one point per slice). Real SQLite
// files in a temporary folder.

#include "portfolio/LongHistory.h"
#include "portfolio/Summary.h"
#include "portfolio/ValueHistory.h"
#include "settings/Preferences.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 minuteMs = 60'000;
constexpr qint64 hourMs = 60 * minuteMs;
constexpr qint64 dayMs = 24 * hourMs;

// The moment every thinning case is seen from.
const qint64 nowMs = QDateTime(QDate(2026, 12, 16), QTime(10, 30), QTimeZone::utc()).toMSecsSinceEpoch();

LongHistory::Sample sampleAt(qint64 t, double total)
{
    return {t, total, {{u"A1"_s, u"Брокерский"_s, total * 0.75}, {u"A2"_s, u"ИИС"_s, total * 0.25}}};
}

// Switches the local time zone of this process (SQLite's 'localtime' and Qt's alike).
void useZone(const QByteArray &zone)
{
    qputenv("TZ", zone);
    tzset();
}

// Rows in a table of the database file, read through a connection of the test's own.
qsizetype rowsIn(const QString &path, const QString &table)
{
    qsizetype rows = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"test.look"_s);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(u"SELECT count(*) FROM "_s + table) && query.next())
                rows = query.value(0).toLongLong();
        }
    }
    QSqlDatabase::removeDatabase(u"test.look"_s);
    return rows;
}

// The lowest file descriptor number this process has free: the next file opened gets it.
int lowestFreeDescriptor()
{
    QSet<int> used;
    const QStringList names = QDir(u"/proc/self/fd"_s).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names)
        used.insert(name.toInt());
    int fd = 0;
    while (used.contains(fd))
        ++fd;
    return fd;
}

mode_t modeOf(const QString &path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

} // namespace

class LongHistoryTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        Preferences::setSharedFilePath(m_dir->filePath(u"preferences.json"_s));
        // The history's warnings are what a user switching the category on would see.
        QLoggingCategory::setFilterRules(u"vantelo.portfolio.warning=true"_s);
    }

    void cleanup()
    {
        useZone("UTC");
        Preferences::setSharedFilePath(QString());
        m_dir.reset();
    }

    void thinning_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QList<qint64>>("ages");     // of the recorded points, in minutes
        QTest::addColumn<QList<qint64>>("expected"); // the ages that remain after a record now
        const qint64 h = 60;
        const qint64 d = 24 * h;
        QTest::newRow("every load of the last 48 hours")
            << QByteArray("UTC") << QList<qint64>{48 * h, 47 * h + 59, 10 * h, 61, 60, 59, 1}
            << QList<qint64>{48 * h, 47 * h + 59, 10 * h, 61, 60, 59, 1};
        // 48 h 1 min and 48 h 20 min old fall into the same hour (10:xx two days ago).
        QTest::newRow("past 48 hours: the last of each hour")
            << QByteArray("UTC") << QList<qint64>{50 * h + 40, 50 * h + 25, 50 * h + 10, 48 * h + 20, 48 * h + 1}
            << QList<qint64>{50 * h + 40, 50 * h + 10, 48 * h + 1};
        // 30 days − 20 min and − 25 min are 10:50 and 10:55 a month ago; 20 days + 5 and + 1 min,
        // 10:25 and 10:29.
        QTest::newRow("the hours of the whole 30 days")
            << QByteArray("UTC") << QList<qint64>{30 * d - 20, 30 * d - 25, 20 * d + 5, 20 * d + 1, 3 * d}
            << QList<qint64>{30 * d - 25, 20 * d + 1, 3 * d};
        // 31 days ago was 2026-11-15 10:30: 09:30 and 07:30 share that day, 23:30 is the 14th.
        QTest::newRow("past 30 days: the last of each day")
            << QByteArray("UTC") << QList<qint64>{31 * d + 11 * h, 31 * d + 3 * h, 31 * d + h, 30 * d + 2 * h}
            << QList<qint64>{31 * d + 11 * h, 31 * d + h, 30 * d + 2 * h};
        QTest::newRow("a year back, forever")
            << QByteArray("UTC") << QList<qint64>{400 * d, 365 * d + 2 * h, 365 * d, 364 * d}
            << QList<qint64>{400 * d, 365 * d, 364 * d};
        // 2026-11-01 20:00 and 22:00 UTC: one UTC day, but 23:00 on the 1st and 01:00 on the 2nd in
        // Moscow (UTC+3 all year).
        const qint64 at20 = (nowMs - QDateTime(QDate(2026, 11, 1), QTime(20, 0), QTimeZone::utc()).toMSecsSinceEpoch())
                            / minuteMs;
        QTest::newRow("days are local days: UTC") << QByteArray("UTC") << QList<qint64>{at20, at20 - 2 * h}
                                                  << QList<qint64>{at20 - 2 * h};
        QTest::newRow("days are local days: Moscow")
            << QByteArray("Europe/Moscow") << QList<qint64>{at20, at20 - 2 * h} << QList<qint64>{at20, at20 - 2 * h};
        // Kolkata is UTC+5:30: 10:10 and 10:40 UTC two days back are 15:40 and 16:10 there.
        QTest::newRow("hours are local hours: Kolkata")
            << QByteArray("Asia/Kolkata") << QList<qint64>{50 * h + 20, 49 * h + 50} << QList<qint64>{50 * h + 20, 49 * h + 50};
        QTest::newRow("hours are local hours: UTC")
            << QByteArray("UTC") << QList<qint64>{50 * h + 20, 49 * h + 50} << QList<qint64>{49 * h + 50};
    }

    // Each point is recorded in turn (each recording thins as of its own time), then one now.
    void thinning()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QList<qint64>, ages);
        QFETCH(QList<qint64>, expected);
        useZone(zone);
        LongHistory history(m_dir->filePath(u"history.sqlite"_s));
        for (qint64 age : ages)
            QVERIFY(history.record(sampleAt(nowMs - age * minuteMs, double(age))));
        QVERIFY(history.record(sampleAt(nowMs, 0)));

        QList<qint64> remaining;
        const QList<LongHistory::Sample> samples = history.samples();
        for (const LongHistory::Sample &sample : samples) {
            // Every sample keeps its own account values, and only its own.
            QCOMPARE(sample.accounts.size(), 2);
            QCOMPARE(sample.accounts[0].total, sample.total * 0.75);
            if (sample.t != nowMs)
                remaining << (nowMs - sample.t) / minuteMs;
        }
        QCOMPARE(remaining, expected);
        QCOMPARE(rowsIn(history.filePath(), u"account_values"_s), 2 * samples.size());
    }

    void recordsTheSummary()
    {
        LongHistory history(m_dir->filePath(u"history.sqlite"_s));
        Summary summary;
        summary.totalValue = 1500.5;
        summary.accounts = {{u"A1"_s, u"Старое имя"_s, 1000, 0, 0}, {u"A2"_s, u"ИИС"_s, 500.5, 0, 0}};
        summary.updatedAt = QDateTime::fromMSecsSinceEpoch(nowMs - hourMs, QTimeZone::utc());
        QVERIFY(history.record(summary));
        summary.accounts[0].name = u"Новое имя"_s;
        summary.accounts.removeLast();
        summary.totalValue = 1000;
        summary.updatedAt = QDateTime::fromMSecsSinceEpoch(nowMs, QTimeZone::utc());
        QVERIFY(history.record(summary));

        // Accounts keep the order they were first seen in and their latest name.
        QCOMPARE(history.accounts(),
                 (QList<LongHistory::Account>{{u"A1"_s, u"Новое имя"_s}, {u"A2"_s, u"ИИС"_s}}));
        const QList<LongHistory::Sample> samples = history.samples();
        QCOMPARE(samples.size(), 2);
        QCOMPARE(samples[0], (LongHistory::Sample{nowMs - hourMs, 1500.5,
                                                  {{u"A1"_s, u"Новое имя"_s, 1000}, {u"A2"_s, u"ИИС"_s, 500.5}}}));
        QCOMPARE(samples[1], (LongHistory::Sample{nowMs, 1000, {{u"A1"_s, u"Новое имя"_s, 1000}}}));
        QCOMPARE(history.samples(nowMs - 1).size(), 1);
        // A total that is not a number is not recorded.
        summary.totalValue = qQNaN();
        QVERIFY(!history.record(summary));
        QCOMPARE(history.samples().size(), 2);
    }

    void copiesTheShortSeriesIntoANewDatabase()
    {
        const double t0 = double(nowMs) / 1000 - 3 * 3600 + 0.25;
        const QList<ValueHistory::Snapshot> series{{t0, 100.5}, {t0 + 600, 101}, {t0 + 1200, 99.75}};
        ValueHistory::saveHistory(Keys::portfolioHistory, series);
        const QByteArray stored = Preferences::shared().bytes(u"portfolio.history"_s).value_or(QByteArray());

        const QString path = m_dir->filePath(u"history.sqlite"_s);
        {
            LongHistory history(path);
            const QList<LongHistory::Sample> samples = history.samples();
            QCOMPARE(samples.size(), 3);
            for (qsizetype i = 0; i < samples.size(); ++i) {
                QCOMPARE(samples[i].t, qint64(std::llround(series[i].t * 1000)));
                QCOMPARE(samples[i].total, series[i].v);
                QVERIFY(samples[i].accounts.isEmpty());
            }
            QVERIFY(history.record(sampleAt(nowMs, 102)));
        }
        // The series itself stays as it was; a database that has points does not take it again.
        QCOMPARE(Preferences::shared().bytes(u"portfolio.history"_s).value_or(QByteArray()), stored);
        ValueHistory::saveHistory(Keys::portfolioHistory, {{t0 + 1500, 5}});
        LongHistory again(path);
        QCOMPARE(again.samples().size(), 4);
        QCOMPARE(again.samples().last().total, 102.0);
    }

    void damagedFileIsSetAside_data()
    {
        QTest::addColumn<int>("damage");
        QTest::addColumn<bool>("checkedBeside"); // prepareInBackground has looked at the file
        QTest::newRow("not a database") << 0 << false;
        QTest::newRow("header overwritten") << 1 << false;
        QTest::newRow("a table page overwritten") << 2 << false;
        QTest::newRow("not a database, checked beside") << 0 << true;
        QTest::newRow("a table page overwritten, checked beside") << 2 << true;
    }

    void damagedFileIsSetAside()
    {
        QFETCH(int, damage);
        QFETCH(bool, checkedBeside);
        const QString path = m_dir->filePath(u"history.sqlite"_s);
        if (damage == 0) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("these are not the pages of a database\n");
        } else {
            {
                LongHistory history(path);
                for (int i = 0; i < 2000; ++i)
                    QVERIFY(history.record(sampleAt(nowMs - (2000 - i) * minuteMs, i)));
            }
            // Checkpointed into the file by the last close; now damage the file itself.
            QVERIFY(!QFile::exists(path + u"-wal"_s) || QFileInfo(path + u"-wal"_s).size() == 0);
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.size() > 8 * 4096);
            file.seek(damage == 1 ? 0 : 4 * 4096);
            file.write(QByteArray(damage == 1 ? 100 : 4096, '\x5a'));
        }
        QFile original(path);
        QVERIFY(original.open(QIODevice::ReadOnly));
        const QByteArray before = original.readAll();
        original.close();

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"moved aside to .*history\\.sqlite\\.damaged-"_s));
        QTest::failOnWarning(QRegularExpression(u"could not be moved|no value history"_s));
        LongHistory history(path);
        if (checkedBeside) {
            history.prepareInBackground();
            QTest::qWait(500);
        }
        QVERIFY(history.record(sampleAt(nowMs, 7)));
        QCOMPARE(history.samples().size(), 1);

        const QStringList aside = QDir(m_dir->path()).entryList({u"history.sqlite.damaged-*"_s}, QDir::Files);
        QVERIFY2(!aside.filter(QRegularExpression(u"damaged-\\d{8}-\\d{6}$"_s)).isEmpty(), qPrintable(aside.join(u' ')));
        QFile kept(m_dir->filePath(aside.filter(QRegularExpression(u"\\d$"_s)).first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), before);
    }

    // A sound database that cannot be opened this time is no damaged one: it stays where it is,
    // untouched, the history does nothing for the rest of the run, and the next run reads it.
    void soundFileThatCannotBeOpenedIsKept_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::newRow("file descriptors run out") << u"descriptors"_s;
        QTest::newRow("its journal cannot be made") << u"journal"_s;
    }

    void soundFileThatCannotBeOpenedIsKept()
    {
        QFETCH(QString, obstacle);
        const QString path = m_dir->filePath(u"history.sqlite"_s);
        {
            LongHistory seed(path);
            QVERIFY(seed.record(sampleAt(nowMs - 2 * minuteMs, 1)));
            QVERIFY(seed.record(sampleAt(nowMs - minuteMs, 2)));
        }
        QFile original(path);
        QVERIFY(original.open(QIODevice::ReadOnly));
        const QByteArray before = original.readAll();
        original.close();

        QTest::failOnWarning(QRegularExpression(u"moved aside"_s));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"no value history this run"_s));
        bool opened = true;
        bool recorded = true;
        {
            LongHistory history(path);
            if (obstacle == u"descriptors"_s) {
                // One more file may be opened: the database's own, not its journal.
                rlimit old {};
                QCOMPARE(::getrlimit(RLIMIT_NOFILE, &old), 0);
                rlimit tight = old;
                tight.rlim_cur = rlim_t(lowestFreeDescriptor() + 1);
                QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
                opened = history.open();
                QCOMPARE(::setrlimit(RLIMIT_NOFILE, &old), 0);
            } else {
                QFile::remove(path + u"-wal"_s);
                QVERIFY(QDir().mkdir(path + u"-wal"_s)); // in the way of the journal
                opened = history.open();
            }
            recorded = history.record(sampleAt(nowMs, 3)); // not tried again this run
        }
        QVERIFY(!opened);
        QVERIFY(!recorded);
        QVERIFY(QDir(m_dir->path()).entryList({u"history.sqlite.damaged-*"_s}, QDir::AllEntries).isEmpty());
        QVERIFY(original.open(QIODevice::ReadOnly));
        QCOMPARE(original.readAll(), before);
        original.close();

        QDir(path + u"-wal"_s).removeRecursively();
        LongHistory again(path);
        const QList<LongHistory::Sample> samples = again.samples();
        QCOMPARE(samples.size(), 2);
        QCOMPARE(samples.last().total, 2.0);
    }

    void fileIsPrivateWhateverTheUmask_data()
    {
        QTest::addColumn<int>("umask");
        QTest::addColumn<int>("existingMode"); // -1: no file yet
        QTest::newRow("umask 022, new file") << 022 << -1;
        QTest::newRow("umask 0, new file") << 0 << -1;
        QTest::newRow("umask 0277, new file") << 0277 << -1;
        QTest::newRow("existing file readable by all") << 022 << 0644;
    }

    void fileIsPrivateWhateverTheUmask()
    {
        QFETCH(int, umask);
        QFETCH(int, existingMode);
        const QString folder = m_dir->filePath(u"state/vantelo"_s);
        const QString path = folder + u"/history.sqlite"_s;
        QVERIFY(QDir().mkpath(m_dir->filePath(u"state"_s)));
        if (existingMode >= 0) {
            QVERIFY(QDir().mkpath(folder));
            { LongHistory seed(path); QVERIFY(seed.record(sampleAt(nowMs - minuteMs, 1))); }
            QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(existingMode)) == 0);
        }
        const mode_t previous = ::umask(mode_t(umask));
        {
            LongHistory history(path);
            const bool recorded = history.record(sampleAt(nowMs, 2));
            ::umask(previous);
            QVERIFY(recorded);
            QCOMPARE(modeOf(path), mode_t(0600));
            QCOMPARE(modeOf(path + u"-wal"_s), mode_t(0600));
        }
        if (existingMode < 0)
            QCOMPARE(modeOf(folder), mode_t(0700));
    }

    // Another process in the middle of its write: a load waits for it (the busy timeout) and is
    // recorded after it, never dropped, and the other writer's point stays.
    void writerWaitsForAnother()
    {
        const QString path = m_dir->filePath(u"history.sqlite"_s);
        LongHistory history(path);
        QVERIFY(history.record(sampleAt(nowMs - 2 * minuteMs, 1)));
        std::atomic<bool> holding = false;
        std::thread other([&path, &holding] {
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"other writer"_s);
                db.setDatabaseName(path);
                if (db.open()) {
                    QSqlQuery query(db);
                    query.exec(u"BEGIN IMMEDIATE"_s);
                    query.exec(u"INSERT INTO samples (t, total) VALUES (%1, 2)"_s.arg(nowMs - minuteMs));
                    holding = true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(400));
                    query.exec(u"COMMIT"_s);
                }
            }
            QSqlDatabase::removeDatabase(u"other writer"_s);
        });
        while (!holding)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        QElapsedTimer clock;
        clock.start();
        const bool recorded = history.record(sampleAt(nowMs, 3));
        const qint64 waited = clock.elapsed();
        other.join();
        QVERIFY(recorded);
        QVERIFY2(waited >= 300, qPrintable(QString::number(waited)));
        QList<double> totals;
        for (const LongHistory::Sample &sample : history.samples())
            totals << sample.total;
        QCOMPARE(totals, (QList<double>{1, 2, 3}));
    }

    // One point per slice of the span, the last of each; the whole history without a start.
    void totalsForTheChart()
    {
        LongHistory history(m_dir->filePath(u"history.sqlite"_s));
        for (int i = 0; i < 100; ++i)
            QVERIFY(history.record(LongHistory::Sample{nowMs - (99 - i) * minuteMs, double(i), {}}));

        const QList<HistoryPoint> ten = history.totals(nowMs - 100 * minuteMs, nowMs, 10);
        QCOMPARE(ten.size(), 10);
        QCOMPARE(ten.last(), (HistoryPoint{nowMs, 99}));
        for (qsizetype i = 1; i < ten.size(); ++i)
            QVERIFY(ten[i].t > ten[i - 1].t);
        // The slices of [now − 100 min, now] are 10 minutes wide: the last point of each.
        QCOMPARE(ten.first(), (HistoryPoint{nowMs - 90 * minuteMs, 9}));

        const QList<HistoryPoint> all = history.totals(std::nullopt, nowMs, 1000);
        QCOMPARE(all.size(), 100);
        QCOMPARE(all.first(), (HistoryPoint{nowMs - 99 * minuteMs, 0}));
        QCOMPARE(history.totals(nowMs - 30 * minuteMs, nowMs, 1000).size(), 31);
        QVERIFY(history.totals(nowMs + minuteMs, nowMs + 2 * minuteMs, 100).isEmpty());
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

QTEST_GUILESS_MAIN(LongHistoryTest)
#include "tst_longhistory.moc"

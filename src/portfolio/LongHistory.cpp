/*
 * Stores each load's total and account totals in an SQLite file, thins them as they age, and keeps
 * the dividend cache in the same file. Public calls go through ensureOpen(), which opens the file
 * at first use and remembers the outcome; all of them share one named Qt connection, and each
 * makes its own query on it. Writes run inside one transaction each, so a load or an answer is
 * stored whole or not at all. Damage found by a writer moves the file aside and lets a new one be
 * started, while a busy file is tried again at the next use.
 */
#include "portfolio/LongHistory.h"

#include "core/Logging.h"
#include "core/PrivateFiles.h"
#include "portfolio/Summary.h"
#include "portfolio/ValueHistory.h"
#include "settings/Keys.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// 1: the value history; 2: the dividend calendar's cache beside it. Every statement of the schema
// makes only what is missing, so an older database is brought up to date in place.
constexpr int schemaVersion = 2;

// Everything of one database: the totals, the accounts (with their latest names, in the order
// they were first seen) and each sample's account totals, which go with their sample; the
// dividend calendar's instruments (when each was last asked), their dividends and the currencies'
// rouble prices.
const char *const schema[] = {
    "CREATE TABLE IF NOT EXISTS samples (t INTEGER PRIMARY KEY, total REAL NOT NULL)",
    "CREATE TABLE IF NOT EXISTS accounts (id TEXT PRIMARY KEY, name TEXT NOT NULL, first_seen INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS account_values (t INTEGER NOT NULL REFERENCES samples(t) ON DELETE CASCADE, "
    "account TEXT NOT NULL REFERENCES accounts(id), total REAL NOT NULL, PRIMARY KEY (t, account)) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS dividend_instruments (uid TEXT PRIMARY KEY, ticker TEXT NOT NULL, "
    "pieces REAL NOT NULL, held INTEGER NOT NULL, asked_at INTEGER, retry_at INTEGER, empty_on TEXT)",
    "CREATE TABLE IF NOT EXISTS dividend_events (uid TEXT NOT NULL, record_date TEXT NOT NULL, "
    "payment_date TEXT, last_buy_date TEXT, declared_date TEXT, amount REAL NOT NULL, currency TEXT NOT NULL, "
    "type TEXT NOT NULL, regularity TEXT NOT NULL, reminded INTEGER NOT NULL DEFAULT 0, "
    "PRIMARY KEY (uid, record_date)) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS currency_rates (currency TEXT PRIMARY KEY, rub REAL NOT NULL, at INTEGER NOT NULL)",
};

// SQLite's primary result code of a failure (an extended code carries it in its low byte), or -1.
int resultCode(const QSqlError &error)
{
    // SQLite puts the detail of an extended code above the low byte: 267 is 11 + 256, so masking
    // gives 11, and 517 gives 5. Text that is not a number gives -1, which matches neither damage
    // nor a busy file.
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? code & 0xff : -1;
}

// SQLITE_CORRUPT and SQLITE_NOTADB.
bool isDamaged(const QSqlError &error)
{
    return resultCode(error) == 11 || resultCode(error) == 26;
}

// SQLITE_BUSY and SQLITE_LOCKED: another process holds the database longer than the timeout.
bool isBusy(const QSqlError &error)
{
    return resultCode(error) == 5 || resultCode(error) == 6;
}

bool exec(QSqlQuery &query, const char *sql)
{
    if (query.exec(QString::fromLatin1(sql)))
        return true;
    qCWarning(lcPortfolio) << "value history:" << sql << "failed:" << query.lastError().text();
    return false;
}

} // namespace

// Opens nothing yet. Qt's connection names are shared by the whole process, so the object's
// address in the name keeps two histories from taking over each other's connection.
LongHistory::LongHistory(const QString &filePath, Access access)
    : m_filePath(filePath)
    , m_connection(u"vantelo.history.%1"_s.arg(quintptr(this), 0, 16))
    , m_access(access)
{
}

// The thread writes to a member of this object, and destroying a std::thread that is still
// joinable ends the program, so it is joined before anything else goes.
LongHistory::~LongHistory()
{
    if (m_preparing.joinable())
        m_preparing.join();
    close();
}

// Runs the slow page check ahead of the first use. It does nothing once an opening was tried or a
// check was started. The thread has a connection of its own, because a Qt SQL connection may be
// used only in the thread that made it.
void LongHistory::prepareInBackground()
{
    if (m_tried || m_preparing.joinable())
        return;
    m_preparing = std::thread([this, path = m_filePath, name = QString(m_connection + u".check"_s)] {
        // Stays unknown when the file is missing, cannot be opened or is locked; ensureOpen() then
        // has the check made during the opening.
        Check check = Check::unknown;
        {
            // Read only: a file that is not there yet is made by the first use, not here.
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, name);
            db.setDatabaseName(path);
            db.setConnectOptions(u"QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=1000"_s);
            if (QFileInfo::exists(path) && db.open()) {
                QSqlQuery query(db);
                if (query.exec(u"PRAGMA quick_check"_s))
                    check = query.next() && query.value(0).toString() == u"ok"_s ? Check::sound : Check::damaged;
                else if (isDamaged(query.lastError()))
                    check = Check::damaged;
            }
        }
        // The inner block has ended by now, so no handle or query still uses the connection; Qt
        // requires that before a connection is removed.
        QSqlDatabase::removeDatabase(name);
        // Stored as the last step: once ensureOpen() sees an answer, the join there has next to
        // nothing to wait for.
        m_check = check;
    });
}

// A reader whose file does not exist yet, or was never written, counts as success here; its reads
// simply return nothing. ensureOpen() itself is false in that case, which is what keeps those
// reads from running a query.
bool LongHistory::open()
{
    return ensureOpen() || m_absent;
}

// Makes one attempt and then repeats its answer, so a file that cannot be opened does not cost
// every later call another try. The exceptions reset m_tried: a busy file here, and damage found
// while writing.
bool LongHistory::ensureOpen()
{
    if (m_tried)
        return m_open;
    m_tried = true;
    // A check still running is not waited for: the check is made here instead. Its answer counts
    // for this first opening only.
    Check checked = Check::unknown;
    // The answer can be used when the thread has delivered one. Joining also makes the thread no
    // longer joinable, so a later opening, of a new file for example, falls back to unknown and
    // checks for itself.
    if (m_preparing.joinable() && m_check != Check::unknown) {
        m_preparing.join();
        checked = m_check;
    }
    QElapsedTimer clock;
    clock.start();
    // At most two openings: when the first finds damage and the file could be moved away, the
    // second meets no file and creates an empty one. Its pages are checked afresh, since the
    // earlier answer was about the old file.
    Outcome outcome = openFile(checked);
    // Only damage sets the file aside (and only a writer does); whatever else kept it from
    // opening leaves it as it is.
    if (outcome == Outcome::damaged && m_access == Access::readWrite && setAside())
        outcome = openFile(Check::unknown);
    m_open = outcome == Outcome::opened;
    m_absent = outcome == Outcome::absent;
    if (outcome == Outcome::busy)
        m_tried = false; // tried again at the next use
    else if (m_absent)
        qCDebug(lcPortfolio) << "no value history recorded yet:" << m_filePath;
    else if (!m_open)
        qCWarning(lcPortfolio) << "no value history this run:" << m_filePath;
    else
        qCDebug(lcPortfolio) << "value history opened in" << clock.nsecsElapsed() / 1000 << "µs:" << m_filePath;
    return m_open;
}

// Goes from the file to the connection, the settings, the page check, the schema and a first read.
// `ok` carries the progress: after the first failure the remaining steps are skipped, and
// `outcome` tells why. On any outcome but opened the connection is closed again, so that the same
// name can be used for the next attempt.
LongHistory::Outcome LongHistory::openFile(Check checked)
{
    const bool readOnly = m_access == Access::readOnly;
    const QFileInfo info(m_filePath);
    if (readOnly) {
        if (!info.exists())
            return Outcome::absent;
    } else {
        // The directory must exist before the file can be made in it, and the file is made and
        // tightened before SQLite opens it, so that the journal files start out with the narrower
        // mode.
        if (!info.dir().exists()) {
            QDir().mkpath(info.absolutePath());
            PrivateFiles::tighten(info.absolutePath());
        }
        PrivateFiles::create(m_filePath);
        // SQLite gives its journal files the database file's mode.
        for (const QString &suffix : {QString(), u"-wal"_s, u"-shm"_s})
            PrivateFiles::tighten(m_filePath + suffix);
    }

    // What a failed statement means for the file: damage, another process, or anything else.
    const auto outcomeOf = [](const QSqlError &error) {
        return isDamaged(error) ? Outcome::damaged : isBusy(error) ? Outcome::busy : Outcome::failed;
    };
    Outcome outcome = Outcome::opened;
    bool empty = false;
    {
        // This block bounds the life of the handle and the query. close() removes the connection
        // below, and both must be gone by then.
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, m_connection);
        if (!db.isValid()) {
            qCWarning(lcPortfolio) << "value history: Qt SQL has no SQLite driver";
            outcome = Outcome::failed;
        }
        db.setDatabaseName(m_filePath);
        db.setConnectOptions(readOnly ? u"QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"_s
                                      : u"QSQLITE_BUSY_TIMEOUT=5000"_s);
        if (outcome == Outcome::opened && !db.open()) {
            qCWarning(lcPortfolio) << "value history: cannot open" << m_filePath << db.lastError().text();
            outcome = outcomeOf(db.lastError());
        }
        QSqlQuery query(db);
        bool ok = outcome == Outcome::opened;
        // The settings that write, or matter only to a writer, are left out for a reader. SQLite
        // leaves foreign keys off unless each connection turns them on; without that, thinning
        // would delete samples and leave their account values behind.
        if (!readOnly) {
            // WAL: readers never wait for a writer, and a killed writer leaves the last commit.
            // NORMAL synchronisation is safe against a killed process (a power cut may lose the
            // last loads).
            ok = ok && exec(query, "PRAGMA journal_mode=WAL") && exec(query, "PRAGMA synchronous=NORMAL")
                 && exec(query, "PRAGMA foreign_keys=ON");
        }
        // A negative size is in KiB, so the page cache is held to about 256 KiB instead of a
        // number of pages.
        ok = ok && exec(query, "PRAGMA cache_size=-256");
        // The file's pages, unless prepareInBackground has looked at them already. An export
        // reads them as they are: what it cannot read fails the export, nothing more.
        if (readOnly) {
            // not checked
        } else if (ok && checked == Check::unknown) {
            // The statement itself succeeds on a damaged file and reports the damage in its rows;
            // a sound file gives the single row "ok". There is then no SQL error to judge, which
            // is why the outcome is set by hand.
            ok = exec(query, "PRAGMA quick_check") && query.next();
            if (ok && query.value(0).toString() != u"ok"_s) {
                qCWarning(lcPortfolio) << "value history: the file's pages are damaged:" << query.value(0).toString();
                outcome = Outcome::damaged;
                ok = false;
            }
        } else if (ok && checked == Check::damaged) {
            qCWarning(lcPortfolio) << "value history: the file's pages are damaged";
            outcome = Outcome::damaged;
            ok = false;
        }
        // SQLite gives 0 for a file whose version was never set, so a new file and one that was
        // made but not filled both take the schema path below. A version above the current one is
        // left as it is.
        ok = ok && exec(query, "PRAGMA user_version") && query.next();
        const int version = ok ? query.value(0).toInt() : 0;
        if (ok && version < schemaVersion) {
            if (readOnly && version == 0) {
                // Made but never written: nothing recorded yet.
                outcome = Outcome::absent;
                ok = false;
            } else if (readOnly) {
                // Written by an older version: read as it is (what it lacks reads as empty).
            } else {
                // The version number is part of the transaction, so it rises only together with
                // the tables. If two processes meet here, the second waits for the write lock and
                // then repeats statements that no longer have anything to make.
                ok = exec(query, "BEGIN IMMEDIATE");
                for (const char *statement : schema)
                    ok = ok && exec(query, statement);
                ok = ok && query.exec(u"PRAGMA user_version=%1"_s.arg(schemaVersion)) && exec(query, "COMMIT");
                if (!ok)
                    query.exec(u"ROLLBACK"_s);
            }
        }
        // Shows that the main table can be read, and whether it holds anything yet.
        ok = ok && exec(query, "SELECT count(*) FROM samples") && query.next();
        empty = ok && query.value(0).toLongLong() == 0;
        // An outcome set earlier (no driver, damaged pages, nothing recorded) is kept; the last
        // error is consulted only for a failure that has not been classified.
        if (outcome == Outcome::opened && !ok)
            outcome = outcomeOf(query.lastError());
    }
    if (outcome != Outcome::opened) {
        close();
        return outcome;
    }
    m_open = true;
    // A history without samples begins with the points of the short series, so that a chart is not
    // blank at first. A failed copy does not fail the opening: the history then begins with the
    // next load.
    if (empty && !readOnly)
        copyShortSeries();
    return Outcome::opened;
}

// May be called when nothing is open. The handle is fetched with `false` so that closing does not
// open the database first, and it lives in its own block because the connection can be removed
// only when no handle is left.
void LongHistory::close()
{
    m_open = false;
    if (!QSqlDatabase::contains(m_connection))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

// The connection is closed before the file is renamed, so that SQLite does not go on writing to
// the moved file. Returns true when the way is free for a new file, also when there was none to
// move. The renamed file is kept and never deleted here.
bool LongHistory::setAside()
{
    close();
    if (!QFileInfo::exists(m_filePath))
        return true;
    const QString aside =
        m_filePath + u".damaged-"_s + QDateTime::currentDateTimeUtc().toString(u"yyyyMMdd-hhmmss"_s);
    if (!QFile::rename(m_filePath, aside)) {
        qCWarning(lcPortfolio) << "value history: the database is unusable and could not be moved aside:" << m_filePath;
        return false;
    }
    // The journal belongs to the old file: kept beside it, never applied to the new one.
    QFile::rename(m_filePath + u"-wal"_s, aside + u"-wal"_s);
    // The shared-memory file is only an index of the write-ahead log, which SQLite rebuilds when
    // needed; the log itself can hold commits and is therefore moved, not removed.
    QFile::remove(m_filePath + u"-shm"_s);
    qCWarning(lcPortfolio) << "value history: the database is unusable; moved aside to" << aside
                           << "and a new one started";
    return true;
}

// Copies totals alone: the short series knows no accounts, so samples() later returns these points
// with an empty account list. All points go in together or none does.
bool LongHistory::copyShortSeries()
{
    const QList<ValueHistory::Snapshot> series = ValueHistory::loadHistory(Keys::portfolioHistory);
    if (series.isEmpty())
        return true;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    if (!exec(query, "BEGIN IMMEDIATE"))
        return false;
    // Two points that round to the same millisecond would clash on the primary key; the first one
    // stays and the copy goes on.
    bool ok = query.prepare(u"INSERT OR IGNORE INTO samples (t, total) VALUES (?, ?)"_s);
    for (const ValueHistory::Snapshot &point : series) {
        if (!ok)
            break;
        if (!std::isfinite(point.t) || !std::isfinite(point.v))
            continue;
        // The series counts in seconds with a fraction, the table in whole milliseconds: 1000.25
        // becomes 1000250.
        query.addBindValue(qint64(std::llround(point.t * 1000)));
        query.addBindValue(point.v);
        ok = query.exec();
    }
    ok = ok && exec(query, "COMMIT");
    if (!ok) {
        qCWarning(lcPortfolio) << "value history: the 48-hour series was not copied in:" << query.lastError().text();
        query.exec(u"ROLLBACK"_s);
        return false;
    }
    qCDebug(lcPortfolio) << "value history: copied" << series.size() << "points of the 48-hour series";
    return true;
}

// The sample takes the summary's own time, not the time of writing, so recording the same summary
// again replaces its row instead of adding one.
bool LongHistory::record(const Summary &summary)
{
    Sample sample;
    sample.t = summary.updatedAt.toMSecsSinceEpoch();
    sample.total = summary.totalValue;
    for (const Summary::AccountSummary &account : summary.accounts)
        sample.accounts.append({account.id, account.name, account.totalValue});
    return record(sample);
}

// Without a finite total the load is refused before the file is even opened. False means that this
// load is not in the history; it is not kept for a later attempt.
bool LongHistory::record(const Sample &sample)
{
    if (!std::isfinite(sample.total))
        return false;
    if (!ensureOpen())
        return false;
    bool damaged = false;
    QElapsedTimer clock;
    clock.start();
    const bool ok = write(sample, damaged);
    if (ok)
        qCDebug(lcPortfolio) << "value history: a load recorded in" << clock.nsecsElapsed() / 1000 << "µs";
    if (damaged) {
        // Damage found while writing: the file is set aside and a new one opened at the next use.
        setAside();
        m_tried = false;
    }
    return ok;
}

// Writes the sample, its account values and the thinning in one transaction. `damaged` is set only
// on the failure path at the end, so the caller must start it at false.
bool LongHistory::write(const Sample &sample, bool &damaged)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    if (!exec(query, "BEGIN IMMEDIATE"))
        return false;
    bool ok = query.prepare(u"INSERT INTO samples (t, total) VALUES (?, ?) "
                            u"ON CONFLICT (t) DO UPDATE SET total = excluded.total"_s);
    query.addBindValue(sample.t);
    query.addBindValue(sample.total);
    ok = ok && query.exec();
    // A sample written again under the same time may have fewer accounts; without this, the values
    // of the missing ones would stay attached to it.
    ok = ok && query.prepare(u"DELETE FROM account_values WHERE t = ?"_s);
    query.addBindValue(sample.t);
    ok = ok && query.exec();
    QSqlQuery account(db);
    QSqlQuery value(db);
    // The conflict clause changes the name and leaves first_seen alone, which keeps the order of
    // accounts(). Replacing the whole row would give the account a new first_seen.
    ok = ok
         && account.prepare(u"INSERT INTO accounts (id, name, first_seen) VALUES (?, ?, ?) "
                            u"ON CONFLICT (id) DO UPDATE SET name = excluded.name"_s)
         && value.prepare(u"INSERT OR REPLACE INTO account_values (t, account, total) VALUES (?, ?, ?)"_s);
    for (const AccountValue &a : sample.accounts) {
        if (!ok)
            break;
        // One account without a usable total is left out by itself; the sample and the other
        // accounts are still stored.
        if (!std::isfinite(a.total))
            continue;
        account.addBindValue(a.id);
        account.addBindValue(a.name);
        account.addBindValue(sample.t);
        value.addBindValue(sample.t);
        value.addBindValue(a.id);
        value.addBindValue(a.total);
        // The account goes in before its value, because the value's foreign key needs the row to
        // exist.
        ok = account.exec() && value.exec();
    }
    ok = ok && thin(sample.t);
    ok = ok && exec(query, "COMMIT");
    if (!ok) {
        qCWarning(lcPortfolio) << "value history: a load was not recorded:" << query.lastError().text()
                               << account.lastError().text() << value.lastError().text();
        // Read before the ROLLBACK, which runs on the same query and replaces its last error.
        damaged = isDamaged(query.lastError()) || isDamaged(account.lastError()) || isDamaged(value.lastError());
        query.exec(u"ROLLBACK"_s);
    }
    return ok;
}

// Runs inside the transaction of write(). With samples of one local hour at 10:05, 10:25 and
// 10:55, all three days old, 10:55 is the one that stays; past 30 days, the last sample of the
// local day is. An hour or day that lies across a bound is thinned in steps as the bound moves on,
// and ends with its last sample all the same.
bool LongHistory::thin(qint64 nowMs)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    // `daily` is the earlier of the two moments: samples from `hourly` on are untouched, those
    // between the two are kept by the hour, and those before `daily` by the day.
    const qint64 hourly = nowMs - keepEveryLoadMs;
    const qint64 daily = nowMs - keepHourlyMs;
    // Between 48 hours and 30 days: the last of each local hour; before: the last of each local
    // day. Account values go with their samples (ON DELETE CASCADE).
    bool ok = query.prepare(u"DELETE FROM samples WHERE t < ? AND t >= ? AND t NOT IN ("
                            u"SELECT max(t) FROM samples WHERE t < ? AND t >= ? "
                            u"GROUP BY strftime('%Y-%m-%d %H', t / 1000, 'unixepoch', 'localtime'))"_s);
    // Once for the outer range and once for the subquery, in the order of the placeholders. Both
    // must cover the same band, or the last sample of an hour would be looked for among rows
    // outside it.
    for (qint64 bound : {hourly, daily, hourly, daily})
        query.addBindValue(bound);
    ok = ok && query.exec();
    ok = ok
         && query.prepare(u"DELETE FROM samples WHERE t < ? AND t NOT IN ("
                          u"SELECT max(t) FROM samples WHERE t < ? GROUP BY date(t / 1000, 'unixepoch', 'localtime'))"_s);
    query.addBindValue(daily);
    query.addBindValue(daily);
    ok = ok && query.exec();
    if (!ok)
        qCWarning(lcPortfolio) << "value history: thinning failed:" << query.lastError().text();
    return ok;
}

// Returns at most `columns` points in order of time, each a real sample: the last one of its
// slice, not an average. A slice without samples gives no point. An empty list can also mean that
// the file is not open or the reading failed.
QList<HistoryPoint> LongHistory::totals(std::optional<qint64> fromMs, qint64 toMs, int columns)
{
    if (columns <= 0 || !ensureOpen())
        return {};
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    // One row per slice: SQLite takes the bare column `total` from the row of max(t).
    bool ok = query.prepare(u"WITH span (a) AS (SELECT coalesce(?, min(t)) FROM samples) "
                            u"SELECT max(t), total FROM samples, span WHERE t >= span.a AND t <= ? "
                            u"GROUP BY (t - span.a) * ? / (? - span.a + 1) ORDER BY 1"_s);
    // A typed null makes coalesce fall back to the oldest sample, so the span begins where the
    // data does. The slice is integer arithmetic: from 0 to 999 in 10 columns, t = 99 gives 990 /
    // 1000 = 0, t = 100 gives 1, and t = 999 gives 9. Without the + 1 in the divisor, the very
    // last millisecond would fall into an eleventh slice.
    query.addBindValue(fromMs ? QVariant(*fromMs) : QVariant(QMetaType(QMetaType::LongLong)));
    query.addBindValue(toMs);
    query.addBindValue(columns);
    query.addBindValue(toMs);
    ok = ok && query.exec();
    QList<HistoryPoint> points;
    while (ok && query.next())
        points.append({query.value(0).toLongLong(), query.value(1).toDouble()});
    if (!ok)
        qCWarning(lcPortfolio) << "value history: reading the totals failed:" << query.lastError().text();
    return points;
}

// The returned function holds a plain pointer to this object and must not be called after it is
// gone. Nothing is opened or read until it is called.
HistoryQuery LongHistory::query()
{
    return [this](std::optional<qint64> fromMs, qint64 toMs, int columns) { return totals(fromMs, toMs, columns); };
}

// Accounts first met in the same load share their first_seen, so the id settles their order and
// keeps it the same from call to call.
QList<LongHistory::Account> LongHistory::accounts()
{
    if (!ensureOpen())
        return {};
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    QList<Account> result;
    if (!query.exec(u"SELECT id, name FROM accounts ORDER BY first_seen, id"_s)) {
        qCWarning(lcPortfolio) << "value history: reading the accounts failed:" << query.lastError().text();
        return result;
    }
    while (query.next())
        result.append({query.value(0).toString(), query.value(1).toString()});
    return result;
}

// Reads the accounts first, for their names and order, then folds the joined rows into samples.
// The call to accounts() also opens the file, which is why m_open is enough of a check afterwards.
QList<LongHistory::Sample> LongHistory::samples(std::optional<qint64> fromMs)
{
    const QList<Account> known = accounts();
    if (!m_open)
        return {};
    QHash<QString, qsizetype> order;
    for (qsizetype i = 0; i < known.size(); ++i)
        order.insert(known[i].id, i);

    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    // The left join keeps samples that have no account values, such as those copied from the short
    // series; they come as one row with a null account.
    bool ok = query.prepare(u"SELECT s.t, s.total, v.account, v.total FROM samples s "
                            u"LEFT JOIN account_values v ON v.t = s.t WHERE s.t >= ? ORDER BY s.t"_s);
    query.addBindValue(fromMs.value_or(std::numeric_limits<qint64>::min()));
    ok = ok && query.exec();
    QList<Sample> result;
    while (ok && query.next()) {
        const qint64 t = query.value(0).toLongLong();
        // A sample with two accounts arrives as two neighbouring rows with the same t. The first
        // makes the sample and both add to it; this relies on the rows being sorted by t.
        if (result.isEmpty() || result.last().t != t)
            result.append({t, query.value(1).toDouble(), {}});
        if (query.isNull(2))
            continue;
        const QString id = query.value(2).toString();
        const qsizetype at = order.value(id, -1);
        result.last().accounts.append({id, at >= 0 ? known[at].name : QString(), query.value(3).toDouble()});
    }
    if (!ok)
        qCWarning(lcPortfolio) << "value history: reading the samples failed:" << query.lastError().text();
    // The query sorts by time alone, so the accounts within a sample are put into the order of
    // accounts() here.
    for (Sample &sample : result) {
        std::sort(sample.accounts.begin(), sample.accounts.end(), [&order](const AccountValue &a, const AccountValue &b) {
            return order.value(a.id) < order.value(b.id);
        });
    }
    return result;
}

// --- the dividend calendar's cache ----------------------------------------------------------

namespace {

// ISO text (year, month, day) sorts as the dates do, which storeHoldings() relies on when it
// compares dates in SQL. A missing date becomes a real null, so that coalesce can pass over it.
QVariant dateValue(const std::optional<QDate> &date)
{
    return date ? QVariant(date->toString(Qt::ISODate)) : QVariant(QMetaType(QMetaType::QString));
}

// Text that is no date reads as no date, just as a null does.
std::optional<QDate> dateOf(const QVariant &value)
{
    if (value.isNull())
        return std::nullopt;
    const QDate date = QDate::fromString(value.toString(), Qt::ISODate);
    return date.isValid() ? std::optional(date) : std::nullopt;
}

std::optional<qint64> msOf(const QVariant &value)
{
    return value.isNull() ? std::nullopt : std::optional(value.toLongLong());
}

} // namespace

// A reader may open a database of schema 1, which has no dividend tables and is not upgraded by
// it. Looking for one table is enough, since the schema is made in a single transaction. The
// dividend readers ask this first and return an empty result instead of failing.
bool LongHistory::hasDividendCache()
{
    if (!ensureOpen())
        return false;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    return query.exec(u"SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'dividend_events'"_s)
        && query.next() && query.value(0).toInt() == 1;
}

// Frames every write to the dividend cache. When `statements` returns false everything is rolled
// back, even without an SQL error. It must work on the query it is given, whose last error decides
// about damage, and must not call another storing method, because SQLite does not nest BEGIN.
bool LongHistory::transaction(const std::function<bool(QSqlQuery &)> &statements, const char *what)
{
    if (m_access == Access::readOnly || !ensureOpen())
        return false;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!exec(query, "BEGIN IMMEDIATE"))
        return false;
    bool ok = statements(query);
    ok = ok && exec(query, "COMMIT");
    if (!ok) {
        qCWarning(lcPortfolio) << "dividend calendar:" << what << "was not stored:" << query.lastError().text();
        // Taken before the ROLLBACK overwrites the query's last error.
        const bool damaged = isDamaged(query.lastError());
        query.exec(u"ROLLBACK"_s);
        if (damaged) {
            setAside();
            m_tried = false;
        }
    }
    return ok;
}

QList<LongHistory::DividendInstrument> LongHistory::dividendInstruments()
{
    QList<DividendInstrument> result;
    if (!hasDividendCache())
        return result;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    if (!query.exec(u"SELECT uid, ticker, pieces, held, asked_at, retry_at, empty_on FROM dividend_instruments ORDER BY uid"_s)) {
        qCWarning(lcPortfolio) << "dividend calendar: reading the instruments failed:" << query.lastError().text();
        return result;
    }
    while (query.next()) {
        result.append({query.value(0).toString(), query.value(1).toString(), query.value(2).toDouble(),
                       query.value(3).toInt() != 0, msOf(query.value(4)), msOf(query.value(5)), dateOf(query.value(6))});
    }
    return result;
}

// Sorted by instrument and then record date. A row whose record date cannot be read is passed
// over, as the record date is what tells an instrument's dividends apart.
QList<LongHistory::CachedDividend> LongHistory::cachedDividends()
{
    QList<CachedDividend> result;
    if (!hasDividendCache())
        return result;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    if (!query.exec(u"SELECT uid, record_date, payment_date, last_buy_date, declared_date, amount, currency, type, "
                    u"regularity, reminded FROM dividend_events ORDER BY uid, record_date"_s)) {
        qCWarning(lcPortfolio) << "dividend calendar: reading the dividends failed:" << query.lastError().text();
        return result;
    }
    while (query.next()) {
        CachedDividend cached;
        cached.uid = query.value(0).toString();
        const std::optional<QDate> record = dateOf(query.value(1));
        if (!record)
            continue;
        cached.event.recordDate = *record;
        cached.event.paymentDate = dateOf(query.value(2));
        cached.event.lastBuyDate = dateOf(query.value(3));
        cached.event.declaredDate = dateOf(query.value(4));
        cached.event.perShare = query.value(5).toDouble();
        cached.event.currency = query.value(6).toString();
        cached.event.type = query.value(7).toString();
        cached.event.regularity = query.value(8).toString();
        cached.reminded = query.value(9).toInt() != 0;
        result.append(std::move(cached));
    }
    return result;
}

QHash<QString, LongHistory::Rate> LongHistory::currencyRates()
{
    QHash<QString, Rate> result;
    if (!hasDividendCache())
        return result;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    if (!query.exec(u"SELECT currency, rub, at FROM currency_rates"_s)) {
        qCWarning(lcPortfolio) << "dividend calendar: reading the currencies failed:" << query.lastError().text();
        return result;
    }
    while (query.next())
        result.insert(query.value(0).toString(), {query.value(1).toDouble(), query.value(2).toLongLong()});
    return result;
}

// First marks every instrument as not held, then marks the given ones again, so whatever is
// missing from the list ends up not held; an empty list leaves none. Readers do not see the state
// in between, as it is not committed.
bool LongHistory::storeHoldings(const QList<Holding> &holdings, const QDate &today)
{
    return transaction([&](QSqlQuery &query) {
        bool ok = exec(query, "UPDATE dividend_instruments SET held = 0");
        // An instrument already known keeps its asked_at, retry_at and empty_on, so a refresh of
        // the holdings does not make it due again. A new one starts with all three null.
        ok = ok && query.prepare(u"INSERT INTO dividend_instruments (uid, ticker, pieces, held) VALUES (?, ?, ?, 1) "
                                 u"ON CONFLICT (uid) DO UPDATE SET ticker = excluded.ticker, pieces = excluded.pieces, "
                                 u"held = 1"_s);
        for (const Holding &holding : holdings) {
            if (!ok)
                break;
            query.addBindValue(holding.uid);
            query.addBindValue(holding.ticker);
            query.addBindValue(holding.pieces);
            ok = query.exec();
        }
        // What is no longer held is kept until it is past (a dividend still to be paid for shares
        // sold after the record date, say).
        const QString day = today.toString(Qt::ISODate);
        // For a share that was sold, a dividend paid today is kept and goes at the first store on
        // a later day. One without a payment date is judged by its record date.
        ok = ok
             && query.prepare(u"DELETE FROM dividend_events WHERE uid IN (SELECT uid FROM dividend_instruments "
                              u"WHERE held = 0) AND coalesce(payment_date, record_date) < ?"_s);
        query.addBindValue(day);
        ok = ok && query.exec();
        // Comes after the dividends were cleared, since it drops the instruments that have none
        // left. If such an instrument is bought again, it starts as a new one.
        ok = ok
             && exec(query, "DELETE FROM dividend_instruments WHERE held = 0 AND uid NOT IN "
                            "(SELECT uid FROM dividend_events)");
        return ok;
    }, "the holdings");
}

// The answer replaces the instrument's whole set, so a dividend the broker no longer lists
// disappears, and an empty list clears them all. To keep the set, storeDividendsKept() is the call
// to use.
bool LongHistory::storeDividends(const QString &uid, qint64 askedAt, const QList<DividendEvent> &events)
{
    return transaction([&](QSqlQuery &query) {
        // The reminders that went out, by record date, stay gone out.
        bool ok = query.prepare(u"SELECT record_date FROM dividend_events WHERE uid = ? AND reminded = 1"_s);
        query.addBindValue(uid);
        ok = ok && query.exec();
        // Collected before the rows are deleted and the query is prepared anew. The match is by
        // record date: a dividend whose payment date moved stays reminded, while one whose record
        // date moved counts as new.
        QStringList reminded;
        while (ok && query.next())
            reminded << query.value(0).toString();
        ok = ok && query.prepare(u"DELETE FROM dividend_events WHERE uid = ?"_s);
        query.addBindValue(uid);
        ok = ok && query.exec();
        ok = ok
             && query.prepare(u"INSERT OR REPLACE INTO dividend_events (uid, record_date, payment_date, last_buy_date, "
                              u"declared_date, amount, currency, type, regularity, reminded) "
                              u"VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s);
        for (const DividendEvent &event : events) {
            if (!ok)
                break;
            // An event without a record date has no key, and one without a finite amount cannot be
            // shown as money; each is left out while the others are stored.
            if (!event.recordDate.isValid() || !std::isfinite(event.perShare))
                continue;
            const QString record = event.recordDate.toString(Qt::ISODate);
            query.addBindValue(uid);
            query.addBindValue(record);
            query.addBindValue(dateValue(event.paymentDate));
            query.addBindValue(dateValue(event.lastBuyDate));
            query.addBindValue(dateValue(event.declaredDate));
            query.addBindValue(event.perShare);
            query.addBindValue(event.currency);
            query.addBindValue(event.type);
            query.addBindValue(event.regularity);
            query.addBindValue(reminded.contains(record) ? 1 : 0);
            ok = query.exec();
        }
        // Usually only the times change: the instrument is marked as asked, and a pending retry
        // and an earlier empty answer are cleared. If its row has gone in the meantime, one is
        // made that is not held, and its ticker and pieces come with the next storeHoldings() that
        // includes it.
        ok = ok
             && query.prepare(u"INSERT INTO dividend_instruments (uid, ticker, pieces, held, asked_at) "
                              u"VALUES (?, '', 0, 0, ?) ON CONFLICT (uid) DO UPDATE SET asked_at = excluded.asked_at, "
                              u"retry_at = NULL, empty_on = NULL"_s);
        query.addBindValue(uid);
        query.addBindValue(askedAt);
        ok = ok && query.exec();
        return ok;
    }, "an instrument's dividends");
}

// For an answer that leaves the cached dividends as they are. The instrument still counts as
// asked; `emptyOn` notes the day of an empty answer, and none clears an earlier note.
bool LongHistory::storeDividendsKept(const QString &uid, qint64 askedAt, std::optional<QDate> emptyOn)
{
    return transaction([&](QSqlQuery &query) {
        bool ok = query.prepare(u"UPDATE dividend_instruments SET asked_at = ?, retry_at = NULL, empty_on = ? WHERE uid = ?"_s);
        query.addBindValue(askedAt);
        query.addBindValue(dateValue(emptyOn));
        query.addBindValue(uid);
        return ok && query.exec();
    }, "an instrument's answer");
}

// Leaves asked_at alone, so a failed request does not count as an answer. An instrument that is
// not in the table changes nothing and still gives true.
bool LongHistory::storeDividendRetry(const QString &uid, qint64 retryAt)
{
    return transaction([&](QSqlQuery &query) {
        bool ok = query.prepare(u"UPDATE dividend_instruments SET retry_at = ? WHERE uid = ?"_s);
        query.addBindValue(retryAt);
        query.addBindValue(uid);
        return ok && query.exec();
    }, "a retry");
}

// True only when the dividend was found and marked, so the caller can hold back a reminder that
// could not be noted. SQLite counts a matched row even if its value stays the same, so marking it
// twice gives true both times.
bool LongHistory::storeReminded(const QString &uid, const QDate &recordDate)
{
    return transaction([&](QSqlQuery &query) {
        bool ok = query.prepare(u"UPDATE dividend_events SET reminded = 1 WHERE uid = ? AND record_date = ?"_s);
        query.addBindValue(uid);
        query.addBindValue(recordDate.toString(Qt::ISODate));
        return ok && query.exec() && query.numRowsAffected() == 1;
    }, "a reminder");
}

// A price that is not finite or not above 0 is passed over, and currencies missing from `roubles`
// are not touched: both keep their last stored price, with the time that belongs to it.
bool LongHistory::storeRates(const QHash<QString, double> &roubles, qint64 at)
{
    return transaction([&](QSqlQuery &query) {
        bool ok = query.prepare(u"INSERT OR REPLACE INTO currency_rates (currency, rub, at) VALUES (?, ?, ?)"_s);
        for (auto it = roubles.cbegin(); ok && it != roubles.cend(); ++it) {
            if (!std::isfinite(it.value()) || !(it.value() > 0))
                continue;
            query.addBindValue(it.key());
            query.addBindValue(it.value());
            query.addBindValue(at);
            ok = query.exec();
        }
        return ok;
    }, "the currencies' prices");
}

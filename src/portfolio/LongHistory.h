#pragma once

#include "broker/BrokerRecords.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

class QSqlQuery;
struct Summary;

// One point of a value series for drawing: when (milliseconds since 1970, UTC) and the total.
struct HistoryPoint
{
    qint64 t = 0;
    double total = 0;

    friend bool operator==(const HistoryPoint &, const HistoryPoint &) = default;
};

// What a chart reads: the totals recorded from `fromMs` (the first one recorded when absent) up to
// `toMs`, oldest first, at most about `columns` of them (the last of each of `columns` equal
// slices of the span). The panels get one from the composition root; none means no history.
using HistoryQuery = std::function<QList<HistoryPoint>(std::optional<qint64> fromMs, qint64 toMs, int columns)>;

// The long value history: the total and each account's total of every successful load, kept in
// an SQLite database (Qt SQL's SQLite driver) and thinned as it ages: every load of the last 48
// hours, the last of each local hour for 30 days, the last of each local day before that.
//
// The file is private to the user (0600 whatever the umask; a looser existing file is tightened).
// Several processes may write it: WAL journal, a busy timeout, one transaction per load, so a
// writer killed at any moment leaves the old or the new state. The database is opened at its
// first use, not when the object is made. Only a damaged file (SQLite finds it is no database or
// corrupt, or its quick check fails) is moved aside ("history.sqlite.damaged-<time>") with a
// warning, and a new one is started. Any other failure to open it (out of file descriptors, a
// full disk, a folder that cannot be reached or written, a permission) is no damage: the file is
// left as it is and the history does nothing for the rest of the run (logged); so it does when a
// damaged file cannot be moved aside. Another process holding the database longer than the busy
// timeout is tried again at the next use. At the first start with an empty database the 48-hour
// series of the preferences ("portfolio.history") is copied in, without account values.
//
// The same database keeps the dividend calendar's cache: for each share or fund held (and each
// held before whose dividends are not past yet), when its dividends were last asked and what they
// are, and the currencies' rouble prices. Deleting the file loses nothing else but the cache.
//
// Read only (the export): the file is opened read-only, never made, checked, changed or moved; an
// absent file (or one without the tables yet) is an empty history.
//
// Main thread only (one connection per object); each call is one small statement or transaction.
class LongHistory
{
public:
    enum class Access { readWrite, readOnly };

    struct AccountValue
    {
        QString id;
        QString name; // the account's latest name
        double total = 0;
        friend bool operator==(const AccountValue &, const AccountValue &) = default;
    };
    struct Sample
    {
        qint64 t = 0; // milliseconds since 1970, UTC
        double total = 0;
        QList<AccountValue> accounts; // empty for points copied from the 48-hour series
        friend bool operator==(const Sample &, const Sample &) = default;
    };
    struct Account
    {
        QString id;
        QString name; // the latest name recorded
        friend bool operator==(const Account &, const Account &) = default;
    };

    static constexpr qint64 keepEveryLoadMs = 48LL * 3600 * 1000;
    static constexpr qint64 keepHourlyMs = 30LL * 24 * 3600 * 1000;

    explicit LongHistory(const QString &filePath, Access access = Access::readWrite);
    ~LongHistory();
    LongHistory(const LongHistory &) = delete;
    LongHistory &operator=(const LongHistory &) = delete;

    QString filePath() const { return m_filePath; }

    // Opens the database now (it opens at the first use otherwise). False when there is none to
    // use this run; true for an absent file opened read-only (an empty history).
    bool open();

    // Does the slow part of opening on a thread of its own, so that the first use on this thread
    // finds it done: loads SQLite's driver and checks an existing file's pages. Returns at once.
    void prepareInBackground();

    // Records a load's total and account totals at summary.updatedAt, then thins what has aged
    // past 48 hours and 30 days (as of that moment), all in one transaction. False when nothing
    // was recorded (no database, a non-finite total, a write that failed).
    bool record(const Summary &summary);
    bool record(const Sample &sample);

    // See HistoryQuery. One statement.
    QList<HistoryPoint> totals(std::optional<qint64> fromMs, qint64 toMs, int columns);
    // A HistoryQuery over this object (which must outlive it).
    HistoryQuery query();

    // Every sample from `fromMs` on (all when absent), oldest first, with its account values in
    // the order of accounts().
    QList<Sample> samples(std::optional<qint64> fromMs = std::nullopt);
    // Every account ever recorded, in the order they were first seen.
    QList<Account> accounts();

    // --- the dividend calendar's cache ---
    struct DividendInstrument
    {
        QString uid; // the broker's instrument id
        QString ticker;
        double pieces = 0; // held over every open account when last loaded
        bool held = false; // in the portfolio at the last load
        std::optional<qint64> askedAt; // when its dividends last came (milliseconds since 1970)
        std::optional<qint64> retryAt; // after a failed ask: not asked again before this
        // The day an empty answer came that is not believed yet (the instrument had dividends
        // ahead): it is believed when the next day's answer is empty too.
        std::optional<QDate> emptyOn;
        friend bool operator==(const DividendInstrument &, const DividendInstrument &) = default;
    };
    struct CachedDividend
    {
        QString uid;
        DividendEvent event;
        bool reminded = false; // its last-day reminder has gone out
        friend bool operator==(const CachedDividend &, const CachedDividend &) = default;
    };
    struct Holding
    {
        QString uid;
        QString ticker;
        double pieces = 0;
        friend bool operator==(const Holding &, const Holding &) = default;
    };
    struct Rate
    {
        double roubles = 0; // for one unit
        qint64 at = 0;      // when it was found (milliseconds since 1970)
    };

    // Every instrument of the cache, in the order of their ids; their dividends, by instrument and
    // record date; the currencies' prices by ISO code ("USD"). Empty when there is no cache (an
    // older database read only, no database).
    QList<DividendInstrument> dividendInstruments();
    QList<CachedDividend> cachedDividends();
    QHash<QString, Rate> currencyRates();

    // The shares and funds held now (one transaction): their tickers and pieces; every other
    // instrument is no longer held, and once such an instrument's dividends are past (before
    // `today`) they are dropped, and so is the instrument when it has none left.
    bool storeHoldings(const QList<Holding> &holdings, const QDate &today);
    // An answer for one instrument: its dividends become `events` (a reminder that went out for a
    // record date stays gone out), asked at `askedAt`, no retry or doubted empty answer pending.
    bool storeDividends(const QString &uid, qint64 askedAt, const QList<DividendEvent> &events);
    // An answer that leaves the cached dividends as they are: when it came, and the day of an empty
    // answer not believed yet (none: there is none).
    bool storeDividendsKept(const QString &uid, qint64 askedAt, std::optional<QDate> emptyOn);
    // A failed ask: not asked again before `retryAt`.
    bool storeDividendRetry(const QString &uid, qint64 retryAt);
    // The reminder of one dividend has gone out; false when that could not be stored.
    bool storeReminded(const QString &uid, const QDate &recordDate);
    bool storeRates(const QHash<QString, double> &roubles, qint64 at);

private:
    // opened; busy (another process holds it: tried again at the next use); damaged (set aside
    // and started anew); failed (left alone: no history this run); absent (read only: empty).
    enum class Outcome { opened, busy, damaged, failed, absent };
    // What prepareInBackground found: not yet known, the file's pages are sound, or they are not.
    enum class Check { unknown, sound, damaged };
    bool ensureOpen();
    // `checked`: what is known of the file's pages already (unknown: they are checked now).
    Outcome openFile(Check checked);
    void close();
    bool setAside();
    bool copyShortSeries();
    // One load's transaction; `damaged` tells whether it failed on a damaged file.
    bool write(const Sample &sample, bool &damaged);
    bool thin(qint64 nowMs);
    // Whether the open database has the dividend calendar's tables (an older one read only has not).
    bool hasDividendCache();
    // Runs `statements` in one transaction on the open database; false (rolled back) on a failure.
    bool transaction(const std::function<bool(QSqlQuery &)> &statements, const char *what);

    QString m_filePath;
    QString m_connection;
    Access m_access;
    bool m_tried = false; // an open was attempted; m_open says whether it worked
    bool m_open = false;
    bool m_absent = false; // read only: there is no database (yet)
    std::atomic<Check> m_check{Check::unknown}; // written once by the preparing thread
    std::thread m_preparing;
};

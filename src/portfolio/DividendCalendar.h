#pragma once

#include "broker/BrokerRecords.h"
#include "portfolio/LongHistory.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class Broker;
class DividendReminder;
class NotificationSink;
class SpeechSpeaker;

// One upcoming dividend of a share or fund held, as the calendar shows it.
struct DividendRow {
    QString uid; // the broker's instrument id
    QString ticker;
    DividendEvent event;
    double pieces = 0;   // held over every open account
    QDate date;          // the payment date, else the record date
    bool recordDateOnly = false; // no payment date is known
    double amount = 0;   // per share × pieces, in event.currency
    // The amount in roubles: converted at the currency's last price for another currency (then
    // `converted`); none when that price is not known.
    std::optional<double> roubles;
    bool converted = false;
    bool buyByAhead = false; // the last buy date is known and not past
    bool operator==(const DividendRow &) const = default;
};

namespace DividendRows {

// Rows for the dividends whose payment date (else record date) lies from `today` to this many
// days later.
inline constexpr int windowDays = 90;
// The tax the footer takes off the sum.
inline constexpr double taxRate = 0.13;

// The shares and funds (instrument types "share" and "etf") with a positive quantity, summed over
// the accounts per instrument id (the FIGI for a position without one), in the order first met.
// Positions without either are left out.
QList<LongHistory::Holding> holdings(const QList<BrokerAccount> &accounts);

// The upcoming rows from the cache, sorted by date, then ticker, then record date: the held
// instruments' dividends within the window, cancelled ones left out.
QList<DividendRow> upcoming(const QList<LongHistory::DividendInstrument> &instruments,
                            const QList<LongHistory::CachedDividend> &dividends,
                            const QHash<QString, LongHistory::Rate> &rates, const QDate &today);
// The same, read from the cache of `history`.
QList<DividendRow> upcoming(LongHistory &history, const QDate &today);

// The sum in roubles of the rows whose rouble amount is known, and whether any of it is converted.
double totalRoubles(const QList<DividendRow> &rows);
bool anyConverted(const QList<DividendRow> &rows);

} // namespace DividendRows

// The dividend calendar of the running program: after each load it asks the broker for the
// dividends of every share and fund held, keeps them in the state database (LongHistory) and
// publishes the upcoming ones (rows(), rowsChanged).
//
// Requests: never while a load runs; one at a time from a queue, at least `spacingMs` apart; each
// instrument at most once per Moscow calendar day (the cache's "asked at" decides, also across
// restarts), a newly held one at once (at the head of the queue). A refusal for the request limit
// pauses the queue until the reset the broker gave, else a minute, and asks the instrument
// again; any other failure keeps the cache and leaves the instrument for an hour. An empty answer
// for an instrument with dividends ahead is believed only when the next day's is empty too.
// Foreign-currency dividends ahead bring one request of the currencies' prices a day.
//
// The last-day reminder (preference dividendCalendar.remind, off by default): once per dividend,
// from the morning greeting's time of the eve of its last buy date, posted and spoken through
// the DividendReminder; stored as gone out before it goes out.
class DividendCalendar : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 spacingMs = 3000;
    static constexpr qint64 rateLimitPauseMs = 60'000;
    static constexpr qint64 retryAfterFailureMs = 3'600'000;
    static constexpr int daysBack = 60;
    static constexpr int daysAhead = 365;

    // Runs `fire` after `delayMs` (the default: a single-shot timer on the calendar). Tests hand
    // in their own and fire it themselves, moving the clock (Clock::setNowFunction).
    using Schedule = std::function<void(qint64 delayMs, std::function<void()> fire)>;

    // `history` (may be null: then nothing is cached, asked or shown) must outlive it, as must
    // `sink` and `speaker` (may be null).
    DividendCalendar(LongHistory *history, NotificationSink *sink, SpeechSpeaker *speaker, QObject *parent = nullptr);
    ~DividendCalendar() override;

    void setSchedule(Schedule schedule) { m_schedule = std::move(schedule); }

    // Whether loads lead to requests (off for a one-shot command: it only shows the cache), and
    // whether the reminders go out (the running program's).
    void setAsks(bool asks) { m_asks = asks; }
    bool asks() const { return m_asks; }
    void setReminds(bool reminds) { m_reminds = reminds; }

    // A load began: nothing is sent until it ends.
    void loadStarted();
    // A load ended: with the accounts it found (none: it failed or went stale, and the holdings
    // stay as they were), from `broker`. Stores the holdings, queues what is due, shows the cache.
    void loadEnded(Broker *broker, const std::optional<QList<BrokerAccount>> &accounts);

    // The upcoming rows shown.
    const QList<DividendRow> &rows() const { return m_rows; }
    // Shows these rows instead (demo mode); nothing is asked.
    void setRows(const QList<DividendRow> &rows);

    // The instruments waiting in the queue, in order, and whether a request is out.
    QStringList queued() const;
    bool isAsking() const { return m_asking; }

    // The broker's (Moscow) day of a moment.
    static QDate brokerDay(const QDateTime &moment);

signals:
    void rowsChanged(const QList<DividendRow> &rows);

private:
    struct Job {
        QString uid; // empty: the currencies' prices
    };
    void queueDue();
    void pump();
    QCoro::Task<> send(Job job);
    void answered(const QString &uid, const InstrumentDividends &answer);
    void showCache();
    void remindDue();

    LongHistory *m_history;
    DividendReminder *m_reminder; // owned (child)
    Schedule m_schedule;
    QPointer<Broker> m_broker;
    QList<Job> m_queue;
    QList<DividendRow> m_rows;
    bool m_asks = true;
    bool m_reminds = true;
    bool m_loadRunning = false;
    bool m_asking = false;
    std::optional<QString> m_inFlight; // the job whose request is out
    bool m_waiting = false; // a scheduled pump is pending
    std::optional<qint64> m_lastSentMs;
    qint64 m_pausedUntilMs = 0;
    // What was stored last (its digest: a portfolio of thousands of positions is not kept twice),
    // and on which day: the same holdings on the same day are not written again at every refresh.
    QByteArray m_storedHoldings;
    QDate m_holdingsStoredOn;
    std::optional<QDate> m_ratesAskedOn; // one request of the prices a day, also when it fails
};


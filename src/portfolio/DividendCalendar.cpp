/*
 * Turns the broker's positions and the cached dividends into dated rows, and keeps that cache
 * fresh through a paced queue of requests. A finished load stores the holdings, rebuilds the rows,
 * sends due reminders, then fills the queue and starts it. Sending takes one job off, waits for
 * the broker, writes the answer to the cache, rebuilds the rows and goes on to the next job. The
 * rows have to be rebuilt before reminders and queueing, since both read them. Two calendars of
 * days are in use: requests count Moscow days, while the rows shown and the reminders go by the
 * local date.
 */
#include "portfolio/DividendCalendar.h"

#include "announcements/DividendReminder.h"
#include "broker/Broker.h"
#include "core/Clock.h"
#include "core/Logging.h"
#include "settings/Config.h"

#include <QCryptographicHash>
#include <QSet>
#include <QTimeZone>
#include <QTimer>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

// --- the rows --------------------------------------------------------------------------------

namespace DividendRows {

// Merges through an index from instrument id to place in the list, so the order of first meeting
// survives. 10 pieces in one account and 5 of the same id in another give one holding of 15.
QList<LongHistory::Holding> holdings(const QList<BrokerAccount> &accounts)
{
    QList<LongHistory::Holding> held;
    QHash<QString, qsizetype> at;
    for (const BrokerAccount &account : accounts) {
        for (const BrokerPosition &position : account.positions) {
            const QString type = position.instrumentType.value_or(QString());
            if (type != "share"_L1 && type != "etf"_L1)
                continue;
            // Written as a negation so that NaN is refused too; infinity passes the first test and
            // falls at the second.
            if (!(position.quantity > 0) || !std::isfinite(position.quantity))
                continue;
            // The broker's instrument id; its FIGI names it too when a position comes without one.
            QString uid = position.instrumentUid.value_or(QString());
            if (uid.isEmpty())
                uid = position.figi.value_or(QString());
            if (uid.isEmpty())
                continue;
            // A repeated instrument adds its quantity only; the ticker stays the one met first.
            if (const auto found = at.constFind(uid); found != at.cend()) {
                held[*found].pieces += position.quantity;
                continue;
            }
            at.insert(uid, held.size());
            held.append({uid, position.ticker.value_or(position.figi.value_or(uid)), position.quantity});
        }
    }
    return held;
}

// Joins dividends to instruments by uid. The cache may still hold dividends of an instrument that
// has been sold or is not listed; those give no row.
QList<DividendRow> upcoming(const QList<LongHistory::DividendInstrument> &instruments,
                            const QList<LongHistory::CachedDividend> &dividends,
                            const QHash<QString, LongHistory::Rate> &rates, const QDate &today)
{
    QHash<QString, LongHistory::DividendInstrument> byUid;
    for (const LongHistory::DividendInstrument &instrument : instruments)
        byUid.insert(instrument.uid, instrument);
    // The last day is included: from 1 March, 90 days reach to 30 May, and a dividend dated 30 May
    // still shows.
    const QDate last = today.addDays(windowDays);
    QList<DividendRow> rows;
    for (const LongHistory::CachedDividend &cached : dividends) {
        const auto instrument = byUid.constFind(cached.uid);
        if (instrument == byUid.cend() || !instrument->held || !(instrument->pieces > 0))
            continue;
        const DividendEvent &event = cached.event;
        if (event.cancelled())
            continue;
        DividendRow row;
        row.uid = cached.uid;
        row.ticker = instrument->ticker;
        row.event = event;
        row.pieces = instrument->pieces;
        row.recordDateOnly = !event.paymentDate;
        row.date = event.paymentDate.value_or(event.recordDate);
        if (row.date < today || row.date > last)
            continue;
        row.amount = event.perShare * row.pieces;
        // An empty currency counts as roubles. For another one, 2.5 per share on 40 pieces is an
        // amount of 100, and at 90 roubles a unit 9000 roubles. Without a price above 0 the row
        // stays, with its amount but no rouble value.
        if (event.currency.isEmpty() || event.currency == "RUB"_L1) {
            row.roubles = row.amount;
        } else if (const auto rate = rates.constFind(event.currency); rate != rates.cend() && rate->roubles > 0) {
            row.roubles = row.amount * rate->roubles;
            row.converted = true;
        }
        // Today still counts as ahead.
        row.buyByAhead = event.lastBuyDate && *event.lastBuyDate >= today;
        rows.append(std::move(row));
    }
    // The ticker and record date break ties because std::sort does not keep the order of equal
    // elements; a shuffled list would look like a change to setRows.
    std::sort(rows.begin(), rows.end(), [](const DividendRow &a, const DividendRow &b) {
        if (a.date != b.date)
            return a.date < b.date;
        if (a.ticker != b.ticker)
            return a.ticker < b.ticker;
        return a.event.recordDate < b.event.recordDate;
    });
    return rows;
}

QList<DividendRow> upcoming(LongHistory &history, const QDate &today)
{
    return upcoming(history.dividendInstruments(), history.cachedDividends(), history.currencyRates(), today);
}

double totalRoubles(const QList<DividendRow> &rows)
{
    double total = 0;
    // A row without a rouble value adds 0, so the sum can be lower than what will be paid.
    for (const DividendRow &row : rows)
        total += row.roubles.value_or(0);
    return total;
}

bool anyConverted(const QList<DividendRow> &rows)
{
    return std::any_of(rows.begin(), rows.end(), [](const DividendRow &row) { return row.converted; });
}

} // namespace DividendRows

// --- the calendar ----------------------------------------------------------------------------

namespace {

// A digest of the list: equal lists give equal digests, and lists that differ different ones (bar a
// collision of SHA-256). Each text goes in with its length, so that no two lists run together
// into the same bytes, and the pieces (positive and finite) as their bytes, which compare as the
// numbers do.
QByteArray holdingsDigest(const QList<LongHistory::Holding> &holdings)
{
    // Lengths and numbers go in as this machine's raw bytes, which is enough because the digest is
    // compared only within the running program. The order of the holdings counts: the same ones in
    // another order give another digest, which costs just one more write.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const auto addText = [&hash](const QString &text) {
        const qsizetype size = text.size();
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(&size), sizeof size));
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(text.constData()), size * qsizetype(sizeof(QChar))));
    };
    for (const LongHistory::Holding &holding : holdings) {
        addText(holding.uid);
        addText(holding.ticker);
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(&holding.pieces), sizeof holding.pieces));
    }
    return hash.result();
}

} // namespace

DividendCalendar::DividendCalendar(LongHistory *history, NotificationSink *sink, SpeechSpeaker *speaker, QObject *parent)
    : QObject(parent)
    , m_history(history)
    , m_reminder(new DividendReminder(sink, speaker, this))
{
    m_schedule = [this](qint64 delayMs, std::function<void()> fire) {
        // With the calendar as its context, the timer does not fire once the calendar is
        // destroyed.
        QTimer::singleShot(std::chrono::milliseconds(delayMs), this, std::move(fire));
    };
}

DividendCalendar::~DividendCalendar() = default;

// Decides when a new day of requests starts, whatever the computer's own zone: 22:30 UTC on 1
// March is 01:30 in Moscow, so it belongs to 2 March.
QDate DividendCalendar::brokerDay(const QDateTime &moment)
{
    // Moscow has kept UTC+3 all year since 2014; the zone's rules when the system has them.
    static const QTimeZone moscow = [] {
        const QTimeZone zone("Europe/Moscow");
        return zone.isValid() ? zone : QTimeZone(3 * 3600);
    }();
    return moment.toTimeZone(moscow).date();
}

// The job for the currencies' prices appears here as an empty string.
QStringList DividendCalendar::queued() const
{
    QStringList uids;
    for (const Job &job : m_queue)
        uids << job.uid;
    return uids;
}

void DividendCalendar::setRows(const QList<DividendRow> &rows)
{
    // Unchanged rows emit no signal, so callers may rebuild the list as often as they like.
    if (rows == m_rows)
        return;
    m_rows = rows;
    emit rowsChanged(m_rows);
}

void DividendCalendar::loadStarted()
{
    m_loadRunning = true;
}

void DividendCalendar::loadEnded(Broker *broker, const std::optional<QList<BrokerAccount>> &accounts)
{
    // Cleared before anything else, as pump() sends nothing while it is set.
    m_loadRunning = false;
    if (!m_history)
        return;
    m_broker = broker;
    const QDate today = brokerDay(Clock::now());
    if (accounts) {
        const QList<LongHistory::Holding> holdings = DividendRows::holdings(*accounts);
        QByteArray digest = holdingsDigest(holdings);
        // The day is compared as well, so the first load of a new day writes the holdings even
        // when they are the same.
        if (today != m_holdingsStoredOn || digest != m_storedHoldings) {
            // Remembered only after a successful write; a failed one is tried again at the next
            // load.
            if (m_history->storeHoldings(holdings, today)) {
                m_storedHoldings = std::move(digest);
                m_holdingsStoredOn = today;
            }
        }
    }
    showCache();
    if (m_reminds)
        remindDue();
    if (m_asks && broker && broker->readsDividendCalendar()) {
        queueDue();
        pump();
    }
}

void DividendCalendar::showCache()
{
    if (!m_history)
        return;
    setRows(DividendRows::upcoming(*m_history, Clock::now().toLocalTime().date()));
}

// Can be called again at any time without queueing a job twice. It needs m_history, which both
// callers have checked, and it only fills the queue: sending is left to pump().
void DividendCalendar::queueDue()
{
    const QDateTime now = Clock::now();
    const qint64 nowMs = now.toMSecsSinceEpoch();
    const QDate today = brokerDay(now);
    QSet<QString> waiting;
    for (const Job &job : std::as_const(m_queue))
        waiting.insert(job.uid);
    // The job being sent has already left the queue. Without this, the queueDue() at the end of
    // answered() could queue the very instrument just answered.
    if (m_inFlight)
        waiting.insert(*m_inFlight);
    const QList<LongHistory::DividendInstrument> instruments = m_history->dividendInstruments();
    QList<Job> fresh;
    QList<Job> due;
    for (const LongHistory::DividendInstrument &instrument : instruments) {
        if (!instrument.held || waiting.contains(instrument.uid))
            continue;
        if (instrument.retryAt && *instrument.retryAt > nowMs)
            continue;
        if (!instrument.askedAt)
            fresh.append({instrument.uid}); // newly held: at once
        else if (brokerDay(QDateTime::fromMSecsSinceEpoch(*instrument.askedAt, Qt::UTC)) < today)
            due.append({instrument.uid});
    }
    // The prices of the currencies the rows ahead are paid in, once a day.
    bool ratesWanted = false;
    // The empty uid stands for the prices job, so this also holds back a second one while the
    // first is queued or out.
    if (m_ratesAskedOn != today && !waiting.contains(QString())) {
        const QHash<QString, LongHistory::Rate> rates = m_history->currencyRates();
        for (const DividendRow &row : std::as_const(m_rows)) {
            const QString currency = row.event.currency;
            if (currency.isEmpty() || currency == "RUB"_L1)
                continue;
            const auto rate = rates.constFind(currency);
            if (rate == rates.cend() || brokerDay(QDateTime::fromMSecsSinceEpoch(rate->at, Qt::UTC)) < today)
                ratesWanted = true;
        }
    }
    // With C already waiting, A newly held and B due, the queue becomes A, C, B. The prices go
    // last, and send() collects the currencies when their turn comes, so those brought by earlier
    // answers are included.
    m_queue = fresh + m_queue + due;
    if (ratesWanted)
        m_queue.append({QString()});
}

// Sends one job at most; the end of each request calls it again, which drains the queue. A load
// that starts meanwhile does not stop the request already out, only the next one.
void DividendCalendar::pump()
{
    if (m_asking || m_waiting || m_loadRunning || m_queue.isEmpty() || !m_broker || !m_asks
        || !m_broker->readsDividendCalendar())
        return;
    const qint64 now = Clock::now().toMSecsSinceEpoch();
    // The later of the spacing and the pause decides. Last sent at 10,000 ms with no pause, and
    // now at 11,500: due at 13,000, so it waits 1,500 ms.
    qint64 due = std::max(m_lastSentMs ? *m_lastSentMs + spacingMs : now, m_pausedUntilMs);
    if (now < due) {
        // Keeps further calls from scheduling a second wake-up. When it fires, pump() checks every
        // condition anew, since a load may have begun in between.
        m_waiting = true;
        const QPointer<DividendCalendar> self(this);
        m_schedule(due - now, [self] {
            if (!self)
                return;
            self->m_waiting = false;
            self->pump();
        });
        return;
    }
    const Job job = m_queue.takeFirst();
    // Set before send() is called, because a QCoro task runs at once up to its first suspension
    // and may even finish there. The spacing therefore counts from one sending to the next, not
    // from the answer.
    m_asking = true;
    m_inFlight = job.uid;
    m_lastSentMs = now;
    QCoro::connect(send(job), this, [this] {
        // Both are reset before pump(), which would otherwise return at once and leave the queue
        // standing.
        m_asking = false;
        m_inFlight.reset();
        pump();
    });
}

// The job is taken by value, as the coroutine outlives the caller's copy. After each wait `self`
// is checked before any member is touched, since the calendar may be gone by then.
QCoro::Task<> DividendCalendar::send(Job job)
{
    const QPointer<DividendCalendar> self(this);
    const QPointer<Broker> broker = m_broker;
    const QDateTime now = Clock::now();
    const QDate today = brokerDay(now);
    if (!broker)
        co_return;
    if (job.uid.isEmpty()) {
        m_ratesAskedOn = today;
        QStringList currencies;
        for (const DividendRow &row : std::as_const(m_rows)) {
            if (!row.event.currency.isEmpty() && row.event.currency != "RUB"_L1 && !currencies.contains(row.event.currency))
                currencies << row.event.currency;
        }
        const QHash<QString, double> rates = co_await broker->roublesPer(currencies);
        if (!self || !m_history)
            co_return;
        // Stamped with the time of the answer; queueDue() later compares that day with the current
        // one.
        if (!rates.isEmpty() && m_history->storeRates(rates, Clock::now().toMSecsSinceEpoch()))
            showCache();
        co_return;
    }
    qCDebug(lcPortfolio) << "dividend calendar: asking for" << job.uid;
    const QDate from = today.addDays(-daysBack);
    const QDate to = today.addDays(daysAhead);
    const InstrumentDividends answer = co_await broker->dividendEvents(job.uid, from, to);
    if (!self)
        co_return;
    answered(job.uid, answer);
}

// Runs while the job still counts as in flight, and leaves the next sending to the end of the
// request in pump().
void DividendCalendar::answered(const QString &uid, const InstrumentDividends &answer)
{
    if (!m_history)
        return;
    const QDateTime now = Clock::now();
    const qint64 nowMs = now.toMSecsSinceEpoch();
    switch (answer.outcome) {
    case InstrumentDividends::Outcome::rateLimited: {
        // A given wait of 30 seconds becomes 30,000 ms. The pause holds back the whole queue, not
        // just this instrument.
        const qint64 pause = answer.retryAfterSeconds ? qint64(*answer.retryAfterSeconds) * 1000 : rateLimitPauseMs;
        m_pausedUntilMs = nowMs + pause;
        qCWarning(lcPortfolio) << "dividend calendar: the broker's request limit is reached; pausing for"
                               << pause / 1000 << "s";
        // Asked again after the others waiting, so one refused instrument never holds them up.
        m_queue.append({uid});
        return;
    }
    case InstrumentDividends::Outcome::failed:
        qCWarning(lcPortfolio) << "dividend calendar: no answer for" << uid << "; the cache stays, asked again in an hour";
        // No timer is set: the instrument returns when queueDue() next runs after that time,
        // following a load or another instrument's answer.
        m_history->storeDividendRetry(uid, nowMs + retryAfterFailureMs);
        return;
    case InstrumentDividends::Outcome::answered:
        break;
    }

    const QDate today = brokerDay(now);
    if (answer.events.isEmpty()) {
        // Had it dividends ahead? An empty answer then is believed only when the next day's is too.
        bool hadAhead = false;
        for (const LongHistory::CachedDividend &cached : m_history->cachedDividends()) {
            if (cached.uid == uid && !cached.event.cancelled()
                && cached.event.paymentDate.value_or(cached.event.recordDate) >= today)
                hadAhead = true;
        }
        std::optional<QDate> emptyOn;
        for (const LongHistory::DividendInstrument &instrument : m_history->dividendInstruments()) {
            if (instrument.uid == uid)
                emptyOn = instrument.emptyOn;
        }
        // Empty on Monday with dividends cached ahead: they are kept and Monday is noted. Another
        // empty answer on Monday changes nothing; one on Tuesday finds the noted day past and
        // replaces the cached dividends with the empty list.
        if (hadAhead && (!emptyOn || *emptyOn >= today)) {
            qCDebug(lcPortfolio) << "dividend calendar: an empty answer for" << uid << "is not believed before tomorrow's";
            // Passes on the first empty day if one is noted, so that a repeat does not push the
            // date forward.
            m_history->storeDividendsKept(uid, nowMs, emptyOn.value_or(today));
            return;
        }
    }
    if (m_history->storeDividends(uid, nowMs, answer.events))
        showCache();
    // A new currency may have come with it.
    queueDue();
}

// Runs at the end of a load and has no timer, so a reminder goes out with the first load after the
// morning time.
void DividendCalendar::remindDue()
{
    if (!Config::read(Keys::dividendCalendarRemind))
        return;
    const QDateTime now = Clock::now().toLocalTime();
    const QDate tomorrow = now.date().addDays(1);
    const QDateTime morning(now.date(), QTime(Config::read(Keys::morningHour), Config::read(Keys::morningMinute)));
    // With 9:00 set, a load at 8:40 sends nothing and one at 9:10 does. An invalid time sets no
    // lower limit.
    if (morning.isValid() && now < morning)
        return;
    // What has gone out is read from the cache rather than kept in memory, keyed by instrument and
    // record date, so two dividends of one share are reminded separately.
    QSet<QString> reminded;
    for (const LongHistory::CachedDividend &cached : m_history->cachedDividends()) {
        if (cached.reminded)
            reminded.insert(cached.uid + u'/' + cached.event.recordDate.toString(Qt::ISODate));
    }
    for (const DividendRow &row : std::as_const(m_rows)) {
        // A row without a last buy date never equals tomorrow and is passed over.
        if (row.event.lastBuyDate != tomorrow)
            continue;
        const QString id = row.uid + u'/' + row.event.recordDate.toString(Qt::ISODate);
        if (reminded.contains(id))
            continue;
        // Stored before it goes out: a restart never repeats it, and one that cannot be stored
        // does not go out.
        if (!m_history->storeReminded(row.uid, row.event.recordDate))
            continue;
        DividendReminder::Subject subject;
        subject.id = row.uid + u'-' + row.event.recordDate.toString(u"yyyyMMdd"_s);
        subject.ticker = row.ticker;
        subject.pieces = row.pieces;
        // May be unset when the currency has no known price; the amount and its currency go along
        // for that case.
        subject.roubles = row.roubles;
        subject.amount = row.amount;
        subject.currency = row.event.currency;
        m_reminder->announce(subject);
    }
}

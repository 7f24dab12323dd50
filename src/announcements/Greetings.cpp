// The two daily spoken greetings: their timers and their text.
#include "announcements/Greetings.h"

#include "core/Clock.h"
#include "core/Format.h"
#include "core/Localization.h"
#include "core/Logging.h"
#include "core/SleepWatcher.h"
#include "settings/Config.h"

#include <QPointer>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// The earliest moment at which the local clock reads `time` on `date`: on the day the clocks go
// back, a time in the repeated hour is read twice and the first counts. None when the clocks skip
// it. (Only instants are converted to local time here; a local reading alone may be ambiguous.)
std::optional<QDateTime> firstLocalMoment(const QDate &date, const QTime &time)
{
    // The reading counted as UTC; an instant shows it when it lies one of the zone's offsets
    // before that. The offsets in force a day and a half either side are every offset that
    // can apply to it.
    const qint64 reading = QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
    constexpr qint64 dayAndAHalf = 36 * 3600 * 1000;
    std::optional<QDateTime> first;
    for (const qint64 probe : {reading - dayAndAHalf, reading, reading + dayAndAHalf}) {
        const qint64 offset = QDateTime::fromMSecsSinceEpoch(probe, Qt::LocalTime).offsetFromUtc();
        const QDateTime candidate = QDateTime::fromMSecsSinceEpoch(reading - offset * 1000, Qt::LocalTime);
        if (candidate.date() == date && candidate.time() == time && (!first || candidate < *first))
            first = candidate;
    }
    return first;
}

// When the greeting for `time` on `date` is due: the first moment the clock reads it, or when
// the clocks skip it (the spring change), the first whole minute after it that they show.
std::optional<QDateTime> greetingMomentOn(const QDate &date, const QTime &time)
{
    QDateTime reading(date, time, Qt::UTC); // stepped as a plain calendar, without a zone
    // A zone has skipped at most a whole day.
    for (int minutes = 0; minutes <= 24 * 60; ++minutes) {
        if (const auto moment = firstLocalMoment(reading.date(), reading.time()))
            return moment;
        reading = reading.addSecs(60);
    }
    return std::nullopt;
}

} // namespace

QString GreetingScheduler::kindKey(bool morning)
{
    return morning ? u"morning"_s : u"evening"_s;
}

GreetingScheduler::GreetingScheduler(QObject *parent)
    : QObject(parent)
{
}

void GreetingScheduler::schedule()
{
    qDeleteAll(m_timers);
    m_timers.clear();
    scheduleOne(Config::read(Keys::morningHour), Config::read(Keys::morningMinute), true);
    scheduleOne(Config::read(Keys::eveningHour), Config::read(Keys::eveningMinute), false);
}

void GreetingScheduler::followWakeUps(SleepWatcher *watcher)
{
    if (!watcher || m_sleep == watcher)
        return;
    m_sleep = watcher;
    // Woken up: the timers slept too.
    connect(watcher, &SleepWatcher::wokeUp, this, &GreetingScheduler::schedule);
}

std::optional<QDateTime> GreetingScheduler::nextMoment(int hour, int minute, const QDateTime &now)
{
    // Local wall-clock time: across a daylight-saving change 07:00 stays 07:00.
    const QTime time(hour, minute, 0);
    if (!time.isValid()) // out of range (only ever written by hand)
        return std::nullopt;
    const QDate today = now.toLocalTime().date();
    std::optional<QDateTime> moment = greetingMomentOn(today, time);
    // Passed, or too close to be worth a timer: tomorrow's. Today's second 02:30 on the day the
    // clocks go back is never a moment of its own, so that greeting is spoken once.
    if (!moment || now.msecsTo(*moment) < 1000)
        moment = greetingMomentOn(today.addDays(1), time);
    return moment;
}

void GreetingScheduler::scheduleOne(int hour, int minute, bool isMorning)
{
    const QDateTime now = Clock::now();
    const auto moment = nextMoment(hour, minute, now);
    if (!moment)
        return;
    const qint64 delay = std::max<qint64>(0, now.msecsTo(*moment));

    // The timers belong to the object the greetings are for, and go with it.
    auto *timer = new QTimer(parent() ? parent() : this);
    timer->setObjectName(u"greeting."_s + kindKey(isMorning));
    timer->setSingleShot(true);
    // Whole seconds are precise enough here, and cost no extra wake-ups.
    timer->setTimerType(Qt::VeryCoarseTimer);
    timer->setInterval(std::chrono::milliseconds(delay));
    timer->setProperty("due", *moment);
    const QDateTime due = *moment;
    connect(timer, &QTimer::timeout, this, [this, isMorning, due] { timerFired(isMorning, due); });
    timer->start();
    m_timers.append(timer);
}

QList<GreetingScheduler::Scheduled> GreetingScheduler::scheduled() const
{
    QList<Scheduled> list;
    for (const QTimer *timer : m_timers) {
        list.append({timer->objectName() == "greeting.morning"_L1, timer->property("due").toDateTime(),
                     std::chrono::milliseconds(timer->intervalAsDuration()).count()});
    }
    return list;
}

void GreetingScheduler::timerFired(bool morning, const QDateTime &due)
{
    QPointer<GreetingScheduler> self(this);
    // A monotonic timer stands still while the machine sleeps: one that fires long after its
    // moment speaks nothing (a greeting missed while asleep is not made up) and only sets the
    // next day's times.
    if (due.msecsTo(Clock::now()) <= lateLimitMs)
        emit greetingDue(morning);
    else
        qCDebug(lcAnnouncements) << "greeting timer fired late, skipped:" << kindKey(morning);
    if (self)
        schedule();
}

QString GreetingScheduler::text(bool morning, double totalValue, std::optional<double> change24hAmount,
                                std::optional<double> change24hPercent)
{
    const QString name = Config::ownerName();
    QString salutation;
    if (!name.isEmpty()) {
        salutation = morning ? L10n::t(u"Доброе утро, "_s + name + u"!!!"_s, u"Good morning, "_s + name + u"!!!"_s)
                             : L10n::t(u"Добрый вечер, "_s + name + u"!!!"_s, u"Good evening, "_s + name + u"!!!"_s);
    } else {
        salutation = morning ? L10n::t(u"Доброе утро!!!"_s, u"Good morning!!!"_s)
                             : L10n::t(u"Добрый вечер!!!"_s, u"Good evening!!!"_s);
    }
    if (Config::read(Keys::privacyMode)) {
        // Amounts hidden: the day's change in percent alone, when there is one.
        if (!change24hAmount || !change24hPercent)
            return salutation;
        // "на одну десятую процента" (Russian puts the size of a change in the accusative).
        const QString change = Format::pctSpokenChange(*change24hPercent);
        return salutation + u' '
               + (*change24hAmount >= 0
                      ? L10n::t(u"За прошедшие сутки портфель вырос "_s + change + u'.',
                                u"Over the past day, your portfolio is up "_s + change + u'.')
                      : L10n::t(u"За прошедшие сутки портфель снизился "_s + change + u'.',
                                u"Over the past day, your portfolio is down "_s + change + u'.'));
    }
    const QString total = Format::rubSpoken(totalValue);
    QString text = salutation + u' '
                   + L10n::t(u"Ваш портфель составляет "_s + total + u'.', u"Your portfolio amounts to "_s + total + u'.');

    if (change24hAmount && change24hPercent) {
        const double amount = *change24hAmount;
        const QString percent = Format::pctSpoken(*change24hPercent);
        QString sentence;
        if (amount >= 0) {
            const QString rub = Format::rubSpoken(amount);
            sentence = L10n::t(u"За прошедшие сутки прибыль составила "_s + rub + u", это плюс "_s + percent + u'.',
                               u"Over the past day, your profit was "_s + rub + u", that's plus "_s + percent + u'.');
        } else {
            const QString rub = Format::rubSpoken(-amount);
            sentence = L10n::t(u"За прошедшие сутки убыток составил "_s + rub + u", это минус "_s + percent + u'.',
                               u"Over the past day, your loss was "_s + rub + u", that's minus "_s + percent + u'.');
        }
        text += u' ' + sentence;
    }
    return text;
}

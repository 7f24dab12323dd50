#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class QTimer;
class SleepWatcher;

// The two daily spoken greetings: a morning and an evening timer at the stored local times
// (morningHour:morningMinute, default 07:00; eveningHour:eveningMinute, default 19:00), set anew
// after each greeting, after a change of the times and after the machine wakes up, and the
// greeting's text. What a due greeting says and who speaks it is the owner's (greetingDue).
class GreetingScheduler : public QObject
{
    Q_OBJECT
public:
    // How a greeting is spoken: a little higher and slower than normal speech, as the dividend
    // news is.
    static constexpr float pitch = 1.15f;
    static constexpr float rate = 0.36f;
    // A timer that fires later than this after its moment (the machine slept) speaks nothing and
    // only schedules the next ones.
    static constexpr qint64 lateLimitMs = 5 * 60 * 1000;

    explicit GreetingScheduler(QObject *parent = nullptr);

    // Cancels the timers and sets the morning and the evening one anew from the stored times.
    void schedule();
    // Schedules anew whenever `watcher` says the machine woke up (null: never).
    void followWakeUps(SleepWatcher *watcher);

    // The waiting timers: which greeting, its local moment, and the timer's delay.
    struct Scheduled {
        bool morning;
        QDateTime due;
        qint64 delayMs;
    };
    QList<Scheduled> scheduled() const;

    // The next moment at hour:minute local time at least one second after `now` (today, else
    // tomorrow at the same wall-clock time); none when hour or minute is out of range. A time the
    // clocks skip is due at the first minute after it that they show (02:30 → 03:00); a time they
    // show twice is due at its first showing only.
    static std::optional<QDateTime> nextMoment(int hour, int minute, const QDateTime &now);

    // What a timer does when it fires for the moment `due`: greetingDue unless the timer is late,
    // then both greetings are scheduled anew.
    void timerFired(bool morning, const QDateTime &due);

    // The spoken greeting, in the current language, with the owner's name: the salutation, the
    // total and, when known, the change of the past 24 hours.
    static QString text(bool morning, double totalValue, std::optional<double> change24hAmount,
                        std::optional<double> change24hPercent);

    // "morning" / "evening".
    static QString kindKey(bool morning);

signals:
    void greetingDue(bool morning);

private:
    void scheduleOne(int hour, int minute, bool isMorning);

    QList<QTimer *> m_timers; // owned (children)
    QPointer<SleepWatcher> m_sleep;
};

#pragma once

#include "announcements/Alerts.h"
#include "announcements/DividendNotifier.h"
#include "announcements/Greetings.h"
#include "broker/Broker.h"
#include "broker/BrokerCatalogue.h"
#include "portfolio/DividendCalendar.h"
#include "portfolio/Summary.h"
#include "core/Bank.h"
#include "settings/Keys.h"

#include <QDateTime>
#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class LongHistory;
class NotificationSink;
class SleepWatcher;
class SpeechSpeaker;
class TokenSource;


// The application's one shared, mutable object: the selected broker and its token, the last
// summary, the last error and the loading flag, and the refresh cycle that keeps them current.
// Everything runs on the main thread; loads are coroutines suspended at each broker call.
//
// It coordinates: it asks the selected broker's implementation (one per broker, from its
// BrokerCatalogue; Banks::isIntegrated decides which are read) through a PortfolioLoad, publishes
// what the load comes to, records the histories, and hands the load to the alerts and the
// dividend watcher, which announce without knowing the broker. It follows the preferences it
// depends on: the gold switch reloads, the greeting times reschedule the greetings, the privacy
// switch is told on.
//
// Each published field has a getter and a change signal emitted on every assignment, in
// assignment order. subscribe() delivers the current value first, then every change.
class PortfolioStore : public QObject
{
    Q_OBJECT
public:
    static constexpr auto historyKey = Keys::portfolioHistory.name.data();
    static constexpr auto goldHistoryKey = Keys::goldPriceHistory.name.data();
    static constexpr int defaultRefreshIntervalMs = 60'000;

    // What the store's announcements go through and where its tokens come from, handed down by the
    // composition root (tests hand in their stand-ins). Each may be null: then nothing is spoken,
    // nothing is posted, wake-ups from sleep are not noticed, no long value history is kept, or
    // tokens come from the preferences, the environment and the token file only (and a saved one is
    // kept nowhere). All must outlive the store.
    struct Services {
        SpeechSpeaker *speaker = nullptr;
        NotificationSink *notifications = nullptr;
        SleepWatcher *sleep = nullptr;
        LongHistory *history = nullptr;
        TokenSource *tokens = nullptr;
    };

    // Makes no request. Only the selected broker's implementation carries `token`.
    PortfolioStore(Bank bank, const QString &token, QObject *parent = nullptr);
    // `options` point the brokers' gateways elsewhere (tests).
    PortfolioStore(Bank bank, const QString &token, const BrokerOptions &options, QObject *parent = nullptr);
    PortfolioStore(Bank bank, const QString &token, const BrokerOptions &options, const Services &services,
                   QObject *parent = nullptr);
    // With the brokers of `brokers` (tests put stand-ins in); the store owns it.
    PortfolioStore(Bank bank, const QString &token, std::unique_ptr<BrokerCatalogue> brokers,
                   const Services &services, QObject *parent = nullptr);
    ~PortfolioStore() override;

    // Published state.
    const std::optional<Summary> &summary() const { return m_summary; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<QDateTime> &lastUpdated() const { return m_lastUpdated; }
    bool isLoading() const { return m_isLoading; }
    const QString &currentToken() const { return m_currentToken; }
    // True while the token is being looked up (the secret store may wait on an unlock prompt);
    // currentToken is "" meanwhile, and a load waits for the answer.
    bool isTokenPending() const { return m_tokenPending; }
    Bank bank() const { return m_bank; }

    // Direct assignment (demo mode): only the field and its signal change.
    void setSummary(const std::optional<Summary> &summary);
    void setLastUpdated(const std::optional<QDateTime> &lastUpdated);
    void setCurrentToken(const QString &token);

    // The selected broker's implementation, and any broker's.
    Broker &broker() { return m_brokers->broker(m_bank); }
    Broker &broker(Bank bank) { return m_brokers->broker(bank); }
    DividendNotifier &notifier() { return *m_notifier; }
    const Services &services() const { return m_services; }
    // Where tokens are looked up and saved (the services' source, or one without a secret store).
    TokenSource &tokens() const { return *m_tokens; }
    // The gold instrument's FIGI once the selected broker has found it.
    std::optional<QString> cachedGoldFigi() const { return m_brokers->broker(m_bank).metalInstrument(); }

    // Looks up the selected broker's token (with the environment and the token file when
    // `includeExternal`) and takes it as currentToken and the broker's token. Never waits: until
    // a secret store that may block answers, isTokenPending is true. A later lookup, broker
    // switch or setToken makes an answer still on its way count for nothing.
    void lookUpToken(bool includeExternal);

    // Begins the store's life: a first refresh, then one every refresh interval for good.
    void start();
    // Starts one load unless the one started before is still running; returns at once.
    void refresh();
    // Switches the broker: saves the choice, takes its saved token, clears, loads when the broker
    // is integrated. The broker left keeps no token.
    void setBank(Bank bank);
    // Saves and applies a new token (trimmed) for the selected broker, clears, loads when the
    // broker is integrated.
    void setToken(const QString &token);

    // Whether a load ends with the dividend check. The check and the ids it stores belong to the
    // running program, whose loads announce what they find; a one-shot command only loads.
    void setChecksDividends(bool checks) { m_checksDividends = checks; }
    bool checksDividends() const { return m_checksDividends; }

    // The dividend calendar, fed by the loads. Whether the loads lead to its requests and its
    // reminders: like the dividend check, they belong to the running program (a one-shot command
    // shows what is cached and asks nothing).
    DividendCalendar &dividendCalendar() { return *m_calendar; }
    void setAsksDividendCalendar(bool asks)
    {
        m_calendar->setAsks(asks);
        m_calendar->setReminds(asks);
    }

    // Whether a complete load is judged against the alert rules; like the dividend check, the
    // rules' states belong to the running program.
    void setJudgesAlerts(bool judges) { m_judgesAlerts = judges; }
    bool judgesAlerts() const { return m_judgesAlerts; }

    // True while the last successful load found the metal account without its value although
    // gold counts in the total (its price cannot be found): such a load is not complete, so the
    // alert rules are not judged. False again after a complete load, a broker or token change.
    bool alertsWaitForMetal() const { return m_alertsWaitForMetal; }

    // Whether amounts are hidden (the preference privacyMode). Setting it stores it and tells
    // whoever shows an amount.
    bool privacyMode() const;
    void setPrivacyMode(bool hidden);

    // The refresh timer's interval; tests shorten it. Takes effect at start().
    void setRefreshInterval(int ms) { m_refreshIntervalMs = ms; }
    int refreshInterval() const { return m_refreshIntervalMs; }

    // Why there is no summary after a load, for a command-line user: the error when there is one,
    // else that the selected broker is not connected yet or that no token is set.
    QString missingSummaryReason() const;

    // Runs one load to its end regardless of isLoading (the path a greeting takes when there is
    // no summary yet). Never fails: failures land in error(). A token saved or a broker chosen
    // while it runs makes it stale: it publishes and records nothing from then on (what it would
    // show was fetched for the old token), and a refresh load that ends so is followed at once by
    // one with the new token.
    QCoro::Task<> load();

    // --- spoken greetings (scheduled by the store's GreetingScheduler) ---
    static constexpr float greetingPitch = GreetingScheduler::pitch;
    static constexpr float greetingRate = GreetingScheduler::rate;
    // A greeting of the same kind within this many seconds of the last one is not spoken.
    static constexpr double greetingRepeatSeconds = 120;
    // A greeting timer that fires later than this after its moment (the machine slept) speaks
    // nothing and only schedules the next ones.
    static constexpr qint64 lateGreetingLimitMs = GreetingScheduler::lateLimitMs;

    // Cancels the greeting timers and sets the morning and the evening one anew, from the stored
    // times (morningHour:morningMinute, default 07:00; eveningHour:eveningMinute, default 19:00).
    // A change of a stored time does this on the next pass of the event loop (once for the hour
    // and the minute written together).
    void scheduleGreetings();

    // The waiting greeting timers: which greeting, its local moment, and the timer's delay.
    using ScheduledGreeting = GreetingScheduler::Scheduled;
    QList<ScheduledGreeting> scheduledGreetings() const;

    // The next moment at hour:minute local time at least one second after `now` (today, else
    // tomorrow at the same wall-clock time); none when hour or minute is out of range. A time the
    // clocks skip is due at the first minute after it that they show (02:30 → 03:00); a time they
    // show twice is due at its first showing only.
    static std::optional<QDateTime> nextGreetingMoment(int hour, int minute, const QDateTime &now);

    // What a greeting timer does when it fires for the moment `due`: speaks the greeting unless
    // the timer is late, then schedules both greetings anew. (The timers call it; so do tests.)
    void greetingTimerFired(bool morning, const QDateTime &due);

    // Speaks one greeting now, unless one of the same kind was let through in the last 120 s.
    void speakGreeting(bool morning);

    // The greeting's text from the current summary, after one load when there is none; none
    // when there is still no summary. Speaks nothing.
    QCoro::Task<std::optional<QString>> composeGreeting(bool morning);

    // The spoken greeting for a summary, in the current language, with the owner's name.
    static QString greetingText(bool morning, const Summary &summary);

    // Calls `slot` with the current value of a published field, then on every change, through a
    // connection of `type` (queued: the first call too arrives on the next pass of the loop).
    template<typename Value, typename Slot>
    QMetaObject::Connection subscribe(const Value &(PortfolioStore::*getter)() const,
                                      void (PortfolioStore::*signal)(const Value &), QObject *context,
                                      Slot slot, Qt::ConnectionType type = Qt::AutoConnection)
    {
        const Value current = (this->*getter)();
        if (type == Qt::QueuedConnection)
            QMetaObject::invokeMethod(context, [slot, current] { slot(current); }, Qt::QueuedConnection);
        else
            slot(current);
        return connect(this, signal, context, slot, type);
    }

signals:
    void summaryChanged(const std::optional<Summary> &summary);
    void errorChanged(const std::optional<QString> &error);
    void lastUpdatedChanged(const std::optional<QDateTime> &lastUpdated);
    void isLoadingChanged(const bool &isLoading);
    void currentTokenChanged(const QString &token);
    void bankChanged(const Bank &bank);
    void tokenPendingChanged(const bool &pending);
    void privacyModeChanged(const bool &hidden);
    void alertsWaitForMetalChanged(const bool &waiting);

private:
    void setError(const std::optional<QString> &error);
    void setIsLoading(bool loading);
    void setTokenPending(bool pending);
    void takeToken(const QString &token);
    void setAlertsWaitForMetal(bool waiting);
    // The load itself; false when a token or broker change made it stale before it ended.
    QCoro::Task<bool> runLoad();
    // A preference was written.
    void preferenceChanged(const QString &key);


    std::optional<Summary> m_summary;
    std::optional<QString> m_error;
    std::optional<QDateTime> m_lastUpdated;
    bool m_isLoading = false;
    QString m_currentToken;
    Bank m_bank;
    bool m_tokenPending = false;
    quint64 m_tokenLookup = 0; // the lookup whose answer counts
    // Counts the changes of the client's token and of the broker: a load started in an earlier
    // one is stale.
    quint64 m_generation = 0;
    bool m_alertsWaitForMetal = false;

    // A child: the brokers go after everything else, once the store's guards are cleared, so a
    // load still waiting on a broker ends quietly.
    BrokerCatalogue *m_brokers;
    // Not a child: it goes before the brokers, so a check still waiting on a broker ends
    // quietly instead of running on while the broker is torn down.
    std::unique_ptr<DividendNotifier> m_notifier;
    QTimer *m_timer = nullptr;
    int m_refreshIntervalMs = defaultRefreshIntervalMs;
    bool m_checksDividends = true;
    bool m_judgesAlerts = true;
    AlertWatcher *m_alerts; // owned (child)
    // A child made before the brokers are: it goes first, and a request still out ends quietly.
    DividendCalendar *m_calendar;

    Services m_services;
    std::unique_ptr<TokenSource> m_ownTokens; // when the services bring none
    TokenSource *m_tokens;
    GreetingScheduler *m_greetings; // owned (child)
    bool m_rescheduleQueued = false;
    QHash<QString, double> m_lastGreetingSpeakAt;
};

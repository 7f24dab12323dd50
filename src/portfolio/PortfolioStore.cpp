#include "portfolio/PortfolioStore.h"

#include "core/Clock.h"
#include "core/Localization.h"
#include "core/Logging.h"
#include "portfolio/LongHistory.h"
#include "portfolio/PortfolioLoad.h"
#include "portfolio/ValueHistory.h"
#include "settings/Config.h"
#include "settings/TokenSource.h"
#include "voice/SpeechSpeaker.h"

#include <QScopeGuard>

#include <qcoro/qcorosignal.h>

#include <functional>

using namespace Qt::StringLiterals;

PortfolioStore::PortfolioStore(Bank bank, const QString &token, QObject *parent)
    : PortfolioStore(bank, token, BrokerOptions{}, parent)
{
}

PortfolioStore::PortfolioStore(Bank bank, const QString &token, const BrokerOptions &options, QObject *parent)
    : PortfolioStore(bank, token, options, Services{}, parent)
{
}

PortfolioStore::PortfolioStore(Bank bank, const QString &token, const BrokerOptions &options,
                               const Services &services, QObject *parent)
    : PortfolioStore(bank, token, std::make_unique<BrokerCatalogue>(options), services, parent)
{
}

PortfolioStore::PortfolioStore(Bank bank, const QString &token, std::unique_ptr<BrokerCatalogue> brokers,
                               const Services &services, QObject *parent)
    : QObject(parent)
    , m_currentToken(token)
    , m_bank(bank)
    , m_brokers(brokers.release())
    , m_notifier(std::make_unique<DividendNotifier>(services.notifications, services.speaker))
    , m_alerts(new AlertWatcher(services.notifications, services.speaker, this))
    , m_calendar(new DividendCalendar(services.history, services.notifications, services.speaker, this))
    , m_services(services)
    , m_ownTokens(services.tokens ? nullptr : std::make_unique<TokenSource>(nullptr))
    , m_tokens(services.tokens ? services.tokens : m_ownTokens.get())
    , m_greetings(new GreetingScheduler(this))
{
    m_brokers->setParent(this);
    broker().setToken(token);
    connect(m_greetings, &GreetingScheduler::greetingDue, this, &PortfolioStore::speakGreeting);
    m_greetings->followWakeUps(services.sleep);
    connect(&Config::changes(), &ConfigChanges::changed, this, &PortfolioStore::preferenceChanged);
}

PortfolioStore::~PortfolioStore() = default;

bool PortfolioStore::privacyMode() const
{
    return Config::read(Keys::privacyMode);
}

void PortfolioStore::setPrivacyMode(bool hidden)
{
    if (hidden == privacyMode())
        return;
    // Whoever shows an amount is told when the preference has changed (preferenceChanged).
    Config::write(Keys::privacyMode, hidden);
}

void PortfolioStore::preferenceChanged(const QString &key)
{
    if (key == Keys::privacyMode.name) {
        emit privacyModeChanged(privacyMode());
    } else if (key == Keys::includeGoldInTotal.name) {
        // The total is made again, with or without the metal.
        refresh();
    } else if (key == Keys::morningHour.name || key == Keys::morningMinute.name || key == Keys::eveningHour.name
               || key == Keys::eveningMinute.name) {
        // An hour and its minute are written one after the other: the greetings are set once both are.
        if (m_rescheduleQueued)
            return;
        m_rescheduleQueued = true;
        QMetaObject::invokeMethod(this, [this] {
            if (m_rescheduleQueued)
                scheduleGreetings();
        }, Qt::QueuedConnection);
    }
}

void PortfolioStore::setSummary(const std::optional<Summary> &summary)
{
    m_summary = summary;
    emit summaryChanged(m_summary);
}

void PortfolioStore::setLastUpdated(const std::optional<QDateTime> &lastUpdated)
{
    m_lastUpdated = lastUpdated;
    emit lastUpdatedChanged(m_lastUpdated);
}

void PortfolioStore::setCurrentToken(const QString &token)
{
    m_currentToken = token;
    emit currentTokenChanged(m_currentToken);
}

void PortfolioStore::setError(const std::optional<QString> &error)
{
    m_error = error;
    emit errorChanged(m_error);
}

void PortfolioStore::setIsLoading(bool loading)
{
    m_isLoading = loading;
    emit isLoadingChanged(m_isLoading);
}

void PortfolioStore::setTokenPending(bool pending)
{
    if (pending == m_tokenPending)
        return;
    m_tokenPending = pending;
    emit tokenPendingChanged(m_tokenPending);
}

void PortfolioStore::takeToken(const QString &token)
{
    setCurrentToken(token);
    // The selected broker's own token, also for a load still running; that load is stale now.
    broker().setToken(token);
    ++m_generation;
}

void PortfolioStore::setAlertsWaitForMetal(bool waiting)
{
    if (waiting == m_alertsWaitForMetal)
        return;
    m_alertsWaitForMetal = waiting;
    emit alertsWaitForMetalChanged(m_alertsWaitForMetal);
}

void PortfolioStore::lookUpToken(bool includeExternal)
{
    const quint64 lookup = ++m_tokenLookup;
    auto answer = std::make_shared<bool>(false);
    m_tokens->lookUp(m_bank, includeExternal, this, [this, lookup, answer](const QString &token) {
        *answer = true;
        if (lookup != m_tokenLookup)
            return;
        takeToken(token);
        setTokenPending(false);
    });
    if (*answer)
        return;
    // Nothing of the previous broker's token is used while the answer is on its way.
    if (!m_currentToken.isEmpty())
        takeToken(QString());
    setTokenPending(true);
}

void PortfolioStore::start()
{
    m_notifier->requestAuthorizationIfNeeded();
    refresh();
    if (!m_timer) {
        // Lives on the main thread and is never stopped; a tick during a load is dropped by
        // refresh(), not queued.
        m_timer = new QTimer(this);
        m_timer->setInterval(m_refreshIntervalMs);
        m_timer->setTimerType(Qt::CoarseTimer);
        connect(m_timer, &QTimer::timeout, this, &PortfolioStore::refresh);
        m_timer->start();
    }
    scheduleGreetings();
}

void PortfolioStore::refresh()
{
    if (m_isLoading)
        return;
    setIsLoading(true);
    QCoro::connect(runLoad(), this, [this](bool current) {
        setIsLoading(false);
        // A token saved or an integrated broker chosen while it ran: its own refresh was dropped
        // meanwhile.
        if (!current && broker().isIntegrated())
            refresh();
    });
}

QCoro::Task<> PortfolioStore::load()
{
    co_await runLoad();
}

void PortfolioStore::setBank(Bank bank)
{
    if (bank == m_bank)
        return;
    // The broker left carries no token from now on, also not for a load of it still running.
    broker().setToken(QString());
    m_bank = bank;
    ++m_generation;
    emit bankChanged(m_bank);
    Config::setSelectedBank(bank);
    lookUpToken(/*includeExternal=*/false);
    setError(std::nullopt);
    setSummary(std::nullopt);
    setAlertsWaitForMetal(false);
    if (broker().isIntegrated())
        refresh();
}

void PortfolioStore::setToken(const QString &token)
{
    const QString trimmed = token.trimmed();
    ++m_tokenLookup; // a lookup still on its way would bring the old token
    setCurrentToken(trimmed);
    m_tokens->save(trimmed, m_bank);
    broker().setToken(trimmed);
    ++m_generation;
    setTokenPending(false);
    setError(std::nullopt);
    setSummary(std::nullopt);
    setAlertsWaitForMetal(false);
    if (broker().isIntegrated())
        refresh();
}

QString PortfolioStore::missingSummaryReason() const
{
    if (m_error)
        return *m_error;
    if (!m_brokers->broker(m_bank).isIntegrated())
        return L10n::t(u"Выбранный брокер пока не подключён."_s, u"The selected broker is not connected yet."_s);
    if (m_bank == Bank::finam)
        return L10n::t(u"Секретный ключ Финама не задан: сохраните его в настройках."_s,
                       u"No Finam secret is set: save one in the settings."_s);
    return L10n::t(u"Токен не задан: сохраните его в настройках или в переменной TINVEST_TOKEN."_s,
                   u"No token is set: save one in the settings or in the TINVEST_TOKEN variable."_s);
}

// --- the load ------------------------------------------------------------------------------

QCoro::Task<bool> PortfolioStore::runLoad()
{
    QPointer<PortfolioStore> self(this);

    // The token may still be on its way from the secret store.
    while (m_tokenPending) {
        co_await qCoro(this, &PortfolioStore::tokenPendingChanged);
        if (!self)
            co_return true;
    }

    Broker &selected = broker();
    if (!selected.isIntegrated() || m_currentToken.isEmpty()) {
        qCDebug(lcPortfolio) << "no load:" << (selected.isIntegrated() ? "no token" : "the broker is not connected");
        setSummary(std::nullopt);
        setError(std::nullopt);
        co_return true;
    }

    // A token saved or a broker chosen from here on makes what this load fetches another
    // token's: it is then dropped at the next step, and nothing of it is published or recorded.
    const quint64 generation = m_generation;
    const std::function<bool()> current = [self, generation] { return self && self->m_generation == generation; };

    // The dividend calendar sends nothing while the load runs, and goes on when it has ended (with
    // the positions it found, when it found any).
    const QPointer<Broker> calendarBroker(&selected);
    const QPointer<DividendCalendar> calendar(m_calendar);
    std::optional<QList<BrokerAccount>> held;
    m_calendar->loadStarted();
    const auto calendarGoesOn = qScopeGuard([calendar, calendarBroker, &held] {
        // The connections kept for the load (as many as it had requests at once, their buffers
        // grown to its largest replies) would sit idle until the next load a minute later.
        if (calendarBroker)
            calendarBroker->releaseIdleConnections();
        if (calendar)
            calendar->loadEnded(calendarBroker, held);
    });

    PortfolioLoad load(selected, current);
    const PortfolioLoad::Outcome outcome = co_await load.run();
    if (!self)
        co_return true;
    if (outcome.kind == PortfolioLoad::Outcome::Kind::Stale)
        co_return false;
    if (outcome.kind == PortfolioLoad::Outcome::Kind::Failed) {
        qCWarning(lcPortfolio) << "load failed";
        setError(outcome.error);
        co_return true;
    }
    held = outcome.accounts;

    const Summary &summary = outcome.summary;
    setSummary(summary);
    setLastUpdated(Clock::now());
    setError(std::nullopt);
    // Counted in the total but without a value: its price cannot be found (a metal account the
    // broker could not tell about is only this load's).
    if (outcome.metalAnswered)
        setAlertsWaitForMetal(outcome.metalLacksPrice);

    ValueHistory::recordHistory(Keys::portfolioHistory, summary.totalValue);
    if (m_services.history)
        m_services.history->record(summary);
    qCDebug(lcPortfolio) << "loaded" << summary.accounts.size() << "accounts"
                         << (summary.goldAccount ? "with" : "without") << "a metal account";

    if (m_judgesAlerts && outcome.complete)
        m_alerts->judge(outcome.reading);
    else if (m_judgesAlerts)
        qCDebug(lcPortfolio) << "the metal's value is missing: alerts are not judged on this load";

    // The load ends when the dividend check has; nothing it meets is an error of the load, and
    // what it finds after a token or broker change is not announced.
    if (m_checksDividends)
        co_await m_notifier->check(&selected, outcome.accountIds, current);
    co_return true;
}

// --- the spoken greetings --------------------------------------------------------------------
// The scheduler owned by the store sets the timers; the store applies the 120-second rule,
// composes the text from its summary and speaks it.

void PortfolioStore::scheduleGreetings()
{
    m_rescheduleQueued = false;
    m_greetings->schedule();
}

QList<PortfolioStore::ScheduledGreeting> PortfolioStore::scheduledGreetings() const
{
    return m_greetings->scheduled();
}

std::optional<QDateTime> PortfolioStore::nextGreetingMoment(int hour, int minute, const QDateTime &now)
{
    return GreetingScheduler::nextMoment(hour, minute, now);
}

void PortfolioStore::greetingTimerFired(bool morning, const QDateTime &due)
{
    m_greetings->timerFired(morning, due);
}

void PortfolioStore::speakGreeting(bool morning)
{
    const double now = Clock::nowSeconds();
    const QString key = GreetingScheduler::kindKey(morning);
    const auto last = m_lastGreetingSpeakAt.constFind(key);
    if (last != m_lastGreetingSpeakAt.cend() && now - *last < greetingRepeatSeconds)
        return;
    m_lastGreetingSpeakAt.insert(key, now);
    QPointer<SpeechSpeaker> speaker(m_services.speaker);
    QCoro::connect(composeGreeting(morning), this, [speaker](const std::optional<QString> &text) {
        if (text && speaker)
            speaker->speak(*text, greetingPitch, greetingRate);
    });
}

QCoro::Task<std::optional<QString>> PortfolioStore::composeGreeting(bool morning)
{
    QPointer<PortfolioStore> self(this);
    if (!m_summary) {
        co_await load();
        if (!self)
            co_return std::nullopt;
    }
    if (!m_summary)
        co_return std::nullopt;
    co_return greetingText(morning, *m_summary);
}

QString PortfolioStore::greetingText(bool morning, const Summary &summary)
{
    return GreetingScheduler::text(morning, summary.totalValue, summary.change24hAmount, summary.change24hPercent);
}

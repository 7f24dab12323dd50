#include "portfolio/PortfolioStore.h"

#include "settings/Config.h"
#include "core/Localization.h"

using namespace Qt::StringLiterals;

PortfolioStore::PortfolioStore(Bank bank, const QString &token, QObject *parent)
    : PortfolioStore(bank, token, TInvestClient::Options{}, parent)
{
}

PortfolioStore::PortfolioStore(Bank bank, const QString &token, const TInvestClient::Options &clientOptions,
                               QObject *parent)
    : PortfolioStore(bank, token, clientOptions, Services{}, parent)
{
}

PortfolioStore::PortfolioStore(Bank bank, const QString &token, const TInvestClient::Options &clientOptions,
                               const Services &services, QObject *parent)
    : QObject(parent)
    , m_currentToken(token)
    , m_bank(bank)
    , m_client(new TInvestClient(bank == Bank::tbank ? token : QString(), clientOptions, this))
    , m_notifier(std::make_unique<DividendNotifier>(m_client, services.notifications, services.speaker))
    , m_alerts(new AlertWatcher(services.notifications, services.speaker, this))
    , m_gold(new GoldValuation(m_client, QString::fromLatin1(goldHistoryKey), this))
    , m_services(services)
    , m_greetings(new GreetingScheduler(this))
{
    connect(m_greetings, &GreetingScheduler::greetingDue, this, &PortfolioStore::speakGreeting);
    m_greetings->followWakeUps(services.sleep);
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
    Config::write(Keys::privacyMode, hidden);
    emit privacyModeChanged(hidden);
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
    // The client only ever speaks to the tbank gateway, also for a load still running; that load
    // is stale now.
    m_client->setToken(m_bank == Bank::tbank ? token : QString());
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
    Config::lookUpToken(m_bank, includeExternal, this, [this, lookup, answer](const QString &token) {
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
        // A token saved or tbank chosen while it ran: its own refresh was dropped meanwhile.
        if (!current && m_bank == Bank::tbank)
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
    m_bank = bank;
    ++m_generation;
    emit bankChanged(m_bank);
    Config::setSelectedBank(bank);
    lookUpToken(/*includeExternal=*/false);
    setError(std::nullopt);
    setSummary(std::nullopt);
    setAlertsWaitForMetal(false);
    if (bank == Bank::tbank)
        refresh();
}

void PortfolioStore::setToken(const QString &token)
{
    const QString trimmed = token.trimmed();
    ++m_tokenLookup; // a lookup still on its way would bring the old token
    setCurrentToken(trimmed);
    Config::saveToken(trimmed, m_bank);
    m_client->setToken(m_bank == Bank::tbank ? trimmed : QString());
    ++m_generation;
    setTokenPending(false);
    setError(std::nullopt);
    setSummary(std::nullopt);
    setAlertsWaitForMetal(false);
    if (m_bank == Bank::tbank)
        refresh();
}

QString PortfolioStore::missingSummaryReason() const
{
    if (m_error)
        return *m_error;
    if (m_bank != Bank::tbank)
        return L10n::t(u"Выбранный брокер пока не подключён."_s, u"The selected broker is not connected yet."_s);
    return L10n::t(u"Токен не задан: сохраните его в настройках или в переменной TINVEST_TOKEN."_s,
                   u"No token is set: save one in the settings or in the TINVEST_TOKEN variable."_s);
}

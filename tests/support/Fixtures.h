/*
 * Builds the JSON bodies a test gives the gateway to answer with, and sets up the global state the
 * program reads while a test runs. The value builders (amounts, accounts, positions, operations)
 * return JSON objects, which the reply builders wrap under a top-level member and turn into bytes;
 * the path helpers name the call a reply belongs to. Environment must outlive the code under test,
 * because its constructor installs the preferences file, secret store, clock and cache folder that
 * its destructor partly takes back. clientOptions then points a client at the test server.
 */
#pragma once

// Small builders for gateway replies and a test environment with private preferences, an
// in-memory secret store and a fixed clock.

#include "broker/TInvestClient.h"
#include "core/Clock.h"
#include "settings/Preferences.h"
#include "core/SecretStore.h"
#include "settings/Config.h"
#include "settings/TokenSource.h"
#include "support/FakeGateway.h"
#include "support/TestServices.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace Fixtures {

// Goes through the client's own methodPath, so a reply is keyed by the same path the client
// builds.
inline QString path(const char *service, const char *method)
{
    return TInvestClient::methodPath(service, method);
}
inline QString accountsPath() { return path("UsersService", "GetAccounts"); }
inline QString bankAccountsPath() { return path("UsersService", "GetBankAccounts"); }
inline QString portfolioPath() { return path("OperationsService", "GetPortfolio"); }
inline QString currenciesPath() { return path("InstrumentsService", "Currencies"); }
inline QString lastPricesPath() { return path("MarketDataService", "GetLastPrices"); }
inline QString operationsPath() { return path("OperationsService", "GetOperations"); }
inline QString instrumentPath() { return path("InstrumentsService", "GetInstrumentBy"); }

// `units` is text because JSON carries 64-bit integers that way; `nano` counts billionths.
// money("12", 500000000) is 12.5 rub.
inline QJsonObject money(const QString &units, int nano = 0, const QString &currency = QStringLiteral("rub"))
{
    QJsonObject o{{QStringLiteral("units"), units}, {QStringLiteral("nano"), nano}};
    // Only a null QString leaves the member out; an empty but non-null one is still written as "".
    if (!currency.isNull())
        o.insert(QStringLiteral("currency"), currency);
    return o;
}

inline QJsonObject quotation(const QString &units, int nano = 0)
{
    return {{QStringLiteral("units"), units}, {QStringLiteral("nano"), nano}};
}

inline QJsonObject account(const QString &id, const QString &name,
                           const QString &status = QStringLiteral("ACCOUNT_STATUS_OPEN"))
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("type"), QStringLiteral("ACCOUNT_TYPE_TINKOFF")},
            {QStringLiteral("name"), name},
            {QStringLiteral("status"), status}};
}

inline QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

inline QByteArray accountsReply(const QJsonArray &accounts)
{
    return json({{QStringLiteral("accounts"), accounts}});
}

inline QByteArray bankAccountsReply(const QJsonArray &bankAccounts)
{
    return json({{QStringLiteral("bankAccounts"), bankAccounts}});
}

// A position with the members the load reads; pass a null QJsonValue to leave one out.
struct PositionSpec {
    QJsonValue figi = QStringLiteral("BBG000000001");
    QJsonValue ticker = QStringLiteral("SBER");
    QJsonValue instrumentType = QStringLiteral("share");
    // From here on the members start as null, so a position has them only when the test sets them.
    QJsonValue quantity;
    QJsonValue quantityLots;
    QJsonValue currentPrice;
    QJsonValue averagePositionPrice;
    QJsonValue expectedYield;
    QJsonValue dailyYield;

    QJsonObject toJson() const
    {
        QJsonObject o;
        // Null and undefined are skipped, but zero, false and empty text are written, so a test
        // can tell a missing member from an empty one.
        auto put = [&](const char *name, const QJsonValue &value) {
            if (!value.isNull() && !value.isUndefined())
                o.insert(QString::fromLatin1(name), value);
        };
        put("figi", figi);
        put("ticker", ticker);
        put("instrumentType", instrumentType);
        put("quantity", quantity);
        put("quantityLots", quantityLots);
        put("currentPrice", currentPrice);
        put("averagePositionPrice", averagePositionPrice);
        put("expectedYield", expectedYield);
        put("dailyYield", dailyYield);
        return o;
    }
};

// "positions" is written even for an empty list, as [], while a null `total` drops its member.
inline QByteArray portfolioReply(const QJsonValue &total, const QList<PositionSpec> &positions)
{
    QJsonArray array;
    for (const PositionSpec &p : positions)
        array.append(p.toJson());
    QJsonObject o{{QStringLiteral("positions"), array}};
    if (!total.isNull())
        o.insert(QStringLiteral("totalAmountPortfolio"), total);
    return json(o);
}

// An executed operation as the gateway lists it, with FIGI "FIGI-<id>" and UID "uid-<id>"; a null
// payment leaves the member out.
inline QJsonObject operation(const QString &id, const QJsonValue &payment,
                             const QString &type = QStringLiteral("OPERATION_TYPE_DIVIDEND"))
{
    // The date is fixed ten days before the clock Environment starts with (20 February against 2
    // March 2026), so a test that moves the clock changes the operation's age.
    QJsonObject o{{QStringLiteral("id"), id},
                  {QStringLiteral("operationType"), type},
                  {QStringLiteral("date"), QStringLiteral("2026-02-20T07:00:00Z")},
                  {QStringLiteral("type"), QStringLiteral("Выплата дивидендов")},
                  {QStringLiteral("figi"), QString(QStringLiteral("FIGI-") + id)},
                  {QStringLiteral("instrumentUid"), QString(QStringLiteral("uid-") + id)},
                  {QStringLiteral("instrumentType"), QStringLiteral("share")}};
    if (!payment.isNull())
        o.insert(QStringLiteral("payment"), payment);
    return o;
}

inline QByteArray operationsReply(const QJsonArray &operations)
{
    return json({{QStringLiteral("operations"), operations}});
}

inline QByteArray instrumentReply(const QJsonObject &instrument)
{
    return json({{QStringLiteral("instrument"), instrument}});
}

// Private preferences in a temporary folder, secrets in memory, time fixed (and movable).
class Environment
{
public:
    Environment()
    {
        Preferences::setSharedFilePath(m_dir.filePath(QStringLiteral("preferences.json")));
        // Has to follow the change of file: it reads the stored language at once, and would
        // otherwise take it from the preferences used before.
        followLanguage();
        auto secrets = std::make_shared<MemorySecretStore>();
        // Taken before the move below, which leaves `secrets` empty.
        m_secrets = secrets.get();
        useSecretStore(std::move(secrets));
        m_now = QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);
        // The function reads m_now at every call, so setNow() and advance() take effect at the
        // next reading of the clock.
        Clock::setNowFunction([this] { return m_now; });
        // Caches (the status item's icon folder) go to the temporary folder too.
        m_oldCache = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("cache"))));
    }
    ~Environment()
    {
        // Null means the variable was not set; one set to empty text is put back as empty instead
        // of being removed.
        if (m_oldCache.isNull())
            qunsetenv("XDG_CACHE_HOME");
        else
            qputenv("XDG_CACHE_HOME", m_oldCache);
        // The installed function holds `this`, so it must go before the members are destroyed.
        Clock::setNowFunction({});
        secretSlot().set(nullptr);
    }

    MemorySecretStore &secrets() { return *m_secrets; }
    QString dir() const { return m_dir.path(); }
    QDateTime now() const { return m_now; }
    void setNow(const QDateTime &now) { m_now = now; }
    // advance(900) moves 10:00 to 10:15; a negative count moves the clock back.
    void advance(qint64 seconds) { m_now = m_now.addSecs(seconds); }

private:
    // Declared first, so it is destroyed last, and the folder is deleted with it. It also makes
    // Environment impossible to copy, which keeps the `this` held by the clock valid.
    QTemporaryDir m_dir;
    MemorySecretStore *m_secrets = nullptr;
    QDateTime m_now;
    QByteArray m_oldCache;
};

// Client options for a FakeGateway presenting the test certificate.
inline TInvestClient::Options clientOptions(const FakeGateway &gateway)
{
    TInvestClient::Options options;
    options.baseURL = gateway.baseUrl();
    // Finam's calls, should a test make any, stay on the test server too (answered 404).
    options.finamBaseURL = gateway.rootUrl();
    // The test root certificate, against which the client can check the one the gateway presents.
    options.anchorPath = FakeGateway::testRootDerPath();
    return options;
}

} // namespace Fixtures

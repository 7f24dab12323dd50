// One load: of the real store against the HTTPS test gateway (what is requested, and the summary
// that comes out of the replies), and through the broker port with a stand-in broker (what the
// load and the store make of a snapshot, whatever broker sends it).
#include "portfolio/PortfolioLoad.h"
#include "portfolio/PortfolioStore.h"
#include "portfolio/ValueHistory.h"
#include "settings/Config.h"
#include "support/Fixtures.h"
#include "support/RecordingNotificationSink.h"
#include "support/StandInBroker.h"

#include <QSignalSpy>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using namespace Fixtures;

using Statuses = QHash<QString, int>;

Q_DECLARE_METATYPE(BrokerSnapshot)

namespace {

BrokerPosition position(const QString &figi, const QString &ticker, double quantity, double value, double averagePrice,
                        double yield, std::optional<double> dayChange, const QString &type = u"share"_s)
{
    BrokerPosition p;
    p.figi = figi;
    p.ticker = ticker;
    p.instrumentType = type;
    p.quantity = quantity;
    p.value = value;
    p.currency = u"RUB"_s;
    p.averagePrice = averagePrice;
    p.yield = yield;
    p.dayChange = dayChange;
    return p;
}

// An account whose yield and day's change are its positions'.
BrokerAccount brokerAccount(const QString &id, double total, const QList<BrokerPosition> &positions,
                            const QString &currency = u"RUB"_s)
{
    BrokerAccount a;
    a.id = id;
    a.name = u"Счёт "_s + id;
    a.total = total;
    a.currency = currency;
    a.countsInTotal = currency == u"RUB"_s;
    a.positions = positions;
    for (const BrokerPosition &p : positions) {
        a.yield += p.yield;
        a.dayChange += p.dayChange.value_or(0);
    }
    return a;
}

// Two rouble accounts: A of 1000 (a share up 10 today with a yield of 100 on a cost of 400, and
// a currency position) and B of 500 with nothing in it.
BrokerSnapshot twoAccounts()
{
    BrokerSnapshot snapshot;
    snapshot.accounts = {brokerAccount(u"A"_s, 1000,
                                       {position(u"F1"_s, u"SBER"_s, 10, 500, 40, 100, 10),
                                        position(u"F2"_s, u"USD000UTSTOM"_s, 5, 500, 90, 50, -5, u"currency"_s)}),
                         brokerAccount(u"B"_s, 500, {})};
    snapshot.metalAnswered = true;
    return snapshot;
}

BrokerSnapshot withMetal(BrokerSnapshot snapshot, std::optional<double> price, bool answered = true)
{
    snapshot.metalAnswered = answered;
    if (answered)
        snapshot.metal = MetalAccount{u"OMS-1"_s, 2, price};
    return snapshot;
}

} // namespace

class LoadTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Environment> env;
    std::unique_ptr<FakeGateway> gateway;

    std::unique_ptr<PortfolioStore> makeStore(Bank bank = Bank::tbank, const QString &token = u"t.secret"_s)
    {
        return std::make_unique<PortfolioStore>(bank, token, clientOptions(*gateway), Fixtures::services());
    }

    static void runLoad(PortfolioStore &store) { QCoro::waitFor(store.load()); }

    // One open account with the given portfolio reply; no bank accounts.
    void serveOneAccount(const QByteArray &portfolio)
    {
        gateway->setReply(accountsPath(), FakeGateway::Reply::json(accountsReply({account(u"A1"_s, u"Брокерский"_s)})));
        gateway->setReply(portfolioPath(), FakeGateway::Reply::json(portfolio));
        gateway->setReply(bankAccountsPath(), FakeGateway::Reply::json(bankAccountsReply({})));
    }

    QStringList requestedPaths() const
    {
        QStringList paths;
        for (const auto &request : gateway->requests())
            paths << request.methodPath;
        return paths;
    }

    // The accounts asked for at `path`, sorted (requests that go out together arrive in any order).
    QStringList accountsAskedAt(const QString &path) const
    {
        QStringList ids;
        for (const auto &request : gateway->requestsFor(path))
            ids << request.json().value(u"accountId"_s).toString();
        ids.sort();
        return ids;
    }

    // Portfolio replies by account id, whatever order the requests come in.
    void servePortfolios(const QHash<QString, FakeGateway::Reply> &portfolios)
    {
        gateway->setResponder([portfolios](const FakeGateway::Request &request) -> std::optional<FakeGateway::Reply> {
            if (request.methodPath != portfolioPath())
                return std::nullopt;
            return portfolios.value(request.json().value(u"accountId"_s).toString(),
                                    FakeGateway::Reply::json("no such account", 404));
        });
    }

    // Starts a load; `done` turns true when it has ended.
    static void startLoad(PortfolioStore &store, bool &done)
    {
        done = false;
        QCoro::connect(store.load(), &store, [&done] { done = true; });
    }

    static FakeGateway::Picker forAccount(const QString &id)
    {
        return [id](const FakeGateway::Request &request) {
            return request.json().value(u"accountId"_s).toString() == id;
        };
    }

    // A metal account of 2 g, the gold instrument among the currencies, and its price of 6500 ₽.
    void serveMetal()
    {
        gateway->setReply(bankAccountsPath(), FakeGateway::Reply::json(bankAccountsReply({QJsonObject{
            {u"id"_s, u"OMS-1"_s}, {u"name"_s, u"Золото"_s}, {u"type"_s, u"ACCOUNT_TYPE_OMS"_s},
            {u"money"_s, QJsonArray{money(u"2"_s, 0, u"xau"_s)}}}})));
        gateway->setReply(currenciesPath(), FakeGateway::Reply::json(json({{u"instruments"_s, QJsonArray{QJsonObject{
            {u"figi"_s, u"GOLDFIGI"_s}, {u"ticker"_s, u"GLDRUB_TOM"_s}, {u"name"_s, u"Золото"_s}}}}})));
        gateway->setReply(lastPricesPath(), FakeGateway::Reply::json(json({{u"lastPrices"_s, QJsonArray{QJsonObject{
            {u"figi"_s, u"GOLDFIGI"_s}, {u"price"_s, quotation(u"6500"_s)}}}}})));
    }

private slots:
    void init()
    {
        QTest::failOnWarning(QRegularExpression(u".*"_s));
        env = std::make_unique<Environment>();
        gateway = std::make_unique<FakeGateway>();
        QVERIFY(gateway->isListening());
    }

    void cleanup()
    {
        gateway.reset();
        env.reset();
    }

    void nothingIsRequestedWithoutTokenOrForOtherBrokers_data()
    {
        QTest::addColumn<Bank>("bank");
        QTest::addColumn<QString>("token");
        QTest::newRow("tbank, empty token") << Bank::tbank << QString();
        QTest::newRow("bcs with its token") << Bank::bcs << u"bcs-token"_s;
        // Finam is read now: only without its secret is nothing asked.
        QTest::newRow("finam, empty secret") << Bank::finam << QString();
    }

    void nothingIsRequestedWithoutTokenOrForOtherBrokers()
    {
        QFETCH(Bank, bank);
        QFETCH(QString, token);
        serveOneAccount(portfolioReply(money(u"100"_s), {}));
        auto store = makeStore(bank, token);
        Summary previous;
        previous.totalValue = 5;
        store->setSummary(previous);

        runLoad(*store);

        QVERIFY(!store->summary());
        QVERIFY(!store->error());
        QVERIFY(gateway->requests().isEmpty());
        QCOMPARE(store->broker(Bank::tbank).token(), QString()); // another broker's token never reaches the client
    }

    void onlyOpenAccountsAreLoaded()
    {
        gateway->setReply(accountsPath(), FakeGateway::Reply::json(accountsReply(
            {account(u"A1"_s, u"Основной"_s), account(u"A2"_s, u"Закрытый"_s, u"ACCOUNT_STATUS_CLOSED"_s),
             account(u"A3"_s, u"ИИС"_s)})));
        servePortfolios({{u"A1"_s, FakeGateway::Reply::json(portfolioReply(money(u"1000"_s), {}))},
                         {u"A3"_s, FakeGateway::Reply::json(portfolioReply(money(u"250"_s, 500000000), {}))}});
        gateway->setReply(bankAccountsPath(), FakeGateway::Reply::json(bankAccountsReply({})));
        auto store = makeStore();

        runLoad(*store);

        // The accounts first, then the portfolios with the bank accounts (together, in any order);
        // last, the dividend check of the open accounts.
        QStringList paths = requestedPaths();
        QCOMPARE(paths.size(), 6);
        std::sort(paths.begin() + 1, paths.begin() + 4);
        QCOMPARE(paths, (QStringList{accountsPath(), portfolioPath(), portfolioPath(), bankAccountsPath(),
                                     operationsPath(), operationsPath()}));
        for (const QString &path : {portfolioPath(), operationsPath()})
            QCOMPARE(accountsAskedAt(path), (QStringList{u"A1"_s, u"A3"_s}));
        for (const auto &request : gateway->requests())
            QCOMPARE(request.header("Authorization"), QByteArray("Bearer t.secret"));

        QVERIFY(store->summary());
        QVERIFY(!store->error());
        const Summary &summary = *store->summary();
        QCOMPARE(summary.accounts.size(), 2);
        QCOMPARE(summary.accounts[0].id, u"A1"_s);
        QCOMPARE(summary.accounts[0].name, u"Основной"_s);
        QCOMPARE(summary.accounts[1].id, u"A3"_s);
        QCOMPARE(summary.accounts[1].totalValue, 250.5);
        QCOMPARE(summary.totalValue, 1250.5);
        QCOMPARE(store->lastUpdated(), std::optional<QDateTime>(env->now()));
        QCOMPARE(summary.updatedAt, env->now());
    }

    void noOpenAccountStillAsksForBankAccounts()
    {
        gateway->setReply(accountsPath(), FakeGateway::Reply::json(accountsReply(
            {account(u"A2"_s, u"Закрытый"_s, u"ACCOUNT_STATUS_CLOSED"_s)})));
        gateway->setReply(bankAccountsPath(), FakeGateway::Reply::json(bankAccountsReply({})));
        auto store = makeStore();

        runLoad(*store);

        QCOMPARE(requestedPaths(), (QStringList{accountsPath(), bankAccountsPath()}));
        QVERIFY(store->summary());
        QVERIFY(store->summary()->accounts.isEmpty());
        QVERIFY(store->summary()->topPositions.isEmpty());
        QCOMPARE(store->summary()->totalValue, 0.0);
        QCOMPARE(store->summary()->yieldPct, 0.0);
    }

    // Sums over all positions of an account, and the rows built from the eligible ones.
    void accountFiguresAndPositionRows()
    {
        PositionSpec lotOf10; // a 10-share lot: 1 lot = 10 shares at 150 each
        lotOf10.figi = u"FIGI-LOT10"_s;
        lotOf10.ticker = u"LKOH"_s;
        lotOf10.quantity = quotation(u"10"_s);
        lotOf10.quantityLots = quotation(u"1"_s);
        lotOf10.currentPrice = money(u"150"_s);
        lotOf10.averagePositionPrice = money(u"140"_s);
        lotOf10.expectedYield = quotation(u"100"_s);
        lotOf10.dailyYield = money(u"-20"_s, -500000000);

        PositionSpec cash; // counted in the sums, no row
        cash.figi = u"RUB000UTSTOM"_s;
        cash.ticker = u"RUB000UTSTOM"_s;
        cash.instrumentType = u"currency"_s;
        cash.quantity = quotation(u"500"_s);
        cash.currentPrice = money(u"1"_s);
        cash.expectedYield = quotation(u"3"_s);
        cash.dailyYield = money(u"1"_s);

        PositionSpec noTicker; // counted in the sums, no row
        noTicker.ticker = QJsonValue();
        noTicker.expectedYield = quotation(u"7"_s);
        noTicker.dailyYield = money(u"2"_s);

        PositionSpec capitalCurrency; // only the exact word "currency" is skipped
        capitalCurrency.figi = u"FIGI-CAP"_s;
        capitalCurrency.ticker = u"USD"_s;
        capitalCurrency.instrumentType = u"Currency"_s;
        capitalCurrency.quantity = quotation(u"2"_s);
        capitalCurrency.currentPrice = money(u"90"_s);

        PositionSpec noAverage; // yield counts for the account, the row's percent is 0
        noAverage.figi = QJsonValue();
        noAverage.ticker = u"YNDX"_s;
        noAverage.quantityLots = quotation(u"3"_s); // only the lot count: it is the quantity then
        noAverage.currentPrice = money(u"4000"_s);
        noAverage.expectedYield = quotation(u"-30"_s);

        serveOneAccount(portfolioReply(money(u"15000"_s), {lotOf10, cash, noTicker, capitalCurrency, noAverage}));
        auto store = makeStore();

        runLoad(*store);

        QVERIFY2(store->summary(), qPrintable(store->error().value_or(QString())));
        const Summary &s = *store->summary();
        QCOMPARE(s.accounts.size(), 1);
        QCOMPARE(s.accounts[0].absYield, 80.0); // 100 + 3 + 7 - 30
        QCOMPARE(s.accounts[0].yieldPct, 80.0 / (15000.0 - 80.0) * 100);
        QCOMPARE(s.absYield, 80.0);
        QCOMPARE(s.todayChange, -17.5); // -20.5 + 1 + 2
        QCOMPARE(s.yieldPct, 80.0 / (15000.0 - 80.0) * 100);

        QCOMPARE(s.topPositions.size(), 3);
        QCOMPARE(s.topPositions[0].id, u"FIGI-LOT10"_s);
        QCOMPARE(s.topPositions[0].ticker, u"LKOH"_s);
        QCOMPARE(s.topPositions[0].value, 1500.0);               // 10 shares × 150, not 1 lot × 150
        QCOMPARE(s.topPositions[0].yieldPct, 100.0 / 1400 * 100); // cost = 140 × 10 shares
        QCOMPARE(s.topPositions[1].ticker, u"USD"_s);
        QCOMPARE(s.topPositions[1].value, 180.0);
        QCOMPARE(s.topPositions[2].ticker, u"YNDX"_s);
        QCOMPARE(s.topPositions[2].value, 12000.0);
        QCOMPARE(s.topPositions[2].yieldPct, 0.0);
        QVERIFY(!QUuid::fromString(s.topPositions[2].id).isNull()); // no FIGI: a random UUID
    }

    void accountPercentEdgeCases_data()
    {
        QTest::addColumn<QJsonValue>("total");
        QTest::addColumn<QString>("yield");
        QTest::addColumn<double>("accountTotal");
        QTest::addColumn<double>("yieldPct");
        QTest::newRow("no portfolio total") << QJsonValue() << u"50"_s << 0.0 << -100.0;
        QTest::newRow("total made only of gains") << QJsonValue(money(u"50"_s)) << u"50"_s << 50.0 << 0.0;
        QTest::newRow("unparsable total") << QJsonValue(money(u"12,5"_s)) << u"0"_s << 0.0 << 0.0;
    }

    void accountPercentEdgeCases()
    {
        QFETCH(QJsonValue, total);
        QFETCH(QString, yield);
        QFETCH(double, accountTotal);
        QFETCH(double, yieldPct);
        PositionSpec position;
        position.expectedYield = quotation(yield);
        serveOneAccount(portfolioReply(total, {position}));
        auto store = makeStore();

        runLoad(*store);

        QVERIFY(store->summary());
        QCOMPARE(store->summary()->accounts[0].totalValue, accountTotal);
        QCOMPARE(store->summary()->accounts[0].yieldPct, yieldPct);
        QCOMPARE(store->summary()->yieldPct, yieldPct);
    }

    void topPositionsAreTheFirstEightInReplyOrder()
    {
        QList<PositionSpec> positions;
        for (int i = 1; i <= 9; ++i) {
            PositionSpec p;
            p.figi = u"F%1"_s.arg(i);
            p.ticker = u"T%1"_s.arg(i);
            p.quantity = quotation(u"1"_s);
            p.currentPrice = money(QString::number(i == 9 ? 1'000'000 : i)); // the ninth is the largest
            positions << p;
        }
        serveOneAccount(portfolioReply(money(u"1000045"_s), positions));
        auto store = makeStore();

        runLoad(*store);

        QVERIFY(store->summary());
        QStringList tickers;
        for (const auto &row : store->summary()->topPositions)
            tickers << row.ticker;
        QCOMPARE(tickers, (QStringList{u"T1"_s, u"T2"_s, u"T3"_s, u"T4"_s, u"T5"_s, u"T6"_s, u"T7"_s, u"T8"_s}));
    }

    // Replies in the gateway's full shape, with the many members the program does not read.
    void decodesRealisticReplies()
    {
        gateway->setReply(accountsPath(), FakeGateway::Reply::json(R"({"accounts":[
            {"id":"2000123456","type":"ACCOUNT_TYPE_TINKOFF","name":"Брокерский счёт","status":"ACCOUNT_STATUS_OPEN",
             "openedDate":"2019-05-14T00:00:00Z","closedDate":"1970-01-01T00:00:00Z","accessLevel":"ACCOUNT_ACCESS_LEVEL_READ_ONLY"}]})"));
        gateway->setReply(portfolioPath(), FakeGateway::Reply::json(R"({
            "totalAmountShares":{"currency":"rub","units":"9120","nano":0},
            "totalAmountBonds":{"currency":"rub","units":"0","nano":0},
            "totalAmountEtf":{"currency":"rub","units":"0","nano":0},
            "totalAmountCurrencies":{"currency":"rub","units":"880","nano":450000000},
            "totalAmountFutures":{"currency":"rub","units":"0","nano":0},
            "totalAmountOptions":{"currency":"rub","units":"0","nano":0},
            "totalAmountSp":{"currency":"rub","units":"0","nano":0},
            "totalAmountPortfolio":{"currency":"rub","units":"10000","nano":450000000},
            "expectedYield":{"units":"3","nano":150000000},
            "accountId":"2000123456",
            "virtualPositions":[],
            "dailyYield":{"currency":"rub","units":"-12","nano":-300000000},
            "dailyYieldRelative":{"units":"0","nano":-120000000},
            "positions":[
              {"figi":"BBG004730N88","instrumentType":"share","quantity":{"units":"30","nano":0},
               "averagePositionPrice":{"currency":"rub","units":"290","nano":0},
               "expectedYield":{"units":"360","nano":0},"currentNkd":{"currency":"rub","units":"0","nano":0},
               "averagePositionPricePt":{"units":"0","nano":0},
               "currentPrice":{"currency":"rub","units":"302","nano":0},
               "averagePositionPriceFifo":{"currency":"rub","units":"289","nano":500000000},
               "quantityLots":{"units":"3","nano":0},"blocked":false,"blockedLots":{"units":"0","nano":0},
               "positionUid":"41eb2102-5333-4713-bf15-72b204c4bf7b","instrumentUid":"e6123145-9665-43e0-8413-cd61b8aa9b13",
               "varMargin":{"currency":"rub","units":"0","nano":0},"expectedYieldFifo":{"units":"375","nano":0},
               "dailyYield":{"currency":"rub","units":"-12","nano":-300000000},"ticker":"SBER","classCode":"TQBR"},
              {"figi":"RUB000UTSTOM","instrumentType":"currency","quantity":{"units":"880","nano":450000000},
               "averagePositionPrice":{"currency":"rub","units":"1","nano":0},"expectedYield":{"units":"0","nano":0},
               "currentPrice":{"currency":"rub","units":"1","nano":0},"quantityLots":{"units":"880","nano":450000000},
               "blocked":false,"ticker":"RUB000UTSTOM","positionUid":"33e24a92-aab0-409c-88b8-f2d57415b920"}]})"));
        gateway->setReply(bankAccountsPath(), FakeGateway::Reply::json(R"({"bankAccounts":[
            {"id":"5000000001","name":"Накопительный","type":"ACCOUNT_TYPE_SAVING","money":[{"currency":"rub","units":"5000","nano":0}],
             "openedDate":"2021-01-01T10:00:00.123456Z"}]})"));
        auto store = makeStore();

        runLoad(*store);

        QVERIFY2(store->summary(), qPrintable(store->error().value_or(QString())));
        const Summary &s = *store->summary();
        QCOMPARE(s.totalValue, 10000.45);
        QCOMPARE(s.absYield, 360.0);
        QCOMPARE(s.todayChange, -12.3);
        QCOMPARE(s.topPositions.size(), 1);
        QCOMPARE(s.topPositions[0].value, 30 * 302.0);
        QCOMPARE(s.topPositions[0].yieldPct, 360.0 / (290 * 30) * 100);
        QVERIFY(!s.goldAccount);
    }

    void failingPortfolioKeepsThePreviousSummary_data()
    {
        QTest::addColumn<FakeGateway::Reply>("secondPortfolio");
        QTest::addColumn<QString>("error");
        QTest::newRow("status 500") << FakeGateway::Reply::json(R"({"code":13,"message":"internal"})", 500)
                                    << uR"(HTTP 500: {"code":13,"message":"internal"})"_s;
        QTest::newRow("units sent as a number")
            << FakeGateway::Reply::json(R"({"positions":[{"ticker":"X","quantity":{"units":5,"nano":0}}]})")
            << QString(); // a decoding error: its wording is the decoder's
    }

    void failingPortfolioKeepsThePreviousSummary()
    {
        QFETCH(FakeGateway::Reply, secondPortfolio);
        QFETCH(QString, error);
        gateway->setReply(accountsPath(), FakeGateway::Reply::json(accountsReply(
            {account(u"A1"_s, u"Первый"_s), account(u"A2"_s, u"Второй"_s)})));
        servePortfolios({{u"A1"_s, FakeGateway::Reply::json(portfolioReply(money(u"100"_s), {}))},
                         {u"A2"_s, secondPortfolio}});
        auto store = makeStore();
        Summary previous;
        previous.totalValue = 42;
        store->setSummary(previous);
        const QDateTime previousUpdate = env->now().addSecs(-60);
        store->setLastUpdated(previousUpdate);

        runLoad(*store);

        QVERIFY(store->error());
        if (!error.isEmpty())
            QCOMPARE(*store->error(), error);
        else
            QVERIFY(!store->error()->isEmpty());
        QCOMPARE(store->summary(), std::optional<Summary>(previous));
        QCOMPARE(store->lastUpdated(), std::optional<QDateTime>(previousUpdate));
        QVERIFY(gateway->requestsFor(operationsPath()).isEmpty()); // no dividend check
        QVERIFY(ValueHistory::loadHistory(Keys::portfolioHistory).isEmpty()); // nothing recorded
    }

    void failingAccountsRequest()
    {
        gateway->setReply(accountsPath(), FakeGateway::Reply::json("token is invalid", 401));
        auto store = makeStore();

        runLoad(*store);

        QCOMPARE(store->error(), std::optional<QString>(u"HTTP 401: token is invalid"_s));
        QVERIFY(!store->summary());
        QCOMPARE(requestedPaths(), QStringList{accountsPath()});
    }

    void failingBankAccountsIsNoError()
    {
        serveOneAccount(portfolioReply(money(u"700"_s), {}));
        gateway->setReply(bankAccountsPath(), FakeGateway::Reply::dropped());
        auto store = makeStore();
        store->setSummary(Summary{});
        QVERIFY(!store->error());

        runLoad(*store);

        QVERIFY(store->summary());
        QCOMPARE(store->summary()->totalValue, 700.0);
        QVERIFY(!store->summary()->goldAccount);
        QVERIFY(!store->error());
    }

    // A token with a line break (a two-line token file, an environment value) is never sent: the
    // load fails with the invalid-token text, nothing is requested, the summary stays.
    void tokenWithALineBreakIsNeverSent()
    {
        serveOneAccount(portfolioReply(money(u"1500"_s), {}));
        auto store = makeStore(Bank::tbank, u"t.first-line\r\nX-Injected: yes"_s);
        Summary previous;
        previous.totalValue = 42;
        store->setSummary(previous);

        runLoad(*store);

        QCOMPARE(store->error(), std::optional<QString>(TInvestClient::invalidTokenText()));
        QCOMPARE(store->summary(), std::optional<Summary>(previous));
        QTest::qWait(50);
        QVERIFY(gateway->requests().isEmpty());
    }

    // A summary is on screen and the next load's accounts request fails: only the error changes.
    // The summary, its update time and the history stay as they were; nothing else is asked for.
    void failingAccountsWhileASummaryIsShown_data()
    {
        QTest::addColumn<FakeGateway::Reply>("accounts");
        QTest::addColumn<QString>("error");
        QTest::newRow("status 503") << FakeGateway::Reply::json("maintenance", 503) << u"HTTP 503: maintenance"_s;
        QTest::newRow("accounts without a name") << FakeGateway::Reply::json(R"({"accounts":[{"id":"A1","type":"t","status":"s"}]})")
                                                 << u"accounts[0].name: missing"_s;
        QTest::newRow("dropped connection") << FakeGateway::Reply::dropped() << QString();
    }

    void failingAccountsWhileASummaryIsShown()
    {
        QFETCH(FakeGateway::Reply, accounts);
        QFETCH(QString, error);
        serveOneAccount(portfolioReply(money(u"1500"_s), {}));
        auto store = makeStore();
        runLoad(*store);
        QVERIFY(store->summary());
        const Summary shown = *store->summary();
        const auto shownAt = store->lastUpdated();
        const auto history = ValueHistory::loadHistory(Keys::portfolioHistory);
        QCOMPARE(history.size(), 1);

        env->advance(60);
        gateway->clearRequests();
        gateway->setReply(accountsPath(), accounts);
        QSignalSpy summaryChanges(store.get(), &PortfolioStore::summaryChanged);
        QSignalSpy updateChanges(store.get(), &PortfolioStore::lastUpdatedChanged);

        runLoad(*store);

        QVERIFY(store->error());
        if (!error.isEmpty())
            QCOMPARE(*store->error(), error);
        QCOMPARE(store->summary(), std::optional<Summary>(shown));
        QCOMPARE(store->lastUpdated(), shownAt);
        QCOMPARE(summaryChanges.size(), 0);
        QCOMPARE(updateChanges.size(), 0);
        QCOMPARE(ValueHistory::loadHistory(Keys::portfolioHistory), history); // no point added
        for (const auto &request : gateway->requests())
            QCOMPARE(request.methodPath, accountsPath()); // no portfolio, bank or dividend request
    }

    // Gold counted in the total goes into the portfolio history too, and the 24-hour change is
    // taken on the total with gold; without it, the accounts alone.
    void goldInTheHistoryAndTheTwentyFourHourChange_data()
    {
        QTest::addColumn<bool>("countGold");
        QTest::addColumn<double>("firstTotal");
        QTest::addColumn<double>("secondTotal");
        QTest::newRow("gold counted") << true << 1000.0 + 2 * 6500.0 << 1100.0 + 2 * 7000.0;
        QTest::newRow("gold not counted") << false << 1000.0 << 1100.0;
    }

    void goldInTheHistoryAndTheTwentyFourHourChange()
    {
        QFETCH(bool, countGold);
        QFETCH(double, firstTotal);
        QFETCH(double, secondTotal);
        Config::setIncludeGoldInTotal(countGold);
        const auto lastPrice = [](const QString &units) {
            return FakeGateway::Reply::json(json({{u"lastPrices"_s, QJsonArray{QJsonObject{
                {u"figi"_s, u"GOLDFIGI"_s}, {u"price"_s, quotation(units)}}}}}));
        };
        serveOneAccount(portfolioReply(money(u"1000"_s), {}));
        gateway->setReply(bankAccountsPath(), FakeGateway::Reply::json(bankAccountsReply({QJsonObject{
            {u"id"_s, u"OMS-1"_s}, {u"name"_s, u"Золото"_s}, {u"type"_s, u"ACCOUNT_TYPE_OMS"_s},
            {u"money"_s, QJsonArray{money(u"2"_s, 0, u"xau"_s), money(u"50"_s, 0, u"rub"_s)}}}})));
        gateway->setReply(currenciesPath(), FakeGateway::Reply::json(json({{u"instruments"_s, QJsonArray{QJsonObject{
            {u"figi"_s, u"GOLDFIGI"_s}, {u"ticker"_s, u"GLDRUB_TOM"_s}, {u"name"_s, u"Золото"_s}}}}})));
        gateway->setReply(lastPricesPath(), lastPrice(u"6500"_s));
        auto store = makeStore();
        const Keys::Bytes key = Keys::portfolioHistory;

        runLoad(*store);
        QVERIFY2(store->summary(), qPrintable(store->error().value_or(QString())));
        QCOMPARE(store->summary()->totalValue, firstTotal);
        QCOMPARE(store->summary()->goldAccount->valueRub, 13000.0);
        QCOMPARE(ValueHistory::loadHistory(key).size(), 1);
        QCOMPARE(ValueHistory::loadHistory(key).first().v, firstTotal);

        env->advance(24 * 3600 + 60);
        gateway->setReply(portfolioPath(), FakeGateway::Reply::json(portfolioReply(money(u"1100"_s), {})));
        gateway->setReply(lastPricesPath(), lastPrice(u"7000"_s));
        runLoad(*store);

        QVERIFY(store->summary());
        QCOMPARE(store->summary()->totalValue, secondTotal);
        QCOMPARE(store->summary()->change24hAmount, std::optional<double>(secondTotal - firstTotal));
        QCOMPARE(store->summary()->change24hPercent,
                 std::optional<double>((secondTotal - firstTotal) / firstTotal * 100));
        QCOMPARE(store->summary()->goldAccount->change24hRub, std::optional<double>(2 * 500.0));
        QCOMPARE(ValueHistory::loadHistory(key).size(), 2);
        QCOMPARE(ValueHistory::loadHistory(key).last().v, secondTotal);
    }

    // Several open accounts, each with positions: account rows in the accounts reply's order, the
    // position rows in account order and cut at eight across accounts, and the yields and today's
    // change summed over every position of every account.
    void severalAccountsWithPositions()
    {
        const auto position = [](const QString &ticker, int value, int yield, int daily) {
            PositionSpec p;
            p.figi = QString(u"F-"_s + ticker);
            p.ticker = ticker;
            p.quantity = quotation(u"1"_s);
            p.currentPrice = money(QString::number(value));
            p.averagePositionPrice = money(QString::number(value - yield));
            p.expectedYield = quotation(QString::number(yield));
            p.dailyYield = money(QString::number(daily));
            return p;
        };
        QList<PositionSpec> first, second, third;
        for (int i = 1; i <= 5; ++i)
            first << position(u"A%1"_s.arg(i), 100 * i, i, -i);
        for (int i = 1; i <= 5; ++i)
            second << position(u"B%1"_s.arg(i), 1000 * i, 10 * i, 2 * i);
        third << position(u"C1"_s, 5000, 100, 7);
        const QHash<QString, QByteArray> portfolios{
            {u"A"_s, portfolioReply(money(u"1500"_s), first)},
            {u"B"_s, portfolioReply(money(u"15000"_s), second)},
            {u"C"_s, portfolioReply(money(u"5000"_s), third)},
        };
        gateway->setReply(accountsPath(), FakeGateway::Reply::json(accountsReply(
            {account(u"A"_s, u"Первый"_s), account(u"X"_s, u"Закрытый"_s, u"ACCOUNT_STATUS_CLOSED"_s),
             account(u"B"_s, u"Второй"_s), account(u"C"_s, u"Третий"_s)})));
        gateway->setResponder([portfolios](const FakeGateway::Request &request) -> std::optional<FakeGateway::Reply> {
            if (request.methodPath != portfolioPath())
                return std::nullopt;
            const QString id = request.json().value(u"accountId"_s).toString();
            if (!portfolios.contains(id))
                return FakeGateway::Reply::json("no such account", 404);
            return FakeGateway::Reply::json(portfolios.value(id));
        });
        gateway->setReply(bankAccountsPath(), FakeGateway::Reply::json(bankAccountsReply({})));
        auto store = makeStore();

        runLoad(*store);

        QVERIFY2(store->summary(), qPrintable(store->error().value_or(QString())));
        const Summary &s = *store->summary();
        QStringList accountIds;
        for (const auto &row : s.accounts)
            accountIds << row.id;
        QCOMPARE(accountIds, (QStringList{u"A"_s, u"B"_s, u"C"_s}));
        QCOMPARE(s.accounts[0].absYield, 15.0);
        QCOMPARE(s.accounts[1].absYield, 150.0);
        QCOMPARE(s.accounts[2].absYield, 100.0);
        QCOMPARE(s.accounts[1].yieldPct, 150.0 / (15000.0 - 150.0) * 100);
        QCOMPARE(s.totalValue, 21500.0);
        QCOMPARE(s.absYield, 265.0);
        QCOMPARE(s.yieldPct, 265.0 / (21500.0 - 265.0) * 100);
        QCOMPARE(s.todayChange, -15.0 + 30.0 + 7.0);

        QStringList tickers;
        for (const auto &row : s.topPositions)
            tickers << row.ticker;
        QCOMPARE(tickers, (QStringList{u"A1"_s, u"A2"_s, u"A3"_s, u"A4"_s, u"A5"_s, u"B1"_s, u"B2"_s, u"B3"_s}));
        QCOMPARE(s.topPositions[5].value, 1000.0);
        QCOMPARE(s.topPositions[5].yieldPct, 10.0 / 990 * 100);

        QCOMPARE(accountsAskedAt(portfolioPath()), (QStringList{u"A"_s, u"B"_s, u"C"_s})); // closed skipped
    }

    // The total is recorded after the summary; the 24-hour figures read the history as it was.
    void historyAndTwentyFourHourChange()
    {
        serveOneAccount(portfolioReply(money(u"1100"_s), {}));
        const Keys::Bytes key = Keys::portfolioHistory;
        auto store = makeStore();

        runLoad(*store); // first load ever: no change yet, no remaining hours (history empty)
        QVERIFY(store->summary());
        QVERIFY(!store->summary()->change24hAmount);
        QVERIFY(!store->summary()->change24hPercent);
        QVERIFY(!store->summary()->historyRemainingHours);
        QCOMPARE(ValueHistory::loadHistory(key).size(), 1);

        env->advance(6 * 3600);
        runLoad(*store); // six hours later: 18 hours of history still missing
        QCOMPARE(store->summary()->historyRemainingHours, std::optional<double>(18.0));
        QVERIFY(!store->summary()->change24hAmount);

        env->advance(18 * 3600 + 120);
        gateway->setReply(portfolioPath(), FakeGateway::Reply::json(portfolioReply(money(u"1210"_s), {})));
        runLoad(*store); // a day and two minutes after the first point: the change against it
        QCOMPARE(store->summary()->change24hAmount, std::optional<double>(110.0));
        QCOMPARE(store->summary()->change24hPercent, std::optional<double>(10.0));
        QVERIFY(!store->summary()->historyRemainingHours);
    }

    // The portfolios of all open accounts, the bank accounts and (once those show metal) the
    // metal's price are all out before any portfolio is answered; the answers, in whatever order
    // they come, give the accounts and rows in account order. The dividend check's requests go out
    // together once the summary is published. No request beyond those of one after the other.
    void portfoliosBankAccountsAndTheMetalPriceGoOutTogether_data()
    {
        QTest::addColumn<QStringList>("answerOrder");
        QTest::newRow("answered in account order") << QStringList{u"A"_s, u"B"_s, u"C"_s};
        QTest::newRow("answered in reverse") << QStringList{u"C"_s, u"B"_s, u"A"_s};
        QTest::newRow("the middle one first") << QStringList{u"B"_s, u"C"_s, u"A"_s};
    }

    void portfoliosBankAccountsAndTheMetalPriceGoOutTogether()
    {
        QFETCH(QStringList, answerOrder);
        const auto position = [](const QString &ticker, int value) {
            PositionSpec p;
            p.figi = QString(u"F-"_s + ticker);
            p.ticker = ticker;
            p.quantity = quotation(u"1"_s);
            p.currentPrice = money(QString::number(value));
            return p;
        };
        gateway->setReply(accountsPath(), FakeGateway::Reply::json(accountsReply(
            {account(u"A"_s, u"Первый"_s), account(u"B"_s, u"Второй"_s), account(u"C"_s, u"Третий"_s)})));
        servePortfolios({{u"A"_s, FakeGateway::Reply::json(portfolioReply(money(u"100"_s), {position(u"A1"_s, 100)}))},
                         {u"B"_s, FakeGateway::Reply::json(portfolioReply(money(u"200"_s), {position(u"B1"_s, 200)}))},
                         {u"C"_s, FakeGateway::Reply::json(portfolioReply(money(u"300"_s), {position(u"C1"_s, 300)}))}});
        serveMetal();
        gateway->setReply(operationsPath(), FakeGateway::Reply::json(operationsReply({})));
        gateway->hold(portfolioPath());
        gateway->hold(operationsPath());
        auto store = makeStore();

        bool done = false;
        startLoad(*store, done);
        QTRY_COMPARE(gateway->requestsFor(portfolioPath()).size(), 3);
        QTRY_COMPARE(gateway->requestsFor(lastPricesPath()).size(), 1); // after the bank accounts and currencies
        QCOMPARE(gateway->requestsFor(bankAccountsPath()).size(), 1);
        QCOMPARE(gateway->requestsFor(currenciesPath()).size(), 1);
        QVERIFY(!store->summary());

        for (const QString &id : std::as_const(answerOrder)) {
            QCOMPARE(gateway->release(portfolioPath(), forAccount(id)), 1);
            QTest::qWait(20);
        }
        // The summary is out before the dividend check asks for anything, and then it asks for
        // every account at once.
        QTRY_COMPARE(gateway->requestsFor(operationsPath()).size(), 3);
        QVERIFY(store->summary());
        QVERIFY(!done);
        QCOMPARE(gateway->release(operationsPath()), 3);
        QTRY_VERIFY(done);

        QVERIFY(!store->error());
        const Summary &s = *store->summary();
        QStringList accountIds, tickers;
        for (const auto &row : s.accounts)
            accountIds << row.id;
        for (const auto &row : s.topPositions)
            tickers << row.ticker;
        QCOMPARE(accountIds, (QStringList{u"A"_s, u"B"_s, u"C"_s}));
        QCOMPARE(s.accounts[1].totalValue, 200.0);
        QCOMPARE(tickers, (QStringList{u"A1"_s, u"B1"_s, u"C1"_s}));
        QVERIFY(s.goldAccount);
        QCOMPARE(s.goldAccount->valueRub, 13000.0);
        QCOMPARE(accountsAskedAt(operationsPath()), (QStringList{u"A"_s, u"B"_s, u"C"_s}));
        // The same requests one after the other would make: 1 + 3 + 1 + 1 + 1 + 3.
        QCOMPARE(gateway->requests().size(), 10);
        QVERIFY(gateway->abandonedRequests().isEmpty());
    }

    // Whatever order the answers come in, the error is that of the first failing account in
    // account order, as one request after the other would find; nothing of the load is kept,
    // not even the metal's price that may have come meanwhile.
    void theFirstFailingAccountInAccountOrderIsTheError_data()
    {
        QTest::addColumn<Statuses>("statuses"); // the accounts that fail, with their status
        QTest::addColumn<QStringList>("answerOrder");
        QTest::addColumn<QString>("error");
        QTest::newRow("a later failure answers first")
            << Statuses{{u"B"_s, 500}, {u"C"_s, 503}} << QStringList{u"C"_s, u"B"_s, u"A"_s}
            << u"HTTP 500: failed B"_s;
        QTest::newRow("only the last fails, answered first")
            << Statuses{{u"C"_s, 500}} << QStringList{u"C"_s, u"A"_s, u"B"_s} << u"HTTP 500: failed C"_s;
        QTest::newRow("the first fails, answered last")
            << Statuses{{u"A"_s, 429}, {u"B"_s, 503}} << QStringList{u"B"_s, u"C"_s, u"A"_s}
            << u"HTTP 429: failed A"_s;
    }

    void theFirstFailingAccountInAccountOrderIsTheError()
    {
        QFETCH(Statuses, statuses);
        QFETCH(QStringList, answerOrder);
        QFETCH(QString, error);
        gateway->setReply(accountsPath(), FakeGateway::Reply::json(accountsReply(
            {account(u"A"_s, u"Первый"_s), account(u"B"_s, u"Второй"_s), account(u"C"_s, u"Третий"_s)})));
        QHash<QString, FakeGateway::Reply> portfolios;
        for (const QString &id : {u"A"_s, u"B"_s, u"C"_s}) {
            portfolios.insert(id, statuses.contains(id)
                                      ? FakeGateway::Reply::json("failed " + id.toUtf8(), statuses.value(id))
                                      : FakeGateway::Reply::json(portfolioReply(money(u"100"_s), {})));
        }
        servePortfolios(portfolios);
        serveMetal();
        gateway->hold(portfolioPath());
        auto store = makeStore();
        Summary previous;
        previous.totalValue = 42;
        store->setSummary(previous);

        bool done = false;
        startLoad(*store, done);
        QTRY_COMPARE(gateway->requestsFor(portfolioPath()).size(), 3);
        for (const QString &id : std::as_const(answerOrder)) {
            gateway->release(portfolioPath(), forAccount(id)); // none when already given up
            QTest::qWait(20);
        }
        QTRY_VERIFY(done);

        QCOMPARE(store->error(), std::optional<QString>(error));
        QCOMPARE(store->summary(), std::optional<Summary>(previous));
        QVERIFY(ValueHistory::loadHistory(Keys::portfolioHistory).isEmpty());
        QVERIFY(ValueHistory::loadHistory(Keys::goldPriceHistory).isEmpty());
        QVERIFY(gateway->requestsFor(operationsPath()).isEmpty());
    }

    // A failed portfolio gives up at once the requests whose answers can no longer matter: the
    // later accounts' portfolios and the bank accounts (their connections are closed unanswered).
    // An earlier account's portfolio is still waited for: it may fail too, and then its error is
    // the load's. Nothing that comes later changes the outcome.
    void aFailedPortfolioCancelsTheRequestsAfterIt()
    {
        gateway->setReply(accountsPath(), FakeGateway::Reply::json(accountsReply(
            {account(u"A"_s, u"Первый"_s), account(u"B"_s, u"Второй"_s), account(u"C"_s, u"Третий"_s)})));
        servePortfolios({{u"A"_s, FakeGateway::Reply::json(portfolioReply(money(u"100"_s), {}))},
                         {u"B"_s, FakeGateway::Reply::json("failed B", 500)},
                         {u"C"_s, FakeGateway::Reply::json(portfolioReply(money(u"300"_s), {}))}});
        serveMetal();
        gateway->hold(portfolioPath());
        gateway->hold(bankAccountsPath());
        auto store = makeStore();

        bool done = false;
        startLoad(*store, done);
        QTRY_COMPARE(gateway->requestsFor(portfolioPath()).size(), 3);
        QTRY_COMPARE(gateway->requestsFor(bankAccountsPath()).size(), 1);
        QCOMPARE(gateway->release(portfolioPath(), forAccount(u"B"_s)), 1);

        QTRY_COMPARE(gateway->abandonedRequests().size(), 2);
        QStringList abandoned;
        for (const auto &request : gateway->abandonedRequests())
            abandoned << request.methodPath + u' ' + request.json().value(u"accountId"_s).toString();
        abandoned.sort();
        QCOMPARE(abandoned, (QStringList{portfolioPath() + u" C"_s, bankAccountsPath() + u' '}));
        QVERIFY(!done); // A's answer is still to come

        QCOMPARE(gateway->release(portfolioPath(), forAccount(u"A"_s)), 1);
        QTRY_VERIFY(done);
        QCOMPARE(store->error(), std::optional<QString>(u"HTTP 500: failed B"_s));
        QVERIFY(!store->summary());

        gateway->release(portfolioPath());
        gateway->release(bankAccountsPath());
        QTest::qWait(100);
        QCOMPARE(store->error(), std::optional<QString>(u"HTTP 500: failed B"_s));
        QVERIFY(!store->summary());
        QCOMPARE(gateway->requests().size(), 5); // accounts, three portfolios, bank accounts
    }

    // --- through the port, with a stand-in broker ----------------------------------------------

    // What the load makes of a snapshot: the sums of the accounts that count, the metal valued and
    // counted as the preference says, and whether the load is complete (the alerts are judged on
    // a complete load only).
    void loadOfASnapshot_data()
    {
        QTest::addColumn<BrokerSnapshot>("snapshot");
        QTest::addColumn<bool>("goldCounts");
        QTest::addColumn<double>("total");
        QTest::addColumn<double>("gold"); // the metal's value; -1: no metal account shown
        QTest::addColumn<bool>("complete");
        QTest::addColumn<bool>("lacksPrice");

        QTest::newRow("no metal account") << twoAccounts() << true << 1500.0 << -1.0 << true << false;
        QTest::newRow("metal valued and counted") << withMetal(twoAccounts(), 6500) << true << 14500.0 << 13000.0
                                                  << true << false;
        QTest::newRow("metal valued, not counted") << withMetal(twoAccounts(), 6500) << false << 1500.0 << 13000.0
                                                   << true << false;
        QTest::newRow("metal without a price, counted") << withMetal(twoAccounts(), std::nullopt) << true << 1500.0
                                                        << 0.0 << false << true;
        QTest::newRow("metal without a price, not counted") << withMetal(twoAccounts(), std::nullopt) << false
                                                            << 1500.0 << 0.0 << true << false;
        QTest::newRow("metal not told this time, counted") << withMetal(twoAccounts(), 6500, false) << true << 1500.0
                                                           << -1.0 << false << false;
        QTest::newRow("metal not told this time, not counted") << withMetal(twoAccounts(), 6500, false) << false
                                                               << 1500.0 << -1.0 << true << false;
        BrokerSnapshot dollars = twoAccounts();
        dollars.accounts.append(brokerAccount(u"USD"_s, 300, {position(u"F9"_s, u"AAPL"_s, 1, 300, 250, 50, 3)},
                                              u"USD"_s));
        QTest::newRow("an account in another currency") << dollars << true << 1500.0 << -1.0 << true << false;
    }

    void loadOfASnapshot()
    {
        QFETCH(BrokerSnapshot, snapshot);
        QFETCH(bool, goldCounts);
        QFETCH(double, total);
        QFETCH(double, gold);
        QFETCH(bool, complete);
        QFETCH(bool, lacksPrice);
        Config::setIncludeGoldInTotal(goldCounts);
        StandInBroker broker;
        broker.next = snapshot;

        PortfolioLoad load(broker);
        const PortfolioLoad::Outcome outcome = QCoro::waitFor(load.run());

        QCOMPARE(outcome.kind, PortfolioLoad::Outcome::Kind::Loaded);
        const Summary &s = outcome.summary;
        QCOMPARE(s.totalValue, total);
        QCOMPARE(s.goldAccount.has_value(), gold >= 0);
        if (s.goldAccount)
            QCOMPARE(s.goldAccount->valueRub, gold);
        QCOMPARE(outcome.complete, complete);
        QCOMPARE(outcome.metalLacksPrice, lacksPrice);
        QCOMPARE(outcome.metalAnswered, snapshot.metalAnswered);
        // The rouble accounts' sums; another currency's account has its row but adds nothing.
        QCOMPARE(s.absYield, 150.0);
        QCOMPARE(s.todayChange, 5.0);
        QCOMPARE(s.yieldPct, Summary::yieldPercent(total, 150));
        QStringList ids;
        for (const auto &account : s.accounts)
            ids << account.id;
        QCOMPARE(ids, (QStringList{u"A"_s, u"B"_s} + (snapshot.accounts.size() > 2 ? QStringList{u"USD"_s} : QStringList{})));
        QCOMPARE(outcome.accountIds, ids);
        // The currency position has no row; a share's row is its value and yield over its cost.
        QCOMPARE(s.topPositions.value(0), (Summary::PositionRow{u"F1"_s, u"SBER"_s, 500, 25}));
        QCOMPARE(s.topPositions.size(), snapshot.accounts.size() > 2 ? 2 : 1);
        // The alerts read the day's change over the value before it, without the metal.
        QCOMPARE(outcome.reading.total, total);
        QCOMPARE(outcome.reading.dayPercent, std::optional<double>(5.0 / 1495 * 100));
        QCOMPARE(outcome.reading.positions.value(0).key, u"A/F1"_s);
        QCOMPARE(outcome.reading.positions.value(0).percent, 10.0 / 490 * 100);
        // Only a valued metal's price is kept.
        QCOMPARE(ValueHistory::loadHistory(Keys::goldPriceHistory).size(), gold > 0 ? 1 : 0);
        QCOMPARE(broker.snapshots, 1);
    }

    // The broker's error is the load's; the store shows it and keeps the summary it had.
    void aSnapshotsErrorIsTheLoads()
    {
        auto *broker = new StandInBroker;
        broker->next = twoAccounts();
        PortfolioStore store(Bank::tbank, u"t.first"_s,
                             std::make_unique<StandInCatalogue>(std::map<Bank, StandInBroker *>{{Bank::tbank, broker}}),
                             Fixtures::services());
        QCoro::waitFor(store.load());
        QVERIFY(store.summary());
        const Summary previous = *store.summary();
        broker->next = BrokerSnapshot{};
        broker->next.error = u"HTTP 500: the gateway is down"_s;

        StandInBroker alone;
        alone.next = broker->next;
        PortfolioLoad load(alone);
        const PortfolioLoad::Outcome outcome = QCoro::waitFor(load.run());
        QCOMPARE(outcome.kind, PortfolioLoad::Outcome::Kind::Failed);
        QCOMPARE(outcome.error, u"HTTP 500: the gateway is down"_s);

        QCoro::waitFor(store.load());
        QCOMPARE(store.error(), std::optional<QString>(u"HTTP 500: the gateway is down"_s));
        QCOMPARE(store.summary(), std::optional<Summary>(previous));
        QCOMPARE(ValueHistory::loadHistory(Keys::portfolioHistory).size(), 1); // the first load's
        QCOMPARE(broker->dividendCalls.size(), 1); // no dividend check after a failed load
    }

    // A token saved while the snapshot is out: the snapshot is given up when it answers, nothing
    // is published, and a load with the new token follows at once.
    void aSnapshotForAnOldTokenIsGivenUp()
    {
        auto *broker = new StandInBroker;
        broker->next = twoAccounts();
        broker->held = true;
        PortfolioStore store(Bank::tbank, u"t.first"_s,
                             std::make_unique<StandInCatalogue>(std::map<Bank, StandInBroker *>{{Bank::tbank, broker}}),
                             Fixtures::services());
        QList<std::optional<Summary>> published;
        connect(&store, &PortfolioStore::summaryChanged, this,
                [&published](const std::optional<Summary> &summary) { published << summary; });

        store.refresh();
        QTRY_COMPARE(broker->snapshots, 1);
        store.setToken(u"t.second"_s);
        QCOMPARE(broker->token(), u"t.second"_s);
        broker->release();
        QTRY_VERIFY(!store.isLoading());

        QCOMPARE(broker->givenUp, 1);
        QCOMPARE(broker->tokensAsked, (QStringList{u"t.first"_s, u"t.second"_s}));
        // setToken's clearing, then the new token's summary alone.
        QCOMPARE(published.size(), 2);
        QVERIFY(!published.first());
        QCOMPARE(published.last()->totalValue, 1500.0);
        QCOMPARE(ValueHistory::loadHistory(Keys::portfolioHistory).size(), 1);
    }

    // A broker that is not integrated is never asked, keeps the token saved for it, and no other
    // broker ever carries it; each broker carries its own.
    void eachBrokerCarriesItsOwnTokenAndOnlyIntegratedOnesAreAsked()
    {
        env->secrets().entries.insert(u"token.tbank"_s, u"t.tbank"_s);
        auto *tbank = new StandInBroker;
        tbank->next = twoAccounts();
        auto *finam = new StandInBroker(Bank::finam, /*integrated=*/false);
        PortfolioStore store(Bank::finam, u"finam-secret"_s,
                             std::make_unique<StandInCatalogue>(
                                 std::map<Bank, StandInBroker *>{{Bank::tbank, tbank}, {Bank::finam, finam}}),
                             Fixtures::services());
        QCOMPARE(finam->token(), u"finam-secret"_s);

        store.refresh();
        QTRY_VERIFY(!store.isLoading());
        QCOMPARE(finam->snapshots, 0);
        QVERIFY(!store.summary());
        QVERIFY(!store.error());
        QCOMPARE(store.missingSummaryReason(), L10n::t(u"Выбранный брокер пока не подключён."_s,
                                                       u"The selected broker is not connected yet."_s));

        store.setBank(Bank::tbank);
        QCOMPARE(finam->token(), QString());
        QCOMPARE(tbank->token(), u"t.tbank"_s);
        QTRY_VERIFY(!store.isLoading());
        QCOMPARE(tbank->snapshots, 1);
        QCOMPARE(tbank->tokensAsked, QStringList{u"t.tbank"_s});
        QVERIFY(store.summary());

        store.setBank(Bank::finam);
        QCOMPARE(tbank->token(), QString());
        QVERIFY(!store.isLoading()); // nothing is loaded for it
        QCOMPARE(finam->snapshots, 0);
    }

    // The dividend check asks the broker for the open accounts of the snapshot over the last 30
    // days, records what is there on the first check, and announces a new payment with the
    // company the broker names for it (asked for the news alone).
    void theDividendCheckGoesThroughThePort()
    {
        RecordingNotificationSink *sink = RecordingNotificationSink::install();
        auto *broker = new StandInBroker;
        broker->next = twoAccounts();
        broker->payments.insert(u"A"_s, {DividendPayment{u"old"_s, 10, u"RUB"_s, u"F1"_s, std::nullopt}});
        broker->payments.insert(u"B"_s, {});
        broker->companies.insert(u"new"_s, u"Acme"_s);
        PortfolioStore store(Bank::tbank, u"t.first"_s,
                             std::make_unique<StandInCatalogue>(std::map<Bank, StandInBroker *>{{Bank::tbank, broker}}),
                             Fixtures::services());

        QCoro::waitFor(store.load());
        QCOMPARE(broker->dividendCalls.size(), 1);
        QCOMPARE(broker->dividendCalls[0].accountIds, (QStringList{u"A"_s, u"B"_s}));
        QCOMPARE(broker->dividendCalls[0].to, env->now());
        QCOMPARE(broker->dividendCalls[0].from.secsTo(broker->dividendCalls[0].to), qint64(30 * 24 * 3600));
        QVERIFY(sink->posted().isEmpty()); // the first check records what is there

        broker->payments[u"A"_s].append(DividendPayment{u"new"_s, 250, u"RUB"_s, u"F1"_s, u"uid-1"_s});
        QCoro::waitFor(store.load());
        QCOMPARE(sink->identifiers(), QStringList{u"dividend-new"_s});
        QVERIFY(sink->posted().first().body.contains(u"Acme"_s));
        QCOMPARE(broker->companiesAsked, QStringList{u"new"_s});
        Fixtures::notifications().set(nullptr);
    }
};

QTEST_GUILESS_MAIN(LoadTest)
#include "tst_load.moc"

// The metal account: grams from its balances, the gold instrument's price, its own price
// history, and the total with or without gold.
#include "portfolio/PortfolioStore.h"
#include "portfolio/ValueHistory.h"
#include "settings/Config.h"
#include "support/Fixtures.h"

#include <QTest>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using namespace Fixtures;

namespace {

// A null string leaves its key out of the object, while an empty one would be written. That is how
// a table row gets an instrument without a FIGI.
QJsonObject currency(const QString &figi, const QString &ticker, const QString &name, const QString &iso = QString())
{
    QJsonObject o{{u"ticker"_s, ticker}, {u"name"_s, name}, {u"lot"_s, 1}};
    if (!figi.isNull())
        o.insert(u"figi"_s, figi);
    if (!iso.isNull())
        o.insert(u"isoCurrencyName"_s, iso);
    return o;
}

QByteArray currenciesReply(const QJsonArray &instruments)
{
    return json({{u"instruments"_s, instruments}});
}

// The reply names the same FIGI whatever was asked for, so tests learn which instrument was priced
// from the request and not from the reply. The price is whole units plus billionths.
QByteArray lastPriceReply(const QString &units, int nano = 0)
{
    return json({{u"lastPrices"_s, QJsonArray{QJsonObject{{u"figi"_s, u"GOLDFIGI"_s}, {u"price"_s, quotation(units, nano)}}}}});
}

// The type is what makes this a metal account; the currencies in the money list decide what counts
// as grams.
QJsonObject metalAccount(const QJsonArray &money, const QString &id = u"OMS-1"_s)
{
    return {{u"id"_s, id}, {u"name"_s, u"Золото"_s}, {u"type"_s, u"ACCOUNT_TYPE_OMS"_s}, {u"money"_s, money}};
}

// The dollar comes first, so finding gold means searching past the first entry.
const QJsonArray standardCurrencies{
    currency(u"BBG0013HGFT4"_s, u"USD000UTSTOM"_s, u"Доллар США"_s, u"usd"_s),
    currency(u"BBG000VJ5YR4"_s, u"GLDRUB_TOM"_s, u"Золото"_s, u"xau"_s),
};

} // namespace

// A test sets the gateway's replies with serve(), runs a real load of the store with load(), then
// checks the summary and the requests the gateway received. Replies must be in place before
// load().
class GoldTest : public QObject
{
    Q_OBJECT

private:
    // The store uses the gateway, and both work inside the environment, so they are created in
    // this order and released in reverse.
    std::unique_ptr<Environment> env;
    std::unique_ptr<FakeGateway> gateway;
    std::unique_ptr<PortfolioStore> store;
    const Keys::Bytes goldKey = Keys::goldPriceHistory;

    // One open account worth 1000, the given bank accounts, currencies and price.
    void serve(const QJsonArray &bankAccounts, const QJsonArray &currencies = standardCurrencies,
               const FakeGateway::Reply &price = FakeGateway::Reply::json(lastPriceReply(u"6500"_s)))
    {
        // The account holds 1000 and no positions, so a total of exactly 1000 means that gold
        // added nothing.
        gateway->setReply(accountsPath(), FakeGateway::Reply::json(accountsReply({account(u"A1"_s, u"Счёт"_s)})));
        gateway->setReply(portfolioPath(), FakeGateway::Reply::json(portfolioReply(money(u"1000"_s), {})));
        gateway->setReply(bankAccountsPath(), FakeGateway::Reply::json(bankAccountsReply(bankAccounts)));
        gateway->setReply(currenciesPath(), FakeGateway::Reply::json(currenciesReply(currencies)));
        gateway->setReply(lastPricesPath(), price);
    }

    // Runs the event loop until the load is done and ends the program with the store's error if
    // there is no summary. The reference points into the store, so take it again after another
    // load.
    const Summary &load()
    {
        QCoro::waitFor(store->load());
        if (!store->summary())
            qFatal("no summary: %s", qPrintable(store->error().value_or(u"(no error)"_s)));
        return *store->summary();
    }

    // Converted to int because QCOMPARE wants both sides to have the same type.
    int count(const QString &path) const { return int(gateway->requestsFor(path).size()); }

private slots:
    void init()
    {
        QTest::failOnWarning(QRegularExpression(u".*"_s));
        env = std::make_unique<Environment>();
        gateway = std::make_unique<FakeGateway>();
        QVERIFY(gateway->isListening());
        // Created last, as its client options are taken from the gateway that is already
        // listening.
        store = std::make_unique<PortfolioStore>(Bank::tbank, u"t.token"_s, clientOptions(*gateway), Fixtures::services());
    }

    void cleanup()
    {
        store.reset();
        gateway.reset();
        env.reset();
    }

    // 12.5 g at 6 500 a gram, 6 400 a day ago.
    void valuesTheMetalAccount_data()
    {
        QTest::addColumn<QVariant>("includeGold");
        QTest::addColumn<double>("total");
        // An invalid QVariant means the setting is never written, so this row tests the default.
        // The gold is 12.5 × 6500 = 81250.
        QTest::newRow("gold counted by default") << QVariant() << 1000.0 + 81250.0;
        QTest::newRow("gold counted") << QVariant(true) << 1000.0 + 81250.0;
        QTest::newRow("gold not counted") << QVariant(false) << 1000.0;
    }

    void valuesTheMetalAccount()
    {
        QFETCH(QVariant, includeGold);
        QFETCH(double, total);
        if (includeGold.isValid())
            Config::setIncludeGoldInTotal(includeGold.toBool());
        // In seconds, by the environment's clock, and two minutes beyond 24 hours, so that the
        // point lies clearly on the far side of the day.
        const double dayAgo = env->now().toMSecsSinceEpoch() / 1000.0 - 24 * 3600 - 120;
        // Has to be saved before the load, which looks for the day-old price and adds its own
        // point.
        ValueHistory::saveHistory(goldKey, {{dayAgo, 6400}});
        // A savings account stands first and a second metal account last, so neither position nor
        // mere presence in the list is enough to be chosen.
        serve({QJsonObject{{u"id"_s, u"SAV"_s}, {u"name"_s, u"Накопительный"_s}, {u"type"_s, u"ACCOUNT_TYPE_SAVING"_s}},
               metalAccount({money(u"100"_s, 0, u"rub"_s), money(u"12"_s, 500000000, u"gld"_s)}),
               metalAccount({money(u"99"_s, 0, u"xau"_s)}, u"OMS-2"_s)});

        const Summary &s = load();

        // Leaves the test if there is no gold account, so the dereference below has a value.
        QVERIFY(s.goldAccount);
        const Summary::GoldAccount &gold = *s.goldAccount;
        QCOMPARE(gold.id, u"OMS-1"_s); // the first metal account only
        QCOMPARE(gold.grams, 12.5);    // the rouble entry is skipped whatever its case
        QCOMPARE(gold.valueRub, 81250.0);
        // 12.5 g × (6500 − 6400) = 1250 roubles, and 100 / 6400 = 1.5625 %. Both are exact in
        // binary, so comparing the optionals exactly works.
        QCOMPARE(gold.change24hRub, std::optional<double>(1250.0));
        QCOMPARE(gold.change24hPct, std::optional<double>(1.5625));
        QVERIFY(!gold.historyRemainingHours); // a day-old point: the history covers 24 hours
        // The setting affects just the total: the gold figures above are the same in all three
        // rows.
        QCOMPARE(s.totalValue, total);
        QCOMPARE(gateway->requestsFor(lastPricesPath()).value(0).json().value(u"figi"_s).toArray(),
                 (QJsonArray{u"BBG000VJ5YR4"_s}));
        // The price per gram is recorded, after the old point.
        const auto series = ValueHistory::loadHistory(goldKey);
        QCOMPARE(series.size(), 2);
        QCOMPARE(series.last().v, 6500.0);
    }

    void firstValuationStartsTheGoldHistory()
    {
        serve({metalAccount({money(u"2"_s, 0, QString())})}); // no currency: counts as metal

        const Summary &s = load();

        QVERIFY(s.goldAccount);
        QCOMPARE(s.goldAccount->grams, 2.0);
        // The history was empty before this load, so there is no older price to compare with, and
        // the full 24 hours are still to be covered.
        QVERIFY(!s.goldAccount->change24hRub);
        QVERIFY(!s.goldAccount->change24hPct);
        QCOMPARE(s.goldAccount->historyRemainingHours, std::optional<double>(24.0));
    }

    void matchesTheGoldInstrument_data()
    {
        QTest::addColumn<QJsonArray>("currencies");
        QTest::addColumn<QString>("figi");
        // Each of the first four rows leaves one feature to match by: here the name, then the
        // ticker, a word inside the name, and the ISO name. The dollar in front must be passed
        // over.
        QTest::newRow("Cyrillic name in ordinary case")
            << QJsonArray{currency(u"F-USD"_s, u"USD000UTSTOM"_s, u"Доллар"_s), currency(u"F-RU"_s, u"A"_s, u"Золото"_s)}
            << u"F-RU"_s;
        QTest::newRow("ticker beginning with GLD") << QJsonArray{currency(u"F-GLD"_s, u"GLDRUB_TOM"_s, u"Металл"_s)}
                                                   << u"F-GLD"_s;
        QTest::newRow("lower-case word in the name")
            << QJsonArray{currency(u"F-EN"_s, u"X1"_s, u"bar of gold"_s)} << u"F-EN"_s;
        QTest::newRow("ISO name xau") << QJsonArray{currency(u"F-XAU"_s, u"X2"_s, u"Металл"_s, u"xau"_s)} << u"F-XAU"_s;
        QTest::newRow("first match wins")
            << QJsonArray{currency(u"F-1"_s, u"GLD1"_s, u"a"_s), currency(u"F-2"_s, u"GLD2"_s, u"b"_s)} << u"F-1"_s;
    }

    void matchesTheGoldInstrument()
    {
        QFETCH(QJsonArray, currencies);
        QFETCH(QString, figi);
        // The code A98 counts as metal as well: what is not roubles is taken as grams.
        serve({metalAccount({money(u"1"_s, 0, u"A98"_s)})}, currencies);

        const Summary &s = load();

        QCOMPARE(s.goldAccount->valueRub, 6500.0);
        QCOMPARE(store->cachedGoldFigi(), std::optional<QString>(figi));
        QCOMPARE(gateway->requestsFor(lastPricesPath()).value(0).json().value(u"figi"_s).toArray(), (QJsonArray{figi}));
    }

    // Once found, the instrument is not searched again; until then, every load searches.
    void currencyListOnlyUntilTheInstrumentIsKnown_data()
    {
        QTest::addColumn<QJsonArray>("currencies");
        QTest::addColumn<int>("currencyRequests");
        QTest::addColumn<int>("priceRequests");
        // Counts are for two loads: the instrument is searched once and priced twice. Without a
        // match it is searched twice and never priced.
        QTest::newRow("found") << standardCurrencies << 1 << 2;
        QTest::newRow("no match") << QJsonArray{currency(u"F-USD"_s, u"USD000UTSTOM"_s, u"Доллар"_s)} << 2 << 0;
        // Gold is recognised here, but without a FIGI no price can be requested, so it counts as
        // not found.
        QTest::newRow("match without FIGI") << QJsonArray{currency(QString(), u"GLDRUB_TOM"_s, u"Золото"_s)} << 2 << 0;
    }

    void currencyListOnlyUntilTheInstrumentIsKnown()
    {
        QFETCH(QJsonArray, currencies);
        QFETCH(int, currencyRequests);
        QFETCH(int, priceRequests);
        serve({metalAccount({money(u"3"_s, 0, u"gld"_s)})}, currencies);

        load();
        // The second load shows whether the instrument was remembered; its summary is the one
        // checked.
        const Summary &s = load();

        QCOMPARE(count(currenciesPath()), currencyRequests);
        QCOMPARE(count(lastPricesPath()), priceRequests);
        QVERIFY(s.goldAccount);
        QCOMPARE(s.goldAccount->grams, 3.0);
        if (priceRequests == 0) {
            QCOMPARE(s.goldAccount->valueRub, 0.0);
            QCOMPARE(s.totalValue, 1000.0);
        }
    }

    // No usable price: the grams are shown, without a value or 24-hour figures, and neither the
    // history nor the total take anything.
    void noUsablePrice_data()
    {
        QTest::addColumn<FakeGateway::Reply>("currencies");
        QTest::addColumn<FakeGateway::Reply>("price");
        // Tells whether the instrument is known afterwards. It is kept even when the price fails,
        // so a later load need not search again.
        QTest::addColumn<bool>("figiCached");
        const auto okCurrencies = FakeGateway::Reply::json(currenciesReply(standardCurrencies));
        QTest::newRow("price 0") << okCurrencies << FakeGateway::Reply::json(lastPriceReply(u"0"_s)) << true;
        QTest::newRow("negative price") << okCurrencies << FakeGateway::Reply::json(lastPriceReply(u"-1"_s)) << true;
        QTest::newRow("no price in the reply") << okCurrencies << FakeGateway::Reply::json(R"({"lastPrices":[]})") << true;
        QTest::newRow("price request fails") << okCurrencies << FakeGateway::Reply::json("oops", 500) << true;
        // The price reply is good here, yet it goes unused, since no instrument is known to ask
        // about.
        QTest::newRow("currency request fails") << FakeGateway::Reply::dropped()
                                                << FakeGateway::Reply::json(lastPriceReply(u"6500"_s)) << false;
    }

    void noUsablePrice()
    {
        QFETCH(FakeGateway::Reply, currencies);
        QFETCH(FakeGateway::Reply, price);
        QFETCH(bool, figiCached);
        serve({metalAccount({money(u"10"_s, 0, u"gld"_s)})});
        // These replace the replies serve() has just set, so they must come after it.
        gateway->setReply(currenciesPath(), currencies);
        gateway->setReply(lastPricesPath(), price);

        const Summary &s = load();

        // Trouble with the gold price does not fail the load; the rest of the summary stands.
        QVERIFY(!store->error());
        QVERIFY(s.goldAccount);
        QCOMPARE(s.goldAccount->grams, 10.0);
        QCOMPARE(s.goldAccount->valueRub, 0.0);
        QVERIFY(!s.goldAccount->change24hRub);
        QVERIFY(!s.goldAccount->change24hPct);
        QVERIFY(!s.goldAccount->historyRemainingHours);
        QCOMPARE(s.totalValue, 1000.0);
        // A zero stored as a price would spoil later 24-hour comparisons, so nothing is recorded.
        QVERIFY(ValueHistory::loadHistory(goldKey).isEmpty());
        QCOMPARE(store->cachedGoldFigi().has_value(), figiCached);
    }

    // Nothing to value: no gold account and no currency or price request.
    void noMetal_data()
    {
        QTest::addColumn<QJsonArray>("bankAccounts");
        // Upper case here and lower case in valuesTheMetalAccount(): roubles are recognised either
        // way.
        QTest::newRow("roubles only") << QJsonArray{metalAccount({money(u"500"_s, 0, u"RUB"_s)})};
        QTest::newRow("zero grams") << QJsonArray{metalAccount({money(u"0"_s, 0, u"gld"_s)})};
        QTest::newRow("negative grams") << QJsonArray{metalAccount({money(u"-1"_s, 0, u"gld"_s)})};
        QTest::newRow("no money list")
            << QJsonArray{QJsonObject{{u"id"_s, u"OMS"_s}, {u"name"_s, u"M"_s}, {u"type"_s, u"ACCOUNT_TYPE_OMS"_s}}};
        // Holds metal but has no type, and the balance alone does not make it a metal account.
        QTest::newRow("bank account without type")
            << QJsonArray{QJsonObject{{u"id"_s, u"X"_s}, {u"name"_s, u"M"_s}, {u"money"_s, QJsonArray{money(u"5"_s, 0, u"gld"_s)}}}};
        QTest::newRow("no bank accounts") << QJsonArray{};
    }

    void noMetal()
    {
        QFETCH(QJsonArray, bankAccounts);
        serve(bankAccounts);

        const Summary &s = load();

        QVERIFY(!s.goldAccount);
        QCOMPARE(s.totalValue, 1000.0);
        // The grams are checked before anything is requested, so a user without metal costs no
        // extra calls.
        QCOMPARE(count(currenciesPath()), 0);
        QCOMPARE(count(lastPricesPath()), 0);
    }
};

// The QCoreApplication started here also gives QCoro::waitFor the event loop it needs.
QTEST_GUILESS_MAIN(GoldTest)
#include "tst_gold.moc"

// Finam behind the broker port, against the Finam stand-in gateway over HTTPS: the session, the
// snapshot's records, the dividends, the faults, the session's key kept out of every text, and the
// store switching between T-Invest and Finam.
#include "announcements/DividendNotifier.h"
#include "broker/Decimal.h"
#include "broker/FinamBroker.h"
#include "broker/FinamClient.h"
#include "broker/FinamModels.h"
#include "core/Clock.h"
#include "core/Localization.h"
#include "portfolio/Aggregate.h"
#include "portfolio/PortfolioStore.h"
#include "support/FinamGateway.h"
#include "support/Fixtures.h"
#include "support/RecordingNotificationSink.h"

#include <QLoggingCategory>
#include <QTest>
#include <QUrlQuery>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using namespace Fixtures;

namespace {

const QString secret = u"finam-demo-secret"_s;

// An unreadable file gives an empty object instead of failing here. init() checks what load()
// makes of the result and prints its problem text.
QJsonObject exampleScenario()
{
    QFile file(FakeGateway::certsDir() + u"/../scenario-finam.json"_s);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Finam wraps a decimal in an object with a text "value". Keeping the digits as text lets a test
// send 100.000000001 without a double in between.
QJsonObject decimal(const QString &value)
{
    return {{u"value"_s, value}};
}

// Every message logged while it lives, all categories switched on.
class LogCapture
{
public:
    // The list is static, so it is emptied here, or lines from an earlier capture would count. The
    // handler that was installed before is kept for the destructor to put back.
    LogCapture()
    {
        s_lines.clear();
        QLoggingCategory::setFilterRules(u"*=true"_s);
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    // Undoes both global changes. Because this is a destructor, it also runs when a failed QVERIFY
    // returns early from the test, so later tests don't log into this list.
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    static QStringList lines() { return s_lines; }

private:
    // Qt takes a plain function pointer as its message handler, with no object passed along. That
    // is why this method and the list it fills are static.
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        // The category may be null, and then an empty text stands in for it. The category goes
        // into the line too, so the searches cover it as well as the message.
        s_lines.append(QString::fromLatin1(context.category ? context.category : "") + u": "_s + message);
    }
    QtMessageHandler m_previous = nullptr;
    static inline QStringList s_lines;
};

} // namespace

// Each test gets a new environment and a new gateway from init(), makes its own broker, and then
// checks both what the broker returns and what the gateway recorded. A broker is local to its
// test, so it is gone before cleanup() takes the gateway away.
class FinamTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Environment> env;
    std::unique_ptr<FinamGateway> finam;

    BrokerOptions options() const
    {
        BrokerOptions options;
        options.finamBaseURL = finam->baseUrl();
        options.anchorPath = FakeGateway::testRootDerPath();
        return options;
    }

    // Nothing is requested yet: refusedSecret() sees its one request after a snapshot, and the
    // fault tests can still change replies before or after this call.
    std::unique_ptr<FinamBroker> makeBroker(const QString &token = secret)
    {
        return std::make_unique<FinamBroker>(token, options());
    }

    // waitFor() runs an event loop until the coroutine ends, so a test reads as straight code
    // while the gateway in the same process can still answer.
    static BrokerSnapshot snapshotOf(FinamBroker &broker)
    {
        return QCoro::waitFor(broker.snapshot({}));
    }

    // The key is the verb and the path without the query, so "GET /v1/assets/SBER@MISX" also
    // counts a request sent with account_id. The cast gives QCOMPARE the same type as the int
    // literals it is compared with.
    int count(const QString &key) const { return int(finam->requestsFor(key).size()); }

    // One MC account "A1" with the given reply members, and SBER's asset.
    void serveOneAccount(const QJsonObject &account)
    {
        finam->setAccountIds({u"A1"_s});
        finam->setJson(u"GET /v1/accounts/A1"_s, account);
        finam->setJson(u"GET /v1/assets/SBER@MISX"_s,
                       {{u"ticker"_s, u"SBER"_s}, {u"name"_s, u"Сбербанк"_s}, {u"type"_s, u"EQUITIES"_s},
                        {u"quote_currency"_s, u"RUB"_s}});
    }

private slots:
    // Qt Test runs this before each test function and again before each data row, so replies,
    // sessions and clock changes made by one row don't reach the next.
    void init()
    {
        env = std::make_unique<Environment>();
        // Several tests compare English texts, such as "the reply is not valid JSON".
        // refusedSecret() switches the language, and this line sets it back for whatever runs
        // next.
        Config::setLanguage(AppLanguage::en);
        finam = std::make_unique<FinamGateway>();
        QVERIFY(finam->isListening());
        QString problem;
        QVERIFY2(finam->load(exampleScenario(), &problem), qPrintable(problem));
        // Tests count requests and index them from 0, so loading the scenario must not leave any
        // in the record.
        QVERIFY(!finam->requests().size());
    }

    // Runs after failed tests as well. The gateway goes first, while the environment it was
    // created in still exists.
    void cleanup()
    {
        finam.reset();
        env.reset();
    }

    // --- decimals ----------------------------------------------------------------------------

    void decimalsRead_data()
    {
        // Each row is a text and what toString() should give after reading it. The result is in
        // its shortest form: no plus sign, no trailing zeros, no exponent, and a 0 before a bare
        // point.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("value"); // "" when refused

        QTest::newRow("whole") << u"512345"_s << u"512345"_s;
        QTest::newRow("fraction") << u"301.25"_s << u"301.25"_s;
        QTest::newRow("sign") << u"-1250.00"_s << u"-1250"_s;
        QTest::newRow("plus") << u"+2.5"_s << u"2.5"_s;
        QTest::newRow("no integer") << u".5"_s << u"0.5"_s;
        QTest::newRow("no fraction") << u"7."_s << u"7"_s;
        QTest::newRow("exponent") << u"2.5e3"_s << u"2500"_s;
        QTest::newRow("negative exponent") << u"25E-4"_s << u"0.0025"_s;
        QTest::newRow("nine places") << u"0.123456789"_s << u"0.123456789"_s;
        // Nine places are kept. The tenth digit is 5, so 0.123456789|5 goes up to 0.123456790,
        // which prints without its last zero.
        QTest::newRow("rounded past nine places") << u"0.1234567895"_s << u"0.12345679"_s;
        // The tenth place is 0, so the rest is dropped without rounding up. All fourteen digits
        // before the point must survive, which together with the nine places is more than a double
        // can hold.
        QTest::newRow("many digits") << u"12345678901234.12345678901234567890"_s << u"12345678901234.123456789"_s;
        QTest::newRow("too large") << u"1e40"_s << QString();
        // The digits alone already fill 38 places before the exponent is applied. Reading must
        // notice the overflow and refuse, not return a wrapped number.
        QTest::newRow("38 digits and an exponent") << u"40156666666666666621474836486666666666.6e66"_s << QString();
        QTest::newRow("comma") << u"1,5"_s << QString();
        QTest::newRow("empty") << QString() << QString();
        // Spaces are not trimmed. A value with one is refused, as is "1 000" in
        // faultsEndTheLoad().
        QTest::newRow("space") << u" 1"_s << QString();
        QTest::newRow("two points") << u"1.2.3"_s << QString();
        QTest::newRow("bare exponent") << u"1e"_s << QString();
        QTest::newRow("no digits") << u"-."_s << QString();
    }

    void decimalsRead()
    {
        QFETCH(QString, text);
        QFETCH(QString, value);
        const std::optional<Decimal> read = Decimal::parse(text);
        // An empty expected text means that parse() must return nothing. No accepted decimal
        // prints as an empty text, so the two cases can't be confused.
        QCOMPARE(read.has_value(), !value.isEmpty());
        if (read)
            QCOMPARE(read->toString(), value);
    }

    // Sums and products stay exact where doubles added one by one would not.
    void decimalsAddUpExactly()
    {
        // Ten times 0.1 must give exactly 1. The same additions in doubles end just below 1.0, and
        // the check on them proves that the example really tells the two ways apart.
        DecimalSum tenths;
        double doubles = 0;
        for (int i = 0; i < 10; ++i) {
            tenths.add(*Decimal::parse(u"0.1"_s));
            doubles += 0.1;
        }
        QVERIFY(doubles != 1.0); // what a float detour gives
        QCOMPARE(tenths.value()->toString(), u"1"_s);
        QCOMPARE(tenths.toDouble(), 1.0);

        // 26000 × 7.28 = 189280, the value expected for the fund in
        // snapshotOfTheExamplePortfolio().
        const Decimal quantity = *Decimal::parse(u"26000"_s);
        const Decimal price = *Decimal::parse(u"7.28"_s);
        QCOMPARE(quantity.times(price)->toString(), u"189280"_s);
        // The exact product is 0.0000000005, half of the smallest step. It rounds away from zero
        // to 0.000000001; rounding half to even would give 0.
        QCOMPARE(Decimal::parse(u"0.000000001"_s)->times(*Decimal::parse(u"0.5"_s))->toString(), u"0.000000001"_s);
        // Units and nanos carry the same sign and are added: -15 and -0.5 make -15.5.
        QCOMPARE(Decimal::fromUnitsNanos(-15, -500000000)->toString(), u"-15.5"_s);
        // 1e27 itself can be read, but 1e29 is past the range. times() reports that by returning
        // nothing, so its result has to be checked before use.
        QVERIFY(!Decimal::parse(u"1e27"_s)->times(*Decimal::parse(u"100"_s)));
    }

    // --- the records -------------------------------------------------------------------------

    void recordsDecodeStrictly_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error"); // "" when it decodes

        // An empty object decodes, so the members of an account reply are optional. The other rows
        // show that a member which is present must have the right form.
        QTest::newRow("empty account") << QByteArray("{}") << QString();
        // A number is refused even though 12 would be readable: decimals must come as text. The
        // error starts with the path to the faulty member, with an index for lists, as in
        // "cash[0].units".
        QTest::newRow("decimal not a text") << QByteArray(R"({"equity":{"value":12}})") << u"equity.value: expected a string"_s;
        QTest::newRow("decimal not a number") << QByteArray(R"({"equity":{"value":"12,5"}})")
                                              << u"equity.value: not a decimal number"_s;
        QTest::newRow("position not an object") << QByteArray(R"({"positions":[1]})") << u"positions[0]: expected an object"_s;
        QTest::newRow("truncated") << QByteArray("{\"equity\":{\"value\":\"1") << u"the reply is not valid JSON"_s;
        QTest::newRow("cash units not whole") << QByteArray(R"({"cash":[{"currency_code":"RUB","units":"1.5"}]})")
                                              << u"cash[0].units: not a whole number"_s;
    }

    void recordsDecodeStrictly()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        // The same bytes go through both decoders, and their error texts must be equal, not just
        // their verdicts. A rule added to one decoder has to be added to the other with the same
        // wording.
        const Decoded<Finam::AccountReply> fast = Finam::decode<Finam::AccountReply>(json);
        const Decoded<Finam::AccountReply> reference = Finam::decodeThroughDocument<Finam::AccountReply>(json);
        QCOMPARE(bool(fast), error.isEmpty());
        QCOMPARE(fast.error, reference.error);
        // Only the start is compared, so a decoder may add detail after the expected text.
        if (!error.isEmpty())
            QVERIFY2(fast.error.startsWith(error), qPrintable(fast.error));
    }

    void categoriesByNameOrNumber()
    {
        // A category sent as a number must come out as its name, so code that compares names needs
        // no second case. A missing category or an empty list gives an empty text and fails the
        // comparison; a reply that doesn't decode has no value to read.
        const auto read = [](const QByteArray &json) {
            return Finam::decode<Finam::TransactionsReply>(json).value->transactions->value(0).category.value_or(QString());
        };
        QCOMPARE(read(R"({"transactions":[{"transaction_category":"INCOME"}]})"), u"INCOME"_s);
        QCOMPARE(read(R"({"transactions":[{"transaction_category":5}]})"), u"INCOME"_s);
        QCOMPARE(read(R"({"transactions":[{"transaction_category":7}]})"), u"COMMISSION"_s);
    }

    // --- the snapshot ------------------------------------------------------------------------

    // The example portfolio: two Moscow accounts and a derivatives one in the rouble total, the US
    // account listed in dollars and left out.
    void snapshotOfTheExamplePortfolio()
    {
        auto broker = makeBroker();
        const BrokerSnapshot snapshot = snapshotOf(*broker);
        QVERIFY2(!snapshot.error, qPrintable(snapshot.error.value_or(QString())));
        // The two checks belong together: the question about metal was answered, and the answer is
        // that there is none. That differs from a snapshot in which the answer is still unknown.
        QVERIFY(snapshot.metalAnswered);
        QVERIFY(!snapshot.metal);
        QCOMPARE(snapshot.accounts.size(), 4);

        struct Expected {
            QString id;
            double total;
            double yield;
            double day;
            QString currency;
            bool counts;
        };
        // The table follows the order of the accounts in the snapshot, since the loop compares by
        // index. The last row keeps its dollar amounts unconverted.
        const Expected expected[] = {
            {u"1440399"_s, 512345.67, 33484.5, -1204.5, u"RUB"_s, true},
            {u"1440400"_s, 215300.5, 9880, 130, u"RUB"_s, true},
            {u"1440401"_s, 150000, 1200, 0, u"RUB"_s, true},
            {u"1440402"_s, 12500.25, 401.5, 12.3, u"USD"_s, false},
        };
        for (int i = 0; i < 4; ++i) {
            const BrokerAccount &account = snapshot.accounts.at(i);
            QCOMPARE(account.id, expected[i].id);
            QCOMPARE(account.total, expected[i].total);
            QCOMPARE(account.yield, expected[i].yield);
            QCOMPARE(account.dayChange, expected[i].day);
            QCOMPARE(account.currency, expected[i].currency);
            QCOMPARE(account.countsInTotal, expected[i].counts);
            QVERIFY(account.name.contains(account.id));
        }

        // The figures agree with each other for 1000 shares: the cost is 1000 × 270.5 = 270500,
        // and 301250 - 270500 = 30750 is the yield.
        const BrokerPosition &sber = snapshot.accounts.at(0).positions.at(0);
        QCOMPARE(sber.ticker, std::optional<QString>(u"SBER"_s));
        // For Finam the figi member holds the symbol with its market, the same text that is used
        // in the path of the asset request.
        QCOMPARE(sber.figi, std::optional<QString>(u"SBER@MISX"_s));
        QCOMPARE(sber.name, std::optional<QString>(u"Сбербанк"_s));
        QCOMPARE(sber.instrumentType, std::optional<QString>(u"share"_s));
        QCOMPARE(sber.value, 301250.0);
        QCOMPARE(sber.currency, u"RUB"_s);
        QCOMPARE(sber.averagePrice, 270.5);
        QCOMPARE(sber.yield, 30750.0);
        QCOMPARE(sber.dayChange, std::optional<double>(-1250.0));
        const BrokerPosition &bond = snapshot.accounts.at(0).positions.at(1);
        QCOMPARE(bond.instrumentType, std::optional<QString>(u"bond"_s));
        QCOMPARE(bond.value, 86749.5);
        const BrokerPosition &fund = snapshot.accounts.at(1).positions.at(0);
        QCOMPARE(fund.instrumentType, std::optional<QString>(u"etf"_s));
        QCOMPARE(fund.value, 189280.0);
        const BrokerPosition &future = snapshot.accounts.at(2).positions.at(0);
        QVERIFY(!future.dayChange); // not sent for derivatives
        const BrokerPosition &apple = snapshot.accounts.at(3).positions.at(0);
        QCOMPARE(apple.currency, u"USD"_s);
        QCOMPARE(apple.value, 2301.5);

        // The sums the store makes of it: the US account adds nothing.
        const Portfolio::Aggregate sums = Portfolio::aggregate(snapshot.accounts);
        // 512345.67 + 215300.5 + 150000 = 877646.17. The 12500.25 of the US account is in dollars
        // and must not be added. The day's change and the yield are summed over the same three
        // accounts.
        QCOMPARE(sums.total, 877646.17);
        QCOMPARE(sums.daily, -1074.5);
        QCOMPARE(sums.yield, 44564.5);
        QCOMPARE(sums.accounts.at(3).currency, u"USD"_s);
        QVERIFY(!sums.accounts.at(3).countsInTotal);
        // Left out of the total does not mean hidden: the dollar position must still have its row.
        // The flag makes the test fail if the loop never meets AAPL.
        bool appleRow = false;
        for (const Summary::PositionRow &row : sums.rows) {
            if (row.ticker == u"AAPL"_s) {
                appleRow = true;
                QCOMPARE(row.currency, u"USD"_s);
            }
        }
        QVERIFY(appleRow);
    }

    // The session first (its key only ever in the Authorization header, alone and bare), then
    // the accounts, then the instruments, each asked for once for the program's life.
    void requestsAndTheirHeaders()
    {
        auto broker = makeBroker();
        QVERIFY(!snapshotOf(*broker).error);
        const QList<FakeGateway::Request> requests = finam->requests();
        // The secret travels in the body of this request, and the two session calls carry no
        // Authorization header. That is why the loop below starts at index 2.
        QCOMPARE(FinamGateway::keyOf(requests.at(0)), u"POST /v1/sessions"_s);
        QCOMPARE(requests.at(0).json().value(u"secret"_s).toString(), secret);
        QVERIFY(!requests.at(0).hasHeader("Authorization"));
        QCOMPARE(FinamGateway::keyOf(requests.at(1)), u"POST /v1/sessions/details"_s);
        QVERIFY(!requests.at(1).hasHeader("Authorization"));
        QCOMPARE(finam->sessionKeys().size(), 1);
        const QByteArray key = finam->sessionKeys().first().toUtf8();
        for (qsizetype i = 2; i < requests.size(); ++i) {
            const FakeGateway::Request &request = requests.at(i);
            QCOMPARE(request.verb, QByteArray("GET"));
            // Exactly one header whose whole value is the key, without a scheme such as "Bearer"
            // in front of it.
            QCOMPARE(request.headerCount("Authorization"), 1);
            QCOMPARE(request.header("Authorization"), key);
            QVERIFY(!request.body.contains(secret.toUtf8()));
        }
        QCOMPARE(count(u"GET /v1/accounts/1440399"_s), 1);
        QCOMPARE(count(u"GET /v1/assets/SBER@MISX"_s), 1);
        QCOMPARE(finam->requestsFor(u"GET /v1/assets/SBER@MISX"_s).first().query, u"account_id=1440399"_s);

        // Again: the session and the names are kept.
        QVERIFY(!snapshotOf(*broker).error);
        // The second load asks for the accounts again, because their amounts change, but takes the
        // session and the instrument names from memory.
        QCOMPARE(count(u"POST /v1/sessions"_s), 1);
        QCOMPARE(count(u"GET /v1/accounts/1440399"_s), 2);
        QCOMPARE(count(u"GET /v1/assets/SBER@MISX"_s), 1);
        QCOMPARE(count(u"GET /v1/assets/AAPL@XNGS"_s), 1);
    }

    // A session that ends between two loads is renewed before the next call, not after a refusal.
    void expiredSessionIsRenewedBeforeACall()
    {
        // Set before the first load, so that the session opened there already has the short life.
        // 120 seconds are over when the clock moves by 200.
        finam->setSessionSeconds(120);
        auto broker = makeBroker();
        QVERIFY(!snapshotOf(*broker).error);
        env->advance(200); // past its end: the gateway refuses the old key from now on
        const BrokerSnapshot again = snapshotOf(*broker);
        QVERIFY2(!again.error, qPrintable(again.error.value_or(QString())));
        // One session for each load. A second one must be opened although the broker itself never
        // saw a refusal.
        QCOMPARE(count(u"POST /v1/sessions"_s), 2);
        // Nothing was refused (a refusal would have had the call sent twice): every account call
        // carried a live key.
        QCOMPARE(count(u"GET /v1/accounts/1440399"_s), 2);
        QCOMPARE(finam->requestsFor(u"GET /v1/accounts/1440399"_s).last().header("Authorization"),
                 finam->sessionKeys().last().toUtf8());
    }

    // A session the gateway ends early: one renewal and one more try of the call; a second
    // refusal is the load's error.
    void refusedSessionIsRenewedOnce_data()
    {
        QTest::addColumn<bool>("ended");   // every session ended at the stand-in
        QTest::addColumn<int>("refusals"); // refusals queued for the first account
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("loads");
        // No refusals are queued in this row, so its status is not used. The refusal comes from
        // the gateway, which no longer knows the key.
        QTest::newRow("session ended early") << true << 0 << 401 << true;
        QTest::newRow("401 once") << false << 1 << 401 << true;
        QTest::newRow("403 once") << false << 1 << 403 << true;
        QTest::newRow("401 twice") << false << 2 << 401 << false;
    }

    void refusedSessionIsRenewedOnce()
    {
        QFETCH(bool, ended);
        QFETCH(int, refusals);
        QFETCH(int, status);
        QFETCH(bool, loads);
        auto broker = makeBroker();
        // This load opens the session and accounts for the first of the three calls counted below.
        // Without it, the refusals would not meet a key that is already held.
        QVERIFY(!snapshotOf(*broker).error);
        if (ended)
            finam->endSessions();
        // Queued replies are used up one by one before the usual reply returns. With one queued
        // the second try succeeds; with two the second try is refused as well, and the load fails.
        for (int i = 0; i < refusals; ++i)
            finam->enqueueReply(u"GET /v1/accounts/1440399"_s,
                                FakeGateway::Reply::json(R"({"code":16,"message":"token is expired"})", status));
        const BrokerSnapshot snapshot = snapshotOf(*broker);
        QCOMPARE(!snapshot.error, loads);
        // One renewal, however many calls were refused at once.
        QCOMPARE(count(u"POST /v1/sessions"_s), 2);
        const QList<FakeGateway::Request> calls = finam->requestsFor(u"GET /v1/accounts/1440399"_s);
        QCOMPARE(calls.size(), 3); // the first load's, the refused one, the one more try
        QCOMPARE(calls.last().header("Authorization"), finam->sessionKeys().last().toUtf8());
        // After the second refusal the error is the call's own HTTP status, not the text about a
        // refused secret: the secret did open a new session.
        if (!loads)
            QVERIFY(snapshot.error->startsWith(u"HTTP 401"_s));
        else
            QCOMPARE(snapshot.accounts.size(), 4);
    }

    void refusedSecret_data()
    {
        QTest::addColumn<AppLanguage>("language");
        QTest::addColumn<QString>("text");
        QTest::newRow("en") << AppLanguage::en << u"Finam did not accept the secret"_s;
        QTest::newRow("ru") << AppLanguage::ru << u"Финам не принял секретный ключ"_s;
    }

    void refusedSecret()
    {
        QFETCH(AppLanguage, language);
        QFETCH(QString, text);
        // Set before the load, because the error text is made during it. refusedSecretText() is
        // then read in the same language.
        Config::setLanguage(language);
        auto broker = makeBroker(u"not-the-secret"_s);
        const BrokerSnapshot snapshot = snapshotOf(*broker);
        QVERIFY(snapshot.error);
        QVERIFY2(snapshot.error->startsWith(text), qPrintable(*snapshot.error));
        QCOMPARE(*snapshot.error, FinamClient::refusedSecretText());
        // A refused secret is not tried again, and neither the session's details nor the accounts
        // are requested.
        QCOMPARE(finam->requests().size(), 1); // nothing but the session was asked for
    }

    // A fault of an account or of the session ends the load with its text; the later accounts'
    // requests are given up.
    void faultsEndTheLoad_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<FakeGateway::Reply>("reply");
        QTest::addColumn<QString>("error");

        // The rows put the fault on the first account, on later ones and on the session, so the
        // result must not depend on how much was already loaded.
        QTest::newRow("429 on an account")
            << u"GET /v1/accounts/1440400"_s
            << FakeGateway::Reply::json(R"({"code":8,"message":"too many requests"})", 429) << u"HTTP 429: "_s;
        QTest::newRow("500 on an account")
            << u"GET /v1/accounts/1440399"_s << FakeGateway::Reply::json(R"({"code":13})", 500) << u"HTTP 500: "_s;
        QTest::newRow("429 on the session")
            << u"POST /v1/sessions"_s << FakeGateway::Reply::json(R"({"code":8})", 429) << u"HTTP 429: "_s;
        QTest::newRow("truncated account")
            << u"GET /v1/accounts/1440399"_s << FakeGateway::Reply::json("{\"account_id\":\"1440399\",\"equity\":{\"val")
            << u"the reply is not valid JSON"_s;
        QTest::newRow("decimal that is none")
            << u"GET /v1/accounts/1440401"_s << FakeGateway::Reply::json(R"({"equity":{"value":"1 000"}})")
            << u"equity.value: not a decimal number"_s;
    }

    void faultsEndTheLoad()
    {
        QFETCH(QString, key);
        QFETCH(FakeGateway::Reply, reply);
        QFETCH(QString, error);
        // Unlike a queued reply, this one stays in place for later requests to the same path, so
        // trying again would not get past it.
        finam->setReply(key, reply);
        auto broker = makeBroker();
        const BrokerSnapshot snapshot = snapshotOf(*broker);
        QVERIFY(snapshot.error);
        QVERIFY2(snapshot.error->startsWith(error), qPrintable(*snapshot.error));
        // A failed load returns no accounts at all, even when others had answered. A partial list
        // would look like a portfolio that has shrunk.
        QVERIFY(snapshot.accounts.isEmpty());
    }

    // Faults that only leave something out: an unknown kind of account (listed, not in the
    // total), an instrument that cannot be looked up (no name, the account's currency, asked for
    // again next time), decimals with many digits (read exactly).
    void faultsThatLoad()
    {
        finam->setAccountIds({u"A1"_s, u"A2"_s});
        // 3 × 33.333333333 = 99.999999999 is the first position's value, and the day's changes add
        // up to 0.000000003. Both positions have the same symbol, so that one load can show a
        // single lookup for the two.
        finam->setJson(u"GET /v1/accounts/A1"_s,
                       {{u"equity"_s, decimal(u"100.000000001"_s)},
                        {u"positions"_s, QJsonArray{QJsonObject{{u"symbol"_s, u"GONE@MISX"_s},
                                                                {u"quantity"_s, decimal(u"3"_s)},
                                                                {u"current_price"_s, decimal(u"33.333333333"_s)},
                                                                {u"daily_pnl"_s, decimal(u"0.000000001"_s)}},
                                                    QJsonObject{{u"symbol"_s, u"GONE@MISX"_s},
                                                                {u"quantity"_s, decimal(u"1"_s)},
                                                                {u"current_price"_s, decimal(u"1"_s)},
                                                                {u"daily_pnl"_s, decimal(u"0.000000002"_s)}}}},
                        {u"portfolio_mc"_s, QJsonObject()}});
        // The kind of this account is not known to the broker, so its currency is taken from the
        // cash, EUR. Its equity of 5 must not appear in the total, which stays 100.000000001.
        finam->setJson(u"GET /v1/accounts/A2"_s,
                       {{u"equity"_s, decimal(u"5"_s)}, {u"portfolio_crypto"_s, QJsonObject()},
                        {u"cash"_s, QJsonArray{QJsonObject{{u"currency_code"_s, u"EUR"_s}, {u"units"_s, u"5"_s}}}}});
        finam->setReply(u"GET /v1/assets/GONE@MISX"_s, FakeGateway::Reply::json(R"({"code":5})", 404));

        auto broker = makeBroker();
        const BrokerSnapshot snapshot = snapshotOf(*broker);
        QVERIFY2(!snapshot.error, qPrintable(snapshot.error.value_or(QString())));
        const BrokerAccount &first = snapshot.accounts.at(0);
        QCOMPARE(first.total, 100.000000001);
        QCOMPARE(first.positions.at(0).value, 99.999999999);
        QVERIFY(!first.positions.at(0).name);
        QCOMPARE(first.positions.at(0).currency, u"RUB"_s);
        QCOMPARE(first.dayChange, 0.000000003);
        const BrokerAccount &unknown = snapshot.accounts.at(1);
        QVERIFY(!unknown.countsInTotal);
        QCOMPARE(unknown.currency, u"EUR"_s);
        QCOMPARE(Portfolio::aggregate(snapshot.accounts).total, 100.000000001);

        QCOMPARE(count(u"GET /v1/assets/GONE@MISX"_s), 1); // once per load, however often it is held
        QVERIFY(!snapshotOf(*broker).error);
        // A failed lookup is not remembered, so the next load tries again. A successful one is
        // kept, as requestsAndTheirHeaders() shows for SBER.
        QCOMPARE(count(u"GET /v1/assets/GONE@MISX"_s), 2);
    }

    // A secret saved while a snapshot waits: the old session is not used for the new secret.
    void newSecretEndsTheSession()
    {
        auto broker = makeBroker();
        QVERIFY(!snapshotOf(*broker).error);
        // The gateway would still accept the key of the old session. If setToken() kept it, the
        // next load would succeed and a wrong secret would go unnoticed.
        broker->setToken(u"another-secret"_s);
        const BrokerSnapshot refused = snapshotOf(*broker);
        QCOMPARE(refused.error, std::optional<QString>(FinamClient::refusedSecretText()));
        QCOMPARE(finam->requestsFor(u"POST /v1/sessions"_s).last().json().value(u"secret"_s).toString(),
                 u"another-secret"_s);
    }

    // --- dividends ---------------------------------------------------------------------------

    // Incomes on a share or a fund are dividends; on a bond they are coupons; ids are namespaced.
    void dividendsAreIncomesOnSharesAndFunds()
    {
        auto broker = makeBroker();
        const QList<AccountDividends> answers = QCoro::waitFor(
            broker->dividends({u"1440399"_s, u"1440400"_s}, env->now().addDays(-30), env->now()));
        // There is one answer per requested account, in the order requested, even when an account
        // has no payments. The second account shows this with an empty list.
        QCOMPARE(answers.size(), 2);
        QCOMPARE(answers.at(0).accountId, u"1440399"_s);
        QCOMPARE(answers.at(0).payments.size(), 1);
        const DividendPayment &payment = answers.at(0).payments.first();
        // The id joins the broker, the account and the transaction, so equal transaction numbers
        // from different accounts or brokers stay apart. DividendNotifier builds its notification
        // identifier from it.
        QCOMPARE(payment.id, u"finam:1440399:5100001"_s);
        QCOMPARE(payment.amount, 3450.0);
        QCOMPARE(payment.currency, u"RUB"_s);
        QVERIFY(answers.at(1).payments.isEmpty());
        QCOMPARE(QCoro::waitFor(broker->companyName(payment)), std::optional<QString>(u"Сбербанк"_s));

        const FakeGateway::Request request = finam->requestsFor(u"GET /v1/accounts/1440399/transactions"_s).first();
        // The interval is sent in UTC, down to the second. The exact comparison works because the
        // environment's clock moves only when a test advances it.
        const QUrlQuery query(request.query);
        QCOMPARE(query.queryItemValue(u"limit"_s), QString::number(FinamClient::transactionsLimit));
        QCOMPARE(query.queryItemValue(u"interval.start_time"_s), u"2026-01-31T10:00:00Z"_s);
        QCOMPARE(query.queryItemValue(u"interval.end_time"_s), u"2026-03-02T10:00:00Z"_s);
    }

    // Through the dividend watcher: seeded on the first check, announced once after.
    void dividendsAnnouncedOnce()
    {
        RecordingNotificationSink sink;
        DividendNotifier notifier(&sink, nullptr);
        auto broker = makeBroker();
        const QJsonObject noIncome{{u"transactions"_s, QJsonArray()}};
        // The example already contains an income. It is taken out for the first check, which would
        // otherwise count it as known and never announce it.
        finam->setJson(u"GET /v1/accounts/1440399/transactions"_s, noIncome);
        const QStringList accounts{u"1440399"_s};
        QCoro::waitFor(notifier.check(broker.get(), accounts));
        QVERIFY(sink.posted().isEmpty());

        // Loading the scenario again puts back the transactions that were replaced above. The
        // notifier and the broker stay the same, so this check sees a payment that is new since
        // the first one.
        finam->load(exampleScenario()); // the incomes arrive
        QCoro::waitFor(notifier.check(broker.get(), accounts));
        QCOMPARE(sink.identifiers(), QStringList{u"dividend-finam:1440399:5100001"_s});
        QVERIFY(sink.posted().first().body.contains(u"from Сбербанк"_s));
        QCoro::waitFor(notifier.check(broker.get(), accounts));
        // The third check gets the same payment again, and nothing more may be posted.
        QCOMPARE(sink.posted().size(), 1);
    }

    // --- secrets -----------------------------------------------------------------------------

    // Neither the secret nor the session's key is in a log line (every category on) or an error
    // text, even when the gateway quotes them back.
    void secretsNeverInLogsOrErrors()
    {
        // Made before the broker, so that the messages of the first sign-in are captured too.
        LogCapture capture;
        auto broker = makeBroker();
        QVERIFY(!snapshotOf(*broker).error);
        const QString key = finam->sessionKeys().first();
        finam->setReply(u"GET /v1/accounts/1440399"_s,
                        FakeGateway::Reply::json("{\"message\":\"bad key " + key.toUtf8() + " for secret "
                                                     + secret.toUtf8() + "\"}",
                                                 500));
        const BrokerSnapshot failed = snapshotOf(*broker);
        QVERIFY(failed.error);
        // The gateway's own message must stay readable: only the quoted key and secret are taken
        // out, not the whole text.
        QVERIFY(failed.error->contains(u"bad key"_s));
        QVERIFY(!failed.error->contains(key));
        QVERIFY(!failed.error->contains(secret));
        finam->setReply(u"POST /v1/sessions"_s, FakeGateway::Reply::json("{\"echo\":\"" + secret.toUtf8() + "\"}", 500));
        // While its key still worked, the broker would have no reason to ask for a session, and
        // the reply that quotes the secret would go unused.
        finam->endSessions();
        const BrokerSnapshot refused = snapshotOf(*broker);
        QVERIFY(refused.error && !refused.error->contains(secret));

        const QStringList lines = LogCapture::lines();
        // These two checks keep the search below from passing on an empty list: the requests
        // themselves must have been logged.
        QVERIFY(lines.size() > 5);
        QVERIFY(lines.join(u'\n').contains(u"v1/accounts/1440399"_s));
        for (const QString &line : lines) {
            // A renewal may have produced more keys, so the lines are checked against all that the
            // gateway gave out, not just the first.
            for (const QString &made : finam->sessionKeys())
                QVERIFY2(!line.contains(made), qPrintable(line));
            QVERIFY2(!line.contains(secret), qPrintable(line));
        }
    }

    // --- the store ---------------------------------------------------------------------------

    // From T-Invest to Finam and back: each broker gets its own token, and no token ever reaches
    // the other broker's server.
    void switchingBrokers()
    {
        FakeGateway tinvest;
        QVERIFY(tinvest.isListening());
        tinvest.setReply(accountsPath(), FakeGateway::Reply::json(accountsReply({account(u"T1"_s, u"Брокерский"_s)})));
        tinvest.setReply(portfolioPath(), FakeGateway::Reply::json(json(
                                              {{u"totalAmountPortfolio"_s, money(u"1000"_s)}, {u"positions"_s, QJsonArray()}})));
        tinvest.setReply(bankAccountsPath(), FakeGateway::Reply::json(bankAccountsReply({})));
        tinvest.setReply(operationsPath(), FakeGateway::Reply::json(R"({"operations":[]})"));
        // Both tokens are stored beforehand, because setBank() is given only the bank and the
        // store has to find the matching token itself.
        env->secrets().write(u"token.finam"_s, secret);
        env->secrets().write(u"token.tbank"_s, u"t.tinvest-token"_s);

        BrokerOptions both = options();
        both.baseURL = tinvest.baseUrl();
        PortfolioStore store(Bank::tbank, u"t.tinvest-token"_s, both, Fixtures::services());
        store.refresh();
        // Loading runs in the event loop, which QTRY_VERIFY keeps going until the condition holds
        // or its time is up. Both parts are needed, so that the sums are read only after the load
        // has finished.
        QTRY_VERIFY(store.summary().has_value() && !store.isLoading());
        QCOMPARE(store.summary()->totalValue, 1000.0);

        store.setBank(Bank::finam);
        QTRY_VERIFY(store.summary().has_value() && !store.isLoading());
        QCOMPARE(store.currentToken(), secret);
        QCOMPARE(store.summary()->totalValue, 877646.17);
        QCOMPARE(store.summary()->accounts.size(), 4);
        // The broker that was left no longer holds its token, so it has nothing to send to its
        // server while the other one is in use. The same is checked on the way back.
        QCOMPARE(store.broker(Bank::tbank).token(), QString());

        store.setBank(Bank::tbank);
        QTRY_VERIFY(store.summary().has_value() && !store.isLoading());
        QCOMPARE(store.summary()->totalValue, 1000.0);
        QCOMPARE(store.broker(Bank::finam).token(), QString());

        // Each server's whole record is searched for the other side's token. Finam's session keys
        // are included here, since they give access just as the secret does.
        for (const FakeGateway::Request &request : tinvest.requests()) {
            QVERIFY(!request.body.contains(secret.toUtf8()));
            QVERIFY(!request.header("Authorization").contains(secret.toUtf8()));
            for (const QString &key : finam->sessionKeys())
                QVERIFY(!request.header("Authorization").contains(key.toUtf8()));
        }
        for (const FakeGateway::Request &request : finam->requests()) {
            QVERIFY(!request.body.contains("t.tinvest-token"));
            QVERIFY(!request.header("Authorization").contains("t.tinvest-token"));
        }
        // Shows that Finam was really contacted; with no requests, the loop above would have
        // passed without checking anything. The exact number of sessions is left open.
        QVERIFY(count(u"POST /v1/sessions"_s) >= 1);
    }
};

// The tests need an event loop for the network but no windows, so the application is made without
// a GUI. The moc file is included below because the Q_OBJECT class is defined in this source file,
// not in a header.
QTEST_GUILESS_MAIN(FinamTest)
#include "tst_finam.moc"

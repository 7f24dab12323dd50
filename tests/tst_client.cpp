/*
 * Exercises TInvestClient, and in one test GatewayTransport directly, over real requests to a
 * local FakeGateway. A typical test sets a canned reply or a responder on the gateway, builds a
 * client from options(), starts a call that returns a coroutine task, and blocks in await() until
 * it ends. It then checks the decoded value or the error's kind and text, and often the requests
 * the gateway recorded. The gateway, preferences file and secret store are made anew by init()
 * before each data row and dropped by cleanup(), so request counts start at zero.
 */
#include "support/FollowLanguage.h"
#include "support/TestSecrets.h"
#include "broker/GatewayTransport.h"
#include "broker/TInvestClient.h"
#include "settings/Config.h"
#include "settings/Preferences.h"
#include "core/SecretStore.h"
#include "support/FakeGateway.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Sent as the bearer token by most tests. The leak tests search error texts for this exact string,
// so it must not occur by chance in a reply body or an expected message.
const QString token = u"t.Secret-Token_9f3a7c"_s;

// Takes the path from the client's own helper, so the replies set on the gateway are keyed in that
// form. The tests add the "/rest/" prefix themselves when they compare the full request path.
QString path(const char *service, const char *method)
{
    return TInvestClient::methodPath(service, method);
}

// These constants are initialised before main() runs, so path() is called before an application
// object exists.
const QString accountsPath = path("UsersService", "GetAccounts");
const QString bankAccountsPath = path("UsersService", "GetBankAccounts");
const QString portfolioPath = path("OperationsService", "GetPortfolio");
const QString currenciesPath = path("InstrumentsService", "Currencies");
const QString lastPricesPath = path("MarketDataService", "GetLastPrices");
const QString instrumentPath = path("InstrumentsService", "GetInstrumentBy");
const QString operationsPath = path("OperationsService", "GetOperations");

// Has the four fields the tests rely on for an account. Its id, 2000123456, is what several tests
// expect back as proof that the reply was decoded.
const QByteArray oneAccount = R"({"accounts":[{"id":"2000123456","type":"ACCOUNT_TYPE_TINKOFF","name":"Брокерский","status":"ACCOUNT_STATUS_OPEN"}]})";

// Runs the event loop until the call is done. (QCoro::waitFor needs a default-constructible
// result, which Result<T> is not.)
template<typename T>
T await(QCoro::Task<T> &task)
{
    // Starts empty, so T needs no default constructor. The waiter fills it once the awaited task
    // has a result.
    std::optional<T> result;
    QEventLoop loop;
    // The lambda captures nothing and gets its references as parameters: a coroutine's parameters
    // live in its own frame, while captures would live in the closure object. The referenced
    // locals stay valid because this function does not return before the waiter is done.
    auto waiter = [](QCoro::Task<T> &awaited, std::optional<T> &out, QEventLoop &l) -> QCoro::Task<> {
        out.emplace(co_await awaited);
        l.quit();
    };
    // QCoro tasks start at once, so the waiter runs here up to its first real suspension. If the
    // task has already finished, the result is filled and quit() called before the next line.
    auto running = waiter(task, result, loop);
    // A quit() that comes before exec() has no effect, so entering the loop with the result
    // already there would block for good. This is what lets a test await a call that finished
    // earlier.
    if (!result)
        loop.exec();
    return std::move(*result);
}

// Accepts the temporary task in await(client.getAccounts()). The temporary lives until the end of
// the full expression, and the named parameter is an lvalue, so this forwards to the overload
// above and not to itself.
template<typename T>
T await(QCoro::Task<T> &&task)
{
    return await(task);
}

// Accepts a success too and gives an empty text for it, because QVERIFY2 may evaluate its message
// even when the condition holds and error() is there only for a failure.
template<typename T>
QString errorText(const Result<T> &result)
{
    return result ? QString() : result.error().description();
}

// Turns the kind into text so that a failed QCOMPARE prints readable names. The switch has no
// default, which lets the compiler warn about a newly added kind; such a kind would come out as an
// empty string.
QString kindName(ClientError::Kind kind)
{
    switch (kind) {
    case ClientError::Kind::BadStatus: return u"badStatus"_s;
    case ClientError::Kind::NoData: return u"noData"_s;
    case ClientError::Kind::Transport: return u"transport"_s;
    case ClientError::Kind::Decoding: return u"decoding"_s;
    case ClientError::Kind::InvalidToken: return u"invalidToken"_s;
    case ClientError::Kind::TooLarge: return u"tooLarge"_s;
    }
    return QString();
}

// Text that does not parse gives an empty object, which equals the expected body of a method
// without parameters. A typing mistake in an expected body therefore shows up as a mismatch, not
// as a parse error.
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

using OptionalText = std::optional<QString>;
// Lets the optional text serve as a test data column. The macro specialises a Qt template, so it
// has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(OptionalText)

class ClientTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds the private slots by reflection. It runs initTestCase() once, and init() and
    // cleanup() around each test function, once per row when there is a data table.
    void initTestCase();
    void init();
    void cleanup();

    // A slot ending in _data fills the table for the slot of the same name without the suffix, so
    // the two must be renamed together.
    void methodRequests_data();
    void methodRequests();
    void baseUrlWithoutTrailingSlash();
    void status_data();
    void status();
    void errorBodyNotUtf8();
    void emptySuccessBodyIsDecodingError();
    void decodingErrorNamesThePath();
    void droppedConnection();
    void timeouts_data();
    void timeouts();
    void tokenReadWhenRequestIsBuilt();
    void callsRunConcurrently();
    void lastPrice_data();
    void lastPrice();
    void instrumentCandidates_data();
    void instrumentCandidates();
    void errorsNeverContainToken_data();
    void errorsNeverContainToken();
    void clientDestroyedWhileWaiting();
    void closedAsAFailureArrives();
    void tokenWithControlCharactersIsNeverSent_data();
    void tokenWithControlCharactersIsNeverSent();
    void replySizeLimit_data();
    void replySizeLimit();
    void errorBodyIsQuotedUpToAThousandCharacters_data();
    void errorBodyIsQuotedUpToAThousandCharacters();
    void tokenEchoedByTheGatewayIsMasked();

private:
    // Reads the address of the current gateway, so it may be called only while m_gateway is set.
    // The default limits, 30 s without data and 60 s in total, are far above what the fake replies
    // need; tests of time limits pass their own.
    TInvestClient::Options options(int idleMs = 30000, int totalMs = 60000) const
    {
        TInvestClient::Options o;
        o.baseURL = m_gateway->baseUrl();
        o.anchorPath = FakeGateway::testRootDerPath();
        o.idleTimeoutMs = idleMs;
        o.totalTimeoutMs = totalMs;
        return o;
    }

    // Holds the preferences file of the current row and is deleted with its contents.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeGateway> m_gateway;
};

void ClientTest::initTestCase()
{
    // QSignalSpy records signal arguments through their metatypes, so the type is registered
    // before a spy is created.
    qRegisterMetaType<FakeGateway::Request>();
}

void ClientTest::init()
{
    // Makes each warning logged during the test a failure. The setting lasts for the current test
    // function only, which is why it is repeated here and not made once in initTestCase().
    QTest::failOnWarning(QRegularExpression(u".*"_s));
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Points the preferences into the new, empty directory before the rest of the set-up, so a row
    // neither reads nor changes settings stored elsewhere.
    Preferences::setSharedFilePath(m_dir->filePath(u"preferences.json"_s));
    Fixtures::followLanguage();
    Fixtures::useSecretStore(std::make_unique<MemorySecretStore>());
    // A new gateway has no replies set and no requests recorded. Tests that expect exactly one or
    // two requests depend on that.
    m_gateway = std::make_unique<FakeGateway>();
    QVERIFY(m_gateway->isListening());
}

// Runs after a failed test as well. The gateway may already be gone, since the "refused" scenario
// resets it, and resetting an empty pointer does nothing. The directory goes last, after what was
// set up on top of it.
void ClientTest::cleanup()
{
    m_gateway.reset();
    Fixtures::useSecretStore(nullptr);
    m_dir.reset();
}

// Each method: its path, its exact body, the bearer header, the content type and the reply field
// it returns.
void ClientTest::methodRequests_data()
{
    // The column names and types here must match the QFETCH lines of methodRequests(), and each
    // row must give its values in this order. Both are checked only at run time.
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("methodPath");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QJsonObject>("expectedBody");
    QTest::addColumn<QString>("expectedResult");

    QTest::newRow("getAccounts") << u"getAccounts"_s << accountsPath << oneAccount << QJsonObject() << u"2000123456"_s;
    QTest::newRow("getBankAccounts")
        << u"getBankAccounts"_s << bankAccountsPath
        << QByteArray(R"({"bankAccounts":[{"id":"8000111","name":"Золото","type":"ACCOUNT_TYPE_OMS"}]})")
        << QJsonObject() << u"8000111"_s;
    // Amounts come as whole units in a string plus billionths in nano: 1500 and 250000000 make
    // 1500.25.
    QTest::newRow("getPortfolio")
        << u"getPortfolio"_s << portfolioPath
        << QByteArray(R"({"totalAmountPortfolio":{"currency":"rub","units":"1500","nano":250000000}})")
        << object(R"({"accountId":"2000123456"})") << u"1500.25"_s;
    QTest::newRow("getCurrencies")
        << u"getCurrencies"_s << currenciesPath
        << QByteArray(R"({"instruments":[{"figi":"BBG000VJ5YR4","isoCurrencyName":"xau","lot":1}]})")
        << QJsonObject() << u"BBG000VJ5YR4"_s;
    QTest::newRow("getLastPrice")
        << u"getLastPrice"_s << lastPricesPath
        << QByteArray(R"({"lastPrices":[{"figi":"BBG000VJ5YR4","price":{"units":"7412","nano":500000000}}]})")
        << object(R"({"figi":["BBG000VJ5YR4"]})") << u"7412.5"_s;
    // The call passes both a figi and a uid, yet the expected body names the uid. The empty
    // classCode is sent as a member and not left out.
    QTest::newRow("getInstrument")
        << u"getInstrument"_s << instrumentPath << QByteArray(R"({"instrument":{"ticker":"SBER","name":"Сбербанк"}})")
        << object(R"({"idType":"INSTRUMENT_ID_TYPE_UID","id":"e6123145-uid","classCode":""})") << u"SBER"_s;
    // Both times are expected in UTC with whole seconds. They come from the QDateTime values built
    // in methodRequests(), one with an offset of three hours and one already in UTC.
    QTest::newRow("getOperations")
        << u"getOperations"_s << operationsPath
        << QByteArray(R"({"operations":[{"id":"op-1","operationType":"OPERATION_TYPE_DIVIDEND","date":"2024-03-02T10:00:00Z"}]})")
        << object(R"({"accountId":"2000123456","from":"2024-03-01T09:30:00Z","to":"2024-03-31T23:59:59Z","state":"OPERATION_STATE_EXECUTED"})")
        << u"op-1"_s;
}

// The row's method name picks the call, because the methods return different types. Each branch
// reduces its result to one string, and a name without a branch leaves that string empty, so the
// first comparison fails. The checks of the sent request are shared.
void ClientTest::methodRequests()
{
    QFETCH(QString, method);
    QFETCH(QString, methodPath);
    QFETCH(QByteArray, reply);
    QFETCH(QJsonObject, expectedBody);
    QFETCH(QString, expectedResult);

    m_gateway->setReply(methodPath, FakeGateway::Reply::json(reply));
    TInvestClient client(token, options());

    QString result;
    if (method == "getAccounts"_L1) {
        auto r = await(client.getAccounts());
        QVERIFY2(r, qPrintable(errorText(r)));
        // value(0) gives a default element when the list is empty, so a lost account fails the
        // comparison below and does not trip an index assertion.
        result = r.value().value(0).id;
    } else if (method == "getBankAccounts"_L1) {
        auto r = await(client.getBankAccounts());
        QVERIFY2(r, qPrintable(errorText(r)));
        result = r.value().value(0).id;
    } else if (method == "getPortfolio"_L1) {
        auto r = await(client.getPortfolio(u"2000123456"_s));
        QVERIFY2(r, qPrintable(errorText(r)));
        // QString::number() keeps six significant digits by default, and 1500.25 has exactly six.
        // A row with a longer amount would be compared after rounding.
        result = QString::number(r.value().totalAmountPortfolio->doubleValue());
    } else if (method == "getCurrencies"_L1) {
        auto r = await(client.getCurrencies());
        QVERIFY2(r, qPrintable(errorText(r)));
        result = r.value().value(0).figi.value_or(QString());
    } else if (method == "getLastPrice"_L1) {
        auto r = await(client.getLastPrice(u"BBG000VJ5YR4"_s));
        QVERIFY2(r, qPrintable(errorText(r)));
        result = QString::number(r.value());
    } else if (method == "getInstrument"_L1) {
        // This method returns an optional and not a Result, so there is no error text to show. The
        // single request checked below also proves that no figi lookup follows once the uid has
        // answered.
        auto r = await(client.getInstrument(u"BBG004730N88"_s, u"e6123145-uid"_s));
        QVERIFY(r);
        result = r->ticker.value_or(QString());
    } else if (method == "getOperations"_L1) {
        // 12:30:00.789 at UTC+3 is 09:30:00 UTC; the milliseconds are dropped.
        const QDateTime from(QDate(2024, 3, 1), QTime(12, 30, 0, 789), Qt::OffsetFromUTC, 3 * 3600);
        // The 999 milliseconds are cut, not rounded: rounding would move the end of the period to
        // midnight on 1 April, while the row expects 23:59:59 on 31 March.
        const QDateTime to(QDate(2024, 3, 31), QTime(23, 59, 59, 999), Qt::UTC);
        auto r = await(client.getOperations(u"2000123456"_s, from, to));
        QVERIFY2(r, qPrintable(errorText(r)));
        result = r.value().value(0).id;
    }
    QCOMPARE(result, expectedResult);

    const QList<FakeGateway::Request> requests = m_gateway->requests();
    // The reply rows and this count go together: a repeated or extra call would show here even
    // when the result is right.
    QCOMPARE(requests.size(), 1);
    const FakeGateway::Request &request = requests.first();
    QCOMPARE(request.verb, QByteArray("POST"));
    QCOMPARE(request.path, u"/rest/"_s + methodPath);
    // Counted as well as compared, because a header sent twice could still return the right value
    // from header().
    QCOMPARE(request.headerCount("Authorization"), 1);
    QCOMPARE(request.header("authorization"), "Bearer " + token.toUtf8());
    QCOMPARE(request.headerCount("Content-Type"), 1);
    QCOMPARE(request.header("content-type"), QByteArray("application/json"));
    QCOMPARE(request.json(), expectedBody);
    // Compact: exactly what a compact encoding of the same object gives ("{}" for no members).
    QCOMPARE(request.body, QJsonDocument(request.json()).toJson(QJsonDocument::Compact));
}

// The method path is appended as a path component even when the base path lacks its final slash.
void ClientTest::baseUrlWithoutTrailingSlash()
{
    m_gateway->setReply(accountsPath, FakeGateway::Reply::json(oneAccount));
    TInvestClient::Options o = options();
    // Drops the final slash of "/rest/". Plain relative URL resolution would then replace "rest"
    // with the method path, giving a path without the prefix, and the last check would fail.
    o.baseURL.setPath(u"/rest"_s);
    TInvestClient client(token, o);
    QVERIFY(await(client.getAccounts()));
    QCOMPARE(m_gateway->requests().value(0).path, u"/rest/"_s + accountsPath);
}

// Success means 200 to 299, so the rows sit on both sides of each bound: 199 and 200, 299 and 300.
// A row that is not ok and has an empty description expects a decoding error instead of a bad
// status.
void ClientTest::status_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("description");

    const QByteArray errorBody = R"({"code":40003,"message":"Authentication token is missing or invalid"})";
    // HTTP gives a 1xx reply no body, and the expected text quotes nothing after the colon
    // although the row supplies valid JSON.
    QTest::newRow("199") << 199 << QByteArray(R"({"accounts":[]})") << false << u"HTTP 199: "_s;
    QTest::newRow("200") << 200 << QByteArray(R"({"accounts":[]})") << true << QString();
    QTest::newRow("204 no content") << 204 << QByteArray() << false << QString(); // empty: decoding error
    QTest::newRow("299") << 299 << QByteArray(R"({"accounts":[]})") << true << QString();
    QTest::newRow("300") << 300 << QByteArray("multiple") << false << u"HTTP 300: multiple"_s;
    QTest::newRow("302 with a body") << 302 << QByteArray("moved") << false << u"HTTP 302: moved"_s;
    QTest::newRow("401") << 401 << errorBody << false << u"HTTP 401: "_s + QString::fromUtf8(errorBody);
    QTest::newRow("404") << 404 << QByteArray("нет такого метода") << false << u"HTTP 404: нет такого метода"_s;
    QTest::newRow("500") << 500 << QByteArray("boom") << false << u"HTTP 500: boom"_s;
}

void ClientTest::status()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(QString, description);

    m_gateway->setReply(accountsPath, FakeGateway::Reply::json(body, status));
    TInvestClient client(token, options());
    const auto result = await(client.getAccounts());
    QCOMPARE(result.ok(), ok);
    // Successful rows stop here, since the remaining checks read error(), which a success does not
    // have.
    if (ok)
        return;
    // Only the 204 row gets here: its status is a success, but there is no body to decode.
    if (description.isEmpty()) {
        QCOMPARE(kindName(result.error().kind), u"decoding"_s);
        return;
    }
    QCOMPARE(kindName(result.error().kind), u"badStatus"_s);
    QCOMPARE(result.error().status, status);
    QCOMPARE(result.error().description(), description);
}

void ClientTest::errorBodyNotUtf8()
{
    // The bytes FF and FE can never occur in UTF-8. The length 11 counts "bad ", the two bytes and
    // " body". The error keeps its status, but the expected text quotes nothing of such a body,
    // not even its readable parts.
    m_gateway->setReply(accountsPath, FakeGateway::Reply::json(QByteArray("bad \xff\xfe body", 11), 500));
    TInvestClient client(token, options());
    const auto result = await(client.getAccounts());
    QVERIFY(!result);
    QCOMPARE(kindName(result.error().kind), u"badStatus"_s);
    QCOMPARE(result.error().description(), u"HTTP 500: "_s);
}

// A 2xx without a body is a reply that does not decode, not an empty reply.
void ClientTest::emptySuccessBodyIsDecodingError()
{
    m_gateway->setReply(accountsPath, FakeGateway::Reply::json(QByteArray()));
    TInvestClient client(token, options());
    const auto result = await(client.getAccounts());
    QVERIFY(!result);
    QCOMPARE(kindName(result.error().kind), u"decoding"_s);
    // The two errors must also differ in their text, so that a user can tell an unreadable reply
    // from one without data.
    QVERIFY(result.error().description() != ClientError::noData().description());
}

// One account without a name fails the whole call, and the text says where.
void ClientTest::decodingErrorNamesThePath()
{
    // The first account is complete and the second lacks its name. Indexes in the error path count
    // from zero, hence accounts[1]; the valid first account is not returned on its own.
    m_gateway->setReply(accountsPath, FakeGateway::Reply::json(
        R"({"accounts":[{"id":"1","type":"t","name":"a","status":"s"},{"id":"2","type":"t","status":"s"}]})"));
    TInvestClient client(token, options());
    const auto result = await(client.getAccounts());
    QVERIFY(!result);
    QCOMPARE(kindName(result.error().kind), u"decoding"_s);
    QCOMPARE(result.error().description(), u"accounts[1].name: missing"_s);
}

void ClientTest::droppedConnection()
{
    m_gateway->setReply(accountsPath, FakeGateway::Reply::dropped());
    TInvestClient client(token, options());
    const auto result = await(client.getAccounts());
    QVERIFY(!result);
    QCOMPARE(kindName(result.error().kind), u"transport"_s);
    // Checks only that there is some text, not its wording.
    QVERIFY(!result.error().description().isEmpty());
}

void ClientTest::timeouts_data()
{
    QTest::addColumn<int>("idleMs");
    QTest::addColumn<int>("totalMs");
    QTest::addColumn<AppLanguage>("language");
    QTest::addColumn<QString>("text");

    // The time limit is the client's own: its text follows the interface language.
    const QString ru = u"Превышено время ожидания ответа сервера"_s;
    const QString en = u"The server did not answer in time"_s;
    // Each row sets one limit to 200 ms and the other to 10 s, so a quick end can come only from
    // the short one. The same text is expected for both limits.
    QTest::newRow("no byte for the idle limit, Russian") << 200 << 10000 << AppLanguage::ru << ru;
    QTest::newRow("total time exceeded, Russian") << 10000 << 200 << AppLanguage::ru << ru;
    QTest::newRow("no byte for the idle limit, English") << 200 << 10000 << AppLanguage::en << en;
    QTest::newRow("total time exceeded, English") << 10000 << 200 << AppLanguage::en << en;
}

// The server answers only after 10 seconds; either limit ends the call long before that, with
// room to spare on a busy machine.
void ClientTest::timeouts()
{
    QFETCH(int, idleMs);
    QFETCH(int, totalMs);
    QFETCH(AppLanguage, language);
    QFETCH(QString, text);

    // Set before the call starts, so the error text is expected in the row's language.
    Config::setLanguage(language);
    m_gateway->setReply(accountsPath, FakeGateway::Reply::delayed(10000, oneAccount));
    TInvestClient client(token, options(idleMs, totalMs));
    QElapsedTimer elapsed;
    elapsed.start();
    const auto result = await(client.getAccounts());
    QVERIFY(!result);
    // The bound lies between the 200 ms limit and the 10 s of the other limit and the reply.
    // Passing it shows that the short limit ended the call.
    QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(kindName(result.error().kind), u"transport"_s);
    QCOMPARE(result.error().description(), text);
}

// A request carries the token current when it was built; a call already on its way keeps its own.
// The gateway names the account after the token it saw, so each result shows its request's token.
void ClientTest::tokenReadWhenRequestIsBuilt()
{
    m_gateway->setResponder([](const FakeGateway::Request &request) -> std::optional<FakeGateway::Reply> {
        const QByteArray seen = request.header("Authorization");
        // The account id reports which token arrived. A token that is neither of the two gives
        // "other" and fails both comparisons.
        const QByteArray id = seen == "Bearer old-token" ? "old" : seen == "Bearer new-token" ? "new" : "other";
        FakeGateway::Reply reply = FakeGateway::Reply::json(
            R"({"accounts":[{"id":")" + id + R"(","type":"t","name":"n","status":"s"}]})");
        // Only the reply to the old token is held back, so that call is still open while the newer
        // one is answered.
        reply.delayMs = id == "old" ? 300 : 0;
        return reply;
    });
    TInvestClient client(u"old-token"_s, options());

    auto first = client.getAccounts(); // built now, answered later
    // No event loop has run since the first call, so its reply cannot have arrived yet. If the
    // token were read later than the call itself, the first result would also be "new".
    client.setToken(u"new-token"_s);
    auto second = client.getAccounts();
    const auto firstResult = await(first);
    // The second call has probably finished while the first was awaited; await() then returns its
    // result without running the loop.
    const auto secondResult = await(second);
    QVERIFY(firstResult);
    QVERIFY(secondResult);
    QCOMPARE(firstResult.value().value(0).id, u"old"_s);
    QCOMPARE(secondResult.value().value(0).id, u"new"_s);
    QCOMPARE(m_gateway->requests().size(), 2);
}

void ClientTest::callsRunConcurrently()
{
    // The slow reply takes long enough that only a second call waiting for the first could
    // finish after it, however busy the machine is.
    m_gateway->setReply(accountsPath, FakeGateway::Reply::delayed(2000, oneAccount));
    // The type is left out on purpose of neither check: a bank account decodes with just an id and
    // a name.
    m_gateway->setReply(bankAccountsPath, FakeGateway::Reply::json(R"({"bankAccounts":[{"id":"b","name":"n"}]})"));
    TInvestClient client(token, options());

    // Both calls are started before either is awaited. Awaiting the first one here would run them
    // one after the other and prove nothing.
    auto slow = client.getAccounts();
    auto fast = client.getBankAccounts();
    const auto bank = await(fast);
    QVERIFY(bank);
    // If the calls were queued, the fast one could finish only after the slow one, and the slow
    // one would be ready by now.
    QVERIFY2(!slow.isReady(), "the second call waited for the first");
    QCOMPARE(bank.value().value(0).id, u"b"_s);
    const auto accounts = await(slow);
    QVERIFY(accounts);
    QCOMPARE(accounts.value().value(0).id, u"2000123456"_s);
}

// A price that is missing is a result of 0, not an error. Only the first element of the list
// counts, even when a later one has a price or the requested figi.
void ClientTest::lastPrice_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<double>("expected");

    QTest::newRow("empty list") << QByteArray(R"({"lastPrices":[]})") << 0.0;
    // Gives 0 and not 9: the search does not move on to the second element.
    QTest::newRow("first without price")
        << QByteArray(R"({"lastPrices":[{"figi":"F"},{"figi":"F","price":{"units":"9","nano":0}}]})") << 0.0;
    // 12 units and 340000000 billionths make 12.34.
    QTest::newRow("12.34") << QByteArray(R"({"lastPrices":[{"figi":"F","price":{"units":"12","nano":340000000}}]})")
                           << 12.34;
    // Units that do not parse count as 0 while nano is kept, which leaves 0.5.
    QTest::newRow("units not a number")
        << QByteArray(R"({"lastPrices":[{"figi":"F","price":{"units":"abc","nano":500000000}}]})") << 0.5;
    QTest::newRow("first element whatever its figi")
        << QByteArray(R"({"lastPrices":[{"figi":"OTHER","price":{"units":"3","nano":0}},{"figi":"F","price":{"units":"4","nano":0}}]})")
        << 3.0;
}

void ClientTest::lastPrice()
{
    QFETCH(QByteArray, reply);
    QFETCH(double, expected);

    m_gateway->setReply(lastPricesPath, FakeGateway::Reply::json(reply));
    TInvestClient client(token, options());
    const auto result = await(client.getLastPrice(u"F"_s));
    QVERIFY2(result, qPrintable(errorText(result)));
    // QCOMPARE allows doubles a small relative difference, so 12.34 need not match to the last
    // bit. For the rows expecting 0 the tolerance is zero too.
    QCOMPARE(result.value(), expected);
}


// The uid is tried first, and the figi only when that lookup fails; an empty identifier is skipped
// like an absent one. The two replies carry different tickers, so the ticker shows which lookup
// answered, and the request list shows which were sent.
void ClientTest::instrumentCandidates_data()
{
    QTest::addColumn<OptionalText>("figi");
    QTest::addColumn<OptionalText>("uid");
    QTest::addColumn<FakeGateway::Reply>("uidReply");
    QTest::addColumn<FakeGateway::Reply>("figiReply");
    QTest::addColumn<QStringList>("expectedRequests"); // "idType id", in order
    QTest::addColumn<OptionalText>("expectedTicker");

    using R = FakeGateway::Reply;
    const R gazp = R::json(R"({"instrument":{"ticker":"GAZP"}})");
    const R sber = R::json(R"({"instrument":{"ticker":"SBER","figi":"BBG004730N88"}})");
    const QString byUid = u"INSTRUMENT_ID_TYPE_UID uid-1"_s;
    const QString byFigi = u"INSTRUMENT_ID_TYPE_FIGI BBG004730N88"_s;
    const OptionalText figi(u"BBG004730N88"_s);
    const OptionalText uid(u"uid-1"_s);
    const OptionalText none;
    // Present but empty, unlike none, which holds no string at all. The rows use both to show that
    // they are treated alike.
    const OptionalText empty(u""_s);

    QTest::newRow("both absent") << none << none << gazp << sber << QStringList{} << none;
    QTest::newRow("both empty") << empty << empty << gazp << sber << QStringList{} << none;
    QTest::newRow("figi only, uid empty") << figi << empty << gazp << sber << QStringList{byFigi} << OptionalText(u"SBER"_s);
    QTest::newRow("figi only, uid absent") << figi << none << gazp << sber << QStringList{byFigi} << OptionalText(u"SBER"_s);
    QTest::newRow("uid answers") << figi << uid << gazp << sber << QStringList{byUid} << OptionalText(u"GAZP"_s);
    // This row and the next two make the uid lookup fail by status, by decoding and by connection.
    // Each failure must lead to the figi lookup.
    QTest::newRow("uid 404, figi answers")
        << figi << uid << R::json(R"({"code":50002,"message":"Instrument not found"})", 404) << sber
        << QStringList{byUid, byFigi} << OptionalText(u"SBER"_s);
    // The ticker is a number where a string is expected, so the reply is valid JSON that does not
    // decode.
    QTest::newRow("uid reply undecodable, figi answers")
        << figi << uid << R::json(R"({"instrument":{"ticker":7}})") << sber << QStringList{byUid, byFigi}
        << OptionalText(u"SBER"_s);
    QTest::newRow("uid connection dropped, figi answers")
        << figi << uid << R::dropped() << sber << QStringList{byUid, byFigi} << OptionalText(u"SBER"_s);
    QTest::newRow("both fail") << figi << uid << R::json("{}", 404) << R::json("oops", 500)
                               << QStringList{byUid, byFigi} << none;
    // The figi reply would succeed if it were asked for, so a lookup made without a figi would
    // show in both the ticker and the request list.
    QTest::newRow("uid only, fails") << none << uid << R::json("{}", 500) << sber << QStringList{byUid} << none;
}

void ClientTest::instrumentCandidates()
{
    QFETCH(OptionalText, figi);
    QFETCH(OptionalText, uid);
    QFETCH(FakeGateway::Reply, uidReply);
    QFETCH(FakeGateway::Reply, figiReply);
    QFETCH(QStringList, expectedRequests);
    QFETCH(OptionalText, expectedTicker);

    // The responder holds references to this function's locals, so the lookup has to be finished
    // before the function returns; the await below sees to that.
    m_gateway->setResponder([&](const FakeGateway::Request &request) -> std::optional<FakeGateway::Reply> {
        const QString idType = request.json().value("idType"_L1).toString();
        if (idType == "INSTRUMENT_ID_TYPE_UID"_L1)
            return uidReply;
        if (idType == "INSTRUMENT_ID_TYPE_FIGI"_L1)
            return figiReply;
        return std::nullopt;
    });
    TInvestClient client(token, options());
    const std::optional<Instrument> instrument = await(client.getInstrument(figi, uid));

    // Both a missing instrument and an instrument without a ticker compare equal to none.
    QCOMPARE(instrument ? instrument->ticker : std::nullopt, expectedTicker);
    QStringList sent;
    for (const FakeGateway::Request &request : m_gateway->requests()) {
        QCOMPARE(request.methodPath, instrumentPath);
        const QJsonObject body = request.json();
        // A member left out would read as undefined, which differs from an empty string. With the
        // size check below, this fixes the body to idType, id and classCode.
        QCOMPARE(body.value("classCode"_L1), QJsonValue(u""_s));
        QCOMPARE(body.size(), 3);
        sent.append(body.value("idType"_L1).toString() + u' ' + body.value("id"_L1).toString());
    }
    // The network stack resends a request whose connection was dropped; count distinct lookups.
    sent.removeDuplicates();
    // removeDuplicates() keeps the first occurrence in its place, so the order of uid before figi
    // is still tested.
    QCOMPARE(sent, expectedRequests);
}

// The rows hold scenario names and not replies, because two of them need a second gateway or none
// at all.
void ClientTest::errorsNeverContainToken_data()
{
    QTest::addColumn<QString>("scenario");

    QTest::newRow("dropped connection") << u"drop"_s;
    QTest::newRow("timeout") << u"timeout"_s;
    QTest::newRow("bad status") << u"status"_s;
    QTest::newRow("undecodable reply") << u"decoding"_s;
    QTest::newRow("untrusted certificate") << u"untrusted"_s;
    QTest::newRow("connection refused") << u"refused"_s;
}

void ClientTest::errorsNeverContainToken()
{
    QFETCH(QString, scenario);

    // The 2 s reply of the timeout scenario is beyond both limits. The options are read here,
    // while m_gateway still exists, as one branch below destroys it.
    TInvestClient::Options o = options(300, 1000);
    // Declared outside the branches so that the second gateway keeps listening until the call has
    // ended.
    std::unique_ptr<FakeGateway> other;
    if (scenario == "drop"_L1) {
        m_gateway->setReply(accountsPath, FakeGateway::Reply::dropped());
    } else if (scenario == "timeout"_L1) {
        m_gateway->setReply(accountsPath, FakeGateway::Reply::delayed(2000, oneAccount));
    } else if (scenario == "status"_L1) {
        m_gateway->setReply(accountsPath, FakeGateway::Reply::json("unauthorized", 401));
    } else if (scenario == "decoding"_L1) {
        m_gateway->setReply(accountsPath, FakeGateway::Reply::json(R"({"accounts":[{"id":1}]})"));
    } else if (scenario == "untrusted"_L1) {
        // Its certificate comes from a root other than the one in anchorPath, so the connection
        // itself must fail.
        other = std::make_unique<FakeGateway>(FakeGateway::Certificate::OtherRoot);
        o.baseURL = other->baseUrl();
    } else if (scenario == "refused"_L1) {
        // The address has to be copied before the reset, since it is read from the gateway.
        const QUrl url = m_gateway->baseUrl();
        m_gateway.reset(); // nothing listens on that port any more
        o.baseURL = url;
    }
    TInvestClient client(token, o);
    const auto result = await(client.getAccounts());
    QVERIFY(!result);
    const QString description = result.error().description();
    QVERIFY(!description.isEmpty());
    // On failure this prints the kind and not the description, so the token is not repeated in the
    // test log.
    QVERIFY2(!description.contains(token), qPrintable(kindName(result.error().kind)));
    // The fields are checked one by one as well, because the description may show only part of
    // them.
    QVERIFY(!result.error().message.contains(token));
    QVERIFY(!result.error().body.contains(token));
}

// Deleting the client while a call waits ends that call with an error instead of leaving it
// suspended or resuming it into freed memory.
void ClientTest::clientDestroyedWhileWaiting()
{
    // The long delay guarantees that the call is still open when the client is deleted.
    m_gateway->setReply(accountsPath, FakeGateway::Reply::delayed(10000, oneAccount));
    auto *client = new TInvestClient(token, options());
    // Created before the call, because a spy does not see signals emitted earlier. The wait runs
    // the event loop until the request has reached the gateway.
    QSignalSpy arrived(m_gateway.get(), &FakeGateway::requestReceived);

    auto pending = client->getAccounts();
    QVERIFY(arrived.wait(5000)); // at once, unless the machine is very slow
    QVERIFY(!pending.isReady());
    delete client;

    // No event loop runs between the delete and this check, so the call must be ended by the
    // destructor itself and not by a later event.
    QVERIFY(pending.isReady());
    const auto result = await(pending);
    QVERIFY(!result);
    QCOMPARE(kindName(result.error().kind), u"transport"_s);
}

// The transport closes (its owner goes away) just as a failure status has been delivered and the
// reply's end is still on its way: the call ends there with the cancellation, and the reply is not
// aborted on top of its failure (Qt warns then).
void ClientTest::closedAsAFailureArrives()
{
    m_gateway->setReply(accountsPath, FakeGateway::Reply::json(R"({"code":13,"message":"internal"})", 500));
    // Uses the transport without a client, because the test has to reach the reply object and call
    // close() at an exact moment.
    GatewayTransport transport(options());
    QUrl url(m_gateway->baseUrl());
    url.setPath(accountsPath);
    auto pending = transport.send("POST", url, {{"Content-Type", "application/json"}}, "{}", nullptr, {});
    // The reply is found as a child of the transport straight after send(), so the request has
    // been issued without a turn of the event loop.
    const auto replies = transport.findChildren<QNetworkReply *>();
    QCOMPARE(replies.size(), 1);
    bool endedAtClose = false;
    // The lambda refers to locals of this function and runs during the await below. Naming the
    // transport as context drops the connection when the transport is destroyed.
    connect(replies.first(), &QNetworkReply::errorOccurred, &transport, [&] {
        if (replies.first()->isFinished())
            return; // the end came with it: nothing to show
        // The reply has failed but not finished here. Should close() abort it again, Qt's warning
        // would fail the test through the rule set in init().
        transport.close();
        // Read directly after close(), so it shows that closing ended the call, not an event that
        // came later.
        endedAtClose = pending.isReady();
    });

    const auto result = await(pending);
    QVERIFY(endedAtClose);
    QVERIFY(!result);
    // The message is the cancellation text and not the status 500 that had just arrived.
    QCOMPARE(result.error().message, CallCanceller::errorText());
}

// A token with a line break or another control character never reaches the wire: the call fails
// with the invalid-token text before anything is sent, for every method.
void ClientTest::tokenWithControlCharactersIsNeverSent_data()
{
    QTest::addColumn<QString>("badToken");
    // On the wire CR LF would end the Authorization line and start a header of its own. The last
    // check of the test looks for that X-Injected header.
    QTest::newRow("CR LF with a header after it") << u"t.abc\r\nX-Injected: yes"_s;
    QTest::newRow("two-line token file") << u"t.first-line\nt.second-line"_s;
    QTest::newRow("tab") << u"t.abc\tdef"_s;
    // Joined from parts around QChar(0). QString stores its length, so the NUL does not end the
    // text and "def" is still part of the token.
    QTest::newRow("NUL") << QString(u"t.abc"_s + QChar(0) + u"def"_s);
    // This row and the next lie outside ASCII, so a test for codes below 32 would miss them.
    // U+2028 is not even a control character by its Unicode category, but it separates lines.
    QTest::newRow("next line U+0085") << u"t.abc\u0085def"_s;
    QTest::newRow("line separator U+2028") << u"t.abc\u2028def"_s;
}

void ClientTest::tokenWithControlCharactersIsNeverSent()
{
    QFETCH(QString, badToken);
    // A good reply is ready, so a request sent by mistake would succeed and fail the next check.
    m_gateway->setReply(accountsPath, FakeGateway::Reply::json(oneAccount));
    TInvestClient client(badToken, options());

    const auto accounts = await(client.getAccounts());
    QVERIFY(!accounts);
    QCOMPARE(kindName(accounts.error().kind), u"invalidToken"_s);
    QCOMPARE(accounts.error().description(), TInvestClient::invalidTokenText());
    QVERIFY(!await(client.getBankAccounts()));
    QVERIFY(!await(client.getPortfolio(u"1"_s)));
    QVERIFY(!await(client.getCurrencies()));
    QVERIFY(!await(client.getLastPrice(u"F"_s)));
    QVERIFY(!await(client.getOperations(u"1"_s, QDateTime::currentDateTimeUtc(), QDateTime::currentDateTimeUtc())));
    QCOMPARE(await(client.getInstrument(u"F"_s, u"U"_s)), std::nullopt);
    // Runs the event loop for a moment, so that a request sent by mistake could arrive before the
    // list is checked.
    QTest::qWait(50);
    QVERIFY(m_gateway->requests().isEmpty());

    // The same client with a clean token goes through.
    client.setToken(token);
    QVERIFY(await(client.getAccounts()));
    QCOMPARE(m_gateway->requests().size(), 1);
    QCOMPARE(m_gateway->requests().first().headerCount("X-Injected"), 0);
}

// Reply bodies are read up to 32 MiB; past that (also when the length is only announced) the call
// fails with a clear error, for success and error statuses alike.
void ClientTest::replySizeLimit_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("announced"); // Content-Length when it differs from the body, else -1
    QTest::addColumn<bool>("tooLarge");
    const qint64 limit = TInvestClient::maxReplyBytes;
    // The limit itself is still accepted; the next row, one byte longer, is not.
    QTest::newRow("200, exactly 32 MiB") << 200 << limit << qint64(-1) << false;
    QTest::newRow("200, 32 MiB and one byte") << 200 << limit + 1 << qint64(-1) << true;
    QTest::newRow("500, 40 MiB") << 500 << 40 * 1024 * 1024LL << qint64(-1) << true;
    // Only 16 bytes are sent, far below the limit, so the refusal must come from the announced
    // length.
    QTest::newRow("200, 1 GiB announced") << 200 << qint64(16) << 1024 * 1024 * 1024LL << true;
}

void ClientTest::replySizeLimit()
{
    QFETCH(int, status);
    QFETCH(qint64, size);
    QFETCH(qint64, announced);
    QFETCH(bool, tooLarge);
    // A valid accounts reply padded with white space to the size.
    QByteArray body = R"({"accounts":[]})";
    // White space after the closing brace is valid JSON, so the padded body still decodes to an
    // empty list. The text itself is 15 bytes, the least size a row can have; the 16-byte row adds
    // one space.
    body.append(QByteArray(size - body.size(), ' '));
    FakeGateway::Reply reply = FakeGateway::Reply::json(body, status);
    reply.announcedLength = announced;
    // Without this the end of the connection could fail the call before the length does.
    reply.keepOpen = announced >= 0; // the rest of the announced body is still to come
    m_gateway->setReply(accountsPath, reply);
    // Drops this function's hold on the large buffer; the reply set above is not affected.
    body.clear();
    // The expected text below is the Russian one.
    Config::setLanguage(AppLanguage::ru);
    TInvestClient client(token, options());

    QElapsedTimer elapsed;
    elapsed.start();
    const auto result = await(client.getAccounts());
    if (!tooLarge) {
        QVERIFY2(result, qPrintable(errorText(result)));
        QVERIFY(result.value().isEmpty());
        return;
    }
    QVERIFY(!result);
    QCOMPARE(kindName(result.error().kind), u"tooLarge"_s);
    QCOMPARE(result.error().description(), u"Ответ сервера больше 32 МиБ: он не прочитан"_s);
    // 20 s is less than the default idle limit of 30 s, so a call that merely waited for the rest
    // of the body would not pass.
    QVERIFY2(elapsed.elapsed() < 20'000, qPrintable(QString::number(elapsed.elapsed())));
}

// An error text quotes at most the first 1 000 characters of the body, and never half a character.
void ClientTest::errorBodyIsQuotedUpToAThousandCharacters_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("quoted");
    // Exactly 1000 characters but 1001 bytes in UTF-8, as the last letter takes two. A limit
    // counted in bytes would cut it and fail the "exactly 1 000" row.
    const QString thousand = QString(999, u'a') + u'я';
    QTest::newRow("short") << u"{\"message\":\"nope\"}"_s << u"{\"message\":\"nope\"}"_s;
    QTest::newRow("exactly 1 000") << thousand << thousand;
    // The ellipsis comes on top of the 1000 quoted characters and appears only when something was
    // cut.
    QTest::newRow("1 001") << thousand + u'b' << thousand + u'…';
    // The six characters of the tag and 994 of the filler make up the 1000.
    QTest::newRow("HTML page of 200 000") << u"<html>"_s + QString(200'000, u'x') << u"<html>"_s + QString(994, u'x') + u'…';
    // The emoji is two UTF-16 units, at positions 1000 and 1001. A cut after 1000 would leave half
    // of it, so the quote ends after 999.
    QTest::newRow("a pair across the cut") << QString(999, u'a') + u"😀tail"_s << QString(999, u'a') + u'…';
}

void ClientTest::errorBodyIsQuotedUpToAThousandCharacters()
{
    QFETCH(QString, body);
    QFETCH(QString, quoted);
    m_gateway->setReply(accountsPath, FakeGateway::Reply::json(body.toUtf8(), 500));
    TInvestClient client(token, options());
    const auto result = await(client.getAccounts());
    QVERIFY(!result);
    QCOMPARE(result.error().description(), u"HTTP 500: "_s + quoted);
}

// A gateway that quotes the Authorization header in its error body: the token is masked.
void ClientTest::tokenEchoedByTheGatewayIsMasked()
{
    // Sends the received header back in the error body, so the token comes to the client from
    // outside its own texts.
    m_gateway->setResponder([](const FakeGateway::Request &request) -> std::optional<FakeGateway::Reply> {
        return FakeGateway::Reply::json("{\"message\":\"token rejected: " + request.header("Authorization") + "\"}", 401);
    });
    TInvestClient client(token, options());
    const auto result = await(client.getAccounts());
    QVERIFY(!result);
    // Only the token is replaced; the word Bearer and the rest of the body stay as the gateway
    // sent them.
    QCOMPARE(result.error().description(), uR"(HTTP 401: {"message":"token rejected: Bearer •••"})"_s);
    // The stored body must be masked as well as the description, since other code can read the
    // field directly.
    QVERIFY(!result.error().body.contains(token));
}

// Creates a QCoreApplication without a GUI, which the event loops and sockets need. The moc output
// is included below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(ClientTest)
#include "tst_client.moc"

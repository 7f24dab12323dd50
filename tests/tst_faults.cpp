// The program against every way the gateway or the way to it can fail, one row per fault. Each row
// runs the application twice on the real client and the HTTPS test gateway: once with the fault
// on the very first load, and once with the fault on the load after a good one. It checks the
// error text published, that the last summary (and its update time) stays, the status title, and
// how many requests the failing load made.
#include "app/AppDelegate.h"
#include "settings/Config.h"
#include "support/Fixtures.h"
#include "voice/SpeechSpeaker.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace Fixtures;

namespace {

// What goes wrong, applied to the gateway (or to the way to it) before the failing load.
enum class Fault {
    Reply,        // the accounts request gets the row's reply
    Refused,      // nothing listens on the gateway's port
    Idle,         // the reply comes after the (shortened) idle limit
    Certificate,  // the gateway presents the row's certificate
};

constexpr int kShortIdleMs = 300;

} // namespace

Q_DECLARE_METATYPE(Fault)

class FaultTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Environment> env;
    std::unique_ptr<FakeGateway> gateway;
    quint16 port = 0;
    QUrl baseUrl;

    // A gateway on the same port as before, presenting `certificate`.
    void replaceGateway(FakeGateway::Certificate certificate)
    {
        gateway.reset();
        gateway = std::make_unique<FakeGateway>(certificate, port);
        QVERIFY(gateway->isListening());
    }

    void serveGoodData()
    {
        gateway->clearReplies();
        gateway->setReply(accountsPath(), FakeGateway::Reply::json(accountsReply({account(u"A1"_s, u"Счёт"_s)})));
        gateway->setReply(portfolioPath(), FakeGateway::Reply::json(portfolioReply(money(u"1234567"_s), {})));
        gateway->setReply(bankAccountsPath(), FakeGateway::Reply::json(bankAccountsReply({})));
        gateway->setReply(operationsPath(), FakeGateway::Reply::json(operationsReply({})));
    }

    void applyFault(Fault fault, const FakeGateway::Reply &reply, FakeGateway::Certificate certificate)
    {
        switch (fault) {
        case Fault::Reply:
            gateway->setReply(accountsPath(), reply);
            break;
        case Fault::Refused:
            gateway.reset();
            break;
        case Fault::Idle:
            gateway->setReply(accountsPath(), FakeGateway::Reply::delayed(10 * kShortIdleMs, accountsReply({})));
            break;
        case Fault::Certificate:
            replaceGateway(certificate);
            serveGoodData(); // what it says does not matter when the handshake fails
            break;
        }
    }

    // The idle limit is shortened only for the row about it: a big reply from the gateway in this
    // same (busy) process may otherwise take longer than that to start flowing.
    std::unique_ptr<AppDelegate> launch(Fault fault)
    {
        TInvestClient::Options options;
        options.baseURL = baseUrl; // also when nothing listens there any more
        options.anchorPath = FakeGateway::testRootDerPath();
        if (fault == Fault::Idle)
            options.idleTimeoutMs = kShortIdleMs;
        auto app = std::make_unique<AppDelegate>(withTokens(), ViewServices{nullptr, nullptr, {}, &Fixtures::tokens()},
                                                 options);
        app->store().setRefreshInterval(3600000); // no timed refresh inside a test
        app->applicationDidFinishLaunching(LaunchOptions{});
        return app;
    }

    int requestCount() const { return gateway ? int(gateway->requests().size()) : 0; }

    static bool waitForLoad(AppDelegate &app)
    {
        QTest::qWait(0);
        return QTest::qWaitFor([&] { return !app.store().isLoading(); }, 30000);
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<FakeGateway::Request>();
    }

    void init()
    {
        // The offscreen platform cannot raise or grab; everything else is a fault.
        QTest::failOnWarning(QRegularExpression(u"^(?!This plugin does not support).*"_s));
        env = std::make_unique<Environment>();
        Config::setLanguage(AppLanguage::ru);
        qunsetenv("TINVEST_TOKEN");
        env->secrets().entries.insert(u"token.tbank"_s, u"t.fault-table-token"_s);
        gateway = std::make_unique<FakeGateway>();
        QVERIFY(gateway->isListening());
        port = gateway->serverPort();
        baseUrl = gateway->baseUrl();
        Fixtures::speaker().setEngine(nullptr);
    }

    void cleanup()
    {
        gateway.reset();
        env.reset();
    }

    void faults_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<FakeGateway::Reply>("reply");
        QTest::addColumn<FakeGateway::Certificate>("certificate");
        QTest::addColumn<QString>("error");   // "" when the load succeeds
        QTest::addColumn<int>("requests");    // requests the failing load made

        const auto reply = [](int status, const QByteArray &body) { return FakeGateway::Reply::json(body, status); };
        const FakeGateway::Reply none;
        const auto valid = FakeGateway::Certificate::Valid;
        const QByteArray json401 = R"({"code":16,"message":"Authentication token is missing or invalid"})";
        const QByteArray json403 = R"({"code":7,"message":"Permission denied"})";
        const QByteArray json404 = R"({"code":5,"message":"Not found"})";
        const QByteArray json429 = R"({"code":8,"message":"Resource exhausted"})";
        const QByteArray json500 = R"({"code":13,"message":"Internal error"})";
        const QByteArray html500 = "<html><head><title>502 Bad Gateway</title></head><body>" + QByteArray(3000, '-')
                                   + "</body></html>";
        QByteArray huge = R"({"accounts":[]})";
        huge.append(QByteArray(TInvestClient::maxReplyBytes, ' '));

        QTest::newRow("401") << Fault::Reply << reply(401, json401) << valid
                             << u"HTTP 401: "_s + QString::fromUtf8(json401) << 1;
        QTest::newRow("403") << Fault::Reply << reply(403, json403) << valid
                             << u"HTTP 403: "_s + QString::fromUtf8(json403) << 1;
        QTest::newRow("404") << Fault::Reply << reply(404, json404) << valid
                             << u"HTTP 404: "_s + QString::fromUtf8(json404) << 1;
        QTest::newRow("429") << Fault::Reply << reply(429, json429) << valid
                             << u"HTTP 429: "_s + QString::fromUtf8(json429) << 1;
        QTest::newRow("500 with JSON") << Fault::Reply << reply(500, json500) << valid
                                       << u"HTTP 500: "_s + QString::fromUtf8(json500) << 1;
        QTest::newRow("500 with an HTML page") << Fault::Reply << reply(500, html500) << valid
                                               << u"HTTP 500: "_s + QString::fromUtf8(html500.left(1000)) + u"…"_s
                                               << 1;
        QTest::newRow("200 with an empty body") << Fault::Reply << reply(200, QByteArray()) << valid
                                                << u"the reply is empty, not JSON"_s << 1;
        QTest::newRow("200 with truncated JSON") << Fault::Reply << reply(200, "{\"accounts\":[{\"id\":\"A1\",\"na")
                                                 << valid << u"the reply is not valid JSON: unterminated string at offset 28"_s
                                                 << 1;
        QTest::newRow("200 with invalid UTF-8") << Fault::Reply << reply(200, "{\"accounts\":[{\"id\":\"\xff\xfe\"}]}")
                                                << valid << u"the reply is not valid JSON: invalid UTF8 string at offset 20"_s
                                                << 1;
        QTest::newRow("200 with a number for a text") << Fault::Reply
                                                      << reply(200, R"({"accounts":[{"id":1,"type":"t","name":"n","status":"s"}]})")
                                                      << valid << u"accounts[0].id: expected a string"_s << 1;
        QTest::newRow("200 with an object for a list") << Fault::Reply << reply(200, R"({"accounts":{}})") << valid
                                                       << u"accounts: expected an array"_s << 1;
        QTest::newRow("200 with a body over 32 MiB") << Fault::Reply << reply(200, huge) << valid
                                                     << u"Ответ сервера больше 32 МиБ: он не прочитан"_s << 1;
        // Qt sends the request once more on a fresh connection when the server closes one without
        // answering: the gateway sees it twice.
        QTest::newRow("dropped connection") << Fault::Reply << FakeGateway::Reply::dropped() << valid
                                            << u"Connection closed"_s << 2;
        QTest::newRow("connection refused") << Fault::Refused << none << valid << u"Connection refused"_s << 0;
        QTest::newRow("slower than the idle limit") << Fault::Idle << none << valid
                                                    << u"Превышено время ожидания ответа сервера"_s << 1;
        QTest::newRow("certificate for another host name")
            << Fault::Certificate << none << FakeGateway::Certificate::WrongHost
            << u"SSL handshake failed: The host name did not match any of the valid hosts for this certificate"_s << 0;
        QTest::newRow("expired certificate") << Fault::Certificate << none << FakeGateway::Certificate::Expired
                                             << u"SSL handshake failed: The certificate has expired"_s << 0;
        QTest::newRow("self-signed certificate")
            << Fault::Certificate << none << FakeGateway::Certificate::SelfSigned
            << u"SSL handshake failed: The certificate is self-signed, and untrusted"_s << 0;
        QTest::newRow("certificate of an unknown root")
            << Fault::Certificate << none << FakeGateway::Certificate::OtherRoot
            << u"SSL handshake failed: The issuer certificate of a locally looked up certificate could not be found"_s
            << 0;
        // Accepted: the chain ends in the extra root. A whole load: accounts, portfolio, bank
        // accounts and the dividend check's operations.
        QTest::newRow("certificate chained to the extra root (accepted)")
            << Fault::Certificate << none << FakeGateway::Certificate::Valid << QString() << 4;
    }

    void faults()
    {
        QFETCH(Fault, fault);
        QFETCH(FakeGateway::Reply, reply);
        QFETCH(FakeGateway::Certificate, certificate);
        QFETCH(QString, error);
        QFETCH(int, requests);
        const bool accepted = error.isEmpty();

        // 1. The fault on the first load: no summary to keep, so the title warns.
        {
            serveGoodData();
            applyFault(fault, reply, certificate);
            auto app = launch(fault);
            QVERIFY(waitForLoad(*app));
            QCoreApplication::processEvents(); // the title follows on the next pass
            QCOMPARE(app->store().error().value_or(u"(no error)"_s), accepted ? u"(no error)"_s : error);
            QCOMPARE(app->store().summary().has_value(), accepted);
            QCOMPARE(app->title(), accepted ? u" 1.23 млн ₽"_s : u" ⚠"_s);
            QCOMPARE(requestCount(), requests);
            if (fault == Fault::Certificate && !accepted)
                QVERIFY(gateway->failedHandshakes() >= 1);
        }

        // 2. The fault after a good load: the summary, its time and the title stay.
        if (!gateway)
            gateway = std::make_unique<FakeGateway>(FakeGateway::Certificate::Valid, port);
        else if (fault == Fault::Certificate)
            replaceGateway(FakeGateway::Certificate::Valid);
        serveGoodData();
        auto app = launch(fault);
        QVERIFY(waitForLoad(*app));
        QVERIFY2(app->store().summary(), qPrintable(app->store().error().value_or(QString())));
        const Summary shown = *app->store().summary();
        const auto shownAt = app->store().lastUpdated();
        QTRY_COMPARE(app->title(), u" 1.23 млн ₽"_s);
        env->advance(60);

        applyFault(fault, reply, certificate);
        const int before = requestCount();
        app->store().refresh();
        QVERIFY(waitForLoad(*app));
        QCoreApplication::processEvents();

        QCOMPARE(requestCount() - (fault == Fault::Certificate || fault == Fault::Refused ? 0 : before), requests);
        QCOMPARE(app->title(), u" 1.23 млн ₽"_s);
        if (accepted) {
            QVERIFY(!app->store().error());
            QVERIFY(app->store().lastUpdated() > shownAt);
            return;
        }
        QCOMPARE(app->store().error().value_or(u"(no error)"_s), error);
        QCOMPARE(app->store().summary(), std::optional<Summary>(shown));
        QCOMPARE(app->store().lastUpdated(), shownAt);
    }
};

QTEST_MAIN(FaultTest)
#include "tst_faults.moc"

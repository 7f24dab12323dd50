// The store's state and refresh cycle, driven against the HTTPS test gateway.
#include "portfolio/PortfolioStore.h"
#include "portfolio/ValueHistory.h"
#include "settings/Config.h"
#include "support/Fixtures.h"
#include "support/GatedSecretStore.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace Fixtures;

class StoreTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Environment> env;
    std::unique_ptr<FakeGateway> gateway;

    std::unique_ptr<PortfolioStore> makeStore(Bank bank = Bank::tbank, const QString &token = u"t.first"_s)
    {
        return std::make_unique<PortfolioStore>(bank, token, clientOptions(*gateway), Fixtures::services());
    }

    void serveOneAccount(int accountsDelayMs = 0)
    {
        auto accounts = FakeGateway::Reply::json(accountsReply({account(u"A1"_s, u"Счёт"_s)}));
        accounts.delayMs = accountsDelayMs;
        gateway->setReply(accountsPath(), accounts);
        gateway->setReply(portfolioPath(), FakeGateway::Reply::json(portfolioReply(money(u"900"_s), {})));
        gateway->setReply(bankAccountsPath(), FakeGateway::Reply::json(bankAccountsReply({})));
    }

    int accountRequests() const { return int(gateway->requestsFor(accountsPath()).size()); }

    // Records the store's change signals by field name, in emission order.
    static QStringList *recordChanges(PortfolioStore &store)
    {
        auto *log = new QStringList;
        QObject::connect(&store, &PortfolioStore::summaryChanged, &store, [log] { *log << u"summary"_s; });
        QObject::connect(&store, &PortfolioStore::errorChanged, &store, [log] { *log << u"error"_s; });
        QObject::connect(&store, &PortfolioStore::lastUpdatedChanged, &store, [log] { *log << u"lastUpdated"_s; });
        QObject::connect(&store, &PortfolioStore::isLoadingChanged, &store,
                         [log](bool loading) { *log << (loading ? u"loading"_s : u"loaded"_s); });
        QObject::connect(&store, &PortfolioStore::currentTokenChanged, &store, [log] { *log << u"currentToken"_s; });
        QObject::connect(&store, &PortfolioStore::bankChanged, &store, [log] { *log << u"bank"_s; });
        QObject::connect(&store, &QObject::destroyed, [log] { delete log; });
        return log;
    }

private slots:
    void init()
    {
        QTest::failOnWarning(QRegularExpression(u".*"_s));
        qunsetenv("TINVEST_TOKEN");
        env = std::make_unique<Environment>();
        gateway = std::make_unique<FakeGateway>();
        QVERIFY(gateway->isListening());
    }

    void cleanup()
    {
        // Calls still queued for a gated store end before the next test takes its place.
        SecretStore::later<bool>([] { return true; }).waitForFinished();
        gateway.reset();
        env.reset();
        qunsetenv("TINVEST_TOKEN");
    }

    void overlappingRefreshesGiveOneLoad()
    {
        serveOneAccount(200);
        auto store = makeStore();
        QStringList *log = recordChanges(*store);

        store->refresh();
        QVERIFY(store->isLoading());
        store->refresh();
        store->refresh();

        QTRY_VERIFY(!store->isLoading());
        QCOMPARE(accountRequests(), 1);
        QCOMPARE(gateway->requests().size(), 4); // accounts, one portfolio, bank accounts, operations
        QCOMPARE(*log, (QStringList{u"loading"_s, u"summary"_s, u"lastUpdated"_s, u"error"_s, u"loaded"_s}));
        QVERIFY(store->summary());

        store->refresh(); // the load has ended: the next refresh loads again
        QTRY_VERIFY(!store->isLoading());
        QCOMPARE(accountRequests(), 2);
    }

    // The connections a load kept alive to the gateway (their buffers grown to its largest
    // replies) are closed once it has ended: they would sit idle until the next load.
    void loadEndClosesItsConnections()
    {
        gateway->setKeepAlive(true);
        serveOneAccount(200);
        auto store = makeStore();
        int openDuringTheLoad = 0;
        QObject::connect(gateway.get(), &FakeGateway::requestReceived, gateway.get(), [&] {
            openDuringTheLoad = std::max(openDuringTheLoad, int(gateway->openConnections()));
        });
        store->refresh();
        QTRY_VERIFY(!store->isLoading());
        QVERIFY(store->summary());
        QVERIFY(openDuringTheLoad > 0);
        QTRY_COMPARE(gateway->openConnections(), 0);

        store->refresh(); // the next load connects anew
        QTRY_VERIFY(!store->isLoading());
        QCOMPARE(accountRequests(), 2);
        QVERIFY(!store->error());
    }

    void loadingEndsAfterAFailureToo()
    {
        gateway->setReply(accountsPath(), FakeGateway::Reply::dropped());
        auto store = makeStore();

        store->refresh();
        QVERIFY(store->isLoading());
        QTRY_VERIFY(!store->isLoading());
        QVERIFY(store->error());
        QVERIFY(!store->summary());
    }

    // Ticks every 50 ms against loads of 400 ms: each tick inside a load is dropped, so the k-th
    // load ends having made exactly k accounts requests, and a tick after it starts the next.
    void timerTicksAreDroppedWhileLoading()
    {
        serveOneAccount(400);
        auto store = makeStore();
        store->setRefreshInterval(50);
        QList<QPair<bool, int>> changes; // (isLoading, accounts requests so far)
        connect(store.get(), &PortfolioStore::isLoadingChanged, this,
                [&](bool loading) { changes.append({loading, accountRequests()}); });

        store->start(); // the first load starts at once
        QVERIFY(store->isLoading());
        QTRY_VERIFY_WITH_TIMEOUT(changes.size() >= 4, 10'000);

        for (int i = 0; i < 4; ++i) {
            const int load = i / 2 + 1;
            QCOMPARE(changes[i].first, i % 2 == 0);       // started, ended, started, ended
            QCOMPARE(changes[i].second, i % 2 == 0 ? load - 1 : load);
        }
    }

    void setBankToTheSelectedBrokerDoesNothing()
    {
        serveOneAccount();
        auto store = makeStore();
        QStringList *log = recordChanges(*store);

        store->setBank(Bank::tbank);

        QVERIFY(log->isEmpty());
        QVERIFY(!store->isLoading());
        QVERIFY(!Preferences::shared().contains(u"selectedBank"_s));
    }

    void switchingToAComingSoonBroker()
    {
        serveOneAccount();
        env->secrets().entries.insert(u"token.bcs"_s, u"bcs-token"_s);
        auto store = makeStore();
        QCoro::waitFor(store->load());
        QVERIFY(store->summary());
        gateway->clearRequests();
        QStringList *log = recordChanges(*store);

        store->setBank(Bank::bcs);

        QCOMPARE(store->bank(), Bank::bcs);
        QCOMPARE(Preferences::shared().string(u"selectedBank"_s), std::optional<QString>(u"bcs"_s));
        QCOMPARE(store->currentToken(), u"bcs-token"_s);
        QCOMPARE(store->broker(Bank::tbank).token(), QString());
        QVERIFY(!store->summary());
        QVERIFY(!store->error());
        QCOMPARE(*log, (QStringList{u"bank"_s, u"currentToken"_s, u"error"_s, u"summary"_s}));
        QVERIFY(!store->isLoading());

        store->refresh(); // a tick while bcs is selected requests nothing
        QTRY_VERIFY(!store->isLoading());
        QVERIFY(gateway->requests().isEmpty());
        QVERIFY(!store->summary());
    }

    void switchingBackIgnoresExternalTokens()
    {
        serveOneAccount();
        qputenv("TINVEST_TOKEN", "env-token");
        auto store = makeStore(Bank::bcs, QString());

        store->setBank(Bank::tbank);

        QCOMPARE(store->currentToken(), QString());
        QCOMPARE(store->broker(Bank::tbank).token(), QString());
        QTRY_VERIFY(!store->isLoading());
        QVERIFY(gateway->requests().isEmpty());
        QVERIFY(!store->summary());
        QVERIFY(!store->error());
    }

    void switchingBackUsesTheSavedToken()
    {
        serveOneAccount();
        env->secrets().entries.insert(u"token.tbank"_s, u"saved-tbank"_s);
        auto store = makeStore(Bank::finam, u"finam-token"_s);

        store->setBank(Bank::tbank);

        QVERIFY(store->isLoading());
        QTRY_VERIFY(!store->isLoading());
        QCOMPARE(store->currentToken(), u"saved-tbank"_s);
        QCOMPARE(gateway->requests().value(0).header("Authorization"), QByteArray("Bearer saved-tbank"));
        QVERIFY(store->summary());
    }

    void setTokenTrimsSavesAndLoads()
    {
        serveOneAccount();
        Preferences::shared().setValue(u"token.tbank"_s, u"legacy"_s);
        Preferences::shared().setValue(u"token"_s, u"older-legacy"_s);
        auto store = makeStore(Bank::tbank, QString());
        store->setLastUpdated(env->now());
        QStringList *log = recordChanges(*store);

        store->setToken(u"  t.new-token\n"_s);

        QCOMPARE(store->currentToken(), u"t.new-token"_s);
        QCOMPARE(store->broker(Bank::tbank).token(), u"t.new-token"_s);
        QCOMPARE(env->secrets().entries.value(u"token.tbank"_s), u"t.new-token"_s);
        QVERIFY(!Preferences::shared().contains(u"token.tbank"_s));
        QVERIFY(!Preferences::shared().contains(u"token"_s));
        QCOMPARE(store->lastUpdated(), std::optional<QDateTime>(env->now())); // left as it was
        QCOMPARE(log->mid(0, 4), (QStringList{u"currentToken"_s, u"error"_s, u"summary"_s, u"loading"_s}));

        QTRY_VERIFY(!store->isLoading());
        QCOMPARE(gateway->requests().value(0).header("Authorization"), QByteArray("Bearer t.new-token"));
        QVERIFY(store->summary());
    }

    void setTokenForAnotherBrokerNeverReachesTheClient()
    {
        serveOneAccount();
        auto store = makeStore(Bank::bcs, QString());

        store->setToken(u"bcs-secret"_s);

        QCOMPARE(store->currentToken(), u"bcs-secret"_s);
        QCOMPARE(env->secrets().entries.value(u"token.bcs"_s), u"bcs-secret"_s);
        QCOMPARE(store->broker(Bank::tbank).token(), QString());
        QVERIFY(!store->isLoading());
        QVERIFY(gateway->requests().isEmpty());
    }

    void emptyTokenRemovesTheSavedOne()
    {
        serveOneAccount();
        env->secrets().entries.insert(u"token.tbank"_s, u"old"_s);
        auto store = makeStore(Bank::tbank, u"old"_s);

        store->setToken(u"   "_s);

        QVERIFY(!env->secrets().entries.contains(u"token.tbank"_s));
        QTRY_VERIFY(!store->isLoading());
        QVERIFY(gateway->requests().isEmpty());
        QVERIFY(!store->summary());
        QVERIFY(!store->error());
    }

    // A keyring waiting on its unlock prompt: the start returns at once, the main thread never
    // calls the store, the view counts as loading (not "no token"), and nothing is requested
    // until the saved token arrives; then it is used.
    void startDoesNotWaitForTheSecretStore()
    {
        serveOneAccount();
        auto gated = std::make_shared<GatedSecretStore>(QHash<QString, QString>{{u"token.tbank"_s, u"t.kept"_s}});
        Fixtures::useSecretStore(gated);
        auto release = qScopeGuard([&] { gated->open(); });
        qputenv("TINVEST_TOKEN", "env-token"); // read only after the store has answered
        auto store = makeStore(Bank::tbank, QString());

        store->lookUpToken(/*includeExternal=*/true);
        store->start();

        QVERIFY(store->isTokenPending());
        QVERIFY(store->isLoading());
        QCOMPARE(store->currentToken(), QString());
        QTest::qWait(100); // the event loop keeps turning meanwhile
        QVERIFY(store->isTokenPending());
        QVERIFY(gateway->requests().isEmpty());
        QVERIFY(!store->error());

        gated->open();
        QTRY_VERIFY(!store->isLoading());
        QVERIFY(!store->isTokenPending());
        QCOMPARE(store->currentToken(), u"t.kept"_s);
        QCOMPARE(gateway->requests().value(0).header("Authorization"), QByteArray("Bearer t.kept"));
        QVERIFY(store->summary());
        QVERIFY(!gated->calledOn(QThread::currentThread()));
    }

    // What happens while a lookup is on its way decides; the late answer counts for nothing.
    void lateTokenAnswerCountsForNothing_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("token");     // currentToken afterwards
        QTest::addColumn<QString>("sent");      // the Authorization header of the first request ("" = none)
        QTest::addColumn<QString>("tbankSaved"); // the secret store's tbank entry afterwards

        QTest::newRow("a token saved meanwhile") << u"save"_s << u"t.new"_s << u"Bearer t.new"_s << u"t.new"_s;
        QTest::newRow("a switch to another broker") << u"switch"_s << u"bcs-saved"_s << QString() << u"t.old"_s;
    }

    void lateTokenAnswerCountsForNothing()
    {
        QFETCH(QString, action);
        QFETCH(QString, token);
        QFETCH(QString, sent);
        QFETCH(QString, tbankSaved);

        serveOneAccount();
        auto gated = std::make_shared<GatedSecretStore>(
            QHash<QString, QString>{{u"token.tbank"_s, u"t.old"_s}, {u"token.bcs"_s, u"bcs-saved"_s}});
        Fixtures::useSecretStore(gated);
        auto release = qScopeGuard([&] { gated->open(); });
        auto store = makeStore(Bank::tbank, QString());
        store->lookUpToken(/*includeExternal=*/false);
        store->refresh();
        QVERIFY(store->isTokenPending());

        if (action == u"save"_s) {
            store->setToken(u"t.new"_s); // written behind the lookup, on the same thread
            QVERIFY(!store->isTokenPending());
        } else {
            store->setBank(Bank::bcs);
            QVERIFY(store->isTokenPending());
        }

        gated->open();
        QTRY_VERIFY(!store->isLoading() && !store->isTokenPending());
        QTRY_COMPARE(gated->entries().value(u"token.tbank"_s), tbankSaved);
        QCOMPARE(store->currentToken(), token);
        if (sent.isEmpty()) {
            QVERIFY(gateway->requests().isEmpty());
            QCOMPARE(store->broker(Bank::tbank).token(), QString());
        } else {
            QCOMPARE(gateway->requests().value(0).header("Authorization"), sent.toUtf8());
        }
    }

    // A token saved while a load waits for the gateway: that load publishes nothing, and one
    // load with the new token follows at once.
    void tokenChangeDuringASuspendedLoad()
    {
        serveOneAccount(1000); // slow enough to act while it waits, even on a busy machine
        auto store = makeStore();
        store->refresh();
        QTRY_COMPARE(accountRequests(), 1);

        store->setToken(u"t.second"_s);
        QVERIFY(!store->summary());
        QVERIFY(store->isLoading());

        QTRY_VERIFY(!store->isLoading());
        // The first load's accounts, then the new load: accounts, portfolio, bank accounts and
        // the dividend check's operations.
        const auto requests = gateway->requests();
        QCOMPARE(requests.size(), 5);
        QCOMPARE(requests[0].header("Authorization"), QByteArray("Bearer t.first"));
        QCOMPARE(requests[1].methodPath, accountsPath());
        for (int i = 1; i < 5; ++i)
            QCOMPARE(requests[i].header("Authorization"), QByteArray("Bearer t.second"));
        QVERIFY(store->summary()); // the new token's
    }

    // Switching to another broker during a load: that load asks nothing more and publishes
    // nothing; nothing is loaded for the other broker.
    void brokerSwitchDuringASuspendedLoad()
    {
        serveOneAccount(1000); // slow enough to act while it waits, even on a busy machine
        auto store = makeStore();
        store->refresh();
        QTRY_COMPARE(accountRequests(), 1);

        store->setBank(Bank::bcs);
        QTRY_VERIFY(!store->isLoading());

        QCOMPARE(gateway->requests().size(), 1);
        QVERIFY(!store->summary());
        QVERIFY(!store->error());
    }

    // What the old token fetched is never shown: a token saved (or another broker chosen) while a
    // step of a load is held back by the gateway makes that load publish and record nothing, and a
    // new token's load follows at once. Each token sees its own accounts here.
    void staleLoadPublishesNothing_data()
    {
        QTest::addColumn<QString>("held");
        QTest::addColumn<QString>("change"); // "token" or "broker"
        QTest::newRow("token saved while the accounts are out") << accountsPath() << u"token"_s;
        QTest::newRow("token saved while the portfolios are out") << portfolioPath() << u"token"_s;
        QTest::newRow("token saved while the bank accounts are out") << bankAccountsPath() << u"token"_s;
        QTest::newRow("broker switched while the accounts are out") << accountsPath() << u"broker"_s;
        QTest::newRow("broker switched while the portfolios are out") << portfolioPath() << u"broker"_s;
    }

    void staleLoadPublishesNothing()
    {
        QFETCH(QString, held);
        QFETCH(QString, change);
        gateway->setResponder([](const FakeGateway::Request &request) -> std::optional<FakeGateway::Reply> {
            const bool second = request.header("Authorization") == "Bearer t.second";
            if (request.methodPath == accountsPath())
                return FakeGateway::Reply::json(accountsReply({second ? account(u"NEW"_s, u"Свой"_s)
                                                                      : account(u"OLD"_s, u"Чужой"_s)}));
            if (request.methodPath == portfolioPath())
                return FakeGateway::Reply::json(portfolioReply(money(second ? u"222"_s : u"111"_s), {}));
            if (request.methodPath == bankAccountsPath())
                return FakeGateway::Reply::json(bankAccountsReply({}));
            return std::nullopt;
        });
        gateway->hold(held);
        auto store = makeStore();
        QStringList published; // "<account ids>=<total>" of every summary published
        connect(store.get(), &PortfolioStore::summaryChanged, this, [&published](const std::optional<Summary> &summary) {
            if (!summary)
                return;
            QStringList ids;
            for (const auto &account : summary->accounts)
                ids << account.id;
            published << ids.join(u',') + u'=' + QString::number(summary->totalValue);
        });

        store->refresh();
        QTRY_VERIFY(!gateway->requestsFor(held).isEmpty());
        if (change == u"token"_s)
            store->setToken(u"t.second"_s);
        else
            store->setBank(Bank::bcs);
        QCOMPARE(gateway->release(held), 1);
        QTRY_VERIFY(!store->isLoading());

        const auto points = ValueHistory::loadHistory(Keys::portfolioHistory);
        if (change == u"token"_s) {
            QCOMPARE(published, QStringList{u"NEW=222"_s});
            QCOMPARE(points.size(), 1);
            QCOMPARE(points.first().v, 222.0);
            const auto accounts = gateway->requestsFor(accountsPath());
            QCOMPARE(accounts.size(), 2);
            QCOMPARE(accounts.last().header("Authorization"), QByteArray("Bearer t.second"));
        } else {
            QVERIFY(published.isEmpty());
            QVERIFY(points.isEmpty());
            QCOMPARE(accountRequests(), 1);
            QVERIFY(!store->summary());
        }
        QVERIFY(!store->error());
        QCOMPARE(store->lastUpdated().has_value(), change == u"token"_s);
    }

    void queuedSubscriptionDeliversTheCurrentValueFirst()
    {
        auto store = makeStore();
        Summary first;
        first.totalValue = 1;
        store->setSummary(first);
        QObject receiver;
        QList<std::optional<Summary>> seen;

        store->subscribe(&PortfolioStore::summary, &PortfolioStore::summaryChanged, &receiver,
                         [&seen](const std::optional<Summary> &s) { seen << s; }, Qt::QueuedConnection);
        QVERIFY(seen.isEmpty()); // delivered on the next pass of the loop, not now

        Summary second;
        second.totalValue = 2;
        store->setSummary(second);
        store->setSummary(std::nullopt);
        QTRY_COMPARE(seen.size(), 3);
        QCOMPARE(seen[0], std::optional<Summary>(first));
        QCOMPARE(seen[1], std::optional<Summary>(second));
        QCOMPARE(seen[2], std::optional<Summary>());
    }

    void directSubscriptionDeliversAtOnce()
    {
        auto store = makeStore();
        QObject receiver;
        QList<std::optional<QString>> seen;

        store->subscribe(&PortfolioStore::error, &PortfolioStore::errorChanged, &receiver,
                         [&seen](const std::optional<QString> &e) { seen << e; });
        QCOMPARE(seen, (QList<std::optional<QString>>{std::nullopt}));
    }
};

QTEST_GUILESS_MAIN(StoreTest)
#include "tst_store.moc"

// The dividend watcher with T-Invest's implementation against the HTTPS test gateway: which
// operations count, what the preferences keep between checks, what is posted and spoken and in
// which order, the requests it makes, and how the store's load runs it.
#include "announcements/DividendNotifier.h"
#include "broker/TInvestBroker.h"
#include "portfolio/PortfolioStore.h"
#include "portfolio/ValueHistory.h"
#include "settings/Config.h"
#include "core/Format.h"
#include "support/Fixtures.h"
#include "support/RecordingNotificationSink.h"
#include "support/RecordingSpeechEngine.h"

#include <QSignalSpy>
#include <QTimeZone>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using namespace Fixtures;

Q_DECLARE_METATYPE(AppLanguage)

namespace {

QJsonObject dividend(const QString &id, const QString &units = u"100"_s, int nano = 0)
{
    return operation(id, money(units, nano));
}

FakeGateway::Reply operations(const QJsonArray &list)
{
    return FakeGateway::Reply::json(operationsReply(list));
}

FakeGateway::Reply instrument(const QJsonObject &object)
{
    return FakeGateway::Reply::json(instrumentReply(object));
}

FakeGateway::Reply failure()
{
    return FakeGateway::Reply::json(R"({"code":13,"message":"internal"})", 500);
}

QSet<QString> setOf(const QStringList &ids)
{
    return QSet<QString>(ids.begin(), ids.end());
}

const QString seenKey = QString::fromLatin1(DividendNotifier::seenKey);
const QString seededKey = QString::fromLatin1(DividendNotifier::seededKey);
const QString seededAccountsKey = QString::fromLatin1(DividendNotifier::seededAccountsKey);

// A sink that, at each notification, reads what is stored in the preferences file on disk (as a
// program killed right after it would find it at its next start).
class DiskReadingSink : public NotificationSink
{
public:
    struct Seen {
        QString identifier;
        QStringList ids;
        QStringList accounts;
    };

    void post(const QString &identifier, const QString &, const QString &) override
    {
        QFile file(Preferences::shared().filePath());
        const QJsonObject onDisk =
            file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
        const auto list = [&](const QString &key) {
            QStringList texts;
            for (const QJsonValue &value : onDisk.value(key).toArray())
                texts << value.toString();
            return texts;
        };
        seen.append({identifier, list(seenKey), list(seededAccountsKey)});
    }

    QList<Seen> seen;
};

} // namespace

class DividendsTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Environment> env;
    std::unique_ptr<FakeGateway> gateway;
    std::unique_ptr<TInvestBroker> broker;
    std::unique_ptr<DividendNotifier> notifier;
    RecordingNotificationSink sink;
    RecordingSpeechEngine *speech = nullptr;
    // Replies by the account id / instrument id in the request body. An account without one
    // fails; an instrument without one is "Acme".
    QHash<QString, FakeGateway::Reply> operationsFor;
    QHash<QString, FakeGateway::Reply> instrumentFor;

    Preferences &prefs() { return Preferences::shared(); }

    void serve(const QString &account, const QJsonArray &list) { operationsFor[account] = operations(list); }

    void seed(const QStringList &stored)
    {
        prefs().setValue(seenKey, stored);
        prefs().setValue(seededKey, true);
    }

    QSet<QString> stored() { return setOf(prefs().stringList(seenKey).value_or(QStringList{u"(not a list)"_s})); }

    // One check of `accounts`, in this order, to its end and until the speaker is done.
    void check(const QStringList &accounts)
    {
        QCoro::waitFor(notifier->check(broker.get(), accounts));
        waitForSpeech();
    }

    static void waitForSpeech()
    {
        if (Fixtures::speaker().isIdle())
            return;
        QSignalSpy idle(&Fixtures::speaker(), &SpeechSpeaker::idle);
        QVERIFY(idle.wait(10000));
    }

    // Sorted: the requests go out together and arrive in any order.
    QStringList operationsRequestAccounts() const
    {
        QStringList ids;
        for (const FakeGateway::Request &request : gateway->requestsFor(operationsPath()))
            ids << request.json().value(u"accountId"_s).toString();
        ids.sort();
        return ids;
    }

private slots:
    void init()
    {
        QTest::failOnWarning(QRegularExpression(u".*"_s));
        env = std::make_unique<Environment>();
        Config::setLanguage(AppLanguage::en);
        gateway = std::make_unique<FakeGateway>();
        QVERIFY(gateway->isListening());
        gateway->setResponder([this](const FakeGateway::Request &request) -> std::optional<FakeGateway::Reply> {
            if (request.methodPath == operationsPath())
                return operationsFor.value(request.json().value(u"accountId"_s).toString(), failure());
            if (request.methodPath == instrumentPath())
                return instrumentFor.value(request.json().value(u"id"_s).toString(),
                                           instrument({{u"name"_s, u"Acme"_s}}));
            return std::nullopt;
        });
        broker = std::make_unique<TInvestBroker>(u"t.token"_s, clientOptions(*gateway));
        notifier = std::make_unique<DividendNotifier>(&sink, &Fixtures::speaker());
        speech = RecordingSpeechEngine::install();
    }

    void cleanup()
    {
        notifier.reset();
        broker.reset();
        gateway.reset();
        operationsFor.clear();
        instrumentFor.clear();
        sink.clear();
        Fixtures::speaker().setEngine(nullptr);
        Fixtures::notifications().set(nullptr);
        env.reset();
    }

    // The first check that hears from an account records what is there and says nothing,
    // whatever it finds; from then on what appears in those accounts is news.
    void firstCheckIsSilentAndSeeds_data()
    {
        QTest::addColumn<QStringList>("accounts");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("dividends in two accounts") << QStringList{u"A"_s, u"B"_s} << QStringList{u"a1"_s, u"a2"_s, u"b1"_s};
        QTest::newRow("no dividends") << QStringList{u"C"_s} << QStringList{};
    }

    void firstCheckIsSilentAndSeeds()
    {
        QFETCH(QStringList, accounts);
        QFETCH(QStringList, expected);
        serve(u"A"_s, {dividend(u"a1"_s), dividend(u"a2"_s)});
        serve(u"B"_s, {dividend(u"b1"_s)});
        serve(u"C"_s, {operation(u"c1"_s, money(u"5"_s), u"OPERATION_TYPE_COUPON"_s)});
        prefs().setValue(seenKey, QStringList{u"left over"_s});

        check(accounts);

        QVERIFY(sink.posted().isEmpty());
        QVERIFY(speech->spoken().isEmpty());
        QVERIFY(gateway->requestsFor(instrumentPath()).isEmpty());
        // Stored as arrays of texts and a boolean, replacing what was there.
        QCOMPARE(prefs().value(seenKey).typeId(), QMetaType::QStringList);
        QCOMPARE(stored(), setOf(expected));
        QCOMPARE(prefs().value(seededKey), QVariant(true));
        QCOMPARE(prefs().value(seededAccountsKey), QVariant(accounts));

        // From now on what appears in them is news.
        serve(u"A"_s, {dividend(u"a1"_s), dividend(u"a2"_s), dividend(u"a-new"_s)});
        serve(u"B"_s, {dividend(u"b-new"_s), dividend(u"b1"_s)});
        serve(u"C"_s, {operation(u"c1"_s, money(u"5"_s), u"OPERATION_TYPE_COUPON"_s), dividend(u"c-new"_s)});
        QStringList news;
        for (const QString &account : accounts)
            news << u"dividend-"_s + account.toLower() + u"-new"_s;
        check(accounts);
        QCOMPARE(sink.identifiers(), news);
    }

    // A check with no accounts, or none that answered, learns nothing and records nothing.
    void checkOfNoAccountsRecordsNothing()
    {
        check({});
        QVERIFY(!prefs().contains(seenKey));
        QVERIFY(!prefs().contains(seededKey));
        QVERIFY(!prefs().contains(seededAccountsKey));
        QVERIFY(gateway->requests().isEmpty());
    }

    // A new dividend is posted and spoken once; later checks stay quiet about it.
    void announcesANewDividendOnce()
    {
        seed({u"a1"_s});
        serve(u"A"_s, {dividend(u"a1"_s), dividend(u"a2"_s, u"1234"_s, 500000000)});

        check({u"A"_s});

        const QString body = u"Hooray!!! You received dividends in the amount of 1 234,5 ₽, from Acme!"_s;
        QCOMPARE(sink.posted(), (QList<RecordingNotificationSink::Posted>{{u"dividend-a2"_s, u"💸 Dividends"_s, body}}));
        QCOMPARE(speech->spoken().size(), 1);
        const Utterance spoken = speech->spoken().at(0);
        QCOMPARE(spoken.text, u"Hooray!!! You received dividends in the amount of "_s + Format::rubSpoken(1234.5)
                                  + u", from Acme!"_s);
        QVERIFY(!spoken.text.contains(u"₽"_s));
        QVERIFY(qAbs(spoken.pitch - 0.2016) < 1e-3); // pitch multiplier 1.15
        QVERIFY(qAbs(spoken.rate + 0.28) < 1e-6);    // rate 0.36
        QVERIFY(!spoken.voice);                      // no voice asked for, none installed
        QCOMPARE(stored(), (QSet<QString>{u"a1"_s, u"a2"_s}));

        check({u"A"_s});
        check({u"A"_s});
        QCOMPARE(sink.posted().size(), 1);
        QCOMPARE(speech->spoken().size(), 1);
    }

    void announcementTexts_data()
    {
        QTest::addColumn<AppLanguage>("language");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("units");
        QTest::addColumn<int>("nano");
        QTest::addColumn<FakeGateway::Reply>("instrument");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        const QString en = u"💸 Dividends"_s;
        const QString ru = u"💸 Дивиденды"_s;
        auto named = [](const QString &name) { return instrument({{u"name"_s, name}, {u"ticker"_s, u"X"_s}}); };

        QTest::newRow("amount below 10 000 keeps its fraction")
            << AppLanguage::en << QString() << u"1234"_s << 500000000 << named(u"Acme"_s) << en
            << u"Hooray!!! You received dividends in the amount of 1 234,5 ₽, from Acme!"_s;
        QTest::newRow("amount from 10 000 is whole")
            << AppLanguage::en << QString() << u"12345"_s << 670000000 << named(u"Acme"_s) << en
            << u"Hooray!!! You received dividends in the amount of 12 346 ₽, from Acme!"_s;
        QTest::newRow("company name trimmed of spaces and line breaks")
            << AppLanguage::en << QString() << u"500"_s << 0 << named(u"  \n Acme Corp\t\n "_s) << en
            << u"Hooray!!! You received dividends in the amount of 500 ₽, from Acme Corp!"_s;
        QTest::newRow("company name of spaces only")
            << AppLanguage::en << QString() << u"500"_s << 0 << named(u"   "_s) << en
            << u"Hooray!!! You received dividends in the amount of 500 ₽!"_s;
        QTest::newRow("instrument without a name")
            << AppLanguage::en << QString() << u"500"_s << 0 << instrument({{u"ticker"_s, u"X"_s}}) << en
            << u"Hooray!!! You received dividends in the amount of 500 ₽!"_s;
        QTest::newRow("instrument lookup fails")
            << AppLanguage::en << QString() << u"500"_s << 0 << failure() << en
            << u"Hooray!!! You received dividends in the amount of 500 ₽!"_s;
        QTest::newRow("owner named")
            << AppLanguage::en << u"Anna"_s << u"75"_s << 0 << named(u"Acme"_s) << en
            << u"Hooray, Anna!!! You received dividends in the amount of 75 ₽, from Acme!"_s;
        QTest::newRow("Russian, owner named, no company")
            << AppLanguage::ru << u"Анна"_s << u"1234"_s << 500000000 << failure() << ru
            << u"Анна, ура!!! Пришли дивиденды в сумме 1 234,5 ₽!"_s;
        QTest::newRow("Russian, no owner, company")
            << AppLanguage::ru << QString() << u"100"_s << 0 << named(u"Сбербанк"_s) << ru
            << u"Ура!!! Пришли дивиденды в сумме 100 ₽, от компании Сбербанк!"_s;
        QTest::newRow("company name with markup characters is passed on as it is")
            << AppLanguage::en << QString() << u"100"_s << 0 << named(u"A&B <Holdings>"_s) << en
            << u"Hooray!!! You received dividends in the amount of 100 ₽, from A&B <Holdings>!"_s;
    }

    void announcementTexts()
    {
        QFETCH(AppLanguage, language);
        QFETCH(QString, owner);
        QFETCH(QString, units);
        QFETCH(int, nano);
        QFETCH(FakeGateway::Reply, instrument);
        QFETCH(QString, title);
        QFETCH(QString, body);
        Config::setLanguage(language);
        Config::saveOwnerName(owner);
        instrumentFor[u"uid-d1"_s] = instrument;
        instrumentFor[u"FIGI-d1"_s] = instrument;
        seed({});
        serve(u"A"_s, {dividend(u"d1"_s, units, nano)});

        check({u"A"_s});

        QCOMPARE(sink.posted(), (QList<RecordingNotificationSink::Posted>{{u"dividend-d1"_s, title, body}}));
        // Spoken: the same text with the amount in words.
        const double amount = units.toDouble() + nano / 1e9;
        QString spoken = body;
        spoken.replace(Format::rub(amount), Format::rubSpoken(amount));
        QVERIFY(spoken != body);
        QCOMPARE(speech->spokenTexts(), QStringList{spoken});
    }

    // With amounts hidden the news leaves the amount out, posted and spoken alike.
    void hiddenAmountsLeaveTheAmountOut_data()
    {
        QTest::addColumn<AppLanguage>("language");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<FakeGateway::Reply>("instrument");
        QTest::addColumn<QString>("body");
        QTest::newRow("English, company")
            << AppLanguage::en << QString() << instrument({{u"name"_s, u"Acme"_s}})
            << u"Hooray!!! You received dividends from Acme!"_s;
        QTest::newRow("Russian, owner, company")
            << AppLanguage::ru << u"Ведан"_s << instrument({{u"name"_s, u"ПАО Сбербанк"_s}})
            << u"Ведан, ура!!! Пришли дивиденды от компании ПАО Сбербанк!"_s;
        QTest::newRow("English, no company") << AppLanguage::en << QString() << failure()
                                             << u"Hooray!!! You received dividends!"_s;
    }

    void hiddenAmountsLeaveTheAmountOut()
    {
        QFETCH(AppLanguage, language);
        QFETCH(QString, owner);
        QFETCH(FakeGateway::Reply, instrument);
        QFETCH(QString, body);
        Config::setLanguage(language);
        Config::saveOwnerName(owner);
        Config::write(Keys::privacyMode, true);
        instrumentFor[u"uid-d1"_s] = instrument;
        instrumentFor[u"FIGI-d1"_s] = instrument;
        seed({});
        serve(u"A"_s, {dividend(u"d1"_s, u"1234"_s, 500000000)});

        check({u"A"_s});

        QCOMPARE(sink.posted().size(), 1);
        QCOMPARE(sink.posted().first().body, body);
        QCOMPARE(speech->spokenTexts(), QStringList{body});
    }

    // Only dividend operations with a positive payment are announced or stored.
    void whichOperationsCount_data()
    {
        QTest::addColumn<QJsonObject>("candidate");
        QTest::addColumn<bool>("counts");
        QTest::newRow("dividend") << dividend(u"x"_s, u"10"_s) << true;
        QTest::newRow("dividend of a fraction of a kopeck") << dividend(u"x"_s, u"0"_s, 1) << true;
        QTest::newRow("dividend without payment") << operation(u"x"_s, QJsonValue()) << false;
        QTest::newRow("dividend of zero") << dividend(u"x"_s, u"0"_s) << false;
        QTest::newRow("negative dividend") << dividend(u"x"_s, u"-10"_s, -500000000) << false;
        QTest::newRow("coupon") << operation(u"x"_s, money(u"10"_s), u"OPERATION_TYPE_COUPON"_s) << false;
        QTest::newRow("dividend tax") << operation(u"x"_s, money(u"10"_s), u"OPERATION_TYPE_DIVIDEND_TAX"_s) << false;
        QTest::newRow("type in another letter case")
            << operation(u"x"_s, money(u"10"_s), u"operation_type_dividend"_s) << false;
    }

    void whichOperationsCount()
    {
        QFETCH(QJsonObject, candidate);
        QFETCH(bool, counts);
        seed({u"old"_s});
        serve(u"A"_s, {dividend(u"old"_s), candidate});

        check({u"A"_s});

        QCOMPARE(sink.identifiers(), counts ? QStringList{u"dividend-x"_s} : QStringList{});
        QCOMPARE(speech->spoken().size(), counts ? 1 : 0);
        QCOMPARE(stored().contains(u"x"_s), counts);
    }

    // Accounts in the order given, operations in reply order, one notification each.
    void newDividendsInAccountOrder()
    {
        seed({u"b0"_s});
        serve(u"B"_s, {dividend(u"b2"_s, u"20"_s), dividend(u"b0"_s), dividend(u"b1"_s, u"10"_s)});
        serve(u"A"_s, {dividend(u"a1"_s, u"30"_s)});
        instrumentFor[u"uid-b2"_s] = instrument({{u"name"_s, u"Beta"_s}});
        instrumentFor[u"uid-b1"_s] = instrument({{u"name"_s, u"Gamma"_s}});
        instrumentFor[u"uid-a1"_s] = instrument({{u"name"_s, u"Alpha"_s}});

        check({u"B"_s, u"A"_s});

        QCOMPARE(sink.identifiers(), (QStringList{u"dividend-b2"_s, u"dividend-b1"_s, u"dividend-a1"_s}));
        const QString prefix = u"Hooray!!! You received dividends in the amount of "_s;
        QCOMPARE(sink.posted().at(0).body, prefix + u"20 ₽, from Beta!"_s);
        QCOMPARE(sink.posted().at(1).body, prefix + u"10 ₽, from Gamma!"_s);
        QCOMPARE(sink.posted().at(2).body, prefix + u"30 ₽, from Alpha!"_s);
        QCOMPARE(speech->spokenTexts(),
                 (QStringList{prefix + Format::rubSpoken(20) + u", from Beta!"_s,
                              prefix + Format::rubSpoken(10) + u", from Gamma!"_s,
                              prefix + Format::rubSpoken(30) + u", from Alpha!"_s}));
        QCOMPARE(stored(), (QSet<QString>{u"b0"_s, u"b1"_s, u"b2"_s, u"a1"_s}));
    }

    // An account that does not answer keeps its stored ids: once it answers again, its old
    // dividends are not news. The list is cut back to the window only when every account answered.
    // (A dropped connection is not among the failures: the network stack may carry it over to the
    // next request, which would make the following check fail too.)
    void accountThatFailsKeepsItsIds_data()
    {
        QTest::addColumn<FakeGateway::Reply>("failing");
        QTest::newRow("status 500") << failure();
        QTest::newRow("status 401") << FakeGateway::Reply::json("unauthorized", 401);
        QTest::newRow("reply without operations") << FakeGateway::Reply::json("{}");
    }

    void accountThatFailsKeepsItsIds()
    {
        QFETCH(FakeGateway::Reply, failing);
        seed({u"a-old"_s, u"b-old"_s, u"gone"_s});
        operationsFor[u"A"_s] = failing;
        serve(u"B"_s, {dividend(u"b-old"_s), dividend(u"b-new"_s)});

        check({u"A"_s, u"B"_s});
        QCOMPARE(sink.identifiers(), QStringList{u"dividend-b-new"_s});
        QCOMPARE(stored(), (QSet<QString>{u"a-old"_s, u"b-old"_s, u"b-new"_s, u"gone"_s}));

        // A answers again with the dividend it had: nothing to say.
        serve(u"A"_s, {dividend(u"a-old"_s)});
        check({u"A"_s, u"B"_s});
        QCOMPARE(sink.posted().size(), 1);

        // Every account answers and there is news: the list is the window's ids.
        serve(u"A"_s, {dividend(u"a-old"_s), dividend(u"a-new"_s)});
        check({u"A"_s, u"B"_s});
        QCOMPARE(sink.identifiers(), (QStringList{u"dividend-b-new"_s, u"dividend-a-new"_s}));
        QCOMPARE(stored(), (QSet<QString>{u"a-old"_s, u"a-new"_s, u"b-old"_s, u"b-new"_s}));
    }

    // A first check that heard from no account records nothing; the first one that hears from
    // any account seeds, silently.
    void firstCheckWithoutAnswersKeepsTheState_data()
    {
        QTest::addColumn<FakeGateway::Reply>("failing");
        QTest::newRow("status 500") << failure();
        QTest::newRow("reply that is not JSON") << FakeGateway::Reply::json("<html>");
    }

    void firstCheckWithoutAnswersKeepsTheState()
    {
        QFETCH(FakeGateway::Reply, failing);
        operationsFor[u"A"_s] = failing;
        operationsFor[u"B"_s] = failing;

        check({u"A"_s, u"B"_s});
        QVERIFY(!prefs().contains(seenKey));
        QVERIFY(!prefs().contains(seededKey));

        serve(u"A"_s, {dividend(u"a1"_s)});
        check({u"A"_s, u"B"_s});
        QVERIFY(sink.posted().isEmpty());
        QVERIFY(speech->spoken().isEmpty());
        QCOMPARE(stored(), QSet<QString>{u"a1"_s});
        QCOMPARE(prefs().value(seededKey), QVariant(true));

        serve(u"A"_s, {dividend(u"a1"_s), dividend(u"a2"_s)});
        check({u"A"_s, u"B"_s});
        QCOMPARE(sink.identifiers(), QStringList{u"dividend-a2"_s});
    }

    // Seeding is per account: an account that answers for the first time is recorded silently,
    // also when the watcher was seeded from other accounts before. Three checks: A answers and B
    // fails; both answer, B with dividends it had all along; both answer with one new dividend
    // each, which every row announces.
    void seedingPerAccount_data()
    {
        QTest::addColumn<QVariant>("seeded");   // stored before the first check; invalid: absent
        QTest::addColumn<QVariant>("accounts"); // the stored seeded accounts
        QTest::addColumn<QVariant>("seen");
        QTest::addColumn<QStringList>("announcedFirst");
        QTest::addColumn<QStringList>("announcedSecond");
        QTest::addColumn<QStringList>("storedAfterFirst");
        QTest::addColumn<QStringList>("accountsAfterFirst");

        QTest::newRow("new user: B seeded at its first answer")
            << QVariant() << QVariant() << QVariant() << QStringList{} << QStringList{}
            << QStringList{u"a1"_s, u"a2"_s} << QStringList{u"A"_s};
        // Seeded by a build that kept no accounts: every account checked counts as seeded, the
        // one that fails too, so nothing is seeded again and B's news is news.
        QTest::newRow("watcher seeded before accounts were kept")
            << QVariant(true) << QVariant() << QVariant(QStringList{u"a1"_s, u"b1"_s}) << QStringList{u"dividend-a2"_s}
            << QStringList{u"dividend-b2"_s} << QStringList{u"a1"_s, u"a2"_s, u"b1"_s} << QStringList{u"A"_s, u"B"_s};
        // The reset removes `seeded`: what else is stored no longer counts.
        QTest::newRow("seeded removed, accounts left over: start over")
            << QVariant() << QVariant(QStringList{u"A"_s, u"B"_s}) << QVariant(QStringList{u"zz"_s}) << QStringList{}
            << QStringList{} << QStringList{u"a1"_s, u"a2"_s} << QStringList{u"A"_s};
        QTest::newRow("only B seeded: A seeded silently, B announces")
            << QVariant(true) << QVariant(QStringList{u"B"_s}) << QVariant(QStringList{u"b1"_s}) << QStringList{}
            << QStringList{u"dividend-b2"_s} << QStringList{u"a1"_s, u"a2"_s, u"b1"_s} << QStringList{u"A"_s, u"B"_s};
        QTest::newRow("both seeded") << QVariant(true) << QVariant(QStringList{u"A"_s, u"B"_s})
                                     << QVariant(QStringList{u"a1"_s, u"b1"_s}) << QStringList{u"dividend-a2"_s}
                                     << QStringList{u"dividend-b2"_s} << QStringList{u"a1"_s, u"a2"_s, u"b1"_s}
                                     << QStringList{u"A"_s, u"B"_s};
    }

    void seedingPerAccount()
    {
        QFETCH(QVariant, seeded);
        QFETCH(QVariant, accounts);
        QFETCH(QVariant, seen);
        QFETCH(QStringList, announcedFirst);
        QFETCH(QStringList, announcedSecond);
        QFETCH(QStringList, storedAfterFirst);
        QFETCH(QStringList, accountsAfterFirst);
        if (seeded.isValid())
            prefs().setValue(seededKey, seeded);
        if (accounts.isValid())
            prefs().setValue(seededAccountsKey, accounts);
        if (seen.isValid())
            prefs().setValue(seenKey, seen);

        serve(u"A"_s, {dividend(u"a1"_s), dividend(u"a2"_s)}); // B fails
        check({u"A"_s, u"B"_s});
        QCOMPARE(sink.identifiers(), announcedFirst);
        QCOMPARE(prefs().value(seededKey), QVariant(true));
        QCOMPARE(prefs().value(seededAccountsKey), QVariant(accountsAfterFirst));
        QCOMPARE(stored(), setOf(storedAfterFirst));

        // B answers with the dividends of its whole window.
        serve(u"B"_s, {dividend(u"b1"_s), dividend(u"b2"_s)});
        check({u"A"_s, u"B"_s});
        QCOMPARE(sink.identifiers(), announcedFirst + announcedSecond);
        QCOMPARE(prefs().value(seededAccountsKey), QVariant(QStringList{u"A"_s, u"B"_s}));
        QCOMPARE(stored(), (QSet<QString>{u"a1"_s, u"a2"_s, u"b1"_s, u"b2"_s}));

        // One new dividend in each: announced once.
        serve(u"A"_s, {dividend(u"a1"_s), dividend(u"a2"_s), dividend(u"a3"_s)});
        serve(u"B"_s, {dividend(u"b1"_s), dividend(u"b2"_s), dividend(u"b3"_s)});
        check({u"A"_s, u"B"_s});
        check({u"A"_s, u"B"_s});
        QCOMPARE(sink.identifiers(), announcedFirst + announcedSecond + QStringList({u"dividend-a3"_s, u"dividend-b3"_s}));
        QCOMPARE(speech->spoken().size(), sink.posted().size());
    }

    // Everything the check learnt is on disk before the first notification goes out: the ids of
    // the news, of an account heard from for the first time, and the accounts.
    void storedBeforeTheFirstNotification()
    {
        auto disk = std::make_unique<DiskReadingSink>();
        DiskReadingSink *reading = disk.get();
        notifier = std::make_unique<DividendNotifier>(reading, &Fixtures::speaker());
        prefs().setValue(seededKey, true);
        prefs().setValue(seededAccountsKey, QStringList{u"A"_s, u"C"_s});
        prefs().setValue(seenKey, QStringList{u"a1"_s, u"c1"_s});
        serve(u"A"_s, {dividend(u"a1"_s), dividend(u"a2"_s), dividend(u"a3"_s)});
        serve(u"B"_s, {dividend(u"b1"_s)}); // C fails

        check({u"A"_s, u"B"_s, u"C"_s});

        QCOMPARE(reading->seen.size(), 2);
        QCOMPARE(reading->seen[0].identifier, u"dividend-a2"_s);
        const QStringList ids{u"a1"_s, u"a2"_s, u"a3"_s, u"b1"_s, u"c1"_s};
        const QStringList accounts{u"A"_s, u"B"_s, u"C"_s};
        for (const DiskReadingSink::Seen &seen : std::as_const(reading->seen)) {
            QCOMPARE(seen.ids, ids);
            QCOMPARE(seen.accounts, accounts);
        }
        notifier.reset(); // before the sink it points at
    }

    // An operation listed twice is one payment: announced once.
    void repeatedOperationAnnouncedOnce_data()
    {
        QTest::addColumn<QStringList>("accounts");
        QTest::newRow("twice in one reply") << QStringList{u"A"_s};
        QTest::newRow("in two accounts' replies") << QStringList{u"A"_s, u"B"_s};
    }

    void repeatedOperationAnnouncedOnce()
    {
        QFETCH(QStringList, accounts);
        seed({});
        serve(u"A"_s, accounts.size() == 1 ? QJsonArray{dividend(u"d1"_s), dividend(u"d2"_s), dividend(u"d1"_s)}
                                           : QJsonArray{dividend(u"d1"_s), dividend(u"d2"_s)});
        serve(u"B"_s, {dividend(u"d1"_s)});

        check(accounts);

        QCOMPARE(sink.identifiers(), (QStringList{u"dividend-d1"_s, u"dividend-d2"_s}));
        QCOMPARE(speech->spoken().size(), 2);
        QCOMPARE(gateway->requestsFor(instrumentPath()).size(), 2);
        QCOMPARE(stored(), (QSet<QString>{u"d1"_s, u"d2"_s}));
    }

    // The news is spoken with the voice chosen in the settings, not the default one.
    void speaksWithTheStoredVoice()
    {
        const QList<VoiceInfo> voices{{u"voice.default"_s, u"Anna"_s, u"ru-RU"_s},
                                      {u"voice.chosen"_s, u"Boris"_s, u"ru-RU"_s}};
        speech = RecordingSpeechEngine::install(voices);
        Config::setVoiceIdentifier(u"voice.chosen"_s, Fixtures::speaker().voices());
        QCOMPARE(Config::voiceIdentifier(), std::optional<QString>(u"voice.chosen"_s));
        seed({});
        serve(u"A"_s, {dividend(u"a1"_s)});

        check({u"A"_s});

        QCOMPARE(speech->spoken().size(), 1);
        QCOMPARE(speech->spoken().at(0).voice, std::optional<VoiceInfo>(voices.at(1)));

        // Without a choice the first Russian voice speaks: the choice above made the difference.
        Config::setVoiceIdentifier(std::nullopt, Fixtures::speaker().voices());
        serve(u"A"_s, {dividend(u"a1"_s), dividend(u"a2"_s)});
        check({u"A"_s});
        QCOMPARE(speech->spoken().size(), 2);
        QCOMPARE(speech->spoken().at(1).voice, std::optional<VoiceInfo>(voices.at(0)));
    }

    // Nothing new: the stored list stays as it is, ids outside the window included.
    void nothingNewLeavesTheListAlone_data()
    {
        QTest::addColumn<bool>("otherAccountFails");
        QTest::newRow("every account answers") << false;
        QTest::newRow("one account fails") << true;
    }

    void nothingNewLeavesTheListAlone()
    {
        QFETCH(bool, otherAccountFails);
        const QStringList before{u"zz-outside-window"_s, u"a1"_s, u"b1"_s};
        seed(before);
        serve(u"A"_s, {dividend(u"a1"_s)});
        if (!otherAccountFails)
            serve(u"B"_s, {dividend(u"b1"_s)});

        check({u"A"_s, u"B"_s});

        QVERIFY(sink.posted().isEmpty());
        QVERIFY(speech->spoken().isEmpty());
        QCOMPARE(prefs().stringList(seenKey), std::optional<QStringList>(before));
    }

    // What the stored values read as when they are not what the watcher writes.
    void readsTheStoredState_data()
    {
        QTest::addColumn<QVariant>("seeded");
        QTest::addColumn<QVariant>("seen");
        QTest::addColumn<QStringList>("announced");
        const QVariant a1List(QStringList{u"a1"_s});
        QTest::newRow("seeded absent") << QVariant() << a1List << QStringList{};
        QTest::newRow("seeded false") << QVariant(false) << a1List << QStringList{};
        QTest::newRow("seeded true") << QVariant(true) << a1List << QStringList{u"dividend-a2"_s};
        QTest::newRow("seeded as the number 1") << QVariant(1) << a1List << QStringList{u"dividend-a2"_s};
        QTest::newRow("seeded as the number 0") << QVariant(0) << a1List << QStringList{};
        QTest::newRow("seeded as a text") << QVariant(u"true"_s) << a1List << QStringList{u"dividend-a2"_s};
        QTest::newRow("ids absent") << QVariant(true) << QVariant() << QStringList{u"dividend-a1"_s, u"dividend-a2"_s};
        QTest::newRow("ids as one text") << QVariant(true) << QVariant(u"a1"_s)
                                         << QStringList{u"dividend-a1"_s, u"dividend-a2"_s};
        QTest::newRow("ids as a number") << QVariant(true) << QVariant(7)
                                         << QStringList{u"dividend-a1"_s, u"dividend-a2"_s};
    }

    void readsTheStoredState()
    {
        QFETCH(QVariant, seeded);
        QFETCH(QVariant, seen);
        QFETCH(QStringList, announced);
        if (seeded.isValid())
            prefs().setValue(seededKey, seeded);
        if (seen.isValid())
            prefs().setValue(seenKey, seen);
        serve(u"A"_s, {dividend(u"a1"_s), dividend(u"a2"_s)});

        check({u"A"_s});

        QCOMPARE(sink.identifiers(), announced);
        QCOMPARE(stored(), (QSet<QString>{u"a1"_s, u"a2"_s}));
    }

    // The requests as the gateway received them: the 30-day window in UTC whole seconds, executed
    // operations only, for every account; the company looked up by UID, then FIGI.
    void requestsAsTheGatewayReceivesThem()
    {
        env->setNow(QDateTime(QDate(2026, 3, 2), QTime(13, 0, 0, 750), QTimeZone(3 * 3600)));
        seed({});
        serve(u"2000000001"_s, {dividend(u"d1"_s)});
        serve(u"2000000002"_s, {});
        instrumentFor[u"uid-d1"_s] = failure();

        check({u"2000000001"_s, u"2000000002"_s});

        QList<FakeGateway::Request> operations = gateway->requestsFor(operationsPath());
        QCOMPARE(operations.size(), 2);
        std::sort(operations.begin(), operations.end(), [](const auto &a, const auto &b) {
            return a.json().value(u"accountId"_s).toString() < b.json().value(u"accountId"_s).toString();
        });
        const QStringList ids{u"2000000001"_s, u"2000000002"_s};
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(operations[i].json(), (QJsonObject{{u"accountId"_s, ids[i]},
                                                        {u"from"_s, u"2026-01-31T10:00:00Z"_s},
                                                        {u"to"_s, u"2026-03-02T10:00:00Z"_s},
                                                        {u"state"_s, u"OPERATION_STATE_EXECUTED"_s}}));
        }
        const QList<FakeGateway::Request> lookups = gateway->requestsFor(instrumentPath());
        QCOMPARE(lookups.size(), 2);
        QCOMPARE(lookups[0].json().value(u"idType"_s).toString(), u"INSTRUMENT_ID_TYPE_UID"_s);
        QCOMPARE(lookups[0].json().value(u"id"_s).toString(), u"uid-d1"_s);
        QCOMPARE(lookups[1].json().value(u"idType"_s).toString(), u"INSTRUMENT_ID_TYPE_FIGI"_s);
        QCOMPARE(lookups[1].json().value(u"id"_s).toString(), u"FIGI-d1"_s);
        QCOMPARE(sink.posted().value(0).body,
                 u"Hooray!!! You received dividends in the amount of 100 ₽, from Acme!"_s); // found by FIGI
    }

    // A watcher that goes away while its request is out says and stores nothing when the answer comes.
    void watcherGoneDuringACheck()
    {
        seed({});
        serve(u"A"_s, {dividend(u"a1"_s)});
        operationsFor[u"B"_s] = FakeGateway::Reply::delayed(100, operationsReply({dividend(u"b1"_s)}));
        QSignalSpy received(gateway.get(), &FakeGateway::requestReceived);

        QCoro::Task<> task = notifier->check(broker.get(), {u"A"_s, u"B"_s});
        while (operationsRequestAccounts() != QStringList{u"A"_s, u"B"_s})
            QVERIFY(received.wait(10000));
        notifier.reset();
        QCoro::waitFor(std::move(task));

        QVERIFY(sink.posted().isEmpty());
        QVERIFY(speech->spoken().isEmpty());
        QCOMPARE(stored(), QSet<QString>{});
    }

    // The load calls the watcher last, with the open accounts, after publishing the summary and
    // recording the history point, and ends when it has; the watcher's failures are not the load's.
    void loadEndsWithTheCheck()
    {
        RecordingNotificationSink *shared = RecordingNotificationSink::install();
        seed({});
        gateway->setReply(accountsPath(), FakeGateway::Reply::json(accountsReply(
                                              {account(u"A"_s, u"Брокерский"_s), account(u"C"_s, u"Закрытый"_s, u"ACCOUNT_STATUS_CLOSED"_s),
                                               account(u"B"_s, u"ИИС"_s)})));
        gateway->setReply(portfolioPath(), FakeGateway::Reply::json(portfolioReply(money(u"1000"_s), {})));
        gateway->setReply(bankAccountsPath(), FakeGateway::Reply::json(bankAccountsReply({})));
        serve(u"A"_s, {dividend(u"a1"_s)}); // B fails
        PortfolioStore store(Bank::tbank, u"t.token"_s, clientOptions(*gateway), Fixtures::services());
        struct Seen {
            bool summary;
            qsizetype history;
            bool loading;
        };
        QList<Seen> seenAtOperations;
        connect(gateway.get(), &FakeGateway::requestReceived, this, [&](const FakeGateway::Request &request) {
            if (request.methodPath == operationsPath())
                seenAtOperations.append({store.summary().has_value(),
                                         ValueHistory::loadHistory(Keys::portfolioHistory).size(),
                                         store.isLoading()});
        });
        qsizetype postedWhenDone = -1;
        connect(&store, &PortfolioStore::isLoadingChanged, this, [&](bool loading) {
            if (!loading)
                postedWhenDone = shared->posted().size();
        });

        store.refresh();
        QTRY_VERIFY(!store.isLoading());

        QCOMPARE(operationsRequestAccounts(), (QStringList{u"A"_s, u"B"_s}));
        QCOMPARE(seenAtOperations.size(), 2);
        QVERIFY(seenAtOperations[0].summary);
        QCOMPARE(seenAtOperations[0].history, 1);
        QVERIFY(seenAtOperations[0].loading);
        QCOMPARE(postedWhenDone, 1);
        QCOMPARE(shared->identifiers(), QStringList{u"dividend-a1"_s});
        QCOMPARE(store.error(), std::nullopt);
        QVERIFY(store.summary());
        waitForSpeech();
    }

    // A load that fails asks nothing about dividends.
    void failedLoadMakesNoCheck()
    {
        gateway->setReply(accountsPath(), FakeGateway::Reply::json(accountsReply({account(u"A"_s, u"Счёт"_s)})));
        gateway->setReply(portfolioPath(), failure());
        PortfolioStore store(Bank::tbank, u"t.token"_s, clientOptions(*gateway), Fixtures::services());

        QCoro::waitFor(store.load());

        QVERIFY(store.error());
        QVERIFY(gateway->requestsFor(operationsPath()).isEmpty());
        QVERIFY(!prefs().contains(seededKey));
    }

    // The store goes away while the check waits for an account: the check ends there, without
    // announcing what the accounts before it had or touching the stored list.
    void storeGoneDuringTheCheck()
    {
        RecordingNotificationSink *shared = RecordingNotificationSink::install();
        seed({u"kept"_s});
        gateway->setReply(accountsPath(), FakeGateway::Reply::json(
                                              accountsReply({account(u"A"_s, u"Счёт"_s), account(u"B"_s, u"ИИС"_s)})));
        gateway->setReply(portfolioPath(), FakeGateway::Reply::json(portfolioReply(money(u"1000"_s), {})));
        gateway->setReply(bankAccountsPath(), FakeGateway::Reply::json(bankAccountsReply({})));
        serve(u"A"_s, {dividend(u"a1"_s)});
        operationsFor[u"B"_s] = FakeGateway::Reply::delayed(5000, operationsReply({}));
        auto store = std::make_unique<PortfolioStore>(Bank::tbank, u"t.token"_s, clientOptions(*gateway), Fixtures::services());
        QSignalSpy received(gateway.get(), &FakeGateway::requestReceived);

        store->refresh();
        while (operationsRequestAccounts() != QStringList{u"A"_s, u"B"_s})
            QVERIFY(received.wait(10000));
        store.reset();
        QCoreApplication::processEvents();

        QVERIFY(shared->posted().isEmpty());
        QVERIFY(speech->spoken().isEmpty());
        QCOMPARE(stored(), QSet<QString>{u"kept"_s});
    }
};

QTEST_GUILESS_MAIN(DividendsTest)
#include "tst_dividends.moc"

// Alerts against the HTTPS test gateway: what a rule announces over two loads, how it re-arms,
// what survives a restart, what an incomplete load leaves alone; the sentences; the values the
// settings panel takes; the rules' file format.
#include "announcements/Alerts.h"
#include "portfolio/PortfolioStore.h"
#include "settings/Config.h"
#include "core/Format.h"
#include "support/Fixtures.h"
#include "support/RecordingNotificationSink.h"
#include "support/RecordingSpeechEngine.h"
#include "ui/AlertsEditor.h"
#include "ui/SettingsWidgets.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimeZone>
#include <QToolButton>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using namespace Fixtures;

// Test columns of this type need it: QTest::addColumn refuses to compile for a type the
// meta-object system does not know, and QFETCH reads the value back through that registration.
Q_DECLARE_METATYPE(AppLanguage)

namespace {

// What one load finds: the portfolio's total and its change for the day (one position carries it).
struct Load {
    // Roubles after the day's move, so the value before the day is total - daily: Load{1'021'000,
    // 21'000} began the day at 1 000 000.
    double total = 0;
    // Signed, in roubles. Rows about total rules leave it out and get 0, a day without change.
    double daily = 0;
};

} // namespace

// The macro specialises a Qt template and has to stand at global scope, which is why the unnamed
// namespace is closed above and opened again below.
Q_DECLARE_METATYPE(Load)
Q_DECLARE_METATYPE(Alerts::Reading)

namespace {

// Builds the API's money form, whole units and billionths, from a double.
QJsonObject rub(double value)
{
    // trunc cuts towards zero, so both parts carry the same sign: -2.5 gives -2 units and -500 000
    // 000 billionths. With floor it would be -3 and +500 000 000. llround then absorbs the binary
    // error of the subtraction, so 105.2 gives exactly 200 000 000 billionths.
    const double units = std::trunc(value);
    return money(QString::number(qint64(units)), int(std::llround((value - units) * 1e9)));
}

// Quantity 1 at a price equal to the total keeps the position and the portfolio's own total in
// agreement, and the position's yield is then the whole day's change.
QByteArray portfolioOf(const Load &load)
{
    PositionSpec position;
    position.quantity = quotation(u"1"_s);
    position.currentPrice = rub(load.total);
    position.dailyYield = rub(load.daily);
    return portfolioReply(rub(load.total), {position});
}

// A position worth 100 before today's change of `percent`.
PositionSpec movedBy(const QString &ticker, double percent)
{
    // The figi is derived from the ticker because it becomes part of the key a position rule
    // stores: SBER in account A1 is kept as "A1/BBG-SBER".
    PositionSpec position;
    position.figi = QString(u"BBG-"_s + ticker);
    position.ticker = ticker;
    position.quantity = quotation(u"1"_s);
    // The base of 100 makes roubles and percent the same number: 5.2 gives a price of 105.2 and a
    // yield of 5.2, which is 5.20 % of 100.
    position.currentPrice = rub(100 + percent);
    position.dailyYield = rub(percent);
    return position;
}

// A rule as it lies in the settings, not as an Alerts::Rule, so that loading also goes through the
// real parsing. The id is fixed at "r1", which the tests meet again in the notification identifier
// "alert-r1".
QJsonObject rule(const QString &kind, double value, bool armed = true, bool on = true)
{
    return {{u"id"_s, u"r1"_s}, {u"kind"_s, kind}, {u"value"_s, value}, {u"on"_s, on}, {u"armed"_s, armed}};
}

} // namespace

// Drives PortfolioStore from HTTP reply to posted and spoken text, and in the later slots calls
// Alerts and AlertsEditor directly. QtTest runs init and cleanup around every data row, so no row
// sees the rules, clock or replies of another; what must last between loads lasts only within one
// slot.
class AlertsTest : public QObject
{
    Q_OBJECT

private:
    // The test clock (advance, setNow) belongs to it. It is made first and destroyed last, so the
    // gateway and the stores of a slot live inside it.
    std::unique_ptr<Environment> env;
    std::unique_ptr<FakeGateway> gateway;
    // Set by install() in init and never deleted here. Both recorders are detached in cleanup, so
    // these pointers are good only between the two.
    RecordingNotificationSink *sink = nullptr;
    RecordingSpeechEngine *speech = nullptr;

    // A second store made in the same slot stands for a restarted program: it shares nothing with
    // the first but the settings and the gateway.
    std::unique_ptr<PortfolioStore> makeStore()
    {
        auto store = std::make_unique<PortfolioStore>(Bank::tbank, u"t.secret"_s, clientOptions(*gateway),
                                                      Fixtures::services());
        // The tests compare the complete list of posts, and serveAccount prepares no reply for
        // dividends, so that check is kept out of the load.
        store->setChecksDividends(false);
        return store;
    }

    // Prepares a complete, successful set of replies for one open account without metal. A test
    // that wants a failure or a metal account must replace a reply after this call, since calling
    // it again puts the good ones back.
    void serveAccount(const QByteArray &portfolio)
    {
        gateway->setReply(accountsPath(), FakeGateway::Reply::json(accountsReply({account(u"A1"_s, u"Брокерский"_s)})));
        gateway->setReply(portfolioPath(), FakeGateway::Reply::json(portfolio));
        gateway->setReply(bankAccountsPath(), FakeGateway::Reply::json(bankAccountsReply({})));
    }

    // One load of `store` to its end, and until what it said has been spoken; what it posted.
    QStringList load(PortfolioStore &store, const QByteArray &portfolio)
    {
        // Replies are set before the load starts, and the recorders are emptied so that afterwards
        // they hold this load's output alone. Callers rely on that when they look into sink or
        // speech after their last load.
        serveAccount(portfolio);
        sink->clear();
        speech->clear();
        // Runs the event loop until the coroutine is done; the gateway's replies need that loop to
        // arrive.
        QCoro::waitFor(store.load());
        // Speaking may go on after the load has finished. The idle state is asked first because a
        // signal emitted before the spy exists is not caught, and the wait would then run its full
        // ten seconds and fail.
        if (!Fixtures::speaker().isIdle()) {
            QSignalSpy idle(&Fixtures::speaker(), &SpeechSpeaker::idle);
            // QVERIFY leaves by a bare return, which does not compile in a function returning
            // QStringList, hence the lambda. On a timeout the failure is recorded and load still
            // returns the bodies.
            [&] { QVERIFY(idle.wait(10000)); }();
        }
        QStringList bodies;
        for (const auto &posted : sink->posted())
            bodies << posted.body;
        return bodies;
    }

    // Reads the raw JSON instead of Alerts::stored(), so tests can look at single keys such as
    // "disarmed" or "note". A missing key gives an empty array, on which first() must not be
    // called: write rules before using it so.
    static QJsonArray storedRules() { return Config::read(Keys::alerts).value_or(QJsonArray()); }

private slots:
    void init()
    {
        // Turns every warning into a failure. QtTest forgets the pattern after each test function,
        // so it has to be set here and not once for the class; it comes first so that the set-up
        // below is covered too.
        QTest::failOnWarning(QRegularExpression(u".*"_s));
        env = std::make_unique<Environment>();
        // The expected texts are English unless a row sets another language. Setting it for each
        // row also undoes what the sentence tests change.
        Config::setLanguage(AppLanguage::en);
        gateway = std::make_unique<FakeGateway>();
        // A failure in init makes QtTest skip the test function, so no slot runs against a gateway
        // that does not listen.
        QVERIFY(gateway->isListening());
        sink = RecordingNotificationSink::install();
        speech = RecordingSpeechEngine::install();
    }

    void cleanup()
    {
        // Takes down in the reverse order of init: the recorders are detached from the shared
        // speaker and notifications first, then the gateway goes, then the environment.
        Fixtures::speaker().setEngine(nullptr);
        Fixtures::notifications().set(nullptr);
        gateway.reset();
        env.reset();
    }

    // One rule, two loads in a row (the second on the next day when `nextDay`): what each posts.
    void ruleOverTwoLoads_data()
    {
        QTest::addColumn<QJsonObject>("stored");
        QTest::addColumn<Load>("first");
        QTest::addColumn<Load>("second");
        QTest::addColumn<bool>("nextDay");
        QTest::addColumn<QStringList>("firstPosts");
        QTest::addColumn<QStringList>("secondPosts");

        // The common beginning of the expected texts; each row adds only the total it expects to
        // be named, which is the loaded total and not the threshold.
        const QString above = u"Your portfolio rose above 1 900 000 ₽: now "_s;
        QTest::newRow("total crosses above") << rule(u"totalAbove"_s, 1'900'000) << Load{1'800'000} << Load{1'997'063}
                                             << false << QStringList() << QStringList{above + u"1 997 063 ₽."_s};
        QTest::newRow("total stays above: announced once")
            << rule(u"totalAbove"_s, 1'900'000) << Load{1'950'000} << Load{1'960'000} << false
            << QStringList{above + u"1 950 000 ₽."_s} << QStringList();
        // This row and the next start disarmed and bracket the margin for a threshold of 1 900
        // 000. 1 895 000 is 5 000 short and does not re-arm, so 1 905 000 stays silent; 1 890 500
        // is 9 500 short, 0.5 % of the threshold, and does.
        QTest::newRow("wobbling inside the margin stays quiet")
            << rule(u"totalAbove"_s, 1'900'000, false) << Load{1'895'000} << Load{1'905'000} << false << QStringList()
            << QStringList();
        QTest::newRow("false by the margin re-arms")
            << rule(u"totalAbove"_s, 1'900'000, false) << Load{1'890'500} << Load{1'905'000} << false << QStringList()
            << QStringList{above + u"1 905 000 ₽."_s};
        QTest::newRow("total falls below")
            << rule(u"totalBelow"_s, 1'000'000) << Load{1'100'000} << Load{990'000} << false << QStringList()
            << QStringList{u"Your portfolio fell below 1 000 000 ₽: now 990 000 ₽."_s};
        // The second load is a day later and lower still, yet silent: for a total rule only a
        // return past the threshold by the margin counts, not the date.
        QTest::newRow("a total rule does not re-arm on a new day")
            << rule(u"totalBelow"_s, 1'000'000) << Load{990'000} << Load{980'000} << true
            << QStringList{u"Your portfolio fell below 1 000 000 ₽: now 990 000 ₽."_s} << QStringList();
        // (The day's change in percent is of the value before it: 21 000 on 1 021 000 is 2.10 %.)
        QTest::newRow("day's rise") << rule(u"dayAbove"_s, 2) << Load{1'010'000, 10'000} << Load{1'021'000, 21'000}
                                    << false << QStringList() << QStringList{u"Your portfolio is up 2.10 % today."_s};
        // 10 000 lost from 1 000 000 is 1 %, under the rule's 2; 25 000 lost from 1 000 000 is
        // 2.50 %. The rule's value is written without a sign, and the sentence names the fall
        // without one too.
        QTest::newRow("day's fall") << rule(u"dayBelow"_s, 2) << Load{990'000, -10'000} << Load{975'000, -25'000}
                                    << false << QStringList() << QStringList{u"Your portfolio is down 2.50 % today."_s};
        // 3 % and 2.5 % are both larger than 2 but go the wrong way, so a comparison of sizes
        // alone would post here.
        QTest::newRow("a rise is no fall") << rule(u"dayBelow"_s, 2) << Load{1'030'000, 30'000}
                                           << Load{1'025'000, 25'000} << false << QStringList() << QStringList();
        QTest::newRow("day rule, same day: once")
            << rule(u"dayAbove"_s, 2) << Load{1'030'000, 30'000} << Load{1'030'000, 30'000} << false
            << QStringList{u"Your portfolio is up 3.00 % today."_s} << QStringList();
        // Both the day and the figure differ: 31 000 on 1 000 000 is 3.10 %. The percentage never
        // came back under 2, so it is the new day that re-arms here, not the margin.
        QTest::newRow("day rule re-arms on the broker's next day")
            << rule(u"dayAbove"_s, 2) << Load{1'030'000, 30'000} << Load{1'031'000, 31'000} << true
            << QStringList{u"Your portfolio is up 3.00 % today."_s}
            << QStringList{u"Your portfolio is up 3.10 % today."_s};
        // Over a weekend the broker's figure stays the Friday one: it was announced already.
        QTest::newRow("next day, the figure it fired on: silent")
            << rule(u"dayAbove"_s, 2) << Load{1'030'000, 30'000} << Load{1'030'000, 30'000} << true
            << QStringList{u"Your portfolio is up 3.00 % today."_s} << QStringList();
        // The rule is armed and the total does cross, so "on" alone keeps it quiet.
        QTest::newRow("switched off: silent")
            << rule(u"totalAbove"_s, 1'900'000, true, false) << Load{1'800'000} << Load{1'997'063} << false
            << QStringList() << QStringList();
    }

    void ruleOverTwoLoads()
    {
        QFETCH(QJsonObject, stored);
        QFETCH(Load, first);
        QFETCH(Load, second);
        QFETCH(bool, nextDay);
        QFETCH(QStringList, firstPosts);
        QFETCH(QStringList, secondPosts);
        // Written before the store is made, as for a program that starts with its rules already in
        // the settings.
        Config::write(Keys::alerts, QJsonArray{stored});
        auto store = makeStore();

        // Both loads go through the same store. Whether the second one posts depends on the armed
        // state the first one left.
        QCOMPARE(load(*store, portfolioOf(first)), firstPosts);
        if (nextDay)
            env->advance(24 * 3600);
        QCOMPARE(load(*store, portfolioOf(second)), secondPosts);

        // Each announcement is posted under the rule's identifier and spoken as written, with
        // the amounts in words.
        for (const auto &posted : sink->posted()) {
            // load() emptied the recorders before the second load, so these checks see the second
            // load's output only. In a row with no second posts the loops have nothing to run
            // over, and the count below must be 0.
            QCOMPARE(posted.identifier, u"alert-r1"_s);
            QCOMPARE(posted.title, u"Alert"_s);
        }
        // One utterance for each post. load() has waited for the speaker to be idle, so the count
        // is final.
        QCOMPARE(speech->spoken().size(), secondPosts.size());
        for (const auto &utterance : speech->spoken()) {
            // The recorder receives the engine's units, so the watcher's own pitch and rate go
            // through the speaker's conversion before the comparison. The tolerance is for
            // floating point only.
            QVERIFY(qAbs(utterance.pitch - SpeechSpeaker::enginePitch(AlertWatcher::speechPitch)) < 1e-9);
            QVERIFY(qAbs(utterance.rate - SpeechSpeaker::engineRate(AlertWatcher::speechRate)) < 1e-9);
            QVERIFY2(!utterance.text.contains(u'₽'), qPrintable(utterance.text));
        }
    }

    // The day's change is judged against the value before it, without the metal on either side
    // (the day's change never holds the metal's): 100 000 → 110 000 is a rise of 10 %, and
    // 100 000 → 90 000 a fall of 10 %, whether gold counts in the total or not.
    void dayChangeIsJudgedOverTheDayBefore_data()
    {
        QTest::addColumn<QJsonObject>("stored");
        QTest::addColumn<Load>("load");
        // 12.5 g × 6 500 ₽ adds 81 250 ₽ to the total.
        QTest::addColumn<bool>("gold"); // a metal account of 12.5 g at 6 500 ₽ that counts in the total
        QTest::addColumn<QStringList>("posts");

        // The threshold sits between the two possible bases: 10 000 is 10 % of the 100 000 before
        // the day but only 9.09 % of the 110 000 after it, which would stay under 9.5.
        QTest::newRow("a rise of 10 % is over 9.5 %") << rule(u"dayAbove"_s, 9.5) << Load{110'000, 10'000} << false
                                                      << QStringList{u"Your portfolio is up 10.00 % today."_s};
        // The mirror case: 10 000 is 10 % of 100 000 but 11.11 % of the 90 000 left, which would
        // wrongly pass 10.5.
        QTest::newRow("a fall of 10 % is not over 10.5 %")
            << rule(u"dayBelow"_s, 10.5) << Load{90'000, -10'000} << false << QStringList();
        QTest::newRow("a fall of 10 % is over 9.5 %") << rule(u"dayBelow"_s, 9.5) << Load{90'000, -10'000} << false
                                                      << QStringList{u"Your portfolio is down 10.00 % today."_s};
        // With the metal left in the base it would be 10 000 on 181 250, about 5.5 %, and nothing
        // would be posted.
        QTest::newRow("gold counted: a rise of 10 % is over 9.5 %")
            << rule(u"dayAbove"_s, 9.5) << Load{110'000, 10'000} << true
            << QStringList{u"Your portfolio is up 10.00 % today."_s};
        QTest::newRow("gold counted: a fall of 10 % is not over 10.5 %")
            << rule(u"dayBelow"_s, 10.5) << Load{90'000, -10'000} << true << QStringList();
    }

    void dayChangeIsJudgedOverTheDayBefore()
    {
        QFETCH(QJsonObject, stored);
        QFETCH(Load, load);
        QFETCH(bool, gold);
        QFETCH(QStringList, posts);
        Config::write(Keys::alerts, QJsonArray{stored});
        auto store = makeStore();
        // The store is loaded directly here. The load() helper would serve the account again and
        // put back the empty bank accounts reply, losing the gold; its name is also hidden by the
        // fetched column.
        serveAccount(portfolioOf(load));
        if (gold) {
            // 12 units and 500 000 000 billionths of "gld" are the 12.5 g.
            const QJsonObject metal{{u"id"_s, u"OMS-1"_s}, {u"name"_s, u"Золото"_s}, {u"type"_s, u"ACCOUNT_TYPE_OMS"_s},
                                    {u"money"_s, QJsonArray{money(u"12"_s, 500'000'000, u"gld"_s)}}};
            // The instrument and the last price carry the same figi; that is what ties the 6 500 ₽
            // to the metal.
            const QJsonObject gldrub{{u"figi"_s, u"BBG000VJ5YR4"_s}, {u"ticker"_s, u"GLDRUB_TOM"_s},
                                     {u"name"_s, u"Золото"_s}, {u"lot"_s, 1}, {u"isoCurrencyName"_s, u"xau"_s}};
            const QJsonObject price{{u"figi"_s, u"BBG000VJ5YR4"_s}, {u"price"_s, quotation(u"6500"_s)}};
            // Replaces the empty reply serveAccount has just set, so it must stay after that call.
            gateway->setReply(bankAccountsPath(), FakeGateway::Reply::json(bankAccountsReply({metal})));
            gateway->setReply(currenciesPath(),
                              FakeGateway::Reply::json(json({{u"instruments"_s, QJsonArray{gldrub}}})));
            gateway->setReply(lastPricesPath(),
                              FakeGateway::Reply::json(json({{u"lastPrices"_s, QJsonArray{price}}})));
        }
        sink->clear();
        QCoro::waitFor(store->load());
        QVERIFY(store->summary());
        // Checked before the posts: should the gold not reach the total, the gold rows would only
        // repeat the plain ones and still pass.
        QCOMPARE(store->summary()->totalValue, load.total + (gold ? 81'250 : 0));
        QStringList bodies;
        for (const auto &posted : sink->posted())
            bodies << posted.body;
        QCOMPARE(bodies, posts);
    }

    // A user ten hours east of Moscow: the local midnight falls in the broker's afternoon, with
    // the same move still on. A day rule announces one move of one trading day once; it re-arms
    // when the broker's (Moscow) day has changed and the figure with it, never by the local clock.
    void dayRulesFollowTheBrokersDay_data()
    {
        QTest::addColumn<QJsonObject>("stored");
        QTest::addColumn<bool>("position"); // the move is one position's, else the portfolio's
        QTest::newRow("the portfolio's day") << rule(u"dayAbove"_s, 2) << false;
        QTest::newRow("a position's day") << rule(u"positionDayAbove"_s, 2) << true;
    }

    void dayRulesFollowTheBrokersDay()
    {
        QFETCH(QJsonObject, stored);
        QFETCH(bool, position);
        const QByteArray zone = qgetenv("TZ");
        // Runs on every way out, including the early return of a failed QCOMPARE. Without it the
        // slots that follow would run ten hours east as well.
        auto restoreZone = qScopeGuard([zone] {
            qputenv("TZ", zone);
            tzset();
        });
        // POSIX counts the offset westwards, so -10 means ten hours ahead of UTC; <+10> is merely
        // the zone's printed name. tzset makes the C library take up the new value.
        qputenv("TZ", "<+10>-10"); // UTC+10 all year
        tzset();
        Config::write(Keys::alerts, QJsonArray{stored});
        auto store = makeStore();
        // A position worth 100 before the day's move of `percent`, alone in the portfolio.
        const auto moved = [position](double percent) {
            // Both forms start from 100, so the same numbers serve both rows and the announced
            // percentage equals the argument.
            return position ? portfolioReply(rub(100 + percent), {movedBy(u"SBER"_s, percent)})
                            : portfolioOf({100 + percent, percent});
        };
        const QString up = position ? u"SBER is up %1 % today."_s : u"Your portfolio is up %1 % today."_s;
        // Times are given in UTC, so the changed local zone does not shift them. Moscow is three
        // hours ahead, the user ten.
        const auto at = [this](int day, int hourUtc) {
            env->setNow(QDateTime(QDate(2026, 3, day), QTime(hourUtc, 0), QTimeZone::utc()));
        };

        at(2, 5); // 15:00 local, 08:00 in Moscow
        QCOMPARE(load(*store, moved(2.5)), QStringList{up.arg(u"2.50"_s)});
        // The local date has moved on to the 3rd while Moscow still has the 2nd. A rule that went
        // by the local date would re-arm here.
        at(2, 14); // midnight local, 17:00 in Moscow: the same session
        QCOMPARE(load(*store, moved(2.5)), QStringList());
        // Moscow's date has changed, but 2.5 is the figure already announced, so the new date is
        // not enough by itself.
        at(2, 22); // 01:00 in Moscow: a new date, the evening's figure still shown
        QCOMPARE(load(*store, moved(2.5)), QStringList());
        // Now the date and the figure both differ from those of the last announcement, so the rule
        // fires without having dropped below 2.
        at(3, 7); // 10:00 in Moscow: the new session's own move
        QCOMPARE(load(*store, moved(2.6)), QStringList{up.arg(u"2.60"_s)});
        // The opposite half: a new figure, 2.7, on the same Moscow day is not enough either.
        at(3, 9);
        QCOMPARE(load(*store, moved(2.7)), QStringList());
        // Back inside the margin and over again: a new move of the same day.
        QCOMPARE(load(*store, moved(1.7)), QStringList());
        // 1.7 is 0.3 under the threshold of 2, which was enough to re-arm, so 2.4 is announced
        // although the day has not changed.
        QCOMPARE(load(*store, moved(2.4)), QStringList{up.arg(u"2.40"_s)});
    }

    // A position rule watches every position of every open account, each on its own; what it
    // waits for survives a restart.
    void positionRuleAcrossLoadsAndARestart()
    {
        Config::write(Keys::alerts, QJsonArray{rule(u"positionDayAbove"_s, 5)});
        auto store = makeStore();

        // Only SBER is over 5. GAZP at 1 % stays armed for the next load, since each position has
        // its own state.
        QCOMPARE(load(*store, portfolioReply(rub(205), {movedBy(u"SBER"_s, 5.2), movedBy(u"GAZP"_s, 1)})),
                 QStringList{u"SBER is up 5.20 % today."_s});
        // SBER is still over and already announced, so only GAZP's crossing is posted.
        QCOMPARE(load(*store, portfolioReply(rub(212), {movedBy(u"SBER"_s, 5.3), movedBy(u"GAZP"_s, 6)})),
                 QStringList{u"GAZP is up 6.00 % today."_s});
        // Position rules keep a list of those already announced, keyed by account id and figi, in
        // place of a single flag for the whole rule.
        QCOMPARE(storedRules().first().toObject().value(u"disarmed"_s).toArray(),
                 (QJsonArray{u"A1/BBG-SBER"_s, u"A1/BBG-GAZP"_s}));

        store.reset(); // the program ends and starts again
        store = makeStore();
        // The same figures as before the restart. Silence here can only come from the stored list,
        // since the new store has no memory of the earlier posts.
        QCOMPARE(load(*store, portfolioReply(rub(212), {movedBy(u"SBER"_s, 5.3), movedBy(u"GAZP"_s, 6)})),
                 QStringList());
        // SBER falls back by the margin and rises again: announced again; GAZP is gone.
        QCOMPARE(load(*store, portfolioReply(rub(104.8), {movedBy(u"SBER"_s, 4.8)})), QStringList());
        // 4.8 was 0.2 under the threshold of 5 and re-armed SBER, so 5.5 is announced again.
        QCOMPARE(load(*store, portfolioReply(rub(105.5), {movedBy(u"SBER"_s, 5.5)})),
                 QStringList{u"SBER is up 5.50 % today."_s});
        // SBER is back in the list after its second announcement. The key of GAZP, no longer in
        // the portfolio, has been dropped, so the list does not grow with positions long sold.
        QCOMPARE(storedRules().first().toObject().value(u"disarmed"_s).toArray(), QJsonArray{u"A1/BBG-SBER"_s});
    }

    // A load that misses a portfolio, or the metal's value while it counts, judges nothing.
    void incompleteLoadChangesNothing_data()
    {
        // The path whose reply is replaced by an error on the second load.
        QTest::addColumn<QString>("failing");
        QTest::newRow("portfolio fails") << portfolioPath();
        // The portfolio itself arrives here, but without the bank accounts the store cannot know
        // how much metal belongs in the total.
        QTest::newRow("bank accounts fail") << bankAccountsPath();
    }

    void incompleteLoadChangesNothing()
    {
        QFETCH(QString, failing);
        Config::write(Keys::alerts, QJsonArray{rule(u"totalAbove"_s, 1'900'000)});
        auto store = makeStore();
        // A complete load first, so that the rule and the day are stored as a normal load leaves
        // them; the snapshots below are compared with that state.
        QCOMPARE(load(*store, portfolioOf({1'800'000})), QStringList());
        const QJsonArray before = storedRules();
        const std::optional<QString> day = Config::read(Keys::alertsDay);

        serveAccount(portfolioOf({1'997'063}));
        // Set after serveAccount, which would otherwise overwrite it. The total served would cross
        // 1 900 000, so a judgement made in spite of the error would show as a post.
        gateway->setReply(failing, FakeGateway::Reply::json(R"({"code":13,"message":"internal"})", 500));
        // Not the load() helper, which would serve the good replies again. The sink is already
        // empty, cleared by the first load, which posted nothing.
        QCoro::waitFor(store->load());
        QVERIFY(sink->posted().isEmpty());
        QCOMPARE(storedRules(), before);
        // The day must stay as well: were it moved on by a load that judged nothing, the next
        // complete load could miss the change of day.
        QCOMPARE(Config::read(Keys::alertsDay), day);

        // The next complete load announces the crossing.
        QCOMPARE(load(*store, portfolioOf({1'997'063})),
                 QStringList{u"Your portfolio rose above 1 900 000 ₽: now 1 997 063 ₽."_s});
    }

    // A one-shot command's load leaves the rules to the running program.
    void commandsDoNotJudge()
    {
        Config::write(Keys::alerts, QJsonArray{rule(u"totalAbove"_s, 1'900'000)});
        auto store = makeStore();
        store->setJudgesAlerts(false);
        QCOMPARE(load(*store, portfolioOf({1'997'063})), QStringList());
        // Had the command's load disarmed the rule without a post, the running program would never
        // announce this crossing. The second store below shows that it still does.
        QCOMPARE(storedRules().first().toObject().value(u"armed"_s), QJsonValue(true));
        store = makeStore();
        QCOMPARE(load(*store, portfolioOf({1'997'063})),
                 QStringList{u"Your portfolio rose above 1 900 000 ₽: now 1 997 063 ₽."_s});
    }

    // The sentences; in the spoken column %1 and %2 stand for the figures in words in the row's
    // language (the threshold and the total, or the percentage).
    void sentences_data()
    {
        QTest::addColumn<AppLanguage>("language");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<Alerts::Reading>("reading");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("spoken");

        // In order: total, the day's change in percent, positions, the broker's day. One reading
        // is over the rise and upper-total thresholds, the other past the fall and lower-total
        // ones, so two serve all the portfolio rows.
        const Alerts::Reading rich{1'997'063, 2.1, {}, QDate(2026, 3, 2)};
        const Alerts::Reading poor{990'000, -2.5, {}, QDate(2026, 3, 2)};
        QTest::newRow("Russian, above") << AppLanguage::ru << QString() << false << u"totalAbove"_s << rich
                                        << u"Портфель превысил 1 900 000 ₽: сейчас 1 997 063 ₽."_s
                                        << u"Портфель превысил %1: сейчас %2."_s;
        // An owner's name goes in front, and the sentence's first word then loses its capital, in
        // Russian and in English alike.
        QTest::newRow("Russian, owner, below") << AppLanguage::ru << u"Ведан"_s << false << u"totalBelow"_s << poor
                                               << u"Ведан, портфель опустился ниже 1 000 000 ₽: сейчас 990 000 ₽."_s
                                               << u"Ведан, портфель опустился ниже %1: сейчас %2."_s;
        QTest::newRow("English, owner, above") << AppLanguage::en << u"Ann"_s << false << u"totalAbove"_s << rich
                                               << u"Ann, your portfolio rose above 1 900 000 ₽: now 1 997 063 ₽."_s
                                               << u"Ann, your portfolio rose above %1: now %2."_s;
        // With amounts hidden neither the threshold nor the total is named, so the spoken text has
        // no placeholder and equals the written one.
        QTest::newRow("Russian, hidden") << AppLanguage::ru << QString() << true << u"totalAbove"_s << rich
                                         << u"Портфель превысил заданный порог."_s
                                         << u"Портфель превысил заданный порог."_s;
        QTest::newRow("English, hidden, below") << AppLanguage::en << QString() << true << u"totalBelow"_s << poor
                                                << u"Your portfolio fell below your threshold."_s
                                                << u"Your portfolio fell below your threshold."_s;
        // Hiding covers amounts of money only; a percentage tells nothing of the portfolio's size
        // and is still given.
        QTest::newRow("Russian, day, hidden keeps the percentage")
            << AppLanguage::ru << QString() << true << u"dayAbove"_s << rich << u"Портфель за день вырос на 2.10 %."_s
            << u"Портфель за день вырос %1."_s;
        QTest::newRow("Russian, day's fall") << AppLanguage::ru << QString() << false << u"dayBelow"_s << poor
                                             << u"Портфель за день упал на 2.50 %."_s
                                             << u"Портфель за день упал %1."_s;
        // A position is its key, its ticker and its percentage. The portfolio's own change is 0,
        // so the 5.20 % in the text can only come from the position.
        const Alerts::Reading positions{100, 0, {{u"A1/BBG1"_s, u"SBER"_s, -5.2}}, QDate(2026, 3, 2)};
        // The ticker keeps its capitals after the owner's name, where the portfolio sentence would
        // turn its first letter to lower case.
        QTest::newRow("Russian, owner, position: the ticker as it is")
            << AppLanguage::ru << u"Ведан"_s << false << u"positionDayBelow"_s << positions
            << u"Ведан, SBER за день упал на 5.20 %."_s << u"Ведан, SBER за день упал %1."_s;
        QTest::newRow("English, position") << AppLanguage::en << QString() << false << u"positionDayBelow"_s
                                           << positions << u"SBER is down 5.20 % today."_s
                                           << u"SBER is down %1 today."_s;
    }

    void sentences()
    {
        QFETCH(AppLanguage, language);
        QFETCH(QString, owner);
        QFETCH(bool, hidden);
        QFETCH(QString, kind);
        QFETCH(Alerts::Reading, reading);
        QFETCH(QString, written);
        // A template at first. Its placeholders are filled below with the words Format gives in
        // the row's language, so the row need not spell out the numbers.
        QFETCH(QString, spoken);
        // Has to come before the Format calls and the judgement, because both the expected and the
        // actual text follow the current language.
        Config::setLanguage(language);
        const Alerts::Kind parsed = *Alerts::kindFromRaw(kind);
        // Each threshold is one the row's reading passes: 5 under the position's 5.20 %, 2 under
        // 2.10 % and 2.50 %. The two totals must also match the amounts written in the rows.
        const double value = parsed == Alerts::Kind::totalAbove   ? 1'900'000
                             : parsed == Alerts::Kind::totalBelow ? 1'000'000
                             : Alerts::isPositionKind(parsed)     ? 5
                                                                  : 2;
        // The threshold in the case its verb asks for, the change with its "на" (in Russian).
        if (spoken.contains(u"%2"_s))
            spoken = spoken.arg(parsed == Alerts::Kind::totalAbove ? Format::rubSpokenAccusative(value)
                                                                   : Format::rubSpokenGenitive(value),
                                Format::rubSpoken(reading.total));
        else if (spoken.contains(u"%1"_s))
            spoken = spoken.arg(Format::pctSpokenChange(
                Alerts::isPositionKind(parsed) ? reading.positions.first().percent : *reading.dayPercent));
        // A freshly made rule has its own id, which is why the announcement is compared with
        // rules.first().id and not with "r1".
        QList<Alerts::Rule> rules{Alerts::Rule::make(parsed, value)};

        // The judgement is called directly, with no store, gateway or speaker, so a failure here
        // points at the rule logic or the wording.
        const QList<Alerts::Announcement> fired = Alerts::judge(rules, reading, false, hidden, owner);

        // Also guards the first() calls below, which must not run on an empty list.
        QCOMPARE(fired.size(), 1);
        QCOMPARE(fired.first().ruleId, rules.first().id);
        QCOMPARE(fired.first().written, written);
        QCOMPARE(fired.first().spoken, spoken);
    }

    // The Russian spoken sentences put the figures in the case the words around them ask for:
    // the accusative after "на" and "превысил", the genitive after "ниже"; "сейчас" the nominative.
    void russianSpokenCases_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<double>("value");
        QTest::addColumn<Alerts::Reading>("reading");
        QTest::addColumn<QString>("spoken");
        // For day rules only the percentage matters; the total is a filler. Each row's threshold
        // lies under its percentage, so the rule always fires and the wording can be compared.
        const auto day = [](double percent) { return Alerts::Reading{1'000'000, percent, {}, QDate(2026, 3, 2)}; };
        QTest::newRow("0.1") << u"dayAbove"_s << 0.05 << day(0.1) << u"Портфель за день вырос на одну десятую процента."_s;
        QTest::newRow("1") << u"dayAbove"_s << 0.5 << day(1) << u"Портфель за день вырос на один процент."_s;
        // After a fraction the noun stands in the genitive singular, "процента", whatever the
        // whole part is.
        QTest::newRow("1.2") << u"dayAbove"_s << 0.5 << day(1.2)
                             << u"Портфель за день вырос на одну целую две десятых процента."_s;
        QTest::newRow("2, a fall") << u"dayBelow"_s << 1.0 << day(-2) << u"Портфель за день упал на два процента."_s;
        QTest::newRow("5, a fall") << u"dayBelow"_s << 1.0 << day(-5) << u"Портфель за день упал на пять процентов."_s;
        // The last word of the number decides the noun: 21 and 101 take the singular "процент",
        // while 5 takes "процентов".
        QTest::newRow("21") << u"dayAbove"_s << 20.0 << day(21) << u"Портфель за день вырос на двадцать один процент."_s;
        QTest::newRow("101, a position")
            << u"positionDayAbove"_s << 100.0
            << Alerts::Reading{100, 0, {{u"A1/BBG1"_s, u"SBER"_s, 101}}, QDate(2026, 3, 2)}
            << u"SBER за день вырос на сто один процент."_s;
        // No day's change is given, and a total rule is judged without it. "Тысяча" is feminine,
        // so the accusative shows in the number too: "одну тысячу" after the verb, "двадцать одна
        // тысяча" after "сейчас".
        QTest::newRow("above a thousand")
            << u"totalAbove"_s << 1'000.0 << Alerts::Reading{21'000, std::nullopt, {}, QDate(2026, 3, 2)}
            << u"Портфель превысил одну тысячу рублей: сейчас двадцать одна тысяча рублей."_s;
        QTest::newRow("above 21 roubles")
            << u"totalAbove"_s << 21.0 << Alerts::Reading{22, std::nullopt, {}, QDate(2026, 3, 2)}
            << u"Портфель превысил двадцать один рубль: сейчас двадцать два рубля."_s;
        // In the genitive every part of the number is declined, "двадцати одной тысячи", not just
        // its last word.
        QTest::newRow("below twenty-one thousand")
            << u"totalBelow"_s << 21'000.0 << Alerts::Reading{1'000, std::nullopt, {}, QDate(2026, 3, 2)}
            << u"Портфель опустился ниже двадцати одной тысячи рублей: сейчас одна тысяча рублей."_s;
        QTest::newRow("below a million")
            << u"totalBelow"_s << 1'000'000.0 << Alerts::Reading{101, std::nullopt, {}, QDate(2026, 3, 2)}
            << u"Портфель опустился ниже одного миллиона рублей: сейчас сто один рубль."_s;
        QTest::newRow("below 2 roubles")
            << u"totalBelow"_s << 2.0 << Alerts::Reading{1, std::nullopt, {}, QDate(2026, 3, 2)}
            << u"Портфель опустился ниже двух рублей: сейчас один рубль."_s;
    }

    void russianSpokenCases()
    {
        QFETCH(QString, kind);
        QFETCH(double, value);
        QFETCH(Alerts::Reading, reading);
        QFETCH(QString, spoken);
        // Set before judge, which builds the sentence in the current language.
        Config::setLanguage(AppLanguage::ru);
        QList<Alerts::Rule> rules{Alerts::Rule::make(*Alerts::kindFromRaw(kind), value)};
        const QList<Alerts::Announcement> fired = Alerts::judge(rules, reading, false, false, QString());
        QCOMPARE(fired.size(), 1);
        QCOMPARE(fired.first().spoken, spoken);
    }

    void parseValue_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        // The marker works because no accepted value is below 0.
        QTest::addColumn<double>("value"); // -1: refused
        QTest::addColumn<QString>("error");
        QTest::newRow("grouped amount") << u"totalAbove"_s << u"1 900 000"_s << 1'900'000.0 << QString();
        // The decimal comma, the missing grouping and the trailing currency sign are all taken as
        // a user would type them.
        QTest::newRow("comma fraction, sign of roubles") << u"totalBelow"_s << u"1900000,5 ₽"_s << 1'900'000.5 << QString();
        QTest::newRow("empty") << u"totalAbove"_s << u"  "_s << -1.0 << u"Enter a value."_s;
        QTest::newRow("not a number") << u"totalAbove"_s << u"abc"_s << -1.0 << u"This is not a number."_s;
        QTest::newRow("infinity is no number") << u"dayAbove"_s << u"inf"_s << -1.0 << u"This is not a number."_s;
        QTest::newRow("negative total") << u"totalAbove"_s << u"-5"_s << -1.0 << u"The amount cannot be negative."_s;
        // With the next row this fixes the limit: 1 000 % itself is taken, anything over it is
        // refused.
        QTest::newRow("percent over 1 000") << u"positionDayAbove"_s << u"1000.5"_s << -1.0 << u"At most 1 000 %."_s;
        QTest::newRow("percent of 1 000") << u"dayAbove"_s << u"1000"_s << 1000.0 << QString();
        // The typographic minus (U+2212) is accepted like the hyphen. The result is a positive
        // 2.5, since the kind already says that it is a fall.
        QTest::newRow("a fall may carry its minus") << u"dayBelow"_s << u"−2,5 %"_s << 2.5 << QString();
        QTest::newRow("a rise may carry its plus") << u"positionDayAbove"_s << u"+5"_s << 5.0 << QString();
        // A minus is refused for a rise, where it contradicts the kind, although the fall row
        // above takes it.
        QTest::newRow("a rise cannot be negative")
            << u"dayAbove"_s << u"-2"_s << -1.0 << u"The percentage cannot be negative."_s;
    }

    void parseValue()
    {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(double, value);
        QFETCH(QString, error);
        const Alerts::Input input = Alerts::parseValue(*Alerts::kindFromRaw(kind), text);
        // A refused text must leave the optional empty, so no caller can take a leftover number
        // for a value; the comparison below then runs only when there is one.
        QCOMPARE(input.value.has_value(), value >= 0);
        if (input.value)
            QCOMPARE(*input.value, value);
        QCOMPARE(input.error, error);
    }

    // What this version cannot read stays in the file as it was, through a judgement and an
    // edit in the panel.
    void unknownEntriesSurvive()
    {
        // A complete rule of a kind that the program does not know; it must come back field for
        // field and in its place before the known one.
        const QJsonObject future{{u"id"_s, u"f"_s}, {u"kind"_s, u"volumeAbove"_s}, {u"value"_s, 3}};
        QJsonObject known = rule(u"totalAbove"_s, 1'900'000);
        // An extra key inside a rule that is understood. It would be lost if the rule were written
        // back from its known fields alone.
        known.insert(u"note"_s, u"kept"_s);
        Config::write(Keys::alerts, QJsonArray{future, known, u"not an object"_s});
        auto store = makeStore();
        // The rule has to fire here: that changes its armed state and forces the list to be
        // written back, which is what puts the unknown parts at risk.
        QCOMPARE(load(*store, portfolioOf({1'997'063})).size(), 1);

        const QJsonArray after = storedRules();
        QCOMPARE(after.size(), 2); // what is not an object is no rule
        QCOMPARE(after.at(0).toObject(), future);
        QCOMPARE(after.at(1).toObject().value(u"note"_s), QJsonValue(u"kept"_s));
        // Shows that the list really was rewritten, so the entries above outlived a save and not
        // merely an untouched file.
        QCOMPARE(after.at(1).toObject().value(u"armed"_s), QJsonValue(false));
    }

    // The panel: a refused value is said and not stored; rules are added, switched and removed,
    // and the armed states the program keeps meanwhile are not overwritten.
    void editorStoresWhatItTakes()
    {
        // No store or gateway takes part: the panel and the test meet only in the settings.
        AlertsEditor editor;
        editor.redraw(false);
        // Widgets are found by object name, so renaming one in the panel breaks this test.
        // findChild gives null on no match, which the check below catches before any use.
        auto *kind = editor.findChild<Ui::MenuPicker *>(u"alertKindPicker"_s);
        auto *field = editor.findChild<QLineEdit *>(u"alertValueField"_s);
        auto *error = editor.findChild<QWidget *>(u"alertError"_s);
        QVERIFY(kind && field && error);

        kind->setCurrentIndex(kind->findData(u"dayAbove"_s));
        // Over the 1 000 % limit for a percentage; the same text would be a fair amount for a
        // total rule.
        field->setText(u"1500"_s);
        QVERIFY(!editor.addRule());
        // The editor is never shown, so isVisible() would be false in any case. isVisibleTo asks
        // whether the label would appear if its parent did.
        QVERIFY(error->isVisibleTo(&editor));
        // Even the key is absent: a refusal writes nothing, not so much as an empty list.
        QVERIFY(!Config::read(Keys::alerts));

        field->setText(u"2,5"_s);
        QTest::keyClick(field, Qt::Key_Return); // adds, like the button
        // A successful add takes away the earlier error and empties the field, ready for the next
        // rule.
        QVERIFY(!error->isVisibleTo(&editor));
        QVERIFY(field->text().isEmpty());
        kind->setCurrentIndex(kind->findData(u"totalAbove"_s));
        field->setText(u"1 900 000"_s);
        editor.findChild<QPushButton *>(u"addAlertButton"_s)->click();

        QList<Alerts::Rule> rules = Alerts::stored();
        QCOMPARE(rules.size(), 2);
        QCOMPARE(rules.at(0).kind, Alerts::Kind::dayAbove);
        QCOMPARE(rules.at(0).value, 2.5);
        QVERIFY(rules.at(0).armed && rules.at(0).on);
        // One row on screen for each stored rule, so the panel has followed both additions.
        QCOMPARE(editor.findChildren<QWidget *>(u"alertRow"_s).size(), 2);

        // The program disarms the first meanwhile; switching the second off keeps that.
        rules[0].armed = false;
        // Goes to the settings behind the editor's back, as a judgement in the running program
        // does. An editor that saved its own older copy would arm the first rule again.
        Alerts::store(rules);
        QWidget *second = nullptr;
        // The row is looked up by its rule id, so the test does not lean on the order in which
        // findChildren returns the rows.
        for (QWidget *row : editor.findChildren<QWidget *>(u"alertRow"_s)) {
            if (row->property("ruleId") == rules.at(1).id)
                second = row;
        }
        QVERIFY(second);
        second->findChild<QAbstractButton *>(u"alertSwitch"_s)->click();
        // Read again from the settings: the switch must change the second rule's "on" and leave
        // the first one's armed state as stored.
        rules = Alerts::stored();
        QVERIFY(!rules.at(0).armed);
        QVERIFY(!rules.at(1).on);

        // The same row pointer is used after the switch was clicked, so the editor must not
        // rebuild its rows when a rule is switched.
        second->findChild<QToolButton *>(u"removeAlertButton"_s)->click();
        rules = Alerts::stored();
        QCOMPARE(rules.size(), 1);
        QCOMPARE(rules.first().kind, Alerts::Kind::dayAbove);
    }
};

// With QtWidgets in the build this main creates a QApplication, which AlertsEditor needs. The moc
// file is included below because the Q_OBJECT class is defined in a .cpp and not in a header.
QTEST_MAIN(AlertsTest)
#include "tst_alerts.moc"

// The dividend calendar: T-Invest's dividends reply and its reading, the request against the HTTPS
// test gateway, the calendar's queue (pacing through an injected timer and clock, once a day, the
// request limit, server errors, empty answers), its cache in the state database across restarts,
// the reminder, the store's one-shot rule, the popover's section and `--dividends`.
#include "app/DemoData.h"
#include "app/DividendsCommand.h"
#include "broker/Models.h"
#include "broker/TInvestBroker.h"
#include "core/Format.h"
#include "portfolio/DividendCalendar.h"
#include "portfolio/LongHistory.h"
#include "portfolio/PortfolioStore.h"
#include "settings/Config.h"
#include "support/Fixtures.h"
#include "support/RecordingNotificationSink.h"
#include "support/RecordingSpeechEngine.h"
#include "ui/DividendSection.h"
#include "ui/Snapshot.h"
#include "ui/SummaryView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace Fixtures;

namespace {

// The init() responder matches incoming requests against this path, and the tests use it to pick
// out or recognise the dividend requests the gateway recorded.
QString dividendsPath()
{
    return path("InstrumentsService", "GetDividends");
}

// A gateway timestamp for a date, the zero time for an invalid one.
QString stamp(const QDate &date)
{
    // 2026-05-12 becomes 2026-05-12T00:00:00Z. The zero time is how a reply says "no date", so
    // passing QDate() for a payment day builds an item without one.
    return date.isValid() ? date.toString(Qt::ISODate) + u"T00:00:00Z"_s : u"1970-01-01T00:00:00Z"_s;
}

// One item of a dividends reply; invalid dates are sent as the zero time, an empty currency leaves
// the amount out.
QJsonObject item(const QString &units, int nano, const QString &currency, const QDate &record, const QDate &payment,
                 const QDate &lastBuy, const QString &type = u"Regular Cash"_s)
{
    // The declared date is derived from the record date, 40 days earlier. The close price, yield
    // and creation time are the same in each item, so a test varies only the amount, the three
    // dates and the type.
    QJsonObject o{{u"paymentDate"_s, stamp(payment)},
                  {u"declaredDate"_s, stamp(record.addDays(-40))},
                  {u"lastBuyDate"_s, stamp(lastBuy)},
                  {u"dividendType"_s, type},
                  {u"recordDate"_s, stamp(record)},
                  {u"regularity"_s, u"Annual"_s},
                  {u"closePrice"_s, quotation(u"300"_s)},
                  {u"yieldValue"_s, quotation(u"3"_s, 500000000)},
                  {u"createdAt"_s, u"2026-01-15T09:00:00Z"_s}};
    // The whole dividendNet member is omitted, not sent with a blank currency, which is the case
    // the "no amount" row of items_data() needs.
    if (!currency.isEmpty())
        o.insert(u"dividendNet"_s, money(units, nano, currency));
    return o;
}

// Wraps the items as the gateway's reply. Called with an empty array it gives a decodable answer
// that lists nothing, which is different from a failed request.
FakeGateway::Reply dividendsReply(const QJsonArray &items)
{
    return FakeGateway::Reply::json(json({{u"dividends"_s, items}}));
}

BrokerPosition position(const QString &uid, const QString &ticker, const QString &type, double quantity)
{
    // The FIGI is made from the ticker, so a test that clears instrumentUid can foresee the id
    // asked for instead: SBER gives FIGI-SBER.
    BrokerPosition p;
    p.figi = u"FIGI-"_s + ticker;
    p.instrumentUid = uid;
    p.ticker = ticker;
    p.instrumentType = type;
    p.quantity = quantity;
    return p;
}

BrokerAccount account(const QString &id, const QList<BrokerPosition> &positions)
{
    // The id doubles as the name, since these tests tell accounts apart by nothing else.
    BrokerAccount a;
    a.id = id;
    a.name = id;
    a.positions = positions;
    return a;
}

// The calendar's timer, fired by the test: each wait is recorded, and firing it moves the test's
// clock forward by that wait first.
struct ManualTimer {
    // Kept in order and not trimmed when a wait fires, so the last entry belongs to the pending
    // wait and a test can check the whole list afterwards.
    QList<qint64> delays;
    // Holds one wait at a time: scheduling again replaces it. Empty means the calendar has nothing
    // planned, which drain() takes as the end of the queue.
    std::function<void()> pending;

    DividendCalendar::Schedule schedule()
    {
        // The closure captures this object's address, so the ManualTimer must outlive the calendar
        // or store it is given to and must not move. Assigning a fresh value to it in place, as
        // makeCalendar() does, keeps the address valid.
        return [this](qint64 delayMs, std::function<void()> fire) {
            delays.append(delayMs);
            pending = std::move(fire);
        };
    }
};

} // namespace

// QtTest runs all test functions on one instance, so init() rebuilds this state and cleanup()
// tears it down around each data row. A typical test sets replies, calls loadEnded() with the
// holdings, lets drain() play the queue out on the test clock, and then compares the calendar's
// rows with the requests recorded in asked and askedAt.
class DividendCalendarTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<Environment> env;
    // The broker is built with options that point at this gateway, so init() creates the gateway
    // first and cleanup() destroys it after the broker.
    std::unique_ptr<FakeGateway> gateway;
    std::unique_ptr<TInvestBroker> broker;
    // The calendar is given a raw pointer to this object, so the calendar has to go first whenever
    // the history is replaced or reset.
    std::unique_ptr<LongHistory> history;
    std::unique_ptr<DividendCalendar> calendar;
    // Plain pointers to the recorders that init() installs afresh for each test. The fixture reads
    // them and does not delete them.
    RecordingNotificationSink *sink = nullptr;
    RecordingSpeechEngine *speech = nullptr;
    ManualTimer timer;
    // Replies by instrument id: queued ones first, then the standing one (none: an empty list).
    QHash<QString, QList<FakeGateway::Reply>> queuedFor;
    // A standing reply is not used up: it answers each request for that id until a test replaces
    // it, as emptyAnswerBelievedNextDay() does.
    QHash<QString, FakeGateway::Reply> replyFor;
    // The clock at every GetDividends request the gateway received, and the instrument asked.
    QList<QDateTime> askedAt;
    // Filled together with askedAt by the responder, so the same index in both lists means the
    // same request.
    QStringList asked;

    // The path depends only on the environment, so a second LongHistory opened within one test
    // finds what the first one stored.
    QString historyPath() const { return env->dir() + u"/state/history.sqlite"_s; }

    // Besides setting up each test, this stands in for a restart of the program: memory is lost,
    // the database file stays. Calling it in the middle of a test is how the cache and the
    // reminder's memory are checked.
    void makeCalendar()
    {
        // Must come before the next line, which destroys the old history that this calendar still
        // points to.
        calendar.reset();
        history = std::make_unique<LongHistory>(historyPath());
        calendar = std::make_unique<DividendCalendar>(history.get(), &Fixtures::notifications(), &Fixtures::speaker());
        // Drops a wait left by the previous calendar, whose callback must not fire once that
        // calendar is gone, and starts the list of delays again.
        timer = ManualTimer{};
        // Has to be set before the first loadEnded(), so that no wait goes to a real timer and
        // stalls the test.
        calendar->setSchedule(timer.schedule());
    }

    // Runs the queue to its end: waits for each answer, fires each wait (moving the clock).
    void drain()
    {
        // A bound against a queue that keeps rescheduling itself. A hundred rounds is far above
        // the handful of requests any test here causes, so reaching it means the calendar does not
        // settle.
        for (int guard = 0; guard < 100; ++guard) {
            QTRY_VERIFY_WITH_TIMEOUT(!calendar->isAsking(), 15000);
            if (!timer.pending)
                return;
            // The callback is taken out and the slot cleared before it runs, because firing may
            // schedule the next wait at once. Clearing afterwards would erase that wait and end
            // the drain early.
            auto fire = std::move(timer.pending);
            timer.pending = {};
            // The clock moves first, so the calendar finds its wait over when it is called: a
            // delay of 3000 ms at 12:00:00 fires at 12:00:03. No real time is spent.
            env->setNow(env->now().addMSecs(timer.delays.constLast()));
            fire();
        }
        QFAIL("the queue did not come to an end");
    }

    // SBER sits in both accounts, 30 + 20 = 50 pieces, to show that one instrument is asked once
    // and its pieces are added up. The bond, the currency and the share with quantity 0 are the
    // positions that must cause no request.
    QList<BrokerAccount> portfolio()
    {
        return {account(u"A1"_s, {position(u"uid-sber"_s, u"SBER"_s, u"share"_s, 30),
                                 position(u"uid-trur"_s, u"TRUR"_s, u"etf"_s, 100),
                                 position(u"uid-ofz"_s, u"SU26238"_s, u"bond"_s, 10),
                                 position(u"uid-usd"_s, u"USD000UTSTOM"_s, u"currency"_s, 5),
                                 position(u"uid-none"_s, u"GAZP"_s, u"share"_s, 0),
                                 position(u"uid-aapl"_s, u"AAPL"_s, u"share"_s, 2)}),
                account(u"A2"_s, {position(u"uid-sber"_s, u"SBER"_s, u"share"_s, 20)})};
    }

    // The date of the test's clock, not of the machine. It moves when a test advances the clock,
    // so a test that compares later takes care which day it reads.
    QDate today() const { return env->now().date(); }

    // SBER: one ahead with its last buy day ahead, one past, one cancelled, one past the window;
    // TRUR: one known by its record date only; AAPL: one in dollars whose last buy day is past.
    void standardReplies()
    {
        // Taken once: the replies hold fixed dates, and advancing the clock later brings the
        // dividends nearer instead of shifting them along.
        const QDate d = today();
        // Only the first of the four may become a row: 10.5 roubles a share, paid on day 30. The
        // others are there to be left out, one each for being past, cancelled and too far ahead.
        replyFor.insert(u"uid-sber"_s,
                        dividendsReply({item(u"10"_s, 500000000, u"rub"_s, d.addDays(18), d.addDays(30), d.addDays(17)),
                                        item(u"9"_s, 0, u"rub"_s, d.addDays(-50), d.addDays(-40), d.addDays(-51)),
                                        item(u"12"_s, 0, u"rub"_s, d.addDays(40), d.addDays(50), d.addDays(39),
                                             u"Cancelled"_s),
                                        item(u"11"_s, 0, u"rub"_s, d.addDays(150), d.addDays(160), d.addDays(149))}));
        // With no payment date the row falls back to the record date, day 8, which puts TRUR first
        // in the list.
        replyFor.insert(u"uid-trur"_s, dividendsReply({item(u"0"_s, 500000000, u"rub"_s, d.addDays(8), QDate(), QDate())}));
        // Paid on day 23, so it sorts between TRUR (day 8) and SBER (day 30). Its last buy day was
        // yesterday, which must clear the "buy by" hint without removing the row.
        replyFor.insert(u"uid-aapl"_s,
                        dividendsReply({item(u"0"_s, 250000000, u"usd"_s, d.addDays(3), d.addDays(23), d.addDays(-1))}));
    }

    static void waitForSpeech()
    {
        // The check comes before the spy because a speaker that has already finished will not
        // signal again, and the wait below would run out.
        if (Fixtures::speaker().isIdle())
            return;
        QSignalSpy idle(&Fixtures::speaker(), &SpeechSpeaker::idle);
        QVERIFY(idle.wait(10000));
    }

    // Keeps the calendar's own order, so comparing this list checks the sorting by date as well as
    // which rows exist.
    QStringList tickers() const
    {
        QStringList list;
        for (const DividendRow &row : calendar->rows())
            list << row.ticker;
        return list;
    }

private slots:
    void init()
    {
        // Any warning at all fails the test, including those Qt prints itself, for example about a
        // database connection removed while in use.
        QTest::failOnWarning(QRegularExpression(u".*"_s));
        env = std::make_unique<Environment>();
        // The texts compared below are English unless a test switches the language itself.
        Config::setLanguage(AppLanguage::en);
        // These members outlive a single test function, so replies and records of the previous one
        // would otherwise leak into this one.
        queuedFor.clear();
        replyFor.clear();
        askedAt.clear();
        asked.clear();
        gateway = std::make_unique<FakeGateway>();
        QVERIFY(gateway->isListening());
        // Answers GetDividends from the two maps. Returning nothing for any other method leaves it
        // to the replies set with setReply(), which is how the currency, price and account
        // requests are served.
        gateway->setResponder([this](const FakeGateway::Request &request) -> std::optional<FakeGateway::Reply> {
            if (request.methodPath != dividendsPath())
                return std::nullopt;
            const QString uid = request.json().value(u"instrumentId"_s).toString();
            // Read from the injected clock at the moment the request arrives. That clock stands
            // still between the test's own moves, which is why rateLimit() can compare the gaps
            // exactly.
            askedAt.append(Clock::now());
            asked.append(uid);
            // Queued replies are consumed in order, so a test can have one request refused and the
            // repeat answered by the standing reply.
            if (auto queued = queuedFor.find(uid); queued != queuedFor.end() && !queued->isEmpty())
                return queued->takeFirst();
            // An instrument without a standing reply gets a valid empty list, not an error, so
            // tests need not describe holdings they do not care about.
            return replyFor.value(uid, dividendsReply({}));
        });
        // The rouble value of the AAPL payout depends on this reply and the next together: this
        // one ties usd to a FIGI, the next gives that FIGI a price of 90.
        gateway->setReply(currenciesPath(), FakeGateway::Reply::json(json(
            {{u"instruments"_s, QJsonArray{QJsonObject{{u"figi"_s, u"BBG0013HGFT4"_s}, {u"ticker"_s, u"USD000UTSTOM"_s},
                                                       {u"isoCurrencyName"_s, u"usd"_s}, {u"lot"_s, 1000}}}}})));
        gateway->setReply(lastPricesPath(), FakeGateway::Reply::json(json(
            {{u"lastPrices"_s, QJsonArray{QJsonObject{{u"figi"_s, u"BBG0013HGFT4"_s},
                                                      {u"price"_s, quotation(u"90"_s)}}}}})));
        broker = std::make_unique<TInvestBroker>(u"t.token"_s, clientOptions(*gateway));
        sink = RecordingNotificationSink::install();
        speech = RecordingSpeechEngine::install();
        // Comes last, since it needs the environment for the path and should find the recording
        // sink and speech engine already installed.
        makeCalendar();
    }

    void cleanup()
    {
        // Reverse order of dependence: the calendar before the history it points to, the broker
        // before the gateway it talks to, and the environment last because the paths and the clock
        // come from it.
        calendar.reset();
        history.reset();
        broker.reset();
        gateway.reset();
        // Takes the recording sink away, so nothing is posted to one test's recorder from outside
        // that test.
        Fixtures::notifications().set(nullptr);
        env.reset();
    }

    // --- the reply and its reading ---------------------------------------------------------

    void decoding_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<int>("items");
        QTest::addColumn<int>("dropped");
        // The second element has no amount and still counts. Decoding checks the shape only;
        // whether an item is usable is decided later, by TInvestBroker::dividendEvent().
        QTest::newRow("two items") << QByteArray(R"({"dividends":[{"dividendNet":{"currency":"rub","units":"5","nano":0},
            "recordDate":"2026-05-01T00:00:00Z"},{"recordDate":"2026-06-01T00:00:00Z"}]})") << true << 2 << 0;
        // A missing list is a valid reply with nothing in it, unlike the list of the wrong type
        // further down, which fails the whole reply.
        QTest::newRow("no list") << QByteArray("{}") << true << 0 << 0;
        // The first element has a string where the amount object belongs and the last is a bare
        // number. Both are dropped and counted, and the good one between them survives: one item,
        // two dropped.
        QTest::newRow("an element of the wrong type") << QByteArray(R"({"dividends":[{"dividendNet":"5"},
            {"dividendNet":{"currency":"rub","units":"5","nano":0}}, 7]})") << true << 1 << 2;
        QTest::newRow("a list that is no list") << QByteArray(R"({"dividends":{}})") << false << 0 << 0;
        QTest::newRow("not JSON") << QByteArray("<html>") << false << 0 << 0;
    }

    void decoding()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, decodes);
        QFETCH(int, items);
        QFETCH(int, dropped);
        // The same bytes go through both decoders, which must agree on success, on the error and
        // on the number dropped. A change to one of them that is not made to the other shows up
        // here.
        const Decoded<DividendsResponse> fast = Wire::decode<DividendsResponse>(reply);
        const Decoded<DividendsResponse> reference = Wire::decodeThroughDocument<DividendsResponse>(reply);
        QCOMPARE(bool(fast), decodes);
        QCOMPARE(bool(reference), decodes);
        QCOMPARE(fast.error, reference.error);
        if (!decodes)
            return;
        // The list is optional in the decoded value, so a reply without it counts as zero items.
        QCOMPARE(fast.value->dividends.value_or(QList<Dividend>{}).size(), items);
        QCOMPARE(fast.value->dropped, dropped);
        QCOMPARE(reference.value->dropped, dropped);
    }

    void items_data()
    {
        QTest::addColumn<QJsonObject>("object");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QDate>("record");
        QTest::addColumn<QDate>("payment"); // invalid: none
        const QDate r(2026, 5, 12);
        QTest::newRow("whole") << item(u"10"_s, 0, u"rub"_s, r, r.addDays(9), r.addDays(-1)) << true << r << r.addDays(9);
        QTest::newRow("zero payment date") << item(u"10"_s, 0, u"rub"_s, r, QDate(), QDate()) << true << r << QDate();
        QTest::newRow("no amount") << item(u"10"_s, 0, QString(), r, r, r) << false << QDate() << QDate();
        // The member is taken out altogether, since a missing field and a zero time are different
        // inputs.
        QJsonObject noRecord = item(u"10"_s, 0, u"rub"_s, r, r, r);
        noRecord.remove(u"recordDate"_s);
        QTest::newRow("no record date") << noRecord << false << QDate() << QDate();
        QJsonObject badDate = item(u"10"_s, 0, u"rub"_s, r, r, r);
        // A payment date may be absent, yet one that is present and unreadable discards the whole
        // item. Compare the "zero payment date" row, which is kept.
        badDate.insert(u"paymentDate"_s, u"next Tuesday"_s);
        QTest::newRow("a date that cannot be read") << badDate << false << QDate() << QDate();
        // Midnight in Moscow, as UTC: the Moscow day.
        QJsonObject moscow = item(u"10"_s, 0, u"rub"_s, r, r, r);
        // Moscow is three hours ahead of UTC, so 21:00Z on 11 May is 00:00 on 12 May there. Taking
        // the UTC date would give a record day one too early.
        moscow.insert(u"recordDate"_s, u"2026-05-11T21:00:00Z"_s);
        QTest::newRow("Moscow midnight") << moscow << true << r << r;
    }

    void items()
    {
        QFETCH(QJsonObject, object);
        QFETCH(bool, kept);
        QFETCH(QDate, record);
        QFETCH(QDate, payment);
        const Decoded<DividendsResponse> decoded = Wire::decode<DividendsResponse>(json({{u"dividends"_s, QJsonArray{object}}}));
        QVERIFY(decoded);
        // The refused items get this far as well: decoding keeps them, and the empty optional
        // returned here is what filters them out.
        const std::optional<DividendEvent> event = TInvestBroker::dividendEvent(decoded.value->dividends->first());
        QCOMPARE(event.has_value(), kept);
        if (!event)
            return;
        QCOMPARE(event->recordDate, record);
        QCOMPARE(event->paymentDate.value_or(QDate()), payment);
        // The kept rows all use 10 units and "rub", so the expected amount is the same for each,
        // and the currency code must come out in upper case.
        QCOMPARE(event->perShare, 10.0);
        QCOMPARE(event->currency, u"RUB"_s);
    }

    // --- the request ---------------------------------------------------------------------------

    void request_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("resetHeader");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("retryAfter"); // -1: none
        // The gateway's own error code in the body marks the limit. One row below sends it with
        // HTTP 400 to show that the body is enough without a 429.
        const QByteArray limit = R"({"code":8,"message":"RESOURCE_EXHAUSTED"})";
        QTest::newRow("answered") << 200 << QByteArray() << QByteArray(R"({"dividends":[]})")
                                  << int(InstrumentDividends::Outcome::answered) << -1;
        QTest::newRow("429 with reset") << 429 << QByteArray("7") << limit
                                        << int(InstrumentDividends::Outcome::rateLimited) << 7;
        QTest::newRow("429 without") << 429 << QByteArray() << limit << int(InstrumentDividends::Outcome::rateLimited) << -1;
        QTest::newRow("limit in the body") << 400 << QByteArray() << limit
                                           << int(InstrumentDividends::Outcome::rateLimited) << -1;
        QTest::newRow("500") << 500 << QByteArray() << QByteArray(R"({"code":13})")
                             << int(InstrumentDividends::Outcome::failed) << -1;
        // A 200 whose body cannot be decoded must count as failed, not as answered with nothing;
        // an empty answer would speak against dividends already cached.
        QTest::newRow("not decodable") << 200 << QByteArray() << QByteArray(R"({"dividends":5})")
                                       << int(InstrumentDividends::Outcome::failed) << -1;
    }

    void request()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, resetHeader);
        QFETCH(QByteArray, body);
        QFETCH(int, outcome);
        QFETCH(int, retryAfter);
        FakeGateway::Reply reply = FakeGateway::Reply::json(body, status);
        if (!resetHeader.isEmpty())
            reply.headers.append({"x-ratelimit-reset", resetHeader});
        replyFor.insert(u"uid-sber"_s, reply);
        // Runs the event loop until the coroutine finishes, so the HTTPS exchange with the gateway
        // completes inside this one statement.
        const InstrumentDividends answer =
            QCoro::waitFor(broker->dividendEvents(u"uid-sber"_s, QDate(2026, 1, 1), QDate(2027, 3, 2)));
        QCOMPARE(int(answer.outcome), outcome);
        QCOMPARE(answer.retryAfterSeconds.value_or(-1), retryAfter);
        const QList<FakeGateway::Request> requests = gateway->requestsFor(dividendsPath());
        // One request even after a 429 or a 500: the broker only reports the outcome, and trying
        // again is the calendar's job.
        QCOMPARE(requests.size(), 1);
        const QJsonObject sent = requests.first().json();
        QCOMPARE(sent.value(u"instrumentId"_s).toString(), u"uid-sber"_s);
        // Both ends of the range are sent as midnight UTC of the given dates.
        QCOMPARE(sent.value(u"from"_s).toString(), u"2026-01-01T00:00:00Z"_s);
        QCOMPARE(sent.value(u"to"_s).toString(), u"2027-03-02T00:00:00Z"_s);
        QCOMPARE(requests.first().header("Authorization"), QByteArray("Bearer t.token"));
    }

    // --- the calendar --------------------------------------------------------------------------

    // A share in two accounts, a fund, a bond, a currency and a share in dollars: the rows, the
    // sums, and requests for the shares and the fund only.
    void rowsAndSums()
    {
        standardReplies();
        calendar->loadEnded(broker.get(), portfolio());
        drain();
        // Sorted because this test is about which instruments are asked, not in which order.
        QStringList sorted = asked;
        sorted.sort();
        QCOMPARE(sorted, (QStringList{u"uid-aapl"_s, u"uid-sber"_s, u"uid-trur"_s}));
        // The rate is needed for the AAPL payout, and one request for the currency list has to do
        // for the whole queue.
        QCOMPARE(gateway->requestsFor(currenciesPath()).size(), 1);

        const QList<DividendRow> rows = calendar->rows();
        QCOMPARE(tickers(), (QStringList{u"TRUR"_s, u"AAPL"_s, u"SBER"_s}));
        const QDate d = today();
        QCOMPARE(rows[0].date, d.addDays(8));
        QVERIFY(rows[0].recordDateOnly);
        QVERIFY(!rows[0].buyByAhead);
        // 0.5 a piece × 100 pieces = 50. The -1 stands for "no rouble value", which no real payout
        // can equal.
        QCOMPARE(rows[0].roubles.value_or(-1), 50.0);
        QCOMPARE(rows[1].amount, 0.5);
        // 0.25 dollars × 2 shares = 0.5 dollars, at 90 roubles each = 45.
        QCOMPARE(rows[1].roubles.value_or(-1), 45.0);
        QVERIFY(rows[1].converted);
        QVERIFY(!rows[1].buyByAhead); // its last buy day has passed
        QCOMPARE(rows[2].pieces, 50.0);
        // 10.5 roubles × 50 pieces from both accounts = 525.
        QCOMPARE(rows[2].roubles.value_or(-1), 525.0);
        QVERIFY(rows[2].buyByAhead);
        // 50 + 45 + 525 = 620. The footer below repeats this sum and takes 13 % off it: 620 × 0.87
        // = 539.4.
        QCOMPARE(DividendRows::totalRoubles(rows), 620.0);

        QCOMPARE(DividendSection::dateText(rows[0]), u"record "_s + DividendSection::dayText(d.addDays(8)));
        QCOMPARE(DividendSection::amountText(rows[1], false), u"≈ "_s + Format::rub(45));
        QCOMPARE(DividendSection::amountText(rows[1], true), Format::hiddenRub());
        QCOMPARE(DividendSection::footerText(rows, false),
                 u"Total ≈ "_s + Format::rub(620) + u" · ≈ "_s + Format::rub(620 * 0.87) + u" after 13 % tax"_s);
        // With amounts hidden the footer must not give the total away in any form, so the digits
        // themselves are searched for.
        QVERIFY(!DividendSection::footerText(rows, true).contains(u"620"_s));
    }

    // A currency whose price the gateway does not list: its payout is shown in its own currency
    // and left out of the sum.
    void currencyWithoutPrice()
    {
        standardReplies();
        // Replaces the price reply from init() with one for another FIGI. The dollar is still in
        // the currency list, it just has no price.
        gateway->setReply(lastPricesPath(), FakeGateway::Reply::json(json(
            {{u"lastPrices"_s, QJsonArray{QJsonObject{{u"figi"_s, u"BBG000VJ5YR4"_s},
                                                      {u"price"_s, quotation(u"8210"_s)}}}}})));
        calendar->loadEnded(broker.get(), portfolio());
        drain();
        const QList<DividendRow> rows = calendar->rows();
        QCOMPARE(tickers(), (QStringList{u"TRUR"_s, u"AAPL"_s, u"SBER"_s}));
        QVERIFY(!rows[1].roubles);
        QCOMPARE(DividendSection::amountText(rows[1], false), u"0,5 USD"_s);
        // 50 for TRUR + 525 for SBER. The 0.5 dollars must not slip in as if they were roubles.
        QCOMPARE(DividendRows::totalRoubles(rows), 575.0);
    }

    // A position without its instrument id is asked for by its FIGI.
    void figiWithoutUid()
    {
        BrokerPosition sber = position(u"uid-sber"_s, u"SBER"_s, u"share"_s, 30);
        // Both ids exist on a position from the helper. Clearing this one leaves FIGI-SBER as the
        // only id to ask by.
        sber.instrumentUid.reset();
        calendar->loadEnded(broker.get(), QList<BrokerAccount>{account(u"A1"_s, {sber})});
        drain();
        QCOMPARE(asked, QStringList{u"FIGI-SBER"_s});
    }

    void dates_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("text");
        QTest::newRow("ru") << int(AppLanguage::ru) << u"реестр 20 июн. · купить до 19 июн."_s;
        QTest::newRow("en") << int(AppLanguage::en) << u"record Jun 20 · buy by Jun 19"_s;
    }

    void dates()
    {
        QFETCH(int, language);
        QFETCH(QString, text);
        Config::setLanguage(AppLanguage(language));
        DividendRow row;
        row.date = QDate(2026, 6, 20);
        // Set by hand to reach the longest form of the text, the "record" wording together with
        // the "buy by" part. The plain day form is checked by the last comparison.
        row.recordDateOnly = true;
        row.event.lastBuyDate = QDate(2026, 6, 19);
        row.buyByAhead = true;
        QCOMPARE(DividendSection::dateText(row), text);
        QCOMPARE(DividendSection::dayText(QDate(2026, 7, 10)),
                 AppLanguage(language) == AppLanguage::ru ? u"10 июл."_s : u"Jul 10"_s);
    }

    // One request at a time, at least 3 s apart by the clock, each instrument once a Moscow day.
    void pacingAndOncePerDay()
    {
        standardReplies();
        calendar->loadEnded(broker.get(), portfolio());
        drain();
        QCOMPARE(asked.size(), 3);
        // Starts at the second request, as each gap is measured from the one before.
        for (qsizetype i = 1; i < askedAt.size(); ++i)
            QVERIFY2(askedAt[i - 1].msecsTo(askedAt[i]) >= DividendCalendar::spacingMs,
                     qPrintable(QString::number(askedAt[i - 1].msecsTo(askedAt[i]))));
        // The upper side of the same rule: with no refusals the queue must not wait longer than
        // the spacing requires.
        for (qint64 delay : std::as_const(timer.delays))
            QVERIFY(delay <= DividendCalendar::spacingMs);

        // Later loads that day ask nothing again (20:59 UTC is still the same day in Moscow).
        for (const QTime &time : {QTime(11, 0), QTime(20, 59)}) {
            // 20:59 UTC is 23:59 in Moscow, the last minute in which the earlier answers still
            // count as today's.
            env->setNow(QDateTime(today(), time, Qt::UTC));
            calendar->loadEnded(broker.get(), portfolio());
            drain();
        }
        QCOMPARE(asked.size(), 3);

        // 21:00 UTC is midnight in Moscow: the next day's asks.
        env->setNow(QDateTime(today(), QTime(21, 0), Qt::UTC));
        calendar->loadEnded(broker.get(), portfolio());
        drain();
        // Three more, so each of the three instruments became due again at Moscow's midnight, not
        // 24 hours after its own last request.
        QCOMPARE(asked.size(), 6);
    }

    // Holdings that change later the same day are stored again, and the rows follow them; the
    // same holdings are not written again.
    void holdingsChangeTheSameDay_data()
    {
        QTest::addColumn<double>("sberInFirst"); // SBER's pieces in the first account, later that day
        QTest::addColumn<QString>("trurTicker");
        QTest::addColumn<double>("sberPieces"); // of SBER's row then

        QTest::newRow("the same holdings") << 30.0 << u"TRUR"_s << 50.0;
        // 40 in the first account + the unchanged 20 in the second = 60.
        QTest::newRow("more pieces") << 40.0 << u"TRUR"_s << 60.0;
        QTest::newRow("another ticker") << 30.0 << u"TRUR2"_s << 50.0;
    }

    void holdingsChangeTheSameDay()
    {
        QFETCH(double, sberInFirst);
        QFETCH(QString, trurTicker);
        QFETCH(double, sberPieces);
        standardReplies();
        calendar->loadEnded(broker.get(), portfolio());
        drain();
        QCOMPARE(calendar->rows().at(2).pieces, 50.0);

        QList<BrokerAccount> later = portfolio();
        // The indexes follow portfolio(): in the first account SBER is position 0 and TRUR is
        // position 1.
        later[0].positions[0].quantity = sberInFirst;
        later[0].positions[1].ticker = trurTicker;
        env->setNow(QDateTime(today(), QTime(11, 0), Qt::UTC));
        calendar->loadEnded(broker.get(), later);
        drain();
        // The order is by date, so a new ticker changes the label and not the place of the row.
        QCOMPARE(tickers(), (QStringList{trurTicker, u"AAPL"_s, u"SBER"_s}));
        QCOMPARE(calendar->rows().at(2).pieces, sberPieces);
        QCOMPARE(asked.size(), 3); // nothing asked again that day
    }

    // Nothing goes out while a load runs; the queue goes on once it has ended.
    void waitsForTheLoad()
    {
        standardReplies();
        calendar->loadEnded(broker.get(), portfolio());
        // drain() is not used here: it would play the whole queue out, and the test needs to stop
        // after the first answer, with the wait for the second request still pending.
        QTRY_VERIFY(!calendar->isAsking());
        QCOMPARE(asked.size(), 1);
        calendar->loadStarted();
        // Starting a load does not cancel the wait; it is the firing that has to notice the load.
        QVERIFY(timer.pending);
        auto fire = std::move(timer.pending);
        timer.pending = {};
        // The spacing has passed by the clock, so the running load is the only thing left that can
        // hold the next request back.
        env->setNow(env->now().addSecs(3));
        fire();
        QVERIFY(!calendar->isAsking());
        QCOMPARE(asked.size(), 1);
        calendar->loadEnded(broker.get(), portfolio());
        drain();
        // One from before the load and two after it: the instrument already answered is not asked
        // again when the queue resumes.
        QCOMPARE(asked.size(), 3);
    }

    void rateLimit_data()
    {
        QTest::addColumn<QByteArray>("resetHeader");
        QTest::addColumn<qint64>("pauseMs");
        // The header counts seconds: 17 gives a pause of 17000 ms. Without it the queue falls back
        // to a full minute.
        QTest::newRow("with the reset") << QByteArray("17") << qint64(17000);
        QTest::newRow("without") << QByteArray() << qint64(60000);
    }

    void rateLimit()
    {
        QFETCH(QByteArray, resetHeader);
        QFETCH(qint64, pauseMs);
        standardReplies();
        FakeGateway::Reply refused = FakeGateway::Reply::json(R"({"code":8,"message":"limit"})", 429);
        if (!resetHeader.isEmpty())
            refused.headers.append({"x-ratelimit-reset", resetHeader});
        // Only the first request for SBER is refused; the repeat finds this list empty and gets
        // the standing reply.
        queuedFor[u"uid-sber"_s] = {refused};
        calendar->loadEnded(broker.get(),
                            QList<BrokerAccount>{account(u"A1"_s, {position(u"uid-sber"_s, u"SBER"_s, u"share"_s, 30),
                                                                   position(u"uid-trur"_s, u"TRUR"_s, u"etf"_s, 10)})});
        drain();
        // The queue waits out the pause, then asks the others first and the refused one again.
        QCOMPARE(asked, (QStringList{u"uid-sber"_s, u"uid-trur"_s, u"uid-sber"_s}));
        // Exact equality works because only drain() moves the clock, by the very delay the
        // calendar asked for.
        QCOMPARE(askedAt[0].msecsTo(askedAt[1]), pauseMs);
        // After the pause the normal spacing applies again, for the refused instrument too.
        QCOMPARE(askedAt[1].msecsTo(askedAt[2]), DividendCalendar::spacingMs);
        QCOMPARE(tickers(), (QStringList{u"TRUR"_s, u"SBER"_s}));
    }

    // A server error keeps the cache and leaves the instrument for an hour.
    void serverError()
    {
        standardReplies();
        const QList<BrokerAccount> held{account(u"A1"_s, {position(u"uid-sber"_s, u"SBER"_s, u"share"_s, 30)})};
        calendar->loadEnded(broker.get(), held);
        drain();
        const QList<DividendRow> before = calendar->rows();
        QCOMPARE(before.size(), 1);

        // A full day later the instrument is due again, and the payment on day 30 is still ahead,
        // so the row should not change by itself.
        env->advance(24 * 3600);
        queuedFor[u"uid-sber"_s] = {FakeGateway::Reply::json(R"({"code":13,"message":"internal"})", 500)};
        calendar->loadEnded(broker.get(), held);
        drain();
        // drain() came to an end after the single failed request, so the failure does not schedule
        // a repeat of its own.
        QCOMPARE(asked.size(), 2);
        QCOMPARE(calendar->rows(), before);

        // At 59 minutes after the failure nothing goes out; the two minutes added below make it 61
        // and the request is sent.
        env->advance(59 * 60);
        calendar->loadEnded(broker.get(), held);
        drain();
        QCOMPARE(asked.size(), 2);
        env->advance(2 * 60);
        calendar->loadEnded(broker.get(), held);
        drain();
        QCOMPARE(asked.size(), 3);
    }

    // The cache outlives the program: a restart the same day asks nothing again, shows the rows
    // at once, and asks a newly held instrument first.
    void cacheAcrossRestart()
    {
        standardReplies();
        calendar->loadEnded(broker.get(), portfolio());
        drain();
        const QList<DividendRow> rows = calendar->rows();
        QCOMPARE(asked.size(), 3);

        env->advance(3600);
        makeCalendar(); // a new program on the same file
        // The cache alone gives no rows: they depend on what is held, which the new calendar
        // learns only from its first loadEnded().
        QVERIFY(calendar->rows().isEmpty());
        QList<BrokerAccount> more = portfolio();
        more[1].positions.append(position(u"uid-lkoh"_s, u"LKOH"_s, u"share"_s, 4));
        // No payment date, so its row is dated by the record day, 20, and belongs between TRUR on
        // day 8 and AAPL on day 23.
        replyFor.insert(u"uid-lkoh"_s,
                        dividendsReply({item(u"498"_s, 0, u"rub"_s, today().addDays(20), QDate(), today().addDays(19))}));
        calendar->loadEnded(broker.get(), more);
        QCOMPARE(calendar->rows(), rows); // from the cache, before any answer
        drain();
        // Only the new holding is asked; the answers of the three others are remembered in the
        // database as today's.
        QCOMPARE(asked.size(), 4);
        QCOMPARE(asked.last(), u"uid-lkoh"_s);
        QCOMPARE(tickers(), (QStringList{u"TRUR"_s, u"LKOH"_s, u"AAPL"_s, u"SBER"_s}));

        // Sold: its dividends go once past, and its rows at once.
        calendar->loadEnded(broker.get(), portfolio());
        // Checked without a drain: loadEnded() itself rebuilds the rows from the current holdings.
        QVERIFY(!tickers().contains(u"LKOH"_s));
    }

    // An empty answer for an instrument with dividends ahead is believed when the next day's
    // answer is empty too.
    void emptyAnswerBelievedNextDay()
    {
        standardReplies();
        const QList<BrokerAccount> held{account(u"A1"_s, {position(u"uid-sber"_s, u"SBER"_s, u"share"_s, 30)})};
        calendar->loadEnded(broker.get(), held);
        drain();
        QCOMPARE(tickers(), QStringList{u"SBER"_s});

        // From here on each answer for SBER is empty, while the cache still holds a dividend
        // ahead.
        replyFor.insert(u"uid-sber"_s, dividendsReply({}));
        env->advance(24 * 3600);
        calendar->loadEnded(broker.get(), held);
        drain();
        QCOMPARE(asked.size(), 2);
        // The first empty answer was received and changed nothing.
        QCOMPARE(tickers(), QStringList{u"SBER"_s});

        env->advance(24 * 3600);
        calendar->loadEnded(broker.get(), held);
        drain();
        QCOMPARE(asked.size(), 3);
        // Two days have gone by and the payment was 30 days off, so the row is gone because of the
        // second empty answer and not because its date has passed.
        QVERIFY(tickers().isEmpty());
    }

    void reminder_data()
    {
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("posted");
        // 10.5 roubles × 30 shares = 315.
        QTest::newRow("plain") << false << QString()
                               << u"Tomorrow is the last day to buy SBER for its dividend: ≈ "_s + Format::rub(315)
                                      + u" for 30 shares."_s;
        QTest::newRow("owner") << false << u"Vedan"_s
                               << u"Vedan, tomorrow is the last day to buy SBER for its dividend: ≈ "_s
                                      + Format::rub(315) + u" for 30 shares."_s;
        // With amounts hidden the number of shares goes too, since it would let a reader work the
        // sum out.
        QTest::newRow("hidden") << true << QString() << u"Tomorrow is the last day to buy SBER for its dividend."_s;
    }

    // Once per dividend, from the morning greeting's time on the eve of its last buy day; stored
    // before it goes out, never again after a restart.
    void reminder()
    {
        QFETCH(bool, hidden);
        QFETCH(QString, owner);
        QFETCH(QString, posted);
        Config::write(Keys::dividendCalendarRemind, true);
        Config::write(Keys::privacyMode, hidden);
        Config::write(Keys::ownerName, owner);
        env->setNow(QDateTime(QDate(2026, 3, 2), QTime(6, 0), Qt::UTC));
        const QDate d = today();
        // The last buy day is tomorrow, which makes today its eve and leaves the time of day as
        // the one condition still unmet.
        replyFor.insert(u"uid-sber"_s,
                        dividendsReply({item(u"10"_s, 500000000, u"rub"_s, d.addDays(2), d.addDays(12), d.addDays(1))}));
        const QList<BrokerAccount> held{account(u"A1"_s, {position(u"uid-sber"_s, u"SBER"_s, u"share"_s, 30)})};
        calendar->loadEnded(broker.get(), held);
        drain();
        calendar->loadEnded(broker.get(), held); // before the morning time (07:00)
        QVERIFY(sink->posted().isEmpty());

        // One minute past the morning time on the same date. The dividend comes from the cache, as
        // SBER has already been asked today.
        env->setNow(QDateTime(d, QTime(7, 1), Qt::UTC));
        calendar->loadEnded(broker.get(), held);
        QCOMPARE(sink->posted().size(), 1);
        QCOMPARE(sink->posted().first().body, posted);
        // The notification is there as soon as loadEnded() returns, while speech finishes later
        // and has to be waited for.
        waitForSpeech();
        QCOMPARE(speech->spokenTexts().size(), 1);
        QCOMPARE(speech->spokenTexts().first().contains(u"315"_s), false); // spoken in words
        // The amount is spoken only when it is not hidden, the same rule as for the posted text.
        QCOMPARE(speech->spokenTexts().first().contains(u"three hundred"_s), !hidden);

        calendar->loadEnded(broker.get(), held);
        // Between the two calls the calendar's memory is thrown away, so the first repeat is
        // stopped within one run and the second by what was stored in the database.
        makeCalendar();
        calendar->loadEnded(broker.get(), held);
        QCOMPARE(sink->posted().size(), 1);
        waitForSpeech();
        QCOMPARE(speech->spokenTexts().size(), 1);
    }

    void reminderOffByDefault()
    {
        // Already past the morning time, with the last buy day tomorrow: the date and the hour
        // would allow a reminder, so only the switches can hold it back.
        env->setNow(QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC));
        const QDate d = today();
        replyFor.insert(u"uid-sber"_s,
                        dividendsReply({item(u"10"_s, 0, u"rub"_s, d.addDays(2), d.addDays(12), d.addDays(1))}));
        const QList<BrokerAccount> held{account(u"A1"_s, {position(u"uid-sber"_s, u"SBER"_s, u"share"_s, 30)})};
        calendar->loadEnded(broker.get(), held);
        drain();
        // Allowing the calendar to remind is not enough while the user's setting is off. Both are
        // needed, and the end of the test tries the opposite pair.
        calendar->setReminds(true);
        calendar->loadEnded(broker.get(), held);
        QVERIFY(sink->posted().isEmpty());
        // A one-shot never reminds, with the switch on too.
        Config::write(Keys::dividendCalendarRemind, true);
        calendar->setReminds(false);
        calendar->loadEnded(broker.get(), held);
        QVERIFY(sink->posted().isEmpty());
    }

    // --- the database --------------------------------------------------------------------------

    // A database of the value history alone is brought up to date in place, its samples kept;
    // read only, it is read as it is (no cache yet).
    void olderDatabase()
    {
        // Closes the fixture's own history first, so the old database can be built at the same
        // path.
        calendar.reset();
        history.reset();
        // SQLite creates a missing file but not a missing folder.
        QDir().mkpath(env->dir() + u"/state"_s);
        {
            // The connection and the query live in this inner block because they must be destroyed
            // before removeDatabase(). Otherwise Qt warns that the connection is still in use, and
            // a warning fails the test.
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"old"_s);
            db.setDatabaseName(historyPath());
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(u"CREATE TABLE samples (t INTEGER PRIMARY KEY, total REAL NOT NULL)"_s));
            QVERIFY(q.exec(u"CREATE TABLE accounts (id TEXT PRIMARY KEY, name TEXT NOT NULL, first_seen INTEGER NOT NULL)"_s));
            QVERIFY(q.exec(u"CREATE TABLE account_values (t INTEGER NOT NULL REFERENCES samples(t) ON DELETE CASCADE, "
                           u"account TEXT NOT NULL REFERENCES accounts(id), total REAL NOT NULL, PRIMARY KEY (t, account)) "
                           u"WITHOUT ROWID"_s));
            QVERIFY(q.exec(u"INSERT INTO samples VALUES (1000, 5.5)"_s));
            // The stored version tells LongHistory which tables to expect; 1 here goes with a file
            // that has no dividend tables.
            QVERIFY(q.exec(u"PRAGMA user_version=1"_s));
        }
        QSqlDatabase::removeDatabase(u"old"_s);

        {
            LongHistory readOnly(historyPath(), LongHistory::Access::readOnly);
            QVERIFY(readOnly.open());
            QCOMPARE(readOnly.samples().size(), 1);
            // Read-only access cannot add the tables, so their absence has to read as an empty
            // cache and not as an error.
            QVERIFY(readOnly.dividendInstruments().isEmpty());
            QVERIFY(readOnly.cachedDividends().isEmpty());
        }
        // Opens the same file for writing, and this is where the upgrade happens. The rows below
        // show that the new tables work, the sample after them that the old data stayed.
        makeCalendar();
        standardReplies();
        calendar->loadEnded(broker.get(), portfolio());
        drain();
        QCOMPARE(calendar->rows().size(), 3);
        QCOMPARE(history->samples().size(), 1);
        QCOMPARE(history->samples().first().total, 5.5);
    }

    // --- the store -------------------------------------------------------------------------------

    void storeAsksAfterTheLoad_data()
    {
        QTest::addColumn<bool>("asks");
        QTest::newRow("the running program") << true;
        QTest::newRow("a one-shot command") << false;
    }

    void storeAsksAfterTheLoad()
    {
        QFETCH(bool, asks);
        standardReplies();
        gateway->setReply(accountsPath(), FakeGateway::Reply::json(accountsReply({account(u"A1"_s, u"Main"_s)})));
        PositionSpec sber;
        sber.quantity = quotation(u"30"_s);
        sber.currentPrice = money(u"300"_s);
        QJsonObject position = sber.toJson();
        // The generated position does not carry this id here, and the responder looks its replies
        // up by it.
        position.insert(u"instrumentUid"_s, u"uid-sber"_s);
        gateway->setReply(portfolioPath(), FakeGateway::Reply::json(json(
            {{u"totalAmountPortfolio"_s, money(u"9000"_s)}, {u"positions"_s, QJsonArray{position}}})));
        gateway->setReply(bankAccountsPath(), FakeGateway::Reply::json(bankAccountsReply({})));
        PortfolioStore::Services services = Fixtures::withTokens();
        // The store has a dividend calendar of its own, which uses this history as its cache. The
        // fixture's calendar is dropped on the next line so that only one works on it.
        services.history = history.get();
        calendar.reset();
        PortfolioStore store(Bank::tbank, u"t.token"_s, clientOptions(*gateway), services);
        store.setChecksDividends(false);
        // Must be decided before refresh(), as the calendar's queue starts when that load ends.
        store.setAsksDividendCalendar(asks);
        store.dividendCalendar().setSchedule(timer.schedule());
        store.refresh();
        QTRY_VERIFY(!store.isLoading());
        // Waits for the first dividend answer only. There is one instrument, so no second request
        // is due.
        QTRY_VERIFY(!store.dividendCalendar().isAsking());
        QCOMPARE(asked.size(), asks ? 1 : 0);
        if (asks) {
            // After the load's own requests.
            const QList<FakeGateway::Request> all = gateway->requests();
            // Being last in the gateway's log proves the order: the load's requests were all sent
            // before it.
            QCOMPARE(all.last().methodPath, dividendsPath());
            QCOMPARE(store.dividendCalendar().rows().size(), 1);
        }
    }

    // --- what is shown ---------------------------------------------------------------------------

    // Five rows, the rest behind "N more", which shows them in place.
    void sectionFoldsTheRest()
    {
        // Seven rows are two more than the section shows folded, hence the "2 more" below.
        QList<DividendRow> rows;
        for (int i = 0; i < 7; ++i) {
            DividendRow row;
            row.uid = u"uid-"_s + QString::number(i);
            row.ticker = u"T"_s + QString::number(i);
            row.date = QDate(2026, 4, 1 + i);
            row.event.recordDate = row.date;
            row.event.currency = u"RUB"_s;
            row.pieces = 10;
            row.amount = 100 + i;
            row.roubles = row.amount;
            rows << row;
        }
        for (bool hidden : {false, true}) {
            DividendSection section(rows, hidden);
            const QList<QWidget *> shown = section.findChildren<QWidget *>(u"dividendRow"_s);
            // All seven row widgets exist from the start and the folded ones are merely hidden, so
            // the same list can be counted again after the click.
            QCOMPARE(shown.size(), 7);
            // isVisibleTo() is needed because the section is never put on screen; isVisible()
            // would be false for each row.
            QCOMPARE(int(std::count_if(shown.begin(), shown.end(), [&section](QWidget *w) { return w->isVisibleTo(&section); })), 5);
            auto *more = section.findChild<QAbstractButton *>(u"moreButton"_s);
            QVERIFY(more);
            QCOMPARE(more->text(), u"2 more"_s);
            QSignalSpy expanded(&section, &DividendSection::expanded);
            more->click();
            QCOMPARE(expanded.size(), 1);
            QCOMPARE(int(std::count_if(shown.begin(), shown.end(), [&section](QWidget *w) { return w->isVisibleTo(&section); })), 7);
            QVERIFY(!more->isVisibleTo(&section));
            // Includes the rows that were folded, so hiding the amounts must hold for them as
            // well.
            for (QLabel *amount : section.findChildren<QLabel *>(u"amount"_s))
                QCOMPARE(amount->text() == Format::hiddenRub(), hidden);
        }
    }

    // The demo popover with the section, ru/en, light/dark (VANTELO_UI_PICTURES: where to write
    // them to look at).
    void demoPicture()
    {
        // Empty when the variable is not set; the pictures are then still rendered and measured,
        // but not saved.
        const QString folder = qEnvironmentVariable("VANTELO_UI_PICTURES");
        calendar.reset();
        for (AppLanguage language : {AppLanguage::ru, AppLanguage::en}) {
            for (AppTheme theme : {AppTheme::light, AppTheme::dark}) {
                Config::setLanguage(language);
                PortfolioStore store(Bank::tbank, u"demo"_s, clientOptions(*gateway), Fixtures::withTokens());
                store.setSummary(DemoData::summary());
                SummaryView view(store, ViewServices{});
                view.setSelectedTheme(theme);
                // Measured before there are any dividends, so the comparison below shows that the
                // section adds height to a view that is already built.
                const int without = view.sizeHint().height();
                // Sets the rows on the live calendar after the view exists, which checks that the
                // view follows the change by itself.
                store.dividendCalendar().setRows(DemoData::dividends(today()));
                QWidget *section = view.findChild<QWidget *>(u"dividendsSection"_s);
                QVERIFY(section);
                QCOMPARE(section->findChildren<QWidget *>(u"dividendRow"_s).size(), 3);
                QVERIFY(view.sizeHint().height() > without);
                QCOMPARE(view.sizeHint().width(), SummaryView::panelWidth);
                auto *title = section->findChild<QLabel *>(u"title"_s);
                QCOMPARE(title->text(), language == AppLanguage::ru ? u"Дивиденды"_s : u"Dividends"_s);
                const QImage image = Ui::renderWidget(&view, 2.0);
                // Rendered at a scale of 2, so 680 pixels stand for a panel 340 wide.
                QCOMPARE(image.width(), 680);
                if (!folder.isEmpty())
                    QVERIFY(image.save(u"%1/dividends-%2-%3.png"_s.arg(folder, AppLanguages::rawValue(language),
                                                                       AppThemes::rawValue(theme))));
            }
        }
    }

    // The reminder's switch in the settings panel, beside the alerts: off by default, stored at once.
    void reminderSwitch()
    {
        calendar.reset();
        PortfolioStore store(Bank::tbank, u"t.token"_s, clientOptions(*gateway), Fixtures::withTokens());
        SummaryView view(store, ViewServices{});
        // The switch is looked up only after this call, since it belongs to the settings panel and
        // not to the summary.
        view.openSettings();
        auto *alerts = view.findChild<QWidget *>(u"alertsSection"_s);
        QVERIFY(alerts);
        auto *toggle = alerts->findChild<QAbstractButton *>(u"dividendRemindSwitch"_s);
        QVERIFY(toggle);
        QVERIFY(!toggle->isChecked());
        QCOMPARE(toggle->text(), u"Remind of the last day to buy before a dividend"_s);
        toggle->click();
        // Read back right after the click: there is no "save" step between the switch and the
        // stored setting.
        QVERIFY(Config::read(Keys::dividendCalendarRemind));
        toggle->click();
        QVERIFY(!Config::read(Keys::dividendCalendarRemind));
    }

    // --dividends: the cache's upcoming rows as CSV and JSON, nothing asked.
    void command()
    {
        standardReplies();
        calendar->loadEnded(broker.get(), portfolio());
        drain();
        // The baseline for the last check: the command works from the cache and must leave this
        // number as it is.
        const qsizetype requests = gateway->requests().size();
        // A second, read-only opening of the file while the calendar's own history is still open,
        // as when the command runs beside the program.
        LongHistory readOnly(historyPath(), LongHistory::Access::readOnly);
        QByteArray out;
        QString error;
        // The command writes through the two callbacks and returns 0 on success, so the test
        // collects its output without a process of its own.
        QCOMPARE(DividendsCommand::run(readOnly, LaunchOptions::HistoryFormat::json, today(),
                                       [&out](const QByteArray &text) { out += text; },
                                       [&error](const QString &text) { error = text; }),
                 0);
        const QJsonArray array = QJsonDocument::fromJson(out).array();
        QCOMPARE(array.size(), 3);
        // The output keeps the order by date, so SBER is last and TRUR, which has no payment date,
        // is first.
        const QJsonObject sber = array.at(2).toObject();
        QCOMPARE(sber.value(u"ticker"_s).toString(), u"SBER"_s);
        QCOMPARE(sber.value(u"instrumentId"_s).toString(), u"uid-sber"_s);
        QCOMPARE(sber.value(u"perShare"_s).toDouble(), 10.5);
        QCOMPARE(sber.value(u"pieces"_s).toDouble(), 50.0);
        QCOMPARE(sber.value(u"expectedRub"_s).toDouble(), 525.0);
        QCOMPARE(sber.value(u"recordDate"_s).toString(), today().addDays(18).toString(Qt::ISODate));
        // An unknown date is an explicit null, not an empty string.
        QVERIFY(array.at(0).toObject().value(u"paymentDate"_s).isNull());

        // The callback appends, so the JSON has to be cleared before the CSV is collected.
        out.clear();
        QCOMPARE(DividendsCommand::run(readOnly, LaunchOptions::HistoryFormat::csv, today(),
                                       [&out](const QByteArray &text) { out += text; },
                                       [&error](const QString &text) { error = text; }),
                 0);
        const QList<QByteArray> lines = out.split('\n');
        // Splitting at the line feed leaves the carriage return on each line, which is how the
        // CRLF line ends are checked.
        QCOMPARE(lines.first(), QByteArray("ticker,instrumentId,recordDate,lastBuyDate,paymentDate,perShare,currency,"
                                           "pieces,expectedRub\r"));
        QCOMPARE(lines.at(2), "AAPL,uid-aapl," + today().addDays(3).toString(Qt::ISODate).toUtf8() + ","
                                  + today().addDays(-1).toString(Qt::ISODate).toUtf8() + ","
                                  + today().addDays(23).toString(Qt::ISODate).toUtf8() + ",0.25,USD,2,45.00\r");
        QCOMPARE(gateway->requests().size(), requests);
        QVERIFY(error.isEmpty());
    }
};

// Supplies main() with the application object that the widget tests need. The include after it
// brings in the moc output for the class, which is declared in a source file and not in a header.
QTEST_MAIN(DividendCalendarTest)
#include "tst_dividendcalendar.moc"

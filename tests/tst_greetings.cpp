// The daily spoken greetings: their moments, the repeat rule, what is spoken, and the one-shot
// --greet command, with the store against the HTTPS test gateway and a recording speech engine.
#include "app/GreetCommand.h"
#include "portfolio/LongHistory.h"
#include "core/SleepWatcher.h"
#include "portfolio/PortfolioStore.h"
#include "portfolio/ValueHistory.h"
#include "settings/Config.h"
#include "support/Fixtures.h"
#include "support/RecordingSpeechEngine.h"

#include <QSignalSpy>
#include <QTest>

#include <ctime>

using namespace Qt::StringLiterals;
using namespace Fixtures;

namespace {

// Switches the process's local time zone for as long as it lives.
class LocalZone
{
public:
    // TZ is read in the initializer list, before the body overwrites it, so the destructor can put
    // it back. Create the object before any QDateTime that is to be read in the new zone.
    explicit LocalZone(const QByteArray &zone) : m_old(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        // tzset() makes the C library reread TZ. Changing the variable alone may leave the rules
        // of the old zone in use.
        tzset();
    }
    // Runs at the end of the scope, also when a failing QCOMPARE or QVERIFY returns early, so one
    // row does not leave its zone to the next.
    ~LocalZone()
    {
        qputenv("TZ", m_old);
        tzset();
    }

private:
    QByteArray m_old;
};

// An omitted argument leaves its optional empty, which stands for a summary without 24-hour data.
// Amount and percent are set independently, so a row can supply one without the other.
Summary summaryWith(double total, std::optional<double> amount = {}, std::optional<double> percent = {})
{
    Summary summary;
    summary.totalValue = total;
    summary.change24hAmount = amount;
    summary.change24hPercent = percent;
    return summary;
}

} // namespace

// Most tests call greetingTimerFired() themselves, with the due time as an argument and the clock
// set through env. The tests of the timer itself schedule it one second ahead and let the event
// loop run.
class GreetingsTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Environment> env;
    std::unique_ptr<FakeGateway> gateway;
    // Borrowed: the test never deletes it. A test that installs another engine must assign the
    // pointer again, as speaksWithTheStoredVoice() does.
    RecordingSpeechEngine *engine = nullptr;

    // Dereferences gateway, so it works only after init() has run. An empty token gives a store
    // without access; the default token lets it load.
    std::unique_ptr<PortfolioStore> makeStore(const QString &token = u"t.greet"_s)
    {
        return std::make_unique<PortfolioStore>(Bank::tbank, token, clientOptions(*gateway), Fixtures::services());
    }

    // One account with the given total and an empty list of bank accounts, so the spoken total
    // equals the argument: "2" is read as "два рубля", "1500" as "одна тысяча пятьсот рублей".
    void serveTotal(const QString &units)
    {
        gateway->setReply(accountsPath(), FakeGateway::Reply::json(accountsReply({account(u"A1"_s, u"Счёт"_s)})));
        gateway->setReply(portfolioPath(), FakeGateway::Reply::json(portfolioReply(money(units), {})));
        gateway->setReply(bankAccountsPath(), FakeGateway::Reply::json(bankAccountsReply({})));
    }

    // A wall-clock reading in whatever zone the process has at the time of the call. Rows that
    // name another zone keep only its date and time, which nextMoment() reads again after the
    // switch.
    static QDateTime local(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0)
    {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
    }

private:
    // The greeting's text for the current row of a text table (morning, language, owner, summary,
    // expected), with amounts hidden or not.
    static void checkText(bool hidden)
    {
        QFETCH(bool, morning);
        QFETCH(QString, language);
        QFETCH(QString, owner);
        QFETCH(Summary, summary);
        QFETCH(QString, expected);
        // greetingText() receives just the moment and the summary. Language, owner name and
        // privacy mode reach it through the stored settings, so all three are written before the
        // call.
        Config::setLanguage(AppLanguages::fromRawValue(language));
        Config::saveOwnerName(owner);
        Config::write(Keys::privacyMode, hidden);
        // A failing QCOMPARE returns from this helper, not from the test that called it. Keep it
        // the last step, or the caller would carry on after a failure.
        QCOMPARE(PortfolioStore::greetingText(morning, summary), expected);
    }

private slots:
    void init()
    {
        // The pattern matches every message, so any qWarning() fails the test. QTest forgets such
        // patterns when a test function ends, which is why this is set in init().
        QTest::failOnWarning(QRegularExpression(u".*"_s));
        // The error text expected by the "no token" row names this variable as a source of the
        // token, so a value from the developer's shell must not reach the tests.
        qunsetenv("TINVEST_TOKEN");
        env = std::make_unique<Environment>();
        gateway = std::make_unique<FakeGateway>();
        QVERIFY(gateway->isListening());
        engine = RecordingSpeechEngine::install();
        // The expected texts in most tests are Russian. Rows with a language column override this
        // in checkText().
        Config::setLanguage(AppLanguage::ru);
    }

    // Takes down what init() built in reverse order. The speaker is shared between the tests, so
    // it lets go of this test's engine first. Stores are locals of the test functions and are gone
    // by now, so none is left to use the gateway.
    void cleanup()
    {
        Fixtures::speaker().setEngine(nullptr);
        gateway.reset();
        env.reset();
    }

    // checkText() fetches the columns by these names, so they must stay the same here and in
    // textWithHiddenAmounts_data().
    void text_data()
    {
        QTest::addColumn<bool>("morning");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<Summary>("summary");
        QTest::addColumn<QString>("expected");

        // The fraction is not spoken: 1 500 000.4 reads as one million five hundred thousand.
        // Without a change in the summary the text ends after the total.
        QTest::newRow("morning, Russian, name, no 24-hour data")
            << true << u"ru"_s << u"Ведан"_s << summaryWith(1'500'000.4)
            << u"Доброе утро, Ведан!!! Ваш портфель составляет один миллион пятьсот тысяч рублей."_s;
        QTest::newRow("morning, English, no name")
            << true << u"en"_s << QString() << summaryWith(1'500'000.4)
            << u"Good morning!!! Your portfolio amounts to one million five hundred thousand rubles."_s;
        // The sign is carried by the words "убыток" and "минус". The amount itself is read as
        // 1234, and the noun follows the number: "два рубля", "четыре рубля", but "пятьсот тысяч
        // рублей".
        QTest::newRow("evening, Russian, loss")
            << false << u"ru"_s << QString() << summaryWith(2, -1234, -0.5)
            << u"Добрый вечер!!! Ваш портфель составляет два рубля. За прошедшие сутки убыток составил одна тысяча "
               u"двести тридцать четыре рубля, это минус пять десятых процента."_s;
        // An amount of 0 takes the profit wording. 0.01 percent would round to 0.0 at one decimal,
        // so a phrase of its own replaces a spoken zero.
        QTest::newRow("zero change reads as profit, under a tenth")
            << false << u"ru"_s << QString() << summaryWith(2, 0, 0.01)
            << u"Добрый вечер!!! Ваш портфель составляет два рубля. За прошедшие сутки прибыль составила ноль "
               u"рублей, это плюс менее одной десятой процента."_s;
        // In English the whole part of the percentage is a word and the tenth stays a digit: 1.5
        // gives "one point 5". Russian spells out both parts.
        QTest::newRow("evening, English, name, profit")
            << false << u"en"_s << u"Ann"_s << summaryWith(21, 3, 1.5)
            << u"Good evening, Ann!!! Your portfolio amounts to twenty-one rubles. Over the past day, your profit was "
               u"three rubles, that's plus one point 5 percent."_s;
        QTest::newRow("evening, English, name, loss")
            << false << u"en"_s << u"Ann"_s << summaryWith(21, -1234, -1.5)
            << u"Good evening, Ann!!! Your portfolio amounts to twenty-one rubles. Over the past day, your loss was "
               u"one thousand two hundred thirty-four rubles, that's minus one point 5 percent."_s;
        // The change sentence needs both numbers. With an amount of 5 but no percent it is left
        // out as a whole, not spoken in part.
        QTest::newRow("only the amount of a change: no 24-hour sentence")
            << true << u"en"_s << QString() << summaryWith(2, 5, std::nullopt)
            << u"Good morning!!! Your portfolio amounts to two rubles."_s;
    }

    void text() { checkText(false); }

    // With amounts hidden: the salutation and the day's change in percent, nothing else.
    void textWithHiddenAmounts_data()
    {
        QTest::addColumn<bool>("morning");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<Summary>("summary");
        QTest::addColumn<QString>("expected");
        // The total and the amount of 7 500 are supplied although they must not be heard: if
        // either slipped into the text, the comparison would fail.
        QTest::newRow("Russian, name, up")
            << true << u"ru"_s << u"Ведан"_s << summaryWith(1'500'000.4, 7'500, 0.5)
            << u"Доброе утро, Ведан!!! За прошедшие сутки портфель вырос на пять десятых процента."_s;
        // The verb gives the direction, so the percentage loses its sign: -0.5 becomes "снизился
        // на пять десятых", without "минус".
        QTest::newRow("Russian, down")
            << false << u"ru"_s << QString() << summaryWith(1'500'000.4, -7'500, -0.5)
            << u"Добрый вечер!!! За прошедшие сутки портфель снизился на пять десятых процента."_s;
        QTest::newRow("English, down")
            << false << u"en"_s << QString() << summaryWith(21, -1234, -1.5)
            << u"Good evening!!! Over the past day, your portfolio is down one point 5 percent."_s;
        QTest::newRow("English, name, up")
            << true << u"en"_s << u"Ann"_s << summaryWith(21, 3, 1.5)
            << u"Good morning, Ann!!! Over the past day, your portfolio is up one point 5 percent."_s;
        // A known total does not fill the gap: with amounts hidden and no change there is nothing
        // left to say after the greeting.
        QTest::newRow("no 24-hour change: the salutation alone")
            << true << u"en"_s << QString() << summaryWith(1'500'000.4) << u"Good morning!!!"_s;
    }

    void textWithHiddenAmounts() { checkText(true); }

    // After "на" the percentage is in the accusative: "на одну десятую процента", "на одну
    // целую две десятых процента", "на двадцать один процент".
    void hiddenAmountsChangeAfterNa_data()
    {
        QTest::addColumn<double>("percent");
        // Holds everything that follows the verb, including "на", because a value under a tenth
        // puts "менее чем" in front of it.
        QTest::addColumn<QString>("change");
        QTest::newRow("0.1") << 0.1 << u"на одну десятую процента"_s;
        QTest::newRow("1") << 1.0 << u"на один процент"_s;
        QTest::newRow("1.2") << 1.2 << u"на одну целую две десятых процента"_s;
        QTest::newRow("2") << 2.0 << u"на два процента"_s;
        QTest::newRow("5") << 5.0 << u"на пять процентов"_s;
        QTest::newRow("21") << 21.0 << u"на двадцать один процент"_s;
        QTest::newRow("101") << 101.0 << u"на сто один процент"_s;
        // With a fraction the number agrees with the feminine "целую", without one with the
        // masculine "процент": 21.1 gives "двадцать одну целую", 21 gives "двадцать один".
        QTest::newRow("21.1") << 21.1 << u"на двадцать одну целую одну десятую процента"_s;
        QTest::newRow("2.5") << 2.5 << u"на две целых пять десятых процента"_s;
        // Rounding comes before the choice of wording: 0.97 becomes 1.0 and must read as a whole
        // percent, not as one with zero tenths.
        QTest::newRow("0.97 rounds to one") << 0.97 << u"на один процент"_s;
        QTest::newRow("under a tenth") << 0.01 << u"менее чем на одну десятую процента"_s;
    }

    // Each row is checked in both directions, because the phrase must be the same after "вырос"
    // and "снизился". The amount, percent * 1000, shares the sign of the percent and never shows
    // in the expected text.
    void hiddenAmountsChangeAfterNa()
    {
        QFETCH(double, percent);
        QFETCH(QString, change);
        Config::setLanguage(AppLanguage::ru);
        Config::write(Keys::privacyMode, true);
        QCOMPARE(PortfolioStore::greetingText(true, summaryWith(1'000'000, percent * 1000, percent)),
                 u"Доброе утро!!! За прошедшие сутки портфель вырос "_s + change + u'.');
        QCOMPARE(PortfolioStore::greetingText(false, summaryWith(1'000'000, -percent * 1000, -percent)),
                 u"Добрый вечер!!! За прошедшие сутки портфель снизился "_s + change + u'.');
    }

    void nextMoment_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::addColumn<QDateTime>("expected"); // local wall-clock time; invalid: none

        QTest::newRow("30 s before") << "UTC"_ba << local(2026, 3, 2, 6, 59, 30) << 7 << 0 << local(2026, 3, 2, 7, 0);
        // The moment has passed by 500 ms, so the answer must lie in the future. Returning today's
        // 07:00 would give a timer with a negative delay.
        QTest::newRow("half a second after: tomorrow")
            << "UTC"_ba << local(2026, 3, 2, 7, 0, 0, 500) << 7 << 0 << local(2026, 3, 3, 7, 0);
        // 800 ms ahead counts as already reached, so a timer that fires slightly early does not
        // set the same greeting again. A full second still counts as ahead, as
        // sameMinuteGivesOneGreeting() shows.
        QTest::newRow("under a second ahead: tomorrow")
            << "UTC"_ba << local(2026, 3, 2, 6, 59, 59, 200) << 7 << 0 << local(2026, 3, 3, 7, 0);
        QTest::newRow("evening, late night: tomorrow")
            << "UTC"_ba << local(2026, 12, 31, 23, 45) << 19 << 30 << local(2027, 1, 1, 19, 30);
        // Hour 0 and minute 0 are a real time of day, not a sign that nothing is set.
        QTest::newRow("midnight") << "UTC"_ba << local(2026, 3, 2, 10, 0) << 0 << 0 << local(2026, 3, 3, 0, 0);
        // Guards against adding a day as 24 hours: that much after 07:00 on 28 March is 08:00
        // summer time on the 29th.
        QTest::newRow("clocks go forward overnight: still 07:00")
            << "Europe/Berlin"_ba << local(2026, 3, 28, 8, 0) << 7 << 0 << local(2026, 3, 29, 7, 0);
        // The opposite case: 24 hours after 19:00 on 24 October the clock shows 18:00, an hour too
        // early.
        QTest::newRow("clocks go back overnight: still 19:00")
            << "Europe/Berlin"_ba << local(2026, 10, 24, 20, 0) << 19 << 0 << local(2026, 10, 25, 19, 0);
        QTest::newRow("hour 25 is no time") << "UTC"_ba << local(2026, 3, 2, 10, 0) << 25 << 0 << QDateTime();
        QTest::newRow("minute 60 is no time") << "UTC"_ba << local(2026, 3, 2, 10, 0) << 7 << 60 << QDateTime();
    }

    void nextMoment()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, now);
        QFETCH(int, hour);
        QFETCH(int, minute);
        QFETCH(QDateTime, expected);

        // Must come before the conversions below and last to the end of the test, since the checks
        // call toLocalTime() and read the zone again.
        LocalZone inZone(zone);
        // Rebuilt in the zone (the data row was made in UTC).
        const QDateTime nowHere(now.date(), now.time(), Qt::LocalTime);
        // For a row without a moment this is built from an invalid date and time and stays
        // invalid. The early return below comes before it is used.
        const QDateTime expectedHere(expected.date(), expected.time(), Qt::LocalTime);
        const auto moment = PortfolioStore::nextGreetingMoment(hour, minute, nowHere.toUTC());
        if (!expected.isValid()) {
            QVERIFY(!moment);
            return;
        }
        QVERIFY(moment);
        QCOMPARE(moment->toLocalTime().date(), expectedHere.date());
        QCOMPARE(moment->toLocalTime().time(), expectedHere.time());
        // The real distance, so across a clock change the timer waits 23 or 25 hours.
        QCOMPARE(nowHere.msecsTo(*moment), nowHere.msecsTo(expectedHere));
    }

    // The two days of a clock change in Berlin (2026: 02:00 becomes 03:00 on 29 March, 03:00
    // becomes 02:00 on 25 October). A skipped time is due at 03:00; a time shown twice, at its
    // first showing only; the day after always has its greeting.
    void daylightSavingDays_data()
    {
        QTest::addColumn<QDateTime>("now"); // UTC: a local reading of the autumn night is ambiguous
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::addColumn<QString>("expected"); // the local reading of the moment
        // In autumn the reading 02:30 fits two instants an hour apart, so only the distance shows
        // which of them was returned.
        QTest::addColumn<int>("minutesAhead"); // the real distance from now

        // The year is fixed at 2026 because the dates of the clock change depend on it, and the
        // expected reading leaves the year out.
        const auto utc = [](int mo, int d, int h, int mi) { return QDateTime(QDate(2026, mo, d), QTime(h, mi), Qt::UTC); };
        // 00:00 UTC is 01:00 in Berlin. The jump comes at 01:00 UTC, when the clock shows 03:00,
        // so the skipped 02:30 is due 60 minutes ahead.
        QTest::newRow("spring: skipped 02:30 is due at 03:00") << utc(3, 29, 0, 0) << 2 << 30 << u"03-29 03:00"_s << 60;
        QTest::newRow("spring: skipped 02:00, from the evening before")
            << utc(3, 28, 21, 0) << 2 << 0 << u"03-29 03:00"_s << 240;
        QTest::newRow("spring: skipped 02:59, two minutes ahead") << utc(3, 29, 0, 58) << 2 << 59 << u"03-29 03:00"_s << 2;
        // 01:00 UTC is 03:00 summer time, when the replaced greeting has just been due. The next
        // 02:30 is at 00:30 UTC on the 30th, 23 and a half hours later.
        QTest::newRow("spring: after the 03:00 greeting, the next day's 02:30")
            << utc(3, 29, 1, 0) << 2 << 30 << u"03-30 02:30"_s << 23 * 60 + 30;
        QTest::newRow("spring: 03:00 itself") << utc(3, 29, 0, 0) << 3 << 0 << u"03-29 03:00"_s << 60;
        // 23:00 UTC is 01:00 summer time. The first 02:30 comes at 00:30 UTC, 90 minutes later;
        // the second showing would be 150 minutes away.
        QTest::newRow("autumn: 02:30 at its first showing") << utc(10, 24, 23, 0) << 2 << 30 << u"10-25 02:30"_s << 90;
        // 02:30 on the 26th is winter time, 01:30 UTC, so from 00:30 UTC on the 25th it takes 25
        // hours. An answer of 60 minutes would mean a second greeting the same night.
        QTest::newRow("autumn: at the first 02:30, not again at the second")
            << utc(10, 25, 0, 30) << 2 << 30 << u"10-26 02:30"_s << 25 * 60;
        // 01:15 UTC is the second 02:15. The second 02:30 is only 15 minutes away but has to be
        // passed over.
        QTest::newRow("autumn: between the two 02:30s, the next day")
            << utc(10, 25, 1, 15) << 2 << 30 << u"10-26 02:30"_s << 24 * 60 + 15;
        QTest::newRow("autumn: 03:00 after the repeated hour") << utc(10, 25, 0, 30) << 3 << 0 << u"10-25 03:00"_s << 90;
    }

    void daylightSavingDays()
    {
        QFETCH(QDateTime, now);
        QFETCH(int, hour);
        QFETCH(int, minute);
        QFETCH(QString, expected);
        QFETCH(int, minutesAhead);

        LocalZone inZone("Europe/Berlin");
        const auto moment = PortfolioStore::nextGreetingMoment(hour, minute, now);
        QVERIFY(moment);
        QCOMPARE(moment->toLocalTime().toString(u"MM-dd HH:mm"_s), expected);
        QCOMPARE(now.secsTo(*moment), qint64(minutesAhead) * 60);
    }

    // Across both days the greeting set in the changing hour is scheduled, spoken once, and set
    // again for the day after.
    void daylightSavingDaysKeepTheSchedule()
    {
        LocalZone inZone("Europe/Berlin");
        Preferences::shared().setValue(u"morningHour"_s, 2);
        Preferences::shared().setValue(u"morningMinute"_s, 30);
        auto store = makeStore();
        // With a summary in place the greeting is spoken without a load, so this test prepares no
        // gateway replies.
        store->setSummary(summaryWith(2));
        // Reads the schedule anew on each call. Unless there are two timers with the morning one
        // first, it returns a default entry, so an incomplete schedule never leads to an index out
        // of range.
        const auto morningTimer = [&] {
            const auto timers = store->scheduledGreetings();
            return timers.size() == 2 && timers[0].morning ? timers[0] : PortfolioStore::ScheduledGreeting{};
        };

        // Spring: due at 03:00, an hour after 01:00.
        env->setNow(QDateTime(QDate(2026, 3, 29), QTime(0, 0), Qt::UTC));
        store->scheduleGreetings();
        QCOMPARE(morningTimer().delayMs, qint64(3600) * 1000);
        // The real timer still has an hour to run, so the clock is moved to the due time and the
        // handler is called directly.
        env->setNow(morningTimer().due);
        store->greetingTimerFired(true, morningTimer().due);
        QTRY_COMPARE(engine->spoken().size(), 1);
        // From 03:00 summer time on the 29th to 02:30 on the 30th.
        QCOMPARE(morningTimer().delayMs, qint64(23 * 3600 + 30 * 60) * 1000);

        // Autumn: the first 02:30 speaks, the second does not come: the next timer is a day and
        // the repeated hour away.
        env->setNow(QDateTime(QDate(2026, 10, 25), QTime(0, 0), Qt::UTC));
        store->scheduleGreetings();
        // 00:00 UTC is 02:00 summer time, half an hour before the first 02:30.
        QCOMPARE(morningTimer().delayMs, qint64(30 * 60) * 1000);
        // The timer is taken to fire 500 ms late. The next delay counts from the actual time, not
        // from the due time, which is why 500 is subtracted below.
        env->setNow(QDateTime(QDate(2026, 10, 25), QTime(0, 30), Qt::UTC).addMSecs(500));
        store->greetingTimerFired(true, QDateTime(QDate(2026, 10, 25), QTime(0, 30), Qt::UTC));
        QTRY_COMPARE(engine->spoken().size(), 2);
        QCOMPARE(morningTimer().delayMs, qint64(25 * 3600) * 1000 - 500);
    }

    void daylightSavingDayLasts23Hours()
    {
        LocalZone inZone("Europe/Berlin");
        // 07:00:00.500 winter time is 06:00:00.500 UTC, and 07:00 summer time the next day is
        // 05:00 UTC: 23 hours less half a second.
        const QDateTime now(QDate(2026, 3, 28), QTime(7, 0, 0, 500), Qt::LocalTime);
        const auto moment = PortfolioStore::nextGreetingMoment(7, 0, now);
        QVERIFY(moment);
        QCOMPARE(now.msecsTo(*moment), 23 * 3600 * 1000 - 500);
    }

    void scheduleUsesStoredTimes()
    {
        auto store = makeStore();
        env->setNow(QDateTime(QDate(2026, 3, 2), QTime(6, 59, 30), Qt::UTC));
        // The test has stored no times yet, so the delays show the defaults of 07:00 and 19:00:
        // from 06:59:30 that is 30 s and 12 h 30 s.
        store->scheduleGreetings();
        auto timers = store->scheduledGreetings();
        QCOMPARE(timers.size(), 2);
        QVERIFY(timers[0].morning);
        QCOMPARE(timers[0].delayMs, 30'000);
        QVERIFY(!timers[1].morning);
        QCOMPARE(timers[1].delayMs, qint64(12 * 3600 + 30) * 1000);

        // New times replace both timers.
        Preferences::shared().setValue(u"eveningHour"_s, 7);
        Preferences::shared().setValue(u"eveningMinute"_s, 30);
        store->scheduleGreetings();
        timers = store->scheduledGreetings();
        QCOMPARE(timers.size(), 2);
        QCOMPARE(timers[1].delayMs, qint64(30 * 60 + 30) * 1000);
        // Two, not four: the timers of the first call must be reused or gone at once. One still
        // waiting for deleteLater() would be counted here as well.
        QCOMPARE(store->findChildren<QTimer *>(QRegularExpression(u"^greeting\\."_s)).size(), 2);
    }

    void startSchedulesTheGreetings()
    {
        // The token is empty on purpose: the schedule must be set up even when there is nothing to
        // load with.
        auto store = makeStore(QString());
        store->start();
        QCOMPARE(store->scheduledGreetings().size(), 2);
    }

    // The timer itself fires, the greeting is spoken with the summary's figures, and the next
    // day's timers are set.
    void firingSpeaksAndReschedules()
    {
        serveTotal(u"2"_s);
        auto store = makeStore();
        // One second before the default evening time, so the real timer fires after a second. The
        // long timeout below also covers the load from the gateway.
        env->setNow(QDateTime(QDate(2026, 3, 2), QTime(18, 59, 59), Qt::UTC));
        store->scheduleGreetings();

        QTRY_COMPARE_WITH_TIMEOUT(engine->spokenTexts(),
                                  QStringList{u"Добрый вечер!!! Ваш портфель составляет два рубля."_s}, 10'000);
        const Utterance spoken = engine->spoken().first();
        // The engine receives converted values, so the expected ones go through the same
        // conversion. The tolerance allows for a difference in the last digits.
        QVERIFY(qAbs(spoken.pitch - SpeechSpeaker::enginePitch(1.15f)) < 1e-9);
        QVERIFY(qAbs(spoken.rate - SpeechSpeaker::engineRate(0.36f)) < 1e-9);
        QCOMPARE(gateway->requestsFor(accountsPath()).size(), 1); // no summary yet: one load
        // The fired timer set both anew (the clock here stands still, so the evening is in 1 s).
        QCOMPARE(store->scheduledGreetings().size(), 2);
    }

    // The window is open at its end: 119 s after the first greeting the same kind is silent, at
    // 120 s it speaks. The silent attempt must not restart the window, or the last call would be
    // silent too.
    void sameKindWithin120SecondsIsSilent()
    {
        serveTotal(u"2"_s);
        auto store = makeStore();
        store->setSummary(summaryWith(2));
        // The same due time serves all the calls. They come at most 120 s late, well within the
        // 300 s after which a greeting is dropped, so only the repeat rule is at work.
        const QDateTime due = env->now();

        store->greetingTimerFired(true, due);
        QTRY_COMPARE(engine->spoken().size(), 1);
        env->advance(119);
        store->greetingTimerFired(true, due);
        store->greetingTimerFired(false, due); // another kind is not held back
        QTRY_COMPARE(engine->spoken().size(), 2);
        env->advance(1);
        store->greetingTimerFired(true, due);
        QTRY_COMPARE(engine->spoken().size(), 3);
        // The count of 2 alone would not tell which call spoke. An evening text in second place
        // proves that the morning call at 119 s stayed silent.
        QVERIFY(engine->spokenTexts().at(1).startsWith(u"Добрый вечер"_s));
        QVERIFY(engine->spokenTexts().at(2).startsWith(u"Доброе утро"_s));
        QCOMPARE(gateway->requests().size(), 0); // a summary was there: nothing loaded
    }

    // Morning and evening set to the same minute: the timer that fires first sets both anew for
    // the next day, so one greeting is spoken.
    void sameMinuteGivesOneGreeting()
    {
        // The evening time is left at its default of 19:00, so the morning one is moved to meet
        // it.
        Preferences::shared().setValue(u"morningHour"_s, 19);
        Preferences::shared().setValue(u"morningMinute"_s, 0);
        auto store = makeStore();
        store->setSummary(summaryWith(2));
        env->setNow(QDateTime(QDate(2026, 3, 2), QTime(18, 59, 59), Qt::UTC));
        store->scheduleGreetings();
        const auto timers = store->scheduledGreetings();
        QCOMPARE(timers.size(), 2);
        QCOMPARE(timers[0].delayMs, 1000);
        QCOMPARE(timers[1].delayMs, 1000);
        // By the time they fire it is 19:00.
        env->setNow(QDateTime(QDate(2026, 3, 2), QTime(19, 0, 0, 500), Qt::UTC));

        QTRY_COMPARE_WITH_TIMEOUT(engine->spoken().size(), 1, 10'000);
        QTest::qWait(2000); // past the moment the other timer was set for
        QCOMPARE(engine->spoken().size(), 1);
        const auto next = store->scheduledGreetings();
        QCOMPARE(next.size(), 2);
        for (const auto &timer : next)
            QCOMPARE(timer.delayMs, qint64(24 * 3600) * 1000 - 500);
    }

    // The greeting is spoken with the voice chosen in the settings, not the default one.
    void speaksWithTheStoredVoice()
    {
        // Both voices are Russian, so matching the language alone would pick the first. Only the
        // stored choice can lead to the second.
        const QList<VoiceInfo> voices{{u"voice.default"_s, u"Anna"_s, u"ru-RU"_s},
                                      {u"voice.chosen"_s, u"Boris"_s, u"ru-RU"_s}};
        engine = RecordingSpeechEngine::install(voices);
        Config::setVoiceIdentifier(u"voice.chosen"_s, Fixtures::speaker().voices());
        QCOMPARE(Config::voiceIdentifier(), std::optional<QString>(u"voice.chosen"_s));
        auto store = makeStore();
        store->setSummary(summaryWith(2));

        store->greetingTimerFired(true, env->now());
        QTRY_COMPARE(engine->spoken().size(), 1);
        QCOMPARE(engine->spoken().at(0).voice, std::optional<VoiceInfo>(voices.at(1)));

        // Without a choice the first Russian voice speaks: the choice above made the difference.
        Config::setVoiceIdentifier(std::nullopt, Fixtures::speaker().voices());
        // The other kind is used because the clock has not moved: a second morning greeting would
        // be held back by the 120-second rule.
        store->greetingTimerFired(false, env->now());
        QTRY_COMPARE(engine->spoken().size(), 2);
        QCOMPARE(engine->spoken().at(1).voice, std::optional<VoiceInfo>(voices.at(0)));
    }

    void noTokenSpeaksNothing()
    {
        auto store = makeStore(QString());
        store->greetingTimerFired(true, env->now());
        QCOMPARE(store->scheduledGreetings().size(), 2); // the schedule goes on
        // Silence cannot be polled for with QTRY, so the event loop runs for 50 ms to give an
        // unwanted request or utterance time to appear.
        QTest::qWait(50);
        QVERIFY(engine->spoken().isEmpty());
        QCOMPARE(gateway->requests().size(), 0);
    }

    void failedLoadSpeaksNothing()
    {
        gateway->setReply(accountsPath(), FakeGateway::Reply::json(R"({"message":"no"})", 401));
        auto store = makeStore();
        store->greetingTimerFired(false, env->now());
        // The error shows that the load has ended. Without this wait, silence could also mean that
        // it was still under way.
        QTRY_VERIFY(store->error().has_value());
        QTest::qWait(50);
        QVERIFY(engine->spoken().isEmpty());
        QCOMPARE(store->scheduledGreetings().size(), 2);
    }

    void lateTimerOnlyReschedules_data()
    {
        QTest::addColumn<int>("lateSeconds");
        QTest::addColumn<bool>("spoken");
        QTest::newRow("on time") << 0 << true;
        // The limit is inclusive: at 300 s the greeting is still spoken, at 301 s it is dropped.
        QTest::newRow("five minutes late: still spoken") << 300 << true;
        QTest::newRow("slept through: silent") << 301 << false;
        QTest::newRow("slept all night") << 9 * 3600 << false;
    }

    void lateTimerOnlyReschedules()
    {
        QFETCH(int, lateSeconds);
        QFETCH(bool, spoken);
        auto store = makeStore();
        store->setSummary(summaryWith(2));
        // The due time is moved back instead of the clock forward, so each row runs at the same
        // "now".
        const QDateTime due = env->now().addSecs(-lateSeconds);
        store->greetingTimerFired(true, due);
        QTest::qWait(50);
        QCOMPARE(engine->spoken().size(), spoken ? 1 : 0);
        const auto timers = store->scheduledGreetings();
        QCOMPARE(timers.size(), 2);
        // In the silent rows too, the next morning must be worked out from the present time, not
        // from the missed one.
        QVERIFY(timers[0].due > env->now());
    }

    void wakingUpReschedules()
    {
        SleepWatcher sleep; // the port itself: the test says when the machine wakes
        PortfolioStore::Services services = Fixtures::services();
        // The store gets a pointer to the watcher. The watcher is declared before the store and so
        // is destroyed after it.
        services.sleep = &sleep;
        auto store = std::make_unique<PortfolioStore>(Bank::tbank, u"t.greet"_s, clientOptions(*gateway), services);
        env->setNow(QDateTime(QDate(2026, 3, 2), QTime(22, 0), Qt::UTC));
        store->scheduleGreetings();
        // From 22:00 to 07:00: nine hours.
        const qint64 before = store->scheduledGreetings().at(0).delayMs;
        // Slept until 06:00.
        env->setNow(QDateTime(QDate(2026, 3, 3), QTime(6, 0), Qt::UTC));
        QCOMPARE(store->scheduledGreetings().at(0).delayMs, before);
        // The check below follows without a run of the event loop, so the schedule must be renewed
        // within this call. From 06:00 to 07:00 leaves 3600 s.
        emit sleep.wokeUp();
        QCOMPARE(store->scheduledGreetings().at(0).delayMs, 3600 * 1000);
        QCOMPARE(store->scheduledGreetings().size(), 2);
    }

    void greetCommand_data()
    {
        QTest::addColumn<bool>("morning");
        QTest::addColumn<QString>("token");
        QTest::addColumn<int>("status");
        // A null text marks a row that must fail; greetCommand() chooses its checks by that. "err"
        // is compared only in those rows.
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("morning") << true << u"t.greet"_s << 200 << u"Доброе утро!!! Ваш портфель составляет "
                                                                  u"одна тысяча пятьсот рублей."_s << QString();
        QTest::newRow("evening") << false << u"t.greet"_s << 200 << u"Добрый вечер!!! Ваш портфель составляет "
                                                                   u"одна тысяча пятьсот рублей."_s << QString();
        QTest::newRow("gateway refuses") << true << u"t.greet"_s << 500 << QString() << u"HTTP 500: down"_s;
        // The gateway would answer this row with 200, so the failure can come only from the
        // missing token.
        QTest::newRow("no token") << true << QString() << 200 << QString()
                                  << u"Токен не задан: сохраните его в настройках или в переменной TINVEST_TOKEN."_s;
    }

    void greetCommand()
    {
        QFETCH(bool, morning);
        QFETCH(QString, token);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        // All replies are set up first, then a failing row replaces the accounts one, so the
        // refusal comes from that request.
        serveTotal(u"1500"_s);
        if (status != 200)
            gateway->setReply(accountsPath(), FakeGateway::Reply::json("down", status));
        if (!token.isEmpty())
            env->secrets().entries.insert(u"token.tbank"_s, token);
        // Keeps the utterance unfinished until finishCurrent(), so the test can see the command
        // waiting for the end of the speech.
        engine->holdUtterances();

        QStringList printed, errors;
        // The command takes a pointer to the history and callbacks that refer to both lists, so
        // all three are declared before it and outlive it.
        LongHistory history(env->dir() + u"/history.sqlite"_s);
        GreetCommand command(morning, Fixtures::speaker(), clientOptions(*gateway), [&](const QString &line) { printed << line; },
                             [&](const QString &line) { errors << line; }, &history, &Fixtures::tokens());
        // Connected before start(), so that an early finish is not missed.
        QSignalSpy finished(&command, &GreetCommand::finished);
        command.start();

        if (out.isNull()) {
            QTRY_COMPARE(finished.size(), 1);
            // The argument of the signal is the exit code: 1 after a failure, 0 once the greeting
            // has been delivered. A failed run prints no greeting and leaves no sample in the
            // history.
            QCOMPARE(finished.first().first().toInt(), 1);
            QCOMPARE(errors, QStringList{err});
            QVERIFY(printed.isEmpty());
            QVERIFY(engine->spoken().isEmpty());
            QVERIFY(history.samples().isEmpty());
            return;
        }
        QTRY_COMPARE(engine->spokenTexts(), QStringList{out});
        // Its own load is recorded in the long history, as the program's are.
        QCOMPARE(history.samples().size(), 1);
        QCOMPARE(printed, QStringList{out});
        // It waits for the speech to end.
        QTest::qWait(20);
        QCOMPARE(finished.size(), 0);
        engine->finishCurrent();
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), 0);
        QVERIFY(errors.isEmpty());
    }

    void greetCommandWithoutSpeech()
    {
        serveTotal(u"2"_s);
        env->secrets().entries.insert(u"token.tbank"_s, u"t.greet"_s);
        // Without an engine there is no end of speech to wait for, so the command has to finish by
        // itself. It still prints the text and reports success.
        Fixtures::speaker().setEngine(nullptr);
        QStringList printed;
        // The long history is passed as null here: the greeting works without it.
        GreetCommand command(true, Fixtures::speaker(), clientOptions(*gateway), [&](const QString &line) { printed << line; },
                             [](const QString &) {}, nullptr, &Fixtures::tokens());
        QSignalSpy finished(&command, &GreetCommand::finished);
        command.start();
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), 0);
        QCOMPARE(printed, QStringList{u"Доброе утро!!! Ваш портфель составляет два рубля."_s});
    }
};

QTEST_GUILESS_MAIN(GreetingsTest)
#include "tst_greetings.moc"

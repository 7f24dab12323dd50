// The value history behind the 24-hour change: density, pruning, the 24-hour base, the remaining
// hours, damaged stored data and the exactness of the stored numbers. Runs on real preferences
// in a temporary folder with a hand-driven clock.

#include "portfolio/ValueHistory.h"
#include "core/Clock.h"
#include "settings/Preferences.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>

using namespace Qt::StringLiterals;
using ValueHistory::Snapshot;

namespace {

using Points = QList<Snapshot>;

const Keys::Bytes portfolioKey = Keys::portfolioHistory;
const Keys::Bytes goldKey = Keys::goldPriceHistory;
// The plain name under which Preferences keeps the series, for tests that plant or inspect the raw
// value behind the back of ValueHistory.
const QString portfolioName = QString(Keys::portfolioHistory.name);

// All spans are in seconds, the unit of a stored time.
constexpr double minute = 60;
constexpr double hour = 3600;
constexpr double day = 24 * hour;

// A point given by its age in seconds at the test's "now" (negative: in the future).
Snapshot aged(double ageSeconds, double value)
{
    // The age travels in the time field until atNow() converts it. Data functions need this
    // because QTest runs them before init() sets the clock. Saved as it is, an age of 3600 would
    // be a time just after the start of 1970.
    return Snapshot{ageSeconds, value};
}

// 17 significant digits identify a double uniquely, so equal texts mean equal numbers, and a
// failed comparison prints both series in full.
QString describe(const Points &points)
{
    QStringList parts;
    for (const Snapshot &p : points)
        parts << u"{t=%1 v=%2}"_s.arg(p.t, 0, 'g', 17).arg(p.v, 0, 'g', 17);
    return u"["_s + parts.join(u", "_s) + u"]"_s;
}

} // namespace

// Time moves only through setNow() and advance(), so calls made in a row see the same instant and
// expected times can be compared exactly.
class tst_History : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void density_data();
    void density();
    void clockSetBackOverwritesUntilPassed();
    void pruning_data();
    void pruning();
    void change24h_data();
    void change24h();
    void remainingHours_data();
    void remainingHours();
    void reopenAfterThreeDays();
    void damagedData_data();
    void damagedData();
    void nonFiniteValueWritesNothing_data();
    void nonFiniteValueWritesNothing();
    void saveRefusesNonFinitePoint_data();
    void saveRefusesNonFinitePoint();
    void keysKeptApart();
    void storedFormat();
    void readsAnyMemberOrderAndIgnoresExtraMembers();
    void doublesRoundTrip_data();
    void doublesRoundTrip();

private:
    // Whole milliseconds, as the clock delivers them.
    void setNow(qint64 msecs) { m_nowMs = msecs; }
    // Rounded, not cut off: a product such as 299.999 * 1000 need not come out as a whole number,
    // and losing a millisecond would shift the boundary rows.
    void advance(double seconds) { m_nowMs += qRound64(seconds * 1000); }
    // Must yield the same double as the time ValueHistory stores, because expected times are
    // compared digit for digit.
    double now() const { return static_cast<double>(m_nowMs) / 1000.0; }
    // Turns ages into times at the current "now".
    Points atNow(const Points &agedPoints) const
    {
        Points points;
        // A negative age gives a time in the future. The order of the input is kept, since some
        // rows are unsorted on purpose.
        for (const Snapshot &p : agedPoints)
            points.append(Snapshot{now() - p.t, p.v});
        return points;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    // Milliseconds since the epoch. The clock function installed by init() reads it at each call,
    // so a change takes effect at once.
    qint64 m_nowMs = 0;
    // 2023-11-14 22:13:20.250 UTC: a fraction of a second so times are not whole numbers.
    static constexpr qint64 startMs = 1'700'000'000'250;
};

void tst_History::init()
{
    QTest::failOnWarning(QRegularExpression(u".*"_s));
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // A new folder for each row means no stored series: a test starts with an empty history.
    Preferences::setSharedFilePath(m_dir->filePath(u"prefs.json"_s));
    setNow(startMs);
    Clock::setNowFunction([this] { return QDateTime::fromMSecsSinceEpoch(m_nowMs, QTimeZone::utc()); });
}

void tst_History::cleanup()
{
    // The installed function refers to this object, so it is taken away when the test ends and not
    // left to later callers of the clock.
    Clock::setNowFunction({});
    m_dir.reset();
}

void tst_History::density_data()
{
    QTest::addColumn<double>("secondAfter"); // seconds between the two recordings
    QTest::addColumn<bool>("appended");

    QTest::newRow("same instant") << 0.0 << false;
    QTest::newRow("60 s later") << 60.0 << false;
    QTest::newRow("100 s later") << 100.0 << false;
    QTest::newRow("1 ms short of 300 s") << 299.999 << false;
    // The start time ends in .250, which a double holds exactly, so the difference is exactly 300
    // and the row tests the boundary itself. The row before it stays 1 ms below.
    QTest::newRow("exactly 300 s later") << 300.0 << true;
    QTest::newRow("an hour later") << hour << true;
    // The distance is -3600 s, which is less than 300, so a clock set back overwrites like a quick
    // repeat.
    QTest::newRow("clock set back an hour") << -hour << false;
}

void tst_History::density()
{
    QFETCH(double, secondAfter);
    QFETCH(bool, appended);

    // Taken before the clock advances, because in the overwriting rows the point must keep this
    // time.
    const double first = now();
    ValueHistory::recordHistory(portfolioKey, 1000.5);
    advance(secondAfter);
    ValueHistory::recordHistory(portfolioKey, 2000.25);

    // Within 300 s the first point keeps its time and takes the newer value.
    const Points expected = appended ? Points{{first, 1000.5}, {now(), 2000.25}} : Points{{first, 2000.25}};
    QCOMPARE(describe(ValueHistory::loadHistory(portfolioKey)), describe(expected));
}

void tst_History::clockSetBackOverwritesUntilPassed()
{
    const double a = now();
    ValueHistory::recordHistory(portfolioKey, 100);
    // Ten minutes are over the 300 s limit, so the second recording adds a point of its own.
    advance(600);
    const double b = now();
    ValueHistory::recordHistory(portfolioKey, 110);

    // The clock goes back an hour; every recording lands on the last point until the clock has
    // passed that point's time by 300 s.
    advance(-hour);
    double value = 120;
    // Starts at b - 3600 s and moves by 60 s up to b + 240 s: 65 recordings with the values 120 to
    // 184. At first the clock is even behind the first point, which must stay untouched.
    while (now() < b + 300) {
        ValueHistory::recordHistory(portfolioKey, value);
        QCOMPARE(describe(ValueHistory::loadHistory(portfolioKey)), describe(Points{{a, 100}, {b, value}}));
        value += 1;
        advance(minute);
    }
    // The steps divide the 3900 s evenly, so the loop stops exactly on the boundary, where a new
    // point is due. The value is by then one step past the last one recorded, hence value - 1
    // below.
    QCOMPARE(now(), b + 300);
    ValueHistory::recordHistory(portfolioKey, 999);
    QCOMPARE(describe(ValueHistory::loadHistory(portfolioKey)),
             describe(Points{{a, 100}, {b, value - 1}, {now(), 999}}));
}

void tst_History::pruning_data()
{
    QTest::addColumn<Points>("before"); // ages
    QTest::addColumn<double>("value");
    QTest::addColumn<Points>("after"); // ages

    // The limit is inclusive: 48 h stays, one second more goes. The last point is ten minutes old,
    // so the new value is appended.
    QTest::newRow("points over 48 h dropped, 48 h kept")
        << Points{aged(49 * hour, 1), aged(48 * hour + 1, 2), aged(48 * hour, 3), aged(47 * hour, 4), aged(10 * minute, 5)}
        << 6.0 << Points{aged(48 * hour, 3), aged(47 * hour, 4), aged(10 * minute, 5), aged(0, 6)};
    QTest::newRow("all too old") << Points{aged(72 * hour, 1), aged(50 * hour, 2)} << 3.0 << Points{aged(0, 3)};
    // The series is not sorted by time. The point an hour ahead keeps its place, and the new value
    // goes after the last stored point, ten minutes old.
    QTest::newRow("future point stays in place")
        << Points{aged(49 * hour, 1), aged(-hour, 2), aged(10 * minute, 3)} << 4.0
        << Points{aged(-hour, 2), aged(10 * minute, 3), aged(0, 4)};
    // What counts is age, not distance from now: a point 49 h ahead has a negative age and is not
    // too old.
    QTest::newRow("point two days ahead stays")
        << Points{aged(-49 * hour, 1), aged(10 * minute, 2)} << 3.0
        << Points{aged(-49 * hour, 1), aged(10 * minute, 2), aged(0, 3)};
    // The last point is 120 s old, under the 300 s limit, so it keeps its time and takes the value
    // 3, while the 49-hour point is dropped in the same call.
    QTest::newRow("overwrite and prune in one recording")
        << Points{aged(49 * hour, 1), aged(2 * minute, 2)} << 3.0 << Points{aged(2 * minute, 3)};
}

void tst_History::pruning()
{
    QFETCH(Points, before);
    QFETCH(double, value);
    QFETCH(Points, after);

    // Saving does not prune: change24h() plants a point three days old in the same way and still
    // finds it. The removals seen here come from recordHistory().
    ValueHistory::saveHistory(portfolioKey, atNow(before));
    ValueHistory::recordHistory(portfolioKey, value);
    QCOMPARE(describe(ValueHistory::loadHistory(portfolioKey)), describe(atNow(after)));
}

void tst_History::change24h_data()
{
    QTest::addColumn<Points>("stored"); // ages
    QTest::addColumn<double>("current");
    // The amount and percent columns are compared only when this is true; the zeros in the other
    // rows are not checked.
    QTest::addColumn<bool>("hasBase");
    QTest::addColumn<double>("amount");
    QTest::addColumn<double>("percent");

    const Points threeAroundADay{aged(day + 7 * minute, 100), aged(day + 2 * minute, 200),
                                 aged(day - 2 * minute, 300)};
    QTest::newRow("empty") << Points{} << 100.0 << false << 0.0 << 0.0;
    QTest::newRow("all younger than 24 h")
        << Points{aged(day - minute, 1), aged(hour, 2)} << 100.0 << false << 0.0 << 0.0;
    // The base is the newest point at least 24 h old: 250 - 200 = 50, which is 25 percent of 200.
    // The point at 23h58m would give -50, the one at 24h7m would give 150.
    QTest::newRow("24h7m, 24h2m, 23h58m: base is 24h2m") << threeAroundADay << 250.0 << true << 50.0 << 25.0;
    QTest::newRow("newest old point wins, not the last stored")
        << Points{aged(day + 2 * minute, 200), aged(day + 7 * minute, 100), aged(day - 2 * minute, 300)} << 250.0
        << true << 50.0 << 25.0;
    QTest::newRow("exactly 24 h old counts") << Points{aged(day, 200)} << 300.0 << true << 100.0 << 50.0;
    QTest::newRow("1 ms short of 24 h does not") << Points{aged(day - 0.001, 200)} << 300.0 << false << 0.0 << 0.0;
    // 150 - 100 = 50, which is 50 percent of 100. Taking the second of the two points would give
    // -50.
    QTest::newRow("equal times: first stored wins")
        << Points{aged(day + 5 * minute, 100), aged(day + 5 * minute, 200)} << 150.0 << true << 50.0 << 50.0;
    // There is no percentage of zero, so the amount is still reported and the percent is 0 instead
    // of the result of a division by zero.
    QTest::newRow("base 0") << Points{aged(25 * hour, 0)} << 500.0 << true << 500.0 << 0.0;
    QTest::newRow("loss") << Points{aged(25 * hour, 200)} << 150.0 << true << -50.0 << -25.0;
    // There is no upper age limit when reading: after a long break, the last known value is still
    // the base.
    QTest::newRow("only point three days old is the base")
        << Points{aged(3 * day, 1000)} << 1100.0 << true << 100.0 << 10.0;
    QTest::newRow("future point ignored")
        << Points{aged(-hour, 999), aged(25 * hour, 200)} << 300.0 << true << 100.0 << 50.0;
}

void tst_History::change24h()
{
    QFETCH(Points, stored);
    QFETCH(double, current);
    QFETCH(bool, hasBase);
    QFETCH(double, amount);
    QFETCH(double, percent);

    ValueHistory::saveHistory(portfolioKey, atNow(stored));
    const auto change = ValueHistory::change24hStats(portfolioKey, current);
    QCOMPARE(change.has_value(), hasBase);
    if (change) {
        // QCOMPARE allows a tiny relative difference between doubles, which suits computed values.
        // Stored points are compared exactly, through describe().
        QCOMPARE(change->amount, amount);
        QCOMPARE(change->percent, percent);
    }
}

void tst_History::remainingHours_data()
{
    QTest::addColumn<Points>("stored"); // ages
    QTest::addColumn<bool>("hasRemaining");
    QTest::addColumn<double>("hours");

    QTest::newRow("empty") << Points{} << false << 0.0;
    // What remains is 24 h less the age of the first point: 60 s is 1/60 of an hour.
    QTest::newRow("one point 60 s old") << Points{aged(minute, 1)} << true << 24.0 - 1.0 / 60;
    QTest::newRow("first point 12 h old") << Points{aged(12 * hour, 1), aged(hour, 2)} << true << 12.0;
    // At exactly 24 h nothing remains, and the result is empty, not 0.
    QTest::newRow("first point exactly 24 h old") << Points{aged(day, 1)} << false << 0.0;
    QTest::newRow("first point 30 h old") << Points{aged(30 * hour, 1), aged(hour, 2)} << false << 0.0;
    // Just the first stored point is looked at: at one hour old it leaves 23 h, although a point
    // 30 h old follows it.
    QTest::newRow("first stored point is taken as the oldest")
        << Points{aged(hour, 1), aged(30 * hour, 2)} << true << 23.0;
    // An age of -1 h gives 24 + 1 = 25: the result is not capped at 24.
    QTest::newRow("first point an hour in the future") << Points{aged(-hour, 1)} << true << 25.0;
}

void tst_History::remainingHours()
{
    QFETCH(Points, stored);
    QFETCH(bool, hasRemaining);
    QFETCH(double, hours);

    ValueHistory::saveHistory(portfolioKey, atNow(stored));
    const auto remaining = ValueHistory::historyRemainingHours(portfolioKey);
    QCOMPARE(remaining.has_value(), hasRemaining);
    if (remaining)
        QCOMPARE(*remaining, hours);
}

void tst_History::reopenAfterThreeDays()
{
    // A day and a bit of refreshes every minute, as the running program would record them.
    double value = 1000;
    // 1501 recordings, at minutes 0 to 1500. Each fifth one starts a new point and the others
    // overwrite it: 1500 / 5 + 1 = 301 points. At 25 h none is old enough to be pruned.
    for (int i = 0; i <= 25 * 60; ++i) {
        ValueHistory::recordHistory(portfolioKey, value);
        value += 0.5;
        advance(minute);
    }
    // The loop adds one step after the final recording, so it is taken back here: 1000 + 1500 *
    // 0.5 = 1750. Minute 1500 is a multiple of five, so that value is a point of its own.
    const double lastValue = value - 0.5;
    const Points before = ValueHistory::loadHistory(portfolioKey);
    QCOMPARE(before.size(), 25 * 12 + 1);
    QCOMPARE(before.last().v, lastValue);

    // Three days closed: the newest stored point is the base however old it is, and the history
    // already covers more than 24 hours.
    advance(3 * day);
    const auto change = ValueHistory::change24hStats(portfolioKey, 2000);
    QVERIFY(change);
    // 2000 - 1750 = 250, about 14.3 percent of 1750. The value 2000 has not been recorded yet; it
    // is just passed in.
    QCOMPARE(change->amount, 2000 - lastValue);
    QCOMPARE(change->percent, (2000 - lastValue) / lastValue * 100);
    QCOMPARE(ValueHistory::historyRemainingHours(portfolioKey).has_value(), false);

    // Recording prunes every old point.
    ValueHistory::recordHistory(portfolioKey, 2000);
    QCOMPARE(describe(ValueHistory::loadHistory(portfolioKey)), describe(Points{{now(), 2000}}));

    advance(minute);
    // The single point left is a minute old, so there is no base, and the wait for one starts
    // again at nearly 24 hours.
    QCOMPARE(ValueHistory::change24hStats(portfolioKey, 2010).has_value(), false);
    const auto remaining = ValueHistory::historyRemainingHours(portfolioKey);
    QVERIFY(remaining);
    QCOMPARE(*remaining, 24.0 - 1.0 / 60);
}

void tst_History::damagedData_data()
{
    QTest::addColumn<QVariant>("stored");

    // Every row would read as one ancient point if the damage went unnoticed.
    QTest::newRow("text instead of bytes") << QVariant(u"[{\"t\":1,\"v\":2}]"_s);
    QTest::newRow("number") << QVariant(42.5);
    QTest::newRow("boolean") << QVariant(true);
    QTest::newRow("list of texts") << QVariant(QStringList{u"[{\"t\":1,\"v\":2}]"_s});
    QTest::newRow("empty bytes") << QVariant(QByteArray());
    QTest::newRow("not JSON") << QVariant(QByteArray("t=1 v=2"));
    QTest::newRow("invalid UTF-8") << QVariant(QByteArray("\xff\xfe[{\"t\":1,\"v\":2}]"));
    QTest::newRow("truncated") << QVariant(QByteArray("[{\"t\":1,\"v\":2}"));
    QTest::newRow("trailing garbage") << QVariant(QByteArray("[{\"t\":1,\"v\":2}] x"));
    QTest::newRow("object, not array") << QVariant(QByteArray("{\"t\":1,\"v\":2}"));
    // One bad element spoils the whole series: the valid point before it is not kept either.
    QTest::newRow("element not an object") << QVariant(QByteArray("[{\"t\":1,\"v\":2},[3,4]]"));
    QTest::newRow("bare numbers") << QVariant(QByteArray("[1,2]"));
    QTest::newRow("element without v") << QVariant(QByteArray("[{\"t\":1,\"v\":2},{\"t\":3}]"));
    QTest::newRow("element without t") << QVariant(QByteArray("[{\"t\":1,\"v\":2},{\"v\":3}]"));
    // A number in quotes is not converted; the member must be a JSON number.
    QTest::newRow("v is text") << QVariant(QByteArray("[{\"t\":1,\"v\":\"2\"}]"));
    QTest::newRow("t is null") << QVariant(QByteArray("[{\"t\":null,\"v\":2}]"));
    // 1e400 is beyond the range of a double, so the element has no usable time.
    QTest::newRow("number out of range") << QVariant(QByteArray("[{\"t\":1e400,\"v\":2}]"));
}

void tst_History::damagedData()
{
    QFETCH(QVariant, stored);

    // Written directly through Preferences, since saveHistory() would produce well-formed data.
    Preferences::shared().setValue(portfolioName, stored);
    // Damage reads as an empty history. init() makes any warning fail the test, so it also has to
    // be read without a logged message.
    QVERIFY(ValueHistory::loadHistory(portfolioKey).isEmpty());
    QCOMPARE(ValueHistory::change24hStats(portfolioKey, 10).has_value(), false);
    QCOMPARE(ValueHistory::historyRemainingHours(portfolioKey).has_value(), false);

    // The next recording replaces the damage with a one-point series.
    ValueHistory::recordHistory(portfolioKey, 42);
    // bytes() yields a value only if the stored type is right again, so the text and number rows
    // must have been replaced, not just reinterpreted.
    QVERIFY(Preferences::shared().bytes(portfolioName));
    QCOMPARE(describe(ValueHistory::loadHistory(portfolioKey)), describe(Points{{now(), 42}}));
}

void tst_History::nonFiniteValueWritesNothing_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<Points>("stored"); // ages

    const struct
    {
        const char *name;
        double value;
    } values[] = {{"NaN", std::numeric_limits<double>::quiet_NaN()},
                  {"+inf", std::numeric_limits<double>::infinity()},
                  {"-inf", -std::numeric_limits<double>::infinity()}};
    // The stored series cover the different paths of a recording: a first point, overwriting at
    // 100 s, appending at 600 s, and pruning at 49 h. On none of them may a non-finite value
    // change anything.
    for (const auto &v : values) {
        QTest::addRow("%s, nothing stored", v.name) << v.value << Points{};
        QTest::addRow("%s, last point 100 s old", v.name) << v.value << Points{aged(hour, 1), aged(100, 2)};
        QTest::addRow("%s, last point 10 min old", v.name) << v.value << Points{aged(hour, 1), aged(600, 2)};
        QTest::addRow("%s, last point over 48 h old", v.name) << v.value << Points{aged(49 * hour, 1)};
    }
}

void tst_History::nonFiniteValueWritesNothing()
{
    QFETCH(double, value);
    QFETCH(Points, stored);

    // Nothing is saved for an empty series, so that the key is really absent and not present with
    // an empty array.
    if (!stored.isEmpty())
        ValueHistory::saveHistory(portfolioKey, atNow(stored));
    const QVariant before = Preferences::shared().value(portfolioName);
    QCOMPARE(before.isValid(), !stored.isEmpty());

    ValueHistory::recordHistory(portfolioKey, value);
    // The raw values are compared, so even pruning without adding a point would be noticed: the
    // 49-hour point must still be there.
    QCOMPARE(Preferences::shared().value(portfolioName), before);
    QCOMPARE(Preferences::shared().contains(portfolioName), !stored.isEmpty());
}

void tst_History::saveRefusesNonFinitePoint_data()
{
    QTest::addColumn<Points>("series");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The bad number stands first or last, in the value or in the time, so checking just one end
    // or one member would not be enough.
    QTest::newRow("NaN value last") << Points{{1.5, 1}, {2.5, nan}};
    QTest::newRow("infinite value first") << Points{{1.5, -inf}, {2.5, 2}};
    QTest::newRow("NaN time") << Points{{nan, 1}};
    QTest::newRow("infinite time") << Points{{1.5, 1}, {inf, 2}};
}

void tst_History::saveRefusesNonFinitePoint()
{
    QFETCH(Points, series);

    ValueHistory::saveHistory(portfolioKey, Points{{10.5, 7}});
    const QVariant before = Preferences::shared().value(portfolioName);
    QVERIFY(before.isValid());

    // The whole series is refused, including its finite points. What was stored before stays as it
    // was.
    ValueHistory::saveHistory(portfolioKey, series);
    QCOMPARE(Preferences::shared().value(portfolioName), before);
    QCOMPARE(describe(ValueHistory::loadHistory(portfolioKey)), describe(Points{{10.5, 7}}));
}

void tst_History::keysKeptApart()
{
    const double t0 = now();
    ValueHistory::recordHistory(goldKey, 6000);
    // The times are t0, t1 = t0 + 25 h and t2 = t0 + 50 h, so at t2 the first gold point is past
    // the 48 h limit while the second is not.
    advance(25 * hour);
    const double t1 = now();
    ValueHistory::recordHistory(portfolioKey, 1000);
    ValueHistory::recordHistory(goldKey, 6400);
    advance(25 * hour);
    const double t2 = now();
    ValueHistory::recordHistory(portfolioKey, 1100);

    // Recording the portfolio neither adds to nor prunes the gold series.
    QCOMPARE(describe(ValueHistory::loadHistory(portfolioKey)), describe(Points{{t1, 1000}, {t2, 1100}}));
    QCOMPARE(describe(ValueHistory::loadHistory(goldKey)), describe(Points{{t0, 6000}, {t1, 6400}}));

    // Gold, in the order the valuation calls it: record, change, remaining hours.
    ValueHistory::recordHistory(goldKey, 6500);
    // Recording gold itself is what removes its 50-hour point. The one at t1, 25 h old, stays and
    // becomes the base.
    QCOMPARE(describe(ValueHistory::loadHistory(goldKey)), describe(Points{{t1, 6400}, {t2, 6500}}));
    const auto goldChange = ValueHistory::change24hStats(goldKey, 6500);
    QVERIFY(goldChange);
    QCOMPARE(goldChange->amount, 100.0);
    // 100 / 6400 * 100. The point just recorded has an age of 0 and cannot be the base.
    QCOMPARE(goldChange->percent, 1.5625);

    const auto portfolioChange = ValueHistory::change24hStats(portfolioKey, 1200);
    QVERIFY(portfolioChange);
    QCOMPARE(portfolioChange->amount, 200.0);
    QCOMPARE(portfolioChange->percent, 20.0);
    // Asking for the change with 1200 has left the series alone: that value is not stored.
    QCOMPARE(describe(ValueHistory::loadHistory(portfolioKey)), describe(Points{{t1, 1000}, {t2, 1100}}));
}

void tst_History::storedFormat()
{
    const double t0 = now();
    ValueHistory::recordHistory(portfolioKey, 1234.5);
    // Over 300 s, so the array gets two elements to check.
    advance(600);
    ValueHistory::recordHistory(portfolioKey, 1300.25);

    // A byte string, not a text value.
    QCOMPARE(Preferences::shared().value(portfolioName).typeId(), int(QMetaType::QByteArray));
    const std::optional<QByteArray> bytes = Preferences::shared().bytes(portfolioName);
    QVERIFY(bytes);

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QVERIFY(document.isArray());
    const QJsonArray array = document.array();
    QCOMPARE(array.size(), 2);
    const double times[] = {t0, now()};
    const double values[] = {1234.5, 1300.25};
    for (int i = 0; i < 2; ++i) {
        QVERIFY(array.at(i).isObject());
        const QJsonObject object = array.at(i).toObject();
        // keys() returns the names sorted, so this requires exactly these two members without
        // fixing the order in which they are written.
        QCOMPARE(object.keys(), (QStringList{u"t"_s, u"v"_s}));
        QVERIFY(object.value(u"t"_s).isDouble());
        QVERIFY(object.value(u"v"_s).isDouble());
        // Compared with ==, because QCOMPARE on doubles accepts a relative difference of about
        // 1e-12: at 1.7e9 seconds that is nearly 2 ms, more than the clock's step.
        QVERIFY(object.value(u"t"_s).toDouble() == times[i]);
        QVERIFY(object.value(u"v"_s).toDouble() == values[i]);
    }
}

void tst_History::readsAnyMemberOrderAndIgnoresExtraMembers()
{
    // Planted raw: "v" before "t", unknown members of simple and nested kinds, a whole number as
    // time and a negative value. All of this must load.
    Preferences::shared().setValue(portfolioName,
        QVariant(QByteArray(R"([{"v":2.5,"note":"x","t":1700000000.5},{"t":1700000400,"v":-3,"w":{"a":[1]}}])")));
    QCOMPARE(describe(ValueHistory::loadHistory(portfolioKey)),
             describe(Points{{1700000000.5, 2.5}, {1700000400, -3}}));
}

void tst_History::doublesRoundTrip_data()
{
    QTest::addColumn<double>("number");

    QTest::newRow("0.1") << 0.1;
    QTest::newRow("1/3") << 1.0 / 3;
    QTest::newRow("-2/3") << -2.0 / 3;
    QTest::newRow("pi") << 3.141592653589793;
    // Differs from 1 in the last bit alone, so it is lost if too few digits are written.
    QTest::newRow("1 + epsilon") << 1.0 + std::numeric_limits<double>::epsilon();
    QTest::newRow("a time with milliseconds") << 1700000000.123;
    QTest::newRow("a time with sub-millisecond digits") << 1700000000.1234567;
    QTest::newRow("a total with kopecks") << 12345678.91;
    QTest::newRow("a sum of amounts") << 0.1 + 0.2 + 1234567.89;
    QTest::newRow("zero") << 0.0;
    QTest::newRow("whole number") << 6500.0;
    QTest::newRow("2^53") << 9007199254740992.0;
    // The next double after 2^53. Above that limit not every whole number has a double of its own.
    QTest::newRow("2^53 + 2") << 9007199254740994.0;
    QTest::newRow("1e17") << 1e17;
    QTest::newRow("1e23") << 1e23;
    QTest::newRow("largest") << std::numeric_limits<double>::max();
    QTest::newRow("lowest") << std::numeric_limits<double>::lowest();
    QTest::newRow("smallest normal") << std::numeric_limits<double>::min();
    // The lowest bit alone is set; rounding it to zero on writing or reading would show.
    QTest::newRow("smallest subnormal") << std::numeric_limits<double>::denorm_min();
    QTest::newRow("tiny negative") << -1.2345678901234567e-300;
}

void tst_History::doublesRoundTrip()
{
    QFETCH(double, number);

    // The number serves both as a time and as a value, so both members are tested. Zero, negative
    // and huge times are saved too: being finite is enough.
    ValueHistory::saveHistory(portfolioKey, Points{{number, number}, {now(), number}});

    // Read back from the file, as the next start of the program would.
    const QString copy = m_dir->filePath(u"reopened.json"_s);
    QVERIFY(QFile::copy(m_dir->filePath(u"prefs.json"_s), copy));
    // Switching to a copy makes Preferences read the file instead of what it holds in memory. The
    // file must therefore be written by the time saveHistory() returns.
    Preferences::setSharedFilePath(copy);

    const Points read = ValueHistory::loadHistory(portfolioKey);
    QCOMPARE(read.size(), 2);
    // Comparing bits is stricter than ==, which treats 0.0 and -0.0 as equal.
    const auto bits = [](double d) { return std::bit_cast<quint64>(d); };
    QCOMPARE(bits(read[0].t), bits(number));
    QCOMPARE(bits(read[0].v), bits(number));
    QCOMPARE(bits(read[1].t), bits(now()));
    QCOMPARE(bits(read[1].v), bits(number));
}

QTEST_GUILESS_MAIN(tst_History)
#include "tst_history.moc"

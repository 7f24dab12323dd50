// The demo portfolio: its generator and the figures it must produce.
#include "app/DemoData.h"
#include "support/Fixtures.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Pins the demo data to exact values: the generator's raw, bounded and ranged draws, the summary's
// figures and the week series with its query. The generator tests seed their own instances, so no
// random state passes between them. The summary tests tie figures to one another as well, so
// changing one demo number without those that depend on it fails. A Qt warning fails a test too,
// through init.
class DemoTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { QTest::failOnWarning(QRegularExpression(u".*"_s)); }

    void generatorOutputs()
    {
        DemoData::Seeded rng{DemoData::seed};
        QCOMPARE(rng.next(), 0x1EC42EE4482701FDULL);
        QCOMPARE(rng.next(), 0x55DC0A2F44805DC8ULL);
        QCOMPARE(rng.next(), 0x1AD4CF7FA5E63577ULL);
    }

    // The bounded draw keeps the high half of the 128-bit product and stays below the bound.
    void boundedDraw_data()
    {
        QTest::addColumn<quint64>("bound");
        QTest::newRow("1") << quint64(1);
        QTest::newRow("3") << quint64(3);
        // The first whole number a double cannot hold exactly, so arithmetic through doubles could
        // not honour this bound.
        QTest::newRow("2^53 + 1") << (quint64(1) << 53) + 1;
        // 2^64 mod this bound is 2^63 - 1, so an even draw has to reject nearly half of the
        // outputs; this row exercises the else branch below.
        QTest::newRow("2^63 + 1") << (quint64(1) << 63) + 1;
    }

    // Two generators start from one seed. The reference takes a single step per draw, and the
    // branch relies on next() returning the state it leaves in s.
    void boundedDraw()
    {
        QFETCH(quint64, bound);
        DemoData::Seeded reference{DemoData::seed};
        DemoData::Seeded rng{DemoData::seed};
        for (int i = 0; i < 200; ++i) {
            const std::uint64_t drawn = rng.below(bound);
            QVERIFY(drawn < bound);
            if (rng.s == reference.next()) { // no rejection happened: one output consumed
                // The cast widens before the multiplication; in 64 bits the high half would be
                // lost. With s = 2^63 and bound 3 the product is 1.5 * 2^64, so the draw is 1.
                const auto product = static_cast<unsigned __int128>(reference.s) * bound;
                QCOMPARE(drawn, static_cast<std::uint64_t>(product >> 64));
            } else {
                // A rejected output means rng stepped more than once; without copying its state
                // the two would stay out of step for the rest of the loop.
                reference.s = rng.s;
            }
        }
    }

    void closedRangeEnds()
    {
        DemoData::Seeded rng{DemoData::seed};
        for (int i = 0; i < 1000; ++i) {
            const double v = rng.uniform(-2, 3);
            QVERIFY(v >= -2 && v <= 3);
        }
        // A range of zero width must give its one value, whatever the generator draws.
        DemoData::Seeded same{7};
        QCOMPARE(same.uniform(5, 5), 5.0);
    }

    void demoFigures()
    {
        const Summary s = DemoData::summary();

        QCOMPARE(s.accounts.size(), 2);
        QCOMPARE(s.accounts[0].id, u"demo-Брокерский счёт"_s);
        QCOMPARE(s.accounts[0].name, u"Брокерский счёт"_s);
        QCOMPARE(s.accounts[0].totalValue, 1196145.0);
        QCOMPARE(s.accounts[0].yieldPct, 10.0);
        QCOMPARE(s.accounts[1].id, u"demo-Инвесткопилка"_s);
        QCOMPARE(s.accounts[1].totalValue, 341924.0);
        QCOMPARE(s.accounts[1].yieldPct, 2.0);
        for (const auto &account : s.accounts) // each account's yield is consistent with its percent
            QCOMPARE(Summary::yieldPercent(account.totalValue, account.absYield), account.yieldPct);

        QVERIFY(s.goldAccount);
        QCOMPARE(s.goldAccount->id, u"demo-gold"_s);
        QCOMPARE(s.goldAccount->grams, 1.0);
        QCOMPARE(s.goldAccount->change24hPct, std::optional<double>(-0.3));
        QVERIFY(!s.goldAccount->historyRemainingHours);
        QCOMPARE(s.todayChange, -16276.0);
        QCOMPARE(s.change24hPercent, std::optional<double>(-1.5));
        QVERIFY(!s.historyRemainingHours);
        QVERIFY(qAbs(s.totalValue - 1546120.42) < 0.01);
        // About -23191.81 on a total of 1546120.42; todayChange is a separate figure and is not
        // derived from this one.
        QCOMPARE(*s.change24hAmount, -1.5 * s.totalValue / 100);
        QCOMPARE(s.totalValue, 1196145.0 + 341924.0 + s.goldAccount->valueRub);

        // QList compares by position, so the order counts too: LKOH has the largest value but
        // stands second.
        const QList<Summary::PositionRow> expected{{u"demo-pos-0"_s, u"SBER"_s, 227500, 19.5},
                                                   {u"demo-pos-1"_s, u"LKOH"_s, 364500, 15.9},
                                                   {u"demo-pos-2"_s, u"GAZP"_s, 174800, -19.4},
                                                   {u"demo-pos-3"_s, u"YNDX"_s, 212700, 8.2}};
        QCOMPARE(s.topPositions, expected);
    }

    void everyCallGivesTheSameNumbers()
    {
        Fixtures::Environment env;
        Summary first = DemoData::summary();
        env.advance(3600);
        Summary second = DemoData::summary();
        QCOMPARE(second.updatedAt, first.updatedAt.addSecs(3600));
        // The timestamp is the one permitted difference; levelling it lets the whole structs be
        // compared.
        second.updatedAt = first.updatedAt;
        QCOMPARE(second, first);
    }

    // The demo chart's week: hourly, ending at the demo total, the demo's 24-hour change below
    // the value a day before, and the same shape whatever the time.
    void demoWeek_data()
    {
        QTest::addColumn<qint64>("nowMs");
        QTest::newRow("one moment") << qint64(1'797'000'000'000);
        // Shifted by 34 h 17 min 36.789 s, so the points must be counted back from nowMs and not
        // from whole hours.
        QTest::newRow("another") << qint64(1'797'000'000'000 + 123'456'789);
    }

    void demoWeek()
    {
        QFETCH(qint64, nowMs);
        constexpr qint64 hourMs = 3'600'000;
        const Summary demo = DemoData::summary();
        const QList<HistoryPoint> week = DemoData::weekSeries(nowMs);
        QCOMPARE(week.size(), 169);
        QCOMPARE(week.first().t, nowMs - 168 * hourMs);
        QCOMPARE(week.last(), (HistoryPoint{nowMs, demo.totalValue}));
        // Index 144 lies 24 hourly steps before the last. The change is negative, so subtracting
        // it gives a higher value, about 1569312.23 after rounding to kopecks.
        QCOMPARE(week[168 - 24].total, std::round((demo.totalValue - *demo.change24hAmount) * 100) / 100);
        const QList<HistoryPoint> reference = DemoData::weekSeries(0);
        for (qsizetype i = 0; i < week.size(); ++i) {
            QCOMPARE(week[i].total, reference[i].total);
            // Gentle: no hour moves it by more than half a per cent.
            if (i > 0)
                QVERIFY(std::abs(week[i].total / week[i - 1].total - 1) < 0.005);
        }
        // The chart's source: the part of the week in the range asked for.
        const HistoryQuery query = DemoData::history();
        // Both ends belong to the range, so 24 hours give 25 points.
        QCOMPARE(query(nowMs - 24 * hourMs, nowMs, 300), week.mid(168 - 24));
        QCOMPARE(query(std::nullopt, nowMs, 300), week);
    }
};

QTEST_GUILESS_MAIN(DemoTest)
#include "tst_demo.moc"

// The popover's value chart: the line's geometry (one point per pixel column, the last of those
// that fall into it, values spread over the height), the range's change, the remembered range,
// reading the series only when drawn and once per range, and the amounts hidden when masked.

#include "core/Clock.h"
#include "core/Format.h"
#include "settings/Preferences.h"
#include "ui/HistoryChart.h"

#include <QApplication>
#include <QMouseEvent>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 dayMs = 24LL * 3600 * 1000;
// Fixed so that the query bounds can be compared for equality. A point exactly one day earlier
// also falls at 10:30, which is what the hover text is searched for.
const qint64 nowMs = QDateTime(QDate(2026, 12, 16), QTime(10, 30), QTimeZone::utc()).toMSecsSinceEpoch();

using Series = QList<HistoryPoint>;

// The arguments of one query the chart made. An empty from means no lower bound, as for the range
// "all".
struct Call {
    std::optional<qint64> from;
    qint64 to;
    int columns;
};

} // namespace

// Qt Test runs init and cleanup around each test and each data row, so every row starts with its
// own preferences file and a clock stopped at nowMs. The charts are driven without being shown:
// grab() draws them, and mouse events are sent to them directly.
class HistoryChartTest : public QObject
{
    Q_OBJECT

private slots:
    // A new directory per row matters because rememberedRange writes a preference: the row without
    // a stored range would otherwise find what an earlier test left.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        Preferences::setSharedFilePath(m_dir->filePath(u"preferences.json"_s));
        Clock::setNowFunction([] { return QDateTime::fromMSecsSinceEpoch(nowMs, QTimeZone::utc()); });
    }

    // Runs after a failed check too, so the stopped clock and the temporary path do not carry over
    // to the next test.
    void cleanup()
    {
        Clock::setNowFunction({});
        Preferences::setSharedFilePath(QString());
    }

    void points_data()
    {
        QTest::addColumn<Series>("series");
        QTest::addColumn<QRectF>("area");
        QTest::addColumn<QList<QPointF>>("expected");
        QTest::addColumn<QList<qint64>>("sources"); // the times of the points drawn
        // Columns are counted from the left edge, so a width of 11 puts the last point at x = 10,
        // not 11. The y axis points down: the highest value, 200, is at 0 and the lowest at 10.
        QTest::newRow("two points span the area") << Series{{0, 100}, {1000, 200}} << QRectF(0, 0, 11, 10)
                                                  << QList<QPointF>{{0, 10}, {10, 0}} << QList<qint64>{0, 1000};
        // The values span nothing here, so spreading them would divide by zero; they go to half
        // the height, 10 / 2 = 5.
        QTest::newRow("a flat series runs along the middle")
            << Series{{0, 5}, {10, 5}, {20, 5}} << QRectF(0, 0, 3, 10) << QList<QPointF>{{0, 5}, {1, 5}, {2, 5}}
            << QList<qint64>{0, 10, 20};
        // Two columns for five points: t 0 and 1 round to the first, 2 to 4 to the second; the
        // last of each is drawn, and the values drawn (2 and 5) span the height.
        QTest::newRow("the last point of each column")
            << Series{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}} << QRectF(10, 20, 2, 8)
            << QList<QPointF>{{10, 28}, {11, 20}} << QList<qint64>{1, 4};
        // The times span 100 and there are 101 columns, so x = 5 + t: the second of three points
        // lands at 15, far from the middle. Of the values 0 to 20, 10 is at half the height.
        QTest::newRow("time, not the index, runs across")
            << Series{{0, 10}, {10, 20}, {100, 0}} << QRectF(5, 0, 101, 20)
            << QList<QPointF>{{5, 10}, {15, 0}, {105, 20}} << QList<qint64>{0, 10, 100};
        QTest::newRow("one point: no line") << Series{{0, 1}} << QRectF(0, 0, 100, 10) << QList<QPointF>{}
                                            << QList<qint64>{};
        QTest::newRow("everything in one column: no line")
            << Series{{0, 1}, {5, 2}} << QRectF(0, 0, 1, 10) << QList<QPointF>{} << QList<qint64>{};
    }

    void points()
    {
        QFETCH(Series, series);
        QFETCH(QRectF, area);
        QFETCH(QList<QPointF>, expected);
        QFETCH(QList<qint64>, sources);
        // The source times are compared as well as the positions, since they tell which point of a
        // shared column was taken.
        const QList<HistoryChart::Point> drawn = HistoryChart::points(series, area);
        QList<QPointF> at;
        QList<qint64> times;
        for (const HistoryChart::Point &point : drawn) {
            at << point.at;
            times << point.source.t;
        }
        QCOMPARE(at, expected);
        QCOMPARE(times, sources);
    }

    // About 33 random points fall to a column, so nearly all 300 columns are filled; the lower
    // bound of 250 leaves room for chance gaps.
    void atMostOnePointPerColumn()
    {
        Series series;
        qint64 t = 0;
        for (int i = 0; i < 10'000; ++i) {
            // bounded() excludes its limit and may return 0; the added 1 keeps the times strictly
            // rising.
            t += 1 + QRandomGenerator::global()->bounded(60'000);
            series.append({t, QRandomGenerator::global()->generateDouble() * 1e6});
        }
        // The left edge lies between pixels, so the columns must start from it and not from whole
        // coordinates.
        const QRectF area(3.5, 10, 300, 64);
        const QList<HistoryChart::Point> drawn = HistoryChart::points(series, area);
        QVERIFY(drawn.size() <= 300);
        QVERIFY(drawn.size() > 250);
        for (qsizetype i = 0; i < drawn.size(); ++i) {
            // The small margin allows for rounding at the right and bottom edges.
            QVERIFY(area.adjusted(0, 0, 0.001, 0.001).contains(drawn[i].at));
            if (i > 0)
                QVERIFY(drawn[i].at.x() >= drawn[i - 1].at.x() + 1);
        }
        QCOMPARE(drawn.first().at.x(), area.left());
        QCOMPARE(drawn.last().at.x(), area.left() + 299);
        // The last point of the series ends the last column, so it is always drawn. The first
        // drawn point may be a later one of its column, so only its x is checked.
        QCOMPARE(drawn.last().source, series.last());
    }

    // The change runs from the first value to the last, whatever lies between: 110 − 100 = 10,
    // which is 10 % of 100. From zero there is no percentage to compute, and 0 is expected.
    void change_data()
    {
        QTest::addColumn<Series>("series");
        QTest::addColumn<double>("amount");
        QTest::addColumn<double>("percent");
        QTest::newRow("gain") << Series{{0, 100}, {1, 90}, {2, 110}} << 10.0 << 10.0;
        QTest::newRow("loss") << Series{{0, 200}, {1, 150}} << -50.0 << -25.0;
        QTest::newRow("from zero") << Series{{0, 0}, {1, 500}} << 500.0 << 0.0;
    }

    void change()
    {
        QFETCH(Series, series);
        QFETCH(double, amount);
        QFETCH(double, percent);
        const auto change = HistoryChart::change(series);
        QVERIFY(change);
        QCOMPARE(change->amount, amount);
        QCOMPARE(change->percent, percent);
        // A single point has nothing to be compared with, so there is no change at all, rather
        // than one of zero.
        QVERIFY(!HistoryChart::change(series.mid(0, 1)));
    }

    void rememberedRange_data()
    {
        QTest::addColumn<QString>("stored"); // "" none
        QTest::addColumn<int>("range");
        QTest::newRow("none: a week") << QString() << int(HistoryChart::Range::week);
        QTest::newRow("1d") << u"1d"_s << int(HistoryChart::Range::day);
        QTest::newRow("1m") << u"1m"_s << int(HistoryChart::Range::month);
        QTest::newRow("1y") << u"1y"_s << int(HistoryChart::Range::year);
        QTest::newRow("all") << u"all"_s << int(HistoryChart::Range::all);
        QTest::newRow("unknown: a week") << u"2w"_s << int(HistoryChart::Range::week);
        QTest::newRow("case matters") << u"1D"_s << int(HistoryChart::Range::week);
    }

    void rememberedRange()
    {
        QFETCH(QString, stored);
        QFETCH(int, range);
        if (!stored.isEmpty())
            Preferences::shared().setValue(u"history.range"_s, stored);
        // The query can be empty because this chart is neither drawn nor given a pass of the event
        // loop.
        HistoryChart chart({});
        QCOMPARE(int(chart.range()), range);
        // Going through the year first puts the key in the file, so that the return to the week
        // has something to remove.
        chart.setRange(HistoryChart::Range::year);
        QCOMPARE(Preferences::shared().string(u"history.range"_s), u"1y"_s);
        chart.setRange(HistoryChart::Range::week); // the default is not written
        QVERIFY(!Preferences::shared().contains(u"history.range"_s));
    }

    // Nothing is read while the chart is made (the load that made it records its point after);
    // then one query on the next pass of the loop, or at the first drawing when that comes
    // first, and one per range and width after, with one column per pixel of the line's width.
    void readsOncePerRange()
    {
        QList<Call> calls;
        const auto query = [&calls](std::optional<qint64> from, qint64 to, int columns) {
            calls.append({from, to, columns});
            return Series{{to - 2 * dayMs, 100}, {to - dayMs, 90}, {to, 120}};
        };
        {
            // This chart is gone before the second is made, so the calls counted below come from
            // the second alone.
            HistoryChart drawnAtOnce(query);
            drawnAtOnce.resize(200, drawnAtOnce.sizeHint().height());
            QVERIFY(calls.isEmpty());
            drawnAtOnce.grab();
            QCOMPARE(calls.size(), 1);
            // The read queued for this pass must find that the drawing has already done its work.
            QCoreApplication::processEvents();
            QCOMPARE(calls.size(), 1);
            calls.clear();
        }
        HistoryChart chart(query);
        QVERIFY(calls.isEmpty());
        QCoreApplication::processEvents(); // before any layout: the panel's width
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].from, std::optional<qint64>(nowMs - 7 * dayMs));
        QCOMPARE(calls[0].to, nowMs);
        // Laid out at that width and drawn: nothing more to read.
        chart.resize(chart.sizeHint());
        QCOMPARE(calls[0].columns, int(chart.plotRect().width()));
        chart.grab();
        chart.grab();
        QCOMPARE(calls.size(), 1);

        chart.setRange(HistoryChart::Range::day);
        chart.grab();
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls[1].from, std::optional<qint64>(nowMs - dayMs));
        chart.setRange(HistoryChart::Range::all);
        chart.grab();
        QCOMPARE(calls.size(), 3);
        QCOMPARE(calls[2].from, std::nullopt);
        // The range stays the same, but a narrower line has fewer columns, so the series is read
        // again.
        chart.resize(200, chart.height());
        chart.grab();
        QCOMPARE(calls.size(), 4);
        QCOMPARE(calls[3].columns, int(chart.plotRect().width()));
    }

    void amountsAndMasking_data()
    {
        QTest::addColumn<bool>("masked");
        QTest::newRow("shown") << false;
        QTest::newRow("masked") << true;
    }

    void amountsAndMasking()
    {
        QFETCH(bool, masked);
        HistoryChart chart([](std::optional<qint64>, qint64 to, int) {
            return Series{{to - 2 * dayMs, 1'000'000}, {to - dayMs, 990'000}, {to, 1'012'345.67}};
        });
        chart.resize(308, chart.sizeHint().height());
        chart.setMasked(masked);
        // Asking for the series is enough to have it read; nothing has been drawn yet.
        QCOMPARE(chart.series().size(), 3);
        // 1,012,345.67 − 1,000,000 = 12,345.67, or 1.234567 % of the first value. Masking replaces
        // the amount and its sign, while the percentage stays visible.
        const QString amount = masked ? u"••• ₽"_s : u"+"_s + Format::rub(12'345.67);
        QCOMPARE(chart.changeText(), amount + u"  "_s + Format::pct(1.234567));

        // The pointer over the middle of the line: the middle point, its value and time.
        const QRectF plot = chart.plotRect();
        // The middle point is halfway in time and so at the centre of the line; one pixel beside
        // it, it is still the nearest.
        const QPointF position(plot.center().x() + 1, plot.center().y());
        QMouseEvent move(QEvent::MouseMove, position, chart.mapToGlobal(position), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(&chart, &move);
        QCOMPARE(chart.hoveredIndex(), std::optional<int>(1));
        const QString value = masked ? u"••• ₽"_s : Format::rub(990'000);
        QVERIFY2(chart.hoverText().startsWith(value + u" · "_s), qPrintable(chart.hoverText()));
        QVERIFY(chart.hoverText().contains(u"10:30"_s));
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&chart, &leave);
        QVERIFY(chart.hoverText().isEmpty());
    }

    // The one point is kept in the series, but with no line there is neither a change to show nor
    // a point to hover.
    void fewerThanTwoPointsDrawNoLine()
    {
        HistoryChart chart([](std::optional<qint64>, qint64 to, int) { return Series{{to, 5}}; });
        chart.resize(308, chart.sizeHint().height());
        QCOMPARE(chart.series().size(), 1);
        QVERIFY(chart.changeText().isEmpty());
        QMouseEvent move(QEvent::MouseMove, chart.plotRect().center(), chart.mapToGlobal(chart.plotRect().center()),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&chart, &move);
        QVERIFY(!chart.hoveredIndex());
    }

private:
    // Replaced by each init, which deletes the previous directory with its preferences file.
    std::unique_ptr<QTemporaryDir> m_dir;
};

QTEST_MAIN(HistoryChartTest)
#include "tst_historychart.moc"

#pragma once

#include "portfolio/LongHistory.h"

#include <QColor>
#include <QList>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <array>
#include <optional>

namespace Ui {
class SegmentedControl;
}

// The value chart under the portfolio total: the range switch (1 day, 1 week, 1 month, 1 year,
// all; remembered under "history.range") with the range's change in roubles and percent beside
// it, and below them the total over the range as a line, in the gain or loss colour of that
// change, with the value and the time under the pointer. With fewer than two points in the range
// it shows a quiet "History appears after a few updates" instead of the line.
//
// The series is read on the next pass of the event loop after the chart is made, or when it is
// first drawn if that comes first (and again for another range or width): one query for the
// range, at most one point per pixel column. The line is drawn once into a picture then, so
// showing the chart again only copies it. Masked (privacy), the shape stays and
// every amount it shows reads "••• ₽"; percentages stay.
//
// Colours come from the palette it inherits (Theme::apply on the panel). Object names:
// "historyChart" with the child "rangeSwitch".
class HistoryChart : public QWidget
{
    Q_OBJECT
public:
    enum class Range { day, week, month, year, all };
    static constexpr std::array<Range, 5> ranges{Range::day, Range::week, Range::month, Range::year, Range::all};

    // "1d", "1w", "1m", "1y", "all".
    static QString rawValue(Range range);
    static std::optional<Range> fromRawValue(const QString &raw);
    // The stored range; a week when none or an unknown one is stored.
    static Range storedRange();
    // Where a range begins for the moment `nowMs`; none for all (from the first point).
    static std::optional<qint64> rangeStartMs(Range range, qint64 nowMs);

    // One drawn point and the recorded point it stands for.
    struct Point
    {
        QPointF at;
        HistoryPoint source;
    };
    // The line for `series` (oldest first) in `area`: time from the first to the last point runs
    // across the area's width, the values from the lowest to the highest drawn one across its
    // height (a flat series runs along the middle). At most one point per whole pixel column,
    // the last of the points that fall into it; none for fewer than two points.
    static QList<Point> points(const QList<HistoryPoint> &series, const QRectF &area);

    // The change over a series: last − first, and that in percent of the first (0 when it is 0).
    struct Change
    {
        double amount = 0;
        double percent = 0;
    };
    static std::optional<Change> change(const QList<HistoryPoint> &series);

    static constexpr int plotHeight = 64;
    static constexpr int gap = 8;

    explicit HistoryChart(HistoryQuery query, QWidget *parent = nullptr);

    Range range() const { return m_range; }
    // Shows another range (and stores it, when `remember`).
    void setRange(Range range, bool remember = true);

    void setMasked(bool masked);
    bool isMasked() const { return m_masked; }

    // The series shown, read now if it has not been yet (tests; drawing reads it itself).
    const QList<HistoryPoint> &series();
    // The texts beside the switch and under the pointer, as drawn.
    QString changeText() const;
    QString hoverText() const;
    std::optional<int> hoveredIndex() const { return m_hover; }
    // Where the line is drawn, in this widget's coordinates.
    QRectF plotRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void ensureLoaded();
    // The line and the area under it, drawn once for the loaded points in `line` at `ratio`.
    QPixmap plotPicture(const QColor &line, bool dark, qreal ratio);
    void retranslate();
    void hoverAt(qreal x);

    HistoryQuery m_query;
    Range m_range;
    bool m_masked = false;
    Ui::SegmentedControl *m_switch = nullptr;

    bool m_loaded = false;
    int m_loadedColumns = 0;
    QList<HistoryPoint> m_series;
    QList<Point> m_points;
    std::optional<Change> m_change;
    std::optional<int> m_hover; // index into m_points
    QPixmap m_plot;             // plotPicture's, for m_plotColor
    QColor m_plotColor;
};

/*
 * Draws the value history as a line over a gradient, with a period switch above it and a readout
 * under the pointer. Data is loaded lazily: ensureLoaded() asks the query for the current range,
 * reduces the series to one point per pixel column and computes the change. Painting, mouse moves
 * and series() go through it first, so a new range or width merely makes the cached data stale.
 * The line is kept as a picture until the data, its colour or the pixel ratio changes. m_hover is
 * an index into m_points and must be reset whenever those are replaced.
 */
#include "ui/HistoryChart.h"

#include "core/Clock.h"
#include "core/Format.h"
#include "core/Localization.h"
#include "settings/Config.h"
#include "ui/SettingsWidgets.h"
#include "ui/Theme.h"
#include "ui/Widgets.h"

#include <QDateTime>
#include <QEvent>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QLocale>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <cmath>

using namespace Qt::StringLiterals;
using Theme::TextStyle;

namespace {

constexpr qint64 hourMs = 3600LL * 1000;
constexpr qint64 dayMs = 24 * hourMs;
const QString maskedAmount = u"••• ₽"_s;

// The panel's colours, told apart by the background the panel gave its palette.
const Theme::Colors &colorsOf(const QPalette &palette)
{
    // Both sets are static so that the returned reference stays valid after the call.
    static const Theme::Colors light = Theme::lightColors();
    static const Theme::Colors dark = Theme::darkColors();
    return palette.color(QPalette::Window) == dark.textBackground ? dark : light;
}

QLocale interfaceLocale()
{
    return QLocale(L10n::language() == AppLanguage::en ? QLocale::English : QLocale::Russian);
}

} // namespace

// The strings kept in the settings. fromRawValue() reads them back by comparing with this same
// function, so the two directions cannot drift apart, but changing a string orphans values already
// stored.
QString HistoryChart::rawValue(Range range)
{
    switch (range) {
    case Range::day: return u"1d"_s;
    case Range::week: return u"1w"_s;
    case Range::month: return u"1m"_s;
    case Range::year: return u"1y"_s;
    case Range::all: return u"all"_s;
    }
    return u"1w"_s;
}

std::optional<HistoryChart::Range> HistoryChart::fromRawValue(const QString &raw)
{
    for (Range range : ranges) {
        if (rawValue(range) == raw)
            return range;
    }
    return std::nullopt;
}

HistoryChart::Range HistoryChart::storedRange()
{
    // A missing setting becomes an empty string, which matches no range, so missing and unknown
    // values both end as a week.
    return fromRawValue(Config::read(Keys::historyRange).value_or(QString())).value_or(Range::week);
}

// The start is counted back in fixed 24-hour days, not calendar months or years. No value means
// the query gets no lower bound.
std::optional<qint64> HistoryChart::rangeStartMs(Range range, qint64 nowMs)
{
    switch (range) {
    case Range::day: return nowMs - dayMs;
    case Range::week: return nowMs - 7 * dayMs;
    case Range::month: return nowMs - 30 * dayMs;
    case Range::year: return nowMs - 365 * dayMs;
    case Range::all: return std::nullopt;
    }
    return std::nullopt;
}

// Maps a series in time order onto the area, keeping at most one point per pixel column. Fewer
// than two points, or two that share one column, cannot make a line and give an empty list.
QList<HistoryChart::Point> HistoryChart::points(const QList<HistoryPoint> &series, const QRectF &area)
{
    const int columns = int(std::floor(area.width()));
    if (series.size() < 2 || columns < 1)
        return {};
    const qint64 first = series.first().t;
    // At least 1, so a series whose points all have the same time does not divide by zero.
    const qint64 span = std::max<qint64>(1, series.last().t - first);
    QList<Point> result;
    int lastColumn = -1;
    for (const HistoryPoint &point : series) {
        const double share = std::clamp(double(point.t - first) / double(span), 0.0, 1.0);
        // Rounds to the nearest column. In an area 306 wide a point halfway through the time has
        // share 0.5, and 0.5 × 305 + 0.5 gives column 153.
        const int column = int(std::floor(share * (columns - 1) + 0.5));
        const QPointF at(area.left() + column, 0);
        // The later point of a column replaces the earlier one, so the line ends on the newest
        // value.
        if (column == lastColumn)
            result.last() = {at, point};
        else
            result.append({at, point});
        lastColumn = column;
    }
    if (result.size() < 2)
        return {};
    // The vertical scale comes from the points that were kept, so a peak dropped with its column
    // does not stretch it.
    double low = result.first().source.total;
    double high = low;
    for (const Point &point : std::as_const(result)) {
        low = std::min(low, point.source.total);
        high = std::max(high, point.source.total);
    }
    for (Point &point : result) {
        // The lowest total lies on the bottom edge and the highest on the top. A flat series has
        // no height to divide by and runs through the middle.
        const double share = high > low ? (point.source.total - low) / (high - low) : 0.5;
        point.at.setY(area.bottom() - share * area.height());
    }
    return result;
}

std::optional<HistoryChart::Change> HistoryChart::change(const QList<HistoryPoint> &series)
{
    if (series.size() < 2)
        return std::nullopt;
    const double base = series.first().total;
    const double amount = series.last().total - base;
    // From 200 to 250 the amount is 50 and the percent 25. A zero base has no meaningful
    // percentage and reports 0.
    return Change{amount, base == 0 ? 0 : amount / base * 100};
}

HistoryChart::HistoryChart(HistoryQuery query, QWidget *parent)
    : QWidget(parent)
    , m_query(std::move(query))
    , m_range(storedRange())
{
    setObjectName(u"historyChart"_s);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_switch = new Ui::SegmentedControl(this);
    m_switch->setObjectName(u"rangeSwitch"_s);
    m_switch->setFont(Theme::font(TextStyle::caption));
    // The titles must exist before a segment can be selected. Their order, the order of `ranges`
    // and the enum's values have to agree, because the index is cast from one to the other.
    retranslate();
    m_switch->setCurrentIndex(int(m_range));
    connect(m_switch, &Ui::SegmentedControl::activated, this, [this](int index) { setRange(ranges.at(index)); });
    // Read and drawn on the next pass of the loop: after the load that made this chart has
    // recorded its point, and before the popover opens, so opening it only copies the picture.
    QTimer::singleShot(0, this, [this] {
        // The timer has this chart as its context, so nothing runs if the chart is destroyed
        // first. The colour and ratio are chosen as in painting, so that paintEvent() can reuse
        // the picture.
        ensureLoaded();
        if (!m_points.isEmpty()) {
            const Theme::Colors &colors = colorsOf(palette());
            plotPicture(m_change && m_change->amount < 0 ? colors.red : colors.green, colors.dark, devicePixelRatioF());
        }
    });
}

void HistoryChart::retranslate()
{
    m_switch->setItems({L10n::t(u"1Д"_s, u"1D"_s), L10n::t(u"1Н"_s, u"1W"_s), L10n::t(u"1М"_s, u"1M"_s),
                        L10n::t(u"1Г"_s, u"1Y"_s), L10n::t(u"Всё"_s, u"All"_s)});
    m_switch->setToolTip(L10n::t(u"Период графика стоимости"_s, u"The chart's period"_s));
    // Segments just wide enough for the widest title, so the change beside them has room.
    const QFontMetrics metrics(m_switch->font());
    int widest = 0;
    for (const QString &title : m_switch->items())
        widest = std::max(widest, metrics.horizontalAdvance(title));
    // With five titles, the widest 20 pixels, the switch becomes 5 × (20 + 14) = 170 wide. The
    // plot's top follows from the height set here.
    m_switch->resize(int(m_switch->items().size()) * (widest + 14), m_switch->sizeHint().height() - 2);
}

void HistoryChart::setRange(Range range, bool remember)
{
    if (remember) {
        // A week is what storedRange() falls back to, so it is stored as the absence of the key.
        if (range == Range::week)
            Config::remove(Keys::historyRange.name);
        else
            Config::write(Keys::historyRange, rawValue(range));
    }
    if (range == m_range)
        return;
    m_range = range;
    m_switch->setCurrentIndex(int(range));
    // Nothing is queried here; the repaint requested below loads the new range. The hover goes at
    // once, since its index belongs to the old points.
    m_loaded = false;
    m_hover.reset();
    update();
}

void HistoryChart::setMasked(bool masked)
{
    if (masked == m_masked)
        return;
    m_masked = masked;
    // A repaint is enough: the texts are made anew each time, and the line's picture holds no
    // amounts.
    update();
}

// The reference is to the chart's own list, whose contents the next load replaces.
const QList<HistoryPoint> &HistoryChart::series()
{
    ensureLoaded();
    return m_series;
}

QRectF HistoryChart::plotRect() const
{
    const qreal top = m_switch->height() + gap;
    // Before its first layout the chart reckons with the width the panel gives it.
    const int w = testAttribute(Qt::WA_Resized) ? width() : sizeHint().width();
    // Half the line's width inside every edge, so the line is never cut.
    return QRectF(0, top, w, plotHeight).adjusted(1, 1, -1, -1);
}

void HistoryChart::ensureLoaded()
{
    const QRectF area = plotRect();
    const int columns = int(std::floor(area.width()));
    // The width counts as well as the flag, because both the query and the reduction depend on the
    // number of columns. Resizing therefore reloads, while repainting at the same width does not.
    if (m_loaded && columns == m_loadedColumns)
        return;
    m_loaded = true;
    m_loadedColumns = columns;
    const qint64 now = Clock::now().toMSecsSinceEpoch();
    // Without a query, or with no width, the series is empty and the chart shows its note instead
    // of a line.
    m_series = m_query && columns > 0 ? m_query(rangeStartMs(m_range, now), now, columns) : QList<HistoryPoint>();
    m_points = points(m_series, area);
    // The change is kept only when there is a line to go with it. It is taken from the full
    // series, not from the reduced points.
    m_change = m_points.isEmpty() ? std::nullopt : change(m_series);
    m_hover.reset();
    m_plot = QPixmap();
}

// Needs at least two points in m_points; callers check for an empty list before calling.
QPixmap HistoryChart::plotPicture(const QColor &line, bool dark, qreal ratio)
{
    if (!m_plot.isNull() && m_plotColor == line && m_plot.devicePixelRatio() == ratio)
        return m_plot;
    const QRectF area = plotRect();
    // The plot area plus the one-pixel margin that plotRect() took off. paintEvent() places the
    // picture at this same top-left corner, so the two must change together.
    const QRectF frame(0, area.top() - 1, area.right() + 1, area.height() + 2);
    QPixmap picture((frame.size() * ratio).toSize());
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(-frame.topLeft());
    QPainterPath path(m_points.first().at);
    for (qsizetype i = 1; i < m_points.size(); ++i)
        path.lineTo(m_points[i].at);
    // The fill is the line closed along the bottom edge. It is painted first so that the line lies
    // over it.
    QPainterPath fill = path;
    fill.lineTo(m_points.last().at.x(), area.bottom() + 1);
    fill.lineTo(m_points.first().at.x(), area.bottom() + 1);
    fill.closeSubpath();
    QColor top = line;
    top.setAlphaF(dark ? 0.28f : 0.18f);
    QColor bottom = line;
    bottom.setAlphaF(0);
    QLinearGradient gradient(0, area.top(), 0, area.bottom());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    painter.fillPath(fill, gradient);
    painter.setPen(QPen(line, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
    // Painting has to end before the pixmap is copied into the cache.
    painter.end();
    m_plot = picture;
    m_plotColor = line;
    return m_plot;
}

QString HistoryChart::changeText() const
{
    if (!m_change)
        return QString();
    const QString amount = m_masked ? maskedAmount : Format::rub(m_change->amount);
    // Masking hides the amount and its plus sign, but the percentage remains.
    return (m_change->amount > 0 && !m_masked ? u"+"_s : QString()) + amount + u"  "_s + Format::pct(m_change->percent);
}

QString HistoryChart::hoverText() const
{
    if (!m_hover)
        return QString();
    const HistoryPoint &point = m_points.at(*m_hover).source;
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(point.t).toLocalTime();
    const QLocale locale = interfaceLocale();
    // The finer the range, the finer the time: the hour alone within a day, the date and hour for
    // a week or month, the date with its year for longer ranges.
    const QString time = m_range == Range::day ? locale.toString(when, u"HH:mm"_s)
                         : m_range == Range::year || m_range == Range::all
                             ? locale.toString(when, u"d MMM yyyy"_s)
                             : locale.toString(when, u"d MMM, HH:mm"_s);
    return (m_masked ? maskedAmount : Format::rub(point.total)) + u" · "_s + time;
}

QSize HistoryChart::sizeHint() const
{
    // Uses the switch's hint, not its current height. The width is also what plotRect() assumes
    // before the first layout, so the picture prepared early fits if the chart gets that width.
    return QSize(308, m_switch->sizeHint().height() + gap + plotHeight);
}

QSize HistoryChart::minimumSizeHint() const
{
    return QSize(m_switch->minimumSizeHint().width(), sizeHint().height());
}

void HistoryChart::resizeEvent(QResizeEvent *)
{
    m_switch->move(0, 0);
}

void HistoryChart::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

void HistoryChart::paintEvent(QPaintEvent *)
{
    ensureLoaded();
    const Theme::Colors &colors = colorsOf(palette());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = plotRect();

    if (m_points.isEmpty()) {
        painter.setFont(Theme::font(TextStyle::caption));
        painter.setPen(colors.tertiary);
        painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap,
                         L10n::t(u"История появится после нескольких обновлений"_s,
                                 u"History appears after a few updates"_s));
        return;
    }

    // Red is for a loss only; an unchanged value is drawn in green.
    const QColor line = m_change && m_change->amount < 0 ? colors.red : colors.green;
    // Beside the switch: the range's change, in its colour.
    painter.setFont(Theme::font(TextStyle::caption, QFont::DemiBold, true));
    painter.setPen(line);
    const QRectF beside(m_switch->width() + 8, 0, width() - m_switch->width() - 8, m_switch->height());
    painter.drawText(beside, Qt::AlignRight | Qt::AlignVCenter, changeText());

    // The line is drawn once into a picture; openings and hovering only copy it. Its pixels are
    // those of the device painted on (a picture of the panel at twice the size, too).
    const QPaintDevice *target = painter.paintEngine() ? painter.paintEngine()->paintDevice() : painter.device();
    painter.drawPixmap(QPointF(0, area.top() - 1), plotPicture(line, colors.dark, target->devicePixelRatioF()));

    if (!m_hover)
        return;
    const QPointF at = m_points.at(*m_hover).at;
    painter.setPen(QPen(colors.tertiary, 1));
    painter.drawLine(QPointF(at.x(), area.top()), QPointF(at.x(), area.bottom()));
    painter.setPen(Qt::NoPen);
    painter.setBrush(line);
    painter.drawEllipse(at, 3, 3);

    // The value and the time in a small box at the top of the plot, beside the pointer.
    painter.setFont(Theme::font(TextStyle::caption2, QFont::Normal, true));
    const QString text = hoverText();
    const QFontMetricsF metrics(painter.font());
    const QSizeF size(metrics.horizontalAdvance(text) + 12, metrics.height() + 6);
    qreal left = at.x() + 6;
    // Near the right edge the box flips to the left of the point. With the edge at 307, a point at
    // 290 and a box 100 wide, 296 + 100 does not fit, so the box starts at 184.
    if (left + size.width() > area.right())
        left = at.x() - 6 - size.width();
    // A box wider than the plot starts at its left edge. The inner max keeps the upper bound from
    // falling below the lower one, which std::clamp requires.
    left = std::clamp(left, area.left(), std::max(area.left(), area.right() - size.width()));
    const QRectF box(QPointF(left, area.top()), size);
    Ui::paintRoundedBox(painter, box, 5, colors.textBackground, colors.separator, 1);
    painter.setPen(colors.text);
    painter.drawText(box, Qt::AlignCenter, text);
}

void HistoryChart::hoverAt(qreal x)
{
    std::optional<int> nearest;
    qreal distance = 0;
    for (qsizetype i = 0; i < m_points.size(); ++i) {
        const qreal d = std::abs(m_points[i].at.x() - x);
        // The strict comparison keeps the left point on a tie: between points at 10 and 20, x = 15
        // picks 10.
        if (!nearest || d < distance) {
            nearest = int(i);
            distance = d;
        }
    }
    // Moves that stay nearest to the same point cause no repaint.
    if (nearest != m_hover) {
        m_hover = nearest;
        update();
    }
}

void HistoryChart::mouseMoveEvent(QMouseEvent *event)
{
    // The range may have changed since the last paint, so the points are brought up to date before
    // one is picked.
    ensureLoaded();
    const QPointF position = event->position();
    // The gap under the switch counts as part of the plot, so the readout appears slightly before
    // the pointer reaches the line's area.
    if (plotRect().adjusted(0, -gap, 0, 0).contains(position))
        hoverAt(position.x());
    else if (m_hover) {
        m_hover.reset();
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void HistoryChart::leaveEvent(QEvent *event)
{
    // Leaving the widget sends no further move to clear the readout, so it is cleared here.
    if (m_hover) {
        m_hover.reset();
        update();
    }
    QWidget::leaveEvent(event);
}

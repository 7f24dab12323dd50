/*
 * Makes and paints the small building blocks of the panels: layouts without margins, labels,
 * rounded boxes and a few custom widgets. The widgets read their colours from the palette each
 * time they paint, so they keep no colour of their own. In ElidingLabel, layoutLines() decides how
 * the text is broken and cut; painting, the height of a wrapped label, the elision test and the
 * tooltip all rest on it, so they agree for a given width. Its result is not stored, which is why
 * a resize needs no bookkeeping.
 */
#include "ui/Widgets.h"

#include <QBoxLayout>
#include <QPainterPath>

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>
#include <QHelpEvent>

#include <cmath>

using namespace Qt::StringLiterals;

namespace Ui {

void paintRoundedBox(QPainter &painter, const QRectF &rect, qreal radius, const QColor &fill,
                     const QColor &border, qreal lineWidth)
{
    // The render hint, the pen and the brush stay changed on return, so a caller that goes on
    // drawing sets its own.
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(rect, radius, radius);
    painter.fillPath(shape, fill);
    // A pen is centred on its path, so the outline moves in by half its width. With a line of 2 on
    // a box 100 wide it runs from 1 to 99 and its stroke covers 0 to 2 and 98 to 100. The radius
    // shrinks by the same half, which keeps the stroke's outer edge on the corner of the fill.
    const qreal half = lineWidth / 2;
    painter.setPen(QPen(border, lineWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect.adjusted(half, half, -half, -half), radius - half, radius - half);
}

// The layout is installed by its constructor and then belongs to the widget. Qt refuses a second
// layout on the same widget, so this is for a widget that has none yet.
QVBoxLayout *vbox(QWidget *widget, int spacing)
{
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QHBoxLayout *hbox(QWidget *widget, int spacing)
{
    auto *layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}


namespace {
const QChar kEllipsis(0x2026);
} // namespace

QLabel *makeLabel(const QString &text, Theme::TextStyle style, QFont::Weight weight,
                  std::optional<Theme::Role> role, bool monospacedDigits, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // QLabel's default format, Qt::AutoText, guesses from the content whether a text is markup; a
    // name containing tags would lose them.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(Theme::font(style, weight, monospacedDigits));
    if (role)
        Theme::setRole(label, *role);
    return label;
}

// Takes the weight that belongs to the style and leaves the digits proportional.
QLabel *makeLabel(const QString &text, Theme::TextStyle style, std::optional<Theme::Role> role,
                  QWidget *parent)
{
    return makeLabel(text, style, Theme::defaultWeight(style), role, false, parent);
}

// ---- ElidingLabel ------------------------------------------------------------------------

ElidingLabel::ElidingLabel(const QString &text, int maxLines, QWidget *parent)
    : QWidget(parent)
    , m_maxLines(qMax(0, maxLines))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Only a label of exactly one line has a height that does not depend on its width. For the
    // others the policy tells the layout to ask heightForWidth(); it must agree with
    // hasHeightForWidth().
    policy.setHeightForWidth(m_maxLines != 1);
    setSizePolicy(policy);
    setText(text);
}

void ElidingLabel::setText(const QString &text)
{
    // The same text again costs no new layout, provided the accessible name is still there; if it
    // was emptied, it is set once more.
    if (text == m_text && !accessibleName().isEmpty())
        return;
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void ElidingLabel::setMaxLines(int maxLines)
{
    // A negative count means no limit, like 0. Going from one line to several, or back, also
    // switches the height-for-width policy, so the two are updated together.
    m_maxLines = qMax(0, maxLines);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(m_maxLines != 1);
    setSizePolicy(policy);
    updateGeometry();
    update();
}

QStringList ElidingLabel::linesForWidth(int width) const
{
    return layoutLines(width, nullptr);
}

// Breaks the text with QTextLayout and, if there are more lines than allowed, rebuilds the last
// kept one with an ellipsis. With five pieces and a maximum of 2, pieces 0 and 1 are kept and
// piece 1 is replaced by the elided rest. An empty text gives no lines; `elided` may be null.
QStringList ElidingLabel::layoutLines(int width, bool *elided) const
{
    if (elided)
        *elided = false;
    QStringList result;
    if (m_text.isEmpty())
        return result;
    const QFontMetrics metrics(font());
    width = qMax(1, width);

    QString text = m_text;
    // QTextLayout breaks at U+2028, not at a newline, so hard breaks are converted. The pair goes
    // first, or its carriage return would be left in the line.
    text.replace(u"\r\n"_s, u"\n"_s);
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);

    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    // Positions refer to the converted `text`, not to m_text: each shortened line ending shifts
    // what follows.
    struct Piece { int start; int length; };
    QList<Piece> pieces;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // A line receives its text when its width is set, so its start and length are read only
        // afterwards.
        line.setLineWidth(width);
        pieces.append({line.textStart(), line.textLength()});
    }
    layout.endLayout();

    // Drops the separator and the trailing spaces that a line carries with it. A blank line
    // becomes an empty string but still counts as a line.
    const auto pieceText = [&](const Piece &piece) {
        QString s = text.mid(piece.start, piece.length);
        while (!s.isEmpty() && (s.back() == QChar::LineSeparator || s.back().isSpace()))
            s.chop(1);
        return s;
    };

    // Without a maximum the limit equals the number of pieces, so the cut below cannot happen.
    const int limit = m_maxLines > 0 ? m_maxLines : int(pieces.size());
    for (int i = 0; i < pieces.size() && i < limit; ++i)
        result.append(pieceText(pieces[i]));

    if (pieces.size() > limit && limit > 0) {
        // Text is left over: the last shown line ends in "…".
        const Piece &last = pieces[limit - 1];
        const QString own = pieceText(last);
        // A line that ends at a hard break keeps to its own text: "Total" followed by a line
        // "Details" becomes "Total…", not "Total Det…", as long as the ellipsis fits.
        const bool endsAtBreak = text.mid(last.start, last.length).endsWith(QChar::LineSeparator);
        QString shown;
        if (endsAtBreak && metrics.horizontalAdvance(own + kEllipsis) <= width) {
            shown = own + kEllipsis;
        } else {
            // Everything from this line's start is elided as one line, so it is filled as far as
            // the width allows, even with part of a word that wrapping had moved down.
            QString rest = text.mid(last.start);
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            shown = metrics.elidedText(rest, Qt::ElideRight, width);
            // elidedText() returns a text that fits unchanged, without a mark; the line's own text
            // is then used with ellipses already appended.
            if (!shown.endsWith(kEllipsis))
                shown = metrics.elidedText(own + kEllipsis + kEllipsis, Qt::ElideRight, width);
        }
        result[limit - 1] = shown;
        if (elided)
            *elided = true;
    }
    return result;
}

bool ElidingLabel::isElided() const
{
    bool elided = false;
    layoutLines(width(), &elided);
    return elided;
}

// The widest hard line, unwrapped, plus one pixel: lines of 40 and 72 give 73. The advance is in
// whole pixels while layout works in fractions, so the extra pixel leaves some room.
int ElidingLabel::naturalWidth() const
{
    const QFontMetrics metrics(font());
    int widest = 0;
    const QStringList hardLines = QString(m_text).replace(u"\r\n"_s, u"\n"_s).split(QLatin1Char('\n'));
    for (const QString &line : hardLines)
        widest = qMax(widest, metrics.horizontalAdvance(line));
    return widest + 1;
}

QSize ElidingLabel::sizeHint() const
{
    const int width = naturalWidth();
    return QSize(width, heightForWidth(width));
}

QSize ElidingLabel::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    // A text narrower than the ellipsis asks for no more than its own width.
    const int width = qMin(naturalWidth(), metrics.horizontalAdvance(kEllipsis) + 1);
    return QSize(width, metrics.height());
}

bool ElidingLabel::hasHeightForWidth() const
{
    return m_maxLines != 1;
}

int ElidingLabel::heightForWidth(int width) const
{
    const QFontMetrics metrics(font());
    // An empty text still takes the height of one line. Three lines with a height of 15 and a
    // spacing of 18 give 15 + 2 × 18 = 51.
    const int lines = m_maxLines == 1 ? 1 : qMax(1, int(linesForWidth(width).size()));
    return metrics.height() + (lines - 1) * metrics.lineSpacing();
}

void ElidingLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics metrics(font());
    // drawText() takes the baseline, so the first line starts one ascent down; the step matches
    // the one in heightForWidth().
    int y = metrics.ascent();
    for (const QString &line : displayedLines()) {
        painter.drawText(QPoint(0, y), line);
        y += metrics.lineSpacing();
    }
}

void ElidingLabel::changeEvent(QEvent *event)
{
    // The size hints come from the font's metrics, so the layout has to ask for them again.
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

// Answers what a hover would show without showing it; it must keep the same precedence as event().
QString ElidingLabel::effectiveToolTip() const
{
    if (!toolTip().isEmpty())
        return toolTip();
    return isElided() ? m_text : QString();
}

bool ElidingLabel::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        if (!isElided()) {
            event->ignore(); // the parent's tooltip, if any
            return false;
        }
        auto *help = static_cast<QHelpEvent *>(event);
        // As rich text, so that markup in the text (an account name, a server's message) shows as typed.
        QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(m_text, Qt::WhiteSpaceNormal), this);
        return true;
    }
    return QWidget::event(event);
}

// ---- Divider -----------------------------------------------------------------------------

Divider::Divider(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"divider"_s);
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The role supplies the WindowText colour that paintEvent() fills with.
    Theme::setRole(this, Theme::Role::separator);
}

QSize Divider::sizeHint() const
{
    return QSize(10, 1);
}

void Divider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::WindowText));
}

// ---- SymbolView --------------------------------------------------------------------------

SymbolView::SymbolView(Theme::Symbol symbol, int size, QWidget *parent)
    : QWidget(parent)
    , m_symbol(symbol)
    , m_size(size)
{
    setFixedSize(size, size);
}

void SymbolView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The group depends on the enabled state alone, so the symbol does not change when its window
    // loses focus.
    const QColor color = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
    // The device's ratio, not the widget's: rendered into a 2× image, the symbol is drawn at 2×.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : devicePixelRatioF();
    // The larger ratio wins: a 1× image painted from a 2× screen still gets the 2× pixmap, scaled
    // into the same rectangle.
    painter.drawPixmap(QRect(0, 0, m_size, m_size), Theme::pixmap(m_symbol, color, m_size, qMax(ratio, devicePixelRatioF())));
}

// ---- IconButton --------------------------------------------------------------------------

IconButton::IconButton(Theme::Symbol symbol, QWidget *parent)
    : QToolButton(parent)
    , m_symbol(symbol)
{
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setAutoRaise(false);
    setFocusPolicy(Qt::StrongFocus);
    setIconSize(QSize(14, 14));
    setCursor(Qt::ArrowCursor);
    // A placeholder icon, so the style sizes the button for an icon; the tinted one is made
    // when the button is drawn. The placeholder itself is never drawn, so it is the source
    // picture, not rendered: a hidden button renders nothing.
    setIcon(Theme::sourceIcon(symbol));
}

void IconButton::setHelp(const QString &text)
{
    setToolTip(text);
    // The button shows no text, so a screen reader depends on this name.
    setAccessibleName(text);
}

void IconButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    const QColor tint = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    // The tinted icon goes into the option only; calling setIcon() while painting would request
    // another repaint.
    option.icon = Theme::icon(m_symbol, tint, iconSize().width());
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
}

// ---- Spinner -----------------------------------------------------------------------------

Spinner::Spinner(int size, QWidget *parent)
    : QWidget(parent)
    , m_size(size)
    , m_timer(new QTimer(this))
{
    setFixedSize(size, size);
    // Twelve steps of 80 ms make one turn in 0.96 s.
    m_timer->setInterval(80);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % 12;
        update();
    });
}

bool Spinner::isAnimating() const
{
    return m_timer->isActive();
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor base = palette().color(QPalette::WindowText);
    const qreal centre = m_size / 2.0;
    const qreal outer = m_size / 2.0 - 1.0;
    const qreal inner = outer * 0.5;
    for (int i = 0; i < 12; ++i) {
        QColor color = base;
        // Adding 12 keeps the operand of % from going negative: step 2 and spoke 11 give age 3 and
        // an opacity of about 0.79. The oldest spoke, age 11, stays visible at about 0.21.
        const int age = (m_step - i + 12) % 12; // 0: the leading spoke
        color.setAlphaF(float(1.0 - age / 14.0));
        QPen pen(color, qMax(1.5, m_size / 10.0), Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        // Spokes are 30 degrees apart, clockwise from the top; y is subtracted because it grows
        // downwards, so spoke 3 points right.
        const qreal angle = i * M_PI / 6.0;
        painter.drawLine(QPointF(centre + inner * std::sin(angle), centre - inner * std::cos(angle)),
                         QPointF(centre + outer * std::sin(angle), centre - outer * std::cos(angle)));
    }
}

// The timer runs between show and hide only, so a hidden spinner causes no wake-ups; m_step is
// kept and the turn resumes where it stopped.
void Spinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer->start();
}

void Spinner::hideEvent(QHideEvent *event)
{
    m_timer->stop();
    QWidget::hideEvent(event);
}

// ---- iconLabel ---------------------------------------------------------------------------

QWidget *iconLabel(Theme::Symbol symbol, const QString &title, Theme::TextStyle style,
                   QFont::Weight weight, std::optional<Theme::Role> role, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto *icon = new SymbolView(symbol, Theme::pointSize(style) + 2, box);
    icon->setObjectName(u"icon"_s);
    auto *label = makeLabel(title, style, weight, std::nullopt, false, box);
    label->setObjectName(u"title"_s);
    if (role)
        Theme::setRole(box, *role); // the icon and the title inherit the colour from the box
    layout->addWidget(icon, 0, Qt::AlignVCenter);
    layout->addWidget(label, 0, Qt::AlignVCenter);
    // The stretch takes the surplus width and keeps the icon and title together at the leading
    // edge.
    layout->addStretch(1);
    return box;
}

} // namespace Ui

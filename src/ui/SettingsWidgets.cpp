/*
 * Paints and runs the small controls a settings panel is built from, on Qt's button, line edit,
 * combo box and plain widget classes. What the user does and what code sets take separate paths: a
 * press on a broker row only reports a click and waits for setSelected(), while the segmented
 * control funnels mouse and arrow keys through choose(), the one place that emits activated().
 * Sizes, painting and hit testing share the same geometry helpers, so a change to one of those
 * moves all that depend on it. Colours are read from the palette at each paint, so no control
 * keeps a copy. The factory functions at the end set name, font and, for the interactive ones,
 * focus policy.
 */
#include "ui/SettingsWidgets.h"

#include "core/Localization.h"
#include "ui/BankBadge.h"
#include "ui/Widgets.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QVBoxLayout>
#include <QWheelEvent>

using namespace Qt::StringLiterals;

namespace Ui {

namespace {

// The colour is taken by value, so the caller's stays unchanged. The alpha given replaces the one
// the colour had; it is not multiplied with it.
QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

// `over` at `amount` laid on `base`, opaque.
QColor mixed(const QColor &base, const QColor &over, qreal amount)
{
    // Each channel moves from base towards over by the given share: white 1.0 under black 0.0 at
    // 0.22 gives 1.0 + (0.0 - 1.0) * 0.22 = 0.78. An amount of 0 returns base and 1 returns over;
    // alpha is left out of the sum.
    return QColor::fromRgbF(float(base.redF() + (over.redF() - base.redF()) * amount),
                            float(base.greenF() + (over.greenF() - base.greenF()) * amount),
                            float(base.blueF() + (over.blueF() - base.blueF()) * amount));
}

// The palette group a control is drawn with.
QPalette::ColorGroup groupOf(const QWidget *widget)
{
    // Inactive is never returned, so an enabled control keeps its full colours while its window is
    // not the active one.
    return widget->isEnabled() ? QPalette::Active : QPalette::Disabled;
}

// A focus ring in the accent colour, drawn inside `rect` (the controls here fill their width,
// so there is no room outside them).
void drawFocusRing(QPainter &painter, const QRectF &rect, qreal radius, const QColor &accent)
{
    // The painter belongs to the caller, so its pen and brush are put back afterwards. The stroke
    // is 2 wide and centred on the edge of the rectangle passed in, which callers inset or outset
    // to suit their shape.
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withAlpha(accent, 0.55), 2));
    painter.drawRoundedRect(rect, radius, radius);
    painter.restore();
}

} // namespace

// ---- BankRow -----------------------------------------------------------------------------

BankRow::BankRow(Bank bank, QWidget *parent)
    : QAbstractButton(parent)
    , m_bank(bank)
{
    setObjectName(u"bankRow."_s + Banks::rawValue(bank));
    // The checked state is the row's only record of being selected. This must come before
    // setSelected(), because setChecked() does nothing on a button that is not checkable.
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(10);

    m_badge = new BankBadge(bank, badgeSize, this);
    m_badge->setObjectName(u"badge"_s);
    row->addWidget(m_badge, 0, Qt::AlignVCenter);

    auto *texts = new QWidget(this);
    auto *column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    m_title = makeLabel(QString(), Theme::TextStyle::callout, QFont::Medium, std::nullopt, false, texts);
    m_title->setObjectName(u"title"_s);
    column->addWidget(m_title);
    m_soon = makeLabel(QString(), Theme::TextStyle::caption2, Theme::Role::secondary, texts);
    m_soon->setObjectName(u"soon"_s);
    column->addWidget(m_soon);
    row->addWidget(texts, 0, Qt::AlignVCenter);
    row->addStretch(1);

    m_check = new SymbolView(Theme::Symbol::checkmarkCircleFill, Theme::pointSize(Theme::TextStyle::body) + 2, this);
    m_check->setObjectName(u"checkmark"_s);
    Theme::setRole(m_check, Theme::Role::accent);
    row->addWidget(m_check, 0, Qt::AlignVCenter);

    // The whole face is the button: presses on the pieces go to it.
    for (QWidget *piece : {static_cast<QWidget *>(m_badge), texts, static_cast<QWidget *>(m_title),
                           static_cast<QWidget *>(m_soon), m_check})
        piece->setAttribute(Qt::WA_TransparentForMouseEvents);

    // The button starts unchecked anyway; this call is what hides the check mark. The labels were
    // created empty and get their texts from retranslate(), so both calls need the child widgets
    // to exist.
    setSelected(false);
    retranslate();
}

void BankRow::setSelected(bool selected)
{
    // This can emit toggled() but not clicked(), so a listener that wants only the user's presses
    // has to use clicked(). The fill, border colour and border width all depend on the checked
    // state, hence the repaint.
    setChecked(selected);
    m_check->setVisible(selected);
    update();
}

void BankRow::retranslate()
{
    const QString title = Banks::title(m_bank);
    m_title->setText(title);
    // For an integrated broker the second label is emptied as well as hidden: the layout then
    // gives it no room, so the title sits centred beside the badge, and the accessible description
    // taken from it below becomes empty too.
    const bool comingSoon = !Banks::isIntegrated(m_bank);
    m_soon->setText(comingSoon ? L10n::t(u"скоро"_s, u"soon"_s) : QString());
    m_soon->setVisible(comingSoon);
    m_badge->retranslate();
    setAccessibleName(title);
    setAccessibleDescription(m_soon->text());
}

QColor BankRow::fillColor() const
{
    // The tint is translucent, so what lies behind the row shows through it when selected; the
    // unselected fill is the palette's own base colour.
    if (isSelected())
        return withAlpha(palette().color(QPalette::Active, QPalette::Highlight), 0.12);
    return palette().color(QPalette::Active, QPalette::Base);
}

QColor BankRow::borderColor() const
{
    if (isSelected())
        return palette().color(QPalette::Active, QPalette::Highlight);
    return withAlpha(palette().color(QPalette::Active, QPalette::WindowText), 0.08);
}

void BankRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRectF outer = QRectF(rect());
    Ui::paintRoundedBox(painter, outer, cornerRadius, fillColor(), borderColor(), borderWidth());

    // The ring sits 3 inside the edge, and its radius shrinks by the same 3 (10 to 7) so that its
    // corners stay parallel to the row's.
    if (hasFocus())
        drawFocusRing(painter, outer.adjusted(3, 3, -3, -3), cornerRadius - 3,
                      palette().color(QPalette::Active, QPalette::Highlight));
}

// ---- Switch ------------------------------------------------------------------------------

Switch::Switch(QWidget *parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setFont(Theme::font(Theme::TextStyle::body));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Leaves room for the track, the gap and the free margin at the right: a width of 300 gives the
// title 300 - 32 - 12 - 2 = 254. The floor of 1 keeps the rectangle from turning empty or negative
// in a very narrow widget.
QRect Switch::textRect(int width, int height) const
{
    return QRect(0, 0, qMax(1, width - trackWidth - gap - 2), height);
}

// With a width of 300 and a height of 22 the track starts at x 266, ends 2 short of the right edge
// and has 2 free above and below.
QRect Switch::trackRect() const
{
    // 2 free around the track for the focus ring.
    return QRect(width() - trackWidth - 2, (height() - trackHeight) / 2, trackWidth, trackHeight);
}

// Measures the title wrapped to the width it will be painted in; the height of 10000 is just ample
// room for the lines. Both use textRect(), so the measured and the painted line breaks agree. A
// short or empty title still gets 22, the track plus 2 above and below.
int Switch::heightForWidth(int width) const
{
    const QFontMetrics metrics(font());
    const QRect text = metrics.boundingRect(textRect(width, 10000), Qt::TextWordWrap | Qt::AlignLeft, this->text());
    return qMax(trackHeight + 4, text.height());
}

// The width that fits the title on one line, with 2 to spare: a title 100 wide asks for 100 + 12 +
// 32 + 4 = 148, of which textRect() gives it 102.
QSize Switch::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int width = metrics.horizontalAdvance(text()) + gap + trackWidth + 4;
    return QSize(width, heightForWidth(width));
}

// Keeps 40 for the title, which wraps when the switch is made narrower than its hint.
QSize Switch::minimumSizeHint() const
{
    return QSize(trackWidth + gap + 40, trackHeight + 4);
}

// The size hints are computed from the font, so the layout has to ask for them again when it
// changes.
void Switch::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QAbstractButton::changeEvent(event);
}

void Switch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette::ColorGroup group = groupOf(this);
    const QColor text = palette().color(group, QPalette::WindowText);
    const QColor accent = palette().color(group, QPalette::Highlight);

    painter.setFont(font());
    painter.setPen(text);
    painter.drawText(textRect(width(), height()), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter, this->text());

    // As a QRectF the track's right() is its true edge, left plus width, where QRect::right()
    // would be one less; the knob position below relies on that.
    const QRectF track = QRectF(trackRect());
    const qreal radius = track.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? accent : withAlpha(palette().color(QPalette::Active, QPalette::WindowText), 0.18));
    painter.drawRoundedRect(track, radius, radius);

    // The knob is 18 - 4 = 14 across and keeps 2 from the track's edge at either end, so it starts
    // at left + 2 when off and at left + 32 - 2 - 14 = left + 16 when on.
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    const QRectF knobRect(x, track.top() + 2, knob, knob);
    painter.setBrush(QColor(Qt::white));
    painter.setPen(QPen(withAlpha(QColor(Qt::black), 0.12), 0.5));
    painter.drawEllipse(knobRect);

    if (hasFocus())
        drawFocusRing(painter, track.adjusted(-2, -2, 2, 2), radius + 2,
                      palette().color(QPalette::Active, QPalette::Highlight));
}

// ---- SegmentedControl --------------------------------------------------------------------

SegmentedControl::SegmentedControl(QWidget *parent)
    : QWidget(parent)
{
    // A plain QWidget takes no focus by default, and without it the arrow keys would not reach
    // keyPressEvent().
    setFocusPolicy(Qt::StrongFocus);
    setFont(Theme::font(Theme::TextStyle::body));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// A shorter list pulls the selection back to its last segment without emitting activated(): index
// 2 with two new titles becomes 1, and an empty list gives -1. A control with no selection stays
// that way when titles arrive, until an index is set or chosen.
void SegmentedControl::setItems(const QStringList &titles)
{
    if (titles == m_items)
        return;
    m_items = titles;
    if (m_current >= count())
        m_current = count() - 1;
    updateAccessibleText();
    updateGeometry();
    update();
}

// An index of -1 clears the selection; anything else outside the list is ignored, so the titles
// have to be set before the index.
void SegmentedControl::setCurrentIndex(int index)
{
    if (index < -1 || index >= count() || index == m_current)
        return;
    m_current = index;
    updateAccessibleText();
    update();
}

// Unlike setCurrentIndex() this refuses -1, so stepping off either end changes nothing and does
// not wrap round. Choosing the current segment again is silent. The signal goes out last, so a
// slot that reads currentIndex() sees the new value.
void SegmentedControl::choose(int index)
{
    if (index < 0 || index >= count() || index == m_current)
        return;
    m_current = index;
    updateAccessibleText();
    update();
    emit activated(index);
}

void SegmentedControl::updateAccessibleText()
{
    setAccessibleDescription(m_current >= 0 ? m_items.at(m_current) : QString());
}

// The last segment takes what the integer division leaves over, so no strip at the right goes
// unpainted or unclickable: a width of 100 in three gives 33, 33 and 34. The range check also
// keeps an empty control from dividing by zero.
QRect SegmentedControl::segmentRect(int index) const
{
    if (index < 0 || index >= count())
        return {};
    const int each = width() / count();
    const int left = index * each;
    const int right = index == count() - 1 ? width() : left + each;
    return QRect(left, 0, right - left, height());
}

// All segments are as wide as the widest title needs, with 24 added for padding. An empty control
// is sized as if it had one segment, so its hint is not zero wide.
QSize SegmentedControl::sizeHint() const
{
    const QFontMetrics metrics(font());
    int widest = 0;
    for (const QString &item : m_items)
        widest = qMax(widest, metrics.horizontalAdvance(item));
    return QSize(qMax(1, count()) * (widest + 24), qMax(24, metrics.height() + 8));
}

// Titles do not count here: each segment may shrink to 24, and paintEvent() then elides the text.
QSize SegmentedControl::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    return QSize(qMax(1, count()) * 24, qMax(24, metrics.height() + 8));
}

void SegmentedControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette::ColorGroup group = groupOf(this);
    const QColor text = palette().color(group, QPalette::WindowText);
    const QColor accent = palette().color(group, QPalette::Highlight);
    const QColor line = withAlpha(palette().color(QPalette::Active, QPalette::WindowText), 0.15);
    constexpr qreal radius = 6;

    // The half-pixel inset puts the 1-wide outline on pixel centres, so it stays sharp and wholly
    // inside the widget.
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(line, 1));
    painter.setBrush(palette().color(group, QPalette::Button));
    painter.drawRoundedRect(outer, radius, radius);

    // Separators only between two segments that are both not selected.
    for (int i = 1; i < count(); ++i) {
        if (i == m_current || i - 1 == m_current)
            continue;
        const qreal x = segmentRect(i).left() + 0.5;
        painter.drawLine(QPointF(x, 6), QPointF(x, height() - 6));
    }

    // The selection is painted after the frame and before the titles, which would otherwise be
    // covered by the accent fill.
    if (m_current >= 0) {
        const QRectF selected = QRectF(segmentRect(m_current)).adjusted(2, 2, -2, -2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent);
        painter.drawRoundedRect(selected, radius - 2, radius - 2);
    }

    painter.setFont(font());
    const QFontMetrics metrics(font());
    for (int i = 0; i < count(); ++i) {
        const QRect segment = segmentRect(i).adjusted(4, 0, -4, 0);
        painter.setPen(i == m_current ? palette().color(group, QPalette::HighlightedText) : text);
        painter.drawText(segment, Qt::AlignCenter, metrics.elidedText(m_items.at(i), Qt::ElideRight, segment.width()));
    }

    if (hasFocus())
        drawFocusRing(painter, QRectF(rect()).adjusted(1, 1, -1, -1), radius - 1,
                      palette().color(QPalette::Active, QPalette::Highlight));
}

// Other buttons go to the base class, which leaves the event for the parent. A left press is
// accepted even when it changes nothing, so it does not also reach the panel.
void SegmentedControl::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    for (int i = 0; i < count(); ++i) {
        if (segmentRect(i).contains(event->position().toPoint())) {
            choose(i);
            break;
        }
    }
    event->accept();
}

void SegmentedControl::keyPressEvent(QKeyEvent *event)
{
    // The keypad flag is let through because arrow keys can carry it, on macOS as a rule. With
    // another modifier held, such as Shift or Ctrl, the key goes on unhandled.
    if (event->modifiers() & ~Qt::KeypadModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
    switch (event->key()) {
    case Qt::Key_Left:
        // choose() does the range check, so no test for the ends is needed here. The key is
        // accepted there as well, which keeps an arrow at the end of the row from acting on the
        // panel around it.
        choose(m_current + (rightToLeft ? 1 : -1));
        event->accept();
        return;
    case Qt::Key_Right:
        choose(m_current + (rightToLeft ? -1 : 1));
        event->accept();
        return;
    default:
        // Escape, Return and the rest go on to the panel.
        QWidget::keyPressEvent(event);
        return;
    }
}

void SegmentedControl::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

// ---- TextField ---------------------------------------------------------------------------

TextField::TextField(QWidget *parent)
    : QLineEdit(parent)
{
    // The style draws no frame and a clear base: the border and the fill are drawn here.
    setFrame(false);
    // With the resolve mask cleared, only the base colour set below counts as this field's own.
    // The other roles are still inherited, so text, window and highlight follow a change of the
    // surrounding palette.
    QPalette clear;
    clear.setResolveMask(0);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        clear.setColor(group, QPalette::Base, Qt::transparent);
    setPalette(clear);
    setTextMargins(5, 4, 5, 4);
}

// A panel counts as dark when its text is lighter than its window colour. A black window with
// white text then gives a grey of about 15 out of 255, 6 % of the way to white; a light panel's
// field takes the window colour itself.
QColor TextField::fillColor() const
{
    const QColor background = palette().color(QPalette::Active, QPalette::Window);
    const QColor text = palette().color(QPalette::Active, QPalette::WindowText);
    const bool dark = text.lightness() > background.lightness();
    return dark ? mixed(background, text, 0.06) : background;
}

// The result is opaque, mixed from window and text colour: black text on a white window gives a
// grey of 0.78.
QColor TextField::borderColor() const
{
    if (hasFocus())
        return palette().color(QPalette::Active, QPalette::Highlight);
    return mixed(palette().color(QPalette::Active, QPalette::Window),
                 palette().color(QPalette::Active, QPalette::WindowText), 0.22);
}

void TextField::paintEvent(QPaintEvent *event)
{
    {
        // The inner block ends this painter before QLineEdit::paintEvent() opens its own, since a
        // widget can have only one active painter at a time. The frame goes first so that the
        // text, cursor and selection land on top of it.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Insetting the frame by half the line keeps the whole stroke inside the widget, at either
        // thickness.
        const qreal line = hasFocus() ? 1.5 : 1.0;
        const QRectF frame = QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2);
        painter.setPen(QPen(borderColor(), line));
        painter.setBrush(fillColor());
        painter.drawRoundedRect(frame, cornerRadius, cornerRadius);
    }
    QLineEdit::paintEvent(event);
}

// ---- MenuPicker --------------------------------------------------------------------------

void MenuPicker::wheelEvent(QWheelEvent *event)
{
    // An ignored wheel event is passed on to the parent widget; calling QComboBox's own handler
    // here could change the current choice.
    event->ignore();
}

// The text is kept whatever the current index is, but appears only while that is -1. The
// accessible description is set along with it.
void MenuPicker::setTextWithoutChoice(const QString &text)
{
    if (text == m_textWithoutChoice)
        return;
    m_textWithoutChoice = text;
    setAccessibleDescription(text);
    update();
}

// Follows the same rule as paintEvent(), so the two have to be changed together.
QString MenuPicker::shownText() const
{
    return currentIndex() >= 0 ? currentText() : m_textWithoutChoice;
}

void MenuPicker::paintEvent(QPaintEvent *)
{
    // As QComboBox draws itself, with the text without choice in place of an empty label.
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    // initStyleOption() fills in the current text, so the replacement has to come after it and
    // before the label is drawn.
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    if (currentIndex() < 0)
        option.currentText = m_textWithoutChoice;
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

// A caption note in the secondary colour that wraps to as many lines as it needs.
ElidingLabel *makeNote(QWidget *parent, const QString &objectName)
{
    auto *note = new ElidingLabel(QString(), 0, parent);
    note->setObjectName(objectName);
    note->setFont(Theme::font(Theme::TextStyle::caption));
    Theme::setRole(note, Theme::Role::secondary);
    return note;
}

// The font is the caller's choice, unlike in the other factories. The field is returned as a plain
// QLineEdit, which is all a caller needs to use it, and a parent, when given, owns it.
QLineEdit *makeField(QWidget *parent, const QString &objectName, const QFont &font)
{
    auto *field = new TextField(parent);
    field->setObjectName(objectName);
    field->setFont(font);
    field->setFocusPolicy(Qt::StrongFocus);
    return field;
}

// A drop-down in the body style that Tab stops at.
MenuPicker *makePicker(QWidget *parent, const QString &objectName)
{
    auto *picker = new MenuPicker(parent);
    picker->setObjectName(objectName);
    picker->setFont(Theme::font(Theme::TextStyle::body));
    picker->setFocusPolicy(Qt::StrongFocus);
    return picker;
}

// The button has no text yet; the caller sets it, and can do so again when the language changes.
QPushButton *makeButton(QWidget *parent, const QString &objectName)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(objectName);
    button->setFont(Theme::font(Theme::TextStyle::body));
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

} // namespace Ui

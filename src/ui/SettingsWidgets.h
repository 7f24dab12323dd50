#pragma once

#include "core/Bank.h"
#include "ui/Theme.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QStringList>
#include <QWidget>

class BankBadge;
class QLabel;
class QPushButton;

// The settings panel's own controls. Each reports only what the user does (clicked, activated,
// ...); setting a value from code emits nothing the panel listens to, so loading the fields runs
// no handler. All are drawn in the colours of their palette (see Theme) and let Escape and
// Return through to the panel and the popover.
namespace Ui {

class ElidingLabel;

// One broker in the broker picker: a plain button whose whole face is the badge (28), the
// broker's title (callout, medium) with "скоро" / "soon" under the brokers not yet integrated,
// a spacer and, on the selected row, the check mark. Rounded background (radius 10): the
// accent at 12 % when selected, the text background otherwise; border drawn inside the edge:
// the accent 1.5 wide when selected, the text colour at 8 % 1 wide otherwise.
//
// Space presses it, like any button; the selection itself is the panel's to set.
class BankRow : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr int badgeSize = 28;
    static constexpr qreal cornerRadius = 10;

    explicit BankRow(Bank bank, QWidget *parent = nullptr);

    Bank bank() const { return m_bank; }
    bool isSelected() const { return isChecked(); }
    void setSelected(bool selected);

    // The texts in the current interface language.
    void retranslate();

    // The colours the row is drawn with, from its palette.
    QColor fillColor() const;
    QColor borderColor() const;
    qreal borderWidth() const { return isSelected() ? 1.5 : 1.0; }

protected:
    void paintEvent(QPaintEvent *event) override;
    // A press never unchecks the row: what is selected follows the panel's state.
    void nextCheckState() override {}

private:
    Bank m_bank;
    BankBadge *m_badge;
    QLabel *m_title;
    QLabel *m_soon;
    QWidget *m_check;
};

// A switch with its title: the title (body, wrapping) at the leading edge, the switch at the
// trailing edge. A click anywhere on it or Space flips it.
class Switch : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr int trackWidth = 32;
    static constexpr int trackHeight = 18;
    static constexpr int gap = 12;

    explicit Switch(QWidget *parent = nullptr);

    // Where the switch itself is drawn.
    QRect trackRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QRect textRect(int width, int height) const;
};

// A segmented control: one row of equal segments, exactly one selected, as wide as it is
// given. Tab gives it the focus as one control; Left and Right then move the selection.
class SegmentedControl : public QWidget
{
    Q_OBJECT
public:
    explicit SegmentedControl(QWidget *parent = nullptr);

    // Replaces the titles, keeping the selection.
    void setItems(const QStringList &titles);
    QStringList items() const { return m_items; }
    int count() const { return int(m_items.size()); }

    int currentIndex() const { return m_current; }
    // Selects from code: emits nothing.
    void setCurrentIndex(int index);

    QRect segmentRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The user chose another segment (mouse or keyboard).
    void activated(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void choose(int index);
    void updateAccessibleText();

    QStringList m_items;
    int m_current = -1;
};

// A single-line entry field with a rounded border of its own: the text colour at 22 % (the
// accent while it has the focus), whatever the platform style draws (some draw a field's frame
// in a shade of the window colour, which vanishes on a dark panel). On a dark panel the field
// is a shade lighter than the panel, as text fields are there.
class TextField : public QLineEdit
{
    Q_OBJECT
public:
    static constexpr qreal cornerRadius = 5;

    explicit TextField(QWidget *parent = nullptr);

    QColor fillColor() const;
    QColor borderColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A drop-down menu picker. The mouse wheel scrolls the panel around it instead of changing
// the choice under the pointer. A value that is not among the choices is shown as the text set
// with setTextWithoutChoice() while no choice is current (index -1), in the normal text colour;
// the list then has no choice ticked.
class MenuPicker : public QComboBox
{
    Q_OBJECT
public:
    using QComboBox::QComboBox;

    void setTextWithoutChoice(const QString &text);
    QString textWithoutChoice() const { return m_textWithoutChoice; }
    // What the closed picker shows: the current choice's title, else the text without choice.
    QString shownText() const;

protected:
    void wheelEvent(QWheelEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_textWithoutChoice;
};

// The panel's building blocks: a caption note in the secondary colour that wraps to as many
// lines as it needs, a text field, a drop-down and a button, each in the body style and stopped
// at by Tab.
ElidingLabel *makeNote(QWidget *parent, const QString &objectName);
QLineEdit *makeField(QWidget *parent, const QString &objectName, const QFont &font);
MenuPicker *makePicker(QWidget *parent, const QString &objectName);
QPushButton *makeButton(QWidget *parent, const QString &objectName);

} // namespace Ui

#pragma once

#include "ui/Theme.h"

#include <QLabel>
#include <QPixmap>
#include <QToolButton>
#include <QWidget>

class QHBoxLayout;
class QPainter;
class QTimer;
class QVBoxLayout;

// Small widgets of the popover, drawn in the colours of their palette (see Theme).
namespace Ui {

// Fills a rounded rectangle and draws its border of `lineWidth` inside the edge (cards, rows).
void paintRoundedBox(QPainter &painter, const QRectF &rect, qreal radius, const QColor &fill,
                     const QColor &border, qreal lineWidth);

// Box layouts without margins, `spacing` apart, installed on `widget`.
QVBoxLayout *vbox(QWidget *widget, int spacing);
QHBoxLayout *hbox(QWidget *widget, int spacing);

// A plain-text label in a text style; `role` marks it with a semantic colour (none: the text
// colour inherited from the panel). Rich text is never interpreted.
QLabel *makeLabel(const QString &text, Theme::TextStyle style, QFont::Weight weight,
                  std::optional<Theme::Role> role = std::nullopt, bool monospacedDigits = false,
                  QWidget *parent = nullptr);
QLabel *makeLabel(const QString &text, Theme::TextStyle style,
                  std::optional<Theme::Role> role = std::nullopt, QWidget *parent = nullptr);

// Text that wraps at word boundaries and stops after `maxLines` lines, the last one ending in
// "…" when text is left over (0: as many lines as it needs, never cut). With one line it is a
// single-line label that elides on resize; it gives up width first (its minimum is one "…").
class ElidingLabel : public QWidget
{
    Q_OBJECT
public:
    explicit ElidingLabel(const QString &text = {}, int maxLines = 0, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    int maxLines() const { return m_maxLines; }
    void setMaxLines(int maxLines);

    // The lines as drawn at `width` / at the current width.
    QStringList linesForWidth(int width) const;
    QStringList displayedLines() const { return linesForWidth(width()); }
    // Whether text is cut at the current width.
    bool isElided() const;
    // The tooltip shown on hover: the whole text while it is cut, otherwise none (the hover
    // then goes to the parent, e.g. a card's tooltip). A tooltip set with setToolTip() wins.
    QString effectiveToolTip() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;

private:
    int naturalWidth() const;
    QStringList layoutLines(int width, bool *elided) const;

    QString m_text;
    int m_maxLines = 0;
};

// A horizontal divider line of one pixel in the separator colour.
class Divider : public QWidget
{
    Q_OBJECT
public:
    explicit Divider(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A symbol drawn in the widget's WindowText colour (so setRole() colours it).
class SymbolView : public QWidget
{
    Q_OBJECT
public:
    explicit SymbolView(Theme::Symbol symbol, int size = 14, QWidget *parent = nullptr);
    Theme::Symbol symbol() const { return m_symbol; }
    QSize sizeHint() const override { return QSize(m_size, m_size); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Theme::Symbol m_symbol;
    int m_size;
};

// An icon-only button in the platform's default button style, its symbol tinted with the
// palette's ButtonText when drawn. The tooltip is also its accessible name.
class IconButton : public QToolButton
{
    Q_OBJECT
public:
    explicit IconButton(Theme::Symbol symbol, QWidget *parent = nullptr);
    Theme::Symbol symbol() const { return m_symbol; }
    // Sets the tooltip and the accessible name.
    void setHelp(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Theme::Symbol m_symbol;
};

// A small indeterminate progress spinner; animates only while visible.
class Spinner : public QWidget
{
    Q_OBJECT
public:
    explicit Spinner(int size = 16, QWidget *parent = nullptr);
    QSize sizeHint() const override { return QSize(m_size, m_size); }
    bool isAnimating() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_size;
    int m_step = 0;
    QTimer *m_timer;
};

// A label with an icon: the symbol, then the title, both in the same colour (spacing 6).
// The returned widget has the title label as child "title" and the symbol as child "icon".
QWidget *iconLabel(Theme::Symbol symbol, const QString &title, Theme::TextStyle style,
                   QFont::Weight weight, std::optional<Theme::Role> role = std::nullopt,
                   QWidget *parent = nullptr);

} // namespace Ui

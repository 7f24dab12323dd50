#pragma once

// The panel that hangs under the status item: a frameless popup that closes on a click outside
// or on Escape, sized from its content (340 wide, as tall as the content asks, never taller than
// the screen's free area; a scroll bar takes over beyond that). Closing only hides it: the
// content widget and its state stay for the next opening.
//
// Three ways of being a window:
//  - Popup (X11 and the rest): a Qt::Popup placed below the click point, or above it when the
//    click was in the lower half of the screen (a panel at the bottom), kept inside the screen's
//    available area;
//  - FocusWindow (Wayland, where a client cannot place a popup at an absolute position): a
//    frameless tool window whose minimum and maximum sizes are both the panel's size (tiling
//    compositors such as sway float such a window instead of tiling it), placed by the
//    compositor, closing when the program loses the keyboard focus and on Escape. It is raised
//    with the xdg-activation token of the request that opened it, when there is one;
//  - Standalone (no status area at all): an ordinary window titled "Vantelo".

#include <QElapsedTimer>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

class QScrollArea;
class QWindow;

class PopoverWindow : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 340;
    // Distance between the click point and the panel's edge.
    static constexpr int kGap = 4;

    enum class Mode { Popup, FocusWindow, Standalone };
    Q_ENUM(Mode)

    explicit PopoverWindow(QWidget *parent = nullptr);
    // The window kind follows `platformName` (a Qt platform plugin name) instead of the running
    // one's: tests build the Wayland window on any platform.
    explicit PopoverWindow(const QString &platformName, QWidget *parent = nullptr);
    ~PopoverWindow() override;

    // Where a panel of `size` goes for a click at `anchor` on a screen whose free area is
    // `available`: centred on the anchor horizontally; below it when the anchor is in the upper
    // half of `available`, above it otherwise; shrunk to fit and moved inside `available`.
    static QRect placement(QSize size, QPoint anchor, QRect available);
    // The window kind for a Qt platform plugin name.
    static Mode modeFor(const QString &platformName, bool standalone);

    // Takes ownership of `content` (a previous content is deleted).
    void setContent(QWidget *content);
    QWidget *content() const;

    // Closes the panel when it is shown, otherwise shows it at `anchor` (global; a null point
    // means the cursor). A click on the status item that itself closed the panel (as a click
    // outside it, or by taking the focus away) is not taken as a request to open it again.
    // `activationToken` is the xdg-activation token that came with the request ("" without one).
    void toggle(QPoint anchor, const QString &activationToken = QString());
    // Shows the panel, or raises it when it is shown. A token is handed to the window system for
    // this one activation (Qt's Wayland plugin reads XDG_ACTIVATION_TOKEN when the window asks
    // to be activated) and never left behind for a later one.
    void showAt(QPoint anchor, const QString &activationToken = QString());
    bool isShown() const;

    void setStandaloneWindow(bool standalone);
    Mode mode() const { return m_mode; }

public slots:
    // Applies the content's preferred size again (and the placement, when shown).
    void refit();

signals:
    void shownChanged(bool shown);

protected:
    // Asks the window system to give the panel the focus (QWidget::activateWindow()); with an
    // activation token, XDG_ACTIVATION_TOKEN holds it meanwhile.
    virtual void requestActivation();

    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyMode(Mode mode);
    void closeByItself();
    // FocusWindow: closes the panel when neither it nor a popup of its own has the focus now.
    void closeIfFocusLeft();
    void applySize(QSize size);
    void activateWithToken();
    QRect availableAt(QPoint point) const;
    QSize preferredSize(const QRect &available) const;
    QRect geometryFor(QPoint anchor) const;
    void layoutContent();

    QString m_platformName;
    QScrollArea *m_scroll;
    Mode m_mode = Mode::Popup;
    QPoint m_anchor;
    bool m_placed = false;
    bool m_shown = false;
    QElapsedTimer m_closedByItself;
    QString m_activationToken; // for the opening under way, until its window is on the screen
    QPointer<QWindow> m_watchedWindow;
    QPointer<QWidget> m_lastFocus; // the control inside that had the keyboard focus last
};

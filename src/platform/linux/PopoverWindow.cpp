#include "platform/linux/PopoverWindow.h"

#include <QCursor>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWindow>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

// A click on the status item while the panel is open first closes the panel (as a click outside
// it, or by taking the focus away) and then reaches the item, which asks to toggle; within this
// many milliseconds of closing by itself, the toggle is the same click and does not reopen.
constexpr qint64 kSameClickMs = 300;

Qt::WindowFlags flagsFor(PopoverWindow::Mode mode)
{
    switch (mode) {
    case PopoverWindow::Mode::Popup:
        return Qt::Popup | Qt::FramelessWindowHint;
    case PopoverWindow::Mode::FocusWindow:
        return Qt::Tool | Qt::FramelessWindowHint;
    case PopoverWindow::Mode::Standalone:
        return Qt::Window;
    }
    return Qt::Window;
}

} // namespace

PopoverWindow::PopoverWindow(QWidget *parent)
    : PopoverWindow(QGuiApplication::platformName(), parent)
{
}

PopoverWindow::PopoverWindow(const QString &platformName, QWidget *parent)
    : QWidget(parent)
    , m_platformName(platformName)
    , m_scroll(new QScrollArea(this))
{
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The content is sized here, not by the scroll area, which would squeeze it into the
    // viewport as far as its minimum size allows instead of scrolling.
    m_scroll->setWidgetResizable(false);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->viewport()->installEventFilter(this);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The window's size comes from refit() alone; a layout constraint would also set minimum
    // sizes on the window, which the panel never needs.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->addWidget(m_scroll);

    setWindowTitle(u"Vantelo"_s);
    applyMode(modeFor(m_platformName, false));

    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (now && isAncestorOf(now))
            m_lastFocus = now;
    });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive)
            closeIfFocusLeft();
    });
    resize(kWidth, 1);
}

PopoverWindow::~PopoverWindow() = default;

QRect PopoverWindow::placement(QSize size, QPoint anchor, QRect available)
{
    const int width = qMin(size.width(), available.width());
    const int height = qMin(size.height(), available.height());
    const bool below = anchor.y() < available.top() + available.height() / 2;

    int left = anchor.x() - width / 2;
    int top = below ? anchor.y() + kGap : anchor.y() - kGap - height;
    left = qBound(available.left(), left, available.left() + available.width() - width);
    top = qBound(available.top(), top, available.top() + available.height() - height);
    return QRect(left, top, width, height);
}

PopoverWindow::Mode PopoverWindow::modeFor(const QString &platformName, bool standalone)
{
    if (standalone)
        return Mode::Standalone;
    if (platformName.startsWith(u"wayland"))
        return Mode::FocusWindow;
    return Mode::Popup;
}

void PopoverWindow::setContent(QWidget *content)
{
    m_scroll->setWidget(content); // deletes the previous content
    m_lastFocus.clear();
    refit();
    layoutContent();
}

QWidget *PopoverWindow::content() const
{
    return m_scroll->widget();
}

void PopoverWindow::toggle(QPoint anchor, const QString &activationToken)
{
    if (isShown()) {
        hide();
        return;
    }
    if (m_closedByItself.isValid() && m_closedByItself.elapsed() < kSameClickMs) {
        m_closedByItself.invalidate();
        return;
    }
    showAt(anchor, activationToken);
}

void PopoverWindow::showAt(QPoint anchor, const QString &activationToken)
{
    m_closedByItself.invalidate();
    m_anchor = anchor.isNull() ? QCursor::pos() : anchor;
    m_placed = true;
    const QRect geometry = geometryFor(m_anchor);
    if (m_mode == Mode::FocusWindow)
        applySize(geometry.size()); // the compositor places it
    else
        setGeometry(geometry);
    show();
    raise();
    m_activationToken = activationToken;
    // A compositor activates only a window it already shows: a window that is not on the screen
    // yet asks with its token once its first frame is there (see eventFilter()).
    if (m_activationToken.isEmpty() || (windowHandle() && windowHandle()->isExposed()))
        activateWithToken();
    // Back to the control that had the focus last time, else the window itself (for Escape).
    if (m_lastFocus && m_lastFocus->isVisibleTo(this) && m_lastFocus->isEnabled())
        m_lastFocus->setFocus(Qt::PopupFocusReason);
    else
        setFocus(Qt::PopupFocusReason);
}

bool PopoverWindow::isShown() const
{
    return isVisible();
}

void PopoverWindow::setStandaloneWindow(bool standalone)
{
    const Mode mode = modeFor(m_platformName, standalone);
    if (mode == m_mode)
        return;
    hide();
    applyMode(mode);
    m_placed = false;
    refit();
}

void PopoverWindow::refit()
{
    const QPoint at = m_placed ? m_anchor : (screen() ? screen()->availableGeometry().center() : QPoint());
    const QRect geometry = geometryFor(at);
    if (m_mode == Mode::FocusWindow)
        applySize(geometry.size());
    else if (isVisible() && m_placed)
        setGeometry(geometry);
    else
        resize(geometry.size());
    layoutContent();
}

void PopoverWindow::layoutContent()
{
    QWidget *w = content();
    if (!w)
        return;
    const QSize viewport = m_scroll->viewport()->size();
    const int height = w->hasHeightForWidth() ? w->heightForWidth(viewport.width()) : w->sizeHint().height();
    // Never shorter than the viewport, so the content's background fills the panel.
    w->resize(viewport.width(), qMax(height, viewport.height()));
}

void PopoverWindow::activateWithToken()
{
    const QString token = std::exchange(m_activationToken, QString());
    // Qt's Wayland plugin reads the token only when the window asks to be activated, and then
    // removes it from the environment: set it, then ask.
    if (!token.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
    requestActivation();
    // A plugin that did not take it (X11, no xdg-activation) must not leave it for the next window.
    if (!token.isEmpty())
        qunsetenv("XDG_ACTIVATION_TOKEN");
}

void PopoverWindow::requestActivation()
{
    activateWindow();
}

bool PopoverWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The first frame is drawn while the expose event is handled; the activation follows it.
    if (watched == windowHandle() && event->type() == QEvent::Expose && !m_activationToken.isEmpty()
        && windowHandle()->isExposed()) {
        QMetaObject::invokeMethod(this, [this] {
            if (isVisible() && !m_activationToken.isEmpty())
                activateWithToken();
        }, Qt::QueuedConnection);
    }
    // The viewport narrows when the scroll bar appears: the content follows its width.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        layoutContent();
    return QWidget::eventFilter(watched, event);
}

void PopoverWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        // Escape closes the panel; the standalone window is the program's only face and stays.
        if (m_mode == Mode::Standalone) {
            event->ignore();
        } else {
            event->accept();
            hide();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

void PopoverWindow::mousePressEvent(QMouseEvent *event)
{
    // A popup sees the press that lands outside it and closes on it (in the base class).
    if (m_mode == Mode::Popup && !rect().contains(event->position().toPoint()))
        m_closedByItself.start();
    QWidget::mousePressEvent(event);
}

void PopoverWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (QWindow *window = windowHandle(); window && window != m_watchedWindow) {
        m_watchedWindow = window;
        window->installEventFilter(this);
    }
    if (!m_shown) {
        m_shown = true;
        emit shownChanged(true);
    }
}

void PopoverWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_activationToken.clear(); // it was for this opening only
    if (m_shown && !isVisible()) {
        m_shown = false;
        emit shownChanged(false);
    }
}

void PopoverWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Looked at once the focus has settled: a popup of the panel's own (a list opening) takes the
    // window's activation for a moment without the panel losing the focus.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow())
        QMetaObject::invokeMethod(this, &PopoverWindow::closeIfFocusLeft, Qt::QueuedConnection);
}

void PopoverWindow::applyMode(Mode mode)
{
    m_mode = mode;
    // Only the Wayland window has a fixed size; the others are sized and placed by refit().
    if (mode != Mode::FocusWindow) {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    setWindowFlags(flagsFor(mode));
    // Only the standalone window is the program's main window; closing the others never ends it.
    setAttribute(Qt::WA_QuitOnClose, mode == Mode::Standalone);
}

void PopoverWindow::closeByItself()
{
    m_closedByItself.start();
    hide();
}

void PopoverWindow::closeIfFocusLeft()
{
    if (m_mode != Mode::FocusWindow || !isVisible() || isActiveWindow() || QApplication::activePopupWidget())
        return;
    // A window of the panel's own (a dialog it opened) keeps it open.
    if (const QWidget *active = QApplication::activeWindow(); active && active != this && isAncestorOf(active))
        return;
    closeByItself();
}

void PopoverWindow::applySize(QSize size)
{
    // Equal minimum and maximum sizes: Qt's Wayland plugin sends both, and tiling compositors
    // float a window that cannot be resized instead of stretching it over a tile.
    setFixedSize(size);
}

QRect PopoverWindow::availableAt(QPoint point) const
{
    QScreen *target = QGuiApplication::screenAt(point);
    if (!target)
        target = screen();
    if (!target)
        target = QGuiApplication::primaryScreen();
    return target ? target->availableGeometry() : QRect(QPoint(0, 0), QSize(kWidth, 10000));
}

QSize PopoverWindow::preferredSize(const QRect &available) const
{
    int height = 0;
    if (const QWidget *w = content()) {
        height = w->hasHeightForWidth() ? w->heightForWidth(kWidth) : w->sizeHint().height();
    }
    height = qBound(1, height, qMax(1, available.height()));
    return QSize(kWidth, height);
}

QRect PopoverWindow::geometryFor(QPoint anchor) const
{
    const QRect available = availableAt(anchor);
    const QSize size = preferredSize(available);
    if (m_mode == Mode::Standalone) {
        // An ordinary window: in the middle of the screen under the cursor.
        QRect centred(QPoint(0, 0), size);
        centred.moveCenter(available.center());
        return centred;
    }
    return placement(size, anchor, available);
}

// The panel window: where it goes, how big it is, and how it opens and closes.
#include "platform/linux/PopoverWindow.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QWindow>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Content that asks for a given size, like the summary panel does, with a text field in it.
class Content : public QWidget
{
public:
    explicit Content(int height)
        : m_height(height)
        , field(new QLineEdit(this))
    {
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(field);
        layout->addStretch();
    }
    QSize sizeHint() const override { return QSize(300, m_height); }
    void setPreferredHeight(int height)
    {
        m_height = height;
        updateGeometry();
    }

private:
    int m_height;

public:
    QLineEdit *field;
};

// A panel that records the activation token in the environment whenever it asks for the focus.
class RecordingPopover : public PopoverWindow
{
public:
    using PopoverWindow::PopoverWindow;
    QByteArrayList requests;

protected:
    void requestActivation() override
    {
        requests.append(qgetenv("XDG_ACTIVATION_TOKEN"));
        PopoverWindow::requestActivation();
    }
};

const QString kUnexpectedWarning =
    u"^(?!This plugin does not support (raise\\(\\)|grabbing the keyboard|grabbing the mouse|propagateSizeHints\\(\\))$)"_s;

QRect available()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

} // namespace

class TestPopover : public QObject
{
    Q_OBJECT

private slots:
    // Any warning fails the test, except the offscreen platform's notes that it cannot raise a
    // window, grab the keyboard for a popup or pass a window's size limits on.
    void init() { QTest::failOnWarning(QRegularExpression(kUnexpectedWarning)); }

    void cleanup()
    {
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
    }

    void placement_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("anchor");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("expected");

        const QSize panel(340, 400);
        const int gap = PopoverWindow::kGap;
        // A 1920 × 1080 screen with a 30-pixel panel at the top, or at the bottom.
        const QRect topPanel(0, 30, 1920, 1050);
        const QRect bottomPanel(0, 0, 1920, 1050);

        QTest::newRow("below the anchor") << panel << QPoint(1000, 100) << topPanel
                                          << QRect(830, 100 + gap, 340, 400);
        QTest::newRow("click on the top panel: just under it") << panel << QPoint(1000, 15) << topPanel
                                                               << QRect(830, 30, 340, 400);
        QTest::newRow("above a bottom panel") << panel << QPoint(1000, 1065) << bottomPanel
                                              << QRect(830, 1050 - 400, 340, 400);
        QTest::newRow("above an anchor in the lower half") << panel << QPoint(1000, 900) << bottomPanel
                                                           << QRect(830, 900 - gap - 400, 340, 400);
        QTest::newRow("clamped at the right edge") << panel << QPoint(1910, 15) << topPanel
                                                   << QRect(1920 - 340, 30, 340, 400);
        QTest::newRow("clamped at the left edge") << panel << QPoint(10, 15) << topPanel << QRect(0, 30, 340, 400);
        QTest::newRow("second screen, left edge") << panel << QPoint(1925, 15) << QRect(1920, 30, 1280, 994)
                                                  << QRect(1920, 30, 340, 400);
        QTest::newRow("taller than the screen") << QSize(340, 2000) << QPoint(1000, 15) << topPanel
                                                << QRect(830, 30, 340, 1050);
        QTest::newRow("taller than the screen, from below") << QSize(340, 2000) << QPoint(1000, 1065)
                                                            << bottomPanel << QRect(830, 0, 340, 1050);
        QTest::newRow("narrow screen") << panel << QPoint(100, 15) << QRect(0, 30, 300, 600)
                                       << QRect(0, 30, 300, 400);
    }

    void placement()
    {
        QFETCH(QSize, size);
        QFETCH(QPoint, anchor);
        QFETCH(QRect, available);
        QFETCH(QRect, expected);

        const QRect placed = PopoverWindow::placement(size, anchor, available);
        QCOMPARE(placed, expected);
        QVERIFY(available.contains(placed));
    }

    void mode_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("standalone");
        QTest::addColumn<PopoverWindow::Mode>("mode");
        QTest::newRow("X11") << u"xcb"_s << false << PopoverWindow::Mode::Popup;
        QTest::newRow("Wayland") << u"wayland"_s << false << PopoverWindow::Mode::FocusWindow;
        QTest::newRow("Wayland over EGL") << u"wayland-egl"_s << false << PopoverWindow::Mode::FocusWindow;
        QTest::newRow("offscreen") << u"offscreen"_s << false << PopoverWindow::Mode::Popup;
        QTest::newRow("no status area") << u"xcb"_s << true << PopoverWindow::Mode::Standalone;
        QTest::newRow("no status area on Wayland") << u"wayland"_s << true << PopoverWindow::Mode::Standalone;
    }

    void mode()
    {
        QFETCH(QString, platform);
        QFETCH(bool, standalone);
        QFETCH(PopoverWindow::Mode, mode);
        QCOMPARE(PopoverWindow::modeFor(platform, standalone), mode);
    }

    void isAClosingPopup()
    {
        PopoverWindow popover;
        QCOMPARE(popover.mode(), PopoverWindow::Mode::Popup);
        QCOMPARE(popover.windowType(), Qt::Popup);
        QVERIFY(popover.windowFlags().testFlag(Qt::FramelessWindowHint));
    }

    void sizeFollowsContent_data()
    {
        QTest::addColumn<int>("contentHeight");
        QTest::addColumn<int>("expectedHeight"); // -1: the screen's available height
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("short") << 300 << 300 << false;
        QTest::newRow("taller than the screen") << 5000 << -1 << true;
    }

    void sizeFollowsContent()
    {
        QFETCH(int, contentHeight);
        QFETCH(int, expectedHeight);
        QFETCH(bool, scrolls);
        if (expectedHeight < 0)
            expectedHeight = available().height();

        PopoverWindow popover;
        popover.setContent(new Content(contentHeight));
        QCOMPARE(popover.size(), QSize(340, expectedHeight));

        popover.showAt(available().topLeft() + QPoint(400, 10));
        QVERIFY(QTest::qWaitForWindowExposed(&popover));
        QCOMPARE(popover.size(), QSize(340, expectedHeight));
        QVERIFY(available().contains(popover.geometry()));
        auto *scroll = popover.findChild<QScrollArea *>();
        QVERIFY(scroll);
        QCOMPARE(scroll->verticalScrollBar()->isVisible(), scrolls);
        // The content keeps its preferred height and fills the visible width.
        QCOMPARE(popover.content()->height(), contentHeight);
        QCOMPARE(popover.content()->width(), scroll->viewport()->width());
    }

    void refitAppliesTheNewSize()
    {
        PopoverWindow popover;
        auto *content = new Content(200);
        popover.setContent(content);
        const QPoint anchor(400, available().bottom() - 20); // a panel at the bottom: opens upwards
        popover.showAt(anchor);
        QCOMPARE(popover.height(), 200);
        QVERIFY(popover.geometry().bottom() < anchor.y());

        content->setPreferredHeight(350);
        popover.refit();
        QCOMPARE(popover.size(), QSize(340, 350));
        QVERIFY(popover.geometry().bottom() < anchor.y());
        QVERIFY(popover.geometry().bottom() >= anchor.y() - 2 * PopoverWindow::kGap);
    }

    void showAtPlaces_data()
    {
        QTest::addColumn<QPoint>("anchor"); // null: the cursor
        QTest::addColumn<QPoint>("cursor");
        QTest::addColumn<bool>("below");

        const QRect area = available();
        const QPoint top(area.center().x(), area.top() + 5);
        const QPoint bottom(area.center().x(), area.bottom() - 5);
        QTest::newRow("click near the top") << top << bottom << true;
        QTest::newRow("click near the bottom") << bottom << top << false;
        QTest::newRow("no position: cursor near the top") << QPoint() << top << true;
        QTest::newRow("no position: cursor near the bottom") << QPoint() << bottom << false;
    }

    void showAtPlaces()
    {
        QFETCH(QPoint, anchor);
        QFETCH(QPoint, cursor);
        QFETCH(bool, below);

        QCursor::setPos(cursor);
        QCOMPARE(QCursor::pos(), cursor);
        const QPoint point = anchor.isNull() ? cursor : anchor;

        PopoverWindow popover;
        popover.setContent(new Content(250));
        popover.showAt(anchor);
        const QRect geometry = popover.geometry();
        QCOMPARE(geometry.size(), QSize(340, 250));
        QCOMPARE(geometry.center().x(), point.x() - 1); // centred (an even width's centre is left of the middle)
        if (below)
            QVERIFY2(geometry.top() > point.y(), qPrintable(u"top %1, anchor %2"_s.arg(geometry.top()).arg(point.y())));
        else
            QVERIFY2(geometry.bottom() < point.y(), qPrintable(u"bottom %1, anchor %2"_s.arg(geometry.bottom()).arg(point.y())));
    }

    void toggleShowsThenHides()
    {
        PopoverWindow popover;
        popover.setContent(new Content(200));
        QSignalSpy shownChanged(&popover, &PopoverWindow::shownChanged);

        popover.toggle(QPoint(300, 20));
        QVERIFY(popover.isShown());
        QVERIFY(popover.isVisible());
        popover.toggle(QPoint(300, 20));
        QVERIFY(!popover.isShown());
        popover.toggle(QPoint(300, 20));
        QVERIFY(popover.isShown());

        QCOMPARE(shownChanged.count(), 3);
        QCOMPARE(shownChanged.at(0).first().toBool(), true);
        QCOMPARE(shownChanged.at(1).first().toBool(), false);
        QCOMPARE(shownChanged.at(2).first().toBool(), true);
    }

    void takesKeyboardFocus()
    {
        PopoverWindow popover;
        popover.setContent(new Content(200));
        popover.showAt(QPoint(300, 20));
        QVERIFY(QTest::qWaitForWindowActive(&popover));
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        QVERIFY(focus == &popover || popover.isAncestorOf(focus));
    }

    void contentSurvivesClosing()
    {
        PopoverWindow popover;
        auto *content = new Content(200);
        QPointer<Content> guard(content);
        popover.setContent(content);

        popover.showAt(QPoint(300, 20));
        content->field->setFocus();
        QTest::keyClicks(content->field, u"draft"_s);
        popover.toggle(QPoint(300, 20));
        QVERIFY(!popover.isShown());
        QCoreApplication::processEvents();

        popover.showAt(QPoint(300, 20));
        QVERIFY(guard);
        QCOMPARE(popover.content(), content);
        QCOMPARE(content->field->text(), u"draft"_s);
        QCOMPARE(QApplication::focusWidget(), content->field); // back where the user left it
    }

    void replacingContentDeletesTheOld()
    {
        PopoverWindow popover;
        QPointer<QWidget> first = new Content(100);
        popover.setContent(first);
        popover.setContent(new Content(120));
        QTRY_VERIFY(!first);
        QCOMPARE(popover.height(), 120);
    }

    void escapeCloses_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("fromField");
        QTest::newRow("the window has the focus") << QString() << false;
        QTest::newRow("a text field has the focus") << QString() << true;
        QTest::newRow("Wayland, the window has the focus") << u"wayland"_s << false;
        QTest::newRow("Wayland, a text field has the focus") << u"wayland"_s << true;
    }

    void escapeCloses()
    {
        QFETCH(QString, platform);
        QFETCH(bool, fromField);
        PopoverWindow popover(platform.isEmpty() ? QGuiApplication::platformName() : platform);
        auto *content = new Content(200);
        popover.setContent(content);
        QSignalSpy shownChanged(&popover, &PopoverWindow::shownChanged);
        popover.showAt(QPoint(300, 20));
        QWidget *target = &popover;
        if (fromField) {
            content->field->setFocus();
            target = content->field;
        }

        QTest::keyClick(target, Qt::Key_Escape);
        QVERIFY(!popover.isShown());
        QCOMPARE(shownChanged.count(), 2);
        QCOMPARE(shownChanged.last().first().toBool(), false);
    }

    void otherKeysDoNotClose()
    {
        PopoverWindow popover;
        auto *content = new Content(200);
        popover.setContent(content);
        popover.showAt(QPoint(300, 20));
        content->field->setFocus();
        QTest::keyClick(content->field, Qt::Key_A);
        QTest::keyClick(content->field, Qt::Key_Return);
        QVERIFY(popover.isShown());
    }

    // A click on the status item while the panel is open lands outside the panel first, which
    // closes it; the item's toggle for the same click must not open it again.
    void clickOutsideCloses()
    {
        PopoverWindow popover;
        popover.setContent(new Content(200));
        popover.showAt(QPoint(300, 20));
        QVERIFY(QTest::qWaitForWindowExposed(&popover));

        QTest::mousePress(&popover, Qt::LeftButton, {}, QPoint(-30, -10));
        QVERIFY(!popover.isShown());

        popover.toggle(QPoint(300, 20));
        QVERIFY(!popover.isShown());
        popover.toggle(QPoint(300, 20)); // the next click opens it
        QVERIFY(popover.isShown());
    }

    void clickInsideKeepsItOpen()
    {
        PopoverWindow popover;
        auto *content = new Content(200);
        popover.setContent(content);
        popover.showAt(QPoint(300, 20));
        QTest::mouseClick(content->field, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(popover.isShown());
    }

    // On Wayland the panel is a window the compositor places; its minimum and maximum sizes are
    // both the panel's size (a tiling compositor floats it then instead of filling a tile), and
    // follow the content.
    void waylandWindowHasThePanelsFixedSize()
    {
        PopoverWindow popover(u"wayland"_s);
        QCOMPARE(popover.mode(), PopoverWindow::Mode::FocusWindow);
        auto *content = new Content(200);
        popover.setContent(content);
        popover.showAt(QPoint(300, 20));
        QVERIFY(popover.isShown());
        QVERIFY(popover.windowFlags().testFlag(Qt::FramelessWindowHint));
        QCOMPARE(popover.size(), QSize(340, 200));
        QCOMPARE(popover.minimumSize(), QSize(340, 200));
        QCOMPARE(popover.maximumSize(), QSize(340, 200));
        QVERIFY(QTest::qWaitForWindowExposed(&popover));
        QCOMPARE(popover.windowHandle()->minimumSize(), QSize(340, 200));
        QCOMPARE(popover.windowHandle()->maximumSize(), QSize(340, 200));

        content->setPreferredHeight(260);
        popover.refit();
        QCOMPARE(popover.minimumSize(), QSize(340, 260));
        QCOMPARE(popover.maximumSize(), QSize(340, 260));
        QCOMPARE(popover.size(), QSize(340, 260));

        // As an ordinary window (no status area) it can be resized again.
        popover.setStandaloneWindow(true);
        QCOMPARE(popover.minimumSize(), QSize(0, 0));
        QCOMPARE(popover.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    }

    // The Wayland window closes when the focus goes to another window, not when a popup of its
    // own (a menu, a list) takes it. A click on the status item that took the focus away then
    // arrives as a toggle within the same moment and leaves it closed; the next one opens it.
    void waylandWindowClosesOnFocusLoss()
    {
        PopoverWindow popover(u"wayland"_s);
        popover.setContent(new Content(200));
        popover.showAt(QPoint());
        QVERIFY(QTest::qWaitForWindowActive(&popover));

        QMenu menu;
        menu.addAction(u"Entry"_s);
        menu.popup(QPoint(10, 10));
        QTRY_VERIFY(QApplication::activePopupWidget() == &menu);
        QTest::qWait(50);
        QVERIFY(popover.isShown());
        menu.close();
        popover.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&popover));

        QWidget other;
        other.resize(100, 100);
        other.show();
        other.activateWindow();
        QTRY_VERIFY(!popover.isShown());

        popover.toggle(QPoint());
        QVERIFY(!popover.isShown());
        popover.toggle(QPoint());
        QVERIFY(popover.isShown());
    }

    // An activation token is in the environment while the panel asks for the focus (where Qt's
    // Wayland plugin reads it), once its window is on the screen (a compositor activates only a
    // window it shows), and gone afterwards: one token per activation, none left for the next.
    void activationTokenServesOneActivation()
    {
        RecordingPopover popover(u"wayland"_s);
        popover.setContent(new Content(200));

        popover.toggle(QPoint(), u"token-1"_s);
        QVERIFY(popover.isShown());
        QTRY_COMPARE(popover.requests, QByteArrayList{"token-1"});
        QVERIFY(popover.windowHandle()->isExposed());
        QVERIFY(!qEnvironmentVariableIsSet("XDG_ACTIVATION_TOKEN"));

        popover.showAt(QPoint(), u"token-2"_s); // open already: raised with the new token at once
        QCOMPARE(popover.requests, (QByteArrayList{"token-1", "token-2"}));
        popover.toggle(QPoint(), u"token-3"_s); // a second click closes it; its token goes unused
        QVERIFY(!popover.isShown());
        popover.showAt(QPoint());
        QTRY_VERIFY(popover.windowHandle()->isExposed());
        QTest::qWait(20);
        QCOMPARE(popover.requests, (QByteArrayList{"token-1", "token-2", QByteArray()}));
        QVERIFY(!qEnvironmentVariableIsSet("XDG_ACTIVATION_TOKEN"));
    }

    // Without any status area the panel is an ordinary window, the program's only face.
    void standaloneWindow()
    {
        PopoverWindow popover;
        popover.setContent(new Content(300));
        QSignalSpy shownChanged(&popover, &PopoverWindow::shownChanged);

        popover.setStandaloneWindow(true);
        QCOMPARE(popover.mode(), PopoverWindow::Mode::Standalone);
        QCOMPARE(popover.windowType(), Qt::Window);
        QCOMPARE(popover.windowTitle(), u"Vantelo"_s);
        QVERIFY(!popover.isShown());

        popover.showAt(QPoint());
        QVERIFY(popover.isShown());
        QCOMPARE(popover.size(), QSize(340, 300));
        QVERIFY(available().contains(popover.geometry()));
        QTest::keyClick(&popover, Qt::Key_Escape);
        QVERIFY(popover.isShown());

        // A status area appeared: back to a closed popup.
        popover.setStandaloneWindow(false);
        QCOMPARE(popover.mode(), PopoverWindow::Mode::Popup);
        QCOMPARE(popover.windowType(), Qt::Popup);
        QVERIFY(!popover.isShown());
        QCOMPARE(shownChanged.count(), 2);
        QCOMPARE(shownChanged.last().first().toBool(), false);
    }
};

QTEST_MAIN(TestPopover)
#include "tst_popover.moc"

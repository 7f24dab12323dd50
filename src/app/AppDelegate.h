#pragma once

#include "app/LaunchOptions.h"
#include "portfolio/PortfolioStore.h"
#include "ui/ViewState.h"

#include <QObject>
#include <QPoint>

#include <functional>

struct AppServices;
class ColorSchemePortal;
class PopoverWindow;
class StatusItem;
class SummaryView;

// The application: owns the store, the status item and the popover with the summary panel, keeps
// the item's title in step with the store, and runs the demo and screenshot modes.
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    // Reads the selected broker and its token (external sources included) and creates the store.
    // Nothing is requested yet.
    explicit AppDelegate(QObject *parent = nullptr);
    // Same, with the broker client pointed elsewhere (tests). These two have no services: nothing
    // is spoken or posted, and launch at login stays off.
    AppDelegate(const BrokerOptions &clientOptions, QObject *parent = nullptr);
    // The program's: the composition root's services, which must outlive the delegate.
    explicit AppDelegate(const AppServices &services, const BrokerOptions &clientOptions = {},
                         QObject *parent = nullptr);
    AppDelegate(const PortfolioStore::Services &storeServices, const ViewServices &viewServices,
                const BrokerOptions &clientOptions = {}, QObject *parent = nullptr);
    ~AppDelegate() override;

    // Builds the status item, subscribes the title, and starts the store (or fills it with demo
    // data); the popover is built when it is first opened. `options` come from
    // LaunchOptions::parse of the arguments.
    void applicationDidFinishLaunching(const LaunchOptions &options);

    // Where a screenshot of real data says why it took no picture. Such a run is a one-shot beside
    // the running program: no status item, no popover, no greetings, no refresh timer; one load,
    // and when it ends without a summary (the load's error, no token, no connected broker), or no
    // summary has come within screenshotWaitMs, the reason goes to `err` and the delegate
    // finishes with status 1. Call before applicationDidFinishLaunching.
    void setErrorOutput(std::function<void(const QString &line)> err) { m_errorOutput = std::move(err); }
    // How long a screenshot of real data waits for its summary (the token's lookup, which may wait
    // for the keyring, and the load).
    static constexpr int screenshotWaitMs = 120'000;
    void setScreenshotWait(int ms) { m_screenshotWaitMs = ms; }

    // Ends the program (the status menu's and the panel's Quit): at once, or when a token save is
    // still on its way to the keyring (an unlock prompt may be up), once it has ended, but never
    // later than quitWaitMs; then finished(0).
    void quit();
    static constexpr int quitWaitMs = 5000;
    void setQuitWait(int ms) { m_quitWaitMs = ms; }

    // Opens the popover at `anchor` (global; a null point means the cursor), or closes it.
    // `activationToken`: the xdg-activation token that came with the click ("" without one).
    void togglePopover(QPoint anchor = QPoint(), const QString &activationToken = QString());
    // Opens the popover at the cursor, or raises it when it is open (a second start asked, with
    // its activation token).
    void openPopover(const QString &activationToken = QString());

    // The status item's title for a summary and an error: BarStatus::titleFor after a spacer;
    // the total masked when `hideAmounts`.
    static QString titleFor(const std::optional<Summary> &summary, const std::optional<QString> &error,
                            bool hideAmounts = false);
    QString title() const { return m_title; }

    PortfolioStore &store() { return *m_store; }
    StatusItem *statusItem() const { return m_statusItem; }
    // The popover and its view, built now if they are not yet; none without a status item.
    PopoverWindow *popover();
    ColorSchemePortal *colorScheme() const { return m_colorScheme; }
    SummaryView *summaryView();

signals:
    void titleChanged(const QString &title);
    // The program is done (a quit, or the screenshot taken or failed): the application ends with
    // this exit status. Emitted once.
    void finished(int exitCode);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setTitle(const QString &title);
    void buildStatusItem();
    void buildPopover();
    // The window's kind for the status item's backend: a small ordinary window without any.
    void placeWindow();
    // The status item's own texts in the current language.
    void applyLanguage();
    void renderScreenshot(const QString &path);
    // The screenshot of real data takes no picture: says why, and finishes with status 1.
    void screenshotFailed(const QString &reason);
    void finish(int exitCode);
    // The desktop's light or dark preference changed: "System" and the item's icon follow it.
    void followDesktopScheme();

    ViewServices m_viewServices;
    PortfolioStore *m_store;
    StatusItem *m_statusItem = nullptr;
    PopoverWindow *m_popover = nullptr;
    ColorSchemePortal *m_colorScheme = nullptr;
    SummaryView *m_view = nullptr; // owned by the popover
    QString m_title;
    bool m_screenshotTaken = false;
    bool m_quitting = false;
    bool m_finished = false;
    int m_screenshotWaitMs = screenshotWaitMs;
    int m_quitWaitMs = quitWaitMs;
    std::function<void(const QString &line)> m_errorOutput;
};

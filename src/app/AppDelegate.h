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
    AppDelegate(const TInvestClient::Options &clientOptions, QObject *parent = nullptr);
    // The program's: the composition root's services, which must outlive the delegate.
    explicit AppDelegate(const AppServices &services, const TInvestClient::Options &clientOptions = {},
                         QObject *parent = nullptr);
    AppDelegate(const PortfolioStore::Services &storeServices, const ViewServices &viewServices,
                const TInvestClient::Options &clientOptions = {}, QObject *parent = nullptr);
    ~AppDelegate() override;

    // Builds the status item, subscribes the title, and starts the store (or fills it with demo
    // data); the popover follows popoverDelayMs later, after the first title. `options` come
    // from LaunchOptions::parse of the arguments.
    void applicationDidFinishLaunching(const LaunchOptions &options);

    // The headless screenshot (no display: main() rendered offscreen): with no window to keep the
    // program running for, a first load that ends without a summary reports why through `err`
    // (the load's error, or that there is no token or no connected broker) and the delegate
    // finishes with status 1. Call before applicationDidFinishLaunching. With a display the
    // program keeps running instead, and a later summary still gives the picture.
    void setHeadless(std::function<void(const QString &line)> err) { m_headlessError = std::move(err); }

    // Opens the popover at `anchor` (global; a null point means the cursor), or closes it.
    // `activationToken`: the xdg-activation token that came with the click ("" without one).
    void togglePopover(QPoint anchor = QPoint(), const QString &activationToken = QString());
    // Opens the popover at the cursor, or raises it when it is open (a second start asked, with
    // its activation token).
    void openPopover(const QString &activationToken = QString());

    static constexpr int popoverDelayMs = 1000;

    // The status item's title for a summary and an error; the total masked when `hideAmounts`.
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
    // The screenshot was taken (or failed): the application ends with this exit status.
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
    std::function<void(const QString &line)> m_headlessError;
};

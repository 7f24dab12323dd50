#include "app/AppDelegate.h"

#include "app/DemoData.h"
#include "app/Screenshot.h"
#include "app/Services.h"
#include "platform/linux/ColorSchemePortal.h"
#include "platform/linux/PopoverWindow.h"
#include "platform/linux/StatusItem.h"
#include "core/BarStatus.h"
#include "core/Clock.h"
#include "core/Localization.h"
#include "core/Logging.h"
#include "settings/Config.h"
#include "settings/TokenSource.h"
#include "core/Format.h"
#include "ui/SummaryView.h"
#include "ui/Theme.h"
#include "voice/SpeechSpeaker.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QEvent>
#include <QIcon>
#include <QPixmapCache>
#include <QTimer>

#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace Qt::StringLiterals;

namespace {

// The windows' icon: from the icon theme, else from the data folder of the prefix the program is
// installed in (bin/../share). Looked up once, for the first window: a program that sits in the
// panel without being opened, and a picture, need none.
void useInstalledIcon()
{
    static bool done = false;
    if (std::exchange(done, true))
        return;
    const QString icons = QCoreApplication::applicationDirPath() + u"/../share/icons/hicolor/scalable/apps"_s;
    QIcon::setFallbackSearchPaths(QIcon::fallbackSearchPaths() << QDir::cleanPath(icons));
    QApplication::setWindowIcon(QIcon::fromTheme(Config::applicationId()));
}

} // namespace

AppDelegate::AppDelegate(QObject *parent)
    : AppDelegate(BrokerOptions{}, parent)
{
}

AppDelegate::AppDelegate(const BrokerOptions &clientOptions, QObject *parent)
    : AppDelegate(PortfolioStore::Services{}, ViewServices{}, clientOptions, parent)
{
}

AppDelegate::AppDelegate(const AppServices &services, const BrokerOptions &clientOptions, QObject *parent)
    : AppDelegate(services.storeServices(), services.viewServices(), clientOptions, parent)
{
}

AppDelegate::AppDelegate(const PortfolioStore::Services &storeServices, const ViewServices &viewServices,
                         const BrokerOptions &clientOptions, QObject *parent)
    : QObject(parent)
    , m_viewServices(viewServices)
{
    const Bank bank = Config::selectedBank();
    // The token is looked up when the work begins, without waiting on the secret store.
    m_store = new PortfolioStore(bank, QString(), clientOptions, storeServices, this);
}

AppDelegate::~AppDelegate()
{
    if (m_popover) {
        m_popover->disconnect(this);
        delete m_popover; // a top-level window: not a child of this object
    }
}

QString AppDelegate::titleFor(const std::optional<Summary> &summary, const std::optional<QString> &error,
                              bool hideAmounts)
{
    // The bars' rule, after the spacer that keeps the title off the item's symbol.
    return u" "_s
           + BarStatus::titleFor(summary ? std::optional(summary->totalValue) : std::nullopt, error.has_value(),
                                 hideAmounts);
}

void AppDelegate::setTitle(const QString &title)
{
    if (m_statusItem)
        m_statusItem->setTitle(title);
    if (title != m_title) {
        m_title = title;
        emit titleChanged(m_title);
    }
}

void AppDelegate::applicationDidFinishLaunching(const LaunchOptions &options)
{
    if (options.themeOverride)
        Config::setThemeOverride(options.themeOverride);
    // Demo mode shows the demo series and never reads the value history.
    if (options.demo)
        m_viewServices.history = DemoData::history();

    // A picture is a one-shot beside the running program: what its load finds is announced by the
    // running program alone, and it shows neither the status item nor the popover (a second icon
    // in the tray), so neither is built.
    const bool screenshot = options.screenshotPath.has_value();
    if (screenshot) {
        m_store->setChecksDividends(false);
        m_store->setJudgesAlerts(false);
        m_store->setAsksDividendCalendar(false);
    } else {
        buildStatusItem();
    }

    // The title follows the latest (summary, error) pair, applied on the next pass of the loop
    // so it never changes in the middle of a store update.
    const auto postTitle = [this] {
        const QString title = titleFor(m_store->summary(), m_store->error(), m_store->privacyMode());
        QMetaObject::invokeMethod(this, [this, title] { setTitle(title); }, Qt::QueuedConnection);
    };
    postTitle();
    connect(m_store, &PortfolioStore::summaryChanged, this, postTitle);
    connect(m_store, &PortfolioStore::errorChanged, this, postTitle);
    connect(m_store, &PortfolioStore::privacyModeChanged, this, postTitle);
    // The popover is built when it is first opened: a program that sits in the panel all day
    // without being clicked never holds its widgets, and the first title never waits for them.
    // The end of a load is the idle program's one regular wake-up, and what is let go happens
    // there: a speech engine that has said nothing for a minute ends (the next sentence makes
    // another). The load leaves its replies, decoded trees and TLS buffers (and, at the first,
    // the copies made while merging the trusted roots) freed but written: those pages go back
    // to the system for the idle minute that follows.
    connect(m_store, &PortfolioStore::isLoadingChanged, this, [this](bool loading) {
        if (loading)
            return;
        if (m_viewServices.speaker)
            m_viewServices.speaker->endEngineIfIdle();
#if defined(__GLIBC__)
        malloc_trim(0);
#endif
    });

    if (screenshot && !options.demo) {
        // The first load's end decides: a summary means the picture follows (queued below).
        // Looked at on the next pass of the loop, after a picture that a summary has queued, and
        // not while a load that follows at once (after a token change) runs.
        connect(m_store, &PortfolioStore::isLoadingChanged, this, [this](bool loading) {
            if (loading)
                return;
            QMetaObject::invokeMethod(this, [this] {
                if (m_screenshotTaken || m_store->summary() || m_store->isLoading())
                    return;
                screenshotFailed(m_store->missingSummaryReason());
            }, Qt::QueuedConnection);
        });
        // Its own bounded wait: the token's lookup may wait for an unlock prompt, and each of the
        // load's requests has its own time limits.
        QTimer::singleShot(m_screenshotWaitMs, this, [this] {
            if (m_screenshotTaken || m_store->summary())
                return;
            const int seconds = (m_screenshotWaitMs + 999) / 1000;
            screenshotFailed(L10n::t(u"Сводка не получена за %1 с."_s, u"No summary within %1 s."_s).arg(seconds));
        });
    }

    if (options.demo) {
        m_store->setCurrentToken(u"demo"_s);
        m_store->setSummary(DemoData::summary());
        m_store->dividendCalendar().setRows(DemoData::dividends(Clock::now().toLocalTime().date()));
        m_store->setLastUpdated(Clock::now());
    } else if (screenshot) {
        // One load, no refresh timer, no greetings: the running program has those.
        m_store->lookUpToken(/*includeExternal=*/true);
        m_store->refresh();
    } else {
        // Demo mode never asks the secret store.
        m_store->lookUpToken(/*includeExternal=*/true);
        m_store->start();
    }

    if (screenshot) {
        const QString path = *options.screenshotPath;
        // The first summary that exists, delivered on a later pass of the loop.
        m_store->subscribe(&PortfolioStore::summary, &PortfolioStore::summaryChanged, this,
                           [this, path](const std::optional<Summary> &summary) {
                               if (summary && !m_screenshotTaken) {
                                   m_screenshotTaken = true;
                                   renderScreenshot(path);
                               }
                           },
                           Qt::QueuedConnection);
    }

    if (m_statusItem && m_statusItem->backend() == StatusItem::Backend::None)
        openPopover();
}

void AppDelegate::screenshotFailed(const QString &reason)
{
    m_screenshotTaken = true; // no picture will be taken now
    if (m_errorOutput)
        m_errorOutput(reason);
    finish(1);
}

void AppDelegate::finish(int exitCode)
{
    if (m_finished)
        return;
    m_finished = true;
    emit finished(exitCode);
}

void AppDelegate::quit()
{
    if (m_quitting)
        return;
    m_quitting = true;
    // A token on its way to the keyring (an unlock prompt may be up) is waited for, a few seconds
    // at most; the panel goes at once.
    if (m_popover)
        m_popover->hide();
    QPointer<AppDelegate> self(this);
    const auto done = [self] {
        if (self)
            self->finish(0);
    };
    const TokenSource &tokens = m_store->tokens();
    if (!tokens.isSaving()) {
        QMetaObject::invokeMethod(this, done, Qt::QueuedConnection);
        return;
    }
    qCDebug(lcApp) << "quitting once the token is saved, within" << m_quitWaitMs << "ms";
    QTimer::singleShot(m_quitWaitMs, this, done);
    tokens.whenSaved(this, done);
}

void AppDelegate::buildStatusItem()
{
    m_statusItem = new StatusItem(this);
    applyLanguage();
    setTitle(u" …"_s);
    connect(m_statusItem, &StatusItem::activated, this, &AppDelegate::togglePopover);
    connect(m_statusItem, &StatusItem::quitRequested, this, &AppDelegate::quit, Qt::QueuedConnection);
    connect(m_statusItem, &StatusItem::privacyToggled, m_store, &PortfolioStore::setPrivacyMode);
    connect(m_store, &PortfolioStore::privacyModeChanged, this, &AppDelegate::applyLanguage);
    connect(m_statusItem, &StatusItem::backendChanged, this, &AppDelegate::placeWindow);

    // The desktop's light or dark preference arrives later (or never): the panel is drawn with
    // the palette's guess until then and recoloured when it comes, and whenever it changes. Asked
    // for on the next pass of the loop, after the item's announcement and first title.
    QMetaObject::invokeMethod(this, [this] {
        m_colorScheme = new ColorSchemePortal(QDBusConnection::sessionBus(), ColorSchemePortal::defaultTimeoutMs, this);
        connect(m_colorScheme, &ColorSchemePortal::schemeChanged, this, &AppDelegate::followDesktopScheme);
    }, Qt::QueuedConnection);
}

void AppDelegate::buildPopover()
{
    if (m_popover || !m_statusItem)
        return;
    useInstalledIcon();
    m_popover = new PopoverWindow;
    m_view = new SummaryView(*m_store, m_viewServices);
    connect(m_view, &SummaryView::quitRequested, this, &AppDelegate::quit, Qt::QueuedConnection);
    connect(m_view, &SummaryView::preferredSizeChanged, m_popover, &PopoverWindow::refit);
    connect(m_view, &SummaryView::languageChanged, this, &AppDelegate::applyLanguage);
    m_popover->setContent(m_view);
    placeWindow();
    // That window is the whole program there: closing it quits, as with any other window.
    m_popover->installEventFilter(this);
    // What the panel's painting put in Qt's pixmap cache goes when the panel closes: while the
    // cache holds anything, its flush timer wakes the program every 30 seconds, the idle one too.
    // (The next opening draws those few pixmaps again.)
    connect(m_popover, &PopoverWindow::shownChanged, this, [](bool shown) {
        if (!shown)
            QPixmapCache::clear();
    });
}

void AppDelegate::placeWindow()
{
    // Without any status area the panel opens as a small ordinary window, so the program is
    // never invisible.
    if (m_popover)
        m_popover->setStandaloneWindow(m_statusItem->backend() == StatusItem::Backend::None);
}

PopoverWindow *AppDelegate::popover()
{
    buildPopover();
    return m_popover;
}

SummaryView *AppDelegate::summaryView()
{
    buildPopover();
    return m_view;
}

void AppDelegate::followDesktopScheme()
{
    const ColorSchemePortal::Scheme scheme = m_colorScheme->scheme();
    Theme::setDesktopScheme(scheme == ColorSchemePortal::Scheme::Dark    ? Theme::DesktopScheme::dark
                            : scheme == ColorSchemePortal::Scheme::Light ? Theme::DesktopScheme::light
                                                                         : Theme::DesktopScheme::unknown);
    m_statusItem->setLightPanel(scheme == ColorSchemePortal::Scheme::Light);
    // The panel looks at "System" again on a theme change, as when the desktop's palette changes
    // (one built later reads it as it is built).
    if (m_view) {
        QEvent change(QEvent::ThemeChange);
        QCoreApplication::sendEvent(m_view, &change);
    }
}

void AppDelegate::applyLanguage()
{
    m_statusItem->setAccessibleDescription(L10n::t(u"Инвестиции"_s, u"Investments"_s));
    m_statusItem->setMenuTexts(L10n::t(u"Открыть сводку"_s, u"Open summary"_s), L10n::t(u"Выйти"_s, u"Quit"_s));
    m_statusItem->setPrivacyEntry(L10n::t(u"Скрыть суммы"_s, u"Hide amounts"_s), m_store->privacyMode());
}

bool AppDelegate::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_popover && event->type() == QEvent::Close && m_statusItem
        && m_statusItem->backend() == StatusItem::Backend::None)
        quit();
    return QObject::eventFilter(watched, event);
}

void AppDelegate::togglePopover(QPoint anchor, const QString &activationToken)
{
    if (PopoverWindow *window = popover())
        window->toggle(anchor, activationToken);
}

void AppDelegate::openPopover(const QString &activationToken)
{
    if (PopoverWindow *window = popover())
        window->showAt(QPoint(), activationToken);
}

void AppDelegate::renderScreenshot(const QString &path)
{
    QPointer<AppDelegate> self(this);
    QTimer::singleShot(0, this, [self, path] {
        if (!self)
            return;
        const AppTheme theme = Config::themeOverride().value_or(Config::theme());
        const bool written = Screenshot::renderTo(*self->m_store, theme, path, self->m_viewServices.history);
        self->finish(written ? 0 : 1);
    });
}

/*
 * Keeps the item usable through whichever backend works at the moment. The constructor fills a
 * QMenu, exports a D-Bus copy of it and a StatusNotifierItem on a private connection, and picks
 * the first backend; after that, registered() and registrationLost() drive switchTo(), which makes
 * or deletes the classic tray. The setters store their value before passing it to the item and the
 * tray that exist, so a tray made later starts from the current state. The two menus are separate
 * objects, so each change of an entry has to be made in both.
 */
#include "platform/linux/StatusItem.h"

#include "platform/linux/ChartIcon.h"
#include "platform/linux/DBusMenu.h"
#include "platform/linux/StatusNotifierItem.h"
#include "core/Localization.h"

#include <QAction>
#include <QCursor>
#include <QDBusConnection>
#include <QMenu>
#include <QSystemTrayIcon>

#include <atomic>

using namespace Qt::StringLiterals;

namespace {

// Used twice, for exporting the menu and for the path the item gives to hosts; the two must agree
// or hosts would look for the menu in the wrong place.
const QString kMenuPath = u"/MenuBar"_s;
// The icon on a light panel: the light palette's text colour.
const QColor kLightPanelIconColor(0x26, 0x26, 0x26);

} // namespace

StatusItem::StatusItem(QObject *parent)
    : StatusItem(StatusNotifierItem::defaultListingCheckMs, parent)
{
}

StatusItem::StatusItem(int listingCheckMs, QObject *parent)
    : QObject(parent)
    , m_menu(std::make_unique<QMenu>())
{
    const QString openText = L10n::t(u"Открыть сводку"_s, u"Open summary"_s);
    const QString quitText = L10n::t(u"Выйти"_s, u"Quit"_s);
    m_openAction = m_menu->addAction(openText);
    m_quitAction = m_menu->addAction(quitText);
    // A menu choice has no click position and no token, hence the null point and the empty string.
    connect(m_openAction, &QAction::triggered, this, [this] { emit activated(QPoint(), QString()); });
    connect(m_quitAction, &QAction::triggered, this, &StatusItem::quitRequested);

    // A connection of its own: the item's object paths are then free whatever else the program
    // exports on the session bus, and hosts see the item go when the connection closes.
    static std::atomic<int> counter{0};
    // connectToBus() returns the existing connection when a name is already in use, so the counter
    // keeps two items in one process apart: the first gets the suffix 1, the second 2. Sharing a
    // connection would make their object paths collide.
    m_connectionName = u"vantelo-status-item-%1"_s.arg(++counter);
    const QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    if (bus.isConnected()) {
        m_dbusMenu = new DBusMenu(this);
        m_openId = m_dbusMenu->addEntry(openText);
        m_quitId = m_dbusMenu->addEntry(quitText);
        m_dbusMenu->exportOn(bus, kMenuPath);
        // Entries are told apart by the ids handed out when they were added. m_privacyId is 0
        // until setPrivacyEntry() has made its entry, so 0 is ruled out before the comparison. The
        // tick is not changed here: a ticked entry asks for false, and the tick follows when the
        // caller answers.
        connect(m_dbusMenu, &DBusMenu::triggered, this, [this](int id) {
            if (id == m_openId)
                emit activated(QPoint(), QString());
            else if (id == m_quitId)
                emit quitRequested();
            else if (id != 0 && id == m_privacyId)
                emit privacyToggled(!m_dbusMenu->isChecked(id));
        });

        m_sni = new StatusNotifierItem(bus, kMenuPath, listingCheckMs, this);
        connect(m_sni, &StatusNotifierItem::activateRequested, this, &StatusItem::activated);
        connect(m_sni, &StatusNotifierItem::contextMenuRequested, this, &StatusItem::showMenuAt);
        connect(m_sni, &StatusNotifierItem::registered, this, [this] { switchTo(Backend::StatusNotifier); });
        // With a fallback already in use, a lost registration has nothing to replace, so it is
        // ignored.
        connect(m_sni, &StatusNotifierItem::registrationLost, this, [this] {
            if (m_backend == Backend::StatusNotifier)
                switchTo(fallbackBackend());
        });
        // The backend is assumed before the watcher has answered. When it accepts, switchTo()
        // finds the same backend and emits nothing; when it refuses, registrationLost() brings in
        // the fallback.
        if (m_sni->watcherPresent()) {
            m_backend = Backend::StatusNotifier;
            // Announced on the next pass of the loop, once the maker has given the item its
            // title and menu: a watcher reads every property as the item arrives.
            QMetaObject::invokeMethod(m_sni, &StatusNotifierItem::registerWithWatcher, Qt::QueuedConnection);
            return;
        }
    }

    // Set directly rather than through switchTo(): this is the starting state, not a change to
    // announce.
    m_backend = fallbackBackend();
    if (m_backend == Backend::SystemTray)
        createTray();
}

StatusItem::~StatusItem()
{
    // Deleted by hand because QObject would delete its children only after this body and after
    // m_menu is gone. The tray still points to that menu, and the item and its D-Bus menu belong
    // to the connection that is closed last.
    delete m_tray;
    delete m_sni;
    delete m_dbusMenu;
    QDBusConnection::disconnectFromBus(m_connectionName);
}

void StatusItem::setTitle(const QString &title)
{
    m_title = title;
    if (m_sni)
        m_sni->setLabel(label());
    if (m_tray)
        m_tray->setToolTip(label());
}

void StatusItem::setAccessibleDescription(const QString &text)
{
    m_description = text;
    if (m_sni)
        m_sni->setAccessibleDescription(text);
}

void StatusItem::setLightPanel(bool light)
{
    // Leaving early on an unchanged value avoids drawing the icon again and making hosts fetch it
    // again.
    if (light == m_lightPanel)
        return;
    m_lightPanel = light;
    if (m_sni)
        m_sni->setIconColor(iconColor());
    if (m_tray)
        m_tray->setIcon(ChartIcon::icon(iconColor()));
}

QColor StatusItem::iconColor() const
{
    return m_lightPanel ? kLightPanelIconColor : ChartIcon::panelColor();
}

void StatusItem::setMenuTexts(const QString &openText, const QString &quitText)
{
    m_openAction->setText(openText);
    m_quitAction->setText(quitText);
    if (m_dbusMenu) {
        m_dbusMenu->setText(m_openId, openText);
        m_dbusMenu->setText(m_quitId, quitText);
    }
}

void StatusItem::setPrivacyEntry(const QString &text, bool checked)
{
    if (!m_privacyAction) {
        m_privacyAction = new QAction(text, m_menu.get());
        m_privacyAction->setCheckable(true);
        m_menu->insertAction(m_quitAction, m_privacyAction);
        // The action ticks itself when chosen; the caller's answer sets the state that counts.
        connect(m_privacyAction, &QAction::triggered, this, [this](bool checked) {
            // Choosing an unticked entry makes Qt tick it and send true; the tick is taken back
            // and true is passed on as the wish. setChecked() does not emit triggered, so this
            // cannot loop.
            m_privacyAction->setChecked(!checked);
            emit privacyToggled(checked);
        });
        if (m_dbusMenu)
            m_privacyId = m_dbusMenu->insertCheckEntry(m_quitId, text, checked);
    }
    // Reached on the first call too, where it gives the new action its first tick state.
    m_privacyAction->setText(text);
    m_privacyAction->setChecked(checked);
    if (m_dbusMenu) {
        m_dbusMenu->setText(m_privacyId, text);
        m_dbusMenu->setChecked(m_privacyId, checked);
    }
}

QString StatusItem::serviceName() const
{
    return m_sni ? m_sni->serviceName() : QString();
}

QString StatusItem::registeredName() const
{
    return m_sni ? m_sni->registeredName() : QString();
}

StatusItem::Backend StatusItem::fallbackBackend()
{
    return QSystemTrayIcon::isSystemTrayAvailable() ? Backend::SystemTray : Backend::None;
}

void StatusItem::switchTo(Backend backend)
{
    // The item may register again with the same watcher, so a repeated registered() must neither
    // rebuild anything nor emit a signal.
    if (backend == m_backend)
        return;
    if (m_backend == Backend::SystemTray) {
        delete m_tray;
        m_tray = nullptr;
    }
    // Set before the signal goes out, so a listener that asks backend() gets the new value.
    m_backend = backend;
    if (m_backend == Backend::SystemTray)
        createTray();
    emit backendChanged(m_backend);
}

void StatusItem::showMenuAt(QPoint globalPos)
{
    // QPoint(0, 0) counts as null, so a host that sends 0, 0 gets the menu at the cursor.
    m_menu->popup(globalPos.isNull() ? QCursor::pos() : globalPos);
}

void StatusItem::createTray()
{
    m_tray = new QSystemTrayIcon(ChartIcon::icon(iconColor()), this);
    m_tray->setToolTip(label());
    m_tray->setContextMenu(m_menu.get());
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a plain click opens the panel; other reasons, such as the context menu or a double
        // click, are left out.
        if (reason != QSystemTrayIcon::Trigger)
            return;
        // Some desktops do not tell where the tray icon is; the geometry is then invalid and a
        // null point is sent instead of a made-up centre.
        const QRect geometry = m_tray->geometry();
        emit activated(geometry.isValid() ? geometry.center() : QPoint(), QString());
    });
    m_tray->show();
}

QString StatusItem::label() const
{
    return m_title.trimmed();
}

#pragma once

// The program's item in the desktop's status area: the chart symbol with the portfolio total as
// its label. Three backends, chosen when the item is made and switched as the desktop changes:
//  - StatusNotifier: our own org.kde.StatusNotifierItem with a label, tooltip and small menu,
//    when org.kde.StatusNotifierWatcher is on the session bus;
//  - SystemTray: a QSystemTrayIcon (icon and tooltip, no label) when only a classic tray exists;
//  - None: no status area at all (the caller then shows the panel as an ordinary window).
// The item stays exported on the bus in every backend, so a watcher that starts later (a panel
// restart, a late extension) picks it up and the item switches to StatusNotifier.

#include <QColor>
#include <QObject>
#include <QPoint>
#include <QString>

#include <memory>

class DBusMenu;
class QAction;
class QMenu;
class QSystemTrayIcon;
class StatusNotifierItem;

class StatusItem : public QObject
{
    Q_OBJECT
public:
    enum class Backend { StatusNotifier, SystemTray, None };
    Q_ENUM(Backend)

    explicit StatusItem(QObject *parent = nullptr);
    // `listingCheckMs`: how long after announcing itself the item looks whether the watcher
    // lists it (tests look sooner).
    explicit StatusItem(int listingCheckMs, QObject *parent = nullptr);
    ~StatusItem() override;

    Backend backend() const { return m_backend; }

    // The text beside the icon, e.g. " 1,55 млн ₽". Panels put their own space between icon and
    // label, so the label, the item's Title and the tooltip carry it without the outer spaces.
    void setTitle(const QString &title);
    QString title() const { return m_title; }

    // What the icon stands for ("Investments"): the icon's accessible description and the
    // tooltip's second line.
    void setAccessibleDescription(const QString &text);
    QString accessibleDescription() const { return m_description; }

    // Whether the desktop's panels are light (the desktop prefers a light appearance): the icon's
    // ready-made pixels are then dark grey instead of the light grey that suits dark panels. The
    // symbolic icon is tinted by the host itself.
    void setLightPanel(bool light);
    QColor iconColor() const;

    // The two entries of the item's menu: open the summary, quit.
    void setMenuTexts(const QString &openText, const QString &quitText);

    // A check entry before "quit" (made at the first call): hiding the amounts. Choosing it asks
    // for the opposite of `checked` through privacyToggled; the caller then sets the new state.
    void setPrivacyEntry(const QString &text, bool checked);

    // The D-Bus name the item is exported under ("" without a session bus).
    QString serviceName() const;
    // The name the item announces itself to the watcher under: its connection's unique name.
    QString registeredName() const;
    // The name of the private D-Bus connection the item is exported on.
    QString connectionName() const { return m_connectionName; }
    // The menu shown for ContextMenu requests and by the classic tray.
    QMenu *menu() const { return m_menu.get(); }

signals:
    // Open or close the panel at `globalPos`; a null point means "no position: use the cursor".
    // `activationToken` is the host's xdg-activation token for this click ("" without one).
    void activated(QPoint globalPos, const QString &activationToken);
    void quitRequested();
    void privacyToggled(bool hidden);
    void backendChanged(StatusItem::Backend backend);

private:
    static Backend fallbackBackend();
    void switchTo(Backend backend);
    void showMenuAt(QPoint globalPos);
    void createTray();
    QString label() const;

    Backend m_backend = Backend::None;
    bool m_lightPanel = false;
    QString m_title;
    QString m_description;
    QString m_connectionName;
    std::unique_ptr<QMenu> m_menu;
    QAction *m_openAction = nullptr;
    QAction *m_quitAction = nullptr;
    QAction *m_privacyAction = nullptr;
    DBusMenu *m_dbusMenu = nullptr;
    int m_openId = 0;
    int m_quitId = 0;
    int m_privacyId = 0;
    StatusNotifierItem *m_sni = nullptr;
    QSystemTrayIcon *m_tray = nullptr;
};

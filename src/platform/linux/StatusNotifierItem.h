#pragma once

// The status item as a StatusNotifierItem: an object at /StatusNotifierItem implementing
// org.kde.StatusNotifierItem on its own D-Bus service name ("org.kde.StatusNotifierItem-<pid>-<n>"),
// announced to org.kde.StatusNotifierWatcher, which hands it to the panels (hosts). The label
// (XAyatanaLabel) is shown next to the icon by the hosts that support it; the same text is the
// item's Title and its tooltip's title for the others.
//
// The item is announced by its connection's unique name (":1.42"), which every watcher takes as
// the service: GNOME's AppIndicator extension, given a well-known name, watches that name too,
// and when the name's answer reaches it after the item's properties it throws away the Id and
// Menu it has just read and drops the item for good. As a safety net the item looks, a few
// seconds after each announcement, whether the watcher lists it, and announces itself again
// (a bounded number of times per watcher) when the watcher does not or lets it go later.

#include "platform/linux/DBusTypes.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QColor>
#include <QObject>
#include <QPoint>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

class QDBusMessage;
class QDBusServiceWatcher;
class QTimer;

// The members of org.kde.StatusNotifierItem are this object's own: its adaptor (made from
// org.kde.StatusNotifierItem.xml) reads the properties, calls the methods and relays the signals of
// the same names. Hosts read the properties with org.freedesktop.DBus.Properties and re-read them
// after the New* signals.
class StatusNotifierItem : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString Category READ category CONSTANT)
    Q_PROPERTY(QString Id READ id CONSTANT)
    Q_PROPERTY(QString Title READ title NOTIFY NewTitle)
    Q_PROPERTY(QString Status READ status CONSTANT)
    Q_PROPERTY(int WindowId READ windowId CONSTANT)
    Q_PROPERTY(QString IconThemePath READ iconThemePath CONSTANT)
    Q_PROPERTY(QString IconName READ iconName CONSTANT)
    Q_PROPERTY(SniPixmapList IconPixmap READ iconPixmap NOTIFY NewIcon)
    Q_PROPERTY(QString IconAccessibleDesc READ iconAccessibleDesc NOTIFY NewIcon)
    Q_PROPERTY(QString OverlayIconName READ emptyString CONSTANT)
    Q_PROPERTY(SniPixmapList OverlayIconPixmap READ noPixmaps CONSTANT)
    Q_PROPERTY(QString AttentionIconName READ emptyString CONSTANT)
    Q_PROPERTY(SniPixmapList AttentionIconPixmap READ noPixmaps CONSTANT)
    Q_PROPERTY(QString AttentionMovieName READ emptyString CONSTANT)
    Q_PROPERTY(SniToolTip ToolTip READ toolTip NOTIFY NewToolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu CONSTANT)
    Q_PROPERTY(QDBusObjectPath Menu READ menu CONSTANT)
    Q_PROPERTY(QString XAyatanaLabel READ label NOTIFY NewTitle)
    Q_PROPERTY(QString XAyatanaLabelGuide READ labelGuide NOTIFY NewTitle)
    Q_PROPERTY(uint XAyatanaOrderingIndex READ orderingIndex CONSTANT)
public:
    static QString watcherService();     // "org.kde.StatusNotifierWatcher", also its interface
    static QString watcherPath();        // "/StatusNotifierWatcher"
    static QString objectPath();         // "/StatusNotifierItem"

    // How long after an announcement the item looks whether the watcher lists it.
    static constexpr int defaultListingCheckMs = 4000;
    // How many times the item announces itself again to one watcher that does not keep it.
    static constexpr int maxReannouncements = 3;

    // Takes a service name and exports the item on `bus`; `menuPath` is the object path of its
    // com.canonical.dbusmenu menu on the same connection. Nothing is announced yet.
    StatusNotifierItem(const QDBusConnection &bus, const QString &menuPath, int listingCheckMs = defaultListingCheckMs,
                       QObject *parent = nullptr);
    ~StatusNotifierItem() override;

    bool isExported() const { return m_exported; }
    // The name the item is exported under: its own well-known name, or the connection's unique
    // name when that could not be taken.
    QString serviceName() const { return m_service; }
    // The name the item is announced to the watcher under: its connection's unique name.
    QString registeredName() const;
    // Whether a watcher owns its name on the bus right now.
    bool watcherPresent() const;
    // Announces the item to the watcher; answers with registered() or registrationLost(). Done
    // again by itself whenever a watcher appears on the bus or another one takes over its name.
    void registerWithWatcher();

    // Whether `entry` of a watcher's RegisteredStatusNotifierItems stands for the item announced
    // as `name`: the name itself, or the name with the object path after "/" or "@" (as KDE's and
    // GNOME's watchers write them).
    static bool isEntryFor(const QString &entry, const QString &name);

    void setLabel(const QString &label);
    QString label() const { return m_label; }
    void setAccessibleDescription(const QString &text);
    // The colour of the ready-made icon pixels (IconPixmap) for hosts that ignore the symbolic icon.
    void setIconColor(const QColor &color);

    // The host's xdg-activation token for the Activate or SecondaryActivate that follows (Plasma
    // sends one before each), so the window that opens may take the focus on Wayland.
    void ProvideXdgActivationToken(const QString &token);
    void Activate(int x, int y);
    // A middle click: the item has no second action; the token was for this click only.
    void SecondaryActivate(int x, int y);
    void ContextMenu(int x, int y);
    // Scrolling over the item changes nothing.
    void Scroll(int delta, const QString &orientation);

signals:
    // Relayed to the bus by the adaptor. The attention, overlay and status ones never change.
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString &status);
    void XAyatanaNewLabel(const QString &label, const QString &guide);

    // `activationToken`: the xdg-activation token the host provided for this click ("" without one).
    void activateRequested(QPoint globalPos, const QString &activationToken);
    void contextMenuRequested(QPoint globalPos);
    // The watcher accepted the item.
    void registered();
    // The watcher refused the item or left the bus: no panel shows it now.
    void registrationLost();

private:
    QString category() const;
    QString id() const;
    QString title() const;
    QString status() const;
    int windowId() const { return 0; }
    QString iconThemePath() const { return m_iconThemePath; }
    QString iconName() const;
    SniPixmapList iconPixmap() const;
    QString iconAccessibleDesc() const { return m_description; }
    QString emptyString() const { return QString(); }
    SniPixmapList noPixmaps() const { return {}; }
    SniToolTip toolTip() const;
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const { return QDBusObjectPath(m_menuPath); }
    // The widest text the label is about to show, so the host can reserve room; the label itself.
    QString labelGuide() const { return m_label; }
    uint orderingIndex() const { return 0; }

    QString takeActivationToken();
    QCoro::Task<> announce(quint64 registration);
    // The watcher's answers after an announcement: its list, and an item it lets go.
    QCoro::Task<> checkListing(quint64 registration);
    Q_SLOT void onItemUnregistered(const QString &entry, const QDBusMessage &message);
    bool isMe(const QString &entry) const;
    // Announces the item again for `reason`, unless that has been done maxReannouncements times
    // for this watcher already.
    void reannounce(const char *reason);
    void onWatcherOwnerChanged(const QString &newOwner);

    QDBusConnection m_bus;
    QString m_menuPath;
    QString m_service;
    bool m_ownsServiceName = false;
    bool m_exported = false;
    QString m_label;
    QString m_description;
    QString m_activationToken; // provided for the next activation only
    QColor m_iconColor;
    // Drawn when a host first reads IconPixmap (most read the symbolic icon), not at start.
    mutable std::optional<SniPixmapList> m_pixmaps;
    QString m_iconThemePath; // our symbolic icon's folder, "" when it could not be written
    QDBusServiceWatcher *m_watcher = nullptr;
    QString m_acceptedBy; // the unique name of the watcher that accepted the latest announcement
    quint64 m_registration = 0; // counts announcements; only the latest reply counts
    QTimer *m_listingCheck = nullptr;
    bool m_listed = false;    // the watcher accepted the latest announcement
    int m_reannouncements = 0; // for the watcher now on the bus
};

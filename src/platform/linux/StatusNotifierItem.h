#pragma once

// The status item as a StatusNotifierItem: an object at /StatusNotifierItem implementing
// org.kde.StatusNotifierItem on its own D-Bus service name ("org.kde.StatusNotifierItem-<pid>-<n>"),
// announced to org.kde.StatusNotifierWatcher, which hands it to the panels (hosts). The label
// (XAyatanaLabel) is shown next to the icon by the hosts that support it; the same text is the
// item's Title and its tooltip's title for the others.

#include "platform/linux/DBusTypes.h"

#include <QDBusConnection>
#include <QColor>
#include <QObject>
#include <QPoint>
#include <QString>

class QDBusServiceWatcher;
class StatusNotifierItemAdaptor;

class StatusNotifierItem : public QObject
{
    Q_OBJECT
public:
    static QString watcherService();     // "org.kde.StatusNotifierWatcher"
    static QString objectPath();         // "/StatusNotifierItem"

    // Takes a service name and exports the item on `bus`; `menuPath` is the object path of its
    // com.canonical.dbusmenu menu on the same connection. Nothing is announced yet.
    StatusNotifierItem(const QDBusConnection &bus, const QString &menuPath, QObject *parent = nullptr);
    ~StatusNotifierItem() override;

    bool isExported() const { return m_exported; }
    // The name the item is announced under: its own well-known name, or the connection's unique
    // name when that could not be taken.
    QString serviceName() const { return m_service; }
    // Whether a watcher owns its name on the bus right now.
    bool watcherPresent() const;
    // Announces the item to the watcher; answers with registered() or registrationLost(). Done
    // again by itself whenever a watcher appears on the bus.
    void registerWithWatcher();

    void setLabel(const QString &label);
    QString label() const { return m_label; }
    void setAccessibleDescription(const QString &text);
    // The colour of the ready-made icon pixels (IconPixmap) for hosts that ignore the symbolic icon.
    void setIconColor(const QColor &color);

signals:
    // `activationToken`: the xdg-activation token the host provided for this click ("" without one).
    void activateRequested(QPoint globalPos, const QString &activationToken);
    void contextMenuRequested(QPoint globalPos);
    // The watcher accepted the item.
    void registered();
    // The watcher refused the item or left the bus: no panel shows it now.
    void registrationLost();

private:
    friend class StatusNotifierItemAdaptor;
    QString takeActivationToken();

    QDBusConnection m_bus;
    QString m_menuPath;
    QString m_service;
    bool m_ownsServiceName = false;
    bool m_exported = false;
    QString m_label;
    QString m_description;
    QString m_activationToken; // provided for the next activation only
    QColor m_iconColor;
    SniPixmapList m_pixmaps;
    QString m_iconThemePath; // our symbolic icon's folder, "" when it could not be written
    StatusNotifierItemAdaptor *m_adaptor = nullptr;
    QDBusServiceWatcher *m_watcher = nullptr;
    quint64 m_registration = 0; // counts announcements; only the latest reply counts
};

#pragma once

// A flat menu exported as com.canonical.dbusmenu: a root (id 0) with plain text entries. It is
// the status item's menu for the hosts that open an item's menu on a single click instead of
// sending Activate (GNOME's AppIndicator extension), and the right-click menu elsewhere.

#include "platform/linux/DBusTypes.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QString>

// The object exported on the bus. The members of com.canonical.dbusmenu (protocol version 3) are
// its own: its adaptor (made from com.canonical.dbusmenu.xml) reads the properties, calls the
// methods and relays the signals of the same names. It is the D-Bus context of those calls
// (QtDBus keeps the context on the exported object), for error replies.
class DBusMenu : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_PROPERTY(uint Version READ version CONSTANT)
    Q_PROPERTY(QString TextDirection READ textDirection CONSTANT)
    Q_PROPERTY(QString Status READ status CONSTANT)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath CONSTANT)
public:
    explicit DBusMenu(QObject *parent = nullptr);
    ~DBusMenu() override;

    // Appends an entry and returns its id (1, 2, ...).
    int addEntry(const QString &text);
    // Puts a check entry (a tick shown when `checked`) before the entry `before` and returns its id.
    int insertCheckEntry(int before, const QString &text, bool checked);
    // Ticks or clears a check entry; hosts are told through ItemsPropertiesUpdated.
    void setChecked(int id, bool checked);
    bool isChecked(int id) const;
    // Renames an entry; hosts are told through ItemsPropertiesUpdated.
    void setText(int id, const QString &text);
    QString text(int id) const;
    QList<int> ids() const;

    // Exports the menu at `path` on `bus`. False when the path is taken or the bus is not connected.
    bool exportOn(const QDBusConnection &bus, const QString &path);

    // The calls of com.canonical.dbusmenu. Only the root has children; entries never change when
    // the menu opens.
    uint GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames, DBusMenuLayoutItem &layout);
    DBusMenuItemList GetGroupProperties(const QList<int> &ids, const QStringList &propertyNames);
    QDBusVariant GetProperty(int id, const QString &name);
    void Event(int id, const QString &eventId, const QDBusVariant &data, uint timestamp);
    QList<int> EventGroup(const DBusMenuEventList &events);
    bool AboutToShow(int id);
    QList<int> AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors);

signals:
    // A host reported a click on the entry.
    void triggered(int id);

    // Relayed to the bus by the adaptor (ItemActivationRequested is never sent).
    void ItemsPropertiesUpdated(const DBusMenuItemList &updatedProps, const DBusMenuItemKeysList &removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    struct Entry {
        int id;
        QString text;
        int toggleState = -1; // a check entry's 0 or 1; -1 for a plain entry
    };
    int nextId() const;
    const Entry *entry(int id) const;
    bool hasItem(int id) const; // the root or an entry
    QVariantMap properties(int id, const QStringList &names) const;
    uint version() const { return 3; }
    QString textDirection() const;
    QString status() const;
    QStringList iconThemePath() const { return {}; }
    void fail(const QString &message);
    void deliver(int id, const QString &eventId);

    QList<Entry> m_entries;
    uint m_revision = 1;
    QDBusConnection m_bus;
    QString m_path;
};

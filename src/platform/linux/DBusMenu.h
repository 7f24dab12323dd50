#pragma once

// A flat menu exported as com.canonical.dbusmenu: a root (id 0) with plain text entries. It is
// the status item's menu for the hosts that open an item's menu on a single click instead of
// sending Activate (GNOME's AppIndicator extension), and the right-click menu elsewhere.

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QString>

class DBusMenuAdaptor;

// The object exported on the bus; its adaptor answers the calls. It is the D-Bus context of
// those calls (QtDBus keeps the context on the exported object), for error replies.
class DBusMenu : public QObject, protected QDBusContext
{
    Q_OBJECT
public:
    explicit DBusMenu(QObject *parent = nullptr);
    ~DBusMenu() override;

    // Appends an entry and returns its id (1, 2, ...).
    int addEntry(const QString &text);
    // Renames an entry; hosts are told through ItemsPropertiesUpdated.
    void setText(int id, const QString &text);
    QString text(int id) const;
    QList<int> ids() const;

    // Exports the menu at `path` on `bus`. False when the path is taken or the bus is not connected.
    bool exportOn(const QDBusConnection &bus, const QString &path);

signals:
    // A host reported a click on the entry.
    void triggered(int id);

private:
    friend class DBusMenuAdaptor;
    struct Entry {
        int id;
        QString text;
    };
    const Entry *entry(int id) const;
    bool hasItem(int id) const; // the root or an entry
    QVariantMap properties(int id, const QStringList &names) const;

    QList<Entry> m_entries;
    uint m_revision = 1;
    DBusMenuAdaptor *m_adaptor;
    QDBusConnection m_bus;
    QString m_path;
};

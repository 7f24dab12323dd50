#include "platform/linux/DBusMenu.h"

#include "platform/linux/DBusTypes.h"

#include <QDBusAbstractAdaptor>
#include <QDBusContext>
#include <QDBusError>
#include <QGuiApplication>

using namespace Qt::StringLiterals;

namespace {

const QString kLabel = u"label"_s;
const QString kChildrenDisplay = u"children-display"_s;

// dbusmenu reads "_" as the mnemonic marker; a literal underscore is written twice.
QString menuLabel(const QString &text)
{
    QString label = text;
    label.replace(u'_', u"__"_s);
    return label;
}

QVariantMap filtered(const QVariantMap &all, const QStringList &names)
{
    if (names.isEmpty())
        return all;
    QVariantMap out;
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        if (names.contains(it.key()))
            out.insert(it.key(), it.value());
    }
    return out;
}

} // namespace

// The com.canonical.dbusmenu interface (protocol version 3) over DBusMenu's entries.
class DBusMenuAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    explicit DBusMenuAdaptor(DBusMenu *menu)
        : QDBusAbstractAdaptor(menu)
        , m_menu(menu)
    {
    }

    uint version() const { return 3; }
    QString textDirection() const
    {
        return QGuiApplication::layoutDirection() == Qt::RightToLeft ? u"rtl"_s : u"ltr"_s;
    }
    QString status() const { return u"normal"_s; }
    QStringList iconThemePath() const { return {}; }

    void notifyTextChanged(int id)
    {
        emit ItemsPropertiesUpdated({DBusMenuItem{id, m_menu->properties(id, {kLabel})}}, {});
    }

public slots:
    uint GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames, DBusMenuLayoutItem &layout)
    {
        if (!m_menu->hasItem(parentId)) {
            fail(u"No menu item with id %1"_s.arg(parentId));
            return 0;
        }
        layout = DBusMenuLayoutItem{parentId, m_menu->properties(parentId, propertyNames), {}};
        // Only the root has children; a depth of 0 asks for the item alone, -1 for everything.
        if (parentId == 0 && recursionDepth != 0) {
            for (const DBusMenu::Entry &entry : m_menu->m_entries)
                layout.children.append(DBusMenuLayoutItem{entry.id, m_menu->properties(entry.id, propertyNames), {}});
        }
        return m_menu->m_revision;
    }

    DBusMenuItemList GetGroupProperties(const QList<int> &ids, const QStringList &propertyNames)
    {
        QList<int> wanted = ids;
        if (wanted.isEmpty()) {
            wanted.append(0);
            wanted.append(m_menu->ids());
        }
        DBusMenuItemList items;
        for (int id : std::as_const(wanted)) {
            if (m_menu->hasItem(id))
                items.append(DBusMenuItem{id, m_menu->properties(id, propertyNames)});
        }
        return items;
    }

    QDBusVariant GetProperty(int id, const QString &name)
    {
        const QVariantMap properties = m_menu->properties(id, {name});
        if (!m_menu->hasItem(id) || !properties.contains(name)) {
            fail(u"No property %1 on menu item %2"_s.arg(name).arg(id));
            return QDBusVariant(QVariant(0));
        }
        return QDBusVariant(properties.value(name));
    }

    void Event(int id, const QString &eventId, const QDBusVariant &data, uint timestamp)
    {
        Q_UNUSED(data);
        Q_UNUSED(timestamp);
        if (!m_menu->hasItem(id)) {
            fail(u"No menu item with id %1"_s.arg(id));
            return;
        }
        deliver(id, eventId);
    }

    QList<int> EventGroup(const DBusMenuEventList &events)
    {
        QList<int> idErrors;
        for (const DBusMenuEvent &event : events) {
            if (m_menu->hasItem(event.id))
                deliver(event.id, event.eventId);
            else
                idErrors.append(event.id);
        }
        return idErrors;
    }

    bool AboutToShow(int id)
    {
        Q_UNUSED(id);
        return false; // the entries never change when the menu opens
    }

    QList<int> AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors)
    {
        idErrors.clear();
        for (int id : ids) {
            if (!m_menu->hasItem(id))
                idErrors.append(id);
        }
        return {};
    }

signals:
    void ItemsPropertiesUpdated(const DBusMenuItemList &updatedProps, const DBusMenuItemKeysList &removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    void fail(const QString &message)
    {
        if (m_menu->calledFromDBus())
            m_menu->sendErrorReply(QDBusError::InvalidArgs, message);
    }

    void deliver(int id, const QString &eventId)
    {
        // "opened", "closed" and "hovered" need nothing; only a click on an entry acts.
        if (eventId == u"clicked" && id != 0)
            emit m_menu->triggered(id);
    }

    DBusMenu *m_menu;
};

DBusMenu::DBusMenu(QObject *parent)
    : QObject(parent)
    , m_bus(QString())
{
    registerDBusTypes();
    m_adaptor = new DBusMenuAdaptor(this);
}

DBusMenu::~DBusMenu()
{
    if (!m_path.isEmpty())
        m_bus.unregisterObject(m_path);
}

int DBusMenu::addEntry(const QString &text)
{
    const int id = int(m_entries.size()) + 1;
    m_entries.append(Entry{id, text});
    if (!m_path.isEmpty())
        emit m_adaptor->LayoutUpdated(++m_revision, 0);
    return id;
}

void DBusMenu::setText(int id, const QString &text)
{
    for (Entry &e : m_entries) {
        if (e.id == id && e.text != text) {
            e.text = text;
            if (!m_path.isEmpty())
                m_adaptor->notifyTextChanged(id);
        }
    }
}

QString DBusMenu::text(int id) const
{
    const Entry *e = entry(id);
    return e ? e->text : QString();
}

QList<int> DBusMenu::ids() const
{
    QList<int> out;
    for (const Entry &e : m_entries)
        out.append(e.id);
    return out;
}

bool DBusMenu::exportOn(const QDBusConnection &bus, const QString &path)
{
    if (!bus.isConnected())
        return false;
    if (!m_path.isEmpty())
        m_bus.unregisterObject(m_path);
    m_bus = bus;
    if (!m_bus.registerObject(path, this, QDBusConnection::ExportAdaptors)) {
        m_path.clear();
        return false;
    }
    m_path = path;
    return true;
}

const DBusMenu::Entry *DBusMenu::entry(int id) const
{
    for (const Entry &e : m_entries) {
        if (e.id == id)
            return &e;
    }
    return nullptr;
}

bool DBusMenu::hasItem(int id) const
{
    return id == 0 || entry(id) != nullptr;
}

QVariantMap DBusMenu::properties(int id, const QStringList &names) const
{
    QVariantMap all;
    if (id == 0) {
        all.insert(kChildrenDisplay, u"submenu"_s);
    } else if (const Entry *e = entry(id)) {
        all.insert(kLabel, menuLabel(e->text));
    }
    return filtered(all, names);
}

#include "DBusMenu.moc"

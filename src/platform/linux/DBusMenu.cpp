/*
 * Keeps an ordered list of menu entries and answers a host's dbusmenu calls from it. The program
 * edits the list through the lower-case methods, and once exportOn() has succeeded each real
 * change is also signalled to the bus. Hosts fetch structure and properties through the upper-case
 * calls, which all build their answers in properties(), and their clicks come back through
 * deliver() as triggered(). A non-empty m_path is the mark of being exported, and m_revision
 * numbers the layouts.
 */
#include "platform/linux/DBusMenu.h"

#include "DBusMenuAdaptor.h"
#include "core/Logging.h"

#include <QDBusError>
#include <QGuiApplication>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString kLabel = u"label"_s;
const QString kChildrenDisplay = u"children-display"_s;
const QString kToggleType = u"toggle-type"_s;
const QString kToggleState = u"toggle-state"_s;

// dbusmenu reads "_" as the mnemonic marker; a literal underscore is written twice.
QString menuLabel(const QString &text)
{
    QString label = text;
    // Only the copy sent to hosts is escaped: "a_b" goes out as "a__b", while text() still returns
    // "a_b".
    label.replace(u'_', u"__"_s);
    return label;
}

// An empty name list asks for every property; names that are not present are dropped silently.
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

DBusMenu::DBusMenu(QObject *parent)
    : QObject(parent)
    , m_bus(QString())
{
    registerDBusTypes();
    // The adaptor is a child of this object, which owns it; ExportAdaptors in exportOn() finds it
    // there.
    new DBusMenuAdaptor(this);
}

QString DBusMenu::textDirection() const
{
    return QGuiApplication::layoutDirection() == Qt::RightToLeft ? u"rtl"_s : u"ltr"_s;
}

QString DBusMenu::status() const
{
    return u"normal"_s;
}

uint DBusMenu::GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames, DBusMenuLayoutItem &layout)
{
    if (!hasItem(parentId)) {
        // The error reply takes the place of the normal answer, so the 0 and the untouched layout
        // do not reach the host.
        fail(u"No menu item with id %1"_s.arg(parentId));
        return 0;
    }
    layout = DBusMenuLayoutItem{parentId, properties(parentId, propertyNames), {}};
    // Only the root has children; a depth of 0 asks for the item alone, -1 for everything.
    if (parentId == 0 && recursionDepth != 0) {
        for (const Entry &entry : std::as_const(m_entries))
            layout.children.append(DBusMenuLayoutItem{entry.id, properties(entry.id, propertyNames), {}});
    }
    return m_revision;
}

// An empty id list means the root and all entries. Unknown ids are left out of the answer rather
// than failing the whole call.
DBusMenuItemList DBusMenu::GetGroupProperties(const QList<int> &ids, const QStringList &propertyNames)
{
    QList<int> wanted = ids;
    if (wanted.isEmpty()) {
        wanted.append(0);
        wanted.append(this->ids());
    }
    DBusMenuItemList items;
    for (int id : std::as_const(wanted)) {
        if (hasItem(id))
            items.append(DBusMenuItem{id, properties(id, propertyNames)});
    }
    return items;
}

QDBusVariant DBusMenu::GetProperty(int id, const QString &name)
{
    const QVariantMap found = properties(id, {name});
    // A property the item does not carry is refused too, for example "toggle-state" on a plain
    // entry.
    if (!hasItem(id) || !found.contains(name)) {
        fail(u"No property %1 on menu item %2"_s.arg(name).arg(id));
        return QDBusVariant(QVariant(0));
    }
    return QDBusVariant(found.value(name));
}

void DBusMenu::Event(int id, const QString &eventId, const QDBusVariant &data, uint timestamp)
{
    Q_UNUSED(data);
    Q_UNUSED(timestamp);
    if (!hasItem(id)) {
        fail(u"No menu item with id %1"_s.arg(id));
        return;
    }
    deliver(id, eventId);
}

// One unknown id does not stop the batch: the other events are still delivered and the bad ids are
// returned.
QList<int> DBusMenu::EventGroup(const DBusMenuEventList &events)
{
    QList<int> idErrors;
    for (const DBusMenuEvent &event : events) {
        if (hasItem(event.id))
            deliver(event.id, event.eventId);
        else
            idErrors.append(event.id);
    }
    return idErrors;
}

bool DBusMenu::AboutToShow(int id)
{
    Q_UNUSED(id);
    return false; // the entries never change when the menu opens
}

QList<int> DBusMenu::AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors)
{
    idErrors.clear();
    for (int id : ids) {
        if (!hasItem(id))
            idErrors.append(id);
    }
    return {};
}

void DBusMenu::fail(const QString &message)
{
    qCDebug(lcPlatform) << "dbusmenu call refused:" << message;
    // An error reply needs a pending bus call; when the method is called directly from C++, the
    // message is only logged.
    if (calledFromDBus())
        sendErrorReply(QDBusError::InvalidArgs, message);
}

void DBusMenu::deliver(int id, const QString &eventId)
{
    // "opened", "closed" and "hovered" need nothing; only a click on an entry acts.
    if (eventId == u"clicked" && id != 0)
        emit triggered(id);
}

DBusMenu::~DBusMenu()
{
    if (!m_path.isEmpty())
        m_bus.unregisterObject(m_path);
}

// One above the highest id, wherever that entry stands. With entries 1 and 2, a check entry
// inserted before 2 gets id 3 and the order becomes 1, 3, 2, so ids say nothing about position.
int DBusMenu::nextId() const
{
    int id = 0;
    for (const Entry &e : m_entries)
        id = std::max(id, e.id);
    return id + 1;
}

int DBusMenu::addEntry(const QString &text)
{
    const int id = nextId();
    m_entries.append(Entry{id, text});
    // The revision is raised before the signal goes out, so the number announced is the one
    // GetLayout() then returns. Parent 0 marks the root's children as changed.
    if (!m_path.isEmpty())
        emit LayoutUpdated(++m_revision, 0);
    return id;
}

int DBusMenu::insertCheckEntry(int before, const QString &text, bool checked)
{
    const int id = nextId();
    // Stays at the end of the list when no entry has the id given in before.
    qsizetype at = m_entries.size();
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].id == before)
            at = i;
    }
    m_entries.insert(at, Entry{id, text, checked ? 1 : 0});
    if (!m_path.isEmpty())
        emit LayoutUpdated(++m_revision, 0);
    return id;
}

void DBusMenu::setChecked(int id, bool checked)
{
    for (Entry &e : m_entries) {
        // Plain entries (-1) are never turned into check entries here, and setting the state
        // already held sends no signal.
        if (e.id == id && e.toggleState >= 0 && e.toggleState != int(checked)) {
            e.toggleState = checked ? 1 : 0;
            // Sent after the new state is stored, because properties() reads it from the entry.
            // The layout is the same, so m_revision stays.
            if (!m_path.isEmpty())
                emit ItemsPropertiesUpdated({DBusMenuItem{id, properties(id, {kToggleState})}}, {});
        }
    }
}

bool DBusMenu::isChecked(int id) const
{
    const Entry *e = entry(id);
    return e && e->toggleState == 1;
}

void DBusMenu::setText(int id, const QString &text)
{
    for (Entry &e : m_entries) {
        if (e.id == id && e.text != text) {
            e.text = text;
            if (!m_path.isEmpty())
                emit ItemsPropertiesUpdated({DBusMenuItem{id, properties(id, {kLabel})}}, {});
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

// Calling it again moves the menu. The old path is given up before the new one is tried, so a
// failed registration leaves the menu exported nowhere, whereas an unconnected bus is turned down
// first and leaves the earlier export as it was.
bool DBusMenu::exportOn(const QDBusConnection &bus, const QString &path)
{
    if (!bus.isConnected())
        return false;
    if (!m_path.isEmpty())
        m_bus.unregisterObject(m_path);
    m_bus = bus;
    if (!m_bus.registerObject(path, this, QDBusConnection::ExportAdaptors)) {
        qCDebug(lcPlatform) << "could not export the menu at" << path << m_bus.lastError().message();
        m_path.clear();
        return false;
    }
    m_path = path;
    return true;
}

// The pointer goes into m_entries and holds only until the list is next changed.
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

// The toggle properties are present for check entries alone, which is how a host tells them from
// plain ones. An unknown id gives an empty map, so callers check hasItem() to tell it apart from a
// filter that matched nothing.
QVariantMap DBusMenu::properties(int id, const QStringList &names) const
{
    QVariantMap all;
    if (id == 0) {
        all.insert(kChildrenDisplay, u"submenu"_s);
    } else if (const Entry *e = entry(id)) {
        all.insert(kLabel, menuLabel(e->text));
        if (e->toggleState >= 0) {
            all.insert(kToggleType, u"checkmark"_s);
            all.insert(kToggleState, e->toggleState);
        }
    }
    return filtered(all, names);
}


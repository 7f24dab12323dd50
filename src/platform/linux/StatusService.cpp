/*
 * Puts a BarStatus on a D-Bus object as dynamic properties and tells listeners which of them
 * changed. The constructor attaches the adaptor and sets the first values. Each publish compares
 * the new status with the stored one, stores it, updates the properties and sends at most one
 * signal. Destruction takes the adaptor and the properties off again.
 */
#include "platform/linux/StatusService.h"

#include "StatusAdaptor.h"
#include "core/Logging.h"

#include <QDBusMessage>

using namespace Qt::StringLiterals;

namespace {

// The generated adaptor reads each member as a property of the object it is added to, so the
// status is kept there as dynamic properties of the same names.
void carry(QObject *exported, const BarStatus &status)
{
    exported->setProperty("Title", status.title);
    exported->setProperty("Tooltip", status.tooltip);
    exported->setProperty("Class", status.cssClass);
    exported->setProperty("Total", status.total);
    exported->setProperty("HasTotal", status.hasTotal);
    // Wrapped as qlonglong so that the value has the signed 64-bit type that D-Bus calls "x".
    exported->setProperty("LastUpdated", QVariant::fromValue<qlonglong>(status.lastUpdated));
}

} // namespace

StatusService::StatusService(QObject *exported, const QDBusConnection &bus, const QString &path,
                             const BarStatus &initial, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_path(path)
    , m_exported(exported)
    , m_adaptor(new StatusAdaptor(exported))
    , m_status(initial)
{
    carry(exported, m_status);
}

StatusService::~StatusService()
{
    // If the exported object went first, it deleted its child adaptor too; both pointers are then
    // null and nothing happens here.
    delete m_adaptor.data(); // the exported object may live on
    if (m_exported) {
        // Setting an invalid QVariant removes a dynamic property, so no old status stays behind.
        for (const char *name : {"Title", "Tooltip", "Class", "Total", "HasTotal", "LastUpdated"})
            m_exported->setProperty(name, QVariant());
    }
}

void StatusService::publish(const BarStatus &status)
{
    // The differences must be gathered before m_status is overwritten below.
    QVariantMap changed;
    if (status.title != m_status.title)
        changed.insert(u"Title"_s, status.title);
    if (status.tooltip != m_status.tooltip)
        changed.insert(u"Tooltip"_s, status.tooltip);
    if (status.cssClass != m_status.cssClass)
        changed.insert(u"Class"_s, status.cssClass);
    if (status.total != m_status.total)
        changed.insert(u"Total"_s, status.total);
    if (status.hasTotal != m_status.hasTotal)
        changed.insert(u"HasTotal"_s, status.hasTotal);
    if (status.lastUpdated != m_status.lastUpdated)
        changed.insert(u"LastUpdated"_s, QVariant::fromValue<qlonglong>(status.lastUpdated));
    m_status = status;
    // The properties are updated before the signal goes out, so a listener that reads them back on
    // the signal finds the new values.
    if (m_exported)
        carry(m_exported, m_status);
    if (changed.isEmpty())
        return;
    auto signal = QDBusMessage::createSignal(m_path, u"org.freedesktop.DBus.Properties"_s, u"PropertiesChanged"_s);
    // The last argument lists members that changed without their value being sent; it is empty
    // because each change carries its value.
    signal << interfaceName() << changed << QStringList();
    if (!m_bus.send(signal))
        qCDebug(lcPlatform) << "could not send PropertiesChanged:" << m_bus.lastError().message();
}

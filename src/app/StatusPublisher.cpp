#include "app/StatusPublisher.h"

#include "StatusAdaptor.h"
#include "core/Logging.h"
#include "portfolio/PortfolioStore.h"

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
    exported->setProperty("LastUpdated", QVariant::fromValue<qlonglong>(status.lastUpdated));
}

} // namespace

StatusPublisher::StatusPublisher(PortfolioStore &store, QObject *exported, const QDBusConnection &bus,
                                 const QString &path, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_bus(bus)
    , m_path(path)
    , m_exported(exported)
    , m_adaptor(new StatusAdaptor(exported))
{
    m_status = BarStatus::of(m_store, false);
    carry(exported, m_status);
    // Published on the next pass of the loop, so the steps of one store update (a load that
    // begins and ends at once, a summary cleared and loaded again) reach the bus as one change.
    const auto post = [this] {
        if (m_updatePosted)
            return;
        m_updatePosted = true;
        QMetaObject::invokeMethod(this, &StatusPublisher::update, Qt::QueuedConnection);
    };
    connect(&m_store, &PortfolioStore::summaryChanged, this, post);
    connect(&m_store, &PortfolioStore::errorChanged, this, post);
    connect(&m_store, &PortfolioStore::lastUpdatedChanged, this, post);
    connect(&m_store, &PortfolioStore::tokenPendingChanged, this, post);
    connect(&m_store, &PortfolioStore::privacyModeChanged, this, post);
    connect(&m_store, &PortfolioStore::isLoadingChanged, this, [this, post](bool loading) {
        if (!loading)
            m_loadEnded = true;
        post();
    });
    post();
}

StatusPublisher::~StatusPublisher()
{
    delete m_adaptor.data(); // the exported object may live on
    if (m_exported) {
        for (const char *name : {"Title", "Tooltip", "Class", "Total", "HasTotal", "LastUpdated"})
            m_exported->setProperty(name, QVariant());
    }
}

void StatusPublisher::update()
{
    m_updatePosted = false;
    // The state is final once a load has ended; until then a bar shows "…".
    const bool settled = m_loadEnded && !m_store.isLoading() && !m_store.isTokenPending();
    const BarStatus status = BarStatus::of(m_store, settled);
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
    if (m_exported)
        carry(m_exported, m_status);
    if (changed.isEmpty())
        return;
    auto signal = QDBusMessage::createSignal(m_path, u"org.freedesktop.DBus.Properties"_s, u"PropertiesChanged"_s);
    signal << interfaceName() << changed << QStringList();
    if (!m_bus.send(signal))
        qCDebug(lcPlatform) << "could not send PropertiesChanged:" << m_bus.lastError().message();
}

#include "app/StatusPublisher.h"

#include "app/StoreStatus.h"
#include "platform/linux/StatusService.h"
#include "portfolio/PortfolioStore.h"

StatusPublisher::StatusPublisher(PortfolioStore &store, QObject *exported, const QDBusConnection &bus,
                                 const QString &path, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_service(new StatusService(exported, bus, path, StoreStatus::of(store, false), this))
{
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

StatusPublisher::~StatusPublisher() = default;

const BarStatus &StatusPublisher::status() const
{
    return m_service->status();
}

void StatusPublisher::update()
{
    m_updatePosted = false;
    // The state is final once a load has ended; until then a bar shows "…".
    const bool settled = m_loadEnded && !m_store.isLoading() && !m_store.isTokenPending();
    m_service->publish(StoreStatus::of(m_store, settled));
}

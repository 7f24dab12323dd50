#include "app/StatusPublisher.h"

#include "portfolio/PortfolioStore.h"

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QPointer>

using namespace Qt::StringLiterals;

class StatusAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "app.vantelo.Status")
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Tooltip READ tooltip)
    Q_PROPERTY(QString Class READ cssClass)
    Q_PROPERTY(double Total READ total)
    Q_PROPERTY(bool HasTotal READ hasTotal)
    Q_PROPERTY(qlonglong LastUpdated READ lastUpdated)
public:
    StatusAdaptor(QObject *exported, const StatusPublisher *publisher)
        : QDBusAbstractAdaptor(exported)
        , m_publisher(publisher)
    {
    }

    QString title() const { return m_publisher->status().title; }
    QString tooltip() const { return m_publisher->status().tooltip; }
    QString cssClass() const { return m_publisher->status().cssClass; }
    double total() const { return m_publisher->status().total; }
    bool hasTotal() const { return m_publisher->status().hasTotal; }
    qlonglong lastUpdated() const { return m_publisher->status().lastUpdated; }

private:
    const StatusPublisher *m_publisher;
};

StatusPublisher::StatusPublisher(PortfolioStore &store, QObject *exported, const QDBusConnection &bus,
                                 const QString &path, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_bus(bus)
    , m_path(path)
    , m_adaptor(new StatusAdaptor(exported, this))
{
    m_status = BarStatus::of(m_store, false);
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
    if (changed.isEmpty())
        return;
    auto signal = QDBusMessage::createSignal(m_path, u"org.freedesktop.DBus.Properties"_s, u"PropertiesChanged"_s);
    signal << interfaceName() << changed << QStringList();
    m_bus.send(signal);
}

#include "StatusPublisher.moc"

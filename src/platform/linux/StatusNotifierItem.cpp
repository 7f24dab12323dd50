#include "platform/linux/StatusNotifierItem.h"

#include "platform/linux/ChartIcon.h"
#include "settings/Config.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>

#include <atomic>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// The product name, for the places that need a name while the label is still empty.
const QString kProductName = u"Vantelo"_s;

} // namespace

// org.kde.StatusNotifierItem over StatusNotifierItem's state. Hosts read the properties with
// org.freedesktop.DBus.Properties and re-read them after the New* signals.
class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ iconThemePath)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(SniPixmapList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString IconAccessibleDesc READ iconAccessibleDesc)
    Q_PROPERTY(QString OverlayIconName READ emptyString)
    Q_PROPERTY(SniPixmapList OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ emptyString)
    Q_PROPERTY(SniPixmapList AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ emptyString)
    Q_PROPERTY(SniToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(QString XAyatanaLabel READ label)
    Q_PROPERTY(QString XAyatanaLabelGuide READ labelGuide)
    Q_PROPERTY(uint XAyatanaOrderingIndex READ orderingIndex)

public:
    explicit StatusNotifierItemAdaptor(StatusNotifierItem *item)
        : QDBusAbstractAdaptor(item)
        , m_item(item)
    {
    }

    QString category() const { return u"ApplicationStatus"_s; }
    QString id() const { return Config::applicationId(); }
    QString title() const { return m_item->m_label.isEmpty() ? kProductName : m_item->m_label; }
    QString status() const { return u"Active"_s; }
    int windowId() const { return 0; }
    QString emptyString() const { return QString(); }
    SniPixmapList iconPixmap() const { return m_item->m_pixmaps; }
    QString iconThemePath() const { return m_item->m_iconThemePath; }
    QString iconName() const { return m_item->m_iconThemePath.isEmpty() ? QString() : ChartIcon::symbolicIconName(); }
    SniPixmapList noPixmaps() const { return {}; }
    QString iconAccessibleDesc() const { return m_item->m_description; }
    SniToolTip toolTip() const { return SniToolTip{QString(), {}, title(), m_item->m_description}; }
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const { return QDBusObjectPath(m_item->m_menuPath); }
    QString label() const { return m_item->m_label; }
    // The widest text the label is about to show, so the host can reserve room; the label itself.
    QString labelGuide() const { return m_item->m_label; }
    uint orderingIndex() const { return 0; }

public slots:
    // The host's xdg-activation token for the Activate or SecondaryActivate that follows (Plasma
    // sends one before each), so the window that opens may take the focus on Wayland.
    void ProvideXdgActivationToken(const QString &token) { m_item->m_activationToken = token; }
    void Activate(int x, int y) { emit m_item->activateRequested(QPoint(x, y), m_item->takeActivationToken()); }
    void SecondaryActivate(int x, int y)
    {
        // A middle click: the item has no second action; the token was for this click only.
        Q_UNUSED(x);
        Q_UNUSED(y);
        m_item->takeActivationToken();
    }
    void ContextMenu(int x, int y) { emit m_item->contextMenuRequested(QPoint(x, y)); }
    void Scroll(int delta, const QString &orientation)
    {
        // Scrolling over the item changes nothing.
        Q_UNUSED(delta);
        Q_UNUSED(orientation);
    }

signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString &status);
    void XAyatanaNewLabel(const QString &label, const QString &guide);

private:
    StatusNotifierItem *m_item;
};

QString StatusNotifierItem::watcherService()
{
    return u"org.kde.StatusNotifierWatcher"_s;
}

QString StatusNotifierItem::objectPath()
{
    return u"/StatusNotifierItem"_s;
}

StatusNotifierItem::StatusNotifierItem(const QDBusConnection &bus, const QString &menuPath, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_menuPath(menuPath)
    , m_iconColor(ChartIcon::panelColor())
    , m_pixmaps(ChartIcon::pixmaps(m_iconColor))
    , m_iconThemePath(ChartIcon::installSymbolicIcon())
{
    registerDBusTypes();
    m_adaptor = new StatusNotifierItemAdaptor(this);
    if (!m_bus.isConnected())
        return;

    m_exported = m_bus.registerObject(objectPath(), this, QDBusConnection::ExportAdaptors);
    if (!m_exported)
        return;

    static std::atomic<int> counter{0};
    const QString wanted = u"org.kde.StatusNotifierItem-%1-%2"_s.arg(QCoreApplication::applicationPid()).arg(++counter);
    m_ownsServiceName = m_bus.registerService(wanted);
    m_service = m_ownsServiceName ? wanted : m_bus.baseService();

    m_watcher = new QDBusServiceWatcher(watcherService(), m_bus,
                                        QDBusServiceWatcher::WatchForRegistration
                                            | QDBusServiceWatcher::WatchForUnregistration,
                                        this);
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { registerWithWatcher(); });
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        ++m_registration; // a reply still on its way belongs to the watcher that left
        emit registrationLost();
    });
}

StatusNotifierItem::~StatusNotifierItem()
{
    if (m_exported)
        m_bus.unregisterObject(objectPath());
    if (m_ownsServiceName)
        m_bus.unregisterService(m_service);
}

bool StatusNotifierItem::watcherPresent() const
{
    const QDBusConnectionInterface *bus = m_bus.interface();
    return m_exported && bus && bus->isServiceRegistered(watcherService()).value();
}

void StatusNotifierItem::registerWithWatcher()
{
    if (!m_exported)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(watcherService(), u"/StatusNotifierWatcher"_s, watcherService(),
                                                       u"RegisterStatusNotifierItem"_s);
    call << m_service;
    const quint64 registration = ++m_registration;
    auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, registration](QDBusPendingCallWatcher *reply) {
        reply->deleteLater();
        if (registration != m_registration)
            return;
        if (reply->isError())
            emit registrationLost();
        else
            emit registered();
    });
}

QString StatusNotifierItem::takeActivationToken()
{
    return std::exchange(m_activationToken, QString());
}

void StatusNotifierItem::setLabel(const QString &label)
{
    if (label == m_label)
        return;
    m_label = label;
    emit m_adaptor->NewTitle();
    emit m_adaptor->NewToolTip();
    emit m_adaptor->XAyatanaNewLabel(m_adaptor->label(), m_adaptor->labelGuide());
}

void StatusNotifierItem::setIconColor(const QColor &color)
{
    if (color == m_iconColor)
        return;
    m_iconColor = color;
    m_pixmaps = ChartIcon::pixmaps(color);
    emit m_adaptor->NewIcon();
}

void StatusNotifierItem::setAccessibleDescription(const QString &text)
{
    if (text == m_description)
        return;
    m_description = text;
    // The description belongs to the icon and is the tooltip's text.
    emit m_adaptor->NewIcon();
    emit m_adaptor->NewToolTip();
}

#include "StatusNotifierItem.moc"

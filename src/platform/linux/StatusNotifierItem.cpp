#include "platform/linux/StatusNotifierItem.h"

#include "StatusNotifierItemAdaptor.h"
#include "core/Logging.h"
#include "platform/linux/ChartIcon.h"
#include "settings/Config.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorodbuspendingreply.h>

#include <algorithm>
#include <atomic>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// The product name, for the places that need a name while the label is still empty.
const QString kProductName = u"Vantelo"_s;

// Kept out of the coroutines below, which GCC 12 cannot compile with the logging macros in them.
void registrationFailed(const QDBusError &error)
{
    qCDebug(lcPlatform) << "RegisterStatusNotifierItem failed:" << error.name() << error.message();
}

void listingUnread(const QDBusError &error)
{
    qCDebug(lcPlatform) << "the watcher's RegisteredStatusNotifierItems could not be read:" << error.name()
                        << error.message();
}

} // namespace

// The generated adaptor as exported. Being a class of its own without a ready-made description,
// it is introspected from its meta-object, as QtDBus describes any adaptor: the members of the
// interface file, written in the form hosts have always been given
// (<property name=".." type=".." access="read"/>). QtDBus takes the interface name of the signals
// it relays from the sender's own class, so the name is given again here.
class StatusNotifierItemExport : public StatusNotifierItemAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
public:
    using StatusNotifierItemAdaptor::StatusNotifierItemAdaptor;
};

QString StatusNotifierItem::watcherService()
{
    return u"org.kde.StatusNotifierWatcher"_s;
}

QString StatusNotifierItem::watcherPath()
{
    return u"/StatusNotifierWatcher"_s;
}

QString StatusNotifierItem::objectPath()
{
    return u"/StatusNotifierItem"_s;
}

StatusNotifierItem::StatusNotifierItem(const QDBusConnection &bus, const QString &menuPath, int listingCheckMs,
                                       QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_menuPath(menuPath)
    , m_iconColor(ChartIcon::panelColor())
    , m_iconThemePath(ChartIcon::installSymbolicIcon())
    , m_listingCheck(new QTimer(this))
{
    m_listingCheck->setSingleShot(true);
    m_listingCheck->setInterval(listingCheckMs);
    connect(m_listingCheck, &QTimer::timeout, this, [this] { checkListing(m_registration); });
    registerDBusTypes();
    new StatusNotifierItemExport(this);
    if (!m_bus.isConnected())
        return;

    m_exported = m_bus.registerObject(objectPath(), this, QDBusConnection::ExportAdaptors);
    if (!m_exported)
        return;

    static std::atomic<int> counter{0};
    const QString wanted = u"org.kde.StatusNotifierItem-%1-%2"_s.arg(QCoreApplication::applicationPid()).arg(++counter);
    m_ownsServiceName = m_bus.registerService(wanted);
    m_service = m_ownsServiceName ? wanted : m_bus.baseService();

    // A watcher that appears, leaves, or hands its name to another (a shell restarting, an
    // extension switched off and on).
    m_watcher = new QDBusServiceWatcher(watcherService(), m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) { onWatcherOwnerChanged(newOwner); });
    // Followed without naming the watcher: a match on its well-known name (or a proxy of it) would
    // make QtDBus ask the bus for the name's owner, and wait for the answer, as the item is made.
    // The sender is checked in the slot instead.
    if (!m_bus.connect(QString(), watcherPath(), watcherService(), u"StatusNotifierItemUnregistered"_s, this,
                       SLOT(onItemUnregistered(QString, QDBusMessage))))
        qCWarning(lcPlatform) << "cannot follow the watcher letting items go:" << m_bus.lastError().message();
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
    // interface() is null without a connection. The question to the bus waits for its answer, and
    // a failed call yields false.
    const QDBusConnectionInterface *bus = m_bus.interface();
    return m_exported && bus && bus->isServiceRegistered(watcherService()).value();
}

QString StatusNotifierItem::registeredName() const
{
    return m_bus.baseService();
}

void StatusNotifierItem::registerWithWatcher()
{
    if (!m_exported)
        return;
    // Clears what the last round left: a drop reported before the new answer is ignored, the old
    // check does not fire, and the raised number makes replies still on their way stale.
    m_listed = false;
    m_listingCheck->stop();
    announce(++m_registration);
}

QCoro::Task<> StatusNotifierItem::announce(quint64 registration)
{
    const QPointer<StatusNotifierItem> self(this);
    QDBusMessage call = QDBusMessage::createMethodCall(watcherService(), watcherPath(), watcherService(),
                                                       u"RegisterStatusNotifierItem"_s);
    call << registeredName();
    const QDBusPendingReply<> reply = co_await QDBusPendingReply<>(m_bus.asyncCall(call));
    if (!self || registration != m_registration)
        co_return;
    if (reply.isError()) {
        registrationFailed(reply.error());
        emit registrationLost();
    } else {
        m_acceptedBy = reply.reply().service();
        m_listed = true;
        m_listingCheck->start();
        emit registered();
    }
}

QCoro::Task<> StatusNotifierItem::checkListing(quint64 registration)
{
    const QPointer<StatusNotifierItem> self(this);
    QDBusMessage get = QDBusMessage::createMethodCall(watcherService(), watcherPath(),
                                                      u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    get << watcherService() << u"RegisteredStatusNotifierItems"_s;
    const QDBusPendingReply<QDBusVariant> reply = co_await QDBusPendingReply<QDBusVariant>(m_bus.asyncCall(get));
    if (!self || registration != m_registration || !m_listed)
        co_return;
    if (reply.isError()) {
        listingUnread(reply.error()); // a watcher without the list: nothing to look at
        co_return;
    }
    const QStringList entries = reply.value().variant().toStringList();
    if (std::none_of(entries.cbegin(), entries.cend(), [this](const QString &entry) { return isMe(entry); }))
        reannounce("the watcher does not list the status item");
}

void StatusNotifierItem::onItemUnregistered(const QString &entry, const QDBusMessage &message)
{
    if (m_listed && message.service() == m_acceptedBy && isMe(entry))
        reannounce("the watcher let the status item go");
}

bool StatusNotifierItem::isEntryFor(const QString &entry, const QString &name)
{
    // Every string starts with the empty string, so an empty name, as m_service is before the
    // export, would match any entry.
    if (name.isEmpty() || !entry.startsWith(name))
        return false;
    if (entry.size() == name.size())
        return true;
    // A longer name may begin with the same characters: for ":1.4", the entry ":1.42" goes on with
    // "2" and is another connection, while ":1.4/StatusNotifierItem" goes on with "/" and matches.
    const QChar next = entry.at(name.size());
    return next == u'/' || next == u'@';
}

bool StatusNotifierItem::isMe(const QString &entry) const
{
    // Both names of this connection are accepted; they are equal when the well-known one could not
    // be taken.
    return isEntryFor(entry, registeredName()) || isEntryFor(entry, m_service);
}

void StatusNotifierItem::reannounce(const char *reason)
{
    if (m_reannouncements >= maxReannouncements) {
        // With a limit of 3, the fourth request finds the count at 3, logs once and raises it to
        // 4; later requests find it above the limit and stay silent. Without a limit, a watcher
        // that keeps dropping the item would be asked forever.
        if (m_reannouncements++ == maxReannouncements)
            qCWarning(lcPlatform).nospace() << reason << "; announced " << maxReannouncements
                                            << " times again already, the item stays as it is";
        return;
    }
    ++m_reannouncements;
    qCWarning(lcPlatform).nospace() << reason << ": announcing it again (" << m_reannouncements << " of "
                                    << maxReannouncements << ")";
    registerWithWatcher();
}

void StatusNotifierItem::onWatcherOwnerChanged(const QString &newOwner)
{
    // Replies and checks still on their way belong to the watcher before; a new one gets a fresh
    // count of announcements.
    ++m_registration;
    m_listed = false;
    m_acceptedBy.clear();
    m_listingCheck->stop();
    m_reannouncements = 0;
    if (newOwner.isEmpty())
        emit registrationLost();
    else
        registerWithWatcher();
}

QString StatusNotifierItem::category() const
{
    return u"ApplicationStatus"_s;
}

QString StatusNotifierItem::id() const
{
    return Config::applicationId();
}

QString StatusNotifierItem::title() const
{
    return m_label.isEmpty() ? kProductName : m_label;
}

QString StatusNotifierItem::status() const
{
    return u"Active"_s;
}

QString StatusNotifierItem::iconName() const
{
    // Without the symbolic icon's folder a host could not find the name, so none is given and
    // hosts are left with the pixels of IconPixmap.
    return m_iconThemePath.isEmpty() ? QString() : ChartIcon::symbolicIconName();
}

SniPixmapList StatusNotifierItem::iconPixmap() const
{
    if (!m_pixmaps)
        m_pixmaps = ChartIcon::pixmaps(m_iconColor);
    return *m_pixmaps;
}

SniToolTip StatusNotifierItem::toolTip() const
{
    return SniToolTip{QString(), {}, title(), m_description};
}

void StatusNotifierItem::ProvideXdgActivationToken(const QString &token)
{
    m_activationToken = token;
}

void StatusNotifierItem::Activate(int x, int y)
{
    // Taking the token also clears it, so a later click for which the host sends none gets an
    // empty string rather than a used token.
    emit activateRequested(QPoint(x, y), takeActivationToken());
}

void StatusNotifierItem::SecondaryActivate(int x, int y)
{
    Q_UNUSED(x);
    Q_UNUSED(y);
    // Dropped on purpose: if it stayed, the next Activate without a token of its own would pick it
    // up.
    takeActivationToken();
}

void StatusNotifierItem::ContextMenu(int x, int y)
{
    emit contextMenuRequested(QPoint(x, y));
}

void StatusNotifierItem::Scroll(int delta, const QString &orientation)
{
    Q_UNUSED(delta);
    Q_UNUSED(orientation);
}

QString StatusNotifierItem::takeActivationToken()
{
    return std::exchange(m_activationToken, QString());
}

void StatusNotifierItem::setLabel(const QString &label)
{
    if (label == m_label)
        return;
    // Stored before the signals, since hosts answer them by reading the properties. Title and
    // tooltip both come from the label, so each needs its signal, while XAyatanaNewLabel carries
    // the new text itself.
    m_label = label;
    emit NewTitle();
    emit NewToolTip();
    emit XAyatanaNewLabel(m_label, labelGuide());
}

void StatusNotifierItem::setIconColor(const QColor &color)
{
    if (color == m_iconColor)
        return;
    m_iconColor = color;
    m_pixmaps.reset();
    emit NewIcon();
}

void StatusNotifierItem::setAccessibleDescription(const QString &text)
{
    if (text == m_description)
        return;
    m_description = text;
    // The description belongs to the icon and is the tooltip's text.
    emit NewIcon();
    emit NewToolTip();
}

#include "StatusNotifierItem.moc"

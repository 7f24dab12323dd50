#include "platform/linux/LogindSleepWatcher.h"

#include "core/Logging.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>

using namespace Qt::StringLiterals;

LogindSleepWatcher::LogindSleepWatcher(const QDBusConnection &systemBus, QObject *parent)
    : SleepWatcher(parent)
{
    if (!systemBus.isConnected()) {
        qCDebug(lcPlatform) << "no system bus: wake-ups from sleep are not noticed";
        return;
    }
    const QString name = QString::fromLatin1(service);
    QDBusConnection bus = systemBus;

    // Connected without a sender: a match on logind's well-known name would make QtDBus ask the
    // bus for its owner and wait for the answer. The sender is checked in the slot instead.
    if (!bus.connect(QString(), u"/org/freedesktop/login1"_s, u"org.freedesktop.login1.Manager"_s,
                     u"PrepareForSleep"_s, this, SLOT(prepareForSleep(bool, QDBusMessage))))
        qCDebug(lcPlatform) << "could not follow logind's PrepareForSleep:" << bus.lastError().message();

    // Who logind is: followed from now on, and asked for once without waiting. An owner change
    // that arrives before the answer wins over it.
    auto *owners = new QDBusServiceWatcher(name, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(owners, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                m_ownerFollowed = true;
                m_owner = newOwner;
            });
    auto *pending = new QDBusPendingCallWatcher(bus.interface()->asyncCall(u"GetNameOwner"_s, name), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        const QDBusPendingReply<QString> reply = *call;
        if (!m_ownerFollowed && reply.isValid())
            m_owner = reply.value();
        else if (!reply.isValid())
            qCDebug(lcPlatform) << "logind is not running:" << reply.error().message();
        call->deleteLater();
    });
}

void LogindSleepWatcher::prepareForSleep(bool sleeping, const QDBusMessage &message)
{
    if (m_owner.isEmpty() || message.service() != m_owner) {
        qCDebug(lcPlatform) << "PrepareForSleep ignored: not sent by logind";
        return;
    }
    if (!sleeping)
        emit wokeUp();
}

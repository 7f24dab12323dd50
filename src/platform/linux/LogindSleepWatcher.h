#pragma once

#include "core/SleepWatcher.h"

#include <QDBusConnection>
#include <QString>

class QDBusMessage;

// logind's PrepareForSleep signal on the system bus (org.freedesktop.login1.Manager): false
// means the machine has woken up. Without a system bus (a container, a test) it never fires.
//
// Nothing here waits for the bus: logind's current owner is asked for without waiting and
// followed as it changes, and the signal counts only when that owner sent it (anyone on the bus
// can send a signal that looks like logind's).
class LogindSleepWatcher : public SleepWatcher
{
    Q_OBJECT
public:
    static constexpr auto service = "org.freedesktop.login1";

    explicit LogindSleepWatcher(const QDBusConnection &systemBus, QObject *parent = nullptr);

    // The unique bus name logind has now ("" while unknown or not running).
    QString logindOwner() const { return m_owner; }

private slots:
    void prepareForSleep(bool sleeping, const QDBusMessage &message);

private:
    QString m_owner;
    bool m_ownerFollowed = false; // an owner change came: the first answer is older news
};

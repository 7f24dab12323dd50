#include "platform/linux/LogindSleepWatcher.h"

#include "core/Logging.h"

#include <QDBusError>

using namespace Qt::StringLiterals;

LogindSleepWatcher::LogindSleepWatcher(const QDBusConnection &systemBus, QObject *parent)
    : SleepWatcher(parent)
{
    QDBusConnection bus = systemBus;
    if (!bus.isConnected()) {
        qCDebug(lcPlatform) << "no system bus: wake-ups from sleep are not noticed";
        return;
    }
    if (!bus.connect(u"org.freedesktop.login1"_s, u"/org/freedesktop/login1"_s, u"org.freedesktop.login1.Manager"_s,
                     u"PrepareForSleep"_s, this, SLOT(preparingForSleep(bool))))
        qCWarning(lcPlatform) << "cannot listen to logind's PrepareForSleep:" << bus.lastError().message();
}

void LogindSleepWatcher::preparingForSleep(bool sleeping)
{
    if (!sleeping)
        emit wokeUp();
}

#include "platform/linux/LogindSleepWatcher.h"

#include "LoginManagerProxy.h"
#include "core/Logging.h"

using namespace Qt::StringLiterals;

LogindSleepWatcher::LogindSleepWatcher(const QDBusConnection &systemBus, QObject *parent)
    : SleepWatcher(parent)
{
    if (!systemBus.isConnected()) {
        qCDebug(lcPlatform) << "no system bus: wake-ups from sleep are not noticed";
        return;
    }
    // Made from org.freedesktop.login1.Manager.xml. The signal is followed even while logind is
    // not running; it is heard once logind starts.
    auto *manager = new LoginManagerProxy(u"org.freedesktop.login1"_s, u"/org/freedesktop/login1"_s, systemBus, this);
    if (!manager->isValid())
        qCDebug(lcPlatform) << "logind is not running:" << manager->lastError().message();
    connect(manager, &LoginManagerProxy::PrepareForSleep, this, &LogindSleepWatcher::preparingForSleep);
}

void LogindSleepWatcher::preparingForSleep(bool sleeping)
{
    if (!sleeping)
        emit wokeUp();
}

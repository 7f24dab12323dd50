#pragma once

#include "core/SleepWatcher.h"

#include <QDBusConnection>

// logind's PrepareForSleep signal on the system bus (org.freedesktop.login1.Manager): false
// means the machine has woken up. Without a system bus (a container, a test) it never fires.
class LogindSleepWatcher : public SleepWatcher
{
    Q_OBJECT
public:
    explicit LogindSleepWatcher(const QDBusConnection &systemBus, QObject *parent = nullptr);

private slots:
    void preparingForSleep(bool sleeping);
};

#pragma once

#include <QObject>

// The sleep port: tells when the machine has woken from sleep (timers that stood still while it
// slept need setting anew). The backend under platform/ listens to the system's power manager.
class SleepWatcher : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void wokeUp();
};

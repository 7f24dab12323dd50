#pragma once

// Running the real program from a test.

#include <QEventLoop>
#include <QProcess>
#include <QTimer>

namespace Fixtures {

// Waits for a started `process` with the event loop running, so that servers in the test's own
// process (the test gateway, a bus service) can answer it. One still running after `timeoutMs`
// is killed; returns whether it ended by itself.
inline bool finishWithEventLoop(QProcess &process, int timeoutMs)
{
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    if (process.state() == QProcess::NotRunning)
        return true;
    process.kill();
    process.waitForFinished();
    return false;
}

} // namespace Fixtures

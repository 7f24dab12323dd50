#pragma once

// Running the real program from a test.

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <thread>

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

// How many trials a crash test makes: VANTELO_CRASH_TRIALS, 200 by default.
inline int crashTrials()
{
    bool ok = false;
    const int count = qEnvironmentVariableIntValue("VANTELO_CRASH_TRIALS", &ok);
    return ok && count > 0 ? count : 200;
}

// The writer of a crash test: this test program started again with `variable` set to `value`,
// which makes it write over and over, printing "ready" once it has opened what it writes and then
// the number of each write that has returned. It is killed with SIGKILL after a random wait of
// less than `maxWait`; returns the last number it printed (`previous` when none), or none when
// it did not start, did not say "ready" or was not killed.
inline std::optional<qint64> killWriterAtRandom(const QString &variable, const QString &value,
                                                std::chrono::microseconds maxWait, qint64 previous)
{
    QProcess writer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(variable, value);
    writer.setProcessEnvironment(environment);
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    writer.start(QCoreApplication::applicationFilePath(), {});
    if (!writer.waitForStarted())
        return std::nullopt;
    while (!writer.canReadLine() && writer.state() == QProcess::Running)
        writer.waitForReadyRead(100);
    if (writer.readLine() != "ready\n")
        return std::nullopt;
    std::this_thread::sleep_for(std::chrono::microseconds(QRandomGenerator::global()->bounded(qint64(maxWait.count()))));
    ::kill(pid_t(writer.processId()), SIGKILL);
    if (!writer.waitForFinished() || writer.exitStatus() != QProcess::CrashExit)
        return std::nullopt;
    qint64 acknowledged = previous;
    for (const QByteArray &line : writer.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty())
            acknowledged = line.toLongLong();
    }
    return acknowledged;
}

} // namespace Fixtures

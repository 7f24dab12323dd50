#include "Programs.h"

#include "support/FakeGateway.h"
#include "support/Fixtures.h"
#include "support/TestWatcher.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <cstdio>

#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace Fixtures;

namespace Bench {

QString binary(const QString &name)
{
    if (name == u"vantelo"_s && !programPath.isEmpty())
        return programPath;
    return QCoreApplication::applicationDirPath() + u'/' + name;
}

// HOME and the XDG folders inside `home`.
QList<std::pair<QString, QString>> homeVariables(const QString &home)
{
    return {{u"HOME"_s, home},
            {u"XDG_CONFIG_HOME"_s, home + u"/config"_s},
            {u"XDG_DATA_HOME"_s, home + u"/data"_s},
            {u"XDG_STATE_HOME"_s, home + u"/state"_s},
            {u"XDG_CACHE_HOME"_s, home + u"/cache"_s},
            {u"XDG_RUNTIME_DIR"_s, home + u"/runtime"_s}};
}

// The bench and whatever it starts live in `home`: its own environment, and the environment the
// session bus gives the services it starts from now on (the keyring, speech-dispatcher).
bool moveInto(const QString &home)
{
    QMap<QString, QString> forServices;
    for (const auto &[name, value] : homeVariables(home)) {
        if (!QDir().mkpath(value))
            return false;
        qputenv(name.toLocal8Bit().constData(), QFile::encodeName(value));
        forServices.insert(name, value);
    }
    QFile::setPermissions(home + u"/runtime"_s, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The desktop portal that the program's colour-scheme reading starts finds no desktop
    // backends here (they would start, fail or linger without a desktop, and add their noise).
    const QString noBackends = home + u"/no-portal-backends"_s;
    if (!QDir().mkpath(noBackends))
        return false;
    forServices.insert(u"XDG_DESKTOP_PORTAL_DIR"_s, noBackends);
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QDBusMessage update = QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                                                         u"org.freedesktop.DBus"_s, u"UpdateActivationEnvironment"_s);
    update << QVariant::fromValue(forServices);
    return QDBusConnection::sessionBus().call(update).type() == QDBusMessage::ReplyMessage;
}

QProcessEnvironment privateEnvironment(const QString &home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto &[name, value] : homeVariables(home))
        environment.insert(name, value);
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.remove(u"TINVEST_TOKEN"_s);
    return environment;
}

double wallTime(const QString &program, const QStringList &arguments, const QString &home)
{
    QProcess process;
    process.setProcessEnvironment(privateEnvironment(home));
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    process.waitForFinished(30'000);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        std::printf("  (%s failed with status %d)\n", qPrintable(QFileInfo(program).fileName()), process.exitCode());
    return clock.nsecsElapsed() / 1e6;
}

// Starts `program` and waits until a status item's label shows a rouble amount; returns the
// time that took (-1: never), leaving the process running.
double timeToLabel(TestWatcher &watcher, QProcess &process, const QString &program, const QStringList &arguments,
                   const QProcessEnvironment &environment, int limitMs)
{
    watcher.services.clear();
    process.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    while (watcher.services.isEmpty() && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    if (watcher.services.isEmpty())
        return -1;
    QDBusConnection panel = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"bench-panel"_s);
    QDBusInterface properties(watcher.services.value(0), u"/StatusNotifierItem"_s,
                              u"org.freedesktop.DBus.Properties"_s, panel);
    double result = -1;
    while (clock.elapsed() < limitMs) {
        QDBusReply<QDBusVariant> label = properties.call(u"Get"_s, u"org.kde.StatusNotifierItem"_s, u"XAyatanaLabel"_s);
        if (label.isValid() && label.value().variant().toString().contains(u'₽')) {
            result = clock.nsecsElapsed() / 1e6;
            break;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    QDBusConnection::disconnectFromBus(u"bench-panel"_s);
    return result;
}

void stop(QProcess &process)
{
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
    }
}

// Clicks the status item (its Activate toggles the popover) and waits for the program's answer to
// the next call: the popover is shown and painted when it comes. Milliseconds, -1 on failure.
double clickStatusItem(const QString &service)
{
    QDBusConnection panel = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"bench-click"_s);
    double result = -1;
    {
        QDBusInterface item(service, u"/StatusNotifierItem"_s, u"org.kde.StatusNotifierItem"_s, panel);
        QDBusInterface properties(service, u"/StatusNotifierItem"_s, u"org.freedesktop.DBus.Properties"_s, panel);
        QElapsedTimer clock;
        clock.start();
        const QDBusMessage activated = item.call(u"Activate"_s, 0, 0);
        QDBusReply<QDBusVariant> title = properties.call(u"Get"_s, u"org.kde.StatusNotifierItem"_s, u"Title"_s);
        if (activated.type() != QDBusMessage::ErrorMessage && title.isValid())
            result = clock.nsecsElapsed() / 1e6;
    }
    QDBusConnection::disconnectFromBus(u"bench-click"_s);
    return result;
}

RealSetup realSetup(const QString &home, const FakeGateway &gateway)
{
    const QString folder = home + u"/real"_s;
    QDir().mkpath(folder);
    QDir().mkpath(home + u"/config/vantelo"_s);
    QFile::remove(folder + u"/vantelo"_s);
    QFile::copy(binary(u"vantelo"_s), folder + u"/vantelo"_s);
    // Written to disk now: pages of a file still waiting to be written count as the program's
    // own written pages while it maps them.
    if (QFile copy(folder + u"/vantelo"_s); copy.open(QIODevice::ReadOnly))
        ::fsync(copy.handle());
    QFile::remove(folder + u"/RussianTrustedRootCA.der"_s);
    QFile::copy(FakeGateway::testRootDerPath(), folder + u"/RussianTrustedRootCA.der"_s);
    QFile preferences(home + u"/config/vantelo/preferences.json"_s);
    preferences.open(QIODevice::WriteOnly | QIODevice::Truncate);
    preferences.write(json({{u"brokerBaseURL"_s, gateway.baseUrl().toString()}}));
    preferences.close();
    QProcessEnvironment environment = privateEnvironment(home);
    environment.insert(u"TINVEST_TOKEN"_s, u"t.bench"_s);
    return {folder, environment};
}

void serveSmallPortfolio(FakeGateway &gateway)
{
    gateway.setReply(accountsPath(), FakeGateway::Reply::json(accountsReply({account(u"A1"_s, u"Счёт"_s)})));
    gateway.setReply(portfolioPath(), FakeGateway::Reply::json(portfolioReply(money(u"1546120"_s), {})));
    gateway.setReply(bankAccountsPath(), FakeGateway::Reply::json(bankAccountsReply({})));
    gateway.setReply(path("OperationsService", "GetOperations"), FakeGateway::Reply::json(R"({"operations":[]})"));
}

} // namespace Bench

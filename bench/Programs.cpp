/*
 * Prepares the programs the bench measures and times them from outside, over the session bus and
 * by their exit. moveInto comes first, since it makes the folders and variables that later steps
 * rely on; realSetup then writes the binaries, root certificate and preferences for one run, and
 * its environment goes to timeToLabel, which leaves the process running for clickStatusItem and
 * finally stop. The serve functions decide what the in-process gateway answers, and can be called
 * again while a program runs to change what its next load sees. NotificationService and
 * SpeechServer stand in for desktop services and undo their own start when destroyed.
 */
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
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>

#include <cstdio>

#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace Fixtures;

namespace Bench {

namespace {

// An account's portfolio reply of 300 positions, in the gateway's full reply shape.
QByteArray largePortfolio(int a, const QJsonValue &accountId)
{
    QJsonArray positions;
    for (int p = 0; p < 300; ++p) {
        // Zero padding keeps the identifier at twelve characters and unique per account and
        // position: a = 3, p = 42 gives BBG030000042.
        const QString figi = u"BBG%1%2"_s.arg(a, 2, 10, QChar(u'0')).arg(p, 7, 10, QChar(u'0'));
        // The numbers vary with p so that the program has both signs and both instrument types to
        // handle: 30 of the 300 are bonds, the yield's units run from -150 to 149 and the daily
        // yield from -3 to 3.
        positions.append(QJsonObject{
            {u"figi"_s, figi},
            {u"instrumentType"_s, p % 10 == 0 ? u"bond"_s : u"share"_s},
            {u"quantity"_s, quotation(QString::number(10 + p), 0)},
            {u"averagePositionPrice"_s, money(QString::number(100 + p), 250000000)},
            {u"expectedYield"_s, quotation(QString::number(p - 150), 500000000)},
            {u"currentNkd"_s, money(u"0"_s)},
            {u"averagePositionPricePt"_s, quotation(u"0"_s)},
            {u"currentPrice"_s, money(QString::number(110 + p), 750000000)},
            {u"averagePositionPriceFifo"_s, money(QString::number(100 + p), 250000000)},
            {u"quantityLots"_s, quotation(QString::number(1 + p / 10))},
            {u"blocked"_s, false},
            {u"blockedLots"_s, quotation(u"0"_s)},
            {u"positionUid"_s, u"pos-%1-%2"_s.arg(a).arg(p)},
            {u"instrumentUid"_s, u"uid-%1-%2"_s.arg(a).arg(p)},
            {u"varMargin"_s, money(u"0"_s)},
            {u"expectedYieldFifo"_s, quotation(QString::number(p - 150), 500000000)},
            {u"dailyYield"_s, money(QString::number(p % 7 - 3), 0)},
            {u"ticker"_s, u"T%1X%2"_s.arg(a).arg(p)},
        });
    }
    // The totals are fixed figures, not sums of the positions above, so a check must not expect
    // them to agree.
    return json({{u"totalAmountPortfolio"_s, money(u"1000000"_s)},
                 {u"totalAmountShares"_s, money(u"900000"_s)},
                 {u"expectedYield"_s, quotation(u"1"_s, 500000000)},
                 {u"accountId"_s, accountId},
                 {u"positions"_s, positions}});
}

} // namespace

QString binary(const QString &name)
{
    // The override concerns the measured program alone; the floor is still taken from the bench's
    // own folder, so both builds are compared with the same floor.
    if (name == u"vantelo"_s && !programPath.isEmpty())
        return programPath;
    return QCoreApplication::applicationDirPath() + u'/' + name;
}

// HOME and the XDG folders inside `home`.
QList<std::pair<QString, QString>> homeVariables(const QString &home)
{
    // moveInto and privateEnvironment both read this list, so the bench, its children and the bus
    // services agree on the folders. The first entry is the home itself.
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
        // A failure here returns with the earlier variables of the list already changed in this
        // process, so the caller has to give up rather than carry on.
        if (!QDir().mkpath(value))
            return false;
        qputenv(name.toLocal8Bit().constData(), QFile::encodeName(value));
        forServices.insert(name, value);
    }
    // The XDG base directory specification asks for a runtime folder that its owner alone can
    // access, mode 0700.
    QFile::setPermissions(home + u"/runtime"_s, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The desktop portal that the program's colour-scheme reading starts finds no desktop
    // backends here (they would start, fail or linger without a desktop, and add their noise).
    const QString noBackends = home + u"/no-portal-backends"_s;
    if (!QDir().mkpath(noBackends))
        return false;
    // This goes to the bus-started services and not into the bench's own environment.
    forServices.insert(u"XDG_DESKTOP_PORTAL_DIR"_s, noBackends);
    // QtDBus cannot marshal this map type until it is registered; it then travels as a{ss}, the
    // signature UpdateActivationEnvironment takes.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QDBusMessage update = QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                                                         u"org.freedesktop.DBus"_s, u"UpdateActivationEnvironment"_s);
    update << QVariant::fromValue(forServices);
    // The call blocks until the bus has answered, so services started after a true result get the
    // new variables. An error reply or a missing connection gives false.
    return QDBusConnection::sessionBus().call(update).type() == QDBusMessage::ReplyMessage;
}

QProcessEnvironment privateEnvironment(const QString &home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto &[name, value] : homeVariables(home))
        environment.insert(name, value);
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    // A token from the user's shell must not reach the started programs. realSetup inserts the
    // bench's own token after this call, and that order matters.
    environment.remove(u"TINVEST_TOKEN"_s);
    return environment;
}

double wallTime(const QString &program, const QStringList &arguments, const QString &home)
{
    QProcess process;
    process.setProcessEnvironment(privateEnvironment(home));
    QElapsedTimer clock;
    // Started before the process, so creating and loading the program counts towards its time.
    clock.start();
    process.start(program, arguments);
    process.waitForFinished(30'000);
    // A crash or a non-zero exit code is printed, but the elapsed time is returned all the same;
    // the caller cannot tell from the number.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        std::printf("  (%s failed with status %d)\n", qPrintable(QFileInfo(program).fileName()), process.exitCode());
    return clock.nsecsElapsed() / 1e6;
}

// Starts `program` and waits until a status item's label shows a rouble amount; returns the
// time that took (-1: never), leaving the process running.
double timeToLabel(TestWatcher &watcher, QProcess &process, const QString &program, const QStringList &arguments,
                   const QProcessEnvironment &environment, int limitMs)
{
    // An item left in the list by an earlier run would end the first wait at once and be asked for
    // its label.
    watcher.services.clear();
    process.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    // The watcher lives in this process, so its list fills only while events are processed here.
    while (watcher.services.isEmpty() && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    if (watcher.services.isEmpty())
        return -1;
    QDBusConnection panel = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"bench-panel"_s);
    QDBusInterface properties(watcher.services.value(0), u"/StatusNotifierItem"_s,
                              u"org.freedesktop.DBus.Properties"_s, panel);
    double result = -1;
    // Both waits share one clock and one limit: with 20 000 ms, an item that appears after 1 500
    // ms leaves 18 500 ms for its label.
    while (clock.elapsed() < limitMs) {
        // An error reply, such as from an item that does not offer the label yet, counts as not
        // ready and is asked again.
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
    // A polite end first, so the program can shut down in its own way; after five seconds it is
    // killed. The last wait reaps it before the caller destroys the QProcess.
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
        // The inner block destroys both interfaces before the connection's name is given up below.
        QDBusInterface item(service, u"/StatusNotifierItem"_s, u"org.kde.StatusNotifierItem"_s, panel);
        QDBusInterface properties(service, u"/StatusNotifierItem"_s, u"org.freedesktop.DBus.Properties"_s, panel);
        QElapsedTimer clock;
        clock.start();
        const QDBusMessage activated = item.call(u"Activate"_s, 0, 0);
        // The title itself is not used. Both calls block, so the arrival of this second reply is
        // what ends the measured time.
        QDBusReply<QDBusVariant> title = properties.call(u"Get"_s, u"org.kde.StatusNotifierItem"_s, u"Title"_s);
        if (activated.type() != QDBusMessage::ErrorMessage && title.isValid())
            result = clock.nsecsElapsed() / 1e6;
    }
    QDBusConnection::disconnectFromBus(u"bench-click"_s);
    return result;
}

RealSetup realSetup(const QString &home, const FakeGateway &gateway, const QJsonObject &preferences)
{
    RealSetup setup;
    setup.folder = home + u"/real"_s;
    setup.program = setup.folder + u"/vantelo"_s;
    setup.floor = setup.folder + u"/vantelo-floor"_s;
    QDir().mkpath(setup.folder);
    QDir().mkpath(home + u"/config/vantelo"_s);
    const std::pair<QString, QString> copies[] = {{binary(u"vantelo"_s), setup.program},
                                                  {binary(u"vantelo-floor"_s), setup.floor}};
    for (const auto &[from, to] : copies) {
        // QFile::copy refuses to overwrite, and this function is called once per run with the same
        // home, so the old copy has to go first.
        QFile::remove(to);
        QFile::copy(from, to);
        // Written to disk now: pages of a file still waiting to be written count as the
        // program's own written pages while it maps them.
        if (QFile copy(to); copy.open(QIODevice::ReadOnly))
            ::fsync(copy.handle());
    }
    QFile::remove(setup.folder + u"/RussianTrustedRootCA.der"_s);
    QFile::copy(FakeGateway::testRootDerPath(), setup.folder + u"/RussianTrustedRootCA.der"_s);
    QJsonObject values = preferences;
    // Inserted after the caller's members, so the gateway's address wins over a brokerBaseURL
    // among them.
    values.insert(u"brokerBaseURL"_s, gateway.baseUrl().toString());
    QFile file(home + u"/config/vantelo/preferences.json"_s);
    // Truncated so that nothing of an earlier run's longer preferences stays behind the new JSON.
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(json(values));
    file.close();
    setup.environment = privateEnvironment(home);
    setup.environment.insert(u"TINVEST_TOKEN"_s, u"t.bench"_s);
    return setup;
}

void serveSmallPortfolio(FakeGateway &gateway, const QString &total)
{
    // Earlier replies go first, so a call in the middle of a run swaps the whole account. The
    // speech figure relies on this: 1546120 at the first load, then 1646120, which crosses its
    // rule of 1 600 000.
    gateway.clearReplies();
    gateway.setReply(accountsPath(), FakeGateway::Reply::json(accountsReply({account(smallAccount, u"Счёт"_s)})));
    gateway.setReply(portfolioPath(), FakeGateway::Reply::json(portfolioReply(money(total), {})));
    gateway.setReply(bankAccountsPath(), FakeGateway::Reply::json(bankAccountsReply({})));
    gateway.setReply(path("OperationsService", "GetOperations"), FakeGateway::Reply::json(R"({"operations":[]})"));
}

void serveLargePortfolio(FakeGateway &gateway, int count, QList<QByteArray> *portfolioBodies,
                         const QJsonArray &bankAccounts)
{
    gateway.clearReplies();
    QJsonArray accounts;
    // The id ends in the account's index as two digits, 2000000007 for a = 7, and the responder
    // below reads it back from there. This holds for up to 100 accounts.
    for (int a = 0; a < count; ++a)
        accounts.append(account(u"20000000%1"_s.arg(a, 2, 10, QChar(u'0')), u"Счёт %1"_s.arg(a + 1)));
    gateway.setReply(accountsPath(), FakeGateway::Reply::json(accountsReply(accounts)));
    // The bodies are built before any request arrives, so making them costs the measured load
    // nothing. They are appended and later looked up by account index, so the caller's list must
    // be empty on entry.
    for (int a = 0; a < count; ++a)
        portfolioBodies->append(largePortfolio(a, accounts.at(a).toObject().value(u"id"_s)));
    // The responder keeps its own copy, so it does not depend on the caller's list staying alive
    // or unchanged.
    const QList<QByteArray> bodies = *portfolioBodies;
    gateway.setResponder([bodies](const FakeGateway::Request &request) -> std::optional<FakeGateway::Reply> {
        // Other methods are left to the fixed replies set around this responder.
        if (request.methodPath != portfolioPath())
            return std::nullopt;
        // An id of 2000000007 gives "07" and so body 7; an index outside the list gives an empty
        // body.
        const int index = request.json().value(u"accountId"_s).toString().right(2).toInt();
        return FakeGateway::Reply::json(bodies.value(index));
    });
    gateway.setReply(bankAccountsPath(), FakeGateway::Reply::json(bankAccountsReply(bankAccounts)));
    gateway.setReply(path("OperationsService", "GetOperations"), FakeGateway::Reply::json(R"({"operations":[]})"));
}


namespace {

const QString notificationService = u"org.freedesktop.Notifications"_s;
const QString notificationPath = u"/org/freedesktop/Notifications"_s;
const QString notificationConnection = u"bench-notifications"_s;

} // namespace

NotificationService::~NotificationService()
{
    // A start that failed has already closed its connection, so there is nothing to undo.
    if (!m_started)
        return;
    QDBusConnection bus(notificationConnection);
    bus.unregisterService(notificationService);
    bus.unregisterObject(notificationPath);
    QDBusConnection::disconnectFromBus(notificationConnection);
}

bool NotificationService::start()
{
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, notificationConnection);
    // The object is registered before the name, so a client that sees the name finds the object
    // behind it. If the object is refused, the name is not asked for.
    m_started = bus.registerObject(notificationPath, this, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
                && bus.registerService(notificationService);
    if (!m_started)
        QDBusConnection::disconnectFromBus(notificationConnection);
    return m_started;
}

QStringList NotificationService::GetCapabilities()
{
    // Tells clients that body text is supported, which is the part Notify keeps.
    return {u"body"_s};
}

uint NotificationService::Notify(const QString &, uint replacesId, const QString &, const QString &, const QString &body,
                                 const QStringList &, const QVariantMap &, int)
{
    bodies.append(body);
    // A replacement keeps its id and a new notification takes the next one, starting at 1 because
    // 0 in replacesId means "replaces nothing". Calls with 0, 0 and 1 return 1, 2 and 1, and all
    // three bodies are recorded.
    return replacesId != 0 ? replacesId : ++m_lastId;
}

void NotificationService::CloseNotification(uint id)
{
    // In the notification specification, reason 3 means closed by a call to CloseNotification. The
    // id is echoed without checking that it was handed out.
    emit NotificationClosed(id, 3);
}

// QtDBus sends the return value first and then the reference parameters, which gives the order the
// specification has: name, vendor, version, specification version.
QString NotificationService::GetServerInformation(QString &vendor, QString &version, QString &specVersion)
{
    vendor = u"vantelo-bench"_s;
    version = u"1"_s;
    specVersion = u"1.2"_s;
    return u"vantelo-bench"_s;
}

SpeechServer::SpeechServer(const QString &home)
    : m_home(home)
    , m_socket(home + u"/runtime/bench-speechd.sock"_s)
{
}

SpeechServer::~SpeechServer()
{
    // Covers a server that was not started, failed to start or has ended by itself.
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill(); // its modules end with it
    m_process.waitForFinished(5000);
}

bool SpeechServer::start(QString *why)
{
    // The system's configuration, copied, with the audio going to ALSA's null device.
    const QDir system(u"/etc/speech-dispatcher"_s);
    const QString configuration = m_home + u"/speech-dispatcher"_s;
    if (!system.exists(u"speechd.conf"_s)) {
        *why = u"no /etc/speech-dispatcher/speechd.conf"_s;
        return false;
    }
    QDirIterator files(system.path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString from = files.next();
        // The relative path keeps subfolders: modules/x.conf under the system's folder lands in
        // modules/x.conf under the copy, where the server looks for it through --config-dir.
        const QString to = configuration + u'/' + system.relativeFilePath(from);
        QDir().mkpath(QFileInfo(to).path());
        QFile::remove(to);
        QFile::copy(from, to);
    }
    QFile conf(configuration + u"/speechd.conf"_s);
    // ALSA reads this file from HOME, which privateEnvironment sets to the same folder for the
    // server.
    QFile alsa(m_home + u"/.asoundrc"_s);
    if (!conf.open(QIODevice::Append) || !alsa.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *why = u"cannot write its configuration in the home"_s;
        return false;
    }
    // The leading newline keeps the setting on a line of its own even if the copied file does not
    // end with one.
    conf.write("\nAudioOutputMethod \"alsa\"\n");
    alsa.write("pcm.!default { type null }\n");
    // Closing flushes both files; the server reads them as it starts, so this has to come before
    // it.
    conf.close();
    alsa.close();

    // The wait below takes the file's existence as the sign that the server is up, so a socket
    // left by an earlier server would end it too soon.
    QFile::remove(m_socket);
    m_process.setProcessEnvironment(privateEnvironment(m_home));
    m_process.setStandardOutputFile(QProcess::nullDevice()); // its log is in the home's runtime folder
    m_process.setStandardErrorFile(QProcess::nullDevice());
    // --run-single keeps the server in the process started here instead of a detached daemon; the
    // state check below and the kill in the destructor depend on that.
    m_process.start(u"speech-dispatcher"_s, {u"--run-single"_s, u"--timeout"_s, u"0"_s, u"--communication-method"_s,
                                             u"unix_socket"_s, u"--socket-path"_s, m_socket, u"--config-dir"_s,
                                             configuration});
    if (!m_process.waitForStarted(5000)) {
        *why = u"speech-dispatcher did not start: "_s + m_process.errorString();
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    // Ends when the socket appears, the server exits or 20 seconds pass. Which of them it was is
    // settled afterwards by looking for the socket again.
    while (!QFileInfo::exists(m_socket) && m_process.state() == QProcess::Running && clock.elapsed() < 20'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!QFileInfo::exists(m_socket)) {
        *why = u"speech-dispatcher made no socket"_s;
        return false;
    }
    return true;
}

QString SpeechServer::address() const
{
    // The form is method, colon, path, matching the communication method and socket path given to
    // the server in start.
    return u"unix_socket:"_s + m_socket;
}

} // namespace Bench

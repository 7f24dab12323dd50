#pragma once

// Starting the programs the bench measures, in a temporary home, and talking to them as a panel
// does: the options that choose them, the private environment, the status item's label and click,
// the real program pointed at the in-process test gateway and the portfolios it serves, and the
// desktop's services they speak to (a notification service, a speech server).

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <utility>

class FakeGateway;
class TestWatcher;

namespace Bench {

// --program: another build of the program to measure (an earlier one, for a before/after
// comparison); empty: the one beside the bench.
inline QString programPath;

// The program `name` ("vantelo", "vantelo-floor") beside the bench, or --program's.
QString binary(const QString &name);
// HOME and the XDG folders inside `home`.
QList<std::pair<QString, QString>> homeVariables(const QString &home);
// The bench and whatever it starts live in `home`: its own environment, and the environment the
// session bus gives the services it starts from now on (the keyring, speech-dispatcher).
bool moveInto(const QString &home);
QProcessEnvironment privateEnvironment(const QString &home);

// Runs `program` to its end; its wall time in milliseconds.
double wallTime(const QString &program, const QStringList &arguments, const QString &home);
// Starts `program` and waits until a status item's label shows a rouble amount; returns the
// time that took (-1: never), leaving the process running.
double timeToLabel(TestWatcher &watcher, QProcess &process, const QString &program, const QStringList &arguments,
                   const QProcessEnvironment &environment, int limitMs = 20'000);
void stop(QProcess &process);
// Clicks the status item (its Activate toggles the popover) and waits for the program's answer to
// the next call: the popover is shown and painted when it comes. Milliseconds, -1 on failure.
double clickStatusItem(const QString &service);

// The real program pointed at the in-process test gateway: a copy of the binary with the test
// root beside it as its extra root, and the gateway's address in its preferences (with the
// members of `preferences` besides); a copy of the floor in the same folder, so that it finds the
// same extra root beside it. The environment carries the bearer token both use.
struct RealSetup {
    QString folder;
    QString program; // folder + "/vantelo"
    QString floor;   // folder + "/vantelo-floor"
    QProcessEnvironment environment;
};
RealSetup realSetup(const QString &home, const FakeGateway &gateway, const QJsonObject &preferences = {});

// What the gateway serves (each replaces what it served before). The small portfolio: one
// account (smallAccount) of `total` roubles without positions, no bank accounts, no operations.
inline const QString smallAccount = QStringLiteral("A1");
void serveSmallPortfolio(FakeGateway &gateway, const QString &total = QStringLiteral("1546120"));
// `count` open accounts × 300 positions, in the gateway's full reply shape (their bodies are put
// in `portfolioBodies`); the bank accounts (`bankAccounts`) and no operations.
void serveLargePortfolio(FakeGateway &gateway, int count, QList<QByteArray> *portfolioBodies,
                         const QJsonArray &bankAccounts = {});

// org.freedesktop.Notifications on the bench's bus, as a desktop's notification daemon offers it:
// it takes every notification (and keeps the bus from starting an installed daemon that has no
// display here).
class NotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    NotificationService() = default;
    ~NotificationService() override;
    // Takes the name; false when the bus refuses it.
    bool start();
    // The bodies of the notifications received, in order.
    QStringList bodies;

public slots:
    QStringList GetCapabilities();
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout);
    void CloseNotification(uint id);
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion);

signals:
    void NotificationClosed(uint id, uint reason);

private:
    bool m_started = false;
    uint m_lastId = 0;
};

// speech-dispatcher with the system's voices and modules (espeak-ng), started by the bench on a
// socket in the home, for the programs it starts (SPEECHD_ADDRESS in their environment). There is
// no sound card here, so it plays into ALSA's null device (with no audio output at all an
// utterance never ends); otherwise its configuration is the system's. Ended (killed: it ignores
// a polite end without audio) with the object.
class SpeechServer
{
public:
    explicit SpeechServer(const QString &home);
    ~SpeechServer();
    // Starts it and waits for its socket; false (and `why`) when it does not come up.
    bool start(QString *why);
    // The value for SPEECHD_ADDRESS.
    QString address() const;

private:
    QString m_home;
    QString m_socket;
    QProcess m_process;
};

} // namespace Bench

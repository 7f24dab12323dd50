#pragma once

// Starting the programs the bench measures, in a temporary home, and talking to them as a panel
// does: the options that choose them, the private environment, the status item's label and click,
// and the real program pointed at the in-process test gateway.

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
// root beside it as its extra root, and the gateway's address in its preferences.
struct RealSetup {
    QString folder;
    QProcessEnvironment environment;
};
RealSetup realSetup(const QString &home, const FakeGateway &gateway);
void serveSmallPortfolio(FakeGateway &gateway);

} // namespace Bench

#pragma once

#include "app/LaunchOptions.h"
#include "broker/TInvestClient.h"
#include "core/BarStatus.h"

#include <QDBusConnection>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>

class LongHistory;
class PortfolioStore;
class TokenSource;
class QTimer;
class StatusClient;

// `vantelo --print [--format waybar] [--follow]`: the status item's title for a status bar, or
// one JSON object for waybar's custom module.
//
// It asks the running program first (its app.vantelo.Status interface on the session bus) and
// prints what that holds, without any request to the gateway. With no running program, or none
// answering within a second, it loads by itself as the refresh cycle does (the same store,
// client and history point, but no dividend check: what a load finds is announced by the
// running program alone). Without a total it prints "⚠", writes the reason to `err` and finishes
// with status 1; otherwise status 0.
//
// Following (setFollow): a line at once, then one each time the line changes, for good. It follows
// the running program's changes; with none it refreshes by itself every refresh interval (loads
// only) and changes over to the program as soon as one starts, and back when it ends.
class PrintCommand : public QObject
{
    Q_OBJECT
public:
    using Output = std::function<void(const QString &line)>;

    // How long the running program has to answer.
    static constexpr int instanceTimeoutMs = 1000;
    // How long a one-shot print waits for a running program's first load before loading itself.
    static constexpr int settleLimitMs = 60'000;

    PrintCommand(LaunchOptions::PrintFormat format, const TInvestClient::Options &clientOptions, Output out,
                 Output err, QObject *parent = nullptr);
    ~PrintCommand() override;

    void setFollow(bool follow) { m_follow = follow; }
    // The long value history its own loads record, as the program's do (none: not recorded).
    // Must outlive the command.
    void setHistory(LongHistory *history) { m_history = history; }
    // Where its own loads look up the token (none: the preferences, the environment and the token
    // file only). Must outlive the command.
    void setTokens(TokenSource *tokens) { m_tokens = tokens; }
    // Where the running program is looked for; by default the application id on the session bus.
    void setInstance(const QDBusConnection &bus, const QString &service, const QString &path);
    // The interval of a following print's own refreshes (default: the program's).
    void setRefreshInterval(int ms) { m_refreshIntervalMs = ms; }

    // Whether a following print currently shows the running program's status.
    bool isFollowingInstance() const { return m_following; }
    // The store of its own loads, once it has loaded by itself (tests look at it).
    PortfolioStore *store() const { return m_store; }

    void start();

signals:
    void finished(int exitCode);

private:
    // Asks the running program for its status; `retries` more times a second apart if it does not
    // answer yet.
    QCoro::Task<> askInstance(int retries);
    void instanceAnswered(const BarStatus &status);
    void instanceChanged(const BarStatus &status);
    void instanceGone();
    void loadByItself();
    void ownLoadEnded();
    void show(const BarStatus &status);
    void finishWith(const BarStatus &status);

    LaunchOptions::PrintFormat m_format;
    TInvestClient::Options m_clientOptions;
    Output m_out;
    Output m_err;
    bool m_follow = false;
    int m_refreshIntervalMs;

    StatusClient *m_instance; // the running program's status on the bus
    quint64 m_question = 0; // the question to the running program whose answer counts
    bool m_following = false;
    QTimer *m_settleLimit = nullptr;

    PortfolioStore *m_store = nullptr; // created when it first loads by itself
    LongHistory *m_history = nullptr;
    TokenSource *m_tokens = nullptr;
    QTimer *m_refreshTimer = nullptr;

    std::optional<QString> m_lastLine; // none before the first line
    bool m_finished = false;
};

#pragma once

#include "portfolio/PortfolioStore.h"
#include "ui/ViewState.h"

#include <memory>

class Autostart;
class LongHistory;
class NotificationSink;
class SecretStore;
class SleepWatcher;
class SpeechSpeaker;
class TokenSource;

// The composition root: the platform's backends of every port, built once at start and handed
// down by constructor (the store, the panels, the commands). Nothing below app/ looks them up.
// It also makes the one connection that has the interface language follow its preference.
struct AppServices {
    std::shared_ptr<SecretStore> secrets;
    std::unique_ptr<TokenSource> tokens; // over `secrets`
    std::unique_ptr<SpeechSpeaker> speaker;
    std::unique_ptr<NotificationSink> notifications;
    std::unique_ptr<SleepWatcher> sleep;
    std::unique_ptr<Autostart> autostart;
    std::unique_ptr<LongHistory> history; // opened at its first use

    AppServices();
    ~AppServices();
    AppServices(const AppServices &) = delete;
    AppServices &operator=(const AppServices &) = delete;

    // What the running program uses: the desktop's secret store, speech, notifications, sleep
    // watcher and launch at login. `demo`: the program shows demo data (the value history is
    // then not opened beside the start).
    static std::unique_ptr<AppServices> forProgram(bool demo = false);
    // What a one-shot command uses: the secret store, speech (made when first used) and the long
    // value history; no notifications, no sleep watcher, no launch at login.
    static std::unique_ptr<AppServices> forCommand();

    // The long value history's file: $XDG_STATE_HOME/vantelo/history.sqlite when that variable
    // holds an absolute path, else ~/.local/state/vantelo/history.sqlite.
    static QString historyFilePath();

    PortfolioStore::Services storeServices() const;
    ViewServices viewServices() const;

    // The interface language (L10n) follows the stored choice: set now, and again at every change
    // of the preference, for as long as `context` lives.
    static void followLanguage(QObject *context);

private:
    QObject m_context; // the connections the services make end with them
};

#pragma once

#include "core/Bank.h"
#include "core/SecretStore.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// Where a broker's token comes from, and where a new one goes: the secret store handed in at
// construction (the composition root's; none in a program that must not touch the keyring), the
// legacy preference keys, the environment and the token file. Stateless apart from the store:
// every lookup reads afresh.
class TokenSource
{
public:
    // `store` may be null: then no token is saved and none is read from a secret store.
    explicit TokenSource(std::shared_ptr<SecretStore> store);

    SecretStore *store() const { return m_store.get(); }

    // The secret store's account of a broker's token, also the legacy preference key: "token.tbank".
    static QString account(Bank bank);

    // The token to use for a broker, or "": the first non-empty (after trimming) of
    //   1. the secret store entry "token.<bank>"
    //   2. the preference "token.<bank>" left by earlier versions
    //   -- only for tbank from here on --
    //   3. the legacy preference "token"
    //   -- only with includeExternal from here on --
    //   4. the environment variable TINVEST_TOKEN
    //   5. the token file ~/.config/vantelo/token
    // Waits for a store that may block (an unlock prompt): not for the thread that draws.
    QString token(Bank bank, bool includeExternal) const;
    // The same lookup without waiting: a store that may block is asked on the secret-store thread
    // and `done` runs later on `context`'s thread; one that answers at once is asked here, and
    // `done` runs before this returns. `done` never runs once `context` is gone.
    void lookUp(Bank bank, bool includeExternal, QObject *context, std::function<void(const QString &)> done) const;
    // Stores `token` unchanged as the broker's secret ("" deletes it). When the store refuses the
    // new secret, the old entry is removed, so the next lookup finds no saved secret rather than an
    // old (perhaps revoked) one. The legacy preference copies (token.<bank>, and token for tbank)
    // go once the new secret is in the store, never before: a write that fails, or never happens
    // (no store, the program ends first), leaves them, so no token is lost. Clearing ("") removes
    // them at once. Returns at once: a store that may block is written on the secret-store
    // thread, before any lookup handed over later, and the copies go on this thread afterwards.
    void save(const QString &token, Bank bank) const;

    // Whether a save handed to the secret-store thread has not ended yet (this thread's view).
    bool isSaving() const;
    // Runs `done` on this (the main) thread once no save is on its way: at once when none is.
    // Never runs once `context` is gone.
    void whenSaved(QObject *context, std::function<void()> done) const;

    // ~/.config/vantelo/token: read only when it is a regular file of at most this many bytes.
    static QString filePath();
    static constexpr qsizetype maxFileBytes = 64 * 1024;

private:
    static QString tokenAfterSecret(const std::optional<QString> &saved, Bank bank, bool includeExternal);

    // The saves on their way and who waits for them; touched on the main thread only.
    struct Saving;
    std::shared_ptr<Saving> m_saving;
    std::shared_ptr<SecretStore> m_store;
};

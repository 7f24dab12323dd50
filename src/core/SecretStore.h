#pragma once

#include <QFuture>
#include <QHash>
#include <QPromise>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The secret store port. Where API tokens are kept: one secret per account name ("token.tbank", ...) under the
// application's service id. A store that is locked, missing or refuses behaves as "no secret".
class SecretStore
{
public:
    virtual ~SecretStore();

    // The secret, or none when there is no entry or it cannot be read.
    virtual std::optional<QString> read(const QString &account) = 0;
    // Creates or replaces the entry. False when the store refused.
    virtual bool write(const QString &account, const QString &secret) = 0;
    // Deletes the entry; true also when there was none.
    virtual bool remove(const QString &account) = 0;

    // Whether a call may wait on another process: a keyring that shows an unlock prompt, or a
    // service that does not answer. Such a store is called on the secret-store thread only
    // (see later()), never on the thread that draws the program.
    virtual bool mayBlock() const { return false; }

    // Runs `job` on the secret-store thread, after every job handed over before it, and returns
    // its result as a future. One thread in submission order: a read handed over after a write
    // sees that write. The thread is never waited for at exit.
    template<typename Result>
    static QFuture<Result> later(std::function<Result()> job)
    {
        auto promise = std::make_shared<QPromise<Result>>();
        QFuture<Result> future = promise->future();
        promise->start();
        enqueue([promise, job = std::move(job)] {
            promise->addResult(job());
            promise->finish();
        });
        return future;
    }

private:
    static void enqueue(std::function<void()> job);
};

// Secrets kept in memory only; for tests. Answers at once.
class MemorySecretStore final : public SecretStore
{
public:
    std::optional<QString> read(const QString &account) override;
    bool write(const QString &account, const QString &secret) override;
    bool remove(const QString &account) override;

    bool failing = false; // when true, behaves like a locked store: reads nothing, writes nothing
    bool refuseWrites = false; // when true, writing fails while reading and removing still work
    QHash<QString, QString> entries;
};

#pragma once

#include <QFuture>
#include <QHash>
#include <QPromise>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// Where API tokens are kept: one secret per account name ("token.tbank", ...) under the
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

    // The process-wide store: the desktop's Secret Service unless replaced.
    static SecretStore &shared();
    // The same store, kept alive for as long as a job still holds it.
    static std::shared_ptr<SecretStore> sharedPointer();
    // Replaces the process-wide store (tests); nullptr restores the Secret Service backend.
    static void setShared(std::shared_ptr<SecretStore> store);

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

// The desktop's Secret Service through libsecret (gnome-keyring, KWallet, KeePassXC).
class LibsecretStore final : public SecretStore
{
public:
    explicit LibsecretStore(const QString &service);
    std::optional<QString> read(const QString &account) override;
    bool write(const QString &account, const QString &secret) override;
    bool remove(const QString &account) override;
    bool mayBlock() const override { return true; }

private:
    QString m_service;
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

#include "core/SecretStore.h"

#include <QThreadPool>

SecretStore::~SecretStore() = default;

void SecretStore::enqueue(std::function<void()> job)
{
    // One thread, so jobs run in the order they were handed over; it ends when idle. The pool
    // is never destroyed: quitting must not wait for a call stuck on an unlock prompt.
    static QThreadPool *const pool = [] {
        auto *threads = new QThreadPool;
        threads->setMaxThreadCount(1);
        threads->setObjectName(QStringLiteral("secret-store"));
        return threads;
    }();
    pool->start(std::move(job));
}

// --- MemorySecretStore ---

std::optional<QString> MemorySecretStore::read(const QString &account)
{
    if (failing)
        return std::nullopt;
    const auto it = entries.constFind(account);
    if (it == entries.constEnd())
        return std::nullopt;
    return *it;
}

bool MemorySecretStore::write(const QString &account, const QString &secret)
{
    if (failing || refuseWrites)
        return false;
    entries.insert(account, secret);
    return true;
}

bool MemorySecretStore::remove(const QString &account)
{
    if (failing)
        return false;
    entries.remove(account);
    return true;
}

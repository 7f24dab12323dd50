#pragma once

// The token source of a test, in place of the composition root's: one TokenSource for the whole
// test program (handed to the stores and panels a test makes, through services()), whose secret
// store is the one the test puts in.

#include "core/SecretStore.h"
#include "platform/linux/LibsecretStore.h"
#include "settings/Config.h"
#include "settings/TokenSource.h"

#include <QMutex>

#include <memory>

namespace Fixtures {

// Hands every call on to the store a test put in; with none it holds no secret and takes none.
class SecretSlot final : public SecretStore
{
public:
    void set(std::shared_ptr<SecretStore> store)
    {
        QMutexLocker locker(&m_mutex);
        m_store = std::move(store);
    }
    std::shared_ptr<SecretStore> get() const
    {
        QMutexLocker locker(&m_mutex);
        return m_store;
    }

    std::optional<QString> read(const QString &account) override
    {
        const auto store = get();
        return store ? store->read(account) : std::nullopt;
    }
    bool write(const QString &account, const QString &secret) override
    {
        const auto store = get();
        return store && store->write(account, secret);
    }
    bool remove(const QString &account) override
    {
        const auto store = get();
        return !store || store->remove(account);
    }
    bool mayBlock() const override
    {
        const auto store = get();
        return store && store->mayBlock();
    }

private:
    mutable QMutex m_mutex;
    std::shared_ptr<SecretStore> m_store;
};

inline SecretSlot &secretSlot()
{
    static const auto slot = std::make_shared<SecretSlot>();
    return *slot;
}

// The test program's token source (over secretSlot()).
inline TokenSource &tokens()
{
    static TokenSource *const source = new TokenSource(std::shared_ptr<SecretStore>(&secretSlot(), [](SecretStore *) {}));
    return *source;
}

// Puts `store` behind the test's token source, as the composition root does with the desktop's;
// nullptr puts the desktop's Secret Service there (under the program's service id).
inline void useSecretStore(std::shared_ptr<SecretStore> store)
{
    if (!store)
        store = std::make_shared<LibsecretStore>(Config::applicationId());
    secretSlot().set(std::move(store));
}

// The secret store behind the test's token source.
inline SecretStore &secretStore()
{
    return *secretSlot().get();
}

} // namespace Fixtures

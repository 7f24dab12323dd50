#pragma once

#include <QHash>
#include <QString>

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

    // The process-wide store: the desktop's Secret Service unless replaced.
    static SecretStore &shared();
    // Replaces the process-wide store (tests); nullptr restores the Secret Service backend.
    static void setShared(std::unique_ptr<SecretStore> store);
};

// The desktop's Secret Service through libsecret (gnome-keyring, KWallet, KeePassXC).
class LibsecretStore final : public SecretStore
{
public:
    explicit LibsecretStore(const QString &service);
    std::optional<QString> read(const QString &account) override;
    bool write(const QString &account, const QString &secret) override;
    bool remove(const QString &account) override;

private:
    QString m_service;
};

// Secrets kept in memory only; for tests.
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

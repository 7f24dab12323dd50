/*
 * Declares a secret store whose entries are found by a fixed service name together with an account
 * name.
 */
#pragma once

#include "core/SecretStore.h"

#include <QString>

// The desktop's Secret Service through libsecret (gnome-keyring, KWallet, KeePassXC).
class LibsecretStore final : public SecretStore
{
public:
    explicit LibsecretStore(const QString &service);
    std::optional<QString> read(const QString &account) override;
    bool write(const QString &account, const QString &secret) override;
    bool remove(const QString &account) override;
    // An unlock prompt can hold up a call.
    bool mayBlock() const override { return true; }

private:
    QString m_service;
};

#pragma once

// The secret store behind Config's token operations in a test, in place of the composition
// root's.

#include "core/SecretStore.h"
#include "platform/linux/LibsecretStore.h"
#include "settings/Config.h"
#include "settings/TokenSource.h"

#include <memory>

namespace Fixtures {

// Puts `store` behind Config's token operations, as the composition root does with the desktop's;
// nullptr puts the desktop's Secret Service there (under the program's service id).
inline void useSecretStore(std::shared_ptr<SecretStore> store)
{
    if (!store)
        store = std::make_shared<LibsecretStore>(Config::applicationId());
    Config::setTokenSource(std::make_shared<TokenSource>(std::move(store)));
}

// The secret store behind Config's token operations.
inline SecretStore &secretStore()
{
    return *Config::tokenSource().store();
}

} // namespace Fixtures

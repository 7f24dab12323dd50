#pragma once

// The interface language of a test, as the composition root has it (AppServices::followLanguage).

#include "core/Localization.h"
#include "settings/Config.h"

namespace Fixtures {

// L10n takes the stored choice of the preferences in use now, and every change of it from here on.
// Call it again after pointing the preferences at another file.
inline void followLanguage()
{
    static const bool connected = [] {
        QObject::connect(&Config::changes(), &ConfigChanges::changed, &Config::changes(), [](const QString &key) {
            if (key == Keys::language.name)
                L10n::setChoice(Config::language());
        });
        return true;
    }();
    Q_UNUSED(connected);
    L10n::setChoice(Config::language());
}

} // namespace Fixtures

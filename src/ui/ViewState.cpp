#include "ui/ViewState.h"

#include "core/Autostart.h"
#include "settings/Config.h"
#include "voice/SpeechSpeaker.h"
#include "voice/Voices.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// A stored value within its key's range: a file edited by hand may hold any number.
int clamped(const Keys::Number &key)
{
    return std::clamp(Config::read(key), key.lowest, key.highest);
}

} // namespace

int SummaryViewState::storedMorningMinutes()
{
    return clamped(Keys::morningHour) * 60 + clamped(Keys::morningMinute);
}

int SummaryViewState::storedEveningMinutes()
{
    return clamped(Keys::eveningHour) * 60 + clamped(Keys::eveningMinute);
}

SummaryViewState SummaryViewState::initial()
{
    SummaryViewState state;
    state.selectedBank = Config::selectedBank();
    state.selectedLanguage = Config::language();
    state.selectedTheme = Config::themeOverride().value_or(Config::theme());
    state.morningMinutes = storedMorningMinutes();
    state.eveningMinutes = storedEveningMinutes();
    state.includeGoldInTotal = Config::includeGoldInTotal();
    return state;
}

void SummaryViewState::loadSettings(Bank storeBank, const ViewServices &services)
{
    selectedBank = storeBank;
    // The saved token comes later, from the secret store (SettingsView::showSavedToken).
    tokenInput.clear();
    ownerNameInput = Config::ownerName();
    // The stored theme: from here on a launch-time override no longer applies.
    selectedTheme = Config::theme();
    includeGoldInTotal = Config::includeGoldInTotal();
    morningMinutes = storedMorningMinutes();
    eveningMinutes = storedEveningMinutes();
    // The stored voice, else the one the catalogue would pick, else none ("").
    std::optional<QString> voice = Config::voiceIdentifier();
    if (!voice && services.speaker)
        voice = Voices::defaultVoiceIdentifier(services.speaker->voices());
    selectedVoiceID = voice.value_or(QString());
    autostartEnabled = services.autostart && services.autostart->isEnabled();
    autostartError.reset();
}

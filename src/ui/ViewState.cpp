#include "ui/ViewState.h"

#include "core/Autostart.h"
#include "settings/Config.h"
#include "voice/SpeechSpeaker.h"
#include "voice/Voices.h"

using namespace Qt::StringLiterals;

int SummaryViewState::storedMorningMinutes()
{
    return Config::intValue(u"morningHour"_s, 7) * 60 + Config::intValue(u"morningMinute"_s, 0);
}

int SummaryViewState::storedEveningMinutes()
{
    return Config::intValue(u"eveningHour"_s, 19) * 60 + Config::intValue(u"eveningMinute"_s, 0);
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

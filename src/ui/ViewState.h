#pragma once

#include "core/Bank.h"
#include "core/Localization.h"
#include "portfolio/LongHistory.h"
#include "settings/Keys.h"

#include <QString>

#include <optional>

class Autostart;
class SpeechSpeaker;
class TokenSource;

// What the panels work with besides the store, handed down by the composition root: the
// speaker that lists the voices and plays the preview, launch at login, where the chart
// reads the value history (the long history, or the demo series), and where the settings panel
// finds the saved token to show. Any may be null: then no voice is offered, launch at login stays
// off, the chart has no history to show, or the panel shows the token the store's source finds.
struct ViewServices {
    SpeechSpeaker *speaker = nullptr;
    Autostart *autostart = nullptr;
    HistoryQuery history;
    TokenSource *tokens = nullptr;
};

// The root view's state, in declaration order: owned by SummaryView,
// shared by reference with the settings face. It survives redraws for as long as the view does.
//
// tokenInput holds a secret: it is only ever shown masked (the settings panel's token field),
// never in a tooltip, an accessible name or any output.
struct SummaryViewState {
    bool showSettings = false;
    QString tokenInput;
    QString selectedVoiceID;
    bool autostartEnabled = false;
    std::optional<QString> autostartError;
    Bank selectedBank = Keys::selectedBank.fallback;
    AppLanguage selectedLanguage = Keys::language.fallback;
    AppTheme selectedTheme = Keys::theme.fallback;
    QString ownerNameInput;
    int morningMinutes = Keys::morningHour.fallback * 60 + Keys::morningMinute.fallback;
    int eveningMinutes = Keys::eveningHour.fallback * 60 + Keys::eveningMinute.fallback;
    bool includeGoldInTotal = Keys::includeGoldInTotal.fallback;

    // The values at the view's construction: the stored broker, language, appearance (the
    // launch-time override first), greeting times and gold switch; reads settings only.
    static SummaryViewState initial();

    // openSettings(): loads the settings fields for the store's broker `storeBank` (the voice:
    // the stored one, else the speaker's Voices::defaultVoiceIdentifier(), else ""; launch at login: from its
    // entry file) and clears autostartError; does not touch showSettings or selectedLanguage and
    // writes nothing.
    void loadSettings(Bank storeBank, const ViewServices &services);

    // The stored morning hour × 60 + its minute (Keys::morningHour, Keys::morningMinute), each
    // within its range; evening alike.
    static int storedMorningMinutes();
    static int storedEveningMinutes();
};

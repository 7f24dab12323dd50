#pragma once

#include "core/Bank.h"
#include "core/Localization.h"
#include "portfolio/LongHistory.h"

#include <QString>

class Autostart;
class SpeechSpeaker;

#include <optional>

// What the panels work with besides the store, handed down by the composition root: the
// speaker that lists the voices and plays the preview, launch at login, and where the chart
// reads the value history (the long history, or the demo series). Any may be null: then no
// voice is offered, launch at login stays off, or the chart has no history to show.
struct ViewServices {
    SpeechSpeaker *speaker = nullptr;
    Autostart *autostart = nullptr;
    HistoryQuery history;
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
    Bank selectedBank = Bank::tbank;
    AppLanguage selectedLanguage = AppLanguage::system;
    AppTheme selectedTheme = AppTheme::system;
    QString ownerNameInput;
    int morningMinutes = 7 * 60;
    int eveningMinutes = 19 * 60;
    bool includeGoldInTotal = true;

    // The values at the view's construction: the stored broker, language, appearance (the
    // launch-time override first), greeting times and gold switch; reads settings only.
    static SummaryViewState initial();

    // openSettings(): loads the settings fields for the store's broker `storeBank` (the voice:
    // the stored one, else the speaker's Voices::defaultVoiceIdentifier(), else ""; launch at login: from its
    // entry file) and clears autostartError; does not touch showSettings or selectedLanguage and
    // writes nothing.
    void loadSettings(Bank storeBank, const ViewServices &services);

    // Config.intValue("morningHour", 7) × 60 + Config.intValue("morningMinute", 0); evening alike.
    static int storedMorningMinutes();
    static int storedEveningMinutes();
};

#pragma once

#include "core/SpeechEngine.h"

#include <QList>
#include <QString>

#include <optional>

// A voice the settings panel offers: the engine's identifier and the name shown in the picker.
struct VoiceOption {
    QString id;
    QString name;

    friend bool operator==(const VoiceOption &, const VoiceOption &) = default;
};

// The catalogue of voices the user may choose from, and the rules that pick a voice when none
// is chosen or the chosen one is gone, on any list of installed voices (the speaker's:
// SpeechSpeaker::voices()).
namespace Voices {

// A neural voice that some platforms ship; none does on Linux, so the lookup falls through to
// the platform's Russian voice.
inline constexpr auto preferredDefaultVoice = "com.apple.ttsbundle.gryphon-neural_Yelena_ru-RU_premium";
inline constexpr auto catalogueLanguage = "ru-RU";
inline constexpr auto excludedIdentifierPart = "super-compact";

// Russian voices only (language exactly "ru-RU"), without "super-compact" ones, one entry per
// display name (the first wins), sorted by name in code-point order.
QList<VoiceOption> available(const QList<VoiceInfo> &installed);

// "Елена (нейро)" for the neural Yelena voices, "Милена" for Milena, otherwise the voice's name.
QString displayName(const VoiceInfo &voice);

// The first that is installed: the stored voiceIdentifier, the preferred default voice, the
// platform's voice for ru-RU (the first voice of that language); or none.
std::optional<VoiceInfo> resolve(const QList<VoiceInfo> &installed, const std::optional<QString> &storedIdentifier);

// What the settings panel preselects when no voice is stored: the preferred default voice when
// installed, else the ru-RU voice, else none.
std::optional<QString> defaultVoiceIdentifier(const QList<VoiceInfo> &installed);

// The installed voice with this identifier.
std::optional<VoiceInfo> find(const QList<VoiceInfo> &installed, const QString &identifier);

} // namespace Voices

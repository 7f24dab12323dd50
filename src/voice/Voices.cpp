/*
 * Picks voices out of a list of installed ones that the caller passes in; no state is kept between
 * calls. One path builds the picker's entries by filtering, renaming, dropping repeated names and
 * sorting. The other chooses a single voice by looking up one identifier after another and then
 * falling back to the first voice of the catalogue language.
 */
#include "voice/Voices.h"

#include "settings/Config.h"

#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Voices {

namespace {

std::optional<VoiceInfo> firstOfLanguage(const QList<VoiceInfo> &installed, const QString &language)
{
    for (const VoiceInfo &voice : installed) {
        if (voice.language == language)
            return voice;
    }
    return std::nullopt;
}

} // namespace

QList<VoiceOption> available(const QList<VoiceInfo> &installed)
{
    const QString language = QString::fromLatin1(catalogueLanguage);
    const QString excluded = QString::fromLatin1(excludedIdentifierPart);
    QList<VoiceOption> options;
    QSet<QString> names;
    for (const VoiceInfo &voice : installed) {
        if (voice.language != language || voice.identifier.contains(excluded))
            continue;
        const QString name = displayName(voice);
        // Names are compared after displayName(), so two variants whose identifiers both contain
        // "Milena" become one entry, with the identifier of the one listed first.
        if (names.contains(name))
            continue;
        names.insert(name);
        options.append({voice.identifier, name});
    }
    // QString's operator< compares UTF-16 code units, which orders every name of the Basic
    // Multilingual Plane by code point (Latin before Cyrillic).
    std::stable_sort(options.begin(), options.end(),
                     [](const VoiceOption &a, const VoiceOption &b) { return a.name < b.name; });
    return options;
}

QString displayName(const VoiceInfo &voice)
{
    if (voice.identifier.contains("Yelena"_L1) || voice.identifier.contains("gryphon-neural"_L1))
        return u"Елена (нейро)"_s;
    if (voice.identifier.contains("Milena"_L1))
        return u"Милена"_s;
    return voice.name;
}

std::optional<VoiceInfo> find(const QList<VoiceInfo> &installed, const QString &identifier)
{
    for (const VoiceInfo &voice : installed) {
        if (voice.identifier == identifier)
            return voice;
    }
    return std::nullopt;
}

std::optional<VoiceInfo> resolve(const QList<VoiceInfo> &installed, const std::optional<QString> &storedIdentifier)
{
    // The stored identifier is looked up among all installed voices, whatever their language; when
    // it is gone, the search goes on as if none were stored.
    if (storedIdentifier) {
        if (auto voice = find(installed, *storedIdentifier))
            return voice;
    }
    if (auto voice = find(installed, QString::fromLatin1(preferredDefaultVoice)))
        return voice;
    return firstOfLanguage(installed, QString::fromLatin1(catalogueLanguage));
}

std::optional<QString> defaultVoiceIdentifier(const QList<VoiceInfo> &installed)
{
    // Same order as resolve() without a stored identifier. Keep the two in step, or the
    // preselected voice would differ from the one resolve() returns.
    if (auto voice = find(installed, QString::fromLatin1(preferredDefaultVoice)))
        return voice->identifier;
    if (auto voice = firstOfLanguage(installed, QString::fromLatin1(catalogueLanguage)))
        return voice->identifier;
    return std::nullopt;
}

} // namespace Voices

/*
 * Reads and writes the preferences through one shared Preferences object, under the names declared
 * in Keys. Typed reads turn an absent or unusable entry into the key's default or into no value,
 * so callers need no error handling of their own. Several setters remove the key instead of
 * storing a neutral choice, which makes absence meaningful. The gateway getters check a stored
 * address on each call and fall back to the built-in one.
 */
#include "settings/Config.h"

#include "settings/BuildInfo.h"
#include "settings/Preferences.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Trims on reading as well as on saving, because a file edited by hand may hold spaces. An absent
// entry and a blank one both come back as an empty string.
QString trimmedPreference(QLatin1StringView key)
{
    return Preferences::shared().string(QString(key)).value_or(QString()).trimmed();
}

// The one place the override lives: getter and setter both work on this reference. Being local to
// the function, it is constructed at the first call, whatever the order in which other statics are
// set up.
std::optional<AppTheme> &themeOverrideStorage()
{
    static std::optional<AppTheme> theme;
    return theme;
}

} // namespace

QString Config::applicationId()
{
    return QStringLiteral(VANTELO_APP_ID);
}

// --- broker ---

Bank Config::selectedBank()
{
    return read(Keys::selectedBank);
}

void Config::setSelectedBank(Bank bank)
{
    // Stored even when it equals the default, unlike the language and the appearance, where the
    // default choice removes the key.
    Preferences::shared().setValue(QString(Keys::selectedBank.name), Banks::rawValue(bank));
}

// --- language and appearance ---

AppLanguage Config::language()
{
    return read(Keys::language);
}

void Config::setLanguage(std::optional<AppLanguage> language)
{
    // No value and `system` mean the same and both remove the key; the next read then gets
    // `system` from the key's fallback.
    if (language && *language != AppLanguage::system)
        Preferences::shared().setValue(QString(Keys::language.name), AppLanguages::rawValue(*language));
    else
        Preferences::shared().remove(QString(Keys::language.name));
}

AppTheme Config::theme()
{
    return read(Keys::theme);
}

void Config::setTheme(AppTheme theme)
{
    if (theme != AppTheme::system)
        Preferences::shared().setValue(QString(Keys::theme.name), AppThemes::rawValue(theme));
    else
        Preferences::shared().remove(QString(Keys::theme.name));
}

std::optional<AppTheme> Config::themeOverride()
{
    return themeOverrideStorage();
}

// Leaves the stored preference alone, so theme() goes on returning the user's choice; an empty
// optional clears the override.
void Config::setThemeOverride(std::optional<AppTheme> theme)
{
    themeOverrideStorage() = theme;
}

// --- owner and voice ---

QString Config::ownerName()
{
    return trimmedPreference(Keys::ownerName.name);
}

void Config::saveOwnerName(const QString &name)
{
    const QString trimmed = name.trimmed();
    // A name made only of spaces is empty after trimming and so removes the stored one.
    if (trimmed.isEmpty())
        Preferences::shared().remove(QString(Keys::ownerName.name));
    else
        Preferences::shared().setValue(QString(Keys::ownerName.name), trimmed);
}

// Returns what is stored without comparing it with the installed voices, so it can name a voice
// removed since it was chosen.
std::optional<QString> Config::voiceIdentifier()
{
    return Preferences::shared().string(QString(Keys::voiceIdentifier.name));
}

void Config::setVoiceIdentifier(const std::optional<QString> &identifier, const QList<VoiceInfo> &installed)
{
    // The order of the tests matters: the identifier is dereferenced only once it is known to be
    // present. An empty `installed` list matches nothing, so a call made before the voices are
    // listed removes the stored choice.
    const bool isInstalled = identifier && !identifier->isEmpty()
        && std::any_of(installed.cbegin(), installed.cend(),
                       [&identifier](const VoiceInfo &voice) { return voice.identifier == *identifier; });
    if (isInstalled)
        Preferences::shared().setValue(QString(Keys::voiceIdentifier.name), *identifier);
    else
        Preferences::shared().remove(QString(Keys::voiceIdentifier.name));
}

// --- numbers and switches ---

// Absent: true. Otherwise what is stored, read as a switch: a boolean is itself; a number is
// true when it is not zero; a text is true when it is "true" or "yes" (any case) or a number
// other than zero; anything else (bytes, lists) is false.
bool Config::includeGoldInTotal()
{
    return read(Keys::includeGoldInTotal);
}

void Config::setIncludeGoldInTotal(bool include)
{
    Preferences::shared().setValue(QString(Keys::includeGoldInTotal.name), include);
}

// A stored integer as it is (clamped to int); a stored floating-point number truncated toward
// zero; anything else (a text, a boolean, nothing) gives the default.
bool Config::boolValue(const QString &key, bool defaultValue)
{
    Preferences &preferences = Preferences::shared();
    // Presence is tested apart from the type because the default stands for absence alone: a list
    // stored under a switch whose default is true reads as false.
    if (!preferences.contains(key))
        return defaultValue;
    const QVariant stored = preferences.value(key);
    switch (stored.typeId()) {
    case QMetaType::Bool:
        return stored.toBool();
    case QMetaType::LongLong:
        return stored.toLongLong() != 0;
    case QMetaType::Double:
        return stored.toDouble() != 0.0;
    case QMetaType::QString: {
        const QString text = stored.toString().trimmed();
        if (text.compare(u"true"_s, Qt::CaseInsensitive) == 0 || text.compare(u"yes"_s, Qt::CaseInsensitive) == 0)
            return true;
        // `ok` separates a real number from text that is none: "1.5" gives true, while "0" and
        // "no" give false.
        bool ok = false;
        const double number = text.toDouble(&ok);
        return ok && number != 0.0;
    }
    default:
        return false;
    }
}

int Config::intValue(const QString &key, int defaultValue)
{
    const QVariant stored = Preferences::shared().value(key);
    constexpr auto lowest = std::numeric_limits<int>::min();
    constexpr auto highest = std::numeric_limits<int>::max();
    switch (stored.typeId()) {
    case QMetaType::LongLong:
        // Clamped while still 64 bits wide, since narrowing first could turn 4294967297 into 1;
        // this way it gives 2147483647.
        return static_cast<int>(std::clamp<qlonglong>(stored.toLongLong(), lowest, highest));
    case QMetaType::Double: {
        const double number = stored.toDouble();
        // NaN has to go first: clamping cannot order it, and converting it to int is undefined.
        // Infinities need no such test, as they clamp to the ends of the range.
        if (std::isnan(number))
            return defaultValue;
        // Truncation drops the fraction on both sides of zero: 7.9 gives 7 and -7.9 gives -7. Both
        // int limits are exact as doubles, so the cast stays in range.
        return static_cast<int>(std::clamp(std::trunc(number), double(lowest), double(highest)));
    }
    default:
        return defaultValue;
    }
}

bool Config::read(const Keys::Switch &key)
{
    return boolValue(QString(key.name), key.fallback);
}

int Config::read(const Keys::Number &key)
{
    return intValue(QString(key.name), key.fallback);
}

std::optional<QString> Config::read(const Keys::Text &key)
{
    return Preferences::shared().string(QString(key.name));
}

std::optional<QStringList> Config::read(const Keys::Texts &key)
{
    return Preferences::shared().stringList(QString(key.name));
}

std::optional<QByteArray> Config::read(const Keys::Bytes &key)
{
    return bytesValue(QString(key.name));
}

std::optional<QJsonArray> Config::read(const Keys::Array &key)
{
    return Preferences::shared().array(QString(key.name));
}

std::optional<QByteArray> Config::bytesValue(const QString &key)
{
    return Preferences::shared().bytes(key);
}

void Config::setBytesValue(const QString &key, const QByteArray &value)
{
    Preferences::shared().setValue(key, value);
}

std::optional<QString> Config::stringValue(const QString &key)
{
    return Preferences::shared().string(key);
}

void Config::write(const Keys::Switch &key, bool value)
{
    Preferences::shared().setValue(QString(key.name), value);
}

void Config::write(const Keys::Number &key, int value)
{
    setIntValue(QString(key.name), value);
}

void Config::write(const Keys::Text &key, const QString &value)
{
    Preferences::shared().setValue(QString(key.name), value);
}

void Config::write(const Keys::Texts &key, const QStringList &value)
{
    Preferences::shared().setValue(QString(key.name), value);
}

void Config::write(const Keys::Bytes &key, const QByteArray &value)
{
    setBytesValue(QString(key.name), value);
}

void Config::write(const Keys::Array &key, const QJsonArray &value)
{
    Preferences::shared().setValue(QString(key.name), value);
}

void Config::remove(QLatin1StringView key)
{
    // Afterwards a read of a switch, number or choice gives its fallback, and a read of the other
    // kinds gives no value.
    Preferences::shared().remove(QString(key));
}

// --- version ---

void Config::setIntValue(const QString &key, int value)
{
    Preferences::shared().setValue(key, value);
}

QString Config::appVersion()
{
    // The project version and the build number compiled in (settings/BuildInfo.h).
    return versionText(QStringLiteral(VANTELO_VERSION), QStringLiteral(VANTELO_BUILD));
}

// An empty entry counts as missing (a build configured without a build number).
QString Config::versionText(const std::optional<QString> &shortVersion, const std::optional<QString> &build)
{
    // Each part falls back on its own: "0.2.0" with an empty build gives "0.2.0 (1)", and two
    // missing parts give "1.0.0 (1)".
    const QString version = shortVersion && !shortVersion->isEmpty() ? *shortVersion : u"1.0.0"_s;
    const QString number = build && !build->isEmpty() ? *build : u"1"_s;
    return version + u" ("_s + number + u')';
}

// --- broker gateway ---

QUrl Config::brokerBaseURL()
{
    const auto stored = Preferences::shared().string(QString(Keys::brokerBaseURL.name));
    if (!stored)
        return defaultBrokerBaseURL();
    // Strict parsing makes malformed text an invalid URL instead of repairing it, so it ends in
    // the default below. A path ending in "/rest" without the last slash is refused too, not
    // completed.
    const QUrl url(*stored, QUrl::StrictMode);
    // The bearer token goes to this address: it must be https with a real host.
    if (!url.isValid() || url.scheme() != u"https"_s || url.host().isEmpty()
        || !url.path().endsWith(u"/rest/"_s))
        return defaultBrokerBaseURL();
    return url;
}

QUrl Config::defaultBrokerBaseURL()
{
    // Returned without passing the checks above, so a new value here has to meet them by itself,
    // the ending "/rest/" included.
    return QUrl(u"https://invest-public-api.tbank.ru/rest/"_s);
}

QUrl Config::finamBaseURL()
{
    const auto stored = Preferences::shared().string(QString(Keys::finamBaseURL.name));
    if (!stored)
        return defaultFinamBaseURL();
    QUrl url(*stored, QUrl::StrictMode);
    // The secret and the session's key go to this address: https with a real host only.
    if (!url.isValid() || url.scheme() != u"https"_s || url.host().isEmpty() || url.hasQuery() || url.hasFragment())
        return defaultFinamBaseURL();
    // Resolving a relative path replaces whatever follows the last slash, so a base path "/proxy"
    // would lose its folder; it becomes "/proxy/", and an empty path becomes "/".
    if (!url.path().endsWith(u'/'))
        url.setPath(url.path() + u'/');
    return url;
}

QUrl Config::defaultFinamBaseURL()
{
    // Does not go through the slash completion above, so the constant has to end in a slash
    // itself.
    return QUrl(u"https://api.finam.ru/"_s);
}

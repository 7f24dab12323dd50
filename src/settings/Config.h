#pragma once

#include "core/Bank.h"
#include "core/Localization.h"
#include "core/SpeechEngine.h"
#include "settings/ConfigChanges.h"
#include "settings/Keys.h"

#include <QJsonArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The one place that knows where the user's choices live and what they default to: reads and
// writes over the key table (settings/Keys.h) in the preferences. Stateless apart from the
// in-memory appearance override: every read goes to the preferences afresh, and every write is
// told through changes(). The tokens are the TokenSource's, an object the composition root makes
// with the secret store and hands to whoever saves or looks up one.
class Config
{
public:
    static QString applicationId(); // "app.vantelo.Vantelo"

    // The one object that tells of every change of a preference (ConfigChanges::changed).
    static ConfigChanges &changes() { return ConfigChanges::instance(); }

    static Bank selectedBank();
    static void setSelectedBank(Bank bank);

    static AppLanguage language();
    static void setLanguage(std::optional<AppLanguage> language);

    static AppTheme theme();
    static void setTheme(AppTheme theme);

    // In-memory appearance set once from the command line; never stored.
    static std::optional<AppTheme> themeOverride();
    static void setThemeOverride(std::optional<AppTheme> theme);

    static QString ownerName();
    static void saveOwnerName(const QString &name);

    static std::optional<QString> voiceIdentifier();
    // Stores the identifier only when it names one of the `installed` voices (as the speaker
    // lists them); otherwise removes the key.
    static void setVoiceIdentifier(const std::optional<QString> &identifier, const QList<VoiceInfo> &installed);

    static bool includeGoldInTotal();
    static void setIncludeGoldInTotal(bool include);

    // The typed reading rules of the key table's kinds.
    static bool read(const Keys::Switch &key);
    static int read(const Keys::Number &key);
    static std::optional<QString> read(const Keys::Text &key);
    static std::optional<QStringList> read(const Keys::Texts &key);
    static std::optional<QByteArray> read(const Keys::Bytes &key);
    static std::optional<QJsonArray> read(const Keys::Array &key);
    template<typename E>
    static E read(const Keys::Choice<E> &key)
    {
        const std::optional<QString> raw = stringValue(QString(key.name));
        if (!raw)
            return key.fallback;
        return Enums::fromRawValue<E>(*raw).value_or(key.fallback);
    }
    static void write(const Keys::Switch &key, bool value);
    static void write(const Keys::Number &key, int value);
    static void write(const Keys::Text &key, const QString &value);
    static void write(const Keys::Texts &key, const QStringList &value);
    static void write(const Keys::Bytes &key, const QByteArray &value);
    static void write(const Keys::Array &key, const QJsonArray &value);
    static void remove(QLatin1StringView key);

    // The boolean stored under `key`: a boolean as it is, a number when not 0, a text "true" or
    // "yes" (any case) or a non-zero number; anything else false; `defaultValue` when absent.
    static bool boolValue(const QString &key, bool defaultValue);
    // The integer stored under `key` when it is a number, otherwise `defaultValue`.
    static int intValue(const QString &key, int defaultValue);

    // The project version and the build number compiled in: "0.2.0 (57)".
    static QString appVersion();
    // The rule behind appVersion, for any pair of version entries.
    static QString versionText(const std::optional<QString> &shortVersion, const std::optional<QString> &build);

    // The broker gateway's base URL: the preference brokerBaseURL when it is an https URL whose
    // path ends in "/rest/", otherwise the broker's published gateway.
    static QUrl brokerBaseURL();
    static QUrl defaultBrokerBaseURL();
    // Finam's REST gateway: the preference finamBaseURL when it is an https URL with a host (its
    // path taken as a folder), otherwise the gateway the broker publishes.
    static QUrl finamBaseURL();
    static QUrl defaultFinamBaseURL();

private:
    static std::optional<QString> stringValue(const QString &key);
    static void setIntValue(const QString &key, int value);
    static std::optional<QByteArray> bytesValue(const QString &key);
    static void setBytesValue(const QString &key, const QByteArray &value);
};

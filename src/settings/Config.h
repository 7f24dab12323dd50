#pragma once

#include "core/Bank.h"
#include "core/Localization.h"
#include "settings/Keys.h"

#include <QJsonArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QObject;
class TokenSource;

// The one place that knows where the user's choices live and what they default to: reads and
// writes over the key table (settings/Keys.h) in the preferences, and the token operations of
// the token source installed at start. Stateless apart from that source and the in-memory
// appearance override: every read goes to the preferences afresh.
class Config
{
public:
    static QString applicationId(); // "app.vantelo.Vantelo"

    // The token source behind the token operations; the composition root installs the program's
    // once at start (tests install theirs). Without one, tokens come from the legacy preferences,
    // the environment and the token file only, and saving one keeps no secret.
    static void setTokenSource(std::shared_ptr<TokenSource> source);
    static TokenSource &tokenSource();

    static Bank selectedBank();
    static void setSelectedBank(Bank bank);

    // The token to use for a broker, or "" (TokenSource::token). Waits for the secret store,
    // which may be an unlock prompt away: not for the thread that draws the program.
    static QString token(Bank bank, bool includeExternal);
    // The same lookup without waiting (TokenSource::lookUp).
    static void lookUpToken(Bank bank, bool includeExternal, QObject *context,
                            std::function<void(const QString &)> done);
    // Stores `token` unchanged as the broker's secret ("" deletes it) and removes legacy keys
    // once it is stored (TokenSource::save).
    static void saveToken(const QString &token, Bank bank);
    // Whether a token save is still on its way to the secret store, and a call on this (the main)
    // thread once none is (TokenSource::isSaving, TokenSource::whenSaved).
    static bool isSavingToken();
    static void whenTokenSaved(QObject *context, std::function<void()> done);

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
    // Stores the identifier only when it names an installed voice; otherwise removes the key.
    static void setVoiceIdentifier(const std::optional<QString> &identifier);
    // Tells Config how to ask whether a voice is installed (filled in by the speech code).
    static void setVoiceInstalledCheck(std::function<bool(const QString &identifier)> check);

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
    // Stores `value` under `key` as a number.
    static void setIntValue(const QString &key, int value);
    // The byte string stored under `key`, none when it holds anything else; and storing one.
    static std::optional<QByteArray> bytesValue(const QString &key);
    static void setBytesValue(const QString &key, const QByteArray &value);

    // The project version and the build number compiled in: "0.2.0 (57)".
    static QString appVersion();
    // The rule behind appVersion, for any pair of version entries.
    static QString versionText(const std::optional<QString> &shortVersion, const std::optional<QString> &build);

    // The broker gateway's base URL: the preference brokerBaseURL when it is an https URL whose
    // path ends in "/rest/", otherwise the broker's published gateway.
    static QUrl brokerBaseURL();
    static QUrl defaultBrokerBaseURL();

    // ~/.config/vantelo/token: read only when it is a regular file of at most this many bytes.
    static QString tokenFilePath();
    static constexpr qsizetype maxTokenFileBytes = 64 * 1024;

private:
    static std::optional<QString> stringValue(const QString &key);
};

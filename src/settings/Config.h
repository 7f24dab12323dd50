#pragma once

#include "settings/Bank.h"
#include "settings/Localization.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// The one place that knows where the user's choices live and what they default to. Stateless:
// every read goes to the preferences, the secret store, the environment or the token file afresh.
class Config
{
public:
    static QString applicationId(); // "app.vantelo.Vantelo"

    static Bank selectedBank();
    static void setSelectedBank(Bank bank);

    // The token to use for a broker, or "" (see the lookup order in Config.cpp). Waits for the
    // secret store, which may be an unlock prompt away: not for the thread that draws the program.
    static QString token(Bank bank, bool includeExternal);
    // The same lookup without waiting: a secret store that may block is asked on the secret-store
    // thread and `done` runs later on `context`'s thread; one that answers at once is asked here,
    // and `done` runs before this returns. `done` never runs once `context` is gone.
    static void lookUpToken(Bank bank, bool includeExternal, QObject *context,
                            std::function<void(const QString &)> done);
    // Stores `token` unchanged as the broker's secret ("" deletes it) and removes legacy keys.
    // When the secret store refuses the new secret, the old entry is removed, so the next lookup
    // finds no saved token rather than an old (perhaps revoked) one. Returns at once: a store that
    // may block is written on the secret-store thread, before any lookup handed over later.
    static void saveToken(const QString &token, Bank bank);

    // Whether a token may go into an Authorization header: it holds no control character (C0,
    // DEL, C1: line breaks, tabs, NUL ...), no line or paragraph separator, no invisible format
    // character and no lone surrogate. A token that fails is never sent and never saved by the
    // settings panel. Surrounding white space is the caller's to trim first.
    static bool tokenIsSendable(const QString &token);
    // "Токен содержит недопустимые символы" / "The token contains characters that are not allowed"
    static QString invalidTokenText();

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

    // The boolean stored under `key`: a boolean as it is, a number when not 0, a text "true" or
    // "yes" (any case) or a non-zero number; anything else false; `defaultValue` when absent.
    static bool boolValue(const QString &key, bool defaultValue);
    // The integer stored under `key` when it is a number, otherwise `defaultValue`.
    static int intValue(const QString &key, int defaultValue);
    // Stores `value` under `key` as a number.
    static void setIntValue(const QString &key, int value);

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
};

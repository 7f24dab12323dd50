#include "settings/Config.h"

#include "settings/BuildInfo.h"
#include "settings/Preferences.h"
#include "settings/SecretStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QStringDecoder>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Preference keys.
const QString kSelectedBank = u"selectedBank"_s;
const QString kLegacyToken = u"token"_s;
const QString kLanguage = u"language"_s;
const QString kTheme = u"theme"_s;
const QString kOwnerName = u"ownerName"_s;
const QString kVoiceIdentifier = u"voiceIdentifier"_s;
const QString kIncludeGoldInTotal = u"includeGoldInTotal"_s;
const QString kBrokerBaseURL = u"brokerBaseURL"_s;

constexpr const char *kTokenEnvironmentVariable = "TINVEST_TOKEN";

// The account name of a broker's token, in the secret store and as the legacy preference key.
QString tokenAccount(Bank bank)
{
    return u"token."_s + Banks::rawValue(bank);
}

QString trimmedPreference(const QString &key)
{
    return Preferences::shared().string(key).value_or(QString()).trimmed();
}

// The token file's content trimmed; "" when the file is missing, unreadable, not a regular file,
// larger than Config::maxTokenFileBytes or not UTF-8. It is opened without blocking, so a FIFO or a
// device put in its place never stalls the caller, and it is never read past the limit.
QString tokenFromFile()
{
    const QByteArray path = QFile::encodeName(Config::tokenFilePath());
    QByteArray bytes;
#ifdef Q_OS_UNIX
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {};
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > Config::maxTokenFileBytes)
        return {};
    // One byte more than allowed tells a file that grew since fstat from one that fits.
    bytes.resize(Config::maxTokenFileBytes + 1);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return {};
        if (got == 0)
            break;
        filled += got;
    }
    if (filled > Config::maxTokenFileBytes)
        return {};
    bytes.truncate(filled);
#else
    QFile file(QFile::decodeName(path));
    const QFileInfo info(file.fileName());
    if (!info.isFile() || info.size() > Config::maxTokenFileBytes || !file.open(QIODevice::ReadOnly))
        return {};
    bytes = file.read(Config::maxTokenFileBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > Config::maxTokenFileBytes)
        return {};
#endif
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {};
    return text.trimmed();
}

std::optional<AppTheme> &themeOverrideStorage()
{
    static std::optional<AppTheme> theme;
    return theme;
}

std::function<bool(const QString &)> &voiceInstalledCheck()
{
    static std::function<bool(const QString &)> check;
    return check;
}

} // namespace

QString Config::applicationId()
{
    return QStringLiteral(VANTELO_APP_ID);
}

// --- broker ---

Bank Config::selectedBank()
{
    const auto raw = Preferences::shared().string(kSelectedBank);
    if (!raw)
        return Bank::tbank;
    return Banks::fromRawValue(*raw).value_or(Bank::tbank);
}

void Config::setSelectedBank(Bank bank)
{
    Preferences::shared().setValue(kSelectedBank, Banks::rawValue(bank));
}

namespace {

// The rest of the lookup once the secret store has answered with `saved` (see Config::token).
QString tokenAfterSecret(const std::optional<QString> &saved, Bank bank, bool includeExternal)
{
    const QString fromStore = saved.value_or(QString()).trimmed();
    if (!fromStore.isEmpty())
        return fromStore;

    const QString legacyForBank = trimmedPreference(tokenAccount(bank));
    if (!legacyForBank.isEmpty())
        return legacyForBank;

    if (bank != Bank::tbank)
        return {};

    const QString legacy = trimmedPreference(kLegacyToken);
    if (!legacy.isEmpty())
        return legacy;

    if (!includeExternal)
        return {};

    const QString fromEnvironment = qEnvironmentVariable(kTokenEnvironmentVariable).trimmed();
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;

    return tokenFromFile();
}

// Writes (or, for "", deletes) the secret; a refused write deletes the old entry, so the next
// lookup finds no saved token rather than an old (perhaps revoked) one.
void storeSecret(SecretStore &store, const QString &account, const QString &token)
{
    if (token.isEmpty())
        store.remove(account);
    else if (!store.write(account, token))
        store.remove(account);
}

} // namespace

// The first non-empty (after trimming) of:
//   1. the secret store entry "token.<bank>"
//   2. the preference "token.<bank>" left by earlier versions
//   -- only for tbank from here on --
//   3. the legacy preference "token"
//   -- only with includeExternal from here on --
//   4. the environment variable TINVEST_TOKEN
//   5. the token file ~/.config/vantelo/token
// and "" when none has a value.
QString Config::token(Bank bank, bool includeExternal)
{
    const std::shared_ptr<SecretStore> store = SecretStore::sharedPointer();
    const QString account = tokenAccount(bank);
    const std::optional<QString> saved = store->mayBlock()
        ? SecretStore::later<std::optional<QString>>([store, account] { return store->read(account); }).result()
        : store->read(account);
    return tokenAfterSecret(saved, bank, includeExternal);
}

void Config::lookUpToken(Bank bank, bool includeExternal, QObject *context,
                         std::function<void(const QString &)> done)
{
    const std::shared_ptr<SecretStore> store = SecretStore::sharedPointer();
    const QString account = tokenAccount(bank);
    if (!store->mayBlock()) {
        done(tokenAfterSecret(store->read(account), bank, includeExternal));
        return;
    }
    // The answer comes back through an object of the caller's thread that nothing else deletes;
    // `context` is looked at only there. The preferences, the environment and the file are read
    // on the caller's thread too.
    auto *relay = new QObject;
    SecretStore::later<bool>([store, account, relay, context = QPointer<QObject>(context), bank, includeExternal,
                              done = std::move(done)] {
        const std::optional<QString> saved = store->read(account);
        QMetaObject::invokeMethod(relay, [relay, context, saved, bank, includeExternal, done] {
            relay->deleteLater();
            if (context)
                done(tokenAfterSecret(saved, bank, includeExternal));
        }, Qt::QueuedConnection);
        return true;
    });
}

void Config::saveToken(const QString &token, Bank bank)
{
    const QString account = tokenAccount(bank);
    const std::shared_ptr<SecretStore> store = SecretStore::sharedPointer();
    if (store->mayBlock()) {
        SecretStore::later<bool>([store, account, token] {
            storeSecret(*store, account, token);
            return true;
        });
    } else {
        storeSecret(*store, account, token);
    }

    // Tokens left in the preferences by earlier versions would be read before nothing else, or
    // shadow the new one: drop them.
    Preferences &preferences = Preferences::shared();
    preferences.remove(account);
    if (bank == Bank::tbank)
        preferences.remove(kLegacyToken);
}

bool Config::tokenIsSendable(const QString &token)
{
    for (qsizetype i = 0; i < token.size(); ++i) {
        const QChar c = token.at(i);
        if (c.isHighSurrogate() && i + 1 < token.size() && token.at(i + 1).isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, token.at(i + 1));
            if (QChar::category(code) == QChar::Other_Format)
                return false;
            ++i;
            continue;
        }
        if (c.isSurrogate())
            return false;
        switch (c.category()) {
        case QChar::Other_Control:       // C0, DEL, C1
        case QChar::Other_Format:        // zero-width and direction marks, BOM
        case QChar::Separator_Line:      // U+2028
        case QChar::Separator_Paragraph: // U+2029
            return false;
        default:
            break;
        }
    }
    return true;
}

QString Config::invalidTokenText()
{
    return L10n::t(u"Токен содержит недопустимые символы"_s, u"The token contains characters that are not allowed"_s);
}

// --- language and appearance ---

AppLanguage Config::language()
{
    const auto raw = Preferences::shared().string(kLanguage);
    if (!raw)
        return AppLanguage::system;
    return AppLanguages::fromRawValue(*raw).value_or(AppLanguage::system);
}

void Config::setLanguage(std::optional<AppLanguage> language)
{
    if (language && *language != AppLanguage::system)
        Preferences::shared().setValue(kLanguage, AppLanguages::rawValue(*language));
    else
        Preferences::shared().remove(kLanguage);
}

AppTheme Config::theme()
{
    const auto raw = Preferences::shared().string(kTheme);
    if (!raw)
        return AppTheme::system;
    return AppThemes::fromRawValue(*raw).value_or(AppTheme::system);
}

void Config::setTheme(AppTheme theme)
{
    if (theme != AppTheme::system)
        Preferences::shared().setValue(kTheme, AppThemes::rawValue(theme));
    else
        Preferences::shared().remove(kTheme);
}

std::optional<AppTheme> Config::themeOverride()
{
    return themeOverrideStorage();
}

void Config::setThemeOverride(std::optional<AppTheme> theme)
{
    themeOverrideStorage() = theme;
}

// --- owner and voice ---

QString Config::ownerName()
{
    return trimmedPreference(kOwnerName);
}

void Config::saveOwnerName(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        Preferences::shared().remove(kOwnerName);
    else
        Preferences::shared().setValue(kOwnerName, trimmed);
}

std::optional<QString> Config::voiceIdentifier()
{
    return Preferences::shared().string(kVoiceIdentifier);
}

void Config::setVoiceIdentifier(const std::optional<QString> &identifier)
{
    const auto &isInstalled = voiceInstalledCheck();
    if (identifier && !identifier->isEmpty() && isInstalled && isInstalled(*identifier))
        Preferences::shared().setValue(kVoiceIdentifier, *identifier);
    else
        Preferences::shared().remove(kVoiceIdentifier);
}

void Config::setVoiceInstalledCheck(std::function<bool(const QString &identifier)> check)
{
    voiceInstalledCheck() = std::move(check);
}

// --- numbers and switches ---

// Absent: true. Otherwise what is stored, read as a switch: a boolean is itself; a number is
// true when it is not zero; a text is true when it is "true" or "yes" (any case) or a number
// other than zero; anything else (bytes, lists) is false.
bool Config::includeGoldInTotal()
{
    return boolValue(kIncludeGoldInTotal, true);
}

void Config::setIncludeGoldInTotal(bool include)
{
    Preferences::shared().setValue(kIncludeGoldInTotal, include);
}

// A stored integer as it is (clamped to int); a stored floating-point number truncated toward
// zero; anything else (a text, a boolean, nothing) gives the default.
bool Config::boolValue(const QString &key, bool defaultValue)
{
    Preferences &preferences = Preferences::shared();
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
        return static_cast<int>(std::clamp<qlonglong>(stored.toLongLong(), lowest, highest));
    case QMetaType::Double: {
        const double number = stored.toDouble();
        if (std::isnan(number))
            return defaultValue;
        return static_cast<int>(std::clamp(std::trunc(number), double(lowest), double(highest)));
    }
    default:
        return defaultValue;
    }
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
    const QString version = shortVersion && !shortVersion->isEmpty() ? *shortVersion : u"1.0.0"_s;
    const QString number = build && !build->isEmpty() ? *build : u"1"_s;
    return version + u" ("_s + number + u')';
}

// --- broker gateway ---

QUrl Config::brokerBaseURL()
{
    const auto stored = Preferences::shared().string(kBrokerBaseURL);
    if (!stored)
        return defaultBrokerBaseURL();
    const QUrl url(*stored, QUrl::StrictMode);
    // The bearer token goes to this address: it must be https with a real host.
    if (!url.isValid() || url.scheme() != u"https"_s || url.host().isEmpty()
        || !url.path().endsWith(u"/rest/"_s))
        return defaultBrokerBaseURL();
    return url;
}

QUrl Config::defaultBrokerBaseURL()
{
    return QUrl(u"https://invest-public-api.tbank.ru/rest/"_s);
}

QString Config::tokenFilePath()
{
    return QDir::homePath() + u"/.config/vantelo/token"_s;
}

#include "settings/TokenSource.h"

#include "core/Logging.h"
#include "settings/Config.h"
#include "settings/Keys.h"
#include "settings/Preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPointer>
#include <QScopeGuard>
#include <QStringDecoder>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <utility>

using namespace Qt::StringLiterals;

namespace {

constexpr const char *kTokenEnvironmentVariable = "TINVEST_TOKEN";

QString trimmedPreference(const Keys::Text &key)
{
    return Config::read(key).value_or(QString()).trimmed();
}

// The token file's content trimmed; "" when the file is missing, unreadable, not a regular file,
// larger than TokenSource::maxFileBytes or not UTF-8. It is opened without blocking, so a FIFO or a
// device put in its place never stalls the caller, and it is never read past the limit.
QString tokenFromFile()
{
    const QByteArray path = QFile::encodeName(TokenSource::filePath());
    QByteArray bytes;
#ifdef Q_OS_UNIX
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {};
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > TokenSource::maxFileBytes)
        return {};
    // One byte more than allowed tells a file that grew since fstat from one that fits.
    bytes.resize(TokenSource::maxFileBytes + 1);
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
    if (filled > TokenSource::maxFileBytes)
        return {};
    bytes.truncate(filled);
#else
    QFile file(QFile::decodeName(path));
    const QFileInfo info(file.fileName());
    if (!info.isFile() || info.size() > TokenSource::maxFileBytes || !file.open(QIODevice::ReadOnly))
        return {};
    bytes = file.read(TokenSource::maxFileBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > TokenSource::maxFileBytes)
        return {};
#endif
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {};
    return text.trimmed();
}

} // namespace

struct TokenSource::Saving
{
    int pending = 0;
    QList<std::pair<QPointer<QObject>, std::function<void()>>> waiting;

    void ended()
    {
        if (--pending > 0)
            return;
        const auto callbacks = std::exchange(waiting, {});
        for (const auto &[context, done] : callbacks) {
            if (context)
                done();
        }
    }
};

TokenSource::TokenSource(std::shared_ptr<SecretStore> store)
    : m_saving(std::make_shared<Saving>())
    , m_store(std::move(store))
{
}

QString TokenSource::account(Bank bank)
{
    return u"token."_s + Banks::rawValue(bank);
}

QString TokenSource::filePath()
{
    return QDir::homePath() + u"/.config/vantelo/token"_s;
}

// The rest of the lookup once the secret store has answered with `saved` (see token()).
QString TokenSource::tokenAfterSecret(const std::optional<QString> &saved, Bank bank, bool includeExternal)
{
    const QString fromStore = saved.value_or(QString()).trimmed();
    if (!fromStore.isEmpty())
        return fromStore;

    const QString legacyForBank = trimmedPreference(Keys::legacyBankToken(bank));
    if (!legacyForBank.isEmpty())
        return legacyForBank;

    if (bank != Bank::tbank)
        return {};

    const QString legacy = trimmedPreference(Keys::legacyToken);
    if (!legacy.isEmpty())
        return legacy;

    if (!includeExternal)
        return {};

    const QString fromEnvironment = qEnvironmentVariable(kTokenEnvironmentVariable).trimmed();
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;

    return tokenFromFile();
}

namespace {

// Writes (or, for "", deletes) the secret; a refused write deletes the old entry, so the next
// lookup finds no saved token rather than an old (perhaps revoked) one. True when the store took
// the new secret (or the deletion).
bool storeSecret(SecretStore &store, const QString &account, const QString &token)
{
    if (token.isEmpty()) {
        if (store.remove(account))
            return true;
        qCWarning(lcSettings) << "the secret store did not remove" << account;
        return false;
    }
    if (store.write(account, token))
        return true;
    qCWarning(lcSettings) << "the secret store refused" << account << "; the old entry is removed";
    store.remove(account);
    return false;
}

// Drops the tokens earlier versions left in the preferences file at `preferencesPath` for `bank`:
// they would be read before nothing else, or shadow the new one.
void dropLegacyTokens(Bank bank, const QString &preferencesPath)
{
    Preferences &preferences = Preferences::shared();
    if (preferences.filePath() != preferencesPath)
        return; // other preferences are in use since (tests switch them): not this save's business
    preferences.remove(QString(Keys::legacyBankToken(bank).name));
    if (bank == Bank::tbank)
        preferences.remove(QString(Keys::legacyToken.name));
}

} // namespace

QString TokenSource::token(Bank bank, bool includeExternal) const
{
    const std::shared_ptr<SecretStore> store = m_store;
    const QString account = TokenSource::account(bank);
    std::optional<QString> saved;
    if (store && store->mayBlock())
        saved = SecretStore::later<std::optional<QString>>([store, account] { return store->read(account); }).result();
    else if (store)
        saved = store->read(account);
    return tokenAfterSecret(saved, bank, includeExternal);
}

void TokenSource::lookUp(Bank bank, bool includeExternal, QObject *context,
                         std::function<void(const QString &)> done) const
{
    const std::shared_ptr<SecretStore> store = m_store;
    const QString account = TokenSource::account(bank);
    if (!store || !store->mayBlock()) {
        done(tokenAfterSecret(store ? store->read(account) : std::nullopt, bank, includeExternal));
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

void TokenSource::save(const QString &token, Bank bank) const
{
    const QString account = TokenSource::account(bank);
    const QString preferencesPath = Preferences::shared().filePath();
    const bool clearing = token.isEmpty();
    // No token wanted: the old copies go now, whatever the store does.
    if (clearing)
        dropLegacyTokens(bank, preferencesPath);
    const std::shared_ptr<SecretStore> store = m_store;
    if (!store) {
        if (!clearing)
            qCDebug(lcSettings) << "no secret store: the token is not saved";
        return;
    }
    if (!store->mayBlock()) {
        if (storeSecret(*store, account, token) && !clearing)
            dropLegacyTokens(bank, preferencesPath);
        return;
    }
    // The answer comes back through an object of this thread that nothing else deletes.
    const std::shared_ptr<Saving> saving = m_saving;
    ++saving->pending;
    auto *relay = new QObject;
    SecretStore::later<bool>([store, account, token, relay, saving, bank, preferencesPath, clearing] {
        const bool written = storeSecret(*store, account, token);
        QMetaObject::invokeMethod(relay, [relay, saving, written, bank, preferencesPath, clearing] {
            relay->deleteLater();
            if (written && !clearing)
                dropLegacyTokens(bank, preferencesPath);
            saving->ended();
        }, Qt::QueuedConnection);
        return written;
    });
}

bool TokenSource::isSaving() const
{
    return m_saving->pending > 0;
}

void TokenSource::whenSaved(QObject *context, std::function<void()> done) const
{
    if (m_saving->pending == 0) {
        done();
        return;
    }
    m_saving->waiting.append({QPointer<QObject>(context), std::move(done)});
}

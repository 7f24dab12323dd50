#include "platform/linux/LibsecretStore.h"

#include "core/Logging.h"

// GLib's headers use "signals" as a member name; keep Qt's keyword macro out of their way.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <QLibrary>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// libsecret, and the GIO it brings, are loaded at the first call into the store rather than at
// start: runs that never ask the keyring (the demo picture, one-shot commands with a token from
// outside) never load them, and the program's first call runs on the secret-store thread. The
// package still depends on libsecret-1-0. Its GLib and GIO functions come through its handle.
struct Libsecret {
    decltype(&secret_password_lookup_sync) lookup = nullptr;
    decltype(&secret_password_store_sync) store = nullptr;
    decltype(&secret_password_clear_sync) clear = nullptr;
    decltype(&secret_password_free) freePassword = nullptr;
    decltype(&g_cancellable_new) newCancellable = nullptr;
    decltype(&g_cancellable_cancel) cancel = nullptr;
    decltype(&g_object_unref) unref = nullptr;
    decltype(&g_error_free) freeError = nullptr;

    bool loaded() const
    {
        return lookup && store && clear && freePassword && newCancellable && cancel && unref && freeError;
    }
};

template<typename Function>
void resolve(QLibrary &library, Function &function, const char *name)
{
    function = reinterpret_cast<Function>(library.resolve(name));
}

// Loaded once (the library then stays); every function is null when it cannot be.
const Libsecret &libsecret()
{
    static const Libsecret functions = [] {
        Libsecret f;
        QLibrary library(QStringLiteral("secret-1"), 0); // libsecret-1.so.0
        if (!library.load()) {
            qCWarning(lcPlatform) << "libsecret could not be loaded:" << library.errorString();
            return f;
        }
        resolve(library, f.lookup, "secret_password_lookup_sync");
        resolve(library, f.store, "secret_password_store_sync");
        resolve(library, f.clear, "secret_password_clear_sync");
        resolve(library, f.freePassword, "secret_password_free");
        resolve(library, f.newCancellable, "g_cancellable_new");
        resolve(library, f.cancel, "g_cancellable_cancel");
        resolve(library, f.unref, "g_object_unref");
        resolve(library, f.freeError, "g_error_free");
        if (!f.loaded()) {
            qCWarning(lcPlatform) << "libsecret lacks a function the store calls";
            return Libsecret{};
        }
        return f;
    }();
    return functions;
}

// The schema of the token entries: attributes "service" (the application id) and "account"
// ("token.tbank", ...).
const SecretSchema *tokenSchema()
{
    static const SecretSchema schema = {
        "app.vantelo.Vantelo.Token",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

// How long one Secret Service call may take. A store that answers does so in milliseconds; the
// long waits are an unlock prompt (the user types the keyring password) and a service that hangs.
// The calls run on the secret-store thread, so waiting freezes nothing, but every later call
// waits behind this one: after this limit the call is cancelled and counts as a refusal.
constexpr std::chrono::seconds kCallTimeout{120};

// Cancels a GCancellable when the call it guards has not finished in time.
class CallGuard
{
public:
    CallGuard()
        : m_cancellable(libsecret().newCancellable())
        , m_thread([this] {
            std::unique_lock lock(m_mutex);
            if (!m_finished.wait_for(lock, kCallTimeout, [this] { return m_done; }))
                libsecret().cancel(m_cancellable);
        })
    {
    }

    ~CallGuard()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_finished.notify_all();
        m_thread.join();
        libsecret().unref(m_cancellable);
    }

    CallGuard(const CallGuard &) = delete;
    CallGuard &operator=(const CallGuard &) = delete;

    GCancellable *cancellable() const { return m_cancellable; }

private:
    GCancellable *m_cancellable;
    std::mutex m_mutex;
    std::condition_variable m_finished;
    bool m_done = false;
    std::thread m_thread;
};

// Frees a GError on scope exit.
struct ErrorHolder
{
    GError *error = nullptr;
    ~ErrorHolder()
    {
        if (error)
            libsecret().freeError(error);
    }
};

} // namespace

LibsecretStore::LibsecretStore(const QString &service)
    : m_service(service)
{
}

std::optional<QString> LibsecretStore::read(const QString &account)
{
    if (!libsecret().loaded())
        return std::nullopt;
    const QByteArray service = m_service.toUtf8();
    const QByteArray accountName = account.toUtf8();
    ErrorHolder error;
    CallGuard guard;
    gchar *secret = libsecret().lookup(tokenSchema(), guard.cancellable(), &error.error,
                                       "service", service.constData(),
                                       "account", accountName.constData(),
                                       nullptr);
    if (!secret) {
        // No entry, or the store is missing, locked or refused.
        if (error.error)
            qCWarning(lcPlatform) << "secret store lookup failed:" << error.error->message;
        return std::nullopt;
    }
    QString result = QString::fromUtf8(secret);
    libsecret().freePassword(secret);
    return result;
}

bool LibsecretStore::write(const QString &account, const QString &secret)
{
    if (!libsecret().loaded())
        return false;
    const QByteArray service = m_service.toUtf8();
    const QByteArray accountName = account.toUtf8();
    const QByteArray label = QStringLiteral("Vantelo token (%1)")
                                 .arg(account.startsWith(QLatin1String("token."))
                                          ? account.mid(6)
                                          : account)
                                 .toUtf8();
    QByteArray password = secret.toUtf8();
    ErrorHolder error;
    CallGuard guard;
    const gboolean stored = libsecret().store(tokenSchema(), SECRET_COLLECTION_DEFAULT, label.constData(),
                                              password.constData(), guard.cancellable(), &error.error,
                                              "service", service.constData(),
                                              "account", accountName.constData(),
                                              nullptr);
    password.fill('\0');
    if (error.error)
        qCWarning(lcPlatform) << "secret store refused to store" << account << ":" << error.error->message;
    return stored && !error.error;
}

bool LibsecretStore::remove(const QString &account)
{
    if (!libsecret().loaded())
        return false;
    const QByteArray service = m_service.toUtf8();
    const QByteArray accountName = account.toUtf8();
    ErrorHolder error;
    CallGuard guard;
    libsecret().clear(tokenSchema(), guard.cancellable(), &error.error,
                      "service", service.constData(),
                      "account", accountName.constData(),
                      nullptr);
    // FALSE without an error means there was nothing to delete.
    if (error.error)
        qCWarning(lcPlatform) << "secret store did not delete" << account << ":" << error.error->message;
    return !error.error;
}


#include "platform/linux/LibsecretStore.h"

#include "core/Logging.h"

// GLib's headers use "signals" as a member name; keep Qt's keyword macro out of their way.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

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
        : m_cancellable(g_cancellable_new())
        , m_thread([this] {
            std::unique_lock lock(m_mutex);
            if (!m_finished.wait_for(lock, kCallTimeout, [this] { return m_done; }))
                g_cancellable_cancel(m_cancellable);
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
        g_object_unref(m_cancellable);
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
            g_error_free(error);
    }
};

} // namespace

LibsecretStore::LibsecretStore(const QString &service)
    : m_service(service)
{
}

std::optional<QString> LibsecretStore::read(const QString &account)
{
    const QByteArray service = m_service.toUtf8();
    const QByteArray accountName = account.toUtf8();
    ErrorHolder error;
    CallGuard guard;
    gchar *secret = secret_password_lookup_sync(tokenSchema(), guard.cancellable(), &error.error,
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
    secret_password_free(secret);
    return result;
}

bool LibsecretStore::write(const QString &account, const QString &secret)
{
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
    const gboolean stored = secret_password_store_sync(tokenSchema(), SECRET_COLLECTION_DEFAULT, label.constData(),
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
    const QByteArray service = m_service.toUtf8();
    const QByteArray accountName = account.toUtf8();
    ErrorHolder error;
    CallGuard guard;
    secret_password_clear_sync(tokenSchema(), guard.cancellable(), &error.error,
                               "service", service.constData(),
                               "account", accountName.constData(),
                               nullptr);
    // FALSE without an error means there was nothing to delete.
    if (error.error)
        qCWarning(lcPlatform) << "secret store did not delete" << account << ":" << error.error->message;
    return !error.error;
}


// Runs against a real Secret Service: the throw-away gnome-keyring that scripts/with-keyring.sh starts
// on the private session bus. Entries use a service name of their own, never the program's.

#include "app/Services.h"
#include "support/TestSecrets.h"
#include "settings/Config.h"
#include "settings/Preferences.h"
#include "core/SecretStore.h"

#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QStringList kAccounts{u"token.tbank"_s, u"token.bcs"_s, u"token.finam"_s};

// What another Secret Service client sees: the entry found by its two attributes alone, whatever
// schema name it was stored with. Returns {label, secret}, or nothing.
std::optional<std::pair<QString, QString>> inspect(const QString &service, const QString &account)
{
    GHashTable *attributes = g_hash_table_new(g_str_hash, g_str_equal);
    const QByteArray serviceBytes = service.toUtf8();
    const QByteArray accountBytes = account.toUtf8();
    g_hash_table_insert(attributes, const_cast<char *>("service"), const_cast<char *>(serviceBytes.constData()));
    g_hash_table_insert(attributes, const_cast<char *>("account"), const_cast<char *>(accountBytes.constData()));

    GError *error = nullptr;
    GList *items = secret_service_search_sync(
        nullptr, nullptr, attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &error);
    g_hash_table_unref(attributes);
    if (error) {
        g_error_free(error);
        return std::nullopt;
    }
    std::optional<std::pair<QString, QString>> result;
    if (items) {
        auto *item = static_cast<SecretItem *>(items->data);
        gchar *label = secret_item_get_label(item);
        SecretValue *value = secret_item_get_secret(item);
        result = std::pair{QString::fromUtf8(label), value ? QString::fromUtf8(secret_value_get_text(value)) : QString()};
        g_free(label);
        if (value)
            secret_value_unref(value);
        if (items->next)
            result = std::pair{u"<more than one entry>"_s, QString()};
    }
    g_list_free_full(items, g_object_unref);
    return result;
}

} // namespace

class TestSecretStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void writeReadReplaceRemove();
    void secretsRoundTrip_data();
    void secretsRoundTrip();
    void entriesAreSeparate();
    void entryIsVisibleToOtherClients();
    void sharedStoreIsSecretService();
    void theLanguageFollowsItsPreferenceWhileTheServicesLive();
    void configSavesTokensThroughSecretService();
    void lookUpAnswersLaterOnTheCallersThread();
    // Locks the keyring for good (its password is not known here): keep it the last test.
    void lockedStoreCountsAsNoSecret();

private:
    QString m_service;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestSecretStore::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("VANTELO_SECRET_SERVICE_AVAILABLE"))
        QSKIP("No throw-away Secret Service on the session bus: run this test through "
              "scripts/with-keyring.sh (scripts/test.sh does), which sets VANTELO_SECRET_SERVICE_AVAILABLE=1");
    QStandardPaths::setTestModeEnabled(true);
    m_service = Config::applicationId() + u".test-"_s + QString::number(QCoreApplication::applicationPid());
}

void TestSecretStore::init()
{
    QTest::failOnWarning(QRegularExpression(u".*"_s));
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    Preferences::setSharedFilePath(m_dir->filePath(u"preferences.json"_s));
}

void TestSecretStore::cleanup()
{
    LibsecretStore store(m_service);
    for (const QString &account : kAccounts)
        store.remove(account);
    LibsecretStore(m_service + u".other"_s).remove(u"token.tbank"_s);
    Fixtures::useSecretStore(std::make_unique<MemorySecretStore>());
    Preferences::setSharedFilePath(QString());
    m_dir.reset();
}

void TestSecretStore::writeReadReplaceRemove()
{
    LibsecretStore store(m_service);
    QCOMPARE(store.read(u"token.tbank"_s), std::nullopt);

    QVERIFY(store.write(u"token.tbank"_s, u"t.first-token"_s));
    QCOMPARE(store.read(u"token.tbank"_s), std::optional<QString>(u"t.first-token"_s));

    QVERIFY(store.write(u"token.tbank"_s, u"t.second-token"_s));
    QCOMPARE(store.read(u"token.tbank"_s), std::optional<QString>(u"t.second-token"_s));
    QCOMPARE(inspect(m_service, u"token.tbank"_s)->second, u"t.second-token"_s); // replaced, not added

    QVERIFY(store.remove(u"token.tbank"_s));
    QCOMPARE(store.read(u"token.tbank"_s), std::nullopt);
    QVERIFY(!inspect(m_service, u"token.tbank"_s));

    QVERIFY(store.remove(u"token.tbank"_s)); // nothing left to delete is not a failure
}

void TestSecretStore::secretsRoundTrip_data()
{
    QTest::addColumn<QString>("secret");
    QTest::newRow("plain") << u"t.AbC-123_xyz"_s;
    QTest::newRow("spaces and line break kept") << u"  t.token \n"_s;
    QTest::newRow("non-ASCII") << u"токен-✓"_s;
    QTest::newRow("long") << QString(4096, u'x');
}

void TestSecretStore::secretsRoundTrip()
{
    QFETCH(QString, secret);
    LibsecretStore store(m_service);
    QVERIFY(store.write(u"token.finam"_s, secret));
    QCOMPARE(store.read(u"token.finam"_s), std::optional<QString>(secret));
    // A fresh store object finds it as well: it lives in the service, not in this object.
    QCOMPARE(LibsecretStore(m_service).read(u"token.finam"_s), std::optional<QString>(secret));
}

void TestSecretStore::entriesAreSeparate()
{
    LibsecretStore store(m_service);
    LibsecretStore other(m_service + u".other"_s);
    QVERIFY(store.write(u"token.tbank"_s, u"tbank-token"_s));
    QVERIFY(store.write(u"token.bcs"_s, u"bcs-token"_s));

    QCOMPARE(store.read(u"token.tbank"_s), std::optional<QString>(u"tbank-token"_s));
    QCOMPARE(store.read(u"token.bcs"_s), std::optional<QString>(u"bcs-token"_s));
    QCOMPARE(store.read(u"token.finam"_s), std::nullopt);
    QCOMPARE(other.read(u"token.tbank"_s), std::nullopt);

    QVERIFY(other.write(u"token.tbank"_s, u"other-token"_s));
    QVERIFY(store.remove(u"token.tbank"_s));
    QCOMPARE(other.read(u"token.tbank"_s), std::optional<QString>(u"other-token"_s));
    QCOMPARE(store.read(u"token.bcs"_s), std::optional<QString>(u"bcs-token"_s));
}

void TestSecretStore::entryIsVisibleToOtherClients()
{
    LibsecretStore store(m_service);
    QVERIFY(store.write(u"token.tbank"_s, u"visible-token"_s));
    const auto entry = inspect(m_service, u"token.tbank"_s);
    QVERIFY(entry);
    QCOMPARE(entry->first, u"Vantelo token (tbank)"_s);
    QCOMPARE(entry->second, u"visible-token"_s);
}

void TestSecretStore::sharedStoreIsSecretService()
{
    // The composition root's token source reads and saves through the desktop's Secret Service,
    // and hands it to the store and the panels it makes.
    const auto services = AppServices::forCommand();
    QVERIFY(services->tokens);
    QVERIFY(dynamic_cast<LibsecretStore *>(services->tokens->store()) != nullptr);
    QCOMPARE(services->tokens->store(), services->secrets.get());
    QCOMPARE(services->storeServices().tokens, services->tokens.get());
    QCOMPARE(services->viewServices().tokens, services->tokens.get());
}

// The composition root has the interface language follow the stored choice: taken at start,
// then at every change, for as long as its services live.
void TestSecretStore::theLanguageFollowsItsPreferenceWhileTheServicesLive()
{
    Config::setLanguage(AppLanguage::en);
    L10n::setChoice(AppLanguage::system); // nothing follows the preference yet
    {
        const auto services = AppServices::forCommand();
        QCOMPARE(L10n::choice(), AppLanguage::en);
        Config::setLanguage(AppLanguage::ru);
        QCOMPARE(L10n::choice(), AppLanguage::ru);
        QCOMPARE(L10n::t(u"Да"_s, u"Yes"_s), u"Да"_s);
        Config::setLanguage(std::nullopt);
        QCOMPARE(L10n::choice(), AppLanguage::system);
        Config::setLanguage(AppLanguage::en);
        QCOMPARE(L10n::t(u"Да"_s, u"Yes"_s), u"Yes"_s);
    }
    Config::setLanguage(AppLanguage::ru);
    QCOMPARE(L10n::choice(), AppLanguage::en); // the connection went with the services
}

void TestSecretStore::configSavesTokensThroughSecretService()
{
    Fixtures::useSecretStore(std::make_unique<LibsecretStore>(m_service));
    Preferences &preferences = Preferences::shared();
    preferences.setValue(u"token"_s, u"legacy-token-value"_s);
    preferences.setValue(u"token.tbank"_s, u"old-pref-token-value"_s);
    preferences.setValue(u"selectedBank"_s, u"tbank"_s);

    const QString token = u"t.Secret-Token-4711"_s;
    Fixtures::tokens().save(token, Bank::tbank);
    QCOMPARE(Fixtures::tokens().token(Bank::tbank, false), token);
    QCOMPARE(LibsecretStore(m_service).read(u"token.tbank"_s), std::optional<QString>(token));
    // The copies earlier versions left go once the keyring has the new token.
    QTRY_VERIFY(!Fixtures::tokens().isSaving());

    QFile file(preferences.filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray onDisk = file.readAll();
    QVERIFY(onDisk.contains("selectedBank"));
    QVERIFY(!onDisk.contains(token.toUtf8()));
    QVERIFY(!onDisk.contains("Secret-Token"));
    QVERIFY(!onDisk.contains("legacy-token-value"));
    QVERIFY(!onDisk.contains("old-pref-token-value"));

    Fixtures::tokens().save(u"t.bcs-token"_s, Bank::bcs);
    QCOMPARE(Fixtures::tokens().token(Bank::bcs, false), u"t.bcs-token"_s);
    QCOMPARE(Fixtures::tokens().token(Bank::tbank, false), token);

    Fixtures::tokens().save(QString(), Bank::tbank);
    QCOMPARE(Fixtures::tokens().token(Bank::tbank, false), QString()); // after the removal queued before it
    QCOMPARE(LibsecretStore(m_service).read(u"token.tbank"_s), std::nullopt);
    QCOMPARE(Fixtures::tokens().token(Bank::bcs, false), u"t.bcs-token"_s);
}

// The keyring is asked on the secret-store thread: the answer comes through the caller's event
// loop, never before the call returns, and not at all once the context is gone.
void TestSecretStore::lookUpAnswersLaterOnTheCallersThread()
{
    Fixtures::useSecretStore(std::make_unique<LibsecretStore>(m_service));
    Fixtures::tokens().save(u"t.later-4712"_s, Bank::tbank);

    QObject context;
    auto answer = std::make_shared<std::optional<QString>>();
    auto thread = std::make_shared<QThread *>(nullptr);
    Fixtures::tokens().lookUp(Bank::tbank, false, &context, [answer, thread](const QString &token) {
        *answer = token;
        *thread = QThread::currentThread();
    });
    QVERIFY(!answer->has_value());
    QTRY_COMPARE(*answer, std::optional<QString>(u"t.later-4712"_s));
    QCOMPARE(*thread, QThread::currentThread());

    auto gone = std::make_unique<QObject>();
    auto called = std::make_shared<bool>(false);
    Fixtures::tokens().lookUp(Bank::tbank, false, gone.get(), [called](const QString &) { *called = true; });
    gone.reset();
    SecretStore::later<bool>([] { return true; }).waitForFinished();
    QTest::qWait(50); // the answer's delivery
    QVERIFY(!*called);
}

void TestSecretStore::lockedStoreCountsAsNoSecret()
{
    LibsecretStore store(m_service);
    QVERIFY(store.write(u"token.tbank"_s, u"locked-away"_s));

    // Lock every persistent collection (the login keyring holds the entry).
    GError *error = nullptr;
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    QVERIFY2(service && !error, error ? error->message : "no Secret Service");
    GList *collections = secret_service_get_collections(service);
    GList *toLock = nullptr;
    for (GList *it = collections; it; it = it->next) {
        const QByteArray path(g_dbus_proxy_get_object_path(G_DBUS_PROXY(it->data)));
        if (!path.endsWith("/session"))
            toLock = g_list_append(toLock, it->data);
    }
    GList *locked = nullptr;
    const int count = secret_service_lock_sync(service, toLock, nullptr, &locked, &error);
    g_list_free(toLock);
    g_list_free_full(locked, g_object_unref);
    g_list_free_full(collections, g_object_unref);
    g_object_unref(service);
    QVERIFY2(!error, error ? error->message : "");
    QVERIFY(count >= 1);

    // Unlocking needs a prompt nobody can answer here: the store refuses, and that is "no secret".
    QCOMPARE(store.read(u"token.tbank"_s), std::nullopt);
    QVERIFY(!store.write(u"token.bcs"_s, u"not-stored"_s));

    Fixtures::useSecretStore(std::make_unique<LibsecretStore>(m_service));
    Preferences::shared().setValue(u"token.tbank"_s, u"legacy"_s);
    QCOMPARE(Fixtures::tokens().token(Bank::tbank, false), u"legacy"_s);
}

QTEST_GUILESS_MAIN(TestSecretStore)
#include "tst_secretstore.moc"

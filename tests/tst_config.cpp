/*
 * Checks how settings and broker tokens are stored, looked up, validated and announced. Each test
 * runs against a throwaway home folder, preferences file and in-memory secret store, which init()
 * installs and cleanup() takes away again. Most tests come in pairs: a _data() function lists rows
 * of stored input and expected result, and the function of the same name plants the input, calls
 * the code under test and compares. Token tests plant their sources through setUpSources() first
 * and switch on a store failure only afterwards. Preferences, the secret store and the theme
 * override are shared state, so they must be put back between rows.
 */
#include "support/TestSecrets.h"
#include "broker/TInvestClient.h"
#include "settings/Config.h"
#include "settings/BuildInfo.h"
#include "settings/Preferences.h"
#include "core/SecretStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

#include <sys/stat.h>
#include <sys/types.h>
#include <memory>

using namespace Qt::StringLiterals;

// The data tables pass these types through addColumn() and QFETCH(), which carry values by their
// registered meta type.
Q_DECLARE_METATYPE(Bank)
Q_DECLARE_METATYPE(AppTheme)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// A value that stands for "no such entry / variable / file" in the tables below.
const QVariant absent;

// The same name serves as the account in the secret store and as the key of the older copy in the
// preferences: Bank::tbank gives "token.tbank" for both.
QString tokenKey(Bank bank)
{
    return u"token."_s + Banks::rawValue(bank);
}

// Reads the file itself instead of asking Preferences, so a test sees what has reached the disk
// and not what is held in memory. A file that cannot be opened gives empty bytes.
QByteArray preferencesFileBytes()
{
    QFile file(Preferences::shared().filePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

// Qt Test runs the private slots: initTestCase() once, then init() and cleanup() around every row
// of every test, and cleanupTestCase() at the end. A row may therefore change any of the shared
// state that those two put back.
class TestConfig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void tokenLookup_data();
    void tokenLookup();
    void tokenFileIsOnlyRead();
    void saveToken_data();
    void saveToken();
    void failedSaveRemovesTheOldSecret_data();
    void failedSaveRemovesTheOldSecret();
    void tokenFileMustBeASmallRegularFile_data();
    void tokenFileMustBeASmallRegularFile();
    void tokenIsSendable_data();
    void tokenIsSendable();
    void savingEmptyTokenFallsThroughToExternalSources();
    void savedTokenOverridesExternalSources();
    void missingSecretServiceCountsAsNoSecret();

    void enumerations_data();
    void enumerations();
    void enumerationWriters();
    void themeOverrideIsNotStored();

    void ownerName_data();
    void ownerName();
    void saveOwnerName_data();
    void saveOwnerName();

    void intValue_data();
    void intValue();
    void includeGoldInTotal_data();
    void includeGoldInTotal();
    void setIncludeGoldInTotalStoresBoolean();

    void voiceIdentifier_data();
    void voiceIdentifier();

    void everyWriteIsTold_data();
    void everyWriteIsTold();

    void versionText_data();
    void versionText();
    void appVersionUsesBuildDefinitions();

    void brokerBaseURL_data();
    void brokerBaseURL();

private:
    // Plants the four places a token can come from. An invalid variant leaves the environment or
    // the file alone, bytes become the file's contents, and the string "<folder>" makes a folder
    // where the file would be.
    void setUpSources(const QVariantMap &secrets, const QVariantMap &preferences, const QVariant &environment,
                      const QVariant &tokenFile);

    // Holds the row's home folder and preferences file. It is replaced in init(), so nothing
    // written by one row is there for the next.
    std::unique_ptr<QTemporaryDir> m_dir;
    // A plain view of the store that init() installs, for planting entries and switching failures
    // on. It must be cleared whenever another store is installed in its place.
    MemorySecretStore *m_secrets = nullptr; // owned by Fixtures::secretStore()
    QByteArray m_originalHome;
};

void TestConfig::initTestCase()
{
    // Keeps paths taken from QStandardPaths away from the user's own folders. The token file
    // follows HOME instead, which is why init() redirects that too.
    QStandardPaths::setTestModeEnabled(true);
    // Has to be read here, because init() overwrites HOME before the first test.
    m_originalHome = qgetenv("HOME");
}

// Runs before every data row, not only before every test function, so each row starts with no
// secrets, no preferences and no token file.
void TestConfig::init()
{
    // The pattern matches whatever text a warning has, so a test whose comparisons all hold still
    // fails if Qt or the code under test logs a warning.
    QTest::failOnWarning(QRegularExpression(u".*"_s));
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir(m_dir->path()).mkpath(u"home"_s));
    // An environment variable holds bytes, so the path is converted with the encoding used for
    // file names.
    qputenv("HOME", QFile::encodeName(m_dir->filePath(u"home"_s)));
    // A token exported in the shell that starts the tests would otherwise be found by every lookup
    // that includes external sources.
    qunsetenv("TINVEST_TOKEN");
    Preferences::setSharedFilePath(m_dir->filePath(u"preferences.json"_s));
    auto secrets = std::make_unique<MemorySecretStore>();
    // The address is taken before the move, since the local pointer is empty once ownership has
    // passed to the fixtures.
    m_secrets = secrets.get();
    Fixtures::useSecretStore(std::move(secrets));
    // The override is kept in Config and not in the preferences, so a new preferences file does
    // not clear it. Without this line, the dark override of themeOverrideIsNotStored() would last
    // into later tests.
    Config::setThemeOverride(std::nullopt);
}

void TestConfig::cleanup()
{
    // The shared preferences are turned away from the temporary folder before m_dir.reset()
    // deletes it; the reset has to stay last.
    Preferences::setSharedFilePath(QString());
    Fixtures::useSecretStore(std::make_unique<MemorySecretStore>());
    // The store it pointed to has just been replaced, so a stray use now meets a null pointer and
    // not a stale one.
    m_secrets = nullptr;
    qunsetenv("TINVEST_TOKEN");
    m_dir.reset();
}

void TestConfig::cleanupTestCase()
{
    // Until here HOME still names the last row's temporary folder, which cleanup() has already
    // deleted.
    qputenv("HOME", m_originalHome);
}

void TestConfig::setUpSources(const QVariantMap &secrets, const QVariantMap &preferences,
                              const QVariant &environment, const QVariant &tokenFile)
{
    // Entries go straight into the store's map and not through a save, so planting does not depend
    // on the save code under test. With no secrets given the loop never touches m_secrets, which
    // missingSecretServiceCountsAsNoSecret() needs because the pointer is null there.
    for (auto it = secrets.begin(); it != secrets.end(); ++it)
        m_secrets->entries.insert(it.key(), it.value().toString());
    // Values keep their type: the number 12345 is stored as a number, so rows can test what
    // happens to an entry that is not a string.
    for (auto it = preferences.begin(); it != preferences.end(); ++it)
        Preferences::shared().setValue(it.key(), it.value());
    if (environment.isValid())
        qputenv("TINVEST_TOKEN", environment.toString().toUtf8());
    if (tokenFile.isValid()) {
        // The path follows HOME, so it lies inside the temporary folder and never touches a real
        // token file.
        const QString path = TokenSource::filePath();
        // Opening a file for writing creates the file but not the folders above it.
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        // The type is checked as well as the text: contents are passed as bytes, so only a string
        // can be the folder marker.
        if (tokenFile.typeId() == QMetaType::QString && tokenFile.toString() == u"<folder>"_s) {
            QVERIFY(QDir().mkpath(path));
            return;
        }
        // The file is closed when it goes out of scope at the end of this function, so its bytes
        // are on disk before the caller looks anything up.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(tokenFile.toByteArray());
    }
}

// The rows fix the order of the lookup: the broker's secret, then its own preference, then for
// tbank alone the "token" preference and, if external sources are included, the environment and
// the file. The first source that holds text after trimming wins, and its trimmed text is the
// result; if none does, the result is an empty string.
void TestConfig::tokenLookup_data()
{
    QTest::addColumn<Bank>("bank");
    QTest::addColumn<bool>("includeExternal");
    QTest::addColumn<QVariantMap>("secrets");     // account -> secret
    QTest::addColumn<bool>("storeFails");         // the store is locked: reads nothing
    QTest::addColumn<QVariantMap>("preferences"); // key -> stored value
    QTest::addColumn<QVariant>("environment");    // TINVEST_TOKEN, or absent
    QTest::addColumn<QVariant>("tokenFile");      // bytes of ~/.config/vantelo/token, or absent
    QTest::addColumn<QString>("expected");

    const QVariantMap none;
    // Both carry surrounding white space on purpose, so the rows in which they win also show that
    // it is trimmed off.
    const QVariant env = u"  env-token \n"_s;
    const QVariant file = QByteArray("file-token\n");

    // Every source present: the secret store wins for every broker.
    for (Bank bank : Banks::allCases) {
        // A stored secret must win whether or not external sources are allowed, so both settings
        // expect the same result.
        for (bool external : {true, false}) {
            const QString raw = Banks::rawValue(bank);
            // For tbank the stored " secret-tbank\n" must come back as "secret-tbank". The other
            // sources hold different text, so a wrong order shows up in the compared value.
            QTest::addRow("%s, external %d: secret wins over everything", qPrintable(raw), int(external))
                << bank << external << QVariantMap{{tokenKey(bank), QString(u" secret-"_s + raw + u"\n"_s)}} << false
                << QVariantMap{{tokenKey(bank), QString(u"pref-"_s + raw)}, {u"token"_s, u"legacy"_s}} << env << file
                << u"secret-"_s + raw;
        }
    }

    // The legacy per-broker preference comes second, for every broker.
    for (Bank bank : Banks::allCases) {
        const QString raw = Banks::rawValue(bank);
        // The stored "\tpref-bcs " comes back as "pref-bcs". The environment and the file are
        // filled too, so for tbank this also shows that the preference is asked before them.
        QTest::addRow("%s: own legacy preference when no secret", qPrintable(raw))
            << bank << true << none << false << QVariantMap{{tokenKey(bank), QString(u"\tpref-"_s + raw + u" "_s)}}
            << env << file << u"pref-"_s + raw;
    }

    // The secret " \n " is empty once trimmed. It must count as absent and not end the search with
    // an empty token.
    QTest::newRow("blank secret falls through to the broker's preference")
        << Bank::tbank << false << QVariantMap{{u"token.tbank"_s, u" \n "_s}} << false
        << QVariantMap{{u"token.tbank"_s, u"pref"_s}} << absent << absent << u"pref"_s;
    // The secret is present, but the failing store will not give it out, so the lookup must go on
    // to "pref" and not stop at the failure.
    QTest::newRow("locked store counts as no secret")
        << Bank::tbank << false << QVariantMap{{u"token.tbank"_s, u"secret"_s}} << true
        << QVariantMap{{u"token.tbank"_s, u"pref"_s}} << absent << absent << u"pref"_s;
    // The result is empty although three sources are filled: the secret belongs to tbank, and the
    // environment and the file do not serve bcs.
    QTest::newRow("another broker's secret is not used")
        << Bank::bcs << true << QVariantMap{{u"token.tbank"_s, u"secret"_s}} << false << none << env << file
        << QString();
    QTest::newRow("tbank preference of spaces falls through to token")
        << Bank::tbank << false << none << false
        << QVariantMap{{u"token.tbank"_s, u"   "_s}, {u"token"_s, u"legacy"_s}} << absent << absent << u"legacy"_s;
    // The number must not be turned into the text "12345"; it is passed over and the next key,
    // "token", answers.
    QTest::newRow("a number under the broker's key is not a token")
        << Bank::tbank << false << none << false
        << QVariantMap{{u"token.tbank"_s, 12345}, {u"token"_s, u"legacy"_s}} << absent << absent << u"legacy"_s;
    QTest::newRow("legacy token comes before the environment")
        << Bank::tbank << true << none << false << QVariantMap{{u"token"_s, u"legacy"_s}} << env << file
        << u"legacy"_s;

    // The legacy "token" key, the environment and the file serve tbank alone.
    for (Bank bank : {Bank::bcs, Bank::finam}) {
        const QString raw = Banks::rawValue(bank);
        QTest::addRow("%s: legacy token key is not used", qPrintable(raw))
            << bank << true << none << false << QVariantMap{{u"token"_s, u"legacy"_s}} << absent << absent
            << QString();
        // Even with external sources allowed, these brokers get nothing. Otherwise one broker's
        // token would be sent to another.
        QTest::addRow("%s: environment and file are not used", qPrintable(raw))
            << bank << true << none << false << none << env << file << QString();
    }

    QTest::newRow("environment with includeExternal") << Bank::tbank << true << none << false << none << env
                                                       << absent << u"env-token"_s;
    // The variable is set but external sources are not asked for, so the result is empty. Together
    // with the row above it shows that the flag alone decides.
    QTest::newRow("environment without includeExternal") << Bank::tbank << false << none << false << none << env
                                                          << absent << QString();
    QTest::newRow("environment comes before the file") << Bank::tbank << true << none << false << none << env
                                                       << file << u"env-token"_s;
    // A variable that is set but blank counts as not set, just as a blank secret does, so the file
    // still gets its turn.
    QTest::newRow("blank environment falls through to the file")
        << Bank::tbank << true << none << false << none << QVariant(u" \t"_s) << file << u"file-token"_s;
    QTest::newRow("file with a line break") << Bank::tbank << true << none << false << none << absent << file
                                            << u"file-token"_s;
    // Trimming takes off the spaces and both CRLF pairs, so a file saved by an editor with other
    // line endings still gives "file-token".
    QTest::newRow("file with CRLF and spaces") << Bank::tbank << true << none << false << none << absent
                                               << QVariant(QByteArray("  file-token\r\n\r\n")) << u"file-token"_s;
    QTest::newRow("file without includeExternal") << Bank::tbank << false << none << false << none << absent
                                                  << file << QString();
    QTest::newRow("UTF-8 file") << Bank::tbank << true << none << false << none << absent
                                << QVariant(u"токен\n"_s.toUtf8()) << u"токен"_s;
    // The literal is split after \xfe because a hex escape takes in every hex digit that follows,
    // and the "e" of "en" is one. The bytes ff and fe never occur in UTF-8, so the whole file is
    // refused and not read with replacement characters.
    QTest::newRow("non-UTF-8 file counts as empty") << Bank::tbank << true << none << false << none << absent
                                                    << QVariant(QByteArray("tok\xff\xfe" "en\n")) << QString();
    QTest::newRow("file of white space") << Bank::tbank << true << none << false << none << absent
                                         << QVariant(QByteArray(" \n\t\n")) << QString();
    // The path exists but cannot be read as a file; the lookup must give an empty token, and
    // without a warning, since a warning fails the test.
    QTest::newRow("folder in place of the file") << Bank::tbank << true << none << false << none << absent
                                                 << QVariant(u"<folder>"_s) << QString();
    QTest::newRow("nothing anywhere") << Bank::tbank << true << none << false << none << absent << absent
                                      << QString();
}

void TestConfig::tokenLookup()
{
    QFETCH(Bank, bank);
    QFETCH(bool, includeExternal);
    QFETCH(QVariantMap, secrets);
    QFETCH(bool, storeFails);
    QFETCH(QVariantMap, preferences);
    QFETCH(QVariant, environment);
    QFETCH(QVariant, tokenFile);
    QFETCH(QString, expected);

    setUpSources(secrets, preferences, environment, tokenFile);
    // Set after planting, so the secret is there and it is the reading that fails.
    m_secrets->failing = storeFails;
    QCOMPARE(Fixtures::tokens().token(bank, includeExternal), expected);
}

// First shows that a lookup does not create the file, then that saving and clearing a token leave
// an existing file's contents and permissions as they were.
void TestConfig::tokenFileIsOnlyRead()
{
    const QString path = TokenSource::filePath();
    // Spells out the full path, so a change of folder or file name is noticed here; users place
    // this file by hand and would lose their token.
    QCOMPARE(path, m_dir->filePath(u"home/.config/vantelo/token"_s));
    QCOMPARE(Fixtures::tokens().token(Bank::tbank, true), QString());
    QVERIFY(!QFileInfo::exists(path));

    setUpSources({}, {}, absent, QByteArray("file-token\n"));
    const QFile::Permissions before = QFileInfo(path).permissions();
    Fixtures::tokens().save(u"typed"_s, Bank::tbank);
    // Clearing the typed token matters for the next check: with a secret still stored, the lookup
    // would stop there and never reach the file.
    Fixtures::tokens().save(QString(), Bank::tbank);
    QCOMPARE(Fixtures::tokens().token(Bank::tbank, true), u"file-token"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("file-token\n"));
    QCOMPARE(QFileInfo(path).permissions(), before);
}

// The lists in preferencesAfter must name their keys in the order token, token.bcs, token.finam,
// token.tbank, because saveToken() collects them in that order and compares the lists as they are.
void TestConfig::saveToken_data()
{
    QTest::addColumn<Bank>("bank");
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("storeFails");
    QTest::addColumn<QVariantMap>("secretsAfter");
    QTest::addColumn<QStringList>("preferencesAfter"); // keys left of the ones set up below

    // Set up before each row: secrets for tbank and finam, and every legacy key.
    QTest::newRow("tbank: replaces the secret, removes token.tbank and token")
        << Bank::tbank << u"new-t"_s << false
        << QVariantMap{{u"token.tbank"_s, u"new-t"_s}, {u"token.finam"_s, u"old-f"_s}}
        << QStringList{u"token.bcs"_s, u"token.finam"_s};
    // tbank owns two older keys, its own and the plain "token". Both must go, or the next lookup
    // would bring back a token the user has just cleared.
    QTest::newRow("tbank: empty deletes the secret and removes token.tbank and token")
        << Bank::tbank << QString() << false << QVariantMap{{u"token.finam"_s, u"old-f"_s}}
        << QStringList{u"token.bcs"_s, u"token.finam"_s};
    // "token" belongs to tbank, so saving for finam must leave it; only token.finam is removed.
    QTest::newRow("finam: writes its own secret, removes token.finam, keeps token")
        << Bank::finam << u"new-f"_s << false
        << QVariantMap{{u"token.tbank"_s, u"old-t"_s}, {u"token.finam"_s, u"new-f"_s}}
        << QStringList{u"token"_s, u"token.bcs"_s, u"token.tbank"_s};
    QTest::newRow("bcs: creates its secret")
        << Bank::bcs << u"new-b"_s << false
        << QVariantMap{{u"token.tbank"_s, u"old-t"_s}, {u"token.finam"_s, u"old-f"_s}, {u"token.bcs"_s, u"new-b"_s}}
        << QStringList{u"token"_s, u"token.finam"_s, u"token.tbank"_s};
    // Deleting a secret that does not exist must be harmless, and the older token.bcs copy is
    // still removed: it is not in the expected list.
    QTest::newRow("bcs: empty with no secret to delete")
        << Bank::bcs << QString() << false
        << QVariantMap{{u"token.tbank"_s, u"old-t"_s}, {u"token.finam"_s, u"old-f"_s}}
        << QStringList{u"token"_s, u"token.finam"_s, u"token.tbank"_s};
    // Saving keeps the text exactly as given; trimming belongs to the lookup, which turns "
    // spaced\n" into "spaced" at the end of saveToken().
    QTest::newRow("stored unchanged, not trimmed")
        << Bank::tbank << u" spaced\n"_s << false
        << QVariantMap{{u"token.tbank"_s, u" spaced\n"_s}, {u"token.finam"_s, u"old-f"_s}}
        << QStringList{u"token.bcs"_s, u"token.finam"_s};
    // A legacy copy goes only once the new token is in the secret store: nothing is lost.
    QTest::newRow("refusing store: legacy keys kept")
        << Bank::tbank << u"new-t"_s << true
        << QVariantMap{{u"token.tbank"_s, u"old-t"_s}, {u"token.finam"_s, u"old-f"_s}}
        << QStringList{u"token"_s, u"token.bcs"_s, u"token.finam"_s, u"token.tbank"_s};
    QTest::newRow("refusing store, finam: its legacy key kept")
        << Bank::finam << u"new-f"_s << true
        << QVariantMap{{u"token.tbank"_s, u"old-t"_s}, {u"token.finam"_s, u"old-f"_s}}
        << QStringList{u"token"_s, u"token.bcs"_s, u"token.finam"_s, u"token.tbank"_s};
    // A cleared token has nothing to lose, so the older copies go even though the store refuses.
    // The secrets stay as planted because the failing store does not delete either.
    QTest::newRow("refusing store, empty: legacy keys removed all the same")
        << Bank::tbank << QString() << true
        << QVariantMap{{u"token.tbank"_s, u"old-t"_s}, {u"token.finam"_s, u"old-f"_s}}
        << QStringList{u"token.bcs"_s, u"token.finam"_s};
}

// The store reads and deletes but refuses the new secret: the old entry goes too, so the next
// lookup finds no saved token instead of the old (perhaps revoked) one.
void TestConfig::failedSaveRemovesTheOldSecret_data()
{
    // Both brokers are tried because tbank has an additional older key of its own and finam does
    // not.
    QTest::addColumn<Bank>("bank");
    QTest::newRow("tbank") << Bank::tbank;
    QTest::newRow("finam") << Bank::finam;
}

void TestConfig::failedSaveRemovesTheOldSecret()
{
    QFETCH(Bank, bank);
    const QString account = tokenKey(bank);
    // No preference is planted, so the final lookup can only find the old secret or nothing. The
    // bcs entry shows whether the removal reaches beyond the broker being saved.
    setUpSources({{account, u"old-revoked"_s}, {u"token.bcs"_s, u"other"_s}}, {}, absent, absent);
    // Proves the old token was in use before the save; without this the empty result at the end
    // could have another cause.
    QCOMPARE(Fixtures::tokens().token(bank, false), u"old-revoked"_s);
    // Unlike failing, which stops reads and deletes too, this refuses only new secrets, so the
    // save is able to remove the old entry.
    m_secrets->refuseWrites = true;

    Fixtures::tokens().save(u"t.new"_s, bank);

    QVERIFY(!m_secrets->entries.contains(account));
    QCOMPARE(m_secrets->entries.value(u"token.bcs"_s), u"other"_s); // the other brokers' stay
    // The last lookup then runs on a store that works normally, so an empty result means the entry
    // is gone.
    m_secrets->refuseWrites = false;
    QCOMPARE(Fixtures::tokens().token(bank, false), QString());
}

void TestConfig::saveToken()
{
    QFETCH(Bank, bank);
    QFETCH(QString, token);
    QFETCH(bool, storeFails);
    QFETCH(QVariantMap, secretsAfter);
    QFETCH(QStringList, preferencesAfter);

    // selectedBank is planted as a bystander: a save that cleared more than token keys would
    // remove it, which is checked further down.
    setUpSources({{u"token.tbank"_s, u"old-t"_s}, {u"token.finam"_s, u"old-f"_s}},
                 {{u"token"_s, u"legacy"_s}, {u"token.tbank"_s, u"pref-t"_s}, {u"token.bcs"_s, u"pref-b"_s},
                  {u"token.finam"_s, u"pref-f"_s}, {u"selectedBank"_s, u"bcs"_s}},
                 absent, absent);
    m_secrets->failing = storeFails;

    Fixtures::tokens().save(token, bank);

    // Copied into a QVariantMap because that is the type of the expected column.
    QVariantMap secrets;
    for (auto it = m_secrets->entries.begin(); it != m_secrets->entries.end(); ++it)
        secrets.insert(it.key(), it.value());
    QCOMPARE(secrets, secretsAfter);

    QStringList keys;
    // A fixed list of keys gives a fixed order, which the comparison of the two lists depends on.
    for (const QString &key : {u"token"_s, u"token.bcs"_s, u"token.finam"_s, u"token.tbank"_s}) {
        if (Preferences::shared().contains(key))
            keys.append(key);
    }
    QCOMPARE(keys, preferencesAfter);
    QVERIFY(Preferences::shared().contains(u"selectedBank"_s)); // nothing else touched

    // The preferences on disk never hold the saved token; once it is in the secret store (or
    // when the broker's token was cleared) they hold no old one of that broker either.
    const QJsonObject onDisk = QJsonDocument::fromJson(preferencesFileBytes()).object();
    // The expected list tells whether the broker's own key should have survived, and the file must
    // agree with it. This holds only if Preferences has written its file by the time save()
    // returns.
    QCOMPARE(onDisk.contains(tokenKey(bank)), preferencesAfter.contains(tokenKey(bank)));
    // An empty token has to be left out, since every byte array contains the empty one and the
    // check would fail.
    if (!token.isEmpty())
        QVERIFY(!preferencesFileBytes().contains(token.toUtf8()));

    // With the store still refusing, the next lookup finds the legacy copy that was kept (the
    // secret store's old entry is gone), else nothing.
    const QString kept = bank == Bank::tbank ? u"pref-t"_s : u"pref-f"_s;
    // The failing store still gives out nothing, so after a refused save the lookup reaches the
    // preference: "pref-t" for tbank, "pref-f" for finam. No refusing row uses bcs, so two cases
    // are enough. Otherwise the saved text comes back trimmed, which for a cleared token is empty.
    QCOMPARE(Fixtures::tokens().token(bank, false), storeFails && !token.isEmpty() ? kept : token.trimmed());
}

// The token file is read only when it is a regular file (also through a link) of at most 64 KiB;
// a FIFO, a device, a folder or a bigger file counts as no file, and none of them holds up the
// lookup (a FIFO without a writer would block an ordinary open, /dev/zero would never end).
void TestConfig::tokenFileMustBeASmallRegularFile_data()
{
    // The kind is a label that the test function turns into a file, a link, a FIFO or a folder; a
    // new label here needs a branch there.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected");
    QTest::newRow("regular file") << u"file"_s << u"t.file-token"_s;
    QTest::newRow("link to a regular file") << u"link to file"_s << u"t.file-token"_s;
    QTest::newRow("exactly 64 KiB") << u"64 KiB"_s << u"t.big"_s;
    QTest::newRow("one byte over 64 KiB") << u"64 KiB + 1"_s << QString();
    QTest::newRow("FIFO without a writer") << u"fifo"_s << QString();
    // The link itself is small and harmless; what counts is the device it leads to, so the check
    // has to be made on the target.
    QTest::newRow("link to /dev/zero") << u"/dev/zero"_s << QString();
    QTest::newRow("link to /dev/urandom") << u"/dev/urandom"_s << QString();
    QTest::newRow("folder") << u"folder"_s << QString();
    QTest::newRow("dangling link") << u"dangling"_s << QString();
}

void TestConfig::tokenFileMustBeASmallRegularFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, expected);
    const QString path = TokenSource::filePath();
    // Only the folder above is made; the path itself is left free for whatever the row puts there.
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    // Returns true only if all bytes were accepted. The file closes on return, so its size on disk
    // can be checked straight after.
    const auto writeFile = [](const QString &where, const QByteArray &bytes) {
        QFile file(where);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    // With a limit of 65536 bytes this is 65530 spaces; the six bytes of "t.big\n" then fill the
    // file exactly. The token stands at the very end, so reading only the first part of the file
    // would not find it.
    const QByteArray padding(TokenSource::maxFileBytes - 6, ' '); // "t.big" and a line break
    if (kind == u"file"_s) {
        QVERIFY(writeFile(path, "t.file-token\n"));
    } else if (kind == u"link to file"_s) {
        QVERIFY(writeFile(m_dir->filePath(u"elsewhere"_s), " t.file-token "));
        QVERIFY(QFile::link(m_dir->filePath(u"elsewhere"_s), path));
    } else if (kind == u"64 KiB"_s) {
        QVERIFY(writeFile(path, padding + "t.big\n"));
        // Checks the test's own arithmetic: if the file were smaller than the limit, the row would
        // no longer test the boundary.
        QCOMPARE(QFileInfo(path).size(), TokenSource::maxFileBytes);
    } else if (kind == u"64 KiB + 1"_s) {
        // One more line break makes 65537 bytes. Trimming would remove it, so an empty result can
        // only come from the size limit.
        QVERIFY(writeFile(path, padding + "t.big\n\n"));
    } else if (kind == u"fifo"_s) {
        // mkfifo() returns 0 on success. Nothing ever opens the other end, so this FIFO has no
        // writer for the whole test.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind.startsWith(u"/dev/"_s)) {
        // The label doubles as the link's target, so another device needs only a new row.
        QVERIFY(QFile::link(kind, path));
    } else if (kind == u"folder"_s) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == u"dangling"_s) {
        // A symbolic link can be made to a name that does not exist; nothing in this test creates
        // "nothing-here".
        QVERIFY(QFile::link(m_dir->filePath(u"nothing-here"_s), path));
    }

    // A FIFO or an endless device would block or fill memory here: the test would never end.
    QCOMPARE(Fixtures::tokens().token(Bank::tbank, true), expected);
}

// What may go into the Authorization header: surrounding white space is trimmed before, so only
// what is inside counts.
void TestConfig::tokenIsSendable_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("sendable");
    QTest::newRow("ordinary") << u"t.AbC-123_xyz"_s << true;
    // Only the characters are judged. An empty token has no bad ones and passes, so whether there
    // is a token at all must be decided elsewhere.
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("inner space") << u"t.abc def"_s << true;
    QTest::newRow("non-ASCII letters") << u"токен✓"_s << true;
    QTest::newRow("emoji (a surrogate pair)") << u"t.😀"_s << true;
    // A line break ends a header line, so the rest of this token would be sent as a header of its
    // own.
    QTest::newRow("CR LF and a header") << u"t.abc\r\nX-Injected: yes"_s << false;
    QTest::newRow("line feed") << u"first\nsecond"_s << false;
    QTest::newRow("carriage return") << u"first\rsecond"_s << false;
    QTest::newRow("tab") << u"t.abc\tdef"_s << false;
    // QString keeps its length apart from its contents, so the NUL does not end the string and
    // "def" really follows it.
    QTest::newRow("NUL") << QString(u"t.abc"_s + QChar(0) + u"def"_s) << false;
    QTest::newRow("escape") << u"t.\x1b[31m"_s << false;
    QTest::newRow("DEL") << u"t.abc\x7f"_s << false;
    QTest::newRow("next line U+0085") << u"t.abc\u0085def"_s << false;
    QTest::newRow("line separator U+2028") << u"t.abc\u2028def"_s << false;
    QTest::newRow("paragraph separator U+2029") << u"t.abc\u2029def"_s << false;
    // Format characters such as this one cannot be seen in an input field, so a token pasted with
    // one would look right and still be wrong.
    QTest::newRow("zero-width space") << u"t.abc\u200bdef"_s << false;
    QTest::newRow("byte order mark") << u"\ufefft.abc"_s << false;
    // Half a pair has no valid UTF-8 form. The emoji row is the counterpart: two surrogates that
    // belong together are accepted.
    QTest::newRow("lone surrogate") << QString(u"t.abc"_s + QChar(0xD800)) << false;
    // In a QString this character is a surrogate pair, like the emoji. Only a check of whole code
    // points can tell the two apart; looking at single QChars would treat them alike.
    QTest::newRow("tag character (format, outside the BMP)") << QString::fromUcs4(U"t.abc\U000E0041") << false;
}

void TestConfig::tokenIsSendable()
{
    QFETCH(QString, token);
    QFETCH(bool, sendable);
    // The function gets the text alone, so no token source is set up here.
    QCOMPARE(TInvestClient::tokenIsSendable(token), sendable);
}

// Walks down the sources one at a time: the saved secret, then the environment, then the file.
// Both older preferences are planted as well, so the step to "env-token" also shows that clearing
// the token removed them.
void TestConfig::savingEmptyTokenFallsThroughToExternalSources()
{
    setUpSources({{u"token.tbank"_s, u"saved"_s}}, {{u"token.tbank"_s, u"pref"_s}, {u"token"_s, u"legacy"_s}},
                 QVariant(u"env-token"_s), QByteArray("file-token\n"));
    QCOMPARE(Fixtures::tokens().token(Bank::tbank, true), u"saved"_s);

    Fixtures::tokens().save(QString(), Bank::tbank);
    QCOMPARE(Fixtures::tokens().token(Bank::tbank, true), u"env-token"_s);
    // With external sources left out nothing remains, which shows that the token above came from
    // the environment and not from a leftover copy.
    QCOMPARE(Fixtures::tokens().token(Bank::tbank, false), QString());
    qunsetenv("TINVEST_TOKEN");
    QCOMPARE(Fixtures::tokens().token(Bank::tbank, true), u"file-token"_s);
}

void TestConfig::savedTokenOverridesExternalSources()
{
    setUpSources({}, {}, QVariant(u"env-token"_s), QByteArray("file-token"));
    QCOMPARE(Fixtures::tokens().token(Bank::tbank, true), u"env-token"_s);
    Fixtures::tokens().save(u"typed"_s, Bank::tbank);
    QCOMPARE(Fixtures::tokens().token(Bank::tbank, true), u"typed"_s);
    // The typed token is a saved one, so it is found without the external sources too; before the
    // save that lookup had nothing to find.
    QCOMPARE(Fixtures::tokens().token(Bank::tbank, false), u"typed"_s);
}

// No Secret Service reachable at all (no session bus): every call fails at once, reads find
// nothing, and the lookup goes on to the next source.
void TestConfig::missingSecretServiceCountsAsNoSecret()
{
    // qgetenv() gives a null array for a variable that is not set, and the guard below uses this
    // to tell "not set" from "set but empty".
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // The name lies in the temporary folder, where no socket exists, so a connection attempt has
    // nothing to reach.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(m_dir->filePath(u"no-bus"_s)));
    // A failed QVERIFY or QCOMPARE returns from the function at once, so the old address is put
    // back by a guard and not by a last line that might be skipped.
    auto restore = qScopeGuard([&] {
        if (bus.isNull())
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
    });

    // This is the real store and not the in-memory one. The ".test" suffix keeps its entries apart
    // from those saved under the program's own id.
    Fixtures::useSecretStore(std::make_unique<LibsecretStore>(Config::applicationId() + u".test"_s));
    m_secrets = nullptr;
    setUpSources({}, {{u"token.tbank"_s, u"legacy"_s}}, absent, absent);

    QElapsedTimer timer;
    timer.start();
    QCOMPARE(Fixtures::secretStore().read(u"token.tbank"_s), std::nullopt);
    QVERIFY(!Fixtures::secretStore().write(u"token.tbank"_s, u"x"_s));
    QCOMPARE(Fixtures::tokens().token(Bank::tbank, false), u"legacy"_s);
    // The save fails: the copy an earlier version left stays, so no token is lost.
    Fixtures::tokens().save(u"typed"_s, Bank::tbank);
    // With this store a save may still be running after save() returns. QTRY_VERIFY keeps the
    // event loop going until it has finished, so the checks below see the final state.
    QTRY_VERIFY(!Fixtures::tokens().isSaving());
    QCOMPARE(Fixtures::tokens().token(Bank::tbank, false), u"legacy"_s);
    QVERIFY(Preferences::shared().contains(u"token.tbank"_s));
    // The clock covers the read, the write, both lookups and the wait for the save, so a single
    // call that waited for a long timeout would exceed the limit.
    QVERIFY2(timer.elapsed() < 5000, "a missing Secret Service must fail at once");
}

// Anything but an exact raw value falls back to the default, which is "system" for language and
// theme and "tbank" for the broker. Capitals, trailing spaces, numbers, bytes and lists are not
// converted.
void TestConfig::enumerations_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("expected"); // raw value read back

    QTest::newRow("language absent") << u"language"_s << absent << u"system"_s;
    QTest::newRow("language ru") << u"language"_s << QVariant(u"ru"_s) << u"ru"_s;
    QTest::newRow("language en") << u"language"_s << QVariant(u"en"_s) << u"en"_s;
    QTest::newRow("language de") << u"language"_s << QVariant(u"de"_s) << u"system"_s;
    QTest::newRow("language stored as system") << u"language"_s << QVariant(u"system"_s) << u"system"_s;
    QTest::newRow("language in capitals") << u"language"_s << QVariant(u"RU"_s) << u"system"_s;
    // The bytes spell a valid value, but the entry is not a string, so the default applies.
    QTest::newRow("language as bytes") << u"language"_s << QVariant(QByteArray("ru")) << u"system"_s;
    QTest::newRow("theme absent") << u"theme"_s << absent << u"system"_s;
    QTest::newRow("theme dark") << u"theme"_s << QVariant(u"dark"_s) << u"dark"_s;
    QTest::newRow("theme light") << u"theme"_s << QVariant(u"light"_s) << u"light"_s;
    QTest::newRow("theme with space") << u"theme"_s << QVariant(u"dark "_s) << u"system"_s;
    QTest::newRow("theme as number") << u"theme"_s << QVariant(1) << u"system"_s;
    QTest::newRow("bank absent") << u"selectedBank"_s << absent << u"tbank"_s;
    QTest::newRow("bank bcs") << u"selectedBank"_s << QVariant(u"bcs"_s) << u"bcs"_s;
    QTest::newRow("bank finam") << u"selectedBank"_s << QVariant(u"finam"_s) << u"finam"_s;
    QTest::newRow("bank in capitals") << u"selectedBank"_s << QVariant(u"Finam"_s) << u"tbank"_s;
    QTest::newRow("bank unknown") << u"selectedBank"_s << QVariant(u"sber"_s) << u"tbank"_s;
    // A list with one valid element is refused too, although QVariant could turn it into the
    // string "bcs".
    QTest::newRow("bank as list") << u"selectedBank"_s << QVariant(QStringList{u"bcs"_s}) << u"tbank"_s;
}

void TestConfig::enumerations()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(QString, expected);

    if (stored.isValid())
        Preferences::shared().setValue(key, stored);
    QString read;
    // Reading back through the raw value turns three enumerations into one string type, so a
    // single table serves them all. Any key other than the first two is taken as the broker's.
    if (key == u"language"_s)
        read = AppLanguages::rawValue(Config::language());
    else if (key == u"theme"_s)
        read = AppThemes::rawValue(Config::theme());
    else
        read = Banks::rawValue(Config::selectedBank());
    QCOMPARE(read, expected);
}

// For language and theme "system" is stored as no entry at all, while the broker is written even
// when it equals the default.
void TestConfig::enumerationWriters()
{
    Preferences &preferences = Preferences::shared();

    Config::setLanguage(AppLanguage::en);
    QCOMPARE(preferences.string(u"language"_s), std::optional<QString>(u"en"_s));
    Config::setLanguage(AppLanguage::system);
    QVERIFY(!preferences.contains(u"language"_s));
    // A language is stored first, so that the removal by nullopt on the next line has something to
    // remove.
    Config::setLanguage(AppLanguage::ru);
    Config::setLanguage(std::nullopt);
    QVERIFY(!preferences.contains(u"language"_s));

    Config::setTheme(AppTheme::dark);
    QCOMPARE(preferences.string(u"theme"_s), std::optional<QString>(u"dark"_s));
    Config::setTheme(AppTheme::system);
    QVERIFY(!preferences.contains(u"theme"_s));

    Config::setSelectedBank(Bank::finam);
    QCOMPARE(preferences.string(u"selectedBank"_s), std::optional<QString>(u"finam"_s));
    // tbank is also what an absent key reads as, but a deliberate choice is stored, so the key
    // must be there.
    Config::setSelectedBank(Bank::tbank);
    QCOMPARE(preferences.string(u"selectedBank"_s), std::optional<QString>(u"tbank"_s));
}

// The two values differ on purpose: theme() must still give the stored light one while the
// override reads back as dark.
void TestConfig::themeOverrideIsNotStored()
{
    Config::setTheme(AppTheme::light);
    Config::setThemeOverride(AppTheme::dark);
    QCOMPARE(Config::themeOverride(), std::optional<AppTheme>(AppTheme::dark));
    QCOMPARE(Config::theme(), AppTheme::light);
    // Looks for the word in the whole file, so the override would be noticed under any key.
    QVERIFY(!preferencesFileBytes().contains("dark"));
}

void TestConfig::ownerName_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("expected");
    QTest::newRow("absent") << absent << QString();
    QTest::newRow("trimmed") << QVariant(u" \tАнна Петрова\n"_s) << u"Анна Петрова"_s;
    QTest::newRow("only spaces") << QVariant(u"   "_s) << QString();
    // The number is not shown as "42"; only a string counts as a name.
    QTest::newRow("a number is not a name") << QVariant(42) << QString();
}

void TestConfig::ownerName()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, expected);
    if (stored.isValid())
        Preferences::shared().setValue(u"ownerName"_s, stored);
    QCOMPARE(Config::ownerName(), expected);
}

void TestConfig::saveOwnerName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("stored"); // what the key holds afterwards
    QTest::newRow("trimmed before storing") << u"  Ivan \n"_s << QVariant(u"Ivan"_s);
    QTest::newRow("only spaces removes the key") << u" \t \n"_s << absent;
    QTest::newRow("empty removes the key") << QString() << absent;
}

void TestConfig::saveOwnerName()
{
    QFETCH(QString, name);
    QFETCH(QVariant, stored);
    // Starts from an old name, so the rows that expect no key prove a removal and not merely that
    // nothing was written.
    Preferences::shared().setValue(u"ownerName"_s, u"Old"_s);
    Config::saveOwnerName(name);
    // Where the key must be gone the row holds an invalid variant, and its text form on the next
    // line is empty, as is the name read back.
    QCOMPARE(Preferences::shared().value(u"ownerName"_s), stored);
    QCOMPARE(Config::ownerName(), stored.toString());
}

// Only numbers count; strings, booleans and bytes give the default. Fractions are cut toward zero,
// and values beyond int stop at its limits.
void TestConfig::intValue_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("expected"); // with default 7

    QTest::newRow("absent") << absent << 7;
    QTest::newRow("integer") << QVariant(8) << 8;
    QTest::newRow("zero") << QVariant(0) << 0;
    QTest::newRow("negative") << QVariant(-2) << -2;
    // Stored as 8 with a default of 7, so the result tells whether the string was parsed; it must
    // not be.
    QTest::newRow("string of digits") << QVariant(u"8"_s) << 7;
    QTest::newRow("double truncated") << QVariant(8.9) << 8;
    QTest::newRow("negative double truncated toward zero") << QVariant(-3.7) << -3;
    QTest::newRow("boolean") << QVariant(true) << 7;
    QTest::newRow("bytes") << QVariant(QByteArray("8")) << 7;
    // 2 to the power of 40 has only zeros in its low 32 bits, so a plain cast would typically give
    // 0; the result must be 2147483647 instead.
    QTest::newRow("beyond int clamps") << QVariant(qlonglong(1) << 40) << std::numeric_limits<int>::max();
    // Converting a double outside the range of int is undefined in C++, so the limit has to be
    // applied before the conversion.
    QTest::newRow("huge double clamps") << QVariant(-1e300) << std::numeric_limits<int>::min();
}

void TestConfig::intValue()
{
    QFETCH(QVariant, stored);
    QFETCH(int, expected);
    if (stored.isValid())
        Preferences::shared().setValue(u"morningHour"_s, stored);
    QCOMPARE(Config::intValue(u"morningHour"_s, 7), expected);
}

// No entry means true, but an entry that cannot be understood, such as bytes or a list, means
// false. Numbers are true unless zero, and strings such as "yes", "TRUE" and "1" are true.
void TestConfig::includeGoldInTotal_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("expected");

    QTest::newRow("absent") << absent << true;
    QTest::newRow("false") << QVariant(false) << false;
    QTest::newRow("true") << QVariant(true) << true;
    QTest::newRow("zero") << QVariant(0) << false;
    QTest::newRow("two") << QVariant(2) << true;
    QTest::newRow("zero point zero") << QVariant(0.0) << false;
    // The fraction is compared with zero as it is; cutting it to an integer first would give 0 and
    // so false.
    QTest::newRow("half") << QVariant(0.5) << true;
    QTest::newRow("string yes") << QVariant(u"yes"_s) << true;
    QTest::newRow("string TRUE") << QVariant(u"TRUE"_s) << true;
    QTest::newRow("string 1") << QVariant(u"1"_s) << true;
    QTest::newRow("string 0") << QVariant(u"0"_s) << false;
    QTest::newRow("string no") << QVariant(u"no"_s) << false;
    QTest::newRow("string false") << QVariant(u"false"_s) << false;
    // An empty string is an entry, so it gives false and not the true of an absent key.
    QTest::newRow("empty string") << QVariant(QString()) << false;
    QTest::newRow("bytes") << QVariant(QByteArray("true")) << false;
    QTest::newRow("list") << QVariant(QStringList{u"true"_s}) << false;
}

void TestConfig::includeGoldInTotal()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, expected);
    if (stored.isValid())
        Preferences::shared().setValue(u"includeGoldInTotal"_s, stored);
    QCOMPARE(Config::includeGoldInTotal(), expected);
}

void TestConfig::setIncludeGoldInTotalStoresBoolean()
{
    Config::setIncludeGoldInTotal(false);
    // Switching off must store false and not remove the key, because an absent key reads as true.
    QCOMPARE(Preferences::shared().value(u"includeGoldInTotal"_s), QVariant(false));
    QVERIFY(!Config::includeGoldInTotal());
    Config::setIncludeGoldInTotal(true);
    QCOMPARE(Preferences::shared().value(u"includeGoldInTotal"_s), QVariant(true));
}

void TestConfig::voiceIdentifier_data()
{
    QTest::addColumn<QStringList>("installed"); // as the speaker lists them
    QTest::addColumn<std::optional<QString>>("identifier");
    QTest::addColumn<std::optional<QString>>("expected");

    const QStringList voices{u"ru-milena"_s, u"en-alex"_s};
    QTest::newRow("installed voice is stored") << voices << std::optional<QString>(u"en-alex"_s)
                                               << std::optional<QString>(u"en-alex"_s);
    // A voice that the speaker does not list is not kept, and the voice stored before it goes as
    // well.
    QTest::newRow("voice not installed removes the key") << voices << std::optional<QString>(u"de-anna"_s)
                                                         << std::optional<QString>();
    QTest::newRow("empty identifier removes the key") << voices << std::optional<QString>(QString())
                                                      << std::optional<QString>();
    QTest::newRow("no value removes the key") << voices << std::optional<QString>() << std::optional<QString>();
    QTest::newRow("no voices listed: nothing is installed") << QStringList()
                                                              << std::optional<QString>(u"en-alex"_s)
                                                              << std::optional<QString>();
}

void TestConfig::voiceIdentifier()
{
    QFETCH(QStringList, installed);
    QFETCH(std::optional<QString>, identifier);
    QFETCH(std::optional<QString>, expected);

    QList<VoiceInfo> voices;
    // Every voice gets the same language, en-alex included, and is still accepted: the choice
    // depends on the identifier and not on the language.
    for (const QString &id : installed)
        voices.append({id, id, u"ru-RU"_s});
    // A voice is stored beforehand, so rows that expect no value show that the old one was
    // removed.
    Preferences::shared().setValue(u"voiceIdentifier"_s, u"ru-milena"_s);
    Config::setVoiceIdentifier(identifier, voices);
    QCOMPARE(Config::voiceIdentifier(), expected);
    QCOMPARE(Preferences::shared().contains(u"voiceIdentifier"_s), expected.has_value());
}

// Every write of a preference is told once, with its key, right after it is stored (a reader
// called back sees the new value); a removal of what is not there is no change.
void TestConfig::everyWriteIsTold_data()
{
    QTest::addColumn<QString>("write");
    QTest::addColumn<QStringList>("told");

    QTest::newRow("broker") << u"selectedBank"_s << QStringList{u"selectedBank"_s};
    QTest::newRow("language") << u"language"_s << QStringList{u"language"_s};
    QTest::newRow("language back to system") << u"language system"_s << QStringList{u"language"_s};
    // The test function leaves the language unset for this row alone, so there is nothing to
    // remove and nothing may be told.
    QTest::newRow("language system, none stored") << u"language none"_s << QStringList{};
    QTest::newRow("appearance") << u"theme"_s << QStringList{u"theme"_s};
    QTest::newRow("owner") << u"ownerName"_s << QStringList{u"ownerName"_s};
    QTest::newRow("voice") << u"voiceIdentifier"_s << QStringList{u"voiceIdentifier"_s};
    QTest::newRow("gold switch") << u"includeGoldInTotal"_s << QStringList{u"includeGoldInTotal"_s};
    // Hour and minute are separate entries, so one change of the greeting time is told twice, hour
    // first.
    QTest::newRow("greeting time") << u"morning"_s << QStringList{u"morningHour"_s, u"morningMinute"_s};
    QTest::newRow("value history") << u"portfolio.history"_s << QStringList{u"portfolio.history"_s};
    QTest::newRow("alerts") << u"alerts"_s << QStringList{u"alerts"_s};
    QTest::newRow("chart range removed") << u"history.range"_s << QStringList{u"history.range"_s};
    // The order matters to the comparison: the broker's own key goes first, then the plain
    // "token". The secret itself is no preference and is not told.
    QTest::newRow("a token saved: the legacy copies go")
        << u"token"_s << QStringList{u"token.tbank"_s, u"token"_s};
}

void TestConfig::everyWriteIsTold()
{
    QFETCH(QString, write);
    QFETCH(QStringList, told);
    // With Russian stored, both the switch to English and the return to "system" are real changes
    // that have to be told.
    if (write != u"language none"_s)
        Config::setLanguage(AppLanguage::ru);
    // These entries are written before the connection is made, so their own notices do not end up
    // in the lists.
    Config::write(Keys::historyRange, u"1m"_s);
    Preferences::shared().setValue(u"token.tbank"_s, u"legacy"_s);
    Preferences::shared().setValue(u"token"_s, u"older"_s);
    QStringList keys;
    QStringList values; // what a reader called back finds
    // Declared after the two lists, so it is destroyed before them. That ends the connection, and
    // the lambda cannot run later with references to lists that no longer exist.
    QObject receiver;
    connect(&Config::changes(), &ConfigChanges::changed, &receiver, [&](const QString &key) {
        keys << key;
        // Reads the preference during the callback. Were the notice sent before the value was
        // stored, the old value would be collected here.
        values << Preferences::shared().value(key).toString();
    });

    if (write == u"selectedBank"_s)
        Config::setSelectedBank(Bank::finam);
    else if (write == u"language"_s)
        Config::setLanguage(AppLanguage::en);
    else if (write == u"language system"_s)
        Config::setLanguage(AppLanguage::system);
    else if (write == u"language none"_s)
        Config::setLanguage(std::nullopt);
    else if (write == u"theme"_s)
        Config::setTheme(AppTheme::dark);
    else if (write == u"ownerName"_s)
        Config::saveOwnerName(u" Ведан "_s);
    else if (write == u"voiceIdentifier"_s)
        Config::setVoiceIdentifier(u"ru-milena"_s, {{u"ru-milena"_s, u"Милена"_s, u"ru-RU"_s}});
    else if (write == u"includeGoldInTotal"_s)
        Config::setIncludeGoldInTotal(false);
    else if (write == u"morning"_s) {
        Config::write(Keys::morningHour, 8);
        Config::write(Keys::morningMinute, 30);
    }
    else if (write == u"portfolio.history"_s)
        Config::write(Keys::portfolioHistory, QByteArray("[]"));
    else if (write == u"alerts"_s)
        Config::write(Keys::alerts, QJsonArray{});
    else if (write == u"history.range"_s)
        Config::remove(Keys::historyRange.name);
    else if (write == u"token"_s)
        Fixtures::tokens().save(u"t.new"_s, Bank::tbank);

    // Comparing the whole list checks the number and order of notices too, so a write told twice
    // fails.
    QCOMPARE(keys, told);
    // The name was saved with spaces around it; the reader must already find the trimmed form.
    if (write == u"ownerName"_s)
        QCOMPARE(values, QStringList{u"Ведан"_s});
    if (write == u"selectedBank"_s)
        QCOMPARE(values, QStringList{u"finam"_s});
}

// A missing or empty version reads as "1.0.0" and a missing or empty build as "1", each on its
// own: no version with build 5 gives "1.0.0 (5)".
void TestConfig::versionText_data()
{
    QTest::addColumn<std::optional<QString>>("shortVersion");
    QTest::addColumn<std::optional<QString>>("build");
    QTest::addColumn<QString>("expected");

    QTest::newRow("both") << std::optional<QString>(u"1.4.2"_s) << std::optional<QString>(u"37"_s)
                          << u"1.4.2 (37)"_s;
    QTest::newRow("no build") << std::optional<QString>(u"2.0"_s) << std::optional<QString>() << u"2.0 (1)"_s;
    QTest::newRow("neither") << std::optional<QString>() << std::optional<QString>() << u"1.0.0 (1)"_s;
    QTest::newRow("no short version") << std::optional<QString>() << std::optional<QString>(u"5"_s)
                                      << u"1.0.0 (5)"_s;
    QTest::newRow("empty entries count as missing") << std::optional<QString>(QString())
                                                    << std::optional<QString>(QString()) << u"1.0.0 (1)"_s;
}

void TestConfig::versionText()
{
    QFETCH(std::optional<QString>, shortVersion);
    QFETCH(std::optional<QString>, build);
    QFETCH(QString, expected);
    QCOMPARE(Config::versionText(shortVersion, build), expected);
}

void TestConfig::appVersionUsesBuildDefinitions()
{
    // Both macros are string literals, so the compiler joins the pieces into one text; neither
    // default may show up in place of the values set by the build.
    QCOMPARE(Config::appVersion(), QStringLiteral(VANTELO_VERSION " (" VANTELO_BUILD ")"));
    // Checks the form apart from the values: digits separated by dots, a space, and a build number
    // in brackets, with nothing before or after.
    QVERIFY(QRegularExpression(u"^\\d+(\\.\\d+)* \\(\\d+\\)$"_s).match(Config::appVersion()).hasMatch());
}

// A stored address is used only if it is a string holding a valid https URL with a host and a path
// that ends in "/rest/". Anything else gives the default, so a mistyped entry cannot send requests
// over plain http.
void TestConfig::brokerBaseURL_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("expected"); // "default" for the published gateway

    const QString def = u"default"_s;
    QTest::newRow("absent") << absent << def;
    QTest::newRow("https with /rest/") << QVariant(u"https://example.com/rest/"_s) << u"https://example.com/rest/"_s;
    QTest::newRow("local gateway with port") << QVariant(u"https://127.0.0.1:8443/rest/"_s)
                                             << u"https://127.0.0.1:8443/rest/"_s;
    QTest::newRow("older host, deeper path") << QVariant(u"https://invest-public-api.tinkoff.ru/api/rest/"_s)
                                             << u"https://invest-public-api.tinkoff.ru/api/rest/"_s;
    QTest::newRow("http") << QVariant(u"http://example.com/rest/"_s) << def;
    QTest::newRow("ftp") << QVariant(u"ftp://example.com/rest/"_s) << def;
    // The final slash is required, because a relative path resolved against an address without it
    // would replace "rest" and not be added after it.
    QTest::newRow("path without trailing slash") << QVariant(u"https://example.com/rest"_s) << def;
    QTest::newRow("path not ending in /rest/") << QVariant(u"https://example.com/rest/v1/"_s) << def;
    // "/interest/" ends in "rest/" but not in "/rest/", so a check without the leading slash would
    // wrongly accept it.
    QTest::newRow("path merely ending in rest/") << QVariant(u"https://example.com/interest/"_s) << def;
    QTest::newRow("no host") << QVariant(u"https:///rest/"_s) << def;
    QTest::newRow("relative") << QVariant(u"/rest/"_s) << def;
    QTest::newRow("garbage") << QVariant(u"not a url at all"_s) << def;
    QTest::newRow("invalid characters") << QVariant(u"https://exa mple.com/rest/"_s) << def;
    QTest::newRow("empty") << QVariant(QString()) << def;
    // The bytes spell an address that is accepted as a string in an earlier row; only the type
    // makes the difference.
    QTest::newRow("bytes") << QVariant(QByteArray("https://example.com/rest/")) << def;
}

void TestConfig::brokerBaseURL()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, expected);
    if (stored.isValid())
        Preferences::shared().setValue(u"brokerBaseURL"_s, stored);
    // The default is written out here and not taken from Config, so that an accidental change of
    // the built-in address fails the test.
    const QUrl expectedUrl = expected == u"default"_s ? QUrl(u"https://invest-public-api.tbank.ru/rest/"_s)
                                                      : QUrl(expected);
    QCOMPARE(Config::brokerBaseURL(), expectedUrl);
    QCOMPARE(Config::defaultBrokerBaseURL(), QUrl(u"https://invest-public-api.tbank.ru/rest/"_s));
}

// No window or display is needed, but the core application object is: QTRY_VERIFY relies on its
// event loop.
QTEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"

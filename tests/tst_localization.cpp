/*
 * Checks how a stored language choice and the system's ordered language list combine to pick
 * between Russian and English text, and how language and theme values map to raw strings and
 * picker titles. Most tests are pairs: a _data slot fills a table and the slot of the same name
 * runs once per row. Before each row, init points the shared preferences at a new file and
 * installs a hook that answers with m_preferred, so tests steer the system side by changing that
 * member and the stored side through Preferences or Config. cleanup removes the hook again.
 */
#include "support/FollowLanguage.h"
#include "settings/Config.h"
#include "core/Localization.h"
#include "settings/Preferences.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Test tables carry values as QMetaType types, which is how AppLanguage can be a column type in
// addColumn and be read back with QFETCH.
Q_DECLARE_METATYPE(AppLanguage)
Q_DECLARE_METATYPE(AppTheme)

class TestLocalization : public QObject
{
    Q_OBJECT

private:
    // Holds the preferences files of the whole run; the directory is deleted when the test object
    // is destroyed.
    QTemporaryDir m_dir;
    // Stands in for the system's language list, most preferred first.
    QStringList m_preferred;

    // Takes effect without reinstalling the hook, because the lambda set in init reads m_preferred
    // each time it is called.
    void preferSystem(const QStringList &languages) { m_preferred = languages; }

private slots:
    // A failure here stops the run before any test, so no row works with a path in a directory
    // that could not be created.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
    }

    // Qt Test calls this before every data row, not just once per test function.
    void init()
    {
        // The pattern matches any message, so a single warning fails the row. Qt forgets these
        // patterns after each test function, hence the call here and not in initTestCase.
        QTest::failOnWarning(QRegularExpression(u".*"_s));
        static int run = 0;
        // The counter is static and incremented first, giving preferences-1.json,
        // preferences-2.json and so on. A value stored by one row therefore cannot reach the next,
        // which the rows expecting an absent setting depend on.
        Preferences::setSharedFilePath(m_dir.filePath(u"preferences-%1.json"_s.arg(++run)));
        Fixtures::followLanguage();
        // A fixed starting list keeps results independent of the locale of the machine running the
        // tests.
        m_preferred = {u"en-US"_s};
        AppLanguages::setPreferredLanguagesFunction([this] { return m_preferred; });
    }

    void cleanup()
    {
        AppLanguages::setPreferredLanguagesFunction({});
    }

    void rawValues_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<bool>("isLanguage");
        // Otherwise the position in allCases of the type selected by isLanguage.
        QTest::addColumn<int>("caseIndex"); // -1: no case

        QTest::newRow("language system") << u"system"_s << true << 0;
        QTest::newRow("language ru") << u"ru"_s << true << 1;
        QTest::newRow("language en") << u"en"_s << true << 2;
        // Matching is case-sensitive: "ru" is accepted, "RU" is not.
        QTest::newRow("language RU is not a case") << u"RU"_s << true << -1;
        QTest::newRow("language de") << u"de"_s << true << -1;
        QTest::newRow("language empty") << QString() << true << -1;
        QTest::newRow("theme system") << u"system"_s << false << 0;
        QTest::newRow("theme light") << u"light"_s << false << 1;
        QTest::newRow("theme dark") << u"dark"_s << false << 2;
        QTest::newRow("theme Dark is not a case") << u"Dark"_s << false << -1;
        QTest::newRow("theme light with space") << u"light "_s << false << -1;
    }

    // Cases are listed in picker order and map to and from their raw values exactly.
    void rawValues()
    {
        QFETCH(QString, raw);
        QFETCH(bool, isLanguage);
        QFETCH(int, caseIndex);

        // The flag is needed because "system" is a raw value of both types.
        if (isLanguage) {
            const auto parsed = AppLanguages::fromRawValue(raw);
            if (caseIndex < 0) {
                QVERIFY(!parsed.has_value());
                // Leaves before the optional is dereferenced, which would be undefined for an
                // empty one.
                return;
            }
            QVERIFY(parsed.has_value());
            // Checks order and both directions: "ru" has index 1, so it must parse to allCases[1]
            // and turn back into "ru".
            QCOMPARE(*parsed, AppLanguages::allCases[caseIndex]);
            QCOMPARE(AppLanguages::rawValue(*parsed), raw);
        } else {
            const auto parsed = AppThemes::fromRawValue(raw);
            if (caseIndex < 0) {
                QVERIFY(!parsed.has_value());
                return;
            }
            QVERIFY(parsed.has_value());
            QCOMPARE(*parsed, AppThemes::allCases[caseIndex]);
            QCOMPARE(AppThemes::rawValue(*parsed), raw);
        }
    }

    void effective_data()
    {
        QTest::addColumn<AppLanguage>("choice");
        QTest::addColumn<QStringList>("preferred");
        QTest::addColumn<AppLanguage>("expected");

        const auto sys = AppLanguage::system;
        QTest::newRow("system, ru-RU") << sys << QStringList{u"ru-RU"_s} << AppLanguage::ru;
        QTest::newRow("system, upper-case RU") << sys << QStringList{u"RU"_s} << AppLanguage::ru;
        QTest::newRow("system, ru_RU") << sys << QStringList{u"ru_RU"_s} << AppLanguage::ru;
        // Only Russian itself selects Russian; every other language in this table, or none, gives
        // English.
        QTest::newRow("system, uk-UA") << sys << QStringList{u"uk-UA"_s} << AppLanguage::en;
        QTest::newRow("system, de") << sys << QStringList{u"de"_s} << AppLanguage::en;
        QTest::newRow("system, en-GB") << sys << QStringList{u"en-GB"_s} << AppLanguage::en;
        QTest::newRow("system, fr-FR") << sys << QStringList{u"fr-FR"_s} << AppLanguage::en;
        QTest::newRow("system, C locale") << sys << QStringList{u"C"_s} << AppLanguage::en;
        QTest::newRow("system, none") << sys << QStringList{} << AppLanguage::en;
        // Only the first entry counts: ru-RU in second place does not rescue the choice once de-DE
        // has led to English.
        QTest::newRow("system, first decides (de before ru)")
            << sys << QStringList{u"de-DE"_s, u"ru-RU"_s} << AppLanguage::en;
        QTest::newRow("system, first decides (ru before en)")
            << sys << QStringList{u"ru-RU"_s, u"en-US"_s} << AppLanguage::ru;
        QTest::newRow("ru whatever the system") << AppLanguage::ru << QStringList{u"en-US"_s} << AppLanguage::ru;
        QTest::newRow("ru with no preferences") << AppLanguage::ru << QStringList{} << AppLanguage::ru;
        QTest::newRow("en while the system is Russian") << AppLanguage::en << QStringList{u"ru-RU"_s}
                                                        << AppLanguage::en;
    }

    void effective()
    {
        QFETCH(AppLanguage, choice);
        QFETCH(QStringList, preferred);
        QFETCH(AppLanguage, expected);

        // The same expectation is checked through both overloads: first with the list passed in,
        // then with the list coming from the hook, which must be set beforehand.
        QCOMPARE(AppLanguages::effective(choice, preferred), expected);
        preferSystem(preferred);
        QCOMPARE(AppLanguages::effective(choice), expected);
    }

    void textByLanguageSetting_data()
    {
        QTest::addColumn<QVariant>("stored"); // the raw preference; invalid = absent
        QTest::addColumn<QStringList>("preferred");
        QTest::addColumn<QString>("expected");

        const QVariant absent;
        QTest::newRow("absent, system ru-RU") << absent << QStringList{u"ru-RU"_s} << u"Язык"_s;
        QTest::newRow("absent, system en-US") << absent << QStringList{u"en-US"_s} << u"Language"_s;
        QTest::newRow("absent, system fr-FR") << absent << QStringList{u"fr-FR"_s} << u"Language"_s;
        QTest::newRow("absent, no system languages") << absent << QStringList{} << u"Language"_s;
        QTest::newRow("en, system ru-RU") << QVariant(u"en"_s) << QStringList{u"ru-RU"_s} << u"Language"_s;
        QTest::newRow("ru, system en-US") << QVariant(u"ru"_s) << QStringList{u"en-US"_s} << u"Язык"_s;
        // The Russian system list makes the fallback visible: an unknown value must behave like an
        // absent one, while a plain default of English, or reading "EN" as "en", would give
        // "Language".
        QTest::newRow("unknown de, system ru-RU") << QVariant(u"de"_s) << QStringList{u"ru-RU"_s} << u"Язык"_s;
        QTest::newRow("unknown EN, system ru-RU") << QVariant(u"EN"_s) << QStringList{u"ru-RU"_s} << u"Язык"_s;
        QTest::newRow("stored system, system en-GB") << QVariant(u"system"_s) << QStringList{u"en-GB"_s}
                                                     << u"Language"_s;
    }

    void textByLanguageSetting()
    {
        QFETCH(QVariant, stored);
        QFETCH(QStringList, preferred);
        QFETCH(QString, expected);

        // An invalid QVariant means the key is never written, which differs from storing an empty
        // value.
        if (stored.isValid())
            Preferences::shared().setValue(u"language"_s, stored);
        preferSystem(preferred);
        QCOMPARE(L10n::t(u"Язык"_s, u"Language"_s), expected);
    }

    // A change of the setting and the system's preferences apply to the next text at once.
    void textFollowsChangesAtOnce()
    {
        preferSystem({u"ru-RU"_s});
        // A lambda, so that each comparison looks the text up afresh.
        const auto text = [] { return L10n::t(u"Язык"_s, u"Language"_s); };

        QCOMPARE(text(), u"Язык"_s);
        Config::setLanguage(AppLanguage::en);
        QCOMPARE(text(), u"Language"_s);
        QCOMPARE(L10n::language(), AppLanguage::en);
        Config::setLanguage(AppLanguage::ru);
        QCOMPARE(text(), u"Язык"_s);
        // Clearing the setting gives the same text as the explicit ru before it, so this step
        // alone proves little. The next one does: the text can turn English only if ru is no
        // longer stored.
        Config::setLanguage(std::nullopt);
        QCOMPARE(text(), u"Язык"_s);
        preferSystem({u"en-US"_s, u"ru-RU"_s});
        QCOMPARE(text(), u"Language"_s);
        QCOMPARE(L10n::language(), AppLanguage::en);
        // A change written to the preferences file by anyone else counts as well.
        Preferences::shared().setValue(u"language"_s, u"ru"_s);
        // The system list still starts with en-US, so Russian can come only from the stored value.
        QCOMPARE(text(), u"Язык"_s);
    }

    void titles_data()
    {
        QTest::addColumn<AppLanguage>("uiLanguage");
        QTest::addColumn<QStringList>("languageTitles");
        QTest::addColumn<QStringList>("themeTitles");

        // Shared by both rows, since each language is named in its own language and "Системный"
        // stays Russian even in the English interface.
        const QStringList languageTitles{u"Системный"_s, u"Русский"_s, u"English"_s};
        QTest::newRow("Russian interface") << AppLanguage::ru << languageTitles
                                           << QStringList{u"Системный"_s, u"Светлый"_s, u"Тёмный"_s};
        QTest::newRow("English interface") << AppLanguage::en << languageTitles
                                           << QStringList{u"System"_s, u"Light"_s, u"Dark"_s};
    }

    // Picker titles in picker order: language names stay fixed, appearance names follow the interface.
    void titles()
    {
        QFETCH(AppLanguage, uiLanguage);
        QFETCH(QStringList, languageTitles);
        QFETCH(QStringList, themeTitles);

        // Must come before the titles are collected, as theme titles depend on the current
        // language.
        Config::setLanguage(uiLanguage);
        QStringList languages;
        for (AppLanguage language : AppLanguages::allCases)
            languages << AppLanguages::title(language);
        QStringList themes;
        for (AppTheme theme : AppThemes::allCases)
            themes << AppThemes::title(theme);
        // Comparing whole lists also catches a missing, extra or reordered case.
        QCOMPARE(languages, languageTitles);
        QCOMPARE(themes, themeTitles);
    }

    // Without a replacement the system's own list is used again.
    void systemPreferredLanguagesRestored()
    {
        AppLanguages::setPreferredLanguagesFunction([] { return QStringList{u"xx-TEST"_s}; });
        QCOMPARE(AppLanguages::preferredLanguages(), QStringList{u"xx-TEST"_s});
        AppLanguages::setPreferredLanguagesFunction({});
        // The expected value is read live from QLocale, so the check holds on any machine.
        QCOMPARE(AppLanguages::preferredLanguages(), QLocale::system().uiLanguages());
    }
};

// Runs the tests under QCoreApplication, with no display needed. The moc include below is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestLocalization)
#include "tst_localization.moc"

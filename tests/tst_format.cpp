/*
 * Checks the exact text Format returns for money, gold weights and percentages, written and
 * spoken. Tests come mostly in pairs: a _data slot fills a table, and the slot of the same name
 * runs once per row, fetching its columns and comparing results. Before each run init() points the
 * preferences at a new file and makes Russian the preferred system language. The preferred list is
 * shared state: Localization reads it through a lambda, so a test can change it midway. Spoken
 * results depend on that list and on Config::setLanguage, so the language has to be set before
 * Format is called.
 */
#include "support/FollowLanguage.h"
#include "settings/Config.h"
#include "core/Format.h"
#include "core/Localization.h"
#include "settings/Preferences.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cstdint>
#include <limits>
#include <thread>

using namespace Qt::StringLiterals;

// Test tables keep their cells by metatype, so AppLanguage has to be one before addColumn and
// QFETCH can carry it.
Q_DECLARE_METATYPE(AppLanguage)

namespace {

// NaN and the infinities have no integer value, so they reach the paths where a number can be
// neither spelled out nor compared with a limit in the usual way.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Picks the Format function by the name in the table's "call" column, so one test body serves four
// functions. A name not listed here aborts the run, so a mistyped row cannot pass unnoticed.
QString written(const QString &call, double value)
{
    if (call == u"rub")
        return Format::rub(value);
    if (call == u"grams")
        return Format::grams(value);
    if (call == u"pct")
        return Format::pct(value);
    if (call == u"rubShort")
        return Format::rubShort(value);
    // qFatal does not return, which is why no value follows it.
    qFatal("unknown call");
}

} // namespace

class TestFormat : public QObject
{
    Q_OBJECT

private:
    // Holds the preference files of all runs; QTemporaryDir deletes it with its contents when the
    // test object is destroyed.
    QTemporaryDir m_dir;
    // What the lambda in init() returns as the system's languages. It is read through this, so an
    // assignment in a test takes effect at the next lookup.
    QStringList m_preferred;

private slots:
    void initTestCase()
    {
        // A failure here makes Qt Test skip the test functions, so none runs without a directory
        // for its preferences.
        QVERIFY(m_dir.isValid());
    }

    void init()
    {
        // The pattern matches any message. Qt Test drops it after each test function, so it is set
        // again for each run.
        QTest::failOnWarning(QRegularExpression(u".*"_s));
        // Static, so it counts on over all runs and rows: preferences-1.json, preferences-2.json
        // and so on. A language saved by one row is therefore not found by the next.
        static int run = 0;
        Preferences::setSharedFilePath(m_dir.filePath(u"preferences-%1.json"_s.arg(++run)));
        Fixtures::followLanguage();
        // Set again for each run because spokenFollowsLanguageChanges() alters it; the rows with
        // AppLanguage::system expect Russian.
        m_preferred = {u"ru-RU"_s};
        AppLanguages::setPreferredLanguagesFunction([this] { return m_preferred; });
    }

    void cleanup()
    {
        // The installed lambda holds a pointer to this object, so it is replaced by an empty
        // function after each run and cannot be called once the object is gone.
        AppLanguages::setPreferredLanguagesFunction({});
    }

    void writtenForms_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");

        // Builds the row's name from the call and the value with up to ten significant digits,
        // such as rub(1234.5), so a failure names its input.
        const auto row = [](const char *call, double value, const QString &expected) {
            QTest::addRow("%s(%.10g)", call, value) << QString::fromLatin1(call) << value << expected;
        };

        // Rouble amounts: two fraction digits below 10 000, none from there on; half to even.
        row("rub", 1234.5, u"1 234,5 ₽"_s);
        // Fraction digits are an upper limit: trailing zeros go, and with them the comma, so 1234
        // has none and 1234.5 shows one digit.
        row("rub", 1234, u"1 234 ₽"_s);
        row("rub", 12345.67, u"12 346 ₽"_s);
        row("rub", -50.25, u"-50,25 ₽"_s);
        row("rub", 0, u"0 ₽"_s);
        row("rub", 999, u"999 ₽"_s);
        row("rub", 1000, u"1 000 ₽"_s);
        row("rub", 9999.994, u"9 999,99 ₽"_s);
        // The digits are chosen from the value before rounding: 9999.996 is below 10 000, gets two
        // digits, and rounds to 10000.00, which is written without its zeros.
        row("rub", 9999.996, u"10 000 ₽"_s);
        row("rub", 10000, u"10 000 ₽"_s);
        // Two ties in a row show half to even: 10000.5 goes down to the even 10000, 10001.5 up to
        // the even 10002.
        row("rub", 10000.5, u"10 000 ₽"_s);
        row("rub", 10001.5, u"10 002 ₽"_s);
        row("rub", -10000.4, u"-10 000 ₽"_s);
        // The 10 000 limit applies to the magnitude: -9999.5 keeps its digit, while -10000.4 above
        // has lost it.
        row("rub", -9999.5, u"-9 999,5 ₽"_s);
        // 0.125 and 0.375 are exact in binary, so these are true ties: the first goes down to
        // 0.12, the second up to 0.38.
        row("rub", 0.125, u"0,12 ₽"_s);
        row("rub", 0.375, u"0,38 ₽"_s);
        row("rub", 1234567.891, u"1 234 568 ₽"_s);
        row("rub", 100000000, u"100 000 000 ₽"_s);

        // Gold: three fraction digits below 1 g, two below 100 g, one from 100 g on.
        row("grams", 0.5, u"0,5 г"_s);
        row("grams", 12.3456, u"12,35 г"_s);
        row("grams", 150, u"150 г"_s);
        row("grams", 0.1234, u"0,123 г"_s);
        // Another exact tie, now at three digits: 0.0625 goes to the even 0.062.
        row("grams", 0.0625, u"0,062 г"_s);
        // Below 1 g, so three digits are used; 0.9999 becomes 1.000 and then loses its zeros. In
        // the same way 99.999 becomes 100.00 with two digits and is written as 100.
        row("grams", 0.9999, u"1 г"_s);
        row("grams", 1, u"1 г"_s);
        row("grams", 99.999, u"100 г"_s);
        row("grams", 100.06, u"100,1 г"_s);
        row("grams", 1234.56, u"1 234,6 г"_s);

        // Percentages: C style, always signed, a point, no grouping.
        row("pct", 1.234, u"+1.23 %"_s);
        row("pct", -0.5, u"-0.50 %"_s);
        // Zero takes the plus sign, and the trailing zeros stay, unlike in the grouped forms.
        row("pct", 0, u"+0.00 %"_s);
        row("pct", 1234.5, u"+1234.50 %"_s);
        row("pct", -12.5, u"-12.50 %"_s);

        // Compact title amounts: millions and thousands in C style, the rest grouped.
        row("rubShort", 1234567, u"1.23 млн ₽"_s);
        row("rubShort", -25000, u"-25.0 тыс ₽"_s);
        // The form is chosen before rounding. 9999.996 is still below 10 000, so it takes the
        // grouped form, which happens to round to 10 000; exactly 10000 takes the form in
        // thousands.
        row("rubShort", 9999.996, u"10 000 ₽"_s);
        row("rubShort", 9999.994, u"9 999,99 ₽"_s);
        row("rubShort", 10000, u"10.0 тыс ₽"_s);
        // Under a million, so it stays in thousands even though one digit rounds 999.99999 up to
        // 1000.0. The next row shows the same for a negative amount.
        row("rubShort", 999999.99, u"1000.0 тыс ₽"_s);
        row("rubShort", -999999.99, u"-1000.0 тыс ₽"_s);
        row("rubShort", 1000000, u"1.00 млн ₽"_s);
        row("rubShort", -1000000, u"-1.00 млн ₽"_s);
        row("rubShort", 5000, u"5 000 ₽"_s);
        row("rubShort", -9999.5, u"-9 999,5 ₽"_s);
        row("rubShort", 12.5, u"12,5 ₽"_s);
        // Comparisons with NaN are false, so it counts neither as thousands nor as millions and
        // gets the plain rouble form.
        row("rubShort", kNaN, u"NaN ₽"_s);

        // Not finite: written plainly, never a crash.
        row("rub", kNaN, u"NaN ₽"_s);
        row("rub", kInf, u"∞ ₽"_s);
        row("rub", -kInf, u"-∞ ₽"_s);
        row("grams", kNaN, u"NaN г"_s);
    }

    void writtenForms()
    {
        QFETCH(QString, call);
        QFETCH(double, value);
        QFETCH(QString, expected);

        QCOMPARE(written(call, value), expected);
    }

    // The C-style forms have no grouped fallback; infinite and NaN values must still come out
    // as text with their unit.
    void writtenFormsNotFinite_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("unit");

        QTest::newRow("pct NaN") << u"pct"_s << kNaN << u" %"_s;
        QTest::newRow("pct kInf") << u"pct"_s << kInf << u" %"_s;
        // Infinity exceeds the limit for millions, and by magnitude so does its negative, hence
        // the unit in millions for both.
        QTest::newRow("rubShort kInf") << u"rubShort"_s << kInf << u" млн ₽"_s;
        QTest::newRow("rubShort -kInf") << u"rubShort"_s << -kInf << u" млн ₽"_s;
        QTest::newRow("grams kInf") << u"grams"_s << kInf << u" г"_s;
    }

    // Fixes the unit but not the spelling of infinity or NaN, so a platform's own C-style text for
    // them is accepted.
    void writtenFormsNotFinite()
    {
        QFETCH(QString, call);
        QFETCH(double, value);
        QFETCH(QString, unit);

        const QString text = written(call, value);
        // The length check matters: a text made of the unit alone would also end with the unit.
        QVERIFY2(text.endsWith(unit) && text.size() > unit.size(), qPrintable(text));
        // front() needs a non-empty string, which the check above has established, since a failed
        // QVERIFY2 leaves the function.
        QVERIFY2(!text.front().isSpace(), qPrintable(text));
    }

    // Written forms do not depend on the interface language.
    void writtenFormsSameInBothLanguages()
    {
        Config::setLanguage(AppLanguage::en);
        const QStringList english{Format::rub(1234.5), Format::grams(0.5), Format::rubShort(25000)};
        Config::setLanguage(AppLanguage::ru);
        const QStringList russian{Format::rub(1234.5), Format::grams(0.5), Format::rubShort(25000)};
        QCOMPARE(english, russian);
        // The lists being equal would not show that the texts are right, so one is also compared
        // with the literal forms; 25000 comes out as 25.0 thousand.
        QCOMPARE(english, (QStringList{u"1 234,5 ₽"_s, u"0,5 г"_s, u"25.0 тыс ₽"_s}));
    }

    void spoken_data()
    {
        QTest::addColumn<AppLanguage>("language");
        QTest::addColumn<QString>("call");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");

        // The language is part of the row's name because some calls, such as rub(1), appear for
        // both languages.
        const auto row = [](AppLanguage language, const char *call, double value, const QString &expected) {
            QTest::addRow("%s %s(%.10g)", qPrintable(AppLanguages::rawValue(language)), call, value)
                << language << QString::fromLatin1(call) << value << expected;
        };
        const auto ru = AppLanguage::ru;
        const auto en = AppLanguage::en;

        row(ru, "rub", 1, u"один рубль"_s);
        // Roubles are spoken whole: 2.4 becomes 2 and 21.5 becomes 22, and the noun follows the
        // rounded number.
        row(ru, "rub", 2.4, u"два рубля"_s);
        row(ru, "rub", 11, u"одиннадцать рублей"_s);
        row(ru, "rub", 21.5, u"двадцать два рубля"_s);
        row(ru, "rub", -5, u"минус пять рублей"_s);
        row(ru, "rub", 0, u"ноль рублей"_s);
        row(ru, "rub", 0.49, u"ноль рублей"_s);
        // Here a half rounds away from zero, 0.5 to 1 and -0.5 to -1, whereas the written form
        // takes a half to even.
        row(ru, "rub", 0.5, u"один рубль"_s);
        row(ru, "rub", -0.5, u"минус один рубль"_s);
        // Rounds to zero, and zero is spoken without "минус".
        row(ru, "rub", -0.49, u"ноль рублей"_s);
        // 11 to 14 take "рублей" whatever their last digit, which is why 12 and 14 differ from 2
        // and 24.
        row(ru, "rub", 12, u"двенадцать рублей"_s);
        row(ru, "rub", 14, u"четырнадцать рублей"_s);
        row(ru, "rub", 21, u"двадцать один рубль"_s);
        row(ru, "rub", 24, u"двадцать четыре рубля"_s);
        row(ru, "rub", 25, u"двадцать пять рублей"_s);
        row(ru, "rub", 101, u"сто один рубль"_s);
        row(ru, "rub", 111, u"сто одиннадцать рублей"_s);
        row(ru, "rub", 2000, u"две тысячи рублей"_s);
        // "Тысяча" is feminine, so 21 ends in "одна" here, not "один"; the rouble noun follows
        // 21000 as a whole and is "рублей".
        row(ru, "rub", 21000, u"двадцать одна тысяча рублей"_s);
        row(ru, "rub", 1000000, u"один миллион рублей"_s);
        row(ru, "rub", -21, u"минус двадцать один рубль"_s);
        // Rounds to -1234567 and passes through each group: one million, 234 thousand with
        // "тысячи" after the 4, then 567 with "рублей" after the 7.
        row(ru, "rub", -1234567.4, u"минус один миллион двести тридцать четыре тысячи пятьсот шестьдесят семь рублей"_s);

        row(ru, "pct", 0.04, u"менее одной десятой процента"_s);
        // The limit is half a tenth: 0.0499 would round to no tenths and gets the "менее" phrase,
        // while 0.05 in the next row rounds to one tenth.
        row(ru, "pct", 0.0499, u"менее одной десятой процента"_s);
        row(ru, "pct", 0.05, u"одна десятая процента"_s);
        row(ru, "pct", 0.1, u"одна десятая процента"_s);
        // Spoken percentages drop the sign, so callers have to say in words whether it is a rise
        // or a fall.
        row(ru, "pct", -0.2, u"две десятых процента"_s);
        row(ru, "pct", 0.5, u"пять десятых процента"_s);
        row(ru, "pct", 0.94, u"девять десятых процента"_s);
        // Below 1 the value is spoken as a count of tenths and is not carried over to a whole:
        // 0.95 rounds to ten tenths and is said that way.
        row(ru, "pct", 0.95, u"десять десятых процента"_s);
        row(ru, "pct", 0.97, u"десять десятых процента"_s);
        row(ru, "pct", 1, u"один процент"_s);
        row(ru, "pct", 1.04, u"один процент"_s);
        row(ru, "pct", 3, u"три процента"_s);
        row(ru, "pct", 12, u"двенадцать процентов"_s);
        row(ru, "pct", 14, u"четырнадцать процентов"_s);
        row(ru, "pct", 21, u"двадцать один процент"_s);
        row(ru, "pct", 22, u"двадцать два процента"_s);
        row(ru, "pct", 25, u"двадцать пять процентов"_s);
        row(ru, "pct", -3, u"три процента"_s);
        // With a fraction the noun is "процента" whatever the whole part, as the row for 21.1
        // shows.
        row(ru, "pct", 1.5, u"один и пять десятых процента"_s);
        row(ru, "pct", 2.15, u"два и две десятых процента"_s);
        row(ru, "pct", 21.1, u"двадцать один и одна десятая процента"_s);
        // From 1 up, tenths do carry: 9.96 rounds to 100 tenths, which is ten whole percent, so no
        // fraction is spoken.
        row(ru, "pct", 9.96, u"десять процентов"_s);

        row(en, "rub", 1, u"one ruble"_s);
        row(en, "rub", 2, u"two rubles"_s);
        row(en, "rub", 0, u"zero rubles"_s);
        row(en, "rub", 0.5, u"one ruble"_s);
        row(en, "rub", -0.5, u"minus one ruble"_s);
        row(en, "rub", -1, u"minus one ruble"_s);
        // English takes the singular for exactly one only.
        row(en, "rub", 101, u"one hundred one rubles"_s);
        row(en, "rub", 21, u"twenty-one rubles"_s);
        row(en, "rub", -101, u"minus one hundred one rubles"_s);
        row(en, "rub", 1000000, u"one million rubles"_s);

        // Only the whole part is spelled out in English; the tenth stays a digit.
        row(en, "pct", 1.5, u"one point 5 percent"_s);
        row(en, "pct", 2, u"two percent"_s);
        // English has no phrase for less than a tenth, so 0.03 is zero percent. Two rows down 0.97
        // becomes one percent, where Russian says ten tenths.
        row(en, "pct", 0.03, u"zero percent"_s);
        row(en, "pct", 0.05, u"zero point 1 percent"_s);
        row(en, "pct", 0.97, u"one percent"_s);
        row(en, "pct", -2.15, u"two point 2 percent"_s);
        row(en, "pct", 21.5, u"twenty-one point 5 percent"_s);

        // "system" follows the system's preferred language (Russian here).
        row(AppLanguage::system, "rub", 3, u"три рубля"_s);
        row(AppLanguage::system, "pct", 1.5, u"один и пять десятых процента"_s);
    }

    void spoken()
    {
        QFETCH(AppLanguage, language);
        QFETCH(QString, call);
        QFETCH(double, value);
        QFETCH(QString, expected);

        Config::setLanguage(language);
        // Any name other than "rub" is taken as a percentage, so the table must hold just these
        // two names.
        const QString text = call == u"rub" ? Format::rubSpoken(value) : Format::pctSpoken(value);
        QCOMPARE(text, expected);
    }

    // The spoken forms in the cases the sentences ask for: the size of a change after "на"
    // (accusative), an amount as a verb's object (accusative) and after "ниже" (genitive). English
    // has no cases: the plain spoken forms.
    void spokenInACase_data()
    {
        QTest::addColumn<AppLanguage>("language");
        QTest::addColumn<double>("value");
        // One value feeds three functions: as a change it keeps its tenths, as an amount it is
        // rounded to whole roubles, so 0.1 is one tenth of a percent but zero roubles.
        QTest::addColumn<QString>("change");     // pctSpokenChange
        QTest::addColumn<QString>("accusative"); // rubSpokenAccusative
        QTest::addColumn<QString>("genitive");   // rubSpokenGenitive
        const auto ru = AppLanguage::ru;
        QTest::newRow("0.1") << ru << 0.1 << u"на одну десятую процента"_s << u"ноль рублей"_s << u"ноля рублей"_s;
        QTest::newRow("1") << ru << 1.0 << u"на один процент"_s << u"один рубль"_s << u"одного рубля"_s;
        // A change joins whole and tenths with "целую" or "целых", not with the "и" of pctSpoken,
        // and both parts are in the accusative.
        QTest::newRow("1.2") << ru << 1.2 << u"на одну целую две десятых процента"_s << u"один рубль"_s
                             << u"одного рубля"_s;
        QTest::newRow("2") << ru << 2.0 << u"на два процента"_s << u"два рубля"_s << u"двух рублей"_s;
        QTest::newRow("5") << ru << 5.0 << u"на пять процентов"_s << u"пять рублей"_s << u"пяти рублей"_s;
        QTest::newRow("21") << ru << 21.0 << u"на двадцать один процент"_s << u"двадцать один рубль"_s
                            << u"двадцати одного рубля"_s;
        QTest::newRow("101") << ru << 101.0 << u"на сто один процент"_s << u"сто один рубль"_s
                             << u"ста одного рубля"_s;
        QTest::newRow("negative: unsigned change, signed amount")
            << ru << -2.0 << u"на два процента"_s << u"минус два рубля"_s << u"минус двух рублей"_s;
        QTest::newRow("11.1") << ru << 11.1 << u"на одиннадцать целых одну десятую процента"_s
                              << u"одиннадцать рублей"_s << u"одиннадцати рублей"_s;
        QTest::newRow("0.04: under a tenth") << ru << 0.04 << u"менее чем на одну десятую процента"_s
                                             << u"ноль рублей"_s << u"ноля рублей"_s;
        // Unlike pctSpoken, which says ten tenths for 0.97, the form for a change carries them
        // into one percent.
        QTest::newRow("0.97: ten tenths are one") << ru << 0.97 << u"на один процент"_s << u"один рубль"_s
                                                  << u"одного рубля"_s;
        // Beyond what a double's fraction spells out right (8192.2 read from its binary value).
        QTest::newRow("8192.2") << ru << 8192.2 << u"на восемь тысяч сто девяносто две целых две десятых процента"_s
                                << u"восемь тысяч сто девяносто два рубля"_s
                                << u"восьми тысяч ста девяноста двух рублей"_s;
        // The feminine thousand changes in both cases, "одну тысячу" and "одной тысячи", while the
        // noun after it stays in the genitive plural.
        QTest::newRow("a thousand") << ru << 1000.0 << u"на одну тысячу процентов"_s << u"одну тысячу рублей"_s
                                    << u"одной тысячи рублей"_s;
        // Each group is declined by itself: in the accusative "один миллион" keeps its form and
        // "одну тысячу" does not.
        QTest::newRow("a million and a thousand")
            << ru << 1'001'000.0 << u"на один миллион одну тысячу процентов"_s
            << u"один миллион одну тысячу рублей"_s << u"одного миллиона одной тысячи рублей"_s;
        QTest::newRow("English") << AppLanguage::en << 1.5 << u"one point 5 percent"_s << u"two rubles"_s
                                 << u"two rubles"_s;
    }

    void spokenInACase()
    {
        QFETCH(AppLanguage, language);
        QFETCH(double, value);
        QFETCH(QString, change);
        QFETCH(QString, accusative);
        QFETCH(QString, genitive);
        Config::setLanguage(language);
        QCOMPARE(Format::pctSpokenChange(value), change);
        QCOMPARE(Format::rubSpokenAccusative(value), accusative);
        QCOMPARE(Format::rubSpokenGenitive(value), genitive);
    }

    // The language is read at every call.
    void spokenFollowsLanguageChanges()
    {
        // This run has not chosen a language yet, so the preferred list decides; a region such as
        // GB does not keep it from being taken as English.
        m_preferred = {u"en-GB"_s};
        QCOMPARE(Format::rubSpoken(2), u"two rubles"_s);
        Config::setLanguage(AppLanguage::ru);
        QCOMPARE(Format::rubSpoken(2), u"два рубля"_s);
        QCOMPARE(Format::pctSpoken(2), u"два процента"_s);
        Config::setLanguage(AppLanguage::en);
        QCOMPARE(Format::pctSpoken(2), u"two percent"_s);
        // Clearing the choice hands the decision back to the preferred list. Were "en" still in
        // force, the last comparison would get English words.
        Config::setLanguage(std::nullopt);
        m_preferred = {u"ru"_s};
        QCOMPARE(Format::rubSpoken(5), u"пять рублей"_s);
    }

    // Values with no 64-bit integer are not spelled out (that would name a wrong amount); they
    // fall back to the written form.
    void spokenNotRepresentable_data()
    {
        QTest::addColumn<AppLanguage>("language");
        QTest::addColumn<QString>("call");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");

        // The expected texts are the same for both languages because the written form does not
        // depend on the language.
        for (AppLanguage language : {AppLanguage::ru, AppLanguage::en}) {
            // Kept in a local so that the pointers from constData() stay valid for all rows of
            // this pass.
            const QByteArray tag = AppLanguages::rawValue(language).toLatin1();
            QTest::addRow("%s rub NaN", tag.constData()) << language << u"rub"_s << kNaN << u"NaN ₽"_s;
            QTest::addRow("%s rub kInf", tag.constData()) << language << u"rub"_s << kInf << u"∞ ₽"_s;
            QTest::addRow("%s rub -kInf", tag.constData()) << language << u"rub"_s << -kInf << u"-∞ ₽"_s;
            // The largest 64-bit integer is about 9.22e18, so 1e19 does not fit and is written in
            // digits.
            QTest::addRow("%s rub 1e19", tag.constData())
                << language << u"rub"_s << 1e19 << u"10 000 000 000 000 000 000 ₽"_s;
            QTest::addRow("%s pct NaN", tag.constData()) << language << u"pct"_s << kNaN << u"NaN %"_s;
            // The fallback for percentages drops the sign too, as the spoken form does; the rouble
            // fallback above keeps it.
            QTest::addRow("%s pct -kInf", tag.constData()) << language << u"pct"_s << -kInf << u"∞ %"_s;
            // 1e18 itself would fit in 64 bits, but percentages are counted in tenths, and 1e19
            // tenths do not.
            QTest::addRow("%s pct 1e18", tag.constData())
                << language << u"pct"_s << 1e18 << u"1 000 000 000 000 000 000 %"_s;
        }
    }

    void spokenNotRepresentable()
    {
        QFETCH(AppLanguage, language);
        QFETCH(QString, call);
        QFETCH(double, value);
        QFETCH(QString, expected);

        Config::setLanguage(language);
        const QString text = call == u"rub" ? Format::rubSpoken(value) : Format::pctSpoken(value);
        QCOMPARE(text, expected);
    }

    void russianWordForms_data()
    {
        QTest::addColumn<qint64>("n");
        QTest::addColumn<QString>("ruble");
        QTest::addColumn<QString>("percent");

        const auto row = [](qint64 n, const QString &ruble, const QString &percent) {
            QTest::addRow("%lld", static_cast<long long>(n)) << n << ruble << percent;
        };
        // The last two digits come first: 11 to 14 give the plural. Otherwise the last digit
        // decides: 1 gives "рубль", 2 to 4 "рубля", the rest "рублей".
        row(0, u"рублей"_s, u"процентов"_s);
        row(1, u"рубль"_s, u"процент"_s);
        row(2, u"рубля"_s, u"процента"_s);
        row(4, u"рубля"_s, u"процента"_s);
        row(5, u"рублей"_s, u"процентов"_s);
        row(10, u"рублей"_s, u"процентов"_s);
        row(11, u"рублей"_s, u"процентов"_s);
        row(12, u"рублей"_s, u"процентов"_s);
        row(14, u"рублей"_s, u"процентов"_s);
        row(15, u"рублей"_s, u"процентов"_s);
        row(20, u"рублей"_s, u"процентов"_s);
        row(21, u"рубль"_s, u"процент"_s);
        row(22, u"рубля"_s, u"процента"_s);
        row(24, u"рубля"_s, u"процента"_s);
        row(25, u"рублей"_s, u"процентов"_s);
        row(101, u"рубль"_s, u"процент"_s);
        // 111 ends in 11 and 101 in 01, so they differ although both end in 1; 112 and 114 are
        // plural for the same reason.
        row(111, u"рублей"_s, u"процентов"_s);
        row(112, u"рублей"_s, u"процентов"_s);
        row(114, u"рублей"_s, u"процентов"_s);
        row(121, u"рубль"_s, u"процент"_s);
        row(1001, u"рубль"_s, u"процент"_s);
        // Negative numbers are judged by magnitude: -1 as 1, -11 as 11, -22 as 22.
        row(-1, u"рубль"_s, u"процент"_s);
        row(-11, u"рублей"_s, u"процентов"_s);
        row(-22, u"рубля"_s, u"процента"_s);
        // This value has no positive counterpart in 64 bits, so plain negation would overflow; its
        // form has to come from the digits, here a final 8.
        row(std::numeric_limits<qint64>::min(), u"рублей"_s, u"процентов"_s); // ...808
        row(std::numeric_limits<qint64>::max(), u"рублей"_s, u"процентов"_s); // ...807
    }

    void russianWordForms()
    {
        QFETCH(qint64, n);
        QFETCH(QString, ruble);
        QFETCH(QString, percent);

        QCOMPARE(Format::rubleSuffix(n), ruble);
        QCOMPARE(Format::pctSuffix(n), percent);
    }

    void tenths_data()
    {
        QTest::addColumn<qint64>("n");
        QTest::addColumn<QString>("expected");

        QTest::newRow("1") << qint64(1) << u"одна десятая"_s;
        QTest::newRow("2") << qint64(2) << u"две десятых"_s;
        QTest::newRow("3") << qint64(3) << u"три десятых"_s;
        QTest::newRow("5") << qint64(5) << u"пять десятых"_s;
        QTest::newRow("9") << qint64(9) << u"девять десятых"_s;
        // tenthsWord takes its count as it is and does not turn ten tenths into a whole.
        QTest::newRow("10") << qint64(10) << u"десять десятых"_s;
        QTest::newRow("11") << qint64(11) << u"одиннадцать десятых"_s;
        // The noun is feminine, hence "одна" and "две"; the singular "десятая" follows a final 1
        // outside 11, as the row for 11 shows.
        QTest::newRow("21: feminine, singular") << qint64(21) << u"двадцать одна десятая"_s;
        QTest::newRow("22: feminine") << qint64(22) << u"двадцать две десятых"_s;
    }

    void tenths()
    {
        QFETCH(qint64, n);
        QFETCH(QString, expected);

        QCOMPARE(Format::tenthsWord(n), expected);
    }

    void spelledIntegers_data()
    {
        QTest::addColumn<qint64>("n");
        QTest::addColumn<QString>("russian");
        QTest::addColumn<QString>("english");

        QTest::newRow("0") << qint64(0) << u"ноль"_s << u"zero"_s;
        // Without a noun the number is masculine, "один" and "два"; just the thousands inside a
        // larger number are feminine, as in the row for 2000.
        QTest::newRow("1 masculine") << qint64(1) << u"один"_s << u"one"_s;
        QTest::newRow("2 masculine") << qint64(2) << u"два"_s << u"two"_s;
        QTest::newRow("-5") << qint64(-5) << u"минус пять"_s << u"minus five"_s;
        QTest::newRow("21") << qint64(21) << u"двадцать один"_s << u"twenty-one"_s;
        QTest::newRow("101") << qint64(101) << u"сто один"_s << u"one hundred one"_s;
        QTest::newRow("2000 feminine thousands") << qint64(2000) << u"две тысячи"_s << u"two thousand"_s;
        QTest::newRow("2000000") << qint64(2000000) << u"два миллиона"_s << u"two million"_s;
    }

    void spelledIntegers()
    {
        QFETCH(qint64, n);
        QFETCH(QString, russian);
        QFETCH(QString, english);

        QCOMPARE(Format::spellRu(n), russian);
        QCOMPARE(Format::spellEn(n), english);
    }

    // Each thread keeps its own formatters; a second thread gets the same results.
    void formatsOnAnotherThread()
    {
        QStringList results;
        // The worker merely collects texts. A failed QCOMPARE returns from the function it stands
        // in, which here would be the lambda, so the comparison is left to the test itself.
        std::thread worker([&results] {
            results << Format::rub(1234.5) << Format::grams(12.3456) << Format::spellRu(2000)
                    << Format::tenthsWord(21);
        });
        // Joining ends the worker before the list is read, so the list needs no lock.
        worker.join();
        QCOMPARE(results, (QStringList{u"1 234,5 ₽"_s, u"12,35 г"_s, u"две тысячи"_s, u"двадцать одна десятая"_s}));
    }
};

// Starts a QCoreApplication, so no display is needed. The moc output is included below because a
// class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestFormat)
#include "tst_format.moc"

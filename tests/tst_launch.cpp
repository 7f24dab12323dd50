// Command-line switches and the status item's title rule.
#include "app/AppDelegate.h"
#include "app/LaunchOptions.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Feeds argument lists, with the program's path first, to LaunchOptions::parse and compares the
// fields it returns, then checks the text AppDelegate::titleFor makes from a summary and an error.
// The tests come in pairs: a method ending in _data fills a table of columns and named rows, and
// Qt Test runs the method of the same name once for each row, which fetches its values by column
// name. Some argument lists stand in more than one table, checked for their fields in one and for
// their usage error in another, so a change to the parser can show up in several tests.
class LaunchTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test drops the pattern when a test function ends, so it is set before each one and not
    // once for the class. The pattern matches whatever the text is, so a warning logged while
    // parsing fails the row.
    void init() { QTest::failOnWarning(QRegularExpression(u".*"_s)); }

    void arguments_data()
    {
        // The values streamed into a row must follow the order of these columns and have exactly
        // their types, and QFETCH must name the same type again. A mismatch is found when the test
        // runs, not by the compiler.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("demo");
        QTest::addColumn<QString>("path"); // null: no screenshot
        QTest::addColumn<QString>("theme"); // null: no override

        const QString exe = u"/usr/bin/vantelo"_s;
        QTest::newRow("nothing") << QStringList{exe} << false << QString() << QString();
        // Here -v stands for some other switch in front, to show that the position of
        // --screenshot-demo does not matter; what -v itself sets is checked in oneShotSwitches.
        QTest::newRow("demo anywhere") << QStringList{exe, u"-v"_s, u"--screenshot-demo"_s} << true << QString() << QString();
        QTest::newRow("path and dark") << QStringList{exe, u"--screenshot"_s, u"out.png"_s, u"dark"_s} << false
                                       << u"out.png"_s << u"dark"_s;
        QTest::newRow("path alone") << QStringList{exe, u"--screenshot"_s, u"out.png"_s} << false << u"out.png"_s << QString();
        QTest::newRow("system theme") << QStringList{exe, u"--screenshot"_s, u"a.png"_s, u"system"_s} << false
                                      << u"a.png"_s << u"system"_s;
        QTest::newRow("switch last") << QStringList{exe, u"--screenshot"_s} << false << QString() << QString();
        // Theme words are matched with their case: "Dark" leaves the override empty, but the path
        // before it is kept.
        QTest::newRow("capital Dark") << QStringList{exe, u"--screenshot"_s, u"a.png"_s, u"Dark"_s} << false
                                      << u"a.png"_s << QString();
        // The word after the path is used up only when it is a theme. This one is not, so it is
        // still read as a switch and demo becomes true.
        QTest::newRow("other word") << QStringList{exe, u"--screenshot"_s, u"a.png"_s, u"--screenshot-demo"_s} << true
                                    << u"a.png"_s << QString();
        QTest::newRow("second switch ignored")
            << QStringList{exe, u"--screenshot"_s, u"first.png"_s, u"light"_s, u"--screenshot"_s, u"second.png"_s, u"dark"_s}
            << false << u"first.png"_s << u"light"_s;
        // The word right after first.png is "--screenshot", which is no theme, so the first switch
        // has none. The later "dark" belongs to the second switch and must not be borrowed.
        QTest::newRow("first switch without theme wins")
            << QStringList{exe, u"--screenshot"_s, u"first.png"_s, u"--screenshot"_s, u"second.png"_s, u"dark"_s}
            << false << u"first.png"_s << QString();
        QTest::newRow("case-sensitive switch") << QStringList{exe, u"--Screenshot"_s, u"a.png"_s, u"--SCREENSHOT-DEMO"_s}
                                               << false << QString() << QString();
        // One word counts twice here: as the path and as the demo switch. That differs from --help
        // and --follow, which are not seen as switches when they stand in the path's place (see
        // oneShotSwitches_data and followSwitch_data).
        QTest::newRow("path is whatever follows") << QStringList{exe, u"--screenshot"_s, u"--screenshot-demo"_s} << true
                                                  << u"--screenshot-demo"_s << QString();
    }

    void arguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, demo);
        QFETCH(QString, path);
        QFETCH(QString, theme);

        const LaunchOptions options = LaunchOptions::parse(arguments);

        QCOMPARE(options.demo, demo);
        // A null string in the table stands for an empty optional; an empty string that is not
        // null would expect a path that is present but empty.
        QCOMPARE(options.screenshotPath, path.isNull() ? std::nullopt : std::optional<QString>(path));
        QCOMPARE(options.themeOverride.has_value(), !theme.isNull());
        // The optional may be read only when it holds a value. If a theme was expected and is
        // missing, the comparison above has already failed and left the method.
        if (options.themeOverride)
            QCOMPARE(AppThemes::rawValue(*options.themeOverride), theme);
    }

    void greeting_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // One int carries both whether a greeting is there and which one: the test reads 0 or more
        // as present, then compares with 0 to tell the two apart.
        QTest::addColumn<int>("greeting"); // -1 none, 0 morning, 1 evening
        QTest::addColumn<bool>("invalid");
        const QString exe = u"/usr/bin/vantelo"_s;
        QTest::newRow("none") << QStringList{exe} << -1 << false;
        QTest::newRow("morning") << QStringList{exe, u"--greet"_s, u"morning"_s} << 0 << false;
        QTest::newRow("evening after other switches") << QStringList{exe, u"-x"_s, u"--greet"_s, u"evening"_s} << 1 << false;
        QTest::newRow("first switch wins")
            << QStringList{exe, u"--greet"_s, u"evening"_s, u"--greet"_s, u"morning"_s} << 1 << false;
        // A missing word and an unknown one end alike: no greeting, and the invalid flag set. The
        // flag is what tells them from the row "none", where the greeting is empty too.
        QTest::newRow("missing word") << QStringList{exe, u"--greet"_s} << -1 << true;
        QTest::newRow("other word") << QStringList{exe, u"--greet"_s, u"Morning"_s} << -1 << true;
    }

    void greeting()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, greeting);
        QFETCH(bool, invalid);
        const LaunchOptions options = LaunchOptions::parse(arguments);
        QCOMPARE(options.greetingInvalid, invalid);
        QCOMPARE(options.greeting.has_value(), greeting >= 0);
        // Comparing two truth values covers both greetings: for 1 the right side is false, so the
        // parsed greeting must not be morning.
        if (options.greeting)
            QCOMPARE(*options.greeting == LaunchOptions::Greeting::morning, greeting == 0);
        // None of the rows has a screenshot switch, so parsing --greet and its word must leave
        // these two fields untouched.
        QVERIFY(!options.demo);
        QVERIFY(!options.screenshotPath);
    }

    void oneShotSwitches_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("print"); // -1 none, 0 plain, 1 waybar
        QTest::addColumn<bool>("formatInvalid");
        QTest::addColumn<bool>("help");
        QTest::addColumn<bool>("version");
        const QString exe = u"/usr/bin/vantelo"_s;
        QTest::newRow("none") << QStringList{exe} << -1 << false << false << false;
        QTest::newRow("print") << QStringList{exe, u"--print"_s} << 0 << false << false << false;
        // This row and the next differ only in order and expect the same result, so a format given
        // before --print has to be remembered until the whole list is read.
        QTest::newRow("waybar after print") << QStringList{exe, u"--print"_s, u"--format"_s, u"waybar"_s} << 1 << false
                                            << false << false;
        QTest::newRow("waybar before print") << QStringList{exe, u"--format"_s, u"waybar"_s, u"--print"_s} << 1 << false
                                             << false << false;
        QTest::newRow("plain format") << QStringList{exe, u"--print"_s, u"--format"_s, u"plain"_s} << 0 << false
                                      << false << false;
        // The word json is a format for --history but not for --print. The print mode stays set,
        // as plain, so a caller has to look at formatInvalid before it trusts the format.
        QTest::newRow("unknown format") << QStringList{exe, u"--print"_s, u"--format"_s, u"json"_s} << 0 << true
                                        << false << false;
        QTest::newRow("format without a word") << QStringList{exe, u"--print"_s, u"--format"_s} << 0 << true << false
                                               << false;
        QTest::newRow("help") << QStringList{exe, u"--help"_s} << -1 << false << true << false;
        QTest::newRow("short help") << QStringList{exe, u"-h"_s} << -1 << false << true << false;
        QTest::newRow("version") << QStringList{exe, u"--screenshot-demo"_s, u"--version"_s} << -1 << false << false
                                 << true;
        QTest::newRow("-v is --version") << QStringList{exe, u"-v"_s} << -1 << false << false << true;
        // The path takes the word, so help stays false. In the next row the path is a.png and
        // "--version" follows it; that is no theme word, so it still counts as a switch.
        QTest::newRow("screenshot path named --help")
            << QStringList{exe, u"--screenshot"_s, u"--help"_s} << -1 << false << false << false;
        QTest::newRow("theme word is no switch")
            << QStringList{exe, u"--screenshot"_s, u"a.png"_s, u"--version"_s} << -1 << false << false << true;
        // The word after --greet is used up even when it is no greeting, so print stays empty.
        QTest::newRow("greeting word is no switch")
            << QStringList{exe, u"--greet"_s, u"--print"_s} << -1 << false << false << false;
        // Only the spellings the usage shows count: a misspelt switch is no switch at all.
        QTest::newRow("--v is no version") << QStringList{exe, u"--v"_s} << -1 << false << false << false;
        QTest::newRow("-help is no help") << QStringList{exe, u"-help"_s} << -1 << false << false << false;
        QTest::newRow("-print is no print") << QStringList{exe, u"-print"_s} << -1 << false << false << false;
        // The joined spelling changes nothing here: the format stays plain and is not marked
        // invalid. The same list is turned down through the usage error in unknownSwitches.
        QTest::newRow("--format=waybar is no format")
            << QStringList{exe, u"--print"_s, u"--format=waybar"_s} << 0 << false << false << false;
    }

    void oneShotSwitches()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, print);
        QFETCH(bool, formatInvalid);
        QFETCH(bool, help);
        QFETCH(bool, version);
        const LaunchOptions options = LaunchOptions::parse(arguments);
        QCOMPARE(options.print.has_value(), print >= 0);
        if (options.print)
            QCOMPARE(*options.print == LaunchOptions::PrintFormat::waybar, print == 1);
        QCOMPARE(options.formatInvalid, formatInvalid);
        QCOMPARE(options.help, help);
        QCOMPARE(options.version, version);
    }

    void followSwitch_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("follow");
        QTest::addColumn<int>("print"); // -1 none, 0 plain, 1 waybar
        const QString exe = u"/usr/bin/vantelo"_s;
        QTest::newRow("print and follow") << QStringList{exe, u"--print"_s, u"--follow"_s} << true << 0;
        QTest::newRow("follow first, waybar")
            << QStringList{exe, u"--follow"_s, u"--print"_s, u"--format"_s, u"waybar"_s} << true << 1;
        // The follow flag reports the switch as given, even with no --print for it to go with;
        // print stays empty.
        QTest::newRow("follow alone") << QStringList{exe, u"--follow"_s} << true << -1;
        QTest::newRow("screenshot path named --follow")
            << QStringList{exe, u"--screenshot"_s, u"--follow"_s} << false << -1;
    }

    void followSwitch()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, follow);
        QFETCH(int, print);
        const LaunchOptions options = LaunchOptions::parse(arguments);
        QCOMPARE(options.follow, follow);
        QCOMPARE(options.print.has_value(), print >= 0);
        if (options.print)
            QCOMPARE(*options.print == LaunchOptions::PrintFormat::waybar, print == 1);
    }

    // A switch the program does not know (a typing error, say) is a usage error naming it; the
    // words that are values of switches are never switches themselves, a word that does not start
    // with "-" is no switch, and Qt's own switches (with their values) are Qt's.
    void unknownSwitches_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("unknown"); // the switch the error names; empty: no error
        const QString exe = u"/usr/bin/vantelo"_s;
        QTest::newRow("mistyped --history") << QStringList{exe, u"--histroy"_s} << u"--histroy"_s;
        QTest::newRow("mistyped beside a known one") << QStringList{exe, u"--print"_s, u"--folow"_s} << u"--folow"_s;
        QTest::newRow("a short one") << QStringList{exe, u"-x"_s} << u"-x"_s;
        QTest::newRow("case counts") << QStringList{exe, u"--Print"_s} << u"--Print"_s;
        QTest::newRow("a lone dash") << QStringList{exe, u"-"_s} << u"-"_s;
        QTest::newRow("the first unknown is named") << QStringList{exe, u"--a"_s, u"--b"_s} << u"--a"_s;
        QTest::newRow("known ones") << QStringList{exe, u"--print"_s, u"--follow"_s, u"--format"_s, u"waybar"_s}
                                    << QString();
        QTest::newRow("-v") << QStringList{exe, u"-v"_s} << QString();
        // A leading dash does not make a switch of a word in the path's place; the same holds for
        // "-x" after --greet below.
        QTest::newRow("a path after --screenshot") << QStringList{exe, u"--screenshot"_s, u"-shot.png"_s} << QString();
        QTest::newRow("a theme word ignored as before")
            << QStringList{exe, u"--screenshot"_s, u"a.png"_s, u"Dark"_s} << QString();
        QTest::newRow("a word that is no switch") << QStringList{exe, u"stray"_s} << QString();
        QTest::newRow("a word after --greet") << QStringList{exe, u"--greet"_s, u"-x"_s} << QString();
        QTest::newRow("a date after --since")
            << QStringList{exe, u"--history"_s, u"--since"_s, u"2026-12-01"_s} << QString();
        // Qt's switches are accepted with their value as the next word, as here, or joined by "=",
        // as in the next row.
        QTest::newRow("Qt's -platform with its value") << QStringList{exe, u"-platform"_s, u"offscreen"_s} << QString();
        QTest::newRow("Qt's --style=") << QStringList{exe, u"--style=fusion"_s, u"-reverse"_s} << QString();
        QTest::newRow("one dash for a long one") << QStringList{exe, u"-print"_s} << u"-print"_s;
        QTest::newRow("two dashes for a short one") << QStringList{exe, u"--v"_s} << u"--v"_s;
        QTest::newRow("a value after =") << QStringList{exe, u"--print"_s, u"--format=waybar"_s} << u"--format=waybar"_s;
        QTest::newRow("a value for a switch without one") << QStringList{exe, u"--print=yes"_s} << u"--print=yes"_s;
        // The row "Qt's --style=" accepts -reverse alone; with "=1" it is unknown, and the error
        // names the whole word, value included.
        QTest::newRow("Qt's switch without a value after =") << QStringList{exe, u"-reverse=1"_s} << u"-reverse=1"_s;
        // Two dashes do not end the switches: they are reported as an unknown switch themselves,
        // although the --print behind them is a known one.
        QTest::newRow("the end of switches") << QStringList{exe, u"--"_s, u"--print"_s} << u"--"_s;
        // The first "-x" is used up as the word of --greet, so the error can only come from the
        // second.
        QTest::newRow("an unknown after a known one's value")
            << QStringList{exe, u"--greet"_s, u"-x"_s, u"-x"_s} << u"-x"_s;
    }

    void unknownSwitches()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, unknown);
        const LaunchOptions options = LaunchOptions::parse(arguments);
        if (unknown.isEmpty()) {
            // QString compares null and empty as equal, so either passes as no error.
            QCOMPARE(options.usageError, QString());
        } else {
            // The quotation marks are part of the search, so the name must appear whole: an error
            // about "--version" would not pass for "--v". The rest of the wording is left open.
            QVERIFY2(options.usageError.contains(u'"' + unknown + u'"'), qPrintable(options.usageError));
        }
    }

    void title_data()
    {
        // The rows below spell out std::optional even around plain values, since a row accepts
        // only the column's exact type and does not convert a QString or a Summary.
        QTest::addColumn<std::optional<Summary>>("summary");
        QTest::addColumn<std::optional<QString>>("error");
        QTest::addColumn<QString>("title");
        Summary s;
        // In millions this is 1.54612042, which rounds to 1.55 at two decimals, so the row checks
        // rounding up and not mere cutting off, which would give 1.54.
        s.totalValue = 1'546'120.42;
        QTest::newRow("summary") << std::optional<Summary>(s) << std::optional<QString>() << u" 1.55 млн ₽"_s;
        // A known total wins over an error: the title is the same as without one, and the warning
        // sign appears only when there is no summary.
        QTest::newRow("summary and error") << std::optional<Summary>(s) << std::optional<QString>(u"HTTP 500: x"_s)
                                           << u" 1.55 млн ₽"_s;
        QTest::newRow("error only") << std::optional<Summary>() << std::optional<QString>(u"HTTP 500: x"_s) << u" ⚠"_s;
        QTest::newRow("nothing") << std::optional<Summary>() << std::optional<QString>() << u" …"_s;
    }

    void title()
    {
        QFETCH(std::optional<Summary>, summary);
        QFETCH(std::optional<QString>, error);
        QFETCH(QString, title);
        // The rule is called without an AppDelegate object, so no window or status item is needed.
        // The comparison is exact, including the space each title starts with.
        QCOMPARE(AppDelegate::titleFor(summary, error), title);
    }
};

// This main creates a QCoreApplication, so the test runs without a display. The argument lists
// above are plain data handed to parse, so Qt does not take its own switches out of them first.
QTEST_GUILESS_MAIN(LaunchTest)
#include "tst_launch.moc"

#include "app/LaunchOptions.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QSet>

using namespace Qt::StringLiterals;

namespace {

// Qt's own switches (QGuiApplication's and QApplication's), which the application object takes:
// those that take a value (the next word, or after "="), and those that take none. Qt reads them
// with one dash or two.
constexpr QLatin1StringView qtSwitchesWithValue[] = {
    "platform"_L1, "platformpluginpath"_L1, "platformtheme"_L1, "plugin"_L1, "qwindowgeometry"_L1,
    "qwindowicon"_L1, "qwindowtitle"_L1, "session"_L1, "display"_L1, "geometry"_L1, "style"_L1,
    "stylesheet"_L1, "qmljsdebugger"_L1,
};
constexpr QLatin1StringView qtSwitches[] = {"reverse"_L1, "widgetcount"_L1, "nograb"_L1, "dograb"_L1};

// The program's switch that `word`, read as a switch, stands for when it is spelled as the usage
// shows it (with two dashes, -h and -v with one, without "=value"); null when it is not, or when
// it is one of Qt's. `known` is set when the word is spelled right, Qt's (with one dash or two, a
// value after "=" for those that take one) included.
const QCommandLineOption *switchOf(const QString &word, const QList<QCommandLineOption> &own, bool *known)
{
    const qsizetype dashes = word.startsWith(u"--"_s) ? 2 : 1;
    const QStringView spelled = QStringView(word).mid(dashes);
    const qsizetype equals = spelled.indexOf(u'=');
    const QStringView name = equals >= 0 ? spelled.left(equals) : spelled;
    *known = false;
    for (const QCommandLineOption &option : own) {
        for (const QString &optionName : option.names()) {
            if (optionName == name && equals < 0 && dashes == (optionName.size() == 1 ? 1 : 2)) {
                *known = true;
                return &option;
            }
        }
    }
    for (QLatin1StringView qt : qtSwitchesWithValue)
        *known = *known || name == qt;
    for (QLatin1StringView qt : qtSwitches)
        *known = *known || (name == qt && equals < 0);
    return nullptr;
}

} // namespace

LaunchOptions LaunchOptions::parse(const QStringList &arguments)
{
    const QCommandLineOption demo(u"screenshot-demo"_s);
    const QCommandLineOption screenshot(u"screenshot"_s, QString(), u"PATH"_s);
    const QCommandLineOption greet(u"greet"_s, QString(), u"WHICH"_s);
    const QCommandLineOption print(u"print"_s);
    const QCommandLineOption follow(u"follow"_s);
    const QCommandLineOption history(u"history"_s);
    const QCommandLineOption dividends(u"dividends"_s);
    const QCommandLineOption format(u"format"_s, QString(), u"FORMAT"_s);
    const QCommandLineOption since(u"since"_s, QString(), u"DATE"_s);
    const QCommandLineOption help(QStringList{u"h"_s, u"help"_s});
    const QCommandLineOption version(QStringList{u"v"_s, u"version"_s});
    const QList<QCommandLineOption> own{demo,   screenshot, greet, print,   follow,
                                        history, dividends, format, since, help, version};

    QCommandLineParser parser;
    // Qt's switches are single-dash words (-platform NAME): a word is never a cluster of letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(own);
    QList<QCommandLineOption> qt;
    for (QLatin1StringView name : qtSwitchesWithValue)
        qt.append(QCommandLineOption(QString(name), QString(), u"VALUE"_s));
    for (QLatin1StringView name : qtSwitches)
        qt.append(QCommandLineOption(QString(name)));
    parser.addOptions(qt);
    // A missing value leaves the switch set without one, which the checks below answer; unknown
    // and misspelt switches are found below by their words, as the usage error names them.
    parser.parse(arguments);

    // The parser also takes misspelt words for the program's switches ("-print", "--v",
    // "--format=csv"): a switch counts only when one of its words is spelled right, and the first
    // word that is not (a typing error, say, or a switch nobody knows) is named in the usage error.
    // The words the parser took as switches' values are no switches; a lone "-", "--" and the
    // words after it are.
    LaunchOptions options;
    QStringList values;
    for (const QList<QCommandLineOption> &group : {own, qt}) {
        for (const QCommandLineOption &option : group)
            values += parser.values(option);
    }
    QSet<QString> spelledRight;
    for (qsizetype at = 1; at < arguments.size(); ++at) {
        const QString &word = arguments.at(at);
        if (!word.startsWith(u'-'))
            continue;
        if (const qsizetype value = values.indexOf(word); value >= 0) {
            values.removeAt(value);
            continue;
        }
        bool known = false;
        if (const QCommandLineOption *option = switchOf(word, own, &known))
            spelledRight.insert(option->names().constLast());
        if (!known && options.unknownOption.isEmpty())
            options.unknownOption = word;
    }
    const auto isSet = [&](const QCommandLineOption &option) {
        return parser.isSet(option) && spelledRight.contains(option.names().constLast());
    };

    // Anywhere, also as another switch's value.
    options.demo = arguments.contains(u"--screenshot-demo"_s);
    // The first --screenshot: its path, and the theme when the word right after the path is one.
    if (const QStringList paths = parser.values(screenshot); isSet(screenshot) && !paths.isEmpty()) {
        options.screenshotPath = paths.first();
        for (qsizetype at = 1; at + 2 < arguments.size(); ++at) {
            if (arguments.at(at) == u"--screenshot"_s && arguments.at(at + 1) == paths.first()) {
                options.themeOverride = AppThemes::fromRawValue(arguments.at(at + 2));
                break;
            }
        }
    }
    // The first --greet.
    if (isSet(greet)) {
        const QString which = parser.values(greet).value(0);
        if (which == u"morning"_s)
            options.greeting = Greeting::morning;
        else if (which == u"evening"_s)
            options.greeting = Greeting::evening;
        else
            options.greetingInvalid = true;
    }
    options.help = isSet(help);
    options.version = isSet(version);
    const bool printing = isSet(print);
    const bool exporting = isSet(history);
    const bool listingDividends = isSet(dividends);
    const std::optional<QString> formatName =
        isSet(format) ? std::optional(parser.values(format).value(0)) : std::nullopt;
    if (printing) {
        options.print = PrintFormat::plain;
        if (formatName == u"waybar"_s)
            options.print = PrintFormat::waybar;
        else if (formatName && formatName != u"plain"_s)
            options.formatInvalid = true;
    }
    if (exporting) {
        options.history = HistoryFormat::csv;
        if (formatName == u"json"_s)
            options.history = HistoryFormat::json;
        else if (formatName && formatName != u"csv"_s)
            options.formatInvalid = true;
    }
    if (listingDividends) {
        options.dividends = HistoryFormat::csv;
        if (formatName == u"json"_s)
            options.dividends = HistoryFormat::json;
        else if (formatName && formatName != u"csv"_s)
            options.formatInvalid = true;
    }
    options.follow = isSet(follow);

    if (!options.unknownOption.isEmpty()) {
        options.usageError = u"unknown option \""_s + options.unknownOption + u'"';
    } else if (printing && exporting) {
        options.usageError = u"--print and --history do not go together"_s;
    } else if (listingDividends && (printing || exporting)) {
        options.usageError = printing ? u"--print and --dividends do not go together"_s
                                      : u"--history and --dividends do not go together"_s;
    } else if (formatName && !printing && !exporting && !listingDividends) {
        options.formatInvalid = true;
        options.usageError = u"--format goes with --print, --history or --dividends"_s;
    } else if (options.formatInvalid) {
        options.usageError = printing    ? u"--format takes \"plain\" or \"waybar\" with --print"_s
                             : exporting ? u"--format takes \"csv\" or \"json\" with --history"_s
                                         : u"--format takes \"csv\" or \"json\" with --dividends"_s;
    }
    if (isSet(since) && options.usageError.isEmpty()) {
        const QString word = parser.values(since).value(0);
        // A local calendar date, exactly YYYY-MM-DD.
        const QDate date = word.size() == 10 ? QDate::fromString(word, u"yyyy-MM-dd"_s) : QDate();
        if (!exporting)
            options.usageError = u"--since goes with --history"_s;
        else if (!date.isValid())
            options.usageError = u"--since takes a date as YYYY-MM-DD"_s;
        else
            options.since = date;
    }
    return options;
}

QString LaunchOptions::usage()
{
    return u"Usage: vantelo [OPTION]...\n"
           "Shows the total of a brokerage portfolio in the desktop's status area; a click opens the summary.\n"
           "A second start opens the summary of the one already running.\n"
           "\n"
           "  --print                     print the status title and exit: the running program's, else\n"
           "                              after loading the portfolio once (status 1 and the error on\n"
           "                              standard error when there is no total)\n"
           "  --print --format waybar     the same as one JSON object for a waybar custom module\n"
           "  --print --follow            print a line now and another whenever it changes, until the\n"
           "                              reader closes the pipe (for bars that read a running command)\n"
           "  --history                   print the value history kept by the program as CSV and exit\n"
           "                              (with the real amounts, also while amounts are hidden)\n"
           "  --history --format json     the same as a JSON array\n"
           "  --history --since DATE      only from the local date DATE (YYYY-MM-DD) on\n"
           "  --dividends                 print the upcoming dividends kept by the program as CSV and\n"
           "                              exit (asks the broker nothing)\n"
           "  --dividends --format json   the same as a JSON array\n"
           "  --greet morning|evening     speak that greeting now, then exit\n"
           "  --screenshot PATH [THEME]   render the summary to the PNG file PATH and exit;\n"
           "                              THEME is system, light or dark\n"
           "  --screenshot-demo           show demo data instead of loading the portfolio\n"
           "  -h, --help                  show this help and exit\n"
           "  -v, --version               show the version and exit\n"
           "\n"
           "The API token comes from the desktop's Secret Service (saved in the settings), the\n"
           "TINVEST_TOKEN variable or the file ~/.config/vantelo/token.\n"_s;
}

#include "app/LaunchOptions.h"

using namespace Qt::StringLiterals;

namespace {

// Qt's own switches (QGuiApplication's and QApplication's), which the application object takes:
// those that take the next word as their value, and those that take none. Qt reads them with one
// dash or two, and the ones with a value also as "-name=value".
constexpr QLatin1StringView qtSwitchesWithValue[] = {
    "platform"_L1, "platformpluginpath"_L1, "platformtheme"_L1, "plugin"_L1, "qwindowgeometry"_L1,
    "qwindowicon"_L1, "qwindowtitle"_L1, "session"_L1, "display"_L1, "geometry"_L1, "style"_L1,
    "stylesheet"_L1, "qmljsdebugger"_L1,
};
constexpr QLatin1StringView qtSwitches[] = {"reverse"_L1, "widgetcount"_L1, "nograb"_L1, "dograb"_L1};

enum class QtSwitch { none, alone, withValue, withNextValue };

QtSwitch qtSwitch(const QString &argument)
{
    if (!argument.startsWith(u'-'))
        return QtSwitch::none;
    QStringView name = QStringView(argument).mid(argument.startsWith(u"--"_s) ? 2 : 1);
    const qsizetype equals = name.indexOf(u'=');
    const bool valueHere = equals >= 0;
    if (valueHere)
        name = name.left(equals);
    for (QLatin1StringView known : qtSwitchesWithValue) {
        if (name == known)
            return valueHere ? QtSwitch::withValue : QtSwitch::withNextValue;
    }
    for (QLatin1StringView known : qtSwitches) {
        if (name == known && !valueHere)
            return QtSwitch::alone;
    }
    return QtSwitch::none;
}

} // namespace

LaunchOptions LaunchOptions::parse(const QStringList &arguments)
{
    LaunchOptions options;
    options.demo = arguments.contains(u"--screenshot-demo"_s);
    const qsizetype i = arguments.indexOf(u"--screenshot"_s);
    if (i >= 0) {
        if (i + 1 < arguments.size())
            options.screenshotPath = arguments.at(i + 1);
        if (i + 2 < arguments.size())
            options.themeOverride = AppThemes::fromRawValue(arguments.at(i + 2));
    }
    const qsizetype g = arguments.indexOf(u"--greet"_s);
    if (g >= 0) {
        const QString which = g + 1 < arguments.size() ? arguments.at(g + 1) : QString();
        if (which == u"morning"_s)
            options.greeting = Greeting::morning;
        else if (which == u"evening"_s)
            options.greeting = Greeting::evening;
        else
            options.greetingInvalid = true;
    }
    const qsizetype f = arguments.indexOf(u"--format"_s);
    const qsizetype d = arguments.indexOf(u"--since"_s);
    // The words taken as the values of the switches above are never switches themselves.
    const auto isValue = [&](qsizetype at) {
        return (i >= 0 && (at == i + 1 || (at == i + 2 && options.themeOverride))) || (g >= 0 && at == g + 1)
               || (f >= 0 && at == f + 1) || (d >= 0 && at == d + 1);
    };
    const auto has = [&](const QString &name) {
        for (qsizetype at = 1; at < arguments.size(); ++at) {
            if (arguments.at(at) == name && !isValue(at))
                return true;
        }
        return false;
    };
    options.help = has(u"--help"_s) || has(u"-h"_s);
    options.version = has(u"--version"_s) || has(u"-v"_s);
    const bool print = has(u"--print"_s);
    const bool history = has(u"--history"_s);
    const std::optional<QString> formatName =
        f >= 0 && !isValue(f) ? std::optional(f + 1 < arguments.size() ? arguments.at(f + 1) : QString())
                              : std::nullopt;
    if (print) {
        options.print = PrintFormat::plain;
        if (formatName == u"waybar"_s)
            options.print = PrintFormat::waybar;
        else if (formatName && formatName != u"plain"_s)
            options.formatInvalid = true;
    }
    if (history) {
        options.history = HistoryFormat::csv;
        if (formatName == u"json"_s)
            options.history = HistoryFormat::json;
        else if (formatName && formatName != u"csv"_s)
            options.formatInvalid = true;
    }
    options.follow = has(u"--follow"_s);

    // A switch nobody knows (a typing error, say) starts nothing: the first one is named.
    static const QStringList known{u"--screenshot-demo"_s, u"--screenshot"_s, u"--greet"_s, u"--format"_s,
                                   u"--since"_s, u"--help"_s, u"-h"_s, u"--version"_s, u"-v"_s,
                                   u"--print"_s, u"--history"_s, u"--follow"_s};
    for (qsizetype at = 1; at < arguments.size(); ++at) {
        const QString &word = arguments.at(at);
        if (isValue(at) || !word.startsWith(u'-') || known.contains(word))
            continue;
        const QtSwitch qt = qtSwitch(word);
        if (qt == QtSwitch::withNextValue)
            ++at; // its value, whatever it looks like
        if (qt != QtSwitch::none)
            continue;
        options.unknownOption = word;
        break;
    }

    if (!options.unknownOption.isEmpty()) {
        options.usageError = u"unknown option \""_s + options.unknownOption + u'"';
    } else if (print && history) {
        options.usageError = u"--print and --history do not go together"_s;
    } else if (formatName && !print && !history) {
        options.formatInvalid = true;
        options.usageError = u"--format goes with --print or --history"_s;
    } else if (options.formatInvalid) {
        options.usageError = print ? u"--format takes \"plain\" or \"waybar\" with --print"_s
                                   : u"--format takes \"csv\" or \"json\" with --history"_s;
    }
    if (d >= 0 && !isValue(d) && options.usageError.isEmpty()) {
        const QString word = d + 1 < arguments.size() ? arguments.at(d + 1) : QString();
        // A local calendar date, exactly YYYY-MM-DD.
        const QDate date = word.size() == 10 ? QDate::fromString(word, u"yyyy-MM-dd"_s) : QDate();
        if (!history)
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

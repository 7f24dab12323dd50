#include "app/LaunchOptions.h"

using namespace Qt::StringLiterals;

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
    std::optional<PrintFormat> format;
    const qsizetype f = arguments.indexOf(u"--format"_s);
    // The words taken as the values of the switches above are never switches themselves.
    const auto isValue = [&](qsizetype at) {
        return (i >= 0 && (at == i + 1 || (at == i + 2 && options.themeOverride))) || (g >= 0 && at == g + 1)
               || (f >= 0 && at == f + 1);
    };
    const auto has = [&](const QString &name) {
        for (qsizetype at = 1; at < arguments.size(); ++at) {
            if (arguments.at(at) == name && !isValue(at))
                return true;
        }
        return false;
    };
    options.help = has(u"--help"_s) || has(u"-h"_s);
    options.version = has(u"--version"_s);
    if (f >= 0 && !isValue(f)) {
        const QString name = f + 1 < arguments.size() ? arguments.at(f + 1) : QString();
        if (name == u"plain"_s)
            format = PrintFormat::plain;
        else if (name == u"waybar"_s)
            format = PrintFormat::waybar;
        else
            options.formatInvalid = true;
    }
    if (has(u"--print"_s))
        options.print = format.value_or(PrintFormat::plain);
    options.follow = has(u"--follow"_s);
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
           "  --greet morning|evening     speak that greeting now, then exit\n"
           "  --screenshot PATH [THEME]   render the summary to the PNG file PATH and exit;\n"
           "                              THEME is system, light or dark\n"
           "  --screenshot-demo           show demo data instead of loading the portfolio\n"
           "  -h, --help                  show this help and exit\n"
           "      --version               show the version and exit\n"
           "\n"
           "The API token comes from the desktop's Secret Service (saved in the settings), the\n"
           "TINVEST_TOKEN variable or the file ~/.config/vantelo/token.\n"_s;
}

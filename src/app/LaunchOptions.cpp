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
    return options;
}

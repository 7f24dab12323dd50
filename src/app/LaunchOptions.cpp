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
    return options;
}

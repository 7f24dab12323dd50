#pragma once

#include "core/Localization.h"

#include <QString>
#include <QStringList>

#include <optional>

// What the command line asks for. Switches are compared exactly and case-sensitively; the
// program's own path (the first argument) takes part in the scan like any other argument.
//   --screenshot-demo             anywhere: demo data, the store is not started
//   --screenshot PATH [THEME]     first occurrence only: render the panel to PATH, then quit;
//                                 THEME "system" | "light" | "dark" overrides the appearance
//   --greet morning|evening       first occurrence only: speak that greeting now, then quit
//   --print [--format waybar]     print the status title (or waybar's JSON), then quit
//   --follow                      with --print: a line now and one each time the title changes
//   --help, -h / --version, -v    anywhere: print the usage or the version, then quit
struct LaunchOptions {
    enum class Greeting { morning, evening };
    enum class PrintFormat { plain, waybar };

    bool demo = false;
    std::optional<QString> screenshotPath;
    std::optional<AppTheme> themeOverride;
    std::optional<Greeting> greeting;
    // --greet without "morning" or "evening" after it.
    bool greetingInvalid = false;
    std::optional<PrintFormat> print;
    // --format without a known format after it (with or without --print).
    bool formatInvalid = false;
    // --follow: keep printing (only together with --print).
    bool follow = false;
    bool help = false;
    bool version = false;

    static QString usage();

    static LaunchOptions parse(const QStringList &arguments);
};

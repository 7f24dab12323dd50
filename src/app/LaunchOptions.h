#pragma once

#include "core/BarStatus.h"
#include "core/Localization.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>

// What the command line asks for, read with QCommandLineParser. Switches are spelled exactly as
// below (case-sensitively, "--name value", never "--name=value"); a switch that takes a value
// takes the next word, whatever it is, and that word is no switch.
//   --screenshot-demo             anywhere: demo data, the store is not started
//   --screenshot PATH [THEME]     first occurrence only: render the panel to PATH, then quit;
//                                 THEME "system" | "light" | "dark" overrides the appearance
//   --greet morning|evening       first occurrence only: speak that greeting now, then quit
//   --print [--format waybar]     print the status title (or waybar's JSON), then quit
//   --follow                      with --print: a line now and one each time the title changes
//   --history [--format csv|json] [--since YYYY-MM-DD]
//                                 print the long value history (from that local date on), then quit;
//                                 the real amounts, also while amounts are hidden (an explicit export)
//   --dividends [--format csv|json]
//                                 print the upcoming dividends kept by the program, then quit
//   --help, -h / --version, -v    anywhere: print the usage or the version, then quit
// Any other word that starts with "-" and is no switch's value is an unknown option (a usage
// error), a lone "-" and "--" included, except Qt's own switches (-platform NAME, --style=NAME,
// -reverse, ...), which Qt takes.
struct LaunchOptions {
    enum class Greeting { morning, evening };
    using PrintFormat = BarStatus::LineFormat;
    enum class HistoryFormat { csv, json };

    bool demo = false;
    std::optional<QString> screenshotPath;
    std::optional<AppTheme> themeOverride;
    std::optional<Greeting> greeting;
    // --greet without "morning" or "evening" after it.
    bool greetingInvalid = false;
    std::optional<PrintFormat> print;
    // --history, with its format (csv unless --format json) and the local date from which on.
    std::optional<HistoryFormat> history;
    std::optional<QDate> since;
    // --dividends, with its format (csv unless --format json).
    std::optional<HistoryFormat> dividends;
    // --format without a format after it that goes with the command (plain or waybar with
    // --print, csv or json with --history), or without either command.
    bool formatInvalid = false;
    // Why the switches do not go together (status 2 with this message): an unknown option, a
    // format or a date that does not fit, --since without --history, --print with --history.
    // Empty when they do.
    QString usageError;
    // The first unknown option (then the usage text follows the message); empty when none.
    QString unknownOption;
    // --follow: keep printing (only together with --print).
    bool follow = false;
    bool help = false;
    bool version = false;

    static QString usage();

    static LaunchOptions parse(const QStringList &arguments);
};

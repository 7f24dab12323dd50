#pragma once

#include <QString>

#include <optional>

// What a status bar shows of the portfolio: the title, its tooltip and whether it is an error.
// The running program publishes it on the session bus and `--print` prints it (the running
// program's, or that of a load of its own), so both read and write this one value.
struct BarStatus {
    // How `--print` writes it: the title alone, or waybar's custom-module object.
    enum class LineFormat { plain, waybar };

    // The status item's title without its leading spacer: the total, "⚠" or "…".
    QString title;
    // The accounts and the day's change, or why there is no total.
    QString tooltip;
    // "ok", or "error" when there is no total to show (the tooltip then says why).
    QString cssClass;
    // The total, when it may be told (not while amounts are hidden).
    double total = 0;
    bool hasTotal = false;
    // Milliseconds since 1970 of the last successful load; 0 when there was none.
    qint64 lastUpdated = 0;

    // Whether the state is final for a one-shot reader: a loaded summary (its total shown or
    // hidden) or an error. The "…" of a first load still under way is not.
    bool isSettled() const { return hasTotal || lastUpdated != 0 || cssClass == errorClass(); }
    bool isError() const { return cssClass == errorClass(); }

    // The line `--print` writes: the title, or waybar's custom-module object (text, tooltip,
    // class; one line, no percentage), whose text and tooltip are markup-safe ("&", "<" and ">"
    // escaped: waybar reads them as Pango markup).
    QString line(LineFormat format) const;

    // The title's rule, for the status item and the bars alike: the total in its short form
    // (masked when `hideAmounts`) whenever there is one, else "⚠" after a failure, else "…".
    static QString titleFor(std::optional<double> total, bool failed, bool hideAmounts = false);

    static QString okClass() { return QStringLiteral("ok"); }
    static QString errorClass() { return QStringLiteral("error"); }

    bool operator==(const BarStatus &) const = default;
};

#pragma once

#include "app/LaunchOptions.h"
#include "portfolio/Summary.h"

#include <QString>

#include <optional>

class PortfolioStore;

// What a status bar shows of the portfolio: the title, its tooltip and whether it is an error.
// The running program publishes it on the session bus and `--print` prints it, so both are made
// here from the same store state.
struct BarStatus {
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
    QString line(LaunchOptions::PrintFormat format) const;

    // From a summary and an error. `missingReason` is the tooltip when there is neither a summary
    // nor an error and `settled` (the load ended without one: no token, another broker).
    // `hideAmounts`: every amount is masked and the total is not told.
    static BarStatus of(const std::optional<Summary> &summary, const std::optional<QString> &error,
                        const QString &missingReason, bool settled, qint64 lastUpdated = 0,
                        bool hideAmounts = false);
    // The store's current state; `settled` as above.
    static BarStatus of(const PortfolioStore &store, bool settled);

    static QString okClass() { return QStringLiteral("ok"); }
    static QString errorClass() { return QStringLiteral("error"); }
};

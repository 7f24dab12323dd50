#pragma once

#include "app/LaunchOptions.h"
#include "portfolio/DividendCalendar.h"

#include <QByteArray>
#include <QDate>
#include <QList>

#include <functional>

class LongHistory;

// vantelo --dividends: the upcoming dividends the running program has kept (its state database,
// read only: no request, no display, no secret store), as the popover lists them, one row each.
//
// CSV (RFC 4180, CRLF): the header
// "ticker,instrumentId,recordDate,lastBuyDate,paymentDate,perShare,currency,pieces,expectedRub",
// dates as YYYY-MM-DD (empty when not known), numbers with a dot; expectedRub rounded to kopecks,
// empty when another currency's price is not known.
// JSON: one array of objects with the same members (unknown dates and amounts null), on one line.
namespace DividendsCommand {

QByteArray csv(const QList<DividendRow> &rows);
QByteArray json(const QList<DividendRow> &rows);

// Prints the rows upcoming from `today` with `out`; 0, or 1 with a message through `error` when
// the database cannot be read.
int run(LongHistory &history, LaunchOptions::HistoryFormat format, const QDate &today,
        const std::function<void(const QByteArray &)> &out, const std::function<void(const QString &)> &error);

} // namespace DividendsCommand

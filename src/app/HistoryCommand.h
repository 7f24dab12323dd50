#pragma once

#include "app/LaunchOptions.h"
#include "portfolio/LongHistory.h"

#include <QByteArray>
#include <QDate>
#include <QList>

#include <functional>
#include <optional>

// vantelo --history: the long value history as CSV or JSON on standard output, read from its file
// alone (no display, no request, no secret store).
//
// CSV (RFC 4180: CRLF line ends; a field with a comma, a quote or a line break is quoted, its
// quotes doubled): the header "time,total" and one column per account ever recorded, in the
// order they were first seen, titled with the account's name (and " (id)" when another account
// has the same name); then one row per point: the time in ISO 8601 UTC, the amounts with a dot
// and two decimals, an empty cell where the point has no value for the account (points copied
// from the 48-hour series have none).
// JSON: one array of {"time": "…Z", "total": number, "accounts": {"<id>": {"name": text,
// "total": number}}}, amounts rounded to kopecks, on one line.
namespace HistoryCommand {

QByteArray csv(const QList<LongHistory::Account> &accounts, const QList<LongHistory::Sample> &samples);
QByteArray json(const QList<LongHistory::Sample> &samples);

// A CSV field as RFC 4180 writes it (quoted when it holds a comma, a quote or a line break), and
// an amount rounded to kopecks: the rules the program's exports share.
QString csvField(const QString &text);
double kopecks(double value);

// The first moment of a local calendar day, in milliseconds since 1970.
qint64 startOfLocalDay(const QDate &date);

// Prints the history (from `since` on) with `out`; 0, or 1 with a message through `error` when
// there is no history file to read.
int run(LongHistory &history, LaunchOptions::HistoryFormat format, const std::optional<QDate> &since,
        const std::function<void(const QByteArray &)> &out, const std::function<void(const QString &)> &error);

} // namespace HistoryCommand

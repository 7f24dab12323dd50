#pragma once

#include "settings/Keys.h"

#include <QList>
#include <QString>

#include <optional>

// A short value history kept in the preferences, from which the 24-hour change is derived. Two
// series use it: the portfolio total ("portfolio.history") and the gold price per gram
// ("gold.history.price"); every function takes the series' preference (Keys::portfolioHistory,
// Keys::goldPriceHistory).
//
// Stored form: under the key, a byte string holding UTF-8 JSON, an array of {"t": seconds since
// 1970, "v": value} objects, oldest first. Points are at least 300 s apart while the clock runs
// forward, and a recording drops points more than 48 h old. Every call reads the series afresh
// and reads the time once, from Clock.
namespace ValueHistory {

// One stored point.
struct Snapshot
{
    double t = 0; // when it was recorded, seconds since 1970 (UTC), with fractions
    double v = 0; // the value

    friend bool operator==(const Snapshot &, const Snapshot &) = default;
};

// The change of a current value against the 24-hour base.
struct Change24h
{
    double amount = 0;  // current − base, in the unit of the series
    double percent = 0; // amount / base × 100; 0 when the base is 0
};

// The stored series in stored order; empty when nothing usable is stored (no value, not a byte
// string, not a JSON array of objects with numeric "t" and "v").
QList<Snapshot> loadHistory(const Keys::Bytes &series);

// Replaces the stored series. When a point holds a non-finite number nothing is stored and the
// previous series stays as it was.
void saveHistory(const Keys::Bytes &series, const QList<Snapshot> &points);

// Adds `value`: overwrites the last point's value when that point is less than 300 s old (also
// when it lies in the future), otherwise appends a point stamped now; then drops the points
// more than 48 h old and stores the result. A non-finite value changes nothing.
void recordHistory(const Keys::Bytes &series, double value);

// The change of `current` against the newest point at least 24 h old (the first of several with
// that time); absent when no point is that old. The base may be much older than 24 h.
std::optional<Change24h> change24hStats(const Keys::Bytes &series, double current);

// Hours until the first stored point becomes 24 h old; absent when the series is empty or that
// point is already 24 h old or older.
std::optional<double> historyRemainingHours(const Keys::Bytes &series);

} // namespace ValueHistory

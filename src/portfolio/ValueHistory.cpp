/*
 * Keeps each series as one JSON document that is read whole, changed in memory and written back
 * whole. A recording loads the series, merges or appends the new point, prunes and saves; the two
 * queries load and compute without writing. No copy is held between calls, so recordings of one
 * series must follow one another, each saving before the next one loads. Recording relies on the
 * last point being the latest and the remaining hours on the first being the oldest, while the
 * 24-hour base is searched for by time.
 */
#include "portfolio/ValueHistory.h"

#include "core/Clock.h"
#include "settings/Config.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QVariant>

#include <cmath>

using namespace Qt::StringLiterals;

namespace ValueHistory {

namespace {

constexpr double minSpacingSeconds = 300;
// Twice the base age, so a point that has just become 24 h old can serve as a base for another day
// before a recording drops it.
constexpr double retentionSeconds = 48 * 3600;
constexpr double baseAgeSeconds = 24 * 3600;

const QString tField = u"t"_s;
const QString vField = u"v"_s;

} // namespace

QList<Snapshot> loadHistory(const Keys::Bytes &key)
{
    const std::optional<QByteArray> bytes = Config::read(key);
    if (!bytes)
        return {};

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return {};

    const QJsonArray array = document.array();
    QList<Snapshot> series;
    series.reserve(array.size());
    for (const QJsonValue &element : array) {
        if (!element.isObject())
            return {};
        const QJsonObject object = element.toObject();
        const QJsonValue t = object.value(tField);
        const QJsonValue v = object.value(vField);
        // One bad element voids the whole series instead of being skipped, and the next recording
        // then starts a new series over it.
        if (!t.isDouble() || !v.isDouble())
            return {};
        series.append(Snapshot{t.toDouble(), v.toDouble()});
    }
    return series;
}

void saveHistory(const Keys::Bytes &key, const QList<Snapshot> &points)
{
    // The JSON writer would turn a non-finite number into null; such a series is not written.
    QJsonArray array;
    for (const Snapshot &point : points) {
        if (!std::isfinite(point.t) || !std::isfinite(point.v))
            return;
        array.append(QJsonObject{{tField, point.t}, {vField, point.v}});
    }
    // The writer prints the shortest text that reads back to the same double.
    Config::write(key, QJsonDocument(array).toJson(QJsonDocument::Compact));
}

void recordHistory(const Keys::Bytes &key, double value)
{
    if (!std::isfinite(value))
        return;

    const double now = Clock::nowSeconds();
    // Overwriting keeps the old time, so frequent recordings cannot put off the next point: with
    // the last point at t = 1000, a recording at 1299 replaces its value and one at 1300 appends.
    QList<Snapshot> series = loadHistory(key);

    // A negative age (the clock was set back) also counts as "too recent": the last point keeps
    // its time and takes the new value, so the stored order never changes.
    if (!series.isEmpty() && now - series.last().t < minSpacingSeconds)
        series.last().v = value;
    else
        series.append(Snapshot{now, value});

    // The limit is strict: a point exactly 172800 s old stays. The point just written is less than
    // 300 s old, so the series saved here has at least that one.
    series.removeIf([now](const Snapshot &point) { return now - point.t > retentionSeconds; });
    saveHistory(key, series);
}

std::optional<Change24h> change24hStats(const Keys::Bytes &key, double current)
{
    const double now = Clock::nowSeconds();
    const QList<Snapshot> series = loadHistory(key);
    const double cutoff = now - baseAgeSeconds;

    // Points into `series`, which therefore has to outlive it. With points 30, 25 and 23 h old,
    // the one of 25 h is chosen.
    const Snapshot *base = nullptr;
    for (const Snapshot &point : series) {
        if (point.t <= cutoff && (!base || point.t > base->t))
            base = &point;
    }
    if (!base)
        return std::nullopt;

    Change24h change;
    change.amount = current - base->v;
    // The test for 0 avoids a division by zero. A base of 200 and a current value of 210 give an
    // amount of 10 and 5 percent.
    change.percent = base->v == 0 ? 0 : change.amount / base->v * 100;
    return change;
}

std::optional<double> historyRemainingHours(const Keys::Bytes &key)
{
    const QList<Snapshot> series = loadHistory(key);
    if (series.isEmpty())
        return std::nullopt;

    const double now = Clock::nowSeconds();
    // A first point 6 h old gives 18. At exactly 24 h the result is 0, which is reported as
    // absent, just as an empty series is.
    const double remaining = 24 - (now - series.first().t) / 3600;
    if (remaining > 0)
        return remaining;
    return std::nullopt;
}

} // namespace ValueHistory

// 7.: the main thread's share of the long value history, in a year's database.
#include "Figures.h"
#include "Measure.h"
#include "Programs.h"

#include "portfolio/LongHistory.h"
#include "settings/Preferences.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>

#include <cmath>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace Bench {

// The long value history of a year's use in the home's state folder: a point a day for a year,
// then a load a minute for the last 48 hours. Returns the number of points.
int seedHistory(const QString &home)
{
    Preferences::setSharedFilePath(home + u"/config/vantelo/preferences.json"_s);
    LongHistory history(home + u"/state/vantelo/history.sqlite"_s);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    constexpr qint64 minuteMs = 60'000;
    constexpr qint64 dayMs = 24 * 60 * minuteMs;
    QList<qint64> times;
    for (int day = 365; day >= 3; --day)
        times << now - day * dayMs;
    for (int minute = 48 * 60; minute >= 1; --minute)
        times << now - minute * minuteMs;
    int recorded = 0;
    for (qsizetype i = 0; i < times.size(); ++i) {
        const double total = 1'200'000 + 300'000.0 * double(i) / double(times.size()) + 20'000 * std::sin(double(i) / 40);
        recorded += history.record(LongHistory::Sample{
                        times[i], total, {{u"A1"_s, u"Счёт 1"_s, total * 0.8}, {u"A2"_s, u"Счёт 2"_s, total * 0.2}}})
                        ? 1
                        : 0;
    }
    Preferences::setSharedFilePath(QString());
    return recorded;
}

// 7. What the main thread spends on the long history in the year's database (a copy of it): the
// opening after prepareInBackground, the first recording, the later ones and the chart's query.
void historyCosts(const QString &home)
{
    const QString path = home + u"/history-copy.sqlite"_s;
    QFile::remove(path);
    QFile::copy(home + u"/state/vantelo/history.sqlite"_s, path);
    Preferences::setSharedFilePath(home + u"/config/vantelo/preferences.json"_s);
    QList<double> opening, first, later, chart;
    for (int run = 0; run < runs; ++run) {
        LongHistory history(path);
        history.prepareInBackground();
        spin(500);
        QElapsedTimer clock;
        clock.start();
        history.open();
        opening << clock.nsecsElapsed() / 1e6;
        const qint64 now = QDateTime::currentMSecsSinceEpoch() + run * 5 * 60'000;
        for (int load = 0; load < 5; ++load) {
            clock.restart();
            history.record(LongHistory::Sample{now + load * 60'000, 1'500'000.0 + load,
                                               {{u"A1"_s, u"Счёт 1"_s, 1'200'000}, {u"A2"_s, u"Счёт 2"_s, 300'000}}});
            (load == 0 ? first : later) << clock.nsecsElapsed() / 1e6;
        }
        clock.restart();
        const QList<HistoryPoint> points = history.totals(std::nullopt, now + 5 * 60'000, 306);
        chart << clock.nsecsElapsed() / 1e6;
        if (points.size() < 100)
            std::printf("  (the chart's query found %lld points)\n", qlonglong(points.size()));
    }
    Preferences::setSharedFilePath(QString());
    std::printf("%-44s %8.2f ms\n", "7. value history: opening (checked beside)", median(opening));
    std::printf("%-44s %8.2f ms\n", "   the first load recorded", median(first));
    std::printf("%-44s %8.2f ms\n", "   later loads recorded", median(later));
    std::printf("%-44s %8.2f ms\n", "   the chart's query, all, 306 columns", median(chart));
}

} // namespace Bench

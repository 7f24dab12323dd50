// Any bytes as the stored value history. Reading, the 24-hour change and the remaining hours never
// fail; a recording afterwards always leaves a readable series that ends with the recorded value
// and holds no point more than 48 hours old.

#include "FuzzSupport.h"

#include "portfolio/ValueHistory.h"
#include "core/Clock.h"
#include "settings/Keys.h"
#include "settings/Preferences.h"

#include <QDateTime>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr Keys::Bytes kKey = Keys::portfolioHistory;
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Preferences::setSharedFilePath(Fuzz::workDir() + u"/preferences.json"_s);
    Clock::setNowFunction([] { return kNow; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Preferences::shared().setValue(QString(kKey.name), QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));

    const QList<ValueHistory::Snapshot> loaded = ValueHistory::loadHistory(kKey);
    if (ValueHistory::change24hStats(kKey, 1000))
        FUZZ_CHECK(!loaded.isEmpty(), "a 24-hour change without a stored point");
    if (const auto hours = ValueHistory::historyRemainingHours(kKey))
        FUZZ_CHECK(*hours > 0, "remaining hours %f", *hours);

    const double now = kNow.toMSecsSinceEpoch() / 1000.0;
    ValueHistory::recordHistory(kKey, 1234.5);
    const QList<ValueHistory::Snapshot> recorded = ValueHistory::loadHistory(kKey);
    FUZZ_CHECK(!recorded.isEmpty(), "nothing recorded over %lld stored points", qlonglong(loaded.size()));
    FUZZ_CHECK(recorded.last().v == 1234.5, "the last point holds %f", recorded.last().v);
    for (const ValueHistory::Snapshot &point : recorded)
        FUZZ_CHECK(now - point.t <= 48 * 3600, "a point from %f kept", point.t);
    return 0;
}

/*
 * Gives the current time from one replaceable function, or from the UTC system clock while none is
 * set.
 */
#include "core/Clock.h"

namespace {
std::function<QDateTime()> &source()
{
    static std::function<QDateTime()> fn;
    return fn;
}
} // namespace

namespace Clock {

QDateTime now()
{
    const auto &fn = source();
    return fn ? fn() : QDateTime::currentDateTimeUtc();
}

double nowSeconds()
{
    // Dividing by 1000.0 keeps the fraction: 1500 ms gives 1.5.
    return static_cast<double>(now().toMSecsSinceEpoch()) / 1000.0;
}

void setNowFunction(std::function<QDateTime()> now)
{
    source() = std::move(now);
}

} // namespace Clock

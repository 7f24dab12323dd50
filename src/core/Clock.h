#pragma once

#include <QDateTime>

#include <functional>

// The program's one source of "now". Tests replace it to move time without waiting.
namespace Clock {
QDateTime now();
// Seconds since 1970 as a double, with millisecond resolution.
double nowSeconds();
// Replaces the time source; an empty function restores the system clock.
void setNowFunction(std::function<QDateTime()> now);
} // namespace Clock

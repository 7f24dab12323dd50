#pragma once

#include "portfolio/Summary.h"

#include <cstdint>

// Deterministic made-up portfolio for presentation pictures: every call gives the same numbers
// (only updatedAt differs).
namespace DemoData {

// A 64-bit linear congruential generator; next() returns the whole new state.
struct Seeded {
    std::uint64_t s;
    std::uint64_t next();
    // An integer in [0, bound), bound > 0: the unbiased multiply-and-keep-the-high-half method.
    std::uint64_t below(std::uint64_t bound);
    // A double uniformly from the closed range [lo, hi].
    double uniform(double lo, double hi);
};

inline constexpr std::uint64_t seed = 0x5EED2026;

Summary summary();

} // namespace DemoData

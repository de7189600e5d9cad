// Conversions of values that may come from outside (a host's region record, a damaged file) to
// 64-bit integers without undefined behaviour: out-of-range values saturate.
#pragma once
#include <cmath>
#include <cstdint>
#include <limits>

namespace ds {

// A double to int64_t, truncated toward zero; beyond the 64-bit range the nearest end, NaN 0.
inline int64_t SaturatingInt64(double v) {
    if (!(v == v)) return 0;
    if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

// A double to the nearest int64_t (halves away from zero), saturating as SaturatingInt64 does.
inline int64_t SaturatingRoundInt64(double v) {
    if (!(v == v)) return 0;
    if (v >= 9223372036854775807.5) return std::numeric_limits<int64_t>::max();
    if (v <= -9223372036854775808.5) return std::numeric_limits<int64_t>::min();
    return std::llround(v);
}

// A double to uint64_t, truncated toward zero; negative values and NaN give 0, values beyond the
// range the largest uint64_t.
inline uint64_t SaturatingUInt64(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(v);
}

// a + b, held at the nearest end of the 64-bit range instead of overflowing.
inline int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace ds

/*
 * Tests the four fields one by one first, so that the sums formed from them afterwards cannot
 * overflow or become NaN.
 */
#include "host/HostRegion.h"

#include <cmath>
#include <initializer_list>

bool HostRegionFitsCapture(const VAudioRegion& region) {
    for (double v : {region.offset, region.length, region.start, region.end})
        if (!std::isfinite(v) || std::fabs(v) > kLargestHostSample) return false;
    if (region.length < 0.0 || region.start < 0.0 || region.start > region.end) return false;
    const double position = region.offset + region.start;
    return std::fabs(position) <= kLargestHostSample && std::fabs(position + region.length) <= kLargestHostSample;
}

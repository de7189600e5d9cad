/*
 * Maps feature-frame positions to graph pixels and back with one linear formula in double
 * arithmetic. The unsigned and signed scales share that formula and differ in how they fit the
 * truncated result into 64 bits; the waypoint pair picks a track's scale and forwards to it.
 */
#include "lists/MarkScales.h"

#include <cmath>

#include "platform/Assert.h"

int32_t CMarkScale::ToPixel(double position) const {
    // With origin 10, no trace offset, view start 100, length 200 and width 400, position 150
    // gives 10 + 50 / 200 * 400 = 110.
    const double x =
        m_nPixelOrigin + (position + m_dTraceOffset - m_dViewStart) / m_dViewLength * m_dViewWidth;
    // NaN (0 / 0) compares false with both clamps below, so it must be caught before the cast.
    if (std::isnan(x)) return m_nPixelOrigin;
    if (x > 32767.0) return 32767;
    if (x < -32768.0) return -32768;
    return static_cast<int32_t>(x);
}

double CMarkScale::PositionOf(int32_t pixel) const {
    return (static_cast<double>(pixel) - m_nPixelOrigin) * m_dViewLength / m_dViewWidth + m_dViewStart -
           m_dTraceOffset;
}

uint64_t CUnsignedMarkScale::ToSample(int32_t pixel) const {
    const double p = std::trunc(PositionOf(pixel));
    // A pixel left of frame 0 (the trace starts right of the view's left edge) is frame 0, not a
    // wrapped-around huge frame number.
    if (!(p > 0.0)) return 0;
    // This is 2^64, since UINT64_MAX itself has no exact double.
    if (p >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<uint64_t>(p);
}

int64_t CPlayAreaScale::ToSample(int32_t pixel) const {
    const double p = std::trunc(PositionOf(pixel));
    if (std::isnan(p)) return 0;
    if (p >= 9223372036854775808.0) return INT64_MAX;
    if (p < -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(p);
}

void CWaypointScales::SetTrack(WaypointTrack nTrack, const CWaypointScale& scale) {
    DS_ASSERT(nTrack == Guide || nTrack == Dub);
    m_Scales[nTrack] = scale;
}

const CWaypointScale& CWaypointScales::GetTrack(WaypointTrack nTrack) const {
    DS_ASSERT(nTrack == Guide || nTrack == Dub);
    return m_Scales[nTrack];
}

int32_t CWaypointScales::ToPixel(WaypointTrack nTrack, uint64_t position) const {
    return GetTrack(nTrack).ToPixel(position);
}

uint64_t CWaypointScales::ToSample(WaypointTrack nTrack, int32_t pixel) const {
    return GetTrack(nTrack).ToSample(pixel);
}

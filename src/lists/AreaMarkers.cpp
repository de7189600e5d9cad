/*
 * Keeps a list of sample ranges, each with its two ends also held as pixels, and finds the range
 * at or next to a point. Rescale works the pixels out again from the samples and has to run after
 * the scale changes, because the pixel searches read the stored pixels and not the scale.
 * AddMarker orders and clips the ends of a new range, whereas SetSample and SetPixel on a marker
 * do neither.
 */
#include "lists/AreaMarkers.h"

#include <algorithm>
#include <utility>

#include "platform/Assert.h"

// ---------------------------------------------------------------------------------------------
// CAreaMarkerT

template <typename TPos, typename TScale>
void CAreaMarkerT<TPos, TScale>::SetSample(bool isStart, TPos position, const TScale* scale) {
    const int32_t pixel = scale != nullptr ? scale->ToPixel(position) : 0;
    if (isStart) {
        m_nStart = position;
        m_nStartPixel = pixel;
    } else {
        m_nEnd = position;
        m_nEndPixel = pixel;
    }
}

template <typename TPos, typename TScale>
void CAreaMarkerT<TPos, TScale>::SetPixel(bool isStart, int32_t pixel, const TScale* scale) {
    if (isStart) {
        m_nStartPixel = pixel;
        // Without a scale only the pixel moves; the sample keeps its old value, and the next
        // Rescale overwrites the pixel from it.
        if (scale != nullptr) m_nStart = scale->ToSample(pixel);
    } else {
        m_nEndPixel = pixel;
        if (scale != nullptr) m_nEnd = scale->ToSample(pixel);
    }
}

template <typename TPos, typename TScale>
void CAreaMarkerT<TPos, TScale>::Rescale(const TScale* scale) {
    m_nStartPixel = scale != nullptr ? scale->ToPixel(m_nStart) : 0;
    m_nEndPixel = scale != nullptr ? scale->ToPixel(m_nEnd) : 0;
}

// ---------------------------------------------------------------------------------------------
// CAreaMarkersT

template <typename TMarker>
typename CAreaMarkersT<TMarker>::Position CAreaMarkersT<TMarker>::Clip(Position position) const {
    return std::min(m_nHigh, std::max(position, m_nLow));
}

template <typename TMarker>
int CAreaMarkersT<TMarker>::AddMarker(Position a, Position b, const Scale* scale) {
    // The ends may come in either order: with limits 0 and 100, a = 120 and b = 30 become 30..100.
    const Position s = Clip(std::min(a, b));
    const Position e = Clip(std::max(a, b));
    TMarker mark;
    mark.SetSample(true, s, scale);
    mark.SetSample(false, e, scale);
    size_t at = 0;
    while (at < m_Markers.size() && m_Markers[at].GetStart() <= e) ++at;
    m_Markers.insert(m_Markers.begin() + static_cast<std::ptrdiff_t>(at), mark);
    return static_cast<int>(at);
}

template <typename TMarker>
void CAreaMarkersT<TMarker>::DeleteMarker(int index) {
    if (index < 0 || index >= GetCount()) return;
    m_Markers.erase(m_Markers.begin() + index);
}

template <typename TMarker>
void CAreaMarkersT<TMarker>::Rescale(const Scale* scale) {
    for (TMarker& m : m_Markers) m.Rescale(scale);
}

template <typename TMarker>
int CAreaMarkersT<TMarker>::InMarker(int32_t pixel) const {
    // Going backwards, the later of two overlapping markers is found. The end pixel is outside, so
    // a marker of zero width is never hit.
    for (int i = GetCount() - 1; i >= 0; --i) {
        const TMarker& m = m_Markers[static_cast<size_t>(i)];
        if (m.GetStartPixel() <= pixel && pixel < m.GetEndPixel()) return i;
    }
    return -1;
}

template <typename TMarker>
int CAreaMarkersT<TMarker>::InMarkerSample(Position position) const {
    for (int i = 0; i < GetCount(); ++i) {
        const TMarker& m = m_Markers[static_cast<size_t>(i)];
        if (m.GetStart() <= position && position < m.GetEnd()) return i;
    }
    return -1;
}

template <typename TMarker>
int CAreaMarkersT<TMarker>::FirstMarker(int32_t pixel) const {
    for (int i = 0; i < GetCount(); ++i) {
        const TMarker& m = m_Markers[static_cast<size_t>(i)];
        // The first test adds the zero-width marker at the pixel itself, for example 10..10 at
        // pixel 10, which the second one misses.
        if (m.GetStartPixel() >= pixel || m.GetEndPixel() > pixel) return i;
    }
    return -1;
}

template <typename TMarker>
void CAreaMarkersT<TMarker>::GetWaypointLimits(int32_t pixel, int32_t* low, int32_t* high) const {
    // With markers 10..20 and 40..50, pixel 30 gives 20 and 40. A marker around the pixel sets
    // neither limit, and an empty list gives 0 and INT32_MAX. Stopping at the first marker to the
    // right relies on the list running from left to right.
    int32_t lo = 0;
    int32_t hi = INT32_MAX;
    for (const TMarker& m : m_Markers) {
        if (m.GetEndPixel() <= pixel) lo = m.GetEndPixel();
        if (m.GetStartPixel() >= pixel) {
            hi = m.GetStartPixel();
            break;
        }
    }
    if (low != nullptr) *low = lo;
    if (high != nullptr) *high = hi;
}

template <typename TMarker>
const TMarker& CAreaMarkersT<TMarker>::GetAt(int index) const {
    // The searches return -1 for no hit, which has to be caught before the index comes here.
    DS_ASSERT(index >= 0 && index < GetCount());
    return m_Markers[static_cast<size_t>(index)];
}

template <typename TMarker>
TMarker& CAreaMarkersT<TMarker>::GetAt(int index) {
    DS_ASSERT(index >= 0 && index < GetCount());
    return m_Markers[static_cast<size_t>(index)];
}

template <typename TMarker>
bool CAreaMarkersT<TMarker>::operator!=(const CAreaMarkersT& other) const {
    return m_nLow != other.m_nLow || m_nHigh != other.m_nHigh || m_Markers != other.m_Markers;
}

// The template bodies are in this .cpp, so each instantiation used elsewhere has to be listed
// here, or linking fails.
template class CAreaMarkerT<uint64_t, CProtectedAreaScale>;
template class CAreaMarkerT<int64_t, CPlayAreaScale>;
template class CAreaMarkersT<CProtectedAreaMarker>;
template class CAreaMarkersT<CPlayAreaMarker>;

// The editor's span marks: protected blocks (stretches of the Dub copied without time change,
// unsigned Dub feature frames) and playback ranges (at most one per strip, signed feature frames
// of the Guide or the Dub).
//
// A mark is start .. end with end exclusive for the position queries.  Lists are kept in start
// order by AddMarker; overlaps are not checked here (the editing zones prevent them).  Pixels are
// cached per edge; they are 0 when no scale was given and are recomputed by Rescale.
#pragma once
#include <cstdint>
#include <limits>
#include <vector>

#include "lists/MarkScales.h"

// One span mark with positions of type TPos, converted by a TScale.
template <typename TPos, typename TScale>
class CAreaMarkerT {
public:
    using Position = TPos;
    using Scale = TScale;

    // Sets one edge's position and its pixel (0 without scale).
    void SetSample(bool isStart, TPos position, const TScale* scale);
    // Sets one edge's pixel and, with a scale, the position under it.
    void SetPixel(bool isStart, int32_t pixel, const TScale* scale);
    // Recomputes both pixels (0 without scale).
    void Rescale(const TScale* scale);

    TPos GetStart() const { return m_nStart; }
    TPos GetEnd() const { return m_nEnd; }
    int32_t GetStartPixel() const { return m_nStartPixel; }
    int32_t GetEndPixel() const { return m_nEndPixel; }

    // Compares the two positions only.
    bool operator==(const CAreaMarkerT& other) const {
        return m_nStart == other.m_nStart && m_nEnd == other.m_nEnd;
    }
    bool operator!=(const CAreaMarkerT& other) const { return !(*this == other); }

private:
    TPos m_nStart = 0;
    int32_t m_nStartPixel = 0;
    TPos m_nEnd = 0;
    int32_t m_nEndPixel = 0;
};

// A list of span marks between a low and a high limit.
template <typename TMarker>
class CAreaMarkersT {
public:
    using Position = typename TMarker::Position;
    using Scale = typename TMarker::Scale;

    // Limits (inclusive).  Until set: the whole range of the position type from 0 (protected
    // blocks) or from its lowest value (playback ranges).
    void SetLimits(Position low, Position high) {
        m_nLow = low;
        m_nHigh = high;
    }
    Position GetLowLimit() const { return m_nLow; }
    Position GetHighLimit() const { return m_nHigh; }
    // Position clamped to the limits (raised to low, then lowered to high).
    Position Clip(Position position) const;

    // Adds the mark min(a, b) .. max(a, b), each edge clipped to the limits, after the leading
    // marks whose start is at or below its end; returns the index it was inserted at.  Pixels
    // from the scale (0 without).
    int AddMarker(Position a, Position b, const Scale* scale);

    // Removes mark `index` (ignored when out of range).
    void DeleteMarker(int index);
    // Removes every mark.
    void RemoveAll() { m_Markers.clear(); }

    // Recomputes every pixel (0 without scale).
    void Rescale(const Scale* scale);

    // Index of the last mark (scanning from the end) with start pixel <= pixel < end pixel, or -1.
    int InMarker(int32_t pixel) const;
    // Index of the first mark with start <= position < end, or -1.
    int InMarkerSample(Position position) const;
    // Index of the first mark whose start pixel is at or right of `pixel` or whose end pixel is
    // right of it, or -1.
    int FirstMarker(int32_t pixel) const;
    // The free pixel interval around `pixel` for a dragged waypoint: *low is the end pixel of the
    // last mark ending at or left of `pixel` (0 if none), *high the start pixel of the first mark
    // starting at or right of it (2147483647 if none).
    void GetWaypointLimits(int32_t pixel, int32_t* low, int32_t* high) const;

    int GetCount() const { return static_cast<int>(m_Markers.size()); }
    bool IsEmpty() const { return m_Markers.empty(); }
    // Mark `index` (0 <= index < GetCount(), a broken contract otherwise).  The editing zones move
    // edges through the mutable form and keep the ordering themselves.
    const TMarker& GetAt(int index) const;
    TMarker& GetAt(int index);
    const TMarker& operator[](int index) const { return GetAt(index); }
    TMarker& operator[](int index) { return GetAt(index); }

    // Compares the limits, the count and each mark's positions.
    bool operator!=(const CAreaMarkersT& other) const;
    bool operator==(const CAreaMarkersT& other) const { return !(*this != other); }

private:
    Position m_nLow = std::numeric_limits<Position>::min();
    Position m_nHigh = std::numeric_limits<Position>::max();
    std::vector<TMarker> m_Markers;
};

class CProtectedAreaMarker : public CAreaMarkerT<uint64_t, CProtectedAreaScale> {};
class CPlayAreaMarker : public CAreaMarkerT<int64_t, CPlayAreaScale> {};

// Protected blocks, in Dub feature frames.
class CProtectedAreaMarkers : public CAreaMarkersT<CProtectedAreaMarker> {};
// Playback ranges of one strip, in Guide or Dub feature frames.
class CPlayAreaMarkers : public CAreaMarkersT<CPlayAreaMarker> {};

extern template class CAreaMarkerT<uint64_t, CProtectedAreaScale>;
extern template class CAreaMarkerT<int64_t, CPlayAreaScale>;
extern template class CAreaMarkersT<CProtectedAreaMarker>;
extern template class CAreaMarkersT<CPlayAreaMarker>;

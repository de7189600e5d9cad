// The editor's waypoints: pairs of a Guide position and a Dub position (feature frames of the
// Guide and Dub stores) that the alignment must map onto each other.
//
// Invariant kept by AddWaypoint and by the waypoint zone's dragging: on each track the positions
// are non-decreasing along the list, and within the track's limits when they were added or
// dragged.  After every addition or deletion the alternation flags read 1, 0, 1, 0, ... from the
// first waypoint (the graph colours the segments between waypoints by them).
//
// Pixels are cached per waypoint and track; they are 0 when no scales were given and are
// recomputed by Rescale whenever the graph's zoom or scroll changes.
#pragma once
#include <cstdint>
#include <vector>

#include "lists/MarkScales.h"

class CRodaWaypoints;
class CProtectedAreaMarkers;

class CWaypoint {
public:
    CWaypoint() = default;

    // Sets the position on the track and its pixel (0 without scales).
    void SetSample(WaypointTrack nTrack, uint64_t position, const CWaypointScales* scales);
    // Sets the pixel on the track and, with scales, the position under it.
    void SetPixel(WaypointTrack nTrack, int32_t pixel, const CWaypointScales* scales);
    // Recomputes both pixels (0 without scales).
    void Rescale(const CWaypointScales* scales);

    uint64_t GetSample(WaypointTrack nTrack) const;
    int32_t GetPixel(WaypointTrack nTrack) const;
    int32_t GetAlternate() const { return m_nAlternate; }
    void SetAlternate(int32_t alternate) { m_nAlternate = alternate; }
    // True for a waypoint the automatic search proposed (the next search replaces it); false for
    // the user's own.  Not part of equality: the alignment treats both alike.
    bool IsAutomatic() const { return m_bAutomatic; }
    void SetAutomatic(bool automatic) { m_bAutomatic = automatic; }

    // Exchanges the Guide and Dub values.
    void Swap();

    // Compares both positions and the alternation flag (not the pixels).
    bool operator==(const CWaypoint& other) const;
    bool operator!=(const CWaypoint& other) const { return !(*this == other); }

private:
    uint64_t m_Position[2] = {0, 0};  // Guide, Dub
    int32_t m_Pixel[2] = {0, 0};
    int32_t m_nAlternate = 0;
    bool m_bAutomatic = false;
};

class CWaypoints {
public:
    CWaypoints() = default;

    // Limits of a track (inclusive).  Until set: 0 .. the largest value (no limit).
    void SetLimits(WaypointTrack nTrack, uint64_t low, uint64_t high);
    uint64_t GetLowLimit(WaypointTrack nTrack) const;
    uint64_t GetHighLimit(WaypointTrack nTrack) const;
    // Position clamped to the track's limits (raised to low, then lowered to high).
    uint64_t Clip(WaypointTrack nTrack, uint64_t position) const;

    // Adds a waypoint at `position` on the clicked track; the other track gets the same position
    // as far as the neighbours and its limits allow, so that the new waypoint crosses no other
    // waypoint on either track.  With one waypoint an equal position goes before it; with two or
    // more it goes after all equal ones.  Pixels from the scales (0 without).  Returns true.
    bool AddWaypoint(WaypointTrack nTrack, uint64_t position, const CWaypointScales* scales);

    // Removes waypoint `index` (ignored when out of range) and renumbers the alternation flags.
    void DeleteWaypoint(int index);

    // Removes every waypoint.
    void RemoveAll() { m_Waypoints.clear(); }

    // Appends the aligner's proposals (Dub d, Guide g, raw values, in order), skipping pairs with
    // a negative value: positions are low limit + value, lowered to the high limit.  No sorting:
    // the aligner delivers them in order.  True if any was added.
    bool AddWaypoints(const CRodaWaypoints* list, const CWaypointScales* scales);

    // Merges the automatic search's proposals (Dub d, Guide g, raw values relative to the low
    // limits) into the list, marked automatic.  A proposal is dropped when either value is
    // negative, when it lies beyond a high limit, or when it would not lie strictly between its
    // neighbours on both tracks (it would cross or coincide with a waypoint already there).
    // Pixels from the scales (0 without).  Returns the number merged.
    int MergeProposals(const CRodaWaypoints* list, const CWaypointScales* scales);

    // Removes every automatic waypoint; the user's own stay.
    void RemoveAutomatic();
    // Number of automatic waypoints.
    int CountAutomatic() const;

    // Clears `list` and adds, for each waypoint at or above both low limits, the pair
    // (Dub - Dub low limit, Guide - Guide low limit).
    void UpdateRodaWaypoints(CRodaWaypoints* list) const;

    // Recomputes every pixel (0 without scales).
    void Rescale(const CWaypointScales* scales);

    // The last waypoint whose pixel on the track is at or left of `pixel` (null when none);
    // *nextPixel receives the pixel of the first waypoint right of `pixel`, or 2147483647.
    const CWaypoint* GetWaypoint(WaypointTrack nTrack, int32_t pixel, int32_t* nextPixel) const;
    // The same, giving the waypoint's index (-1 when none).
    int GetWaypointIndex(WaypointTrack nTrack, int32_t pixel, int32_t* nextPixel) const;

    // Removes every waypoint whose Dub position lies in a protected block (start <= p < end).
    void RemoveFromProtectedBlocks(const CProtectedAreaMarkers* blocks);

    // Exchanges the Guide and Dub limits and the Guide and Dub values of every waypoint.
    void Swap();

    int GetCount() const { return static_cast<int>(m_Waypoints.size()); }
    bool IsEmpty() const { return m_Waypoints.empty(); }
    // Waypoint `index` (0 <= index < GetCount(), a broken contract otherwise).  The waypoint zone
    // moves positions through the mutable form and keeps the ordering itself.
    const CWaypoint& GetAt(int index) const;
    CWaypoint& GetAt(int index);
    const CWaypoint& operator[](int index) const { return GetAt(index); }
    CWaypoint& operator[](int index) { return GetAt(index); }

    // Compares the four limits, the count and each waypoint's positions and alternation flag.
    bool operator!=(const CWaypoints& other) const;
    bool operator==(const CWaypoints& other) const { return !(*this != other); }

private:
    void RenumberAlternation();
    uint64_t& Low(WaypointTrack nTrack);
    uint64_t& High(WaypointTrack nTrack);

    uint64_t m_nDubLow = 0;
    uint64_t m_nDubHigh = UINT64_MAX;
    uint64_t m_nGuideLow = 0;
    uint64_t m_nGuideHigh = UINT64_MAX;
    std::vector<CWaypoint> m_Waypoints;
};

/*
 * Keeps an ordered list of Guide/Dub position pairs, with the pixel of each position cached beside
 * it. Single positions enter through AddWaypoint, which picks the slot and works out the other
 * track's position; whole lists enter through AddWaypoints, which appends, or MergeProposals,
 * which inserts only where both tracks keep rising. The track limits act both as clamps and as the
 * origin of the raw list values, so offsets written by UpdateRodaWaypoints match those read
 * earlier only while the low limits stay the same. Methods here that change the number of entries
 * finish by renumbering the alternation flags.
 */
#include "lists/Waypoints.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "lists/RodaLists.h"
#include "lists/AreaMarkers.h"
#include "platform/Assert.h"

namespace {

// Does not check its argument: anything but Guide yields Guide. In AddWaypoint the Clip call right
// after it asserts on a bad track.
WaypointTrack Other(WaypointTrack nTrack) { return nTrack == Guide ? Dub : Guide; }

// A track value is also the index into CWaypoint's two-element arrays, so it is checked first; a
// bad one would reach outside them.
void CheckTrack(WaypointTrack nTrack) { DS_ASSERT(nTrack == Guide || nTrack == Dub); }

// A frame difference handed to the engine's 32-bit lists.
int ToFrame(uint64_t difference) {
    // Saturates instead of wrapping: a difference of 3000000000 becomes 2147483647, where a plain
    // cast would give a negative frame.
    return difference > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(difference);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CWaypoint

void CWaypoint::SetSample(WaypointTrack nTrack, uint64_t position, const CWaypointScales* scales) {
    CheckTrack(nTrack);
    m_Position[nTrack] = position;
    m_Pixel[nTrack] = scales != nullptr ? scales->ToPixel(nTrack, position) : 0;
}

// The pixel is stored exactly as given, not rounded through the scales. Without scales the
// position keeps its old value, so the two disagree until the next Rescale, which derives the
// pixel from the position again.
void CWaypoint::SetPixel(WaypointTrack nTrack, int32_t pixel, const CWaypointScales* scales) {
    CheckTrack(nTrack);
    m_Pixel[nTrack] = pixel;
    if (scales != nullptr) m_Position[nTrack] = scales->ToSample(nTrack, pixel);
}

// Works from the positions alone, so repeated zooming adds no rounding error to them.
void CWaypoint::Rescale(const CWaypointScales* scales) {
    for (WaypointTrack t : {Guide, Dub}) m_Pixel[t] = scales != nullptr ? scales->ToPixel(t, m_Position[t]) : 0;
}

uint64_t CWaypoint::GetSample(WaypointTrack nTrack) const {
    CheckTrack(nTrack);
    return m_Position[nTrack];
}

int32_t CWaypoint::GetPixel(WaypointTrack nTrack) const {
    CheckTrack(nTrack);
    return m_Pixel[nTrack];
}

void CWaypoint::Swap() {
    std::swap(m_Position[Guide], m_Position[Dub]);
    std::swap(m_Pixel[Guide], m_Pixel[Dub]);
}

// The automatic mark is left out as well, so a proposal and a user's waypoint at the same place
// compare equal.
bool CWaypoint::operator==(const CWaypoint& other) const {
    return m_Position[Guide] == other.m_Position[Guide] && m_Position[Dub] == other.m_Position[Dub] &&
           m_nAlternate == other.m_nAlternate;
}

// ---------------------------------------------------------------------------------------------
// CWaypoints

uint64_t& CWaypoints::Low(WaypointTrack nTrack) {
    CheckTrack(nTrack);
    return nTrack == Guide ? m_nGuideLow : m_nDubLow;
}

// Returns a reference so that SetLimits can assign through it; the const getters repeat the choice
// by value.
uint64_t& CWaypoints::High(WaypointTrack nTrack) {
    CheckTrack(nTrack);
    return nTrack == Guide ? m_nGuideHigh : m_nDubHigh;
}

// Waypoints already in the list are not moved, so later code can meet positions outside the new
// limits. Low is not compared with high.
void CWaypoints::SetLimits(WaypointTrack nTrack, uint64_t low, uint64_t high) {
    Low(nTrack) = low;
    High(nTrack) = high;
}

uint64_t CWaypoints::GetLowLimit(WaypointTrack nTrack) const {
    CheckTrack(nTrack);
    return nTrack == Guide ? m_nGuideLow : m_nDubLow;
}

uint64_t CWaypoints::GetHighLimit(WaypointTrack nTrack) const {
    CheckTrack(nTrack);
    return nTrack == Guide ? m_nGuideHigh : m_nDubHigh;
}

// The high limit is applied last and wins if the limits are ever reversed. With limits 100 to 500,
// 50 becomes 100 and 700 becomes 500.
uint64_t CWaypoints::Clip(WaypointTrack nTrack, uint64_t position) const {
    return std::min(GetHighLimit(nTrack), std::max(position, GetLowLimit(nTrack)));
}

bool CWaypoints::AddWaypoint(WaypointTrack nTrack, uint64_t position, const CWaypointScales* scales) {
    const WaypointTrack o = Other(nTrack);
    // The clipped position, not the requested one, decides the slot, and it also serves as the
    // first guess for the other track.
    const uint64_t p = Clip(nTrack, position);
    const size_t n = m_Waypoints.size();

    size_t insertAt = n;
    uint64_t other = 0;
    if (n == 0) {
        other = Clip(o, p);
    } else if (n == 1) {
        // The single neighbour bounds the other track on one side and the track limit bounds it on
        // the other.
        const CWaypoint& w = m_Waypoints[0];
        if (w.GetSample(nTrack) >= p) {
            insertAt = 0;
            other = std::min(w.GetSample(o), std::max(p, GetLowLimit(o)));
        } else {
            other = std::min(GetHighLimit(o), std::max(p, w.GetSample(o)));
        }
    } else {
        // Pass every waypoint at or before p, so that a new one goes after all equal ones.
        uint64_t lower = GetLowLimit(o);
        // `lower` follows the other track's position of the last waypoint passed; if none is
        // passed it stays at the low limit.
        size_t i = 0;
        while (i < n && m_Waypoints[i].GetSample(nTrack) <= p) {
            lower = m_Waypoints[i].GetSample(o);
            ++i;
        }
        // Example with Guide/Dub pairs 100/120 and 200/260: adding Guide 150 stops at index 1 with
        // lower 120, so Dub becomes min(260, max(150, 120)) = 150. Adding Guide 110 gives Dub 120,
        // level with the waypoint before it, because 110 would cross it.
        insertAt = i;
        if (i < n)
            other = std::min(m_Waypoints[i].GetSample(o), std::max(p, lower));
        else
            other = std::min(GetHighLimit(o), std::max(p, lower));
    }

    CWaypoint w;
    w.SetSample(nTrack, p, scales);
    w.SetSample(o, other, scales);
    // The insertion may reallocate the vector, so pointers and references from GetWaypoint or
    // GetAt do not survive it.
    m_Waypoints.insert(m_Waypoints.begin() + static_cast<std::ptrdiff_t>(insertAt), w);
    RenumberAlternation();
    return true;
}

void CWaypoints::DeleteWaypoint(int index) {
    if (index < 0 || index >= GetCount()) return;
    m_Waypoints.erase(m_Waypoints.begin() + index);
    RenumberAlternation();
}

bool CWaypoints::AddWaypoints(const CRodaWaypoints* list, const CWaypointScales* scales) {
    if (list == nullptr) return false;
    // Low limit + value, keeping the low limit if the sum overflows, lowered to the high limit.
    auto place = [](uint64_t low, uint64_t high, int value) {
        // The value is known to be non-negative here, so the cast is exact. With limits 100 to
        // 500, a value of 450 gives 550 and is lowered to 500.
        uint64_t sum = low + static_cast<uint64_t>(value);
        if (sum < low) sum = low;
        return std::min(high, sum);
    };
    bool added = false;
    for (unsigned i = 0; i < list->GetCount(); ++i) {
        // Both start at -1, so a pair that is not filled in is skipped by the test below.
        int dub = -1;
        int guide = -1;
        list->GetRawWaypoint(i, &dub, &guide);
        if (dub < 0 || guide < 0) continue;
        CWaypoint w;
        w.SetSample(Dub, place(m_nDubLow, m_nDubHigh, dub), scales);
        w.SetSample(Guide, place(m_nGuideLow, m_nGuideHigh, guide), scales);
        m_Waypoints.push_back(w);
        added = true;
    }
    RenumberAlternation();
    return added;
}

int CWaypoints::MergeProposals(const CRodaWaypoints* list, const CWaypointScales* scales) {
    if (list == nullptr) return 0;
    int merged = 0;
    for (unsigned i = 0; i < list->GetCount(); ++i) {
        int dub = -1;
        int guide = -1;
        list->GetRawWaypoint(i, &dub, &guide);
        if (dub < 0 || guide < 0) continue;
        const uint64_t d = m_nDubLow + static_cast<uint64_t>(dub);
        const uint64_t g = m_nGuideLow + static_cast<uint64_t>(guide);
        // A sum smaller than its low limit has wrapped past 64 bits. Unlike AddWaypoints, values
        // beyond a high limit are dropped here, not pulled back to it.
        if (d < m_nDubLow || g < m_nGuideLow || d > m_nDubHigh || g > m_nGuideHigh) continue;
        // The first waypoint after the proposal on the Guide track; the one before must lie
        // strictly earlier and that one strictly later, on both tracks.
        size_t at = 0;
        while (at < m_Waypoints.size() && m_Waypoints[at].GetSample(Guide) < g) ++at;
        // The scan stops at the first Guide position not below g, so a waypoint exactly at g
        // becomes `after` and rejects the proposal.
        if (at > 0) {
            const CWaypoint& before = m_Waypoints[at - 1];
            if (before.GetSample(Guide) >= g || before.GetSample(Dub) >= d) continue;
        }
        // Example: between 100/100 and 200/200, a proposal of Guide 150, Dub 200 is dropped
        // because its Dub would coincide with the later waypoint.
        if (at < m_Waypoints.size()) {
            const CWaypoint& after = m_Waypoints[at];
            if (after.GetSample(Guide) <= g || after.GetSample(Dub) <= d) continue;
        }
        CWaypoint w;
        w.SetSample(Dub, d, scales);
        w.SetSample(Guide, g, scales);
        w.SetAutomatic(true);
        // Inserted at once, so later proposals are also tested against this one, and a repeated
        // pair is merged a single time.
        m_Waypoints.insert(m_Waypoints.begin() + static_cast<std::ptrdiff_t>(at), w);
        ++merged;
    }
    RenumberAlternation();
    return merged;
}

void CWaypoints::RemoveAutomatic() {
    const size_t before = m_Waypoints.size();
    std::erase_if(m_Waypoints, [](const CWaypoint& w) { return w.IsAutomatic(); });
    // An unchanged size means nothing was erased, so the flags are still right.
    if (m_Waypoints.size() != before) RenumberAlternation();
}

int CWaypoints::CountAutomatic() const {
    return static_cast<int>(std::count_if(m_Waypoints.begin(), m_Waypoints.end(),
                                          [](const CWaypoint& w) { return w.IsAutomatic(); }));
}

void CWaypoints::UpdateRodaWaypoints(CRodaWaypoints* list) const {
    if (list == nullptr) return;
    // Waypoints below a low limit are left out, so an index in the filled list need not equal the
    // index here.
    list->Clear();
    for (const CWaypoint& w : m_Waypoints) {
        const uint64_t dub = w.GetSample(Dub);
        const uint64_t guide = w.GetSample(Guide);
        if (dub < m_nDubLow || guide < m_nGuideLow) continue;
        list->AddWaypoint(ToFrame(dub - m_nDubLow), ToFrame(guide - m_nGuideLow));
    }
}

void CWaypoints::Rescale(const CWaypointScales* scales) {
    for (CWaypoint& w : m_Waypoints) w.Rescale(scales);
}

int CWaypoints::GetWaypointIndex(WaypointTrack nTrack, int32_t pixel, int32_t* nextPixel) const {
    CheckTrack(nTrack);
    int found = -1;
    int32_t next = INT32_MAX;
    // Stops at the first pixel to the right, which relies on pixels not decreasing along the list.
    // With pixels 10, 40, 40, 90 and a query of 40 the result is index 2 and the next pixel 90.
    for (int i = 0; i < GetCount(); ++i) {
        const int32_t x = m_Waypoints[static_cast<size_t>(i)].GetPixel(nTrack);
        if (x <= pixel) {
            found = i;
        } else {
            next = x;
            break;
        }
    }
    if (nextPixel != nullptr) *nextPixel = next;
    return found;
}

// The pointer refers into the vector and is valid only until the list is next changed in size.
const CWaypoint* CWaypoints::GetWaypoint(WaypointTrack nTrack, int32_t pixel, int32_t* nextPixel) const {
    const int i = GetWaypointIndex(nTrack, pixel, nextPixel);
    return i < 0 ? nullptr : &m_Waypoints[static_cast<size_t>(i)];
}

void CWaypoints::RemoveFromProtectedBlocks(const CProtectedAreaMarkers* blocks) {
    if (blocks == nullptr || blocks->IsEmpty()) return;
    const size_t before = m_Waypoints.size();
    // A result of zero or more from the marker lookup means the Dub position is inside a block;
    // the Guide position plays no part.
    std::erase_if(m_Waypoints,
                  [blocks](const CWaypoint& w) { return blocks->InMarkerSample(w.GetSample(Dub)) >= 0; });
    if (m_Waypoints.size() != before) RenumberAlternation();
}

// Limits and positions must change sides together, or the waypoints would be measured against the
// other track's range. The list order and the flags stay as they are.
void CWaypoints::Swap() {
    std::swap(m_nGuideLow, m_nDubLow);
    std::swap(m_nGuideHigh, m_nDubHigh);
    for (CWaypoint& w : m_Waypoints) w.Swap();
}

const CWaypoint& CWaypoints::GetAt(int index) const {
    DS_ASSERT(index >= 0 && index < GetCount());
    return m_Waypoints[static_cast<size_t>(index)];
}

CWaypoint& CWaypoints::GetAt(int index) {
    DS_ASSERT(index >= 0 && index < GetCount());
    return m_Waypoints[static_cast<size_t>(index)];
}

bool CWaypoints::operator!=(const CWaypoints& other) const {
    if (m_nDubLow != other.m_nDubLow || m_nDubHigh != other.m_nDubHigh || m_nGuideLow != other.m_nGuideLow ||
        m_nGuideHigh != other.m_nGuideHigh)
        return true;
    return m_Waypoints != other.m_Waypoints;
}

// Starts afresh from the first entry because one insertion or deletion flips the flag of
// everything after it: removing the first of 1, 0, 1 leaves 0, 1, which becomes 1, 0.
void CWaypoints::RenumberAlternation() {
    int32_t flag = 1;
    for (CWaypoint& w : m_Waypoints) {
        w.SetAlternate(flag);
        flag = 1 - flag;
    }
}

/*
 * Keeps waypoints and Dub regions in the order added and translates between stored frames and the
 * aligner's trimmed numbering. Offsets are applied during a read or query and never written into
 * the entries, so they can be changed at any time without disturbing the raw values. Reads
 * subtract the offset with saturation, while queries add it in 64 bits and scan from the first
 * entry.
 */
#include "lists/RodaLists.h"

#include <algorithm>
#include <limits>

namespace {

// value - offset without overflow, saturated to the 32-bit range.
int32_t Subtract(int32_t value, int32_t offset) {
    // The difference is formed in 64 bits first: the lowest 32-bit value minus 1 stays at the
    // lowest value instead of wrapping to a large positive frame.
    const int64_t r = static_cast<int64_t>(value) - offset;
    return static_cast<int32_t>(std::clamp<int64_t>(r, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// The result stays 64-bit, so a sum beyond the 32-bit range still compares correctly with the
// stored bounds.
int64_t Add(int32_t value, int32_t offset) { return static_cast<int64_t>(value) + offset; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// CRodaWaypoints

CRodaWaypoints::~CRodaWaypoints() { Clear(); }

// The argument order is Dub, Guide but Pair declares the Guide frame first, hence the swap in the
// braces.
void CRodaWaypoints::AddWaypoint(int dubFrame, int guideFrame) { m_Entries.push_back({guideFrame, dubFrame}); }

void CRodaWaypoints::GetWaypoint(unsigned index, int* dubFrame, int* guideFrame) const {
    // The index is unsigned, so a negative value passed by a caller arrives as a huge one and ends
    // here too.
    if (index >= m_Entries.size()) {
        *dubFrame = -1;
        *guideFrame = -1;
        return;
    }
    // With a Dub offset of 10, a stored Dub frame 25 reads as 15 and a stored 4 reads as -1.
    const Pair& p = m_Entries[index];
    *dubFrame = std::max(-1, Subtract(p.dubFrame, m_nDubOffset));
    const int32_t g = Subtract(p.guideFrame, m_nGuideOffset);
    *guideFrame = g < 0 ? -1 : g;
}

void CRodaWaypoints::GetRawWaypoint(unsigned index, int* dubFrame, int* guideFrame) const {
    if (index >= m_Entries.size()) {
        *dubFrame = -1;
        *guideFrame = -1;
        return;
    }
    *dubFrame = m_Entries[index].dubFrame;
    *guideFrame = m_Entries[index].guideFrame;
}

void CRodaWaypoints::Clear() { m_Entries.clear(); }

// ---------------------------------------------------------------------------------------------
// CRodaAlignedRegions

void CRodaAlignedRegions::AddProtectedRegion(int dubStart, int dubEnd) {
    m_Entries.push_back({dubStart, dubEnd, -1, -1, kProtectedRegion});
}

void CRodaAlignedRegions::AddAlignedRegion(int dubStart, int dubEnd, int guideStart, int guideEnd) {
    m_Entries.push_back({dubStart, dubEnd, guideStart, guideEnd, kAlignedRegion});
    m_bHasAlignedRegions = true;
}

// With Dub offset 5 and one aligned region [10, 20), frame 5 becomes 10 and gives true; frame 15
// becomes 20, lies outside the exclusive end and gives false.
bool CRodaAlignedRegions::CheckDub(int dubFrame) const {
    const int64_t d = Add(dubFrame, m_nDubOffset);
    for (const Region& r : m_Entries) {
        // Where regions overlap, the one added first decides, so insertion order matters.
        if (r.dubStart <= d && d < r.dubEnd) return r.kind == kAlignedRegion;
    }
    // Once aligned regions exist, only frames inside them are free.
    return !m_bHasAlignedRegions;
}

// With Guide offset 3, Dub offset 2 and Dub 40..60 paired with Guide 100..130, Guide frame 97
// becomes 100 and returns 38, and 127 becomes 130 and returns 58. The sign tests look at the
// stored Dub frame, before its offset is taken off.
int CRodaAlignedRegions::CheckGuideForStartorEndOfRegion(int guideFrame) const {
    const int64_t g = Add(guideFrame, m_nGuideOffset);
    for (const Region& r : m_Entries) {
        if (r.guideStart == g && r.dubStart >= 0) return Subtract(r.dubStart, m_nDubOffset);
        if (r.guideEnd == g && r.dubEnd >= 0) return Subtract(r.dubEnd, m_nDubOffset);
    }
    return -1;
}

void CRodaAlignedRegions::GetAlignedRegion(unsigned index, int* dubStart, int* dubEnd, int* guideStart,
                                           int* guideEnd) const {
    if (index >= m_Entries.size()) {
        *dubStart = *dubEnd = *guideStart = *guideEnd = -1;
        return;
    }
    // A protected region's Guide frames of -1 read as 0 when the Guide offset is 0 or more, so use
    // GetRegionKind to tell the kinds apart.
    const Region& r = m_Entries[index];
    *dubStart = std::max(0, Subtract(r.dubStart, m_nDubOffset));
    *dubEnd = std::max(0, Subtract(r.dubEnd, m_nDubOffset));
    *guideStart = std::max(0, Subtract(r.guideStart, m_nGuideOffset));
    *guideEnd = std::max(0, Subtract(r.guideEnd, m_nGuideOffset));
}

void CRodaAlignedRegions::GetRawRegion(unsigned index, int* dubStart, int* dubEnd, int* guideStart,
                                       int* guideEnd) const {
    if (index >= m_Entries.size()) {
        *dubStart = *dubEnd = *guideStart = *guideEnd = -1;
        return;
    }
    const Region& r = m_Entries[index];
    *dubStart = r.dubStart;
    *dubEnd = r.dubEnd;
    *guideStart = r.guideStart;
    *guideEnd = r.guideEnd;
}

int CRodaAlignedRegions::GetRegionKind(unsigned index) const {
    return index < m_Entries.size() ? m_Entries[index].kind : -1;
}

// ---------------------------------------------------------------------------------------------
// CRodaProtectedRegions

CRodaProtectedRegions::~CRodaProtectedRegions() { Clear(); }

// Pair declares its end first, so the braces must list the end before the start.
void CRodaProtectedRegions::AddRegion(int start, int end) { m_Entries.push_back({end, start}); }

// With Dub offset 10, the span [4, 25) reads as 0..15, and [2, 8), wholly inside the skipped
// frames, collapses to 0..0.
void CRodaProtectedRegions::GetProtectedRegion(unsigned index, int* start, int* end) const {
    if (index >= m_Entries.size()) {
        *start = -1;
        *end = -1;
        return;
    }
    *start = std::max(0, Subtract(m_Entries[index].start, m_nDubOffset));
    *end = std::max(0, Subtract(m_Entries[index].end, m_nDubOffset));
}

void CRodaProtectedRegions::GetRawRegion(unsigned index, int* start, int* end) const {
    if (index >= m_Entries.size()) {
        *start = -1;
        *end = -1;
        return;
    }
    *start = std::max(0, m_Entries[index].start);
    *end = std::max(0, m_Entries[index].end);
}

// True means protected here, the opposite sense to CRodaAlignedRegions::CheckDub, where true means
// the frame may be warped.
bool CRodaProtectedRegions::CheckDub(int dubFrame) const {
    const int64_t d = Add(dubFrame, m_nDubOffset);
    for (const Pair& p : m_Entries) {
        if (p.start <= d && d < p.end) return true;
    }
    return false;
}

void CRodaProtectedRegions::Clear() { m_Entries.clear(); }

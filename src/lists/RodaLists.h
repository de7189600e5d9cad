// Constraint lists of the alignment engine: waypoints and Dub regions.
//
// All frames are feature frames (100 per second) relative to the start of the selected Guide and
// Dub regions: frame 0 is the first frame of the region.  Entries are kept in insertion order with
// no sorting and no check for duplicates or overlaps; every query is a linear scan in that order
// and the first match wins.
//
// Each list carries a Dub offset and a Guide offset (0 until set).  The aligner stores there the
// number of leading frames it skips on each signal, so that the adjusted reads and the queries
// answer in its trimmed frame numbers: adjusted reads subtract the offset, queries add it to the
// frame asked about.  Raw reads return exactly what was added.
//
// Out-of-range indices give -1 in every output; nothing is reported.
#pragma once
#include <cstdint>
#include <vector>

// The Dub and Guide offsets a list applies to its reads and queries (0 until set).
class CRodaListOffsets {
public:
    void SetOffsets(int dubOffset, int guideOffset) {
        m_nDubOffset = dubOffset;
        m_nGuideOffset = guideOffset;
    }
    void SetDubOffset(int dubOffset) { m_nDubOffset = dubOffset; }
    void SetGuideOffset(int guideOffset) { m_nGuideOffset = guideOffset; }
    int GetDubOffset() const { return m_nDubOffset; }
    int GetGuideOffset() const { return m_nGuideOffset; }

protected:
    int32_t m_nDubOffset = 0;
    int32_t m_nGuideOffset = 0;
};

// Waypoints as pairs (Dub frame, Guide frame): the Guide frame must map onto the Dub frame.
class CRodaWaypoints : public CRodaListOffsets {
public:
    CRodaWaypoints() = default;
    ~CRodaWaypoints();
    CRodaWaypoints(const CRodaWaypoints&) = default;
    CRodaWaypoints& operator=(const CRodaWaypoints&) = default;

    // Appends a pair; no ordering or duplicate check.
    void AddWaypoint(int dubFrame, int guideFrame);

    // Entry `index` in the aligner's frame numbers: Dub frame - Dub offset, raised to -1 if lower;
    // Guide frame - Guide offset, -1 if negative.  Out of range: both -1.
    void GetWaypoint(unsigned index, int* dubFrame, int* guideFrame) const;

    // Entry `index` as added.  Out of range: both -1.
    void GetRawWaypoint(unsigned index, int* dubFrame, int* guideFrame) const;

    // Empties the list (the offsets stay).
    void Clear();

    // Number of entries; callers iterate indices 0..count-1.
    unsigned GetCount() const { return static_cast<unsigned>(m_Entries.size()); }

private:
    struct Pair {
        int32_t guideFrame;
        int32_t dubFrame;
    };
    std::vector<Pair> m_Entries;
};

// Dub spans, each either protected (copied without time change) or aligned (paired with a Guide
// span; once any aligned region exists only frames inside aligned regions may be warped).
// The process object puts one protected region per protected block here.
class CRodaAlignedRegions : public CRodaListOffsets {
public:
    enum RegionKind : int32_t { kAlignedRegion = 0, kProtectedRegion = 1 };

    CRodaAlignedRegions() = default;
    CRodaAlignedRegions(const CRodaAlignedRegions&) = default;
    CRodaAlignedRegions& operator=(const CRodaAlignedRegions&) = default;

    // Appends the protected Dub span [dubStart, dubEnd) (its Guide frames are -1).
    void AddProtectedRegion(int dubStart, int dubEnd);

    // Appends the aligned Dub span [dubStart, dubEnd) paired with Guide guideStart..guideEnd, and
    // sets the has-aligned-regions flag for good.
    void AddAlignedRegion(int dubStart, int dubEnd, int guideStart, int guideEnd);

    // True when this Dub frame (+ Dub offset) may be warped: the first region containing it
    // decides (aligned: true, protected: false); in no region: true unless aligned regions exist.
    bool CheckDub(int dubFrame) const;

    // The Dub frame this Guide frame (+ Guide offset) is pinned to, minus the Dub offset, or -1.
    // A region whose Guide start equals it offers its Dub start, one whose Guide end equals it its
    // Dub end (start tested first); negative offers are passed over; the first other one wins.
    int CheckGuideForStartorEndOfRegion(int guideFrame) const;

    // Region `index`, each frame minus its offset and raised to 0 if negative; -1 in all four
    // out of range.
    void GetAlignedRegion(unsigned index, int* dubStart, int* dubEnd, int* guideStart, int* guideEnd) const;

    // Region `index` as added; -1 in all four out of range.
    void GetRawRegion(unsigned index, int* dubStart, int* dubEnd, int* guideStart, int* guideEnd) const;

    // Kind of region `index` (kAlignedRegion / kProtectedRegion), -1 out of range.
    int GetRegionKind(unsigned index) const;

    // Empties the list; the has-aligned-regions flag and the offsets stay.
    void Clear() { m_Entries.clear(); }

    unsigned GetCount() const { return static_cast<unsigned>(m_Entries.size()); }
    bool HasAlignedRegions() const { return m_bHasAlignedRegions; }

private:
    struct Region {
        int32_t dubStart;
        int32_t dubEnd;  // exclusive
        int32_t guideStart;
        int32_t guideEnd;
        int32_t kind;
    };
    bool m_bHasAlignedRegions = false;
    std::vector<Region> m_Entries;
};

// Protected Dub spans only (a simpler form of CRodaAlignedRegions, kept for completeness).
class CRodaProtectedRegions {
public:
    CRodaProtectedRegions() = default;
    ~CRodaProtectedRegions();
    CRodaProtectedRegions(const CRodaProtectedRegions&) = default;
    CRodaProtectedRegions& operator=(const CRodaProtectedRegions&) = default;

    // Appends the Dub span [start, end).
    void AddRegion(int start, int end);

    // Span `index` minus the Dub offset, negatives raised to 0; -1 and -1 out of range.
    void GetProtectedRegion(unsigned index, int* start, int* end) const;

    // Span `index` as added, negatives raised to 0; -1 and -1 out of range.
    void GetRawRegion(unsigned index, int* start, int* end) const;

    // True if dubFrame + Dub offset lies in some [start, end).
    bool CheckDub(int dubFrame) const;

    void Clear();
    unsigned GetCount() const { return static_cast<unsigned>(m_Entries.size()); }
    void SetDubOffset(int dubOffset) { m_nDubOffset = dubOffset; }
    int GetDubOffset() const { return m_nDubOffset; }

private:
    struct Pair {
        int32_t end;
        int32_t start;
    };
    std::vector<Pair> m_Entries;
    int32_t m_nDubOffset = 0;
};

// Automatic waypoints: both recordings are cut into voice blocks (stretches of speech separated
// by pauses), the Guide's blocks are matched to the Dub's by a cheapest-path search made from both
// ends of the takes, and every matched pair that both searches make, that is unambiguous and whose
// timing is plausible against the pair accepted before it proposes a waypoint at its start (and,
// where the next matched Guide block is not the direct successor, one at its end).  The offset a
// pair is judged against follows the Dub's drift: the previous pair moved on at the takes'
// overall slope.
//
// Units: every position here is a frame of 1/100 second counted from the start of each
// recording's selection; TasAutoWaypoints takes its starts and lengths in samples.
//
// Everything is created and released within one TasAutoWaypoints call; only the waypoint list
// it fills survives.  Main thread only.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

struct TAS_parameter_block;
class CAudioFile;
class CRodaWaypoints;
class GuideMap;

// Frame energies of one channel-0 stretch of an audio file, normalised by their mean.
class CVoiceDetector {
public:
    // `start` and `length` in samples of the file to be analysed.
    CVoiceDetector(long start, long length, int framesPerSecond);

    // Reads frames of the file's sampling rate / frames per second samples from the start to
    // min(start + length, file length) and stores each frame's energy (the sum of squared sample
    // values); stops at a short or failed read.  Then divides every energy by their mean.
    // Returns the status of a failed read, else 0 (frames not read count as unvoiced).
    int32_t AnalyseVoicedFile(const CAudioFile* file);

    // True when frame i was analysed and its normalised energy exceeds 0.2.  A stretch of
    // digital silence (mean energy 0) has no voiced frame.
    bool IsVoiced(unsigned frame) const;

    // Frames the selection holds (length / frame length) and frames actually analysed.
    int32_t GetFrames() const { return m_nFrames; }
    int32_t GetAnalysedFrames() const { return static_cast<int32_t>(m_Energies.size()); }
    // Frame i's normalised energy and brightness (the energy of the sample differences over the
    // energy: 0 for a low rumble, up to 4 for hiss); 0 for frames not analysed.
    float GetEnergy(unsigned frame) const { return frame < m_Energies.size() ? m_Energies[frame] : 0.0f; }
    float GetBrightness(unsigned frame) const { return frame < m_Brightness.size() ? m_Brightness[frame] : 0.0f; }

private:
    int32_t m_nFramesPerSecond;
    int32_t m_nFrames = 0;
    int64_t m_nLength;
    int64_t m_nStart;
    std::vector<float> m_Energies;
    std::vector<float> m_Brightness;
};

// Frame classes of the block finder.
enum VoiceFrameClass : int32_t { kFrameOther = 0, kFrameLongPause = 3, kFrameVoice = 4 };

// The class of every frame from its unvoiced flags and the minimum quiet run `quietRun`: for
// frame j let b be the unvoiced frames just before j and e the unvoiced frames from j on.
// Long pause (3): b >= 12a, e >= 12a and b + e >= 72a.  Voice (4): every voiced frame, and an
// unvoiced frame whose run neither reaches back to frame 0 (b < j) nor on to the last frame
// (e < n - j) with b + e < a (a short pause inside speech).  Everything else is 0.  So a block
// starts on its first voiced frame, after a long pause and at the start of the take alike.
std::vector<int32_t> ClassifyVoiceFrames(const std::vector<bool>& unvoiced, int quietRun);

struct VoiceBlock {
    int64_t start;   // frame
    int64_t length;  // frames
    int64_t End() const { return start + length; }
};

// What a block sounds like over its course: loudness and brightness at kShapePoints evenly spaced
// places, each contour shifted and scaled to mean 0 and deviation 1 (all 0 when flat), so that the
// same words spoken faster or louder keep their shape.
constexpr int kShapePoints = 12;
struct BlockShape {
    float loudness[kShapePoints];
    float brightness[kShapePoints];
};

// How unlike two shapes are: 1 - their correlation, 0 (alike) .. 2 (opposite).
double ShapeDistance(const BlockShape& a, const BlockShape& b);

class CVoiceBlocks {
public:
    void AddVoiceBlock(int64_t start, int64_t length) { m_Blocks.push_back({start, length}); }
    // Block i, or null when i is outside the list.
    const VoiceBlock* GetVoiceBlock(long i) const;
    void Clear() {
        m_Blocks.clear();
        m_EnergySums.clear();
        m_BrightnessSums.clear();
        m_Shapes.clear();
    }
    int GetCount() const { return static_cast<int>(m_Blocks.size()); }

    // A block starts at a voice frame and ends before the next frame that is not voice (or at
    // the last frame).  Replaces the list.
    void BuildFromClasses(const std::vector<int32_t>& classes);

    // Keeps the detector's frame energies and brightness (frames 0..frames-1) for ShapeOf.
    // Lists without them (built by hand) are matched on timing alone.
    void MeasureFrames(const CVoiceDetector& detector, int64_t frames);
    // The same lists as seen backwards in time: blocks and frames mirrored in a take of
    // `frames` frames.
    CVoiceBlocks Mirrored(int64_t frames) const;
    bool HasFrames() const { return !m_EnergySums.empty(); }
    // The shape of frames [from, to) (at least one frame); all 0 without frames.
    BlockShape ShapeOf(int64_t from, int64_t to) const;
    // Block i's own shape (kept when the frames are measured); null without frames.
    const BlockShape* GetShape(long i) const;

private:
    std::vector<VoiceBlock> m_Blocks;
    // Running sums of the frames' energies and brightness (entry f: frames 0..f-1); empty
    // without frames.
    std::vector<double> m_EnergySums, m_BrightnessSums;
    std::vector<BlockShape> m_Shapes;  // one per block once the frames are measured

    void MeasureShapes();
};

// Two frames known (or expected) to correspond: a Guide frame and the Dub frame heard there.
// Further Guide frames are expected at the Dub frame plus their distance times the takes'
// overall slope (Dub frames per Guide frame), so that the offset a block pair is judged against
// follows the Dub's drift instead of staying where the first long blocks put it.
struct DriftAnchor {
    int64_t guide = 0;
    int64_t dub = 0;
    // The Dub frame expected at `guideFrame`.
    double Expect(int64_t guideFrame, double slope) const {
        return static_cast<double>(dub) + static_cast<double>(guideFrame - guide) * slope;
    }
};

// One node of the matching graph: Guide block i matched to Dub block j (j == Dub block count: to
// no Dub block).  The source is (-1, -1), the sink (G, D).
struct CVertex {
    int32_t guideBlock = 0;
    int32_t dubBlock = 0;
    int32_t distance = 0;
    CVertex* predecessor = nullptr;
    int32_t heapSlot = 0;  // where the node sits in the heap (0: not in it)
    CVertex* next = nullptr;  // next node in construction order
    // Carried along the cheapest way into the node: the last matched pair's ends (for a node with
    // a Dub block, its own ends; for "no Dub block", the predecessor's anchor), and the first
    // Guide and Dub block of the group the node closes (-1: none).
    DriftAnchor anchor;
    int32_t lastDub = -1;  // the Dub block of the anchor (-1: none yet)
    int32_t groupGuide = -1;
    int32_t groupDub = -1;
};

// A min-heap of nodes ordered by distance, used from slot 1.  Ties keep the existing order: a
// node moves up only past a strictly larger key and down only past a strictly smaller one.
class CBinaryHeap {
public:
    explicit CBinaryHeap(int capacity);

    // Adds a node.  False (and nothing added) when the heap already holds `capacity` nodes.
    bool Queue(CVertex* vertex);
    // The node with the smallest distance, removed from the heap; null when empty.
    CVertex* DequeueMin();
    // Lowers a queued node's distance and moves it up.  A node not in the heap, or a distance that
    // is not lower, changes nothing.
    void DecreaseKey(CVertex* vertex, int distance);

    int GetCount() const { return m_nCount; }
    int GetCapacity() const { return static_cast<int>(m_Slots.size()) - 1; }

private:
    void MoveUp(int slot);
    void MoveDown(int slot);
    void Place(int slot, CVertex* vertex);

    std::vector<CVertex*> m_Slots;  // slot 0 unused
    int m_nCount = 0;
};

struct BestMatchInfo {
    int32_t guideBlock;
    int32_t dubBlock;
};

// The costs the matcher and the proposal step share, in frames.  A group is a Guide block run
// gFirst..gLast matched to a Dub block run dFirst..dLast (one of the two runs is a single block
// unless the Dub both splits and merges).
struct MatchCosts {
    const CVoiceBlocks* guide;
    const CVoiceBlocks* dub;
    double slope;

    // |start of Dub block d - the Dub frame the anchor expects at the start of Guide block g|.
    int Enter(const DriftAnchor& anchor, int g, int d) const;
    // How far the group's Dub length is from its Guide length times the slope.
    int Length(int gFirst, int gLast, int dFirst, int dLast) const;
    // How unlike the two runs sound, their shapes taken from the first start to the last end
    // (0 when either list has no frames).
    int Content(int gFirst, int gLast, int dFirst, int dLast) const;
};

// The cheapest matching of Guide blocks to Dub blocks (Dijkstra's algorithm over the graph of
// source, G x (D + 1) nodes and sink).  The blocks must outlive the finder.
//
// Edges, in construction order: from (i, j) to (i, j') for j < j' < D (Guide block i takes further
// Dub blocks: a split), to (i + 1, j) (the next Guide block shares Dub block j: a merge), to
// (i + 1, j'') for j'' > j or, after no Dub block, for every j''; from the last row to the sink;
// from the source to row 0.  Nodes joined by splits or merges form a group: a split or a merge,
// not both, of at most 3 blocks.  Entering a node with a Dub block from outside its group costs
// how far that block starts from where the origin's anchor expects it (the previous matched pair's
// ends moved on at the overall slope; from the source, the start anchor, at a quarter weight),
// how far the two blocks' lengths and sound are apart, and 100 for every Dub block passed over.
// A split or a merge costs 150, plus the pause it leaves out (frames of the take that has it, on
// the Dub's scale) and what the grown group's length and sound cost more (or less) than before,
// never below 0.
// Entering or leaving "no Dub block" costs 200 (400 from the source); the Dub blocks after the
// last match cost 100 each on entering the sink.  The search passes over edges that go back on the
// Dub or pass over more than 8 Dub blocks at once (GetNextAdjacent lists the whole graph).
class CBestPathFinder {
public:
    CBestPathFinder(const CVoiceBlocks* guide, const CVoiceBlocks* dub);

    // The pair the first matched blocks are judged against.
    void SetStartAnchor(const DriftAnchor& anchor) { m_StartAnchor = anchor; }
    // Expected Guide start - Dub start of the first matched pair, frames: the start anchor
    // (0, -offset).
    void SetExpectedOffset(int32_t offset) { m_StartAnchor = DriftAnchor{0, -static_cast<int64_t>(offset)}; }
    // Dub frames per Guide frame (1 unless set; held to 0.5..2).
    void SetSlope(double slope);
    double GetSlope() const { return m_Costs.slope; }
    const DriftAnchor& GetStartAnchor() const { return m_StartAnchor; }

    // Runs the search and writes the matches (Guide block, Dub block) in path order, which is
    // increasing Guide block order.  Returns their number.
    int FindBestPath(std::vector<BestMatchInfo>* out);

    // The neighbour of `vertex` after `previous` in construction order (null `previous`: the
    // first); null when there is none.
    CVertex* GetNextAdjacent(CVertex* vertex, CVertex* previous);
    // The cost of the edge from `from` to `to`, with the anchor and group `from` holds.
    int Weight(const CVertex* from, const CVertex* to) const;

    CVertex* GetSource() { return m_pSource; }
    CVertex* GetSink() { return m_pSink; }
    // The total cost of the last search's path.
    int64_t GetPathCost() const { return m_nPathCost; }

private:
    CVertex* Node(int guideBlock, int dubBlock);
    int Enter(const CVertex* from, const CVertex* to) const;
    int Leave(const CVertex* from) const;
    // The cost of the Dub blocks between `from`'s last matched one and `dubBlock`.
    int Skipped(const CVertex* from, int dubBlock) const;
    // How far a group's lengths and sound are apart.
    int Shape(int gFirst, int gLast, int dFirst, int dLast) const;
    bool Joins(const CVertex* from, const CVertex* to) const;
    void Reach(CVertex* from, CVertex* to);

    std::vector<CVertex> m_Vertices;  // source, rows 0..G-1 (j = 0..D), sink
    CVertex* m_pSource = nullptr;
    CVertex* m_pSink = nullptr;
    int m_nGuideBlocks;
    int m_nDubBlocks;
    const CVoiceBlocks* m_pGuide;
    const CVoiceBlocks* m_pDub;
    MatchCosts m_Costs;
    DriftAnchor m_StartAnchor;
    int64_t m_nPathCost = 0;
};

// Settings of the proposal step, frames.
struct ProposalLimits {
    DriftAnchor startAnchor;  // the pair the first group is judged against
    double slope;             // Dub frames per Guide frame
    int largestOffset;        // C
    int acceptance;           // L
    int64_t guideFrames;      // frames of the Guide selection
    int64_t dubFrames;        // frames of the Dub selection
    // Matches of an independent search (null: none); a group whose first or last pair it does
    // not make proposes nothing.
    const std::vector<BestMatchInfo>* confirming = nullptr;
};

// What became of the matched groups.
struct ProposalCounts {
    int groups = 0;
    int ambiguous = 0;    // groups with a second Dub block of similar cost: nothing proposed
    int unconfirmed = 0;  // groups the search from the other end does not make: nothing proposed
    int implausible = 0;  // start pairs too far from where the previous pair expects them
    int dropped = 0;      // proposals outside either selection or crossing an earlier one
};

// Turns matches (increasing Guide block order) into waypoints appended to `waypoints`.  Matches
// that share a Guide block (a split) or a Dub block (a merge) form one group.  A group proposes
// nothing when the confirming matches (if given) do not hold the same group, when another Dub
// block judged the same way (its start, its length and sound, how the next Guide block then fits)
// costs less than 30 frames more than its own (ambiguous), or when it follows a group whose Dub
// is more than 20 % longer than its Guide at the slope where its own is more than 20 % shorter
// (or the other way round: a word on the other side of the pause in one take).  Otherwise its
// start pair (start(dFirst), start(gFirst)) is proposed when -C < E - start(dFirst) < L, E being
// the Dub frame expected at start(gFirst) from the previous accepted pair (before the first: from
// the matched groups on both sides, the start anchor standing in before the first group); its
// end pair (end(dLast), end(gLast)) becomes the pending end when the start was proposed and
// -C/2 < E' - end(dLast) < L, E' being start(dFirst) plus the group's Guide length times the
// slope.  The pending end of an earlier group is added when the next group does not start at the
// Guide block directly after it; the last pending end is not added.  Nothing at all is proposed
// when the confirming matches hold fewer than half the groups, or when more start pairs are
// implausible than proposed.  Proposals outside either selection, or not strictly later than the
// previous one on both tracks, are dropped.
ProposalCounts ProposeWaypoints(const CVoiceBlocks& guide, const CVoiceBlocks& dub,
                                const std::vector<BestMatchInfo>& matches, const ProposalLimits& limits,
                                CRodaWaypoints* waypoints);

// Fills `waypoints` (cleared first) with (Dub frame, Guide frame) proposals relative to the two
// selections.  Starts and lengths in samples; F = the Guide file's rate / 100 samples per frame.
// The first matched pair is expected at the reference blocks' offset O (the first block longer
// than 10 frames of each take; O = -C / 10 when below -C); the matching is then confirmed by the
// same search over both takes mirrored in time, from their last long blocks.
// The guide map is not used (no guide map exists in this system; the Guide is detected like the
// Dub).  Proposals lie inside both selections and increase strictly on both tracks.  Returns 0,
// also when either recording has no voice block (no waypoints).
int32_t TasAutoWaypoints(TAS_parameter_block* block, const CAudioFile* dub, const CAudioFile* guide, long dubStart,
                         long guideStart, long dubLength, long guideLength, const GuideMap* guideMap,
                         CRodaWaypoints* waypoints);

// The diagnostic listing written when the block's transient-dump switch is set: blocks, matches
// and waypoints of every later TasAutoWaypoints call go to `listing` (not owned; null: none).
void SetAutoWaypointListing(std::FILE* listing);

// Figures of the last TasAutoWaypoints call, for tests and benchmarks.
struct AutoWaypointFigures {
    int guideBlocks = 0;
    int dubBlocks = 0;
    int matches = 0;
    int expectedOffset = 0;     // the first pair's expected Guide start - Dub start (O), frames
    int referenceOffset = 0;    // O, frames
    double slope = 1.0;         // Dub frames per Guide frame the matching assumes
    int groups = 0;             // matched groups (runs sharing a Guide or a Dub block)
    int ambiguous = 0;          // groups left without proposals as ambiguous
    int unconfirmed = 0;        // groups left without proposals as unconfirmed from the other end
    int implausible = 0;        // start pairs left out as too far from the expected place
    int dropped = 0;            // proposals dropped as outside a selection or crossing
};
const AutoWaypointFigures& LastAutoWaypointFigures();

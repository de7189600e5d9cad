// Automatic waypoints: both recordings are cut into voice blocks (stretches of speech separated
// by pauses), the Guide's blocks are matched to the Dub's by a cheapest-path search, and every
// matched pair whose timing is plausible proposes a waypoint at its start (and, where the next
// matched Guide block is not the direct successor, one at its end).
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

private:
    int32_t m_nFramesPerSecond;
    int32_t m_nFrames = 0;
    int64_t m_nLength;
    int64_t m_nStart;
    std::vector<float> m_Energies;
};

// Frame classes of the block finder.
enum VoiceFrameClass : int32_t { kFrameOther = 0, kFrameLongPause = 3, kFrameVoice = 4 };

// The class of every frame from its unvoiced flags and the minimum quiet run `quietRun`: for
// frame j let b be the unvoiced frames just before j and e the unvoiced frames from j on.
// Long pause (3): b >= 12a, e >= 12a and b + e >= 72a.  Voice (4): the unvoiced run neither
// reaches back to frame 0 (b < j) nor on to the last frame (e < n - j) and b + e < a; so voiced
// frames and short pauses inside speech are voice, except a voiced frame right after a pause of
// a or more frames.  Everything else is 0.
std::vector<int32_t> ClassifyVoiceFrames(const std::vector<bool>& unvoiced, int quietRun);

struct VoiceBlock {
    int64_t start;   // frame
    int64_t length;  // frames
    int64_t End() const { return start + length; }
};

class CVoiceBlocks {
public:
    void AddVoiceBlock(int64_t start, int64_t length) { m_Blocks.push_back({start, length}); }
    // Block i, or null when i is outside the list.
    const VoiceBlock* GetVoiceBlock(long i) const;
    void Clear() { m_Blocks.clear(); }
    int GetCount() const { return static_cast<int>(m_Blocks.size()); }

    // A block starts at a voice frame and ends before the next frame that is not voice (or at
    // the last frame).  Replaces the list.
    void BuildFromClasses(const std::vector<int32_t>& classes);

private:
    std::vector<VoiceBlock> m_Blocks;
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

// The cheapest matching of Guide blocks to Dub blocks (Dijkstra's algorithm over the graph of
// source, G x (D + 1) nodes and sink).  The blocks must outlive the finder.
class CBestPathFinder {
public:
    CBestPathFinder(const CVoiceBlocks* guide, const CVoiceBlocks* dub);

    // Expected Guide start - Dub start, frames.
    void SetExpectedOffset(int32_t offset) { m_nExpectedOffset = offset; }

    // Runs the search and writes the matches (Guide block, Dub block) in path order, which is
    // increasing Guide block order.  Returns their number.
    int FindBestPath(std::vector<BestMatchInfo>* out);

    // The neighbour of `vertex` after `previous` in construction order (null `previous`: the
    // first); null when there is none.
    CVertex* GetNextAdjacent(CVertex* vertex, CVertex* previous);
    // The cost of the edge from `from` to `to`.
    int Weight(const CVertex* from, const CVertex* to) const;

    CVertex* GetSource() { return m_pSource; }
    CVertex* GetSink() { return m_pSink; }
    // The total cost of the last search's path.
    int64_t GetPathCost() const { return m_nPathCost; }

private:
    CVertex* Node(int guideBlock, int dubBlock);
    int Enter(const CVertex* to) const;
    int Leave(const CVertex* from) const;

    std::vector<CVertex> m_Vertices;  // source, rows 0..G-1 (j = 0..D), sink
    CVertex* m_pSource = nullptr;
    CVertex* m_pSink = nullptr;
    int m_nGuideBlocks;
    int m_nDubBlocks;
    const CVoiceBlocks* m_pGuide;
    const CVoiceBlocks* m_pDub;
    int32_t m_nExpectedOffset = 0;
    int64_t m_nPathCost = 0;
};

// Settings of the proposal step, frames.
struct ProposalLimits {
    int64_t referenceOffset;  // O: expected Guide start - Dub start of a matched pair
    int largestOffset;        // C
    int acceptance;           // L
    int64_t guideFrames;      // frames of the Guide selection
    int64_t dubFrames;        // frames of the Dub selection
};

// Turns matches (increasing Guide block order) into waypoints appended to `waypoints`.  For each
// run of matches sharing Guide block g with first Dub block d and last d': the pending end
// waypoint of an earlier block p is added when g != p + 1; (start(d), start(g)) is added when
// -C < start(g) - start(d) - O < L; (end(d'), end(g)) becomes the pending end when
// -C/2 < end(g) - end(d') - O < L.  The last pending end is not added.  Proposals outside
// either selection, or not strictly later than the previous one on both tracks, are dropped;
// returns how many were dropped.
int ProposeWaypoints(const CVoiceBlocks& guide, const CVoiceBlocks& dub, const std::vector<BestMatchInfo>& matches,
                     const ProposalLimits& limits, CRodaWaypoints* waypoints);

// Fills `waypoints` (cleared first) with (Dub frame, Guide frame) proposals relative to the two
// selections.  Starts and lengths in samples; F = the Guide file's rate / 100 samples per frame.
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
    int expectedOffset = 0;     // O / 2, frames
    int referenceOffset = 0;    // O, frames
    int dropped = 0;            // proposals dropped as outside a selection or crossing
};
const AutoWaypointFigures& LastAutoWaypointFigures();

// Automatic waypoints: voice blocks of both recordings, their cheapest matching, and the
// waypoints proposed from plausible matched pairs.
#include "align/AutoWaypoints.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "align/Align.h"
#include "lists/RodaLists.h"
#include "fileio/CAudioFile.h"

namespace {

constexpr int kFramesPerSecond = 100;
constexpr float kVoicedEnergy = 0.2f;      // normalised frame energy above which a frame is voiced
constexpr int64_t kLongReferenceBlock = 10;  // frames a block must exceed to serve as reference

// Matching costs, frames.
constexpr int kNoDubBlockCost = 200;    // entering or leaving "no Dub block"
constexpr int kFirstNoDubBlockCost = 400;

// The takes' overall slope (Dub frames per Guide frame) is held to this range: a Dub at half or
// twice the Guide's pace is as far as a re-recorded line goes.
constexpr double kSlowestSlope = 0.5;
constexpr double kFastestSlope = 2.0;

// A split (a Guide block taking a further Dub block) or a merge (a Dub block taking a further
// Guide block) asserts a pause that the other take does not have: it costs this much (frames).
constexpr int kJoinCost = 150;

// What a pair of blocks that sound nothing alike (shape distance 1) costs, frames.
constexpr double kContentWeight = 100.0;

// The weight of the first pair's offset from the start anchor.
constexpr double kStartWeight = 0.25;

// A Dub block that the matching passes over costs this much (frames).
constexpr int kSkippedDubCost = 100;

// Neighbouring groups whose Dub lengths differ from the Guide's by more than this share, one
// longer and one shorter, have a word on the other side of their pause in one take.
constexpr double kShiftedShare = 0.2;

// The most Dub blocks one edge of the search passes over: more would cost more than leaving two
// Guide blocks without a Dub block.
constexpr int kMostSkipped = 8;

// The most blocks one group joins on either take.
constexpr int kMostJoined = 3;

// A group whose second-best Dub block costs less than this much more is ambiguous (frames).
constexpr int kAmbiguityMargin = 30;
// How badly the next Guide block may fit before "no Dub block" is the better reading (frames).
constexpr int kUnmatchedCost = 2 * kNoDubBlockCost;

// One cost term, frames, held well below the distances of unreached nodes.
int ClampCost(double frames) { return static_cast<int>(std::min(frames + 0.5, 1.0e6)); }

// Distances of nodes not reached yet.  Far above any path cost (a take of 30000 frames has at
// most a few thousand blocks, each costing at most a few thousand), so that no reachable node is
// ever mistaken for an unreached one, however long the take.
constexpr int32_t kUnreached = 1000000000;
constexpr int32_t kSinkUnreached = 2000000000;
// The weight of an edge the matching may not take.
constexpr int kNoEdge = kUnreached;

// Defaults of the block's settings when they are negative.
constexpr int kDefaultQuietRun = 20;
constexpr int kDefaultLargestOffset = 200;
constexpr int kDefaultAcceptance = 100;

std::FILE* listing = nullptr;
AutoWaypointFigures lastFigures;

}  // namespace

// ---------------------------------------------------------------------------------------------
// CVoiceDetector

CVoiceDetector::CVoiceDetector(long start, long length, int framesPerSecond)
    : m_nFramesPerSecond(framesPerSecond), m_nLength(length), m_nStart(start) {}

int32_t CVoiceDetector::AnalyseVoicedFile(const CAudioFile* file) {
    m_Energies.clear();
    m_nFrames = 0;
    if (file == nullptr || m_nFramesPerSecond <= 0) return 0;
    const int frameLength = file->GetSampleRate() / m_nFramesPerSecond;
    if (frameLength <= 0 || m_nLength <= 0 || m_nStart < 0) return 0;
    m_nFrames = static_cast<int32_t>(m_nLength / frameLength);
    const int64_t end = std::min<int64_t>(m_nStart + m_nLength, file->GetSamples());
    m_Energies.reserve(static_cast<size_t>(std::max(0, m_nFrames)));

    m_Brightness.clear();
    m_Brightness.reserve(m_Energies.capacity());
    std::vector<int> samples(static_cast<size_t>(frameLength));
    int32_t status = 0;
    for (int64_t at = m_nStart; at + frameLength <= end && static_cast<int32_t>(m_Energies.size()) < m_nFrames;
         at += frameLength) {
        int got = 0;
        status = file->Read(0, static_cast<long>(at), frameLength, samples.data(), &got, 0);
        if (status != 0 || got < frameLength) break;
        double energy = 0.0, change = 0.0;
        for (size_t k = 0; k < samples.size(); ++k) {
            const double x = samples[k];
            energy += x * x;
            if (k > 0) change += (x - samples[k - 1]) * (x - samples[k - 1]);
        }
        m_Energies.push_back(static_cast<float>(energy));
        m_Brightness.push_back(energy > 0.0 ? static_cast<float>(change / energy) : 0.0f);
    }

    double mean = 0.0;
    for (float e : m_Energies) mean += e;
    if (!m_Energies.empty()) mean /= static_cast<double>(m_Energies.size());
    // Digital silence: nothing is voiced (and nothing is divided by zero).
    for (float& e : m_Energies) e = mean > 0.0 ? static_cast<float>(e / mean) : 0.0f;
    return status;
}

bool CVoiceDetector::IsVoiced(unsigned frame) const {
    return frame < m_Energies.size() && m_Energies[frame] > kVoicedEnergy;
}

// ---------------------------------------------------------------------------------------------
// Frame classes and voice blocks

std::vector<int32_t> ClassifyVoiceFrames(const std::vector<bool>& unvoiced, int quietRun) {
    const int64_t n = static_cast<int64_t>(unvoiced.size());
    const int64_t a = quietRun;
    std::vector<int64_t> before(static_cast<size_t>(n), 0), from(static_cast<size_t>(n), 0);
    for (int64_t j = 1; j < n; ++j)
        before[static_cast<size_t>(j)] = unvoiced[static_cast<size_t>(j - 1)] ? before[static_cast<size_t>(j - 1)] + 1 : 0;
    for (int64_t j = n - 1; j >= 0; --j) {
        if (!unvoiced[static_cast<size_t>(j)]) continue;
        from[static_cast<size_t>(j)] = 1 + (j + 1 < n ? from[static_cast<size_t>(j + 1)] : 0);
    }
    std::vector<int32_t> classes(static_cast<size_t>(n), kFrameOther);
    for (int64_t j = 0; j < n; ++j) {
        const int64_t b = before[static_cast<size_t>(j)];
        const int64_t e = from[static_cast<size_t>(j)];
        if (b >= 12 * a && e >= 12 * a && b + e >= 72 * a)
            classes[static_cast<size_t>(j)] = kFrameLongPause;
        else if (e == 0 || (b < j && b + e < a && e < n - j))
            classes[static_cast<size_t>(j)] = kFrameVoice;
    }
    return classes;
}

const VoiceBlock* CVoiceBlocks::GetVoiceBlock(long i) const {
    if (i < 0 || i >= static_cast<long>(m_Blocks.size())) return nullptr;
    return &m_Blocks[static_cast<size_t>(i)];
}

void CVoiceBlocks::BuildFromClasses(const std::vector<int32_t>& classes) {
    Clear();
    const int64_t n = static_cast<int64_t>(classes.size());
    for (int64_t j = 0; j < n;) {
        if (classes[static_cast<size_t>(j)] != kFrameVoice) {
            ++j;
            continue;
        }
        int64_t k = j;
        while (k < n && classes[static_cast<size_t>(k)] == kFrameVoice) ++k;
        AddVoiceBlock(j, k - j);
        j = k;
    }
}

namespace {

// Shifts and scales a contour to mean 0 and deviation 1; a flat one becomes all 0.
void Standardise(float* v, int n) {
    double mean = 0.0, square = 0.0;
    for (int k = 0; k < n; ++k) mean += v[k];
    mean /= n;
    for (int k = 0; k < n; ++k) square += (v[k] - mean) * (v[k] - mean);
    const double deviation = std::sqrt(square / n);
    for (int k = 0; k < n; ++k) v[k] = deviation > 1e-6 ? static_cast<float>((v[k] - mean) / deviation) : 0.0f;
}

}  // namespace

double ShapeDistance(const BlockShape& a, const BlockShape& b) {
    double sum = 0.0;
    for (int k = 0; k < kShapePoints; ++k) sum += a.loudness[k] * b.loudness[k] + a.brightness[k] * b.brightness[k];
    return 1.0 - sum / (2.0 * kShapePoints);
}

void CVoiceBlocks::MeasureFrames(const CVoiceDetector& detector, int64_t frames) {
    m_EnergySums.assign(static_cast<size_t>(std::max<int64_t>(0, frames)) + 1, 0.0);
    m_BrightnessSums.assign(m_EnergySums.size(), 0.0);
    for (int64_t f = 0; f < frames; ++f) {
        const size_t k = static_cast<size_t>(f);
        m_EnergySums[k + 1] = m_EnergySums[k] + detector.GetEnergy(static_cast<unsigned>(f));
        m_BrightnessSums[k + 1] = m_BrightnessSums[k] + detector.GetBrightness(static_cast<unsigned>(f));
    }
    MeasureShapes();
}

void CVoiceBlocks::MeasureShapes() {
    m_Shapes.clear();
    m_Shapes.reserve(m_Blocks.size());
    for (const VoiceBlock& b : m_Blocks) m_Shapes.push_back(ShapeOf(b.start, b.End()));
}

const BlockShape* CVoiceBlocks::GetShape(long i) const {
    if (m_Shapes.size() != m_Blocks.size() || i < 0 || i >= static_cast<long>(m_Shapes.size())) return nullptr;
    return &m_Shapes[static_cast<size_t>(i)];
}

CVoiceBlocks CVoiceBlocks::Mirrored(int64_t frames) const {
    CVoiceBlocks out;
    for (int i = GetCount() - 1; i >= 0; --i) out.AddVoiceBlock(frames - m_Blocks[static_cast<size_t>(i)].End(),
                                                                m_Blocks[static_cast<size_t>(i)].length);
    const int64_t n = static_cast<int64_t>(m_EnergySums.size()) - 1;
    if (n == frames && n > 0) {
        // Frame f of the mirror is frame n - 1 - f: its running sums are the totals less the
        // sums up to there.
        out.m_EnergySums.assign(m_EnergySums.size(), 0.0);
        out.m_BrightnessSums.assign(m_EnergySums.size(), 0.0);
        for (int64_t f = 0; f <= n; ++f) {
            const size_t k = static_cast<size_t>(f), r = static_cast<size_t>(n - f);
            out.m_EnergySums[k] = m_EnergySums.back() - m_EnergySums[r];
            out.m_BrightnessSums[k] = m_BrightnessSums.back() - m_BrightnessSums[r];
        }
        out.MeasureShapes();
    }
    return out;
}

BlockShape CVoiceBlocks::ShapeOf(int64_t from, int64_t to) const {
    BlockShape shape{};
    const int64_t n = static_cast<int64_t>(m_EnergySums.size()) - 1;
    if (n <= 0) return shape;
    from = std::clamp<int64_t>(from, 0, n - 1);
    to = std::clamp<int64_t>(to, from + 1, n);
    const int64_t length = to - from;
    for (int k = 0; k < kShapePoints; ++k) {
        // The mean over the k-th of kShapePoints equal parts (at least one frame).
        const int64_t a = from + length * k / kShapePoints;
        const int64_t b = std::max(a + 1, from + length * (k + 1) / kShapePoints);
        const double frames = static_cast<double>(b - a);
        const double energy = (m_EnergySums[static_cast<size_t>(b)] - m_EnergySums[static_cast<size_t>(a)]) / frames;
        shape.loudness[k] = static_cast<float>(10.0 * std::log10(std::max(0.0, energy) + 1e-4));
        shape.brightness[k] = static_cast<float>(
            (m_BrightnessSums[static_cast<size_t>(b)] - m_BrightnessSums[static_cast<size_t>(a)]) / frames);
    }
    Standardise(shape.loudness, kShapePoints);
    Standardise(shape.brightness, kShapePoints);
    return shape;
}

// ---------------------------------------------------------------------------------------------
// CBinaryHeap

CBinaryHeap::CBinaryHeap(int capacity) : m_Slots(static_cast<size_t>(std::max(0, capacity)) + 1, nullptr) {}

void CBinaryHeap::Place(int slot, CVertex* vertex) {
    m_Slots[static_cast<size_t>(slot)] = vertex;
    vertex->heapSlot = slot;
}

void CBinaryHeap::MoveUp(int slot) {
    CVertex* v = m_Slots[static_cast<size_t>(slot)];
    while (slot > 1) {
        CVertex* parent = m_Slots[static_cast<size_t>(slot / 2)];
        if (!(parent->distance > v->distance)) break;  // only past a strictly larger key
        Place(slot, parent);
        slot /= 2;
    }
    Place(slot, v);
}

void CBinaryHeap::MoveDown(int slot) {
    CVertex* v = m_Slots[static_cast<size_t>(slot)];
    for (;;) {
        int child = slot * 2;
        if (child > m_nCount) break;
        if (child + 1 <= m_nCount &&
            m_Slots[static_cast<size_t>(child + 1)]->distance < m_Slots[static_cast<size_t>(child)]->distance)
            ++child;
        if (!(m_Slots[static_cast<size_t>(child)]->distance < v->distance)) break;  // only past a strictly smaller key
        Place(slot, m_Slots[static_cast<size_t>(child)]);
        slot = child;
    }
    Place(slot, v);
}

bool CBinaryHeap::Queue(CVertex* vertex) {
    if (vertex == nullptr || m_nCount >= GetCapacity()) return false;
    ++m_nCount;
    Place(m_nCount, vertex);
    MoveUp(m_nCount);
    return true;
}

CVertex* CBinaryHeap::DequeueMin() {
    if (m_nCount == 0) return nullptr;
    CVertex* top = m_Slots[1];
    top->heapSlot = 0;
    CVertex* last = m_Slots[static_cast<size_t>(m_nCount)];
    m_Slots[static_cast<size_t>(m_nCount)] = nullptr;
    --m_nCount;
    if (m_nCount > 0) {
        Place(1, last);
        MoveDown(1);
    }
    return top;
}

void CBinaryHeap::DecreaseKey(CVertex* vertex, int distance) {
    if (vertex == nullptr) return;
    const int slot = vertex->heapSlot;
    if (slot < 1 || slot > m_nCount || m_Slots[static_cast<size_t>(slot)] != vertex) return;
    if (!(distance < vertex->distance)) return;
    vertex->distance = distance;
    MoveUp(slot);
}

// ---------------------------------------------------------------------------------------------
// Matching costs

int MatchCosts::Enter(const DriftAnchor& anchor, int g, int d) const {
    const VoiceBlock* gb = guide->GetVoiceBlock(g);
    const VoiceBlock* db = dub->GetVoiceBlock(d);
    return ClampCost(std::fabs(static_cast<double>(db->start) - anchor.Expect(gb->start, slope)));
}

int MatchCosts::Length(int gFirst, int gLast, int dFirst, int dLast) const {
    // The voiced frames of each run: the pause a split or a merge leaves out is not compared.
    int64_t g = 0, d = 0;
    for (int i = gFirst; i <= gLast; ++i) g += guide->GetVoiceBlock(i)->length;
    for (int j = dFirst; j <= dLast; ++j) d += dub->GetVoiceBlock(j)->length;
    return ClampCost(std::fabs(static_cast<double>(d) - static_cast<double>(g) * slope));
}

int MatchCosts::Content(int gFirst, int gLast, int dFirst, int dLast) const {
    if (!guide->HasFrames() || !dub->HasFrames()) return 0;
    if (gFirst == gLast && dFirst == dLast)
        return ClampCost(kContentWeight * ShapeDistance(*guide->GetShape(gFirst), *dub->GetShape(dFirst)));
    const BlockShape a = guide->ShapeOf(guide->GetVoiceBlock(gFirst)->start, guide->GetVoiceBlock(gLast)->End());
    const BlockShape b = dub->ShapeOf(dub->GetVoiceBlock(dFirst)->start, dub->GetVoiceBlock(dLast)->End());
    return ClampCost(kContentWeight * ShapeDistance(a, b));
}

// ---------------------------------------------------------------------------------------------
// CBestPathFinder

CBestPathFinder::CBestPathFinder(const CVoiceBlocks* guide, const CVoiceBlocks* dub)
    : m_nGuideBlocks(guide ? guide->GetCount() : 0), m_nDubBlocks(dub ? dub->GetCount() : 0), m_pGuide(guide),
      m_pDub(dub), m_Costs{guide, dub, 1.0} {
    const int G = m_nGuideBlocks;
    const int D = m_nDubBlocks;
    m_Vertices.resize(static_cast<size_t>(G) * static_cast<size_t>(D + 1) + 2);
    m_pSource = &m_Vertices.front();
    m_pSink = &m_Vertices.back();
    m_pSource->guideBlock = -1;
    m_pSource->dubBlock = -1;
    for (int i = 0; i < G; ++i)
        for (int j = 0; j <= D; ++j) {
            CVertex* v = Node(i, j);
            v->guideBlock = i;
            v->dubBlock = j;
        }
    m_pSink->guideBlock = G;
    m_pSink->dubBlock = D;
    for (size_t k = 0; k + 1 < m_Vertices.size(); ++k) m_Vertices[k].next = &m_Vertices[k + 1];
}

void CBestPathFinder::SetSlope(double slope) {
    m_Costs.slope = std::isfinite(slope) ? std::clamp(slope, kSlowestSlope, kFastestSlope) : 1.0;
}

CVertex* CBestPathFinder::Node(int guideBlock, int dubBlock) {
    return &m_Vertices[1 + static_cast<size_t>(guideBlock) * static_cast<size_t>(m_nDubBlocks + 1) +
                       static_cast<size_t>(dubBlock)];
}

CVertex* CBestPathFinder::GetNextAdjacent(CVertex* vertex, CVertex* previous) {
    const int G = m_nGuideBlocks;
    const int D = m_nDubBlocks;
    if (vertex == nullptr || vertex == m_pSink || G == 0) return nullptr;
    if (vertex == m_pSource) {
        if (previous == nullptr) return Node(0, 0);
        return previous->guideBlock == 0 && previous->dubBlock < D ? Node(0, previous->dubBlock + 1) : nullptr;
    }
    const int i = vertex->guideBlock;
    const int j = vertex->dubBlock;
    // The first node of the next row that this node reaches (the merge with its own Dub block
    // first), or the sink from the last row.
    auto nextRowFirst = [&]() -> CVertex* {
        if (i + 1 >= G) return m_pSink;
        return Node(i + 1, j == D ? 0 : j);
    };
    if (previous == nullptr) return j + 1 < D ? Node(i, j + 1) : nextRowFirst();
    if (previous == m_pSink) return nullptr;
    if (previous->guideBlock == i) return previous->dubBlock + 1 < D ? Node(i, previous->dubBlock + 1) : nextRowFirst();
    if (previous->guideBlock == i + 1 && previous->dubBlock < D) return Node(i + 1, previous->dubBlock + 1);
    return nullptr;
}

bool CBestPathFinder::Joins(const CVertex* from, const CVertex* to) const {
    if (from == m_pSource || to == m_pSink || from->dubBlock >= m_nDubBlocks || to->dubBlock >= m_nDubBlocks)
        return false;
    return from->guideBlock == to->guideBlock || from->dubBlock == to->dubBlock;
}

int CBestPathFinder::Enter(const CVertex* from, const CVertex* to) const {
    if (to == m_pSink) return Skipped(from, m_nDubBlocks);
    if (to->dubBlock == m_nDubBlocks) return kNoDubBlockCost;
    return m_Costs.Enter(from->anchor, to->guideBlock, to->dubBlock) + Skipped(from, to->dubBlock) +
           Shape(to->guideBlock, to->guideBlock, to->dubBlock, to->dubBlock);
}

int CBestPathFinder::Skipped(const CVertex* from, int dubBlock) const {
    const int last = from->dubBlock >= 0 && from->dubBlock < m_nDubBlocks ? from->dubBlock : from->lastDub;
    return kSkippedDubCost * std::max(0, dubBlock - last - 1);
}

int CBestPathFinder::Shape(int gFirst, int gLast, int dFirst, int dLast) const {
    return m_Costs.Length(gFirst, gLast, dFirst, dLast) + m_Costs.Content(gFirst, gLast, dFirst, dLast);
}

int CBestPathFinder::Leave(const CVertex* from) const {
    return from->dubBlock == m_nDubBlocks ? kNoDubBlockCost : 0;
}

int CBestPathFinder::Weight(const CVertex* from, const CVertex* to) const {
    if (from == m_pSource) {
        if (to->dubBlock == m_nDubBlocks) return kFirstNoDubBlockCost;
        // The start anchor comes from the first long blocks, which an extra or a missing first
        // block throws off: the first pair's offset counts for less than the later ones'.
        return ClampCost(kStartWeight * m_Costs.Enter(from->anchor, to->guideBlock, to->dubBlock)) +
               Skipped(from, to->dubBlock) + Shape(to->guideBlock, to->guideBlock, to->dubBlock, to->dubBlock);
    }
    if (Joins(from, to)) {
        // A group is a split or a merge, not both, and holds at most kMostJoined blocks.  Joining
        // costs kJoinCost and what the group's length and shape costs more than before (the
        // group's first pair paid for its own on entering).
        const int gFirst = from->groupGuide < 0 ? from->guideBlock : from->groupGuide;
        const int dFirst = from->groupDub < 0 ? from->dubBlock : from->groupDub;
        const int before = Shape(gFirst, from->guideBlock, dFirst, from->dubBlock);
        // The pause the other take does not have counts too.
        if (from->guideBlock == to->guideBlock) {
            if (gFirst != from->guideBlock || to->dubBlock - dFirst >= kMostJoined) return kNoEdge;
            const int64_t pause = m_pDub->GetVoiceBlock(to->dubBlock)->start - m_pDub->GetVoiceBlock(from->dubBlock)->End();
            return std::max(0, kJoinCost + ClampCost(static_cast<double>(pause)) + Skipped(from, to->dubBlock) +
                                   Shape(gFirst, from->guideBlock, dFirst, to->dubBlock) - before);
        }
        if (dFirst != from->dubBlock || to->guideBlock - gFirst >= kMostJoined) return kNoEdge;
        const int64_t pause =
            m_pGuide->GetVoiceBlock(to->guideBlock)->start - m_pGuide->GetVoiceBlock(from->guideBlock)->End();
        return std::max(0, kJoinCost + ClampCost(static_cast<double>(pause) * m_Costs.slope) +
                               Shape(gFirst, to->guideBlock, dFirst, from->dubBlock) - before);
    }
    return Enter(from, to) + Leave(from);
}

// `to` is now best reached from `from`: it takes its group and anchor from there.
void CBestPathFinder::Reach(CVertex* from, CVertex* to) {
    to->predecessor = from;
    if (to == m_pSink) return;
    if (to->dubBlock == m_nDubBlocks) {
        to->anchor = from->anchor;
        to->lastDub = from->lastDub;
        to->groupGuide = to->groupDub = -1;
        return;
    }
    to->lastDub = to->dubBlock;
    if (Joins(from, to)) {
        to->groupGuide = from->groupGuide;
        to->groupDub = from->groupDub;
    } else {
        to->groupGuide = to->guideBlock;
        to->groupDub = to->dubBlock;
    }
    to->anchor = DriftAnchor{m_pGuide->GetVoiceBlock(to->guideBlock)->End(), m_pDub->GetVoiceBlock(to->dubBlock)->End()};
}

int CBestPathFinder::FindBestPath(std::vector<BestMatchInfo>* out) {
    if (out) out->clear();
    m_nPathCost = 0;
    if (m_nGuideBlocks == 0) return 0;

    for (CVertex& v : m_Vertices) {
        v.distance = kUnreached;
        v.predecessor = nullptr;
        v.heapSlot = 0;
        v.anchor = m_StartAnchor;
        v.groupGuide = v.groupDub = -1;
        v.lastDub = -1;
    }
    m_pSource->distance = 0;
    m_pSink->distance = kSinkUnreached;
    CBinaryHeap heap(static_cast<int>(m_Vertices.size()));
    for (CVertex* v = m_pSource; v != nullptr; v = v->next) heap.Queue(v);

    // Neighbours in the order GetNextAdjacent gives, by index.  A node's weights depend on the
    // anchor and group it was reached with, which are final once it leaves the heap.
    const int G = m_nGuideBlocks;
    const int D = m_nDubBlocks;
    // Weight(u, v), with the cost of leaving u worked out once per node.
    int leaving = 0;
    auto weight = [&](CVertex* u, CVertex* v) -> int64_t {
        if (u == m_pSource) return Weight(u, v);
        if (Joins(u, v)) return Weight(u, v);
        return static_cast<int64_t>(Enter(u, v)) + leaving;
    };
    auto relax = [&](CVertex* u, CVertex* v) {
        if (v->heapSlot == 0) return;
        const int64_t candidate = static_cast<int64_t>(u->distance) + weight(u, v);
        if (candidate < v->distance) {
            Reach(u, v);
            heap.DecreaseKey(v, static_cast<int>(std::min<int64_t>(candidate, kUnreached - 1)));
        }
    };
    while (CVertex* u = heap.DequeueMin()) {
        if (u == m_pSink || u->distance >= kUnreached) break;
        if (u == m_pSource) {
            for (int j = 0; j < std::min(D, kMostSkipped + 1); ++j) relax(u, Node(0, j));
            relax(u, Node(0, D));
            continue;
        }
        const int i = u->guideBlock;
        const int j = u->dubBlock;
        leaving = Leave(u);
        if (j < D)
            for (int k = j + 1; k < std::min(D, std::max(j, u->groupDub) + kMostJoined); ++k) relax(u, Node(i, k));
        if (i + 1 >= G) {
            relax(u, m_pSink);
            continue;
        }
        // Later Dub blocks, passing over at most kMostSkipped (each costs kSkippedDubCost), and "no
        // Dub block".
        const int first = j == D ? u->lastDub + 1 : j;
        for (int k = first; k < std::min(D, u->lastDub + 2 + kMostSkipped); ++k) relax(u, Node(i + 1, k));
        relax(u, Node(i + 1, D));
    }
    if (m_pSink->predecessor == nullptr) return 0;
    m_nPathCost = m_pSink->distance;

    std::vector<const CVertex*> chain;
    for (const CVertex* v = m_pSink->predecessor; v != nullptr && v != m_pSource; v = v->predecessor) chain.push_back(v);
    std::reverse(chain.begin(), chain.end());
    int count = 0;
    for (const CVertex* v : chain) {
        if (v->dubBlock < 0 || v->dubBlock >= m_nDubBlocks) continue;
        if (out) out->push_back({v->guideBlock, v->dubBlock});
        ++count;
    }
    return count;
}

// ---------------------------------------------------------------------------------------------
// TasAutoWaypoints

namespace {

// The voice blocks of one recording, with their shapes.
CVoiceBlocks BlocksOf(const CAudioFile* file, long start, long length, long frames, int quietRun) {
    CVoiceDetector detector(start, length, kFramesPerSecond);
    detector.AnalyseVoicedFile(file);
    std::vector<bool> unvoiced(static_cast<size_t>(std::max(0L, frames)), true);
    for (long i = 0; i < frames; ++i) unvoiced[static_cast<size_t>(i)] = !detector.IsVoiced(static_cast<unsigned>(i));
    CVoiceBlocks blocks;
    blocks.BuildFromClasses(ClassifyVoiceFrames(unvoiced, quietRun));
    blocks.MeasureFrames(detector, frames);
    return blocks;
}

// The first block longer than 10 frames, or the first block.
const VoiceBlock* ReferenceBlock(const CVoiceBlocks& blocks) {
    for (int i = 0; i < blocks.GetCount(); ++i)
        if (blocks.GetVoiceBlock(i)->length > kLongReferenceBlock) return blocks.GetVoiceBlock(i);
    return blocks.GetVoiceBlock(0);
}

// Dub frames per Guide frame over the speech of both takes: from the first block's start to the
// last block's end of each.
double OverallSlope(const CVoiceBlocks& guide, const CVoiceBlocks& dub) {
    const int64_t g = guide.GetVoiceBlock(guide.GetCount() - 1)->End() - guide.GetVoiceBlock(0)->start;
    const int64_t d = dub.GetVoiceBlock(dub.GetCount() - 1)->End() - dub.GetVoiceBlock(0)->start;
    if (g <= 0 || d <= 0) return 1.0;
    return std::clamp(static_cast<double>(d) / static_cast<double>(g), kSlowestSlope, kFastestSlope);
}

struct Proposal {
    int64_t dub;
    int64_t guide;
};

void WriteListing(std::FILE* f, const CVoiceBlocks& guide, const CVoiceBlocks& dub,
                  const std::vector<BestMatchInfo>& matches, const CRodaWaypoints& waypoints) {
    std::fprintf(f, "#       dub    start      end \n");
    for (int i = 0; i < dub.GetCount(); ++i)
        std::fprintf(f, "%10d %8lld %8lld\n", i, static_cast<long long>(dub.GetVoiceBlock(i)->start),
                     static_cast<long long>(dub.GetVoiceBlock(i)->End()));
    std::fprintf(f, "#       guide    start      end \n");
    for (int i = 0; i < guide.GetCount(); ++i)
        std::fprintf(f, "%12d %8lld %8lld\n", i, static_cast<long long>(guide.GetVoiceBlock(i)->start),
                     static_cast<long long>(guide.GetVoiceBlock(i)->End()));
    std::fprintf(f, "# Guide Block  ->   Dub Block\n");
    for (const BestMatchInfo& m : matches) std::fprintf(f, "%13d %14d\n", m.guideBlock, m.dubBlock);
    std::fprintf(f, "# Guide   ->   Dub\n");
    for (unsigned i = 0; i < waypoints.GetCount(); ++i) {
        int d = -1, g = -1;
        waypoints.GetRawWaypoint(i, &d, &g);
        std::fprintf(f, "%7d %9d\n", g, d);
    }
    std::fflush(f);
}

}  // namespace

namespace {

// Matches that share a Guide block (a split) or a Dub block (a merge), as one group.
struct MatchGroup {
    int gFirst, gLast, dFirst, dLast;
};

std::vector<MatchGroup> GroupMatches(const std::vector<BestMatchInfo>& matches) {
    std::vector<MatchGroup> groups;
    for (size_t k = 0; k < matches.size(); ++k) {
        const BestMatchInfo& m = matches[k];
        if (k > 0 && (m.guideBlock == matches[k - 1].guideBlock || m.dubBlock == matches[k - 1].dubBlock)) {
            groups.back().gLast = m.guideBlock;
            groups.back().dLast = m.dubBlock;
        } else {
            groups.push_back({m.guideBlock, m.guideBlock, m.dubBlock, m.dubBlock});
        }
    }
    return groups;
}

// How well Guide block `g` fits after a group whose ends are `anchor`, on the Dub blocks after
// `afterDub`: the smallest entering cost, at most what leaving it without a Dub block costs.
int NextFit(const MatchCosts& costs, const DriftAnchor& anchor, int g, int afterDub) {
    if (g >= costs.guide->GetCount()) return 0;
    int best = kUnmatchedCost;
    const double expected = anchor.Expect(costs.guide->GetVoiceBlock(g)->start, costs.slope);
    for (int d = afterDub + 1; d < costs.dub->GetCount(); ++d) {
        best = std::min(best, costs.Enter(anchor, g, d) + costs.Length(g, g, d, d) + costs.Content(g, g, d, d));
        if (static_cast<double>(costs.dub->GetVoiceBlock(d)->start) > expected) break;  // later ones fit worse
    }
    return best;
}

DriftAnchor EndsOf(const CVoiceBlocks& guide, const CVoiceBlocks& dub, int g, int d) {
    return DriftAnchor{guide.GetVoiceBlock(g)->End(), dub.GetVoiceBlock(d)->End()};
}

// True when a Dub block outside the group's own, after `afterDub`, judged as the group's
// counterpart (where it starts, how long it is, how the next Guide block then fits), costs less
// than kAmbiguityMargin more than the group itself.
bool Ambiguous(const MatchCosts& costs, const MatchGroup& m, const DriftAnchor& in, int afterDub) {
    const CVoiceBlocks& guide = *costs.guide;
    const CVoiceBlocks& dub = *costs.dub;
    const int next = m.gLast + 1;
    const int own = costs.Enter(in, m.gFirst, m.dFirst) + costs.Content(m.gFirst, m.gLast, m.dFirst, m.dLast) +
                    costs.Length(m.gFirst, m.gLast, m.dFirst, m.dLast) +
                    NextFit(costs, EndsOf(guide, dub, m.gLast, m.dLast), next, m.dLast);
    const double expected = in.Expect(guide.GetVoiceBlock(m.gFirst)->start, costs.slope);
    const double reach = static_cast<double>(own + kAmbiguityMargin);
    for (int d = afterDub + 1; d < dub.GetCount(); ++d) {
        const double start = static_cast<double>(dub.GetVoiceBlock(d)->start);
        if (start > expected + reach) break;
        if ((d >= m.dFirst && d <= m.dLast) || start < expected - reach) continue;
        // A competitor takes the whole group's Guide blocks, alone or as the start of as many Dub
        // blocks as the group has.
        const int dLast = std::min(dub.GetCount() - 1, d + (m.dLast - m.dFirst));
        for (int e : {d, dLast}) {
            const int other = costs.Enter(in, m.gFirst, d) + costs.Content(m.gFirst, m.gLast, d, e) +
                              costs.Length(m.gFirst, m.gLast, d, e) +
                              NextFit(costs, EndsOf(guide, dub, m.gLast, e), next, e);
            if (other < own + kAmbiguityMargin) return true;
        }
    }
    return false;
}

// How much longer (positive) or shorter the group's Dub blocks are than its Guide blocks at the
// slope, as a share of the latter.
double LengthDeviation(const MatchCosts& costs, const MatchGroup& m) {
    int64_t g = 0, d = 0;
    for (int i = m.gFirst; i <= m.gLast; ++i) g += costs.guide->GetVoiceBlock(i)->length;
    for (int j = m.dFirst; j <= m.dLast; ++j) d += costs.dub->GetVoiceBlock(j)->length;
    const double expected = static_cast<double>(g) * costs.slope;
    return expected > 0.0 ? (static_cast<double>(d) - expected) / expected : 0.0;
}

// True when a group follows one whose Dub is much longer where its own is much shorter (or the
// other way round): the pause between them lies elsewhere in the other take (a word moved across
// it), so that the two groups' shared edge is not where either take's pause is.
bool Shifted(const MatchCosts& costs, const MatchGroup& before, const MatchGroup& m) {
    if (m.gFirst != before.gLast + 1 || m.dFirst != before.dLast + 1) return false;
    const double a = LengthDeviation(costs, before), b = LengthDeviation(costs, m);
    return (a > kShiftedShare && b < -kShiftedShare) || (a < -kShiftedShare && b > kShiftedShare);
}

}  // namespace

ProposalCounts ProposeWaypoints(const CVoiceBlocks& guide, const CVoiceBlocks& dub,
                                const std::vector<BestMatchInfo>& matches, const ProposalLimits& limits,
                                CRodaWaypoints* waypoints) {
    ProposalCounts counts;
    const int C = limits.largestOffset;
    const int L = limits.acceptance;
    const double slope = std::isfinite(limits.slope) ? std::clamp(limits.slope, kSlowestSlope, kFastestSlope) : 1.0;
    const MatchCosts costs{&guide, &dub, slope};
    std::vector<MatchGroup> groups;
    for (const MatchGroup& m : GroupMatches(matches))
        if (guide.GetVoiceBlock(m.gFirst) && guide.GetVoiceBlock(m.gLast) && dub.GetVoiceBlock(m.dFirst) &&
            dub.GetVoiceBlock(m.dLast))
            groups.push_back(m);
    counts.groups = static_cast<int>(groups.size());

    std::vector<MatchGroup> confirmingGroups;
    if (limits.confirming != nullptr) {
        std::vector<BestMatchInfo> ordered = *limits.confirming;
        std::sort(ordered.begin(), ordered.end(), [](const BestMatchInfo& a, const BestMatchInfo& b) {
            return a.guideBlock != b.guideBlock ? a.guideBlock < b.guideBlock : a.dubBlock < b.dubBlock;
        });
        confirmingGroups = GroupMatches(ordered);
    }

    // The other search must make the same group: the same first and the same last pair.
    std::vector<bool> confirmed(groups.size(), true);
    if (limits.confirming != nullptr)
        for (size_t k = 0; k < groups.size(); ++k) {
            const MatchGroup& m = groups[k];
            confirmed[k] = std::any_of(confirmingGroups.begin(), confirmingGroups.end(), [&](const MatchGroup& c) {
                return c.gFirst == m.gFirst && c.dFirst == m.dFirst && c.gLast == m.gLast && c.dLast == m.dLast;
            });
        }

    // When the two searches agree on fewer than half the groups, neither has found the takes'
    // structure: nothing is proposed.
    if (2 * std::count(confirmed.begin(), confirmed.end(), true) < static_cast<std::ptrdiff_t>(groups.size()))
        std::fill(confirmed.begin(), confirmed.end(), false);

    std::vector<Proposal> proposals;
    bool pending = false;
    Proposal pendingEnd{};
    int p = -1;
    DriftAnchor in = limits.startAnchor;
    DriftAnchor accepted;
    bool haveAccepted = false;
    int starts = 0;
    int afterDub = -1;
    for (size_t k = 0; k < groups.size(); ++k) {
        const MatchGroup& m = groups[k];
        const VoiceBlock* gFirst = guide.GetVoiceBlock(m.gFirst);
        const VoiceBlock* gLast = guide.GetVoiceBlock(m.gLast);
        const VoiceBlock* dFirst = dub.GetVoiceBlock(m.dFirst);
        const VoiceBlock* dLast = dub.GetVoiceBlock(m.dLast);
        if (pending && m.gFirst != p + 1) proposals.push_back(pendingEnd);
        pending = false;

        if (!confirmed[k]) {
            ++counts.unconfirmed;
        } else if (Ambiguous(costs, m, in, afterDub) || (k > 0 && Shifted(costs, groups[k - 1], m))) {
            ++counts.ambiguous;
        } else {
            // Offsets as Guide - Dub, against the one the previous pair expects: positive when
            // the Dub block comes earlier than expected.
            // Judged against the previous accepted pair; before the first, against the matched
            // groups on both sides of it (the start anchor standing for the group before the
            // first).
            auto within = [&](const DriftAnchor& judge) {
                const double s = judge.Expect(gFirst->start, slope) - static_cast<double>(dFirst->start);
                return -C < s && s < L;
            };
            bool plausible = false;
            if (haveAccepted) {
                plausible = within(accepted);
            } else {
                plausible = true;
                if (k > 0 || k + 1 == groups.size()) plausible = within(in);
                if (k + 1 < groups.size())
                    plausible = plausible && within(DriftAnchor{guide.GetVoiceBlock(groups[k + 1].gFirst)->start,
                                                                dub.GetVoiceBlock(groups[k + 1].dFirst)->start});
            }
            if (plausible) {
                ++starts;
                proposals.push_back({dFirst->start, gFirst->start});
                accepted = DriftAnchor{gFirst->start, dFirst->start};
                haveAccepted = true;
            } else {
                ++counts.implausible;
            }
            const double M = static_cast<double>(dFirst->start) +
                             static_cast<double>(gLast->End() - gFirst->start) * slope -
                             static_cast<double>(dLast->End());
            if (plausible && -C / 2 < M && M < L) {
                pending = true;
                pendingEnd = {dLast->End(), gLast->End()};
                p = m.gLast;
                accepted = DriftAnchor{gLast->End(), dLast->End()};
            }
        }
        in = DriftAnchor{gLast->End(), dLast->End()};
        afterDub = m.dLast;
    }

    // When more of the judged groups fall outside the limits than within, the pairs accepted
    // are as likely to be a chance agreement of two lost searches: nothing is proposed.
    if (counts.implausible > starts) {
        counts.implausible += starts;
        proposals.clear();
    }

    // Every proposal lies inside both selections, and later ones lie strictly later on both
    // tracks.
    int64_t lastDubFrame = -1, lastGuideFrame = -1;
    for (const Proposal& w : proposals) {
        const bool inside = w.dub >= 0 && w.dub < limits.dubFrames && w.guide >= 0 && w.guide < limits.guideFrames;
        if (!inside || w.dub <= lastDubFrame || w.guide <= lastGuideFrame) {
            ++counts.dropped;
            continue;
        }
        waypoints->AddWaypoint(static_cast<int>(w.dub), static_cast<int>(w.guide));
        lastDubFrame = w.dub;
        lastGuideFrame = w.guide;
    }
    return counts;
}

void SetAutoWaypointListing(std::FILE* stream) { listing = stream; }

const AutoWaypointFigures& LastAutoWaypointFigures() { return lastFigures; }

int32_t TasAutoWaypoints(TAS_parameter_block* block, const CAudioFile* dub, const CAudioFile* guide, long dubStart,
                         long guideStart, long dubLength, long guideLength, const GuideMap* /*guideMap*/,
                         CRodaWaypoints* waypoints) {
    lastFigures = AutoWaypointFigures{};
    if (waypoints == nullptr) return 0;
    waypoints->Clear();
    if (block == nullptr || dub == nullptr || guide == nullptr) return 0;
    const long F = guide->GetSampleRate() / kFramesPerSecond;
    if (F <= 0) return 0;
    const long nD = dubLength / F;
    const long nG = guideLength / F;
    const int a = block->minQuietRun < 0 ? kDefaultQuietRun : block->minQuietRun;
    const int C = block->autoWaypointLimits[0] < 0 ? kDefaultLargestOffset : block->autoWaypointLimits[0];
    const int L = block->autoWaypointLimits[1] < 0 ? kDefaultAcceptance : block->autoWaypointLimits[1];

    const CVoiceBlocks dubBlocks = BlocksOf(dub, dubStart, dubLength, nD, a);
    const CVoiceBlocks guideBlocks = BlocksOf(guide, guideStart, guideLength, nG, a);
    lastFigures.guideBlocks = guideBlocks.GetCount();
    lastFigures.dubBlocks = dubBlocks.GetCount();
    if (dubBlocks.GetCount() == 0 || guideBlocks.GetCount() == 0) return 0;

    // The first pair is expected at the reference blocks' offset O; from there on the offset
    // follows the matched pairs, moved on at the takes' overall slope.
    const VoiceBlock* guideReference = ReferenceBlock(guideBlocks);
    int64_t O = guideReference->start - ReferenceBlock(dubBlocks)->start;
    if (O < -C) O = -C / 10;
    const DriftAnchor startAnchor{guideReference->start, guideReference->start - O};
    const double slope = OverallSlope(guideBlocks, dubBlocks);
    lastFigures.referenceOffset = static_cast<int>(O);
    lastFigures.expectedOffset = static_cast<int>(O);

    CBestPathFinder finder(&guideBlocks, &dubBlocks);
    finder.SetStartAnchor(startAnchor);
    finder.SetSlope(slope);
    lastFigures.slope = finder.GetSlope();
    std::vector<BestMatchInfo> matches;
    lastFigures.matches = finder.FindBestPath(&matches);

    // The same search from the other end, each take's blocks mirrored in time and judged from
    // the last long blocks on.  A matching that has slipped by a block seldom slips the same
    // way from both ends: only pairs both searches make are proposed.
    const CVoiceBlocks guideMirror = guideBlocks.Mirrored(nG), dubMirror = dubBlocks.Mirrored(nD);
    const VoiceBlock* guideEnd = ReferenceBlock(guideMirror);
    const DriftAnchor endAnchor{guideEnd->start, ReferenceBlock(dubMirror)->start};
    CBestPathFinder backward(&guideMirror, &dubMirror);
    backward.SetStartAnchor(endAnchor);
    backward.SetSlope(slope);
    std::vector<BestMatchInfo> mirrored, confirming;
    backward.FindBestPath(&mirrored);
    for (const BestMatchInfo& m : mirrored)
        confirming.push_back({guideBlocks.GetCount() - 1 - m.guideBlock, dubBlocks.GetCount() - 1 - m.dubBlock});

    ProposalLimits limits{startAnchor, finder.GetSlope(), C, L, nG, nD};
    limits.confirming = &confirming;
    const ProposalCounts counts = ProposeWaypoints(guideBlocks, dubBlocks, matches, limits, waypoints);
    lastFigures.groups = counts.groups;
    lastFigures.ambiguous = counts.ambiguous;
    lastFigures.unconfirmed = counts.unconfirmed;
    lastFigures.implausible = counts.implausible;
    lastFigures.dropped = counts.dropped;

    if (block->transientDump && listing != nullptr) WriteListing(listing, guideBlocks, dubBlocks, matches, *waypoints);
    return 0;
}

// Automatic waypoints: voice blocks of both recordings, their cheapest matching, and the
// waypoints proposed from plausible matched pairs.
#include "align/AutoWaypoints.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "align/Align.h"
#include "align/RodaLists.h"
#include "fileio/CAudioFile.h"

namespace {

constexpr int kFramesPerSecond = 100;
constexpr float kVoicedEnergy = 0.2f;      // normalised frame energy above which a frame is voiced
constexpr int64_t kLongReferenceBlock = 10;  // frames a block must exceed to serve as reference

// Matching costs, frames.
constexpr int kNoDubBlockCost = 200;    // entering or leaving "no Dub block"
constexpr int kFirstNoDubBlockCost = 400;

// Distances of nodes not reached yet.  Far above any path cost (a take of 30000 frames has at
// most a few thousand blocks, each costing at most a few thousand), so that no reachable node is
// ever mistaken for an unreached one, however long the take.
constexpr int32_t kUnreached = 1000000000;
constexpr int32_t kSinkUnreached = 2000000000;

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

    std::vector<int> samples(static_cast<size_t>(frameLength));
    int32_t status = 0;
    for (int64_t at = m_nStart; at + frameLength <= end && static_cast<int32_t>(m_Energies.size()) < m_nFrames;
         at += frameLength) {
        int got = 0;
        status = file->Read(0, static_cast<long>(at), frameLength, samples.data(), &got, 0);
        if (status != 0 || got < frameLength) break;
        double energy = 0.0;
        for (int s : samples) energy += static_cast<double>(s) * static_cast<double>(s);
        m_Energies.push_back(static_cast<float>(energy));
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
        else if (b < j && b + e < a && e < n - j)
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
// CBestPathFinder

CBestPathFinder::CBestPathFinder(const CVoiceBlocks* guide, const CVoiceBlocks* dub)
    : m_nGuideBlocks(guide ? guide->GetCount() : 0), m_nDubBlocks(dub ? dub->GetCount() : 0), m_pGuide(guide),
      m_pDub(dub) {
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
    // The first node of the next row that this node reaches, or the sink from the last row.
    auto nextRowFirst = [&]() -> CVertex* {
        if (i + 1 >= G) return m_pSink;
        return Node(i + 1, j == D ? 0 : j + 1);
    };
    if (previous == nullptr) return j + 1 < D ? Node(i, j + 1) : nextRowFirst();
    if (previous == m_pSink) return nullptr;
    if (previous->guideBlock == i) return previous->dubBlock + 1 < D ? Node(i, previous->dubBlock + 1) : nextRowFirst();
    if (previous->guideBlock == i + 1 && previous->dubBlock < D) return Node(i + 1, previous->dubBlock + 1);
    return nullptr;
}

int CBestPathFinder::Enter(const CVertex* to) const {
    if (to == m_pSink) return 0;
    if (to->dubBlock == m_nDubBlocks) return kNoDubBlockCost;
    const VoiceBlock* g = m_pGuide->GetVoiceBlock(to->guideBlock);
    const VoiceBlock* d = m_pDub->GetVoiceBlock(to->dubBlock);
    return static_cast<int>(std::llabs(g->start - d->start - m_nExpectedOffset));
}

int CBestPathFinder::Leave(const CVertex* from) const {
    if (from->dubBlock == m_nDubBlocks) return kNoDubBlockCost;
    const VoiceBlock* g = m_pGuide->GetVoiceBlock(from->guideBlock);
    const VoiceBlock* d = m_pDub->GetVoiceBlock(from->dubBlock);
    return static_cast<int>(std::llabs(g->End() + m_nExpectedOffset - d->End()));
}

int CBestPathFinder::Weight(const CVertex* from, const CVertex* to) const {
    if (from == m_pSource) {
        if (to->dubBlock == m_nDubBlocks) return kFirstNoDubBlockCost;
        return Enter(to);
    }
    if (to != m_pSink && from->guideBlock == to->guideBlock) return 0;
    return Enter(to) + Leave(from);
}

int CBestPathFinder::FindBestPath(std::vector<BestMatchInfo>* out) {
    if (out) out->clear();
    m_nPathCost = 0;
    if (m_nGuideBlocks == 0) return 0;

    for (CVertex& v : m_Vertices) {
        v.distance = kUnreached;
        v.predecessor = nullptr;
        v.heapSlot = 0;
    }
    m_pSource->distance = 0;
    m_pSink->distance = kSinkUnreached;
    CBinaryHeap heap(static_cast<int>(m_Vertices.size()));
    for (CVertex* v = m_pSource; v != nullptr; v = v->next) heap.Queue(v);

    // The cost of entering and of leaving each node depends on that node alone: computed once.
    // The neighbours are then visited in the order GetNextAdjacent gives, by index.
    const int G = m_nGuideBlocks;
    const int D = m_nDubBlocks;
    std::vector<int> enter(m_Vertices.size(), 0), leave(m_Vertices.size(), 0);
    for (size_t k = 1; k + 1 < m_Vertices.size(); ++k) {
        enter[k] = Enter(&m_Vertices[k]);
        leave[k] = Leave(&m_Vertices[k]);
    }
    auto relax = [&](CVertex* u, CVertex* v, int64_t weight) {
        const int64_t candidate = static_cast<int64_t>(u->distance) + weight;
        if (candidate < v->distance && v->heapSlot != 0) {
            v->predecessor = u;
            heap.DecreaseKey(v, static_cast<int>(candidate));
        }
    };
    while (CVertex* u = heap.DequeueMin()) {
        if (u == m_pSink || u->distance >= kUnreached) break;
        if (u == m_pSource) {
            for (int j = 0; j <= D; ++j) relax(u, Node(0, j), Weight(u, Node(0, j)));
            continue;
        }
        const int i = u->guideBlock;
        const int j = u->dubBlock;
        const int64_t out = leave[static_cast<size_t>(u - m_pSource)];
        for (int k = j + 1; k < D; ++k) relax(u, Node(i, k), 0);
        if (i + 1 >= G) {
            relax(u, m_pSink, out);
            continue;
        }
        for (int k = j == D ? 0 : j + 1; k <= D; ++k) {
            CVertex* v = Node(i + 1, k);
            relax(u, v, enter[static_cast<size_t>(v - m_pSource)] + out);
        }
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

// The frames' unvoiced flags of one recording.
std::vector<bool> UnvoicedFlags(const CAudioFile* file, long start, long length, long frames) {
    CVoiceDetector detector(start, length, kFramesPerSecond);
    detector.AnalyseVoicedFile(file);
    std::vector<bool> unvoiced(static_cast<size_t>(std::max(0L, frames)), true);
    for (long i = 0; i < frames; ++i) unvoiced[static_cast<size_t>(i)] = !detector.IsVoiced(static_cast<unsigned>(i));
    return unvoiced;
}

// The first block longer than 10 frames, or the first block.
const VoiceBlock* ReferenceBlock(const CVoiceBlocks& blocks) {
    for (int i = 0; i < blocks.GetCount(); ++i)
        if (blocks.GetVoiceBlock(i)->length > kLongReferenceBlock) return blocks.GetVoiceBlock(i);
    return blocks.GetVoiceBlock(0);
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

int ProposeWaypoints(const CVoiceBlocks& guide, const CVoiceBlocks& dub, const std::vector<BestMatchInfo>& matches,
                     const ProposalLimits& limits, CRodaWaypoints* waypoints) {
    const int64_t O = limits.referenceOffset;
    const int C = limits.largestOffset;
    const int L = limits.acceptance;
    std::vector<Proposal> proposals;
    bool pending = false;
    Proposal pendingEnd{};
    int p = -1;
    for (size_t k = 0; k < matches.size();) {
        const int g = matches[k].guideBlock;
        size_t last = k;
        while (last + 1 < matches.size() && matches[last + 1].guideBlock == g) ++last;
        const VoiceBlock* gb = guide.GetVoiceBlock(g);
        const VoiceBlock* first = dub.GetVoiceBlock(matches[k].dubBlock);
        const VoiceBlock* lastDub = dub.GetVoiceBlock(matches[last].dubBlock);
        k = last + 1;
        if (gb == nullptr || first == nullptr || lastDub == nullptr) continue;

        if (pending && g != p + 1) proposals.push_back(pendingEnd);
        pending = false;
        const int64_t s = gb->start - first->start - O;
        if (-C < s && s < L) proposals.push_back({first->start, gb->start});
        const int64_t M = gb->End() - lastDub->End() - O;
        if (-C / 2 < M && M < L) {
            pending = true;
            pendingEnd = {lastDub->End(), gb->End()};
            p = g;
        }
    }

    // Every proposal lies inside both selections, and later ones lie strictly later on both
    // tracks: a matching that resumes at an earlier Dub block after a Guide block without one
    // would otherwise give waypoints that cross.
    int dropped = 0;
    int64_t lastDubFrame = -1, lastGuideFrame = -1;
    for (const Proposal& w : proposals) {
        const bool inside = w.dub >= 0 && w.dub < limits.dubFrames && w.guide >= 0 && w.guide < limits.guideFrames;
        if (!inside || w.dub <= lastDubFrame || w.guide <= lastGuideFrame) {
            ++dropped;
            continue;
        }
        waypoints->AddWaypoint(static_cast<int>(w.dub), static_cast<int>(w.guide));
        lastDubFrame = w.dub;
        lastGuideFrame = w.guide;
    }
    return dropped;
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

    CVoiceBlocks dubBlocks, guideBlocks;
    dubBlocks.BuildFromClasses(ClassifyVoiceFrames(UnvoicedFlags(dub, dubStart, dubLength, nD), a));
    guideBlocks.BuildFromClasses(ClassifyVoiceFrames(UnvoicedFlags(guide, guideStart, guideLength, nG), a));
    lastFigures.guideBlocks = guideBlocks.GetCount();
    lastFigures.dubBlocks = dubBlocks.GetCount();
    if (dubBlocks.GetCount() == 0 || guideBlocks.GetCount() == 0) return 0;

    int64_t O = ReferenceBlock(guideBlocks)->start - ReferenceBlock(dubBlocks)->start;
    if (O < -C) O = -C / 10;
    const int32_t E = static_cast<int32_t>(O / 2);
    lastFigures.referenceOffset = static_cast<int>(O);
    lastFigures.expectedOffset = E;

    CBestPathFinder finder(&guideBlocks, &dubBlocks);
    finder.SetExpectedOffset(E);
    std::vector<BestMatchInfo> matches;
    lastFigures.matches = finder.FindBestPath(&matches);

    ProposalLimits limits{O, C, L, nG, nD};
    lastFigures.dropped = ProposeWaypoints(guideBlocks, dubBlocks, matches, limits, waypoints);

    if (block->transientDump && listing != nullptr) WriteListing(listing, guideBlocks, dubBlocks, matches, *waypoints);
    return 0;
}

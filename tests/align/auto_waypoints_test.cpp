// The automatic-waypoint finder: the voice detector on files of known bursts, frame classes,
// the binary heap, the block matcher on hand-built block lists, and the proposals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "align/Align.h"
#include "align/AutoWaypoints.h"
#include "lists/RodaLists.h"
#include "common/test_support.h"
#include "common/test_wav.h"
#include "fileio/CAudioFile.h"
#include "fileio/CFileName.h"

namespace {

constexpr int kRate = 16000;
constexpr int kFrame = kRate / 100;

struct Burst {
    int start;   // frame
    int length;  // frames
};

// A mono 24-bit file: harmonic bursts at the given frames over faint noise (or digital silence
// when `noise` is 0), `frames` frames long.
std::string WriteBursts(const dstest::TempDir& dir, const std::string& name, int frames,
                        const std::vector<Burst>& bursts, double noise = 0.0005, double level = 0.3) {
    std::vector<double> x(static_cast<size_t>(frames) * kFrame, 0.0);
    if (noise > 0.0) x = dstest::Noise(noise, static_cast<int64_t>(x.size()), 7);
    for (const Burst& b : bursts) {
        const std::vector<double> tone = dstest::HarmonicTone(140.0, level, kRate, int64_t(b.length) * kFrame, 8);
        for (size_t n = 0; n < tone.size(); ++n) {
            const size_t at = static_cast<size_t>(b.start) * kFrame + n;
            if (at < x.size()) x[at] += tone[n];
        }
    }
    dstest::PcmWav wav;
    wav.rate = kRate;
    wav.bits = 24;
    for (double& v : x) v *= 8388608.0;  // full scale of 24 bits
    wav.samples = dstest::ToPcm(x, 24);
    const std::string path = dir.file(name);
    EXPECT_TRUE(dstest::WritePcmWav(path, wav));
    return path;
}

std::unique_ptr<CAudioFile> Open(const std::string& path) {
    return std::unique_ptr<CAudioFile>(CAudioFile::CreateFromFile(CFileName(path), nullptr, false));
}

CVoiceBlocks BlocksOf(const CAudioFile* file, long startFrame, long frames, int quietRun) {
    CVoiceDetector detector(startFrame * kFrame, frames * kFrame, 100);
    EXPECT_EQ(detector.AnalyseVoicedFile(file), 0);
    std::vector<bool> unvoiced(static_cast<size_t>(frames));
    for (long i = 0; i < frames; ++i) unvoiced[static_cast<size_t>(i)] = !detector.IsVoiced(static_cast<unsigned>(i));
    CVoiceBlocks blocks;
    blocks.BuildFromClasses(ClassifyVoiceFrames(unvoiced, quietRun));
    return blocks;
}

TEST(VoiceDetector, BurstsWithKnownPausesGiveTheirBlocks) {
    dstest::TempDir dir;
    // Pauses of 40, 60 and 10 frames; the last (10 < a = 25) stays inside a block.
    const std::vector<Burst> bursts = {{50, 80}, {170, 45}, {275, 30}, {315, 50}};
    auto file = Open(WriteBursts(dir, "bursts.wav", 450, bursts));
    ASSERT_TRUE(file);
    const CVoiceBlocks blocks = BlocksOf(file.get(), 0, 450, 25);
    ASSERT_EQ(blocks.GetCount(), 3);
    // Each block starts on its burst's first frame.
    const int expected[3][2] = {{50, 80}, {170, 45}, {275, 90}};
    for (int i = 0; i < 3; ++i) {
        const VoiceBlock* b = blocks.GetVoiceBlock(i);
        EXPECT_EQ(b->start, expected[i][0]) << i;
        EXPECT_NEAR(b->length, expected[i][1], 1) << i;
    }
    EXPECT_EQ(blocks.GetVoiceBlock(3), nullptr);
    EXPECT_EQ(blocks.GetVoiceBlock(-1), nullptr);

    // A selection that starts inside the file counts frames from its own start.
    const CVoiceBlocks later = BlocksOf(file.get(), 140, 310, 25);
    ASSERT_EQ(later.GetCount(), 2);
    EXPECT_EQ(later.GetVoiceBlock(0)->start, 30);
    EXPECT_EQ(later.GetVoiceBlock(1)->start, 135);
}

TEST(VoiceDetector, NoiseIsOneBlockAndDigitalSilenceHasNone) {
    dstest::TempDir dir;
    // Steady noise: the energies are normalised by their mean, so every frame is voiced and the
    // recording is one block, from its first frame.
    auto noise = Open(WriteBursts(dir, "noise.wav", 300, {}, 0.05));
    ASSERT_TRUE(noise);
    const CVoiceBlocks blocks = BlocksOf(noise.get(), 0, 300, 25);
    ASSERT_EQ(blocks.GetCount(), 1);
    EXPECT_EQ(blocks.GetVoiceBlock(0)->start, 0);
    EXPECT_EQ(blocks.GetVoiceBlock(0)->length, 300);

    auto silence = Open(WriteBursts(dir, "silence.wav", 300, {}, 0.0));
    ASSERT_TRUE(silence);
    EXPECT_EQ(BlocksOf(silence.get(), 0, 300, 25).GetCount(), 0);
    // Frames past the end of the file are unvoiced, not read.
    CVoiceDetector past(250 * kFrame, 200 * kFrame, 100);
    EXPECT_EQ(past.AnalyseVoicedFile(noise.get()), 0);
    EXPECT_EQ(past.GetFrames(), 200);
    EXPECT_EQ(past.GetAnalysedFrames(), 50);
    EXPECT_FALSE(past.IsVoiced(120));

    // The finder on silence against speech: no blocks, no waypoints, status 0.
    auto speech = Open(WriteBursts(dir, "speech.wav", 300, {{40, 60}, {150, 60}}));
    TAS_parameter_block block;
    LoadTasPreset(8, &block);
    CRodaWaypoints waypoints;
    waypoints.AddWaypoint(5, 5);
    EXPECT_EQ(TasAutoWaypoints(&block, silence.get(), speech.get(), 0, 0, 300 * kFrame, 300 * kFrame, nullptr,
                               &waypoints),
              0);
    EXPECT_EQ(waypoints.GetCount(), 0u);
    EXPECT_EQ(LastAutoWaypointFigures().dubBlocks, 0);
}

TEST(VoiceFrameClasses, PausesInsideAndBetweenBlocks) {
    // a = 3.  V = voiced, . = unvoiced.
    const struct {
        const char* frames;
        const char* classes;
    } cases[] = {
        // Blocks start on their first voiced frame, at the start of the take and after a pause.
        {"..VVV..VVV...", "0044444444000"},  // leading run reaches frame 0, trailing run the last frame
        {"VVVV", "4444"},                    // speech from frame 0 on
        {".VV...VV.", "044000440"},          // a pause of a frames splits
        {"V.V..V", "444444"},                // pauses shorter than a stay inside the block
    };
    for (const auto& c : cases) {
        std::vector<bool> unvoiced;
        for (const char* p = c.frames; *p; ++p) unvoiced.push_back(*p == '.');
        const std::vector<int32_t> classes = ClassifyVoiceFrames(unvoiced, 3);
        std::string got;
        for (int32_t k : classes) got += static_cast<char>('0' + k);
        EXPECT_EQ(got, c.classes) << c.frames;
    }
    // Long pauses: at least 12a on both sides and 72a in all.
    std::vector<bool> unvoiced(300, true);
    unvoiced[0] = false;
    unvoiced[299] = false;
    const std::vector<int32_t> classes = ClassifyVoiceFrames(unvoiced, 2);
    EXPECT_EQ(classes[24], kFrameOther);      // b = 23 < 24
    EXPECT_EQ(classes[25], kFrameLongPause);  // b = 24, e = 274
    EXPECT_EQ(classes[274], kFrameLongPause);  // e = 25
    EXPECT_EQ(classes[275], kFrameLongPause);  // e = 24
    EXPECT_EQ(classes[276], kFrameOther);      // e = 23
}

TEST(BinaryHeap, PopsInSortedOrderAndKeepsItsCapacity) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> key(0, 50);
    for (int capacity : {1, 2, 7, 64}) {
        std::vector<CVertex> nodes(static_cast<size_t>(capacity) + 1);
        CBinaryHeap heap(capacity);
        std::vector<int> reference;
        for (int i = 0; i < capacity; ++i) {
            nodes[static_cast<size_t>(i)].distance = key(rng);
            ASSERT_TRUE(heap.Queue(&nodes[static_cast<size_t>(i)]));
            reference.push_back(nodes[static_cast<size_t>(i)].distance);
        }
        EXPECT_FALSE(heap.Queue(&nodes.back())) << "a full heap refuses one more node";
        EXPECT_EQ(heap.GetCount(), capacity);
        // Lower a third of the keys, as the search does.
        for (int i = 0; i < capacity; i += 3) {
            CVertex& v = nodes[static_cast<size_t>(i)];
            const int lower = v.distance - 20;
            reference.erase(std::find(reference.begin(), reference.end(), v.distance));
            reference.push_back(lower);
            heap.DecreaseKey(&v, lower);
        }
        std::sort(reference.begin(), reference.end());
        std::vector<int> popped;
        while (CVertex* v = heap.DequeueMin()) {
            EXPECT_EQ(v->heapSlot, 0);
            popped.push_back(v->distance);
        }
        EXPECT_EQ(popped, reference) << "capacity " << capacity;
        EXPECT_EQ(heap.DequeueMin(), nullptr);
        EXPECT_TRUE(heap.Queue(&nodes.back())) << "room again once emptied";
    }
}

TEST(BinaryHeap, EqualKeysLeaveInTheOrderQueuedAndDecreaseKeyIgnoresOutsiders) {
    std::vector<CVertex> nodes(5);
    CBinaryHeap heap(5);
    for (int i = 0; i < 5; ++i) {
        nodes[static_cast<size_t>(i)].guideBlock = i;
        nodes[static_cast<size_t>(i)].distance = 10;
        heap.Queue(&nodes[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(heap.DequeueMin()->guideBlock, 0) << "ties: the first queued stays on top";
    CVertex outsider;
    outsider.distance = 50;
    heap.DecreaseKey(&outsider, 1);  // not in the heap: nothing happens
    EXPECT_EQ(outsider.distance, 50);
    heap.DecreaseKey(&nodes[3], 20);  // not lower: nothing happens
    EXPECT_EQ(nodes[3].distance, 10);
    heap.DecreaseKey(&nodes[4], 2);
    EXPECT_EQ(heap.DequeueMin()->guideBlock, 4);
}

CVoiceBlocks MakeBlocks(const std::vector<Burst>& list) {
    CVoiceBlocks blocks;
    for (const Burst& b : list) blocks.AddVoiceBlock(b.start, b.length);
    return blocks;
}

using Pairs = std::vector<std::pair<int, int>>;

Pairs Match(const CVoiceBlocks& guide, const CVoiceBlocks& dub, DriftAnchor anchor, double slope = 1.0) {
    CBestPathFinder finder(&guide, &dub);
    finder.SetStartAnchor(anchor);
    finder.SetSlope(slope);
    std::vector<BestMatchInfo> matches;
    const int n = finder.FindBestPath(&matches);
    EXPECT_EQ(n, static_cast<int>(matches.size()));
    Pairs pairs;
    for (const BestMatchInfo& m : matches) pairs.emplace_back(m.guideBlock, m.dubBlock);
    return pairs;
}

// Blocks of a Dub that drifts block by block: block k `drift * k / (count - 1)` frames later than
// the Guide's, up to `drift`.
std::pair<std::vector<Burst>, std::vector<Burst>> DriftingLists(int count, int drift) {
    std::vector<Burst> guide, dub;
    for (int k = 0; k < count; ++k) {
        const int length = 60 + (k * 37) % 50;
        guide.push_back({100 + 250 * k, length});
        dub.push_back({100 + 250 * k + drift * k / (count - 1), length});
    }
    return {guide, dub};
}

TEST(BestPathFinder, HandBuiltBlockLists) {
    const std::vector<Burst> guide = {{50, 80}, {200, 60}, {330, 90}, {500, 40}};
    const auto [driftGuide, driftDub] = DriftingLists(12, 500);
    const struct {
        const char* name;
        std::vector<Burst> guide, dub;
        DriftAnchor anchor;  // as the reference blocks give it
        double slope;
        Pairs expected;
    } cases[] = {
        {"equal lists", guide, guide, {50, 50}, 1.0, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {"the same lists 12 frames later", guide, {{62, 80}, {212, 60}, {342, 90}, {512, 40}}, {50, 62}, 1.0,
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        // The extra block is the Dub's first long one: the start anchor is 50 frames out.
        {"an extra Dub block at the start", guide, {{0, 30}, {52, 80}, {201, 60}, {333, 88}, {498, 40}}, {50, 0},
         1.0, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
        {"an extra Dub block in the middle", guide, {{50, 80}, {200, 60}, {275, 25}, {330, 90}, {500, 40}}, {50, 50},
         1.0, {{0, 0}, {1, 1}, {2, 3}, {3, 4}}},
        {"a Dub missing the second block", guide, {{52, 78}, {331, 90}, {502, 40}}, {50, 52}, 1.0,
         {{0, 0}, {2, 1}, {3, 2}}},
        // Guide blocks 1 and 2 share the Dub's one block: a merge.
        {"the Dub merges blocks 1 and 2", guide, {{50, 80}, {198, 224}, {500, 40}}, {50, 50}, 1.0,
         {{0, 0}, {1, 1}, {2, 1}, {3, 2}}},
        {"the Dub splits block 2", guide, {{50, 80}, {200, 60}, {330, 40}, {380, 40}, {500, 40}}, {50, 50}, 1.0,
         {{0, 0}, {1, 1}, {2, 2}, {2, 3}, {3, 4}}},
        // Every pause of the Dub a little longer, 5 s in all by the last block.
        {"a drift growing block by block to 5 s", driftGuide, driftDub, {100, 100}, (2850.0 + 500.0) / 2850.0,
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}, {10, 10}, {11, 11}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Match(MakeBlocks(c.guide), MakeBlocks(c.dub), c.anchor, c.slope), c.expected) << c.name;
}

// The cost of matching Guide block 0 to one Dub block with one fixed expected offset E:
// |start(g) - start(d) - E| on entering, and on leaving |end(g) - end(d) - E| (the sign of the
// entering cost) or |end(g) + E - end(d)| (the opposite sign).
int FixedOffsetCost(const VoiceBlock& g, const VoiceBlock& d, int64_t E, bool oppositeSign) {
    const int64_t enter = std::llabs(g.start - d.start - E);
    const int64_t leave = oppositeSign ? std::llabs(g.End() + E - d.End()) : std::llabs(g.End() - d.End() - E);
    return static_cast<int>(enter + leave);
}

TEST(BestPathFinder, TheExpectedOffsetIsOAndEndsAreMeasuredLikeStarts) {
    // One Guide block; the Dub says it 90 frames later (its first long block, the reference,
    // starts at 190: O = 100 - 190 = -90) after a short click at 130.
    const CVoiceBlocks g = MakeBlocks({{100, 60}});
    const CVoiceBlocks d = MakeBlocks({{130, 10}, {190, 60}});
    const int64_t O = -90;
    const struct {
        const char* reading;
        int64_t E;
        bool oppositeSign;
        int chosen;  // the cheaper Dub block
    } readings[] = {
        {"O / 2, leaving with the opposite sign", O / 2, true, 0},  // 40 against 180
        {"O / 2, leaving with the same sign", O / 2, false, 0},     // 80 against 90
        {"O, leaving with the opposite sign", O, true, 0},          // 130 against 180
        {"O, leaving with the same sign", O, false, 1},             // 170 against 0
    };
    for (const auto& r : readings) {
        const int click = FixedOffsetCost(*g.GetVoiceBlock(0), *d.GetVoiceBlock(0), r.E, r.oppositeSign);
        const int word = FixedOffsetCost(*g.GetVoiceBlock(0), *d.GetVoiceBlock(1), r.E, r.oppositeSign);
        EXPECT_EQ(click < word ? 0 : 1, r.chosen) << r.reading << ": " << click << " against " << word;
    }
    // Only the last reading puts the Guide block on the word; the finder, which expects the first
    // pair at O and measures every offset as Guide - Dub, does the same.
    EXPECT_EQ(Match(g, d, DriftAnchor{100, 100 - O}), (Pairs{{0, 1}}));
}

TEST(BestPathFinder, EdgesWeightsAndTheNoDubBlockChoice) {
    const CVoiceBlocks g = MakeBlocks({{10, 20}, {400, 20}});
    // The Dub has nothing left for Guide block 1 (sharing Dub block 0 would leave out a pause of
    // 370 frames): "no Dub block" at 200 on each side.
    const CVoiceBlocks d = MakeBlocks({{15, 20}});
    CBestPathFinder finder(&g, &d);
    finder.SetExpectedOffset(2);
    std::vector<BestMatchInfo> matches;
    ASSERT_EQ(finder.FindBestPath(&matches), 1);
    EXPECT_EQ(matches[0].guideBlock, 0);
    EXPECT_EQ(matches[0].dubBlock, 0);
    // Cost: the first pair's offset |15 - (10 - 2)| = 7 at a quarter (2), its length 0; then
    // entering and leaving "no Dub block", 200 each.
    EXPECT_EQ(finder.GetPathCost(), 2 + 200 + 200);

    // A Dub block far later is still cheaper than leaving block 1 without one; the proposal step
    // then finds it too far from the previous pair (see ProposalsFollowTheDrift).
    const CVoiceBlocks far = MakeBlocks({{15, 20}, {700, 20}});
    EXPECT_EQ(Match(g, far, DriftAnchor{0, -2}), (Pairs{{0, 0}, {1, 1}}));
}

TEST(BestPathFinder, NeighboursFollowConstructionOrder) {
    // G = 2, D = 2: Dub index 2 is "no Dub block"; the sink is (2, 2).
    const CVoiceBlocks g = MakeBlocks({{10, 20}, {100, 20}});
    const CVoiceBlocks d = MakeBlocks({{15, 20}, {400, 20}});
    CBestPathFinder finder(&g, &d);
    auto neighbours = [&](CVertex* v) {
        Pairs out;
        for (CVertex* n = finder.GetNextAdjacent(v, nullptr); n; n = finder.GetNextAdjacent(v, n))
            out.emplace_back(n->guideBlock, n->dubBlock);
        return out;
    };
    // Nodes in construction order: source, (0,0), (0,1), (0,2), (1,0), (1,1), (1,2), sink.
    std::vector<CVertex*> nodes;
    for (CVertex* v = finder.GetSource(); v; v = v->next) nodes.push_back(v);
    ASSERT_EQ(nodes.size(), 8u);
    EXPECT_EQ(nodes.back(), finder.GetSink());
    EXPECT_EQ(neighbours(nodes[0]), (Pairs{{0, 0}, {0, 1}, {0, 2}}));
    // A split (further Dub blocks), a merge (the same Dub block), then later ones.
    EXPECT_EQ(neighbours(nodes[1]), (Pairs{{0, 1}, {1, 0}, {1, 1}, {1, 2}}));
    EXPECT_EQ(neighbours(nodes[2]), (Pairs{{1, 1}, {1, 2}}));
    EXPECT_EQ(neighbours(nodes[3]), (Pairs{{1, 0}, {1, 1}, {1, 2}}));  // after no Dub block: any
    EXPECT_EQ(neighbours(nodes[4]), (Pairs{{1, 1}, {2, 2}}));
    EXPECT_EQ(neighbours(nodes[6]), (Pairs{{2, 2}}));
    EXPECT_TRUE(neighbours(nodes[7]).empty());
    EXPECT_EQ(finder.Weight(nodes[0], nodes[3]), 400);
    // A split: 150, the Dub's pause of 365 frames it leaves out, and the length it adds (20).
    EXPECT_EQ(finder.Weight(nodes[1], nodes[2]), 150 + 365 + 20);
}

std::vector<std::pair<int, int>> Proposals(const CVoiceBlocks& guide, const CVoiceBlocks& dub,
                                           const std::vector<BestMatchInfo>& matches, const ProposalLimits& limits,
                                           ProposalCounts* counts = nullptr) {
    CRodaWaypoints waypoints;
    const ProposalCounts c = ProposeWaypoints(guide, dub, matches, limits, &waypoints);
    if (counts) *counts = c;
    std::vector<std::pair<int, int>> got;
    for (unsigned i = 0; i < waypoints.GetCount(); ++i) {
        int d = -1, g = -1;
        waypoints.GetRawWaypoint(i, &d, &g);
        got.emplace_back(d, g);
    }
    return got;
}

std::vector<BestMatchInfo> Diagonal(int count) {
    std::vector<BestMatchInfo> m;
    for (int k = 0; k < count; ++k) m.push_back({k, k});
    return m;
}

TEST(AutoWaypoints, ProposalsFollowTheDrift) {
    // Drift to 5 s: every start is proposed, judged against the previous pair moved on at the
    // overall slope.  One offset fixed at the first pair (C = L = 100) would accept the first
    // three only: the fourth is 136 frames late.
    const auto [g, d] = DriftingLists(12, 500);
    const CVoiceBlocks guide = MakeBlocks(g), dub = MakeBlocks(d);
    const double slope = (2850.0 + 500.0) / 2850.0;
    const ProposalLimits limits{{100, 100}, slope, 100, 100, 4000, 4000};
    std::vector<std::pair<int, int>> expected;
    int fixed = 0;
    for (int k = 0; k < 12; ++k) {
        expected.emplace_back(d[static_cast<size_t>(k)].start, g[static_cast<size_t>(k)].start);
        const int offset = g[static_cast<size_t>(k)].start - d[static_cast<size_t>(k)].start;
        if (-100 < offset && offset < 100) ++fixed;
    }
    EXPECT_EQ(Proposals(guide, dub, Diagonal(12), limits), expected);
    EXPECT_EQ(fixed, 3);

    // A pair 3 s away from where the previous accepted one expects it is not proposed.
    const CVoiceBlocks near = MakeBlocks({{10, 20}, {60, 20}, {150, 20}});
    const CVoiceBlocks far = MakeBlocks({{15, 20}, {65, 20}, {450, 20}});
    ProposalCounts counts;
    EXPECT_EQ(Proposals(near, far, Diagonal(3), ProposalLimits{{10, 15}, 1.0, 100, 100, 500, 500}, &counts),
              (std::vector<std::pair<int, int>>{{15, 10}, {65, 60}}));
    EXPECT_EQ(counts.implausible, 1);
}

TEST(AutoWaypoints, AnAmbiguousMatchProposesNothing) {
    // Guide block 1 could be either of two Dub blocks 30 frames apart, alike in length: no
    // proposal for it.  Block 0 and block 2 are clear.
    const CVoiceBlocks guide = MakeBlocks({{100, 50}, {300, 50}, {600, 80}});
    const CVoiceBlocks dub = MakeBlocks({{100, 50}, {290, 50}, {320, 50}, {600, 80}});
    const ProposalLimits limits{{100, 100}, 1.0, 100, 100, 1000, 1000};
    ProposalCounts counts;
    EXPECT_EQ(Proposals(guide, dub, {{0, 0}, {1, 1}, {2, 3}}, limits, &counts),
              (std::vector<std::pair<int, int>>{{100, 100}, {600, 600}}));
    EXPECT_EQ(counts.ambiguous, 1);
    // With the second candidate 150 frames away the match is clear.
    const CVoiceBlocks clear = MakeBlocks({{100, 50}, {290, 50}, {440, 50}, {600, 80}});
    EXPECT_EQ(Proposals(guide, clear, {{0, 0}, {1, 1}, {2, 3}}, limits, &counts),
              (std::vector<std::pair<int, int>>{{100, 100}, {290, 300}, {600, 600}}));
    EXPECT_EQ(counts.ambiguous, 0);
    // A search from the other end that matches block 1 elsewhere leaves it out too.
    std::vector<BestMatchInfo> other = {{0, 0}, {1, 2}, {2, 3}};
    ProposalLimits confirmed = limits;
    confirmed.confirming = &other;
    EXPECT_EQ(Proposals(guide, clear, {{0, 0}, {1, 1}, {2, 3}}, confirmed, &counts),
              (std::vector<std::pair<int, int>>{{100, 100}, {600, 600}}));
    EXPECT_EQ(counts.unconfirmed, 1);
    // When the other search agrees on fewer than half the groups, nothing is proposed.
    std::vector<BestMatchInfo> lost = {{0, 1}, {1, 2}, {2, 3}};
    confirmed.confirming = &lost;
    EXPECT_TRUE(Proposals(guide, clear, {{0, 0}, {1, 1}, {2, 3}}, confirmed, &counts).empty());
    EXPECT_EQ(counts.unconfirmed, 3);
}

// Waypoints (Dub, Guide) of the finder on two burst files, with the preset-8 block.
std::vector<std::pair<int, int>> Propose(const std::vector<Burst>& guide, const std::vector<Burst>& dub,
                                         int frames = 600) {
    dstest::TempDir dir;
    auto g = Open(WriteBursts(dir, "g.wav", frames, guide));
    auto d = Open(WriteBursts(dir, "d.wav", frames, dub));
    EXPECT_TRUE(g && d);
    TAS_parameter_block block;
    LoadTasPreset(8, &block);
    CRodaWaypoints waypoints;
    EXPECT_EQ(TasAutoWaypoints(&block, d.get(), g.get(), 0, 0, frames * kFrame, frames * kFrame, nullptr, &waypoints),
              0);
    std::vector<std::pair<int, int>> out;
    for (unsigned i = 0; i < waypoints.GetCount(); ++i) {
        int dubFrame = -1, guideFrame = -1;
        waypoints.GetRawWaypoint(i, &dubFrame, &guideFrame);
        out.emplace_back(dubFrame, guideFrame);
    }
    return out;
}

void ExpectNear(const std::vector<std::pair<int, int>>& got, const std::vector<std::pair<int, int>>& want,
                const char* name) {
    ASSERT_EQ(got.size(), want.size()) << name << ": " << ::testing::PrintToString(got);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].first, want[i].first, 2) << name << " waypoint " << i;
        EXPECT_NEAR(got[i].second, want[i].second, 2) << name << " waypoint " << i;
    }
}

TEST(AutoWaypoints, AWordMovedAcrossAPauseLeavesThatPauseWithoutAWaypoint) {
    // The demo pair's blocks: the Dub says the Guide's second block's first word at the end of its
    // first block ("... fox jumps | over ..." against "... fox | jumps over ...").  Its first
    // block is 22 % longer than the Guide's at the slope and its second 38 % shorter: the second
    // block's start is not where the Guide's is, and is not proposed.
    const CVoiceBlocks guide = MakeBlocks({{37, 92}, {176, 131}, {363, 153}, {551, 146}});
    const CVoiceBlocks dub = MakeBlocks({{78, 167}, {331, 120}, {565, 117}, {737, 88}, {872, 187}});
    const ProposalLimits limits{{37, 78}, 1.486, 100, 100, 800, 1200};
    ProposalCounts counts;
    EXPECT_EQ(Proposals(guide, dub, {{0, 0}, {1, 1}, {2, 2}, {2, 3}, {3, 4}}, limits, &counts),
              (std::vector<std::pair<int, int>>{{78, 37}, {565, 363}, {872, 551}}));
    EXPECT_EQ(counts.ambiguous, 1);
}

TEST(AutoWaypoints, ProposalsFromBurstFiles) {
    const std::vector<Burst> three = {{50, 80}, {200, 60}, {330, 90}};
    // The same three blocks: three start waypoints and no end waypoint.
    ExpectNear(Propose(three, three), {{50, 50}, {200, 200}, {330, 330}}, "equal blocks");
    // The Dub lacks block 1: starts of blocks 0 and 2, and the end of block 0.
    ExpectNear(Propose(three, {{50, 80}, {330, 90}}), {{50, 50}, {130, 130}, {330, 330}}, "missing block");
    // Every Dub block 30 frames later: the offset is expected, the starts are proposed.
    ExpectNear(Propose(three, {{80, 80}, {230, 60}, {360, 90}}), {{80, 50}, {230, 200}, {360, 330}}, "30 later");
    EXPECT_EQ(LastAutoWaypointFigures().referenceOffset, -30);
    EXPECT_EQ(LastAutoWaypointFigures().expectedOffset, -30);
    // An extra Dub block first (the Dub's first long block): the Guide's blocks still find theirs.
    ExpectNear(Propose(three, {{20, 40}, {100, 80}, {250, 60}, {380, 90}}), {{100, 50}, {250, 200}, {380, 330}},
               "extra first block");
}

TEST(AutoWaypoints, ADubStarting150FramesLateStillGetsItsWaypoints) {
    // C = 100: a reference offset below -100 is replaced by -C / 10 as the start anchor, but the
    // first pair is judged from the next one, and that one from the first.
    const auto proposals = Propose({{50, 80}, {200, 60}}, {{200, 80}, {350, 60}});
    EXPECT_EQ(LastAutoWaypointFigures().referenceOffset, -10);
    EXPECT_EQ(LastAutoWaypointFigures().expectedOffset, -10);
    ExpectNear(proposals, {{200, 50}, {350, 200}}, "150 frames late");
}

TEST(AutoWaypoints, ProposalsStayInsideTheSelectionsAndNeverCross) {
    const CVoiceBlocks guide = MakeBlocks({{10, 20}, {60, 20}, {110, 20}, {160, 30}});
    const CVoiceBlocks dub = MakeBlocks({{12, 20}, {62, 20}, {112, 20}, {170, 25}});
    // Wide limits: every pair is plausible, so only the selection and ordering rules drop any.
    const ProposalLimits limits{{10, 12}, 1.0, 1000, 1000, 190, 195};
    const struct {
        const char* name;
        std::vector<BestMatchInfo> matches;
        std::vector<std::pair<int, int>> expected;  // (Dub, Guide)
        int dropped;
    } cases[] = {
        {"in order", {{0, 0}, {1, 1}, {2, 2}}, {{12, 10}, {62, 60}, {112, 110}}, 0},
        // The end of block 0 is added before block 2, which does not follow it directly.
        {"a pending end", {{0, 0}, {2, 2}}, {{12, 10}, {32, 30}, {112, 110}}, 0},
    };
    for (const auto& c : cases) {
        ProposalCounts counts;
        EXPECT_EQ(Proposals(guide, dub, c.matches, limits, &counts), c.expected) << c.name;
        EXPECT_EQ(counts.dropped, c.dropped) << c.name;
    }
    // A Dub selection that ends at frame 150: the start of Dub block 3 lies outside it.
    ProposalLimits shorter = limits;
    shorter.dubFrames = 150;
    ProposalCounts counts;
    EXPECT_EQ(Proposals(guide, dub, {{0, 0}, {1, 1}, {3, 3}}, shorter, &counts),
              (std::vector<std::pair<int, int>>{{12, 10}, {62, 60}, {82, 80}}));
    EXPECT_EQ(counts.dropped, 1);
    // A matching that goes back on the Dub (as a hand-made list can) never gives crossing
    // waypoints: the later start is dropped.
    const auto back = Proposals(guide, dub, {{0, 1}, {2, 0}}, limits, &counts);
    EXPECT_LE(back.size(), 1u) << ::testing::PrintToString(back);
    EXPECT_EQ(counts.dropped + counts.implausible + counts.ambiguous + static_cast<int>(back.size()), 2);
}

TEST(AutoWaypoints, TheDiagnosticListingNeedsTheSwitchAndAStream) {
    dstest::TempDir dir;
    auto g = Open(WriteBursts(dir, "g.wav", 400, {{50, 80}, {200, 60}}));
    auto d = Open(WriteBursts(dir, "d.wav", 400, {{60, 80}, {210, 60}}));
    ASSERT_TRUE(g && d);
    TAS_parameter_block block;
    LoadTasPreset(8, &block);
    std::FILE* listing = std::tmpfile();
    ASSERT_NE(listing, nullptr);
    SetAutoWaypointListing(listing);
    CRodaWaypoints waypoints;
    auto text = [&] {
        std::fflush(listing);
        std::string all;
        std::rewind(listing);
        for (int c; (c = std::fgetc(listing)) != EOF;) all += static_cast<char>(c);
        return all;
    };
    // Off in every preset: nothing is written.
    ASSERT_EQ(TasAutoWaypoints(&block, d.get(), g.get(), 0, 0, 400 * kFrame, 400 * kFrame, nullptr, &waypoints), 0);
    EXPECT_EQ(text(), "");
    block.transientDump = 1;
    ASSERT_EQ(TasAutoWaypoints(&block, d.get(), g.get(), 0, 0, 400 * kFrame, 400 * kFrame, nullptr, &waypoints), 0);
    SetAutoWaypointListing(nullptr);
    const std::string all = text();
    std::fclose(listing);
    for (const char* heading : {"#       dub    start      end ", "#       guide    start      end ",
                                "# Guide Block  ->   Dub Block", "# Guide   ->   Dub"})
        EXPECT_NE(all.find(heading), std::string::npos) << heading;
    EXPECT_EQ(waypoints.GetCount(), 2u);
}

}  // namespace

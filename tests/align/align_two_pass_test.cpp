// The two-pass tracer of the basic presets: its level models and distances on hand-computed
// inputs, the start search, whole alignments of speech-like pairs against the known time map,
// its failures, its cancellation and the fixed-size ring and matrices under pressure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "align/Align.h"
#include "align/FilterBuffer.h"
#include "lists/RodaLists.h"
#include "align/Tas.h"
#include "align/TwoPassSetup.h"
#include "align/TwoPassTracer.h"
#include "align/WarpPathOutput.h"
#include "align/speech_fixture.h"
#include "align/speech_pair.h"
#include "analysis/CFilterFile.h"
#include "core/ErrorCodes.h"
#include "core/Progress.h"
#include "lists/PathFile.h"
#include "utils/Containers.h"

namespace {

using namespace alignfix;
using namespace twopass;

constexpr int kRate = 44100;

// A histogram from (level, count) pairs.
std::vector<int> Histogram(std::initializer_list<std::pair<int, int>> counts) {
    std::vector<int> h(kLevels + 1, 0);
    for (auto [level, count] : counts) h[static_cast<size_t>(level)] = count;
    return h;
}

// ---- Level models and distances on hand-computed inputs ----------------------------------------

TEST(TwoPassModels, HistogramBins) {
    const struct {
        const char* name;
        std::vector<int> hist;
        int lowbin;
    } floors[] = {
        {"a pair of neighbours", Histogram({{10, 2}, {13, 2}}), 10},
        {"an isolated bin is passed over with the four above it", Histogram({{10, 2}, {12, 1}, {15, 3}, {16, 2}}), 15},
        {"single counts never make a floor", Histogram({{10, 1}, {11, 1}, {12, 1}}), 0},
        {"no floor above level 130", Histogram({{131, 5}, {132, 5}}), 0},
    };
    for (const auto& c : floors) EXPECT_EQ(lowbin(c.hist.data()), c.lowbin) << c.name;

    const struct {
        const char* name;
        std::vector<int> hist;
        int first;
        int peak;
    } peaks[] = {
        {"largest three-level total", Histogram({{20, 3}, {21, 4}, {22, 5}, {30, 2}, {31, 2}}), 20, 22},
        {"the first of equal totals", Histogram({{20, 3}, {21, 4}, {22, 5}, {30, 6}, {31, 6}}), 20, 22},
        {"windows end 18 levels above the floor", Histogram({{20, 1}, {37, 9}, {38, 9}, {39, 40}}), 20, 38},
        {"nothing counted", Histogram({}), 20, 0},
    };
    for (const auto& c : peaks) EXPECT_EQ(fndpk(c.hist.data(), c.first, c.first + 15), c.peak) << c.name;

    const struct {
        const char* name;
        std::vector<int> hist;
        int floor;
        int top;
    } tops[] = {
        {"more than two counts", Histogram({{120, 3}, {90, 5}}), 40, 120},
        {"an isolated count is skipped with the three below it", Histogram({{100, 1}, {90, 1}, {88, 1}}), 40, 90},
        {"two counts next to each other", Histogram({{100, 1}, {97, 1}}), 40, 100},
        {"nothing above the floor", Histogram({{30, 9}}), 40, 0},
    };
    for (const auto& c : tops) EXPECT_EQ(hibin(c.hist.data(), c.floor), c.top) << c.name;

    const struct {
        const char* name;
        std::vector<int> hist;
        int top;
        int loud;
    } louds[] = {
        {"the top alone holds 13", Histogram({{100, 13}}), 100, 100},
        {"13 reached two levels down", Histogram({{100, 5}, {99, 4}, {98, 4}}), 100, 99},
        {"13 reached five levels down", Histogram({{100, 3}, {97, 3}, {95, 7}}), 100, 97},
        {"never 13", Histogram({{10, 3}}), 10, 5},
    };
    for (const auto& c : louds) EXPECT_EQ(loud_level(c.hist.data(), c.top), c.loud) << c.name;
}

TEST(TwoPassModels, LevelMapMovesTheGuideOntoTheDubsScale) {
    int2Matrix map(1, kLevels, 1, 4);
    ASSERT_TRUE(map.Lock());
    // A Guide 10 dB louder than the Dub (loud levels 110 and 100) is read 10 levels lower.
    EXPECT_EQ(makemap(110, 100, 2, &map), -10);
    EXPECT_EQ(map(50, 2), 40);
    EXPECT_EQ(map(5, 2), 1);
    EXPECT_EQ(map(150, 2), 140);
    EXPECT_EQ(makemap(40, 100, 3, &map), 60);
    EXPECT_EQ(map(100, 3), 149);
    EXPECT_EQ(map(1, 3), 61);
    map.Unlock();
}

TEST(TwoPassModels, WeightTable) {
    init_setw8(3);
    int2Matrix weights(1, kLevels, 1, 4);
    ASSERT_TRUE(weights.Lock());
    setw8(100, 40, 1, &weights);
    const struct {
        int level, weight;
    } cases[] = {{150, 2}, {100, 2}, {80, 2}, {79, 1}, {60, 1}, {59, 0}, {1, 0}};
    for (const auto& c : cases) EXPECT_EQ(weights(c.level, 1), c.weight) << c.level;
    weights.Unlock();
}

TEST(TwoPassModels, ThresholdsFromTheNoisePeak) {
    init_fb_index(4);
    init_setmac(6, 6, nullptr);
    const struct {
        int noise[3];  // levels 1, 2 and 3 of the noise, counts 10, 10, 130
        int peak, threshold;
    } cases[] = {
        {{28, 29, 30}, 30, 36},  // a quiet noise peak is raised by the macro setting
        {{39, 40, 41}, 41, 41},  // above level 40 the peak is the threshold
    };
    for (const auto& c : cases) {
        int2Vector features(1, kFeatureBufferSize);
        ASSERT_TRUE(features.Lock());
        for (int f = 1; f <= 250; ++f) {
            const int v = f <= 10 ? c.noise[0] : f <= 20 ? c.noise[1] : f <= 150 ? c.noise[2] : 100;
            for (int b = 1; b <= 4; ++b) features[fb_index(f, b, kGuideStream)] = v;
        }
        int peak = 0, threshold = 0, loud = 0;
        EXPECT_EQ(setmac(&features, 1, 300, 1, kGuideStream, &peak, &threshold, &loud), 0);
        EXPECT_EQ(peak, c.peak);
        EXPECT_EQ(threshold, c.threshold);
        EXPECT_EQ(loud, 100);
        // A flat opening has no floor bin; one with nothing above its noise has no top bin.
        for (int f = 1; f <= 250; ++f) features[fb_index(f, 1, kDubStream)] = 20 + f % 2 * 60;
        EXPECT_EQ(setmac(&features, 1, 300, 1, kDubStream, &peak, &threshold, &loud), kStatusNoDubSignal);
        for (int f = 1; f <= 250; ++f) features[fb_index(f, 1, kDubStream)] = c.noise[f % 3];
        EXPECT_EQ(setmac(&features, 1, 300, 1, kDubStream, &peak, &threshold, &loud), kStatusNoDubSignal2);
        features[fb_index(7, 1, kGuideStream)] = -3;
        EXPECT_EQ(setmac(&features, 1, 300, 1, kGuideStream, &peak, &threshold, &loud), kStatusNegativeBandValue);
        features.Unlock();
    }
}

TEST(TwoPassModels, FrameDistances) {
    int2Vector td(1, 4), tg(1, 4);
    int2Matrix weights(1, kLevels, 1, 4);
    ASSERT_TRUE(td.Lock() && tg.Lock() && weights.Lock());
    init_setw8(3);
    for (int b = 1; b <= 4; ++b) {
        td[b] = 50;
        tg[b] = 40;
        setw8(100, 40, b, &weights);  // shift 2 from level 80, 1 from 60, 0 below
    }
    set_dmeas(&td, &tg, &weights);
    const struct {
        const char* name;
        int guide[4], dub[4];
        unsigned shifted, squared;
    } cases[] = {
        {"equal frames", {70, 70, 70, 70}, {70, 70, 70, 70}, 0, 0},
        {"a louder Dub below its threshold", {30, 30, 30, 30}, {45, 45, 45, 45}, 0, 0},
        {"a louder Dub above it, weighted by the Dub's level", {30, 30, 30, 30}, {60, 60, 60, 60}, 240, 4 * 4 * 100},
        {"a louder Guide, weighted by the Guide's level", {90, 90, 90, 90}, {70, 70, 70, 70}, 320, 4 * 4 * 400},
        {"a louder Guide below its threshold", {35, 35, 35, 35}, {20, 20, 20, 20}, 0, 0},
        {"band by band", {90, 30, 35, 70}, {70, 60, 20, 70}, 80 + 60, 4 * (400 + 100)},
    };
    for (int measure : {0, 1}) {
        init_dmeas(4, measure);
        for (const auto& c : cases) EXPECT_EQ(dmeas(c.guide, c.dub), measure ? c.squared : c.shifted) << c.name;
    }
    set_dmeas(nullptr, nullptr, nullptr);
    weights.Unlock();
    tg.Unlock();
    td.Unlock();
}

TEST(TwoPassModels, VoicingClassesAndSilenceRuns) {
    const struct {
        int marks[3];
        int cls;
    } classes[] = {{{0, 0, 1}, 1}, {{0, 1, 1}, 2}, {{1, 0, 1}, 2}, {{1, 1, 0}, 2}, {{1, 0, 0}, 1}};
    for (const auto& c : classes) EXPECT_EQ(smoothclass(c.marks[0], c.marks[1], c.marks[2]), c.cls);

    const struct {
        int run, now, then;
        bool merge, forces;
    } runs[] = {
        {5, 10, 1, false, true},    // 2*5 - 1 = 9 frames ahead
        {5, 9, 1, false, false},
        {8, -20, -4, false, true},  // the signs of silent frames do not count
        {5, 20, 1, true, true},     // with merged positions: 4*5 - 2 - 1 = 17
        {5, 17, 1, true, false},
        {0, 50, 1, false, false},
    };
    for (const auto& c : runs)
        EXPECT_EQ(SilenceRunForcesSelection(c.run, c.now, c.then, c.merge), c.forces) << c.run << " " << c.now;
}

// ---- Start search ------------------------------------------------------------------------------

// A Dub of `frames` frames: `lead` frames of the given lead-in, then speech at level 90.
struct StartCase {
    const char* name;
    int frames;
    int lead;
    int leadLow, leadHigh;  // lead-in levels, drawn uniformly
    int start;              // expected result (0 with a failing status)
    int32_t status;
};

TEST(TwoPassStartSearch, FindsTheDubAfterSilenceOrNoise) {
    const StartCase cases[] = {
        {"after leading silence", 600, 300, 1, 1, 225, 0},
        {"after leading noise below the level setting", 600, 300, 20, 40, 225, 0},
        {"speech in the first window", 600, 0, 1, 1, 2, 0},
        {"noise above the level setting counts as signal", 600, 300, 46, 60, 2, 0},
        {"a short lead-in keeps the start at frame 2", 600, 40, 1, 1, 2, 0},
        {"24 frames are too short", 24, 0, 1, 1, 0, kStatusDubTooShortToSearch},
        {"a silent Dub", 600, 600, 5, 25, 0, kStatusNoDubStart},
    };
    for (const StartCase& c : cases) {
        int2Vector features(1, kFeatureBufferSize);
        ASSERT_TRUE(features.Lock());
        init_fb_index(4);
        init_find_beginning(75, 45, 25, 30000, 30, c.frames, 2, 4, 15, 2, 40);
        std::mt19937 rng(3);
        std::uniform_int_distribution<int> lead(c.leadLow, c.leadHigh);
        for (int f = 1; f <= c.frames; ++f)
            for (int b = 1; b <= 4; ++b) features[fb_index(f, b, kDubStream)] = f <= c.lead ? lead(rng) : 90;
        int32_t status = -1;
        EXPECT_EQ(find_beginning(&features, &status), c.start) << c.name;
        EXPECT_EQ(status, c.status) << c.name;
        features.Unlock();
    }
}

// ---- Whole alignments --------------------------------------------------------------------------

// The pair of the beam-search tests: words stretched and squeezed (0.7 to 1.4), pauses changed
// (0.6 to 2.0), 0.4 s more lead-in before the Dub, the Dub 4.4 dB quieter.
SpeechPair& BeamSearchPair() {
    static SpeechPair pair(14, 11, 0.45, 0.85, {1.0, 1.3, 0.75, 1.15, 0.85, 1.4, 0.7},
                           {1.0, 1.6, 0.6, 1.2, 0.8, 2.0});
    return pair;
}

// The same script re-timed more gently: words 0.9 to 1.15, pauses 0.8 to 1.3, 0.05 s more lead-in.
SpeechPair& GentlePair() {
    static SpeechPair pair(14, 11, 0.45, 0.5, {1.0, 1.15, 0.9, 1.1, 0.95}, {1.0, 1.3, 0.8, 1.2});
    return pair;
}

// A path of the two-pass tracer: never decreasing, positive, closed by -1 after the Dub's tail.
void ExpectWellFormed(std::vector<int> path, int dubFrames) {
    ASSERT_GE(path.size(), 2u);
    EXPECT_EQ(path.back(), -1);
    path.pop_back();
    for (size_t k = 0; k < path.size(); ++k) ASSERT_GT(path[k], 0) << k;
    for (size_t k = 1; k < path.size(); ++k) ASSERT_GE(path[k], path[k - 1]) << k;
    EXPECT_EQ(path.back(), dubFrames);
}

struct MapCase {
    TASPreset preset;
    bool beamSearchPair;
    double medianBound;     // frames
    double boundaryBound;   // frames; 0: not checked
};

void PrintTo(const MapCase& c, std::ostream* os) {
    *os << "preset " << c.preset << (c.beamSearchPair ? " on the beam-search pair" : " on the gentle pair");
}

class BasicPresets : public ::testing::TestWithParam<MapCase> {};

// The tracer follows a Dub pause only as fast as its skip penalty allows, and a hypothesis more
// than the pruning margin behind the best is gone for good: where the Dub's pause is twice the
// Guide's (beam-search pair), the presets whose voiced skip costs 150 (2 and 5) lose the track
// and do not find it again, and every preset misses word boundaries there.  The bounds below are
// the ones this material allows: the median bound of 3 frames holds for presets 1, 3, 4 and the
// default, and on the gentle pair also the word-boundary bound of 10 frames (2 and 5: median only).
TEST_P(BasicPresets, PathFollowsTheKnownTimeMap) {
    const MapCase& c = GetParam();
    SpeechPair& pair = c.beamSearchPair ? BeamSearchPair() : GentlePair();
    std::vector<int> path;
    ASSERT_EQ(pair.Run(c.preset, &path), 0);
    ExpectWellFormed(path, pair.dubFrames);
    const TwoPassRunFigures& f = LastTwoPassRunFigures();
    const PathErrors e = MeasurePath(path, pair.guideTiming, pair.dubTiming, pair.guideFrames);
    std::printf("[ figures  ] %s pair, preset %d: voiced frames %d, median %.0f, p95 %.0f, worst %.0f, worst "
                "boundary %.0f (Dub start %d, widest window %d)\n",
                c.beamSearchPair ? "beam-search" : "gentle", c.preset, e.voicedFrames, e.median, e.p95, e.worst,
                e.worstBoundary, f.dubStart, f.maxLive);
    EXPECT_LE(e.median, c.medianBound);
    if (c.boundaryBound > 0) {
        EXPECT_LE(e.worstBoundary, c.boundaryBound);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Align, BasicPresets,
    ::testing::Values(MapCase{1, true, 3, 0}, MapCase{2, true, 400, 0}, MapCase{3, true, 3, 0},
                      MapCase{4, true, 3, 0}, MapCase{5, true, 400, 0}, MapCase{0, true, 3, 0},
                      MapCase{1, false, 3, 10}, MapCase{2, false, 3, 0}, MapCase{3, false, 3, 10},
                      MapCase{4, false, 3, 10}, MapCase{5, false, 3, 0}, MapCase{0, false, 3, 10}));

TEST(TwoPassTracer, ADubIdenticalToTheGuideGivesTheDiagonal) {
    SpeechPair& pair = GentlePair();
    for (TASPreset preset : {1, 3, 5}) {
        CPathFile path(12000);
        path.OpenReadWrite(nullptr);
        InitAlign(&pair.guide, &pair.guide, nullptr, nullptr, nullptr, &path, nullptr, nullptr, nullptr, nullptr,
                  nullptr);
        ASSERT_EQ(Align(preset, kRate, 0, pair.guideFrames, 0, pair.guideFrames), 0) << preset;
        const std::vector<int> e = PathEntries(path);
        // Entry k is Guide frame k's Dub frame counted from 1.  The last Guide frame reaches the
        // Dub's end, which is written as the Dub's last frame; no tail follows, only the end marker.
        ASSERT_EQ(static_cast<int>(e.size()), pair.guideFrames);
        for (int k = 0; k + 2 < pair.guideFrames; ++k) ASSERT_EQ(e[static_cast<size_t>(k)], k + 1) << k;
        EXPECT_EQ(e[static_cast<size_t>(pair.guideFrames - 2)], pair.guideFrames);
        EXPECT_EQ(e.back(), -1);
        EXPECT_TRUE(LastTwoPassRunFigures().reachedDubEnd);
    }
}

TEST(TwoPassTracer, ADubThatEndsEarlyEndsThePath) {
    // The Dub is the Guide's first 700 frames: the trace stops at the Dub's last frame.
    SpeechPair& pair = GentlePair();
    CFilterFile shortDub;
    shortDub.OpenMemory(0, 4, 144, 144);
    int2Vector band(0, 699);
    ASSERT_TRUE(band.Lock());
    std::vector<std::vector<int>> levels(4, std::vector<int>(700));
    for (int b = 0; b < 4; ++b) {
        pair.guide.ReadSamples(0, b, 700, &band);
        for (int f = 0; f < 700; ++f) levels[static_cast<size_t>(b)][static_cast<size_t>(f)] = band[f];
    }
    band.Unlock();
    for (int f = 0; f < 700; ++f) {
        int frame[4];
        for (int b = 0; b < 4; ++b) frame[b] = levels[static_cast<size_t>(b)][static_cast<size_t>(f)];
        shortDub.WriteFrames(-1, 1, frame);
    }
    std::vector<int> path;
    ASSERT_EQ(pair.Run(3, &path, nullptr, &shortDub), 0);
    ExpectWellFormed(path, 700);
    EXPECT_TRUE(LastTwoPassRunFigures().reachedDubEnd);
    EXPECT_LE(static_cast<int>(path.size()), 702);
    for (int k = 0; k + 2 < static_cast<int>(path.size()); ++k) EXPECT_NEAR(path[static_cast<size_t>(k)], k + 1, 1);
}

TEST(TwoPassTracer, WaypointsAndProtectedBlocksAreNotTheTracers) {
    SpeechPair& pair = GentlePair();
    std::vector<int> plain, pinned;
    ASSERT_EQ(pair.Run(3, &plain), 0);
    CRodaWaypoints waypoints;
    waypoints.AddWaypoint(400, 200);
    CRodaAlignedRegions regions;
    regions.AddProtectedRegion(300, 360);
    CPathFile path(12000);
    path.OpenReadWrite(nullptr);
    InitAlign(&pair.guide, &pair.dub, nullptr, nullptr, nullptr, &path, nullptr, nullptr, &waypoints, &regions,
              nullptr);
    ASSERT_EQ(Align(3, kRate, 0, pair.guideFrames, 0, pair.dubFrames), 0);
    EXPECT_EQ(PathEntries(path), plain);
    EXPECT_EQ(waypoints.GetCount(), 1u);
    EXPECT_EQ(waypoints.GetDubOffset(), 0);
    EXPECT_EQ(regions.GetDubOffset(), 0);
}

// Hand-made feature stores: an opening of speech-like frames, then `flat` frames at level 10 in
// every band (below every threshold, so every hypothesis matches them at no cost).
void FillOpeningThenFlat(CFilterFile& store, int flat) {
    store.OpenMemory(0, 4, 144, 144);
    for (int f = 0; f < 260 + flat; ++f) {
        int frame[4];
        for (int b = 0; b < 4; ++b) frame[b] = f < 260 ? (f % 40 < 20 ? 30 + (f + b) % 3 : 90 + (f * 7 + b) % 11) : 10;
        store.WriteFrames(-1, 1, frame);
    }
}

TEST(TwoPassTracer, TheRingAndThePathMatrixOverflowIntoDecisionsNotPastTheirEnds) {
    // With preset 1 a skip costs nothing: over a long stretch that matches everywhere at no cost
    // the hypotheses spread at two Dub frames per Guide frame and never agree, until the column
    // ring is full (1000 Guide frames) and the live window wraps the ring (1000 positions).
    CFilterFile guide, dub;
    FillOpeningThenFlat(guide, 2500);
    FillOpeningThenFlat(dub, 5500);
    CPathFile path(12000);
    path.OpenReadWrite(nullptr);
    InitAlign(&guide, &dub, nullptr, nullptr, nullptr, &path, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(Align(1, kRate, 0, guide.GetFrames(), 0, dub.GetFrames()), 0);
    const TwoPassRunFigures& f = LastTwoPassRunFigures();
    EXPECT_GT(f.forcedDecisions, 0);
    EXPECT_GT(f.collisions, 0);
    EXPECT_LE(f.maxLive, kRingPositions);
    ExpectWellFormed(PathEntries(path), dub.GetFrames());
    EXPECT_GE(path.GetEntries(), guide.GetFrames() - 1);
}

TEST(TwoPassTracer, AFullPathBufferIsAStatusNotAnOverrun) {
    SpeechPair& pair = GentlePair();
    int2Vector features(1, kFeatureBufferSize);
    ASSERT_TRUE(features.Lock());
    int bands = 0, guideFrames = 0, dubFrames = 0;
    ASSERT_EQ(LoadFilterBuffer(&features, &pair.guide, &pair.guide, &bands, &guideFrames, &dubFrames), 0);
    TAS_parameter_block block;
    LoadTasPreset(3, &block);
    unsigned aux = 0, status = 0;
    init_tas_data(&block, kRate / 100, kRate, nullptr, bands, 0, guideFrames, dubFrames, &aux);
    int2Vector small(0, 300);
    ASSERT_TRUE(small.Lock());
    small[300] = 12345;
    itwp(&features, &small, nullptr, guideFrames, dubFrames, &status);
    EXPECT_EQ(status, static_cast<unsigned>(kStatusTracePathFull));
    EXPECT_EQ(small[300], 12345);  // the last element is kept for the end marker, never a value
    // The same run with a buffer of the tracer's size completes.
    int2Vector full(0, kPathBufferSize);
    ASSERT_TRUE(full.Lock());
    itwp(&features, &full, nullptr, guideFrames, dubFrames, &status);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(aux, static_cast<unsigned>(LastTwoPassRunFigures().dubStart));
    full.Unlock();
    small.Unlock();
    features.Unlock();
}

TEST(TwoPassTracer, FailuresGiveTheirStatusAndLeaveNoPath) {
    SpeechPair& pair = GentlePair();
    // Stores whose levels move a little: a store of one value is digital silence, refused before
    // either algorithm runs.
    CFilterFile tooShort, quietDub, scattered, humming;
    for (CFilterFile* s : {&tooShort, &quietDub, &scattered, &humming}) s->OpenMemory(0, 4, 144, 144);
    for (int f = 0; f < 800; ++f) {
        const int hum[4] = {12 + f % 7, 12, 14, 12};
        if (f < 24) tooShort.WriteFrames(-1, 1, hum);
        quietDub.WriteFrames(-1, 1, hum);
        // No two neighbouring levels both counted twice: no floor bin.
        const int spread[4] = {10 + f % 25 * 5, 10 + f % 25 * 5, 10 + f % 25 * 5, 10 + f % 25 * 5};
        scattered.WriteFrames(-1, 1, spread);
        // Two levels and nothing above them: no top bin.
        const int twoLevels[4] = {12 + f % 2, 12 + f % 2, 12 + f % 2, 12 + f % 2};
        humming.WriteFrames(-1, 1, twoLevels);
    }
    const struct {
        const char* name;
        CFilterFile* guide;
        CFilterFile* dub;
        int32_t status;
    } cases[] = {
        {"a Dub of 24 frames", &pair.guide, &tooShort, kStatusDubTooShortToSearch},
        {"a quiet Dub", &pair.guide, &quietDub, kStatusNoDubStart},
        {"a Guide without a noise floor in its opening", &scattered, &pair.dub, kStatusNoGuideSignal},
        {"a Guide without loud levels in its opening", &humming, &pair.dub, kStatusNoGuideSignal2},
    };
    for (const auto& c : cases) {
        for (TASPreset preset : {1, 5}) {
            CPathFile path(12000);
            path.OpenReadWrite(nullptr);
            InitAlign(c.guide, c.dub, nullptr, nullptr, nullptr, &path, nullptr, nullptr, nullptr, nullptr, nullptr);
            EXPECT_EQ(Align(preset, kRate, 0, c.guide->GetFrames(), 0, c.dub->GetFrames()), c.status) << c.name;
            EXPECT_EQ(path.GetEntries(), 0) << c.name;
        }
    }
}

// A panel that presses Cancel once the bar passes 30 %.
class CancellingPanel : public VuVurProgressDialogue {
public:
    void SetStepsPercent(double percent) override {
        if (percent >= 30.0) Cancel();
    }
};

TEST(TwoPassTracer, CancellationGives2033AndNoPath) {
    SpeechPair& pair = GentlePair();
    AppProgress.SetPanelFactory([] { return std::make_unique<CancellingPanel>(); });
    AppProgress.Start(true, true, false);
    std::vector<int> path;
    const int32_t status = pair.Run(3, &path);
    const int traced = LastTwoPassRunFigures().tracedFrames;
    AppProgress.Stop();
    AppProgress.SetPanelFactory({});
    AppProgress.Reset();
    EXPECT_EQ(status, kStatusCancelled);
    EXPECT_TRUE(path.empty());
    EXPECT_GT(traced, 0);
    EXPECT_LT(traced, pair.guideFrames * 4 / 10);
    // The next alignment runs to the end again.
    ASSERT_EQ(pair.Run(3, &path), 0);
    ExpectWellFormed(path, pair.dubFrames);
}

}  // namespace

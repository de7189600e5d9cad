// The preset table and the driver's dispatch.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <string>

#include "align/Align.h"
#include "align/Tas.h"
#include "align/RodaLists.h"
#include "align/TwoPassSetup.h"
#include "analysis/CFilterFile.h"
#include "common/test_support.h"
#include "timemod/PathFile.h"

namespace {

// Pins down the values LoadTasPreset puts in a parameter block, how init_tas_data passes them on
// to the two-pass modules, and how Align and AlignWaypoints act for basic and beam-search presets.
// Load fetches the blocks for the table tests, while TinyPair supplies small stores and an empty
// path for the driver tests. The driver works on what InitAlign gave it, so InitAlign comes before
// Align or AlignWaypoints. The last test also installs RecordingFinder through a global hook; it
// leaves its arguments in lastCall and must be taken out again.
int OverrideIndex(int m, int l) {
    for (int i = 0; i < 10; ++i)
        if (kStepOverrideOrder[i][0] == m && kStepOverrideOrder[i][1] == l) return i;
    return -1;
}

TAS_parameter_block Load(TASPreset preset) {
    TAS_parameter_block b;
    // The same fill for each load also gives bytes that LoadTasPreset leaves alone, such as
    // padding, one common value, which the whole-block memcmp in the two-pass test relies on.
    std::memset(&b, 0x5A, sizeof(b));  // every field must be written
    EXPECT_EQ(LoadTasPreset(preset, &b), 0);
    return b;
}

// Values outside 1 to 10 are not an error: Load expects status 0 and gets the default block, the
// base from which the other presets differ.
TEST(AlignPresets, DefaultsForValuesOutsideTheTable) {
    for (TASPreset preset : {0, 11, -3}) {
        const TAS_parameter_block b = Load(preset);
        EXPECT_STREQ(b.name, "");
        EXPECT_EQ(b.beamSearch, 0);
        const int32_t derivative[5] = {30, 110, 30, 80, 0};
        const int32_t beginning[7] = {75, 45, 25, 30, 2, 15, 40};
        EXPECT_EQ(std::memcmp(b.derivative, derivative, sizeof(derivative)), 0);
        EXPECT_EQ(std::memcmp(b.beginning, beginning, sizeof(beginning)), 0);
        EXPECT_EQ(b.pruning[0], 100);
        EXPECT_EQ(b.pruning[1], 800);
        EXPECT_EQ(b.silencePruning, 5);
        EXPECT_EQ(b.start, 5);
        EXPECT_EQ(b.weighting, 3);
        EXPECT_EQ(b.macro[0], 6);
        EXPECT_EQ(b.macro[1], 6);
        EXPECT_EQ(b.modelSwitch, 1);
        EXPECT_EQ(b.modelTableA[0], 9);
        EXPECT_EQ(b.modelTableA[3], 1);
        EXPECT_EQ(b.modelTableB[0], 5);
        EXPECT_EQ(b.modelTableB[3], 0);
        EXPECT_EQ(b.classDistance, 0);
        EXPECT_EQ(b.distanceMeasure, 0);
        EXPECT_EQ(b.useTransients, 0);
        // Beam-search fields: -1 (built-in default) except the switches and the listed values.
        EXPECT_EQ(b.maxDubStep, -1);
        EXPECT_EQ(b.maxGuideStep, -1);
        EXPECT_EQ(b.candidatePositions, -1);
        EXPECT_EQ(b.nodePool, -1);
        EXPECT_EQ(b.beamWidth, -1.0f);
        EXPECT_EQ(b.maxHypotheses, -1);
        for (const auto& group : b.stepCostOverrides)
            for (float c : group) EXPECT_EQ(c, -1.0f);
        EXPECT_EQ(b.maxLead, 20000);
        EXPECT_EQ(b.classMismatchPenalty, 40.0f);
        EXPECT_EQ(b.spareFloat1, 5.0f);
        EXPECT_EQ(b.distanceCap, -1.0f);
        EXPECT_EQ(b.trimMargin, -1);
        EXPECT_EQ(b.minQuietRun, -1);
        EXPECT_EQ(b.chunkLength, -1);
        EXPECT_EQ(b.quietVotes, -1);
        EXPECT_EQ(b.activeRun, -1);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(b.bandWeights[i], -1.0f);
            EXPECT_EQ(b.quietThresholds[i], -1.0f);
            EXPECT_EQ(b.activeMargins[i], -1.0f);
        }
        for (uint8_t sw : {b.recordStatistics, b.writeSearchDump, b.writeStatisticsFile, b.hardPins,
                           b.penaliseBeyondLead, b.waypointOffsets, b.transientDump})
            EXPECT_EQ(sw, 0);
        EXPECT_EQ(b.autoWaypointLimits[0], 100);
        EXPECT_EQ(b.autoWaypointLimits[1], 100);
        EXPECT_EQ(b.autoWaypointFactors[0], 1.0f);
        EXPECT_EQ(b.autoWaypointFactors[1], 2.0f);
    }
}

TEST(AlignPresets, TwoPassPresetsChangeOnlyTheirThreeSettings) {
    const struct {
        TASPreset preset;
        int derivative2, derivative4, pruning2;
    } cases[] = {{1, 150, 0, 1000}, {2, 180, 150, 800}, {3, 150, 100, 1000}, {4, 80, 50, 800}, {5, 0, 150, 1000}};
    const TAS_parameter_block base = Load(0);
    for (const auto& c : cases) {
        TAS_parameter_block b = Load(c.preset);
        EXPECT_EQ(b.derivative[1], c.derivative2) << c.preset;
        EXPECT_EQ(b.derivative[3], c.derivative4) << c.preset;
        EXPECT_EQ(b.pruning[1], c.pruning2) << c.preset;
        // With the three known differences set back to the defaults, the block must match preset 0
        // byte for byte; a change in another field makes memcmp fail.
        b.derivative[1] = base.derivative[1];
        b.derivative[3] = base.derivative[3];
        b.pruning[1] = base.pruning[1];
        EXPECT_EQ(std::memcmp(&b, &base, sizeof(b)), 0) << "preset " << c.preset << " changed another field";
    }
}

TEST(AlignPresets, BeamSearchPresetTable) {
    const struct {
        TASPreset preset;
        const char* name;
        int step;
        float beam, pin, stepCost;
        int lead;
        int statistics;
    } cases[] = {{6, "Roda Max Compression", 4, 20000, 50, 150, 10000, 0},
                 {7, "Roda Low Flexibility", 2, 15000, 20, 250, 400, 1},
                 {8, "Roda Normal Flexibility", 3, 30000, 20, 150, 10000, 0},
                 {9, "Roda High Flexibility", 5, 30000, 70, 130, 10000, 0},
                 {10, "Roda Max Expansion", 4, 20000, 50, 150, 10000, 0}};
    for (const auto& c : cases) {
        const TAS_parameter_block b = Load(c.preset);
        EXPECT_STREQ(b.name, c.name);
        EXPECT_EQ(b.beamSearch, 1);
        EXPECT_EQ(b.maxDubStep, c.step);
        EXPECT_EQ(b.maxGuideStep, c.step);
        EXPECT_EQ(b.beamWidth, c.beam);
        EXPECT_EQ(b.pinWeight, c.pin);
        EXPECT_EQ(b.stepCostWeight, c.stepCost);
        EXPECT_EQ(b.maxLead, c.lead);
        EXPECT_EQ(b.writeStatisticsFile, c.statistics);
        EXPECT_EQ(b.candidatePositions, 2000);
        EXPECT_EQ(b.bandsUsed, 4);
        EXPECT_EQ(b.meanLevelAnalysis, 0.0f);
        EXPECT_EQ(b.distanceCap, 100000.0f);
        EXPECT_EQ(b.waypointOffsets, 1);
        EXPECT_EQ(b.trimMargin, 60);
        EXPECT_EQ(b.minQuietRun, 25);
        EXPECT_EQ(b.distanceWeight, 3.5f);
        // The two-pass fields keep their defaults.
        EXPECT_EQ(b.derivative[1], 110);
        EXPECT_EQ(b.pruning[1], 800);
        EXPECT_EQ(b.nodePool, -1);
        EXPECT_EQ(b.penaliseBeyondLead, 0);
        EXPECT_EQ(b.hardPins, 0);
    }
}

TEST(AlignPresets, StepCostOverridesOfPresets6And10) {
    // (table, m, l, cost); every other override stays -1.
    struct Override {
        int table, m, l;
        float cost;
    };
    // The two lists mirror each other: swapping m and l turns preset 6's (1, 3) at cost 12 into
    // preset 10's (3, 1) at 12.
    std::vector<Override> six{{0, 1, 2, 6}, {0, 1, 3, 12}, {0, 1, 4, 18}, {0, 3, 2, 5}};
    std::vector<Override> ten{{0, 2, 1, 6}, {0, 2, 3, 5}, {0, 3, 1, 12}, {0, 4, 1, 18}};
    // Tables 1 to 3 cost less than table 0, and one pair turns round: preset 6 has (3, 2) in table
    // 0 but (2, 3) here, preset 10 the reverse. Each preset ends up with 4 + 3 * 4 = 16 overrides.
    for (int t = 1; t <= 3; ++t) {
        for (Override o : {Override{t, 1, 2, 3}, Override{t, 1, 3, 6}, Override{t, 1, 4, 9}, Override{t, 2, 3, 4}})
            six.push_back(o);
        for (Override o : {Override{t, 2, 1, 3}, Override{t, 3, 1, 6}, Override{t, 3, 2, 4}, Override{t, 4, 1, 9}})
            ten.push_back(o);
    }
    for (auto [preset, overrides] : {std::pair{6, six}, std::pair{10, ten}}) {
        const TAS_parameter_block b = Load(preset);
        float expected[4][10];
        for (auto& g : expected)
            for (float& c : g) c = -1.0f;
        // OverrideIndex's result is used directly as an index, so each pair listed above must
        // occur in kStepOverrideOrder.
        for (const Override& o : overrides) expected[o.table][OverrideIndex(o.m, o.l)] = o.cost;
        for (int t = 0; t < 4; ++t)
            for (int i = 0; i < 10; ++i)
                EXPECT_EQ(b.stepCostOverrides[t][i], expected[t][i]) << "preset " << preset << " table " << t
                                                                     << " entry " << i;
    }
    for (TASPreset preset : {7, 8, 9}) {
        const TAS_parameter_block b = Load(preset);
        for (const auto& g : b.stepCostOverrides)
            for (float c : g) EXPECT_EQ(c, -1.0f);
    }
}

TEST(AlignPresets, InitTasDataHandsTheTwoPassFieldsOn) {
    // Preset 2 sets 180 and 150 where the defaults are 110 and 80, so the first checks below fail
    // if defaults are handed on instead of the block's values.
    TAS_parameter_block b = Load(2);
    unsigned aux = 0;
    init_tas_data(&b, 441, 44100, nullptr, 4, b.distanceMeasure, 700, 800, &aux);
    EXPECT_EQ(twopass::gd().voicedStay, 180);
    EXPECT_EQ(twopass::gd().voicedSkip, 150);
    EXPECT_EQ(twopass::gd().dubFrames, 800);
    EXPECT_EQ(twopass::pune().margin, 800);
    EXPECT_EQ(twopass::fndbeg().settings[3], 30000);  // (4 / bands) * 30000
    EXPECT_EQ(twopass::fndbeg().settings[5], 800);
    EXPECT_EQ(twopass::zdg().guideFrames, 700);
    EXPECT_EQ(twopass::zdg().auxiliary, &aux);
    EXPECT_EQ(twopass::sst().positions, 1000);
    EXPECT_EQ(twopass::mcini().tableA[0], 9);
    char text[16];
    // At 441 samples per frame and 44100 Hz, 150 frames are 150 * 441 / 44100 = 1.5 s. 10000
    // frames are 100 s, for which the text comes back empty.
    twopass::frame2sec(150, text);
    EXPECT_STREQ(text, " 1.50");
    twopass::frame2sec(10000, text);
    EXPECT_STREQ(text, "");
}

// A tiny pair of feature stores for the dispatch tests.
struct TinyPair {
    CFilterFile guide, dub;
    CPathFile path{1000};
    TinyPair(int guideFrames, int dubFrames, int bands = 4) {
        guide.OpenMemory(0, bands, 144, 144);
        dub.OpenMemory(0, bands, 144, 144);
        std::vector<int> frame(static_cast<size_t>(bands), 20);
        // The longer count drives the loop and each store stops taking frames at its own, so a
        // count of 0 leaves that store open but empty.
        for (int f = 0; f < std::max(guideFrames, dubFrames); ++f) {
            // The first band runs from 20 to 26 and starts again every 7 frames; the other bands
            // stay at 20.
            frame[0] = 20 + f % 7;  // some level changes: a store of one value is silence
            if (f < guideFrames) guide.WriteFrames(-1, 1, frame.data());
            if (f < dubFrames) dub.WriteFrames(-1, 1, frame.data());
        }
        path.OpenReadWrite(nullptr);
    }
};

// Presets with beamSearch 0, the values outside the table among them, end here before a path is
// written: not even the end marker is stored.
TEST(AlignDriver, BasicPresetsOnAFlatDubFindNoStartAndWriteNoPath) {
    for (TASPreset preset : {1, 3, 5, 0, 11}) {
        TinyPair pair(300, 300);
        InitAlign(&pair.guide, &pair.dub, nullptr, nullptr, nullptr, &pair.path, nullptr, nullptr, nullptr, nullptr,
                  nullptr);
        EXPECT_EQ(Align(preset, 44100, 0, 300, 0, 300), kStatusNoDubStart) << preset;
        EXPECT_EQ(pair.path.GetEntries(), 0);
    }
}

TEST(AlignDriver, UnusableFeatureStoresGive2801) {
    {
        TinyPair pair(100, 100);
        CFilterFile threeBands;
        threeBands.OpenMemory(0, 3, 144, 144);
        const int frame[3] = {20, 20, 20};
        for (int f = 0; f < 100; ++f) threeBands.WriteFrames(-1, 1, frame);
        // Both selections have 100 frames here, so the band counts, 3 against 4, are what the
        // driver rejects; in the second block it is the empty Guide.
        InitAlign(&threeBands, &pair.dub, nullptr, nullptr, nullptr, &pair.path, nullptr, nullptr, nullptr, nullptr,
                  nullptr);
        EXPECT_EQ(Align(8, 44100, 0, 100, 0, 100), 2801);
    }
    {
        TinyPair pair(0, 100);
        InitAlign(&pair.guide, &pair.dub, nullptr, nullptr, nullptr, &pair.path, nullptr, nullptr, nullptr, nullptr,
                  nullptr);
        EXPECT_EQ(Align(8, 44100, 0, 0, 0, 100), 2801);
    }
}

// The waypoint added beforehand must survive: for these presets AlignWaypoints returns 0 without
// clearing or extending the list, and needs no audio copies.
TEST(AlignDriver, AlignWaypointsWithBasicPresetsAddsNothing) {
    CRodaWaypoints waypoints;
    waypoints.AddWaypoint(40, 30);
    TinyPair pair(100, 100);
    for (TASPreset preset : {1, 2, 3, 4, 5}) {
        InitAlign(&pair.guide, &pair.dub, nullptr, nullptr, nullptr, &pair.path, nullptr, nullptr, &waypoints,
                  nullptr, nullptr);
        EXPECT_EQ(AlignWaypoints(preset, 0, 0, 100, 0, 100), 0);
        EXPECT_EQ(waypoints.GetCount(), 1u);
    }
}

TEST(AlignDriver, AlignWaypointsNeedsItsAudioCopies) {
    CRodaWaypoints waypoints;
    TinyPair pair(100, 100);
    CFileName missingDub("/nonexistent/dub.wav"), missingGuide("/nonexistent/guide.wav");
    // The Dub copy comes before the Guide copy in InitAlign, and waypoints likewise take the Dub
    // position first, although Align and AlignWaypoints list the Guide selection first.
    InitAlign(&pair.guide, &pair.dub, nullptr, nullptr, nullptr, &pair.path, &missingDub, &missingGuide, &waypoints,
              nullptr, nullptr);
    EXPECT_EQ(AlignWaypoints(8, 0, 0, 100, 0, 100), 2040);
    EXPECT_EQ(waypoints.GetCount(), 0u);
    EXPECT_EQ(checkabort(), 0);
}

}  // namespace

namespace {

struct FinderCall {
    int calls = 0;
    long dubStart = 0, guideStart = 0, dubLength = 0, guideLength = 0;
    int dubRate = 0;
};
// A plain function serves as the hook and gets no context argument, so the recorded call has to
// pass through this global.
FinderCall lastCall;

// Copies the positions and lengths into lastCall and answers with one waypoint whose Dub position
// is the block's minQuietRun, so the test can tell from the list which block the finder was given.
int32_t RecordingFinder(TAS_parameter_block* block, CAudioFile const* dub, CAudioFile const* guide, long dubStart,
                        long guideStart, long dubLength, long guideLength, GuideMap const*, CRodaWaypoints* waypoints) {
    ++lastCall.calls;
    lastCall.dubStart = dubStart;
    lastCall.guideStart = guideStart;
    lastCall.dubLength = dubLength;
    lastCall.guideLength = guideLength;
    waypoints->Clear();
    waypoints->AddWaypoint(block->minQuietRun, 7);
    return 0;
}

TEST(AlignDriver, AlignWaypointsHandsSamplePositionsToTheFinder) {
    if (!dstest::HaveProgram("sox")) GTEST_SKIP() << "sox not available";
    dstest::TempDir dir;
    const std::string guideName = dir.file("guide.wav"), dubName = dir.file("dub.wav");
    ASSERT_EQ(dstest::RunCommand({"sox", "-R", "-n", "-r", "48000", "-b", "24", guideName, "synth", "1", "sine", "300"}).status, 0);
    // With different file rates the results show which one is used: Dub frame 20 becomes 20 * 480
    // = 9600 samples at the Guide's rate, against 8820 at the Dub's own.
    ASSERT_EQ(dstest::RunCommand({"sox", "-R", "-n", "-r", "44100", "-b", "16", dubName, "synth", "1", "sine", "300"}).status, 0);
    CFileName guideCopy(guideName), dubCopy(dubName);
    CRodaWaypoints waypoints;
    TinyPair pair(100, 100);
    InitAlign(&pair.guide, &pair.dub, nullptr, nullptr, nullptr, &pair.path, &dubCopy, &guideCopy, &waypoints, nullptr,
              nullptr);
    SetTasAutoWaypointsFunction(&RecordingFinder);
    // Starts the count from 0, so that the check for exactly one call covers this AlignWaypoints
    // alone.
    lastCall = FinderCall{};
    EXPECT_EQ(AlignWaypoints(8, 0, 10, 110, 20, 220), 0);
    // The hook stays set after the test unless it is removed, and the built-in finder checked at
    // the end runs only without it.
    SetTasAutoWaypointsFunction(nullptr);
    ASSERT_EQ(lastCall.calls, 1);
    // Frames become samples at the Guide file's rate / 100.
    EXPECT_EQ(lastCall.guideStart, 10 * 480);
    EXPECT_EQ(lastCall.dubStart, 20 * 480);
    EXPECT_EQ(lastCall.guideLength, 100 * 480);
    EXPECT_EQ(lastCall.dubLength, 200 * 480);
    ASSERT_EQ(waypoints.GetCount(), 1u);
    int d = 0, g = 0;
    waypoints.GetRawWaypoint(0, &d, &g);
    EXPECT_EQ(d, 25);  // the finder saw the preset's block (minimum quiet run 25)
    EXPECT_EQ(g, 7);

    // Without a hook the built-in finder runs: it replaces the list with its own proposals,
    // which lie inside both selections (the steady tones are one voice block each).
    EXPECT_EQ(AlignWaypoints(8, 0, 10, 110, 20, 220), 0);
    for (unsigned i = 0; i < waypoints.GetCount(); ++i) {
        waypoints.GetRawWaypoint(i, &d, &g);
        // 25 was the recording finder's Dub position, so meeting it here would mean that its list
        // was kept.
        EXPECT_NE(d, 25);
        // Positions count from the start of each selection: the limits are the lengths 220 - 20 =
        // 200 and 110 - 10 = 100. An empty list passes too.
        EXPECT_TRUE(d >= 0 && d < 200 && g >= 0 && g < 100) << d << " " << g;
    }
}

}  // namespace

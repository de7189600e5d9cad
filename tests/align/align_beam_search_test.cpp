// End-to-end alignment of speech-like Guide / Dub pairs with the advanced presets, through the
// real filter bank, checked against the known time map; and the front end's own rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "align/Align.h"
#include "lists/RodaLists.h"
#include "align/Tas.h"
#include "align/speech_fixture.h"
#include "align/speech_pair.h"
#include "analysis/CFilterFile.h"
#include "core/Progress.h"
#include "lists/PathFile.h"
#include "utils/Containers.h"

namespace {

using namespace alignfix;

constexpr int kRate = 44100;

SpeechPair& Pair() {
    // Words stretched and squeezed, pauses changed, more lead-in before the Dub, Dub 4.4 dB quieter.
    static SpeechPair pair(14, 11, 0.45, 0.85, {1.0, 1.3, 0.75, 1.15, 0.85, 1.4, 0.7},
                           {1.0, 1.6, 0.6, 1.2, 0.8, 2.0});
    return pair;
}

class AdvancedPresets : public ::testing::TestWithParam<TASPreset> {};

TEST_P(AdvancedPresets, PathFollowsTheKnownTimeMap) {
    SpeechPair& pair = Pair();
    std::vector<int> path;
    const int32_t status = pair.Run(GetParam(), &path);
    ASSERT_TRUE(status == 0 || status == 2916) << status;
    // One entry per Guide frame unless the search reached the Dub's end first.
    ASSERT_GE(static_cast<int>(path.size()), pair.guideFrames - 100);
    // The path never goes back, and ends with the Dub's last frame.
    for (size_t k = 1; k < path.size(); ++k) ASSERT_GE(std::abs(path[k]), std::abs(path[k - 1])) << k;
    EXPECT_EQ(std::abs(path.back()), pair.dubFrames);

    const PathErrors e = MeasurePath(path, pair.guideTiming, pair.dubTiming, pair.guideFrames);
    std::printf("[ figures  ] preset %d: voiced frames %d, median %.0f, p95 %.0f, worst %.0f, worst boundary %.0f\n",
                GetParam(), e.voicedFrames, e.median, e.p95, e.worst, e.worstBoundary);
    if (GetParam() >= 7 && GetParam() <= 9) {
        EXPECT_LE(e.median, 2.0);
        EXPECT_LE(e.worstBoundary, 8.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Align, AdvancedPresets, ::testing::Values(6, 7, 8, 9, 10));

}  // namespace

namespace {

// Runs the dispatcher directly, with a block the test may adjust and an optional region list.
int32_t RunTas(SpeechPair& pair, TAS_parameter_block& block, std::vector<int>* out, CRodaWaypoints* waypoints,
               CRodaAlignedRegions* regions) {
    CPathFile path(12000);
    path.OpenReadWrite(nullptr);
    unsigned aux = 7, status = 0;
    tas(&block, kRate / 100, kRate, 0, 0, 0, 0, &pair.guide, &pair.dub, nullptr, nullptr, nullptr, 60.0f, &path, &aux,
        waypoints, regions, &status);
    EXPECT_EQ(aux, 0u);
    *out = PathEntries(path);
    return static_cast<int32_t>(status);
}

// The Dub frame (from 0) that the known map gives for Guide frame k.
int ExpectedDubFrame(const SpeechPair& pair, int k) {
    return static_cast<int>(std::floor(MapGuideToDub(pair.guideTiming, pair.dubTiming, (k + 0.5) / 100.0) * 100.0));
}

TEST(BeamSearchFrontEnd, SignsMarkSilentDubFramesAndTheTailIsPositive) {
    SpeechPair& pair = Pair();
    std::vector<int> path;
    ASSERT_EQ(pair.Run(8, &path), 0);
    const RodaRunFigures& f = LastRodaRunFigures();
    // The Guide starts first: its trim is limited by the Dub's, and the leading entries are silent.
    EXPECT_EQ(f.dubTrim, std::max(0, f.dubStartEstimate - 60));
    EXPECT_EQ(f.guideTrim, std::min(std::max(0, f.guideStartEstimate - 60), f.dubTrim));
    for (int k = 0; k < f.guideTrim; ++k) EXPECT_EQ(path[static_cast<size_t>(k)], -(k + 1));
    int negativeInPauses = 0, positiveInWords = 0, wordFrames = 0;
    for (int k = 0; k < pair.guideFrames && k < static_cast<int>(path.size()); ++k) {
        const double t = (k + 0.5) / 100.0;
        if (InsideWord(pair.guideTiming, t, 0.05)) {
            ++wordFrames;
            positiveInWords += path[static_cast<size_t>(k)] > 0;
        } else if (!InsideWord(pair.guideTiming, t, -0.1)) {
            negativeInPauses += path[static_cast<size_t>(k)] < 0;
        }
    }
    EXPECT_GT(positiveInWords, wordFrames * 9 / 10);
    EXPECT_GT(negativeInPauses, 0);
    for (size_t k = static_cast<size_t>(pair.guideFrames); k < path.size(); ++k) EXPECT_GT(path[k], 0) << k;
}

// A Dub of one constant level (digital silence) has no signal at all: 2807.  A Dub whose level
// moves a little but never rises into voice has no start: 2804.  Neither writes a path.
TEST(BeamSearchFrontEnd, ADubWithoutSignalOrWithoutStartWritesNoPath) {
    SpeechPair& pair = Pair();
    struct Case {
        int wobble;
        int32_t status;
    };
    for (const Case& c : {Case{0, 2807}, Case{1, 2804}}) {
        CFilterFile flat;
        flat.OpenMemory(0, 4, 144, 144);
        for (int f = 0; f < 600; ++f) {
            const int v = 30 + (f % 2) * c.wobble;
            const int frame[4] = {v, v, v, v};
            flat.WriteFrames(-1, 1, frame);
        }
        CPathFile path(1000);
        path.OpenReadWrite(nullptr);
        InitAlign(&pair.guide, &flat, nullptr, nullptr, nullptr, &path, nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(Align(8, kRate, 0, pair.guideFrames, 0, 600), c.status) << c.wobble;
        EXPECT_EQ(path.GetEntries(), 0);
    }
}

// A panel that presses Cancel once the bar passes 30 %.
class CancellingPanel : public VuVurProgressDialogue {
public:
    void SetStepsPercent(double percent) override {
        if (percent >= 30.0) Cancel();
    }
};

TEST(BeamSearchFrontEnd, CancellationGives2033AndAPartialPath) {
    SpeechPair& pair = Pair();
    AppProgress.SetPanelFactory([] { return std::make_unique<CancellingPanel>(); });
    AppProgress.Start(true, true, false);
    std::vector<int> path;
    const int32_t status = pair.Run(8, &path);
    AppProgress.Stop();
    AppProgress.SetPanelFactory({});
    AppProgress.Reset();  // cancellation is sticky until the next outermost Start
    EXPECT_EQ(status, 2033);
    EXPECT_GT(static_cast<int>(path.size()), 0);
    EXPECT_LT(static_cast<int>(path.size()), pair.guideFrames * 6 / 10);
    for (size_t k = 1; k < path.size(); ++k) EXPECT_GE(std::abs(path[k]), std::abs(path[k - 1]));
    // The next alignment runs to the end again.
    EXPECT_EQ(pair.Run(8, &path), 0);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(std::abs(path.back()), pair.dubFrames);
}

TEST(BeamSearchFrontEnd, ProtectedBlocksDoNotReachTheSearchThroughAlign) {
    SpeechPair& pair = Pair();
    std::vector<int> plain, withRegions;
    ASSERT_EQ(pair.Run(8, &plain), 0);
    CRodaAlignedRegions regions;
    const int d = static_cast<int>(pair.dubTiming.start[3] * 100);
    regions.AddProtectedRegion(d, d + 60);
    CPathFile path(12000);
    path.OpenReadWrite(nullptr);
    InitAlign(&pair.guide, &pair.dub, nullptr, nullptr, nullptr, &path, nullptr, nullptr, nullptr, &regions, nullptr);
    ASSERT_EQ(Align(8, kRate, 0, pair.guideFrames, 0, pair.dubFrames), 0);
    EXPECT_EQ(PathEntries(path), plain);
    EXPECT_EQ(regions.GetDubOffset(), 0);  // the list was not touched
}

TEST(BeamSearchFrontEnd, ProtectedDubFramesAdvanceOneFramePerGuideFrame) {
    SpeechPair& pair = Pair();
    // Protect the Dub's stretched word (factor 1.4) so that it cannot be squeezed to the Guide's.
    const int first = static_cast<int>(pair.dubTiming.start[5] * 100) + 5;
    const int last = static_cast<int>((pair.dubTiming.start[5] + pair.dubTiming.duration[5]) * 100) - 5;
    CRodaAlignedRegions regions;
    regions.AddProtectedRegion(first, last);
    TAS_parameter_block block;
    LoadTasPreset(8, &block);
    std::vector<int> path;
    ASSERT_EQ(RunTas(pair, block, &path, nullptr, &regions), 0);
    // Every Guide frame that hears a protected Dub frame hears the frame after the previous one's.
    int inside = 0;
    for (size_t k = 1; k < path.size() && k < static_cast<size_t>(pair.guideFrames); ++k) {
        const int previous = std::abs(path[k - 1]) - 1;
        const int here = std::abs(path[k]) - 1;
        if (here >= first && here < last) {
            ++inside;
            EXPECT_EQ(here, previous + 1) << "Guide frame " << k;
        }
    }
    EXPECT_GT(inside, (last - first) / 2);
}

TEST(BeamSearchFrontEnd, WaypointsPinTheGuideFrameInRegionFrameNumbers) {
    SpeechPair& pair = Pair();
    // A waypoint 25 frames away from the true map, in the middle of word 6.
    const int g = static_cast<int>((pair.guideTiming.start[6] + 0.5 * pair.guideTiming.duration[6]) * 100);
    const int truth = ExpectedDubFrame(pair, g);
    std::vector<int> free;
    ASSERT_EQ(pair.Run(8, &free), 0);
    const int unpinned = std::abs(free[static_cast<size_t>(g)]) - 1;
    EXPECT_NEAR(unpinned, truth, 2);
    for (bool hard : {false, true}) {
        CRodaWaypoints waypoints;
        waypoints.AddWaypoint(truth + 25, g);
        TAS_parameter_block block;
        LoadTasPreset(8, &block);
        block.hardPins = hard;
        std::vector<int> path;
        ASSERT_EQ(RunTas(pair, block, &path, &waypoints, nullptr), 0);
        const RodaRunFigures& f = LastRodaRunFigures();
        EXPECT_EQ(waypoints.GetDubOffset(), f.dubTrim);
        EXPECT_EQ(waypoints.GetGuideOffset(), f.guideTrim);
        const int placed = std::abs(path[static_cast<size_t>(g)]) - 1;
        if (hard) {
            EXPECT_EQ(placed, truth + 25);
        } else {
            EXPECT_GE(placed, unpinned + 3) << "a soft pin pulls the path towards the waypoint";
            EXPECT_LT(placed, truth + 25);
        }
    }
}

TEST(BeamSearchFrontEnd, LowFlexibilityKeepsItsLeadLimit) {
    // The Dub starts with a short burst, then 7 s of quiet before the words: its trim cannot remove
    // the extra lead, and preset 7 may not follow the map further than 400 frames.
    static SpeechPair pair(6, 23, 0.45, 7.5, {1.0}, {1.0});
    std::vector<int> samples = Render(pair.script, pair.dubTiming, kRate);
    for (int n = static_cast<int>(0.3 * kRate); n < static_cast<int>(0.5 * kRate); ++n)
        for (double f : {330.0, 720.0, 1450.0, 2900.0})
            samples[static_cast<size_t>(n)] += static_cast<int>(600000.0 * std::sin(2.0 * 3.14159265 * f * n / kRate));
    CFilterFile dub;
    ASSERT_EQ(Analyse(samples, kRate, &dub), 0);
    // Largest |Dub frame - Guide frame| (trimmed numbers) over the search entries of a preset.
    auto largestLead = [&](TASPreset preset) {
        CPathFile path(12000);
        path.OpenReadWrite(nullptr);
        InitAlign(&pair.guide, &dub, nullptr, nullptr, nullptr, &path, nullptr, nullptr, nullptr, nullptr, nullptr);
        const int32_t status = Align(preset, kRate, 0, pair.guideFrames, 0, dub.GetFrames());
        EXPECT_TRUE(status == 0 || status == 2916) << status;
        const RodaRunFigures& f = LastRodaRunFigures();
        EXPECT_LT(f.dubStartEstimate, 60);  // the burst marks the Dub's start
        const std::vector<int> entries = PathEntries(path);
        int largest = 0;
        for (int k = f.guideTrim; k < pair.guideFrames && k < static_cast<int>(entries.size()); ++k) {
            const int lead = std::abs((std::abs(entries[static_cast<size_t>(k)]) - 1 - f.dubTrim) - (k - f.guideTrim));
            largest = std::max(largest, lead);
        }
        return largest;
    };
    EXPECT_LE(largestLead(7), 400);
    EXPECT_GT(largestLead(8), 400);  // without the limit the path follows the words
}

TEST(BeamSearchFrontEnd, StartPlausibilityCheck) {
    // Far more background before the Guide's words (4 s) than before the Dub's (0.2 s).
    static SpeechPair pair(6, 31, 4.0, 0.2, {1.0}, {1.0});
    // Aligned properly, the Guide's lead-in hears the Dub's lead-in: no warning.
    std::vector<int> path;
    EXPECT_EQ(pair.Run(8, &path), 0);
    const RodaRunFigures& f = LastRodaRunFigures();
    EXPECT_GT(f.guideStartEstimate - f.dubStartEstimate, std::min(4 * f.dubStartEstimate, 150));
    // A hard pin that puts the middle of the Guide's lead-in on the Dub's first word makes the
    // Aligned Dub start far too early: the path is complete, with the warning.
    CRodaWaypoints waypoints;
    const int dubWord = static_cast<int>((pair.dubTiming.start[0] + 0.5 * pair.dubTiming.duration[0]) * 100);
    waypoints.AddWaypoint(dubWord, 200);
    TAS_parameter_block block;
    LoadTasPreset(8, &block);
    block.hardPins = 1;
    EXPECT_EQ(RunTas(pair, block, &path, &waypoints, nullptr), 2916);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(std::abs(path[200]), dubWord + 1);
    EXPECT_EQ(std::abs(path.back()), pair.dubFrames);
}

}  // namespace

namespace {

// Feature frames made by hand: quiet frames near 10, then bursts of 40 active frames near 55
// separated by 30 quiet frames, the first burst starting at `start`.
void FillBursts(CFilterFile& store, int frames, int start) {
    store.OpenMemory(0, 4, 144, 144);
    for (int f = 0; f < frames; ++f) {
        const bool active = f >= start && (f - start) % 70 < 40;
        int frame[4];
        for (int b = 0; b < 4; ++b) frame[b] = active ? 52 + (f * 7 + b * 3) % 9 : 9 + (f + b) % 3;
        store.WriteFrames(-1, 1, frame);
    }
}

TEST(BeamSearchFrontEnd, LeadingTrimsFollowTheStartEstimates) {
    const struct {
        int guideStart, dubStart;  // first active frames (estimates are one less)
        int guideTrim, dubTrim;
    } cases[] = {
        {101, 31, 0, 0},     // the estimates 100 and 30 with margin 60 trim nothing
        {201, 151, 90, 90},  // the Guide's trim is limited by the Dub's
        {31, 201, 0, 140},
    };
    for (const auto& c : cases) {
        CFilterFile guide, dub;
        FillBursts(guide, 900, c.guideStart);
        FillBursts(dub, 900, c.dubStart);
        CPathFile path(2000);
        path.OpenReadWrite(nullptr);
        InitAlign(&guide, &dub, nullptr, nullptr, nullptr, &path, nullptr, nullptr, nullptr, nullptr, nullptr);
        const int32_t status = Align(8, kRate, 0, 900, 0, 900);
        EXPECT_TRUE(status == 0 || status == 2916) << status;
        const RodaRunFigures& f = LastRodaRunFigures();
        EXPECT_EQ(f.guideStartEstimate, c.guideStart - 1);
        EXPECT_EQ(f.dubStartEstimate, c.dubStart - 1);
        EXPECT_EQ(f.guideTrim, c.guideTrim);
        EXPECT_EQ(f.dubTrim, c.dubTrim);
        const std::vector<int> entries = PathEntries(path);
        ASSERT_GE(static_cast<int>(entries.size()), c.guideTrim + 1);
        for (int k = 0; k < c.guideTrim; ++k) EXPECT_EQ(entries[static_cast<size_t>(k)], -(k + 1));
        // The first search entry is at or after the Dub trim.
        EXPECT_GE(std::abs(entries[static_cast<size_t>(c.guideTrim)]), c.dubTrim + 1);
        EXPECT_EQ(std::abs(entries.back()), 900);
    }
}

}  // namespace

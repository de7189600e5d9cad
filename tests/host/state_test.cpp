// Consistency of the results with the marks, the captures and the lock: the path lock across
// refused and failed captures, a cancelled alignment, automatic waypoints that find nothing,
// clicks with one signal, captures before the first draw and selections kept across captures.
#include <gtest/gtest.h>

#include <cstdio>
#include <tuple>
#include <vector>

#include "host_harness.h"
#include "core/Progress.h"

using namespace hosttest;

namespace {

constexpr int kRate = 48000;

// Two takes of one burst pattern: the Dub's bursts come later and last longer.
std::vector<double> GuideTake() { return Bursts(kRate, 3.0, {{0.3, 0.4}, {1.0, 0.5}, {1.9, 0.6}}, 3); }
std::vector<double> DubTake() { return Bursts(kRate, 3.5, {{0.5, 0.5}, {1.4, 0.6}, {2.5, 0.7}}, 5); }

void CaptureBothAndRender(HostHarness& h) {
    h.Capture(true, {GuideTake()}, kRate, SampleFormat::Int24, 48000.0);
    h.Capture(false, {DubTake()}, kRate, SampleFormat::Int24, 480000.0);
    ASSERT_EQ(h.editor().GetProcessState(), 5);
}

// A cancellation request that is withdrawn when the test ends, whatever happens.
struct ScopedCancelRequest {
    ScopedCancelRequest() { AppProgress.RequestCancel(); }
    ~ScopedCancelRequest() { AppProgress.ClearCancelRequest(); }
};

}  // namespace

TEST(HostLock, ARefusedGuideCaptureKeepsTheRateOfTheSignals) {
    HostHarness h;
    ASSERT_NO_FATAL_FAILURE(CaptureBothAndRender(h));
    ASSERT_TRUE(h.Press(EditorControl::PathLock));
    const VAudioRegion guide = h.GuideRegion();
    const paramGetEstimatedOutput before = h.Estimated();

    h.Capture(true, {dstest::Sine(200.0, 0.2, 44100, 44100)}, 44100);
    EXPECT_EQ(h.editor().GetHelpTip(), "HelpTip430");
    EXPECT_EQ(h.process().GetSampleRate(), kRate);
    // 'QXES' carries the regions over from frames to samples, with the process object's rate.
    const paramGetEstimatedOutput after = h.Estimated();
    EXPECT_EQ(after.start, before.start);
    EXPECT_EQ(after.end, before.end);
    EXPECT_EQ(h.GuideRegion(), guide);
}

TEST(HostLock, APathLostToAFailedDubCaptureIsComputedAgain) {
    HostHarness h;
    ASSERT_NO_FATAL_FAILURE(CaptureBothAndRender(h));
    ASSERT_TRUE(h.Press(EditorControl::PathLock));
    h.CaptureFile(false, h.dir().file("missing.wav"), kRate, 1000);
    ASSERT_EQ(h.editor().GetProcessState(), 1);
    ASSERT_FALSE(h.process().HasPath());

    // The next Dub has no path to keep: it is aligned, not rendered along an empty path.
    h.Capture(false, {DubTake()}, kRate);
    EXPECT_EQ(h.editor().GetProcessState(), 5);
    EXPECT_TRUE(h.process().HasPath());
    const paramRenderSelectedRegion r = h.Render();
    EXPECT_EQ(r.rendered, 1);
    EXPECT_GT(r.end - r.start, (int64_t)DubTake().size() / 2);
    EXPECT_TRUE(h.alerts().alerts.empty());
}

TEST(HostBasicPreset, TheTwoPassTracerAlignsAndRendersInBasicMode) {
    HostHarness h;
    ASSERT_TRUE(h.Press(EditorControl::Basic));
    ASSERT_EQ(h.editor().GetPreset(), 3);  // the pair of the default preset 8
    ASSERT_NO_FATAL_FAILURE(CaptureBothAndRender(h));
    EXPECT_TRUE(h.alerts().alerts.empty());
    // The tracer's path: positive entries, never decreasing, closed by -1.
    const CPathFile& path = *h.process().GetPath();
    std::vector<int> entries(static_cast<size_t>(path.GetEntries()));
    ASSERT_GE(entries.size(), 2u);
    path.Read(0, path.GetEntries(), entries.data());
    EXPECT_EQ(entries.back(), -1);
    for (size_t k = 1; k + 1 < entries.size(); ++k) EXPECT_GE(entries[k], entries[k - 1]) << k;
    const paramRenderSelectedRegion r = h.Render();
    EXPECT_EQ(r.rendered, 1);
    EXPECT_GT(r.end - r.start, (int64_t)GuideTake().size() / 2);
}

TEST(HostRenderCancel, ACancelledAlignmentRendersNothingAndSaysNothing) {
    HostHarness h;
    ASSERT_NO_FATAL_FAILURE(CaptureBothAndRender(h));
    CUpdateContext ctx = h.context();
    h.editor().SetPreset(&ctx, 9);
    ASSERT_EQ(h.editor().GetProcessState(), 3);
    const int64_t counter = h.Counter();
    paramRenderSelectedRegion r{};
    {
        ScopedCancelRequest cancel;
        r = h.Render();
    }
    EXPECT_EQ(r.rendered, 0);
    EXPECT_EQ(r.start, 0);
    EXPECT_EQ(r.end, 0);
    EXPECT_EQ(h.editor().GetProcessState(), 3);
    EXPECT_EQ(h.AudioFiles().alignedFile[0], '\0');
    EXPECT_EQ(h.process().GetAlignedLength(), 0);
    EXPECT_GE(h.Counter(), counter + 2);
    EXPECT_TRUE(h.alerts().alerts.empty());
    EXPECT_EQ(h.TemporaryFiles().size(), 2u) << "the Guide and Dub copies only";

    // Once the request is withdrawn the same render succeeds.
    EXPECT_EQ(h.Render().rendered, 1);
    EXPECT_EQ(h.editor().GetProcessState(), 5);
}

// (Guide, Dub, automatic) of every waypoint.
std::vector<std::tuple<uint64_t, uint64_t, bool>> WaypointList(HostHarness& h) {
    std::vector<std::tuple<uint64_t, uint64_t, bool>> out;
    const CWaypoints& w = h.process().GetWaypoints();
    for (int i = 0; i < w.GetCount(); ++i) out.emplace_back(w[i].GetSample(Guide), w[i].GetSample(Dub), w[i].IsAutomatic());
    return out;
}

TEST(HostAutoWaypoints, ProposalsReplaceEarlierOnesKeepTheUsersAndDiscardTheirPath) {
    HostHarness h;
    ASSERT_NO_FATAL_FAILURE(CaptureBothAndRender(h));
    CUpdateContext ctx = h.context();
    ASSERT_TRUE(h.editor().AddWaypoint(&ctx, 140, 190));
    ASSERT_EQ(h.Render().rendered, 1);

    // The bursts start at 0.3, 1.0, 1.9 s in the Guide and 0.5, 1.4, 2.5 s in the Dub: one start
    // waypoint each (a few frames late: the bursts fade in), around the user's own, which stays.
    ASSERT_TRUE(h.Press(EditorControl::AutoWaypoints));
    auto list = WaypointList(h);
    ASSERT_EQ(list.size(), 4u) << ::testing::PrintToString(list);
    const uint64_t guideStarts[3] = {30, 100, 190}, dubStarts[3] = {50, 140, 250};
    for (size_t i = 0, k = 0; i < list.size(); ++i) {
        if (!std::get<2>(list[i])) {
            EXPECT_EQ(list[i], std::make_tuple(uint64_t(140), uint64_t(190), false));
            continue;
        }
        EXPECT_NEAR(double(std::get<0>(list[i])), double(guideStarts[k]) + 4.0, 4.0) << i;
        EXPECT_NEAR(double(std::get<1>(list[i])), double(dubStarts[k]) + 4.0, 4.0) << i;
        ++k;
    }
    EXPECT_EQ(h.process().GetWaypoints().CountAutomatic(), 3);
    // Shown as marks: the graph gave them their pixels.
    EXPECT_GT(h.process().GetWaypoints()[0].GetPixel(Guide), 0);
    EXPECT_EQ(h.editor().GetProcessState(), 3) << "the path made with the old waypoints is discarded";
    EXPECT_FALSE(h.process().HasPath());
    ASSERT_EQ(h.Render().rendered, 1);

    // The same proposals again: the waypoints are those of the path, which stays.
    ASSERT_TRUE(h.Press(EditorControl::AutoWaypoints));
    EXPECT_EQ(WaypointList(h), list);
    EXPECT_EQ(h.editor().GetProcessState(), 5);

    // A user's waypoint that a proposal would cross keeps its place; the proposal is dropped.
    ASSERT_TRUE(h.Press(EditorControl::ClearWaypoint));
    ASSERT_TRUE(h.editor().AddWaypoint(&ctx, 95, 150));
    ASSERT_TRUE(h.Press(EditorControl::AutoWaypoints));
    list = WaypointList(h);
    ASSERT_EQ(list.size(), 3u) << ::testing::PrintToString(list);
    EXPECT_EQ(list[1], std::make_tuple(uint64_t(95), uint64_t(150), false));
    EXPECT_EQ(h.process().GetWaypoints().CountAutomatic(), 2);
    ASSERT_EQ(h.Render().rendered, 1);

    // Without the Guide copy nothing is proposed: the automatic waypoints go, the user's stays,
    // and the path computed with the removed ones is discarded.
    ASSERT_EQ(std::remove(h.AudioFiles().guideFile), 0);
    ASSERT_TRUE(h.Press(EditorControl::AutoWaypoints));
    EXPECT_EQ(WaypointList(h), (std::vector<std::tuple<uint64_t, uint64_t, bool>>{{95, 150, false}}));
    EXPECT_EQ(h.editor().GetProcessState(), 3);
    EXPECT_FALSE(h.process().HasPath());
    EXPECT_EQ(h.AudioFiles().alignedFile[0], '\0');
}

TEST(HostEditorState, AClickWithOnlyTheGuideKeepsItsStateAndARenderSaysWhatIsMissing) {
    HostHarness h;
    h.Capture(true, {GuideTake()}, kRate);
    ASSERT_EQ(h.editor().GetProcessState(), 1);
    // The Dub panel is empty; the Guide's new trace is no edit of a selection.
    ASSERT_TRUE(h.Press(EditorControl::PlayGuide));
    EXPECT_EQ(h.editor().GetProcessState(), 1);
    // An edited Guide selection keeps the state at what the analyses give.
    CUpdateContext ctx = h.context();
    h.editor().GetGraph().SetSelection(&ctx, kGuideTrace, 10, 250);
    ASSERT_TRUE(h.Press(EditorControl::PlayDub));
    EXPECT_EQ(h.editor().GetProcessState(), 1);

    // Process and Align are disabled with one signal; the host's render says what is missing.
    EXPECT_FALSE(h.Press(EditorControl::Process));
    EXPECT_FALSE(h.Press(EditorControl::Align));
    EXPECT_TRUE(h.alerts().alerts.empty());
    EXPECT_FALSE(h.Render().rendered);
    ASSERT_EQ(h.alerts().alerts.size(), 1u);
    EXPECT_EQ(h.alerts().alerts[0].message, ds::StatusMessage(2613));
    EXPECT_EQ(h.editor().GetProcessState(), 1);
}

TEST(HostProtocolOrder, CapturesBeforeTheFirstDrawKeepTheMarksInStep) {
    HostHarness h(false);
    ASSERT_FALSE(h.editor().IsLaidOut());
    ASSERT_TRUE(h.Press(EditorControl::TimeMod));  // without settings loaded the method is the harmonic one
    h.Capture(true, {GuideTake()}, kRate);
    CUpdateContext ctx = h.context();
    h.editor().SelectCaptureTarget(&ctx, false);
    h.editor().GetGraph().SetSelection(&ctx, kGuideTrace, 20, 250);
    // The graph gives the process object's waypoints the limits of the selections at once.
    EXPECT_EQ(h.process().GetWaypoints().GetLowLimit(Guide), 20u);
    EXPECT_EQ(h.process().GetWaypoints().GetHighLimit(Guide), 250u);

    h.Capture(false, {DubTake()}, kRate);
    EXPECT_EQ(h.editor().GetProcessState(), 5);
    EXPECT_EQ(h.process().GetWaypoints().GetHighLimit(Dub), (uint64_t)(DubTake().size() / 480));
    // The first draw later keeps what the notifications did.
    h.controller().view()->drawRect(nullptr);
    EXPECT_EQ(h.editor().GetProcessState(), 5);
    EXPECT_EQ(h.process().GetWaypoints().GetLowLimit(Guide), 20u);
}

TEST(HostCapture, ADubCaptureKeepsTheGuideSelectionEditedInTheGraph) {
    HostHarness h;
    h.Capture(true, {GuideTake()}, kRate, SampleFormat::Int24, 48000.0);
    CUpdateContext ctx = h.context();
    h.editor().GetGraph().SetSelection(&ctx, kGuideTrace, 20, 250);
    h.Capture(false, {DubTake()}, kRate, SampleFormat::Int24, 480000.0);
    ASSERT_EQ(h.editor().GetProcessState(), 5);
    VAudioRegion g;
    h.editor().GetGraph().GetWaveform(kGuideTrace, &g);
    EXPECT_DOUBLE_EQ(g.start, 20.0);
    EXPECT_DOUBLE_EQ(g.end, 250.0);
    EXPECT_NEAR(h.GuideRegion().start, 20 * 480, 1e-6);
    EXPECT_NEAR(h.GuideRegion().end, 250 * 480, 1e-6);
    // The Aligned output lies where the selection starts and is as long as the Guide selection.
    const paramRenderSelectedRegion r = h.Render();
    ASSERT_EQ(r.rendered, 1);
    EXPECT_EQ(r.start, 48000 + 20 * 480);
}

// A capture placed at a sample that is not a whole feature frame comes back at that very sample:
// the region goes through feature frames and back in floating point, and rounding must not drop
// a sample (which would place the Aligned audio one sample early).
TEST(HostRegions, StartsThatAreNotWholeFramesSurviveTheRoundTrip) {
    for (int rate : {44100, 48000}) {
        for (double offset : {1000.0, 12345.0, 96001.0}) {
            HostHarness h;
            h.Capture(true, {Bursts(rate, 3.0, {{0.3, 0.4}, {1.0, 0.5}, {1.9, 0.6}}, 3)}, rate, SampleFormat::Int24,
                      offset);
            EXPECT_EQ(h.Estimated().start, int64_t(offset)) << rate << " Hz, offset " << offset;
            h.Capture(false, {Bursts(rate, 3.5, {{0.5, 0.5}, {1.4, 0.6}, {2.5, 0.7}}, 5)}, rate, SampleFormat::Int24,
                      offset + 777.0);
            const paramRenderSelectedRegion r = h.Render();
            ASSERT_EQ(r.rendered, 1) << rate;
            EXPECT_EQ(r.start, int64_t(offset)) << rate << " Hz, offset " << offset;
            EXPECT_EQ(h.Estimated().start, int64_t(offset)) << rate << " Hz, offset " << offset;
        }
    }
}

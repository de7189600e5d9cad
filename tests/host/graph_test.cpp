// The graph model: placement of the traces on the time line, zoom, selections and the change
// flags the editor reads.
#include <gtest/gtest.h>

#include "gui/CGraphZone.h"
#include "lists/AreaMarkers.h"
#include "lists/Waypoints.h"

namespace {

// A graph wired to its mark lists and laid out as in the editor. The graph is given the addresses
// of the lists, so they are declared before it and are destroyed after it.
struct Graph {
    CWaypoints waypoints;
    CProtectedAreaMarkers blocks;
    CPlayAreaMarkers guidePlay, dubPlay;
    CGraphZone graph;
    Graph() {
        graph.Attach(nullptr, nullptr, &waypoints, &blocks, &guidePlay, &dubPlay);
        // At 100 frames per second, positions and lengths in these tests are in frames of 10 ms.
        graph.SetSampleRate(100, 1.0);
        // The height comes before the width here: the area is 625 wide and 350 high.
        Rect bounds = MakeRect(0, 0, 350, 625);
        graph.SetMargins(18, 141, 8, 14);
        graph.Resize(nullptr, &bounds);
    }
};

}  // namespace

TEST(HostGraph, LayoutOfThePanels) {
    Graph g;
    const CGRect& guide = g.graph.GetPanelRect(kGuideTrace);
    const CGRect& dub = g.graph.GetPanelRect(kDubTrace);
    EXPECT_EQ(guide.origin.x, 61);
    EXPECT_EQ(guide.origin.y, 31);
    EXPECT_EQ(guide.size.width, 530);
    EXPECT_EQ(guide.size.height, 60);
    EXPECT_EQ(dub.origin.y, 122);
    // The default time range: 10 s at 100 frames per second over 530 pixels.
    EXPECT_EQ(g.graph.GetTimeRange(), 7);
    EXPECT_DOUBLE_EQ(g.graph.GetVisibleSpan(), 1000.0);
    // Zoom is measured in frames per pixel, about 1.89 here, so a larger value shows more time.
    EXPECT_DOUBLE_EQ(g.graph.GetZoom(), 1000.0 / 530.0);
}

TEST(HostGraph, TimelineOfOneTraceHasOneSecondOfMargin) {
    Graph g;
    // The fields are offset on the time line, length, selection start and selection end. One
    // second is 100 frames, so the time line runs from 250 - 100 = 150 to 250 + 400 + 100 = 750.
    VAudioRegion region{250, 400, 0, 400, 0};
    g.graph.AddWaveform(nullptr, kGuideTrace, &region, nullptr, 1, true, true);
    EXPECT_DOUBLE_EQ(g.graph.GetTimelineStart(), 150);
    EXPECT_DOUBLE_EQ(g.graph.GetTimelineEnd(), 750);
    VAudioRegion early{30, 400, 0, 400, 0};
    g.graph.AddWaveform(nullptr, kGuideTrace, &early, nullptr, 1, true, true);
    // 30 - 100 would be -70; the time line never starts below zero, so the margin is cut short.
    EXPECT_DOUBLE_EQ(g.graph.GetTimelineStart(), 0);
    EXPECT_TRUE(g.graph.GetChange(kGuideTrace));
    EXPECT_EQ(g.waypoints.GetLowLimit(Guide), 0u);
    EXPECT_EQ(g.waypoints.GetHighLimit(Guide), 400u);
}

TEST(HostGraph, TheDubSelectionStartsWhereTheGuideSelectionDoes) {
    Graph g;
    VAudioRegion guide{0, 1000, 200, 800, 0};
    VAudioRegion dub{900, 2000, 500, 1500, 0};
    g.graph.AddWaveform(nullptr, kGuideTrace, &guide, nullptr, 1, false, false);
    g.graph.AddWaveform(nullptr, kDubTrace, &dub, nullptr, 1, false, false);
    VAudioRegion placed;
    g.graph.GetWaveform(kDubTrace, &placed);
    // The Guide selection begins at 0 + 200 on the time line. The Dub selection begins 500 into
    // its own audio, so the offset becomes 200 - 500 = -300 and the 900 passed in is replaced.
    EXPECT_DOUBLE_EQ(placed.offset, -300);
    EXPECT_DOUBLE_EQ(g.graph.GetTimelineStart(), 0);
    // The Dub ends last, at -300 + 2000 = 1700, plus 100 frames of margin.
    EXPECT_DOUBLE_EQ(g.graph.GetTimelineEnd(), 1800);
    EXPECT_EQ(g.blocks.GetLowLimit(), 500u);
    EXPECT_EQ(g.blocks.GetHighLimit(), 1500u);
    // The play area may cover the whole Dub, whereas protected blocks are limited to its selection
    // of 500 to 1500.
    EXPECT_EQ(g.dubPlay.GetHighLimit(), 2000);
}

TEST(HostGraph, SelectionEdgesAreOrderedAndLimited) {
    Graph g;
    VAudioRegion dub{0, 1000, 100, 600, 0};
    g.graph.AddWaveform(nullptr, kDubTrace, &dub, nullptr, 1, false, false);
    EXPECT_FALSE(g.graph.GetChange(kDubTrace));
    g.graph.SetSelection(nullptr, kDubTrace, 700, 600);  // start dragged past the end
    VAudioRegion r;
    g.graph.GetWaveform(kDubTrace, &r);
    EXPECT_DOUBLE_EQ(r.start, 600);
    EXPECT_DOUBLE_EQ(r.end, 700);
    EXPECT_TRUE(g.graph.GetChange(kDubTrace));
    // The end is cut to the audio's length of 1000, and the Dub limit of the waypoints follows the
    // new selection.
    g.graph.SetSelection(nullptr, kDubTrace, 100, 5000);
    g.graph.GetWaveform(kDubTrace, &r);
    EXPECT_DOUBLE_EQ(r.end, 1000);
    EXPECT_EQ(g.waypoints.GetHighLimit(Dub), 1000u);

    // Moving the Dub keeps it inside the time line.
    g.graph.MoveDub(nullptr, -5000);
    g.graph.GetWaveform(kDubTrace, &r);
    EXPECT_DOUBLE_EQ(r.offset, g.graph.GetTimelineStart());
    // Far beyond the right edge, so the Dub must stop with its end, not its start, on the end of
    // the time line.
    g.graph.MoveDub(nullptr, 1e9);
    g.graph.GetWaveform(kDubTrace, &r);
    EXPECT_DOUBLE_EQ(r.offset + r.length, g.graph.GetTimelineEnd());
}

TEST(HostGraph, TimeRangeIsLimitedToTheTable) {
    Graph g;
    g.graph.SetTimeRange(nullptr, 12);
    // Valid indexes run from 0 to 10. The widest range shows 10000 frames (100 s), the narrowest 5
    // frames (0.05 s).
    EXPECT_EQ(g.graph.GetTimeRange(), 10);
    EXPECT_DOUBLE_EQ(g.graph.GetVisibleSpan(), 10000.0);
    g.graph.SetTimeRange(nullptr, -3);
    EXPECT_EQ(g.graph.GetTimeRange(), 0);
    EXPECT_DOUBLE_EQ(g.graph.GetVisibleSpan(), 5.0);
}

TEST(HostGraph, CaptureTargetFollowsTheButtons) {
    Graph g;
    EXPECT_TRUE(g.graph.GetCaptureTarget());
    EXPECT_EQ(g.graph.GetGuideButton().GetState(), 1);
    // The two buttons act as a pair in which state 1 marks the target, so choosing the Dub must
    // also release the Guide button.
    g.graph.SetCaptureTarget(nullptr, false);
    EXPECT_FALSE(g.graph.GetCaptureTarget());
    EXPECT_EQ(g.graph.GetGuideButton().GetState(), 0);
    EXPECT_EQ(g.graph.GetDubButton().GetState(), 1);
}

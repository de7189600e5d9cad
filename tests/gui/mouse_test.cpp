// The mouse model of the graph and its strips, driven through pixel positions at the NSView's
// entry points, with the resulting model state checked.
#include <gtest/gtest.h>

#include "gui_fixture.h"

using namespace guitest;

namespace {

constexpr int kControl = 0x1000;

CGPoint Centre(const CGRect& r) { return CGPoint{r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2}; }
CGPoint Centre(const Rect& r) { return Centre(CGRectFromRect(r)); }

class GuiMouse : public ::testing::Test {
protected:
    void SetUp() override {
        e.CaptureGuide();
        e.CaptureDub();
        ASSERT_EQ(e.view().GetProcessState(), kStateRendered);
    }
    Editor e;
};

}  // namespace

TEST_F(GuiMouse, DraggingTheGuideSelectionsEndMovesItByTheZoomAndDiscardsTheRender) {
    CGraphZone& g = e.graph();
    VAudioRegion before;
    g.GetWaveform(kGuideTrace, &before);
    float left, right;
    g.GetSelectMargins(&before, &g.GetPanelRect(kGuideTrace), &left, &right);
    const double y = 60;
    e.Down(right - 1, y);
    EXPECT_EQ(g.GetDragState(), kDragGuideEnd);
    e.Drag(right - 40, y);
    EXPECT_EQ(g.GetDragCurrentX(), (int)right - 40);
    e.Up(right - 40, y);
    VAudioRegion after;
    g.GetWaveform(kGuideTrace, &after);
    // The drag started one pixel inside the edge: the end moves by 39 columns of zoom.
    EXPECT_NEAR(after.end, before.end - 39 * g.GetZoom(), 1e-9);
    EXPECT_EQ(after.start, before.start);
    EXPECT_EQ(e.view().GetProcessState(), kStateAnalysed);
    EXPECT_EQ(g.GetDragState(), kDragNone);
}

TEST_F(GuiMouse, AnEdgeIsCaughtWithinTwoPixelsOnly) {
    CGraphZone& g = e.graph();
    VAudioRegion r;
    g.GetWaveform(kGuideTrace, &r);
    float left, right;
    g.GetSelectMargins(&r, &g.GetPanelRect(kGuideTrace), &left, &right);
    for (auto [dx, drags] : std::vector<std::pair<int, bool>>{{-2, true}, {2, true}, {-3, false}, {3, false}}) {
        e.Down((int)right + dx, 60);
        EXPECT_EQ(g.GetDragState() == kDragGuideEnd, drags) << dx;
        e.Up((int)right + dx, 60);
    }
}

TEST_F(GuiMouse, ZoomButtonsStepTheTimeRange) {
    CGraphZone& g = e.graph();
    ASSERT_EQ(g.GetTimeRange(), 7);
    const CGPoint plus = Centre(g.GetButton(GraphButton::ZoomPlus).GetCtrlRect());
    const CGPoint minus = Centre(g.GetButton(GraphButton::ZoomMinus).GetCtrlRect());
    e.Click(plus.x, plus.y);
    EXPECT_EQ(g.GetTimeRange(), 6);
    EXPECT_DOUBLE_EQ(g.GetVisibleSpan(), 500.0);
    e.Click(minus.x, minus.y);
    e.Click(minus.x, minus.y);
    EXPECT_EQ(g.GetTimeRange(), 8);
    // A press released off the button does nothing.
    e.Down(minus.x, minus.y);
    e.Up(minus.x, minus.y + 40);
    EXPECT_EQ(g.GetTimeRange(), 8);
    // The zoom does not count as an edit of the selections.
    EXPECT_EQ(e.view().GetProcessState(), kStateRendered);
}

TEST_F(GuiMouse, ScrollButtonsAndTheThumbMoveTheTraceStart) {
    CGraphZone& g = e.graph();
    CUpdateContext ctx = e.context();
    g.SetTimeRange(&ctx, 3);  // 0.5 s across: the 4.6 s time line scrolls
    const double start = g.GetTraceStart();
    const CGPoint right = Centre(g.GetButton(GraphButton::ScrollRight).GetCtrlRect());
    e.Click(right.x, right.y);
    const double afterPage = g.GetTraceStart();
    EXPECT_NEAR(afterPage - start, g.GetVisibleSpan(), 2 * g.GetZoom());
    // Drag the thumb to the bar's far right: it stops at the last position.
    const CGRect thumb = g.GetScrollBarZone().ThumbRect(&g.GetScrollBar());
    e.Down(thumb.origin.x + 5, thumb.origin.y + 7);
    EXPECT_EQ(g.GetDragState(), kDragScroll);
    e.Drag(1000, thumb.origin.y + 7);
    e.Up(1000, thumb.origin.y + 7);
    EXPECT_EQ(g.GetScrollThumb(), (int)g.GetScrollPositions());
    EXPECT_NEAR(g.GetTraceStart() + g.GetVisibleSpan(), g.GetTimelineEnd(), g.GetZoom() + 1e-9);
    // A page right at the end changes nothing.
    const double atEnd = g.GetTraceStart();
    e.Click(right.x, right.y);
    EXPECT_EQ(g.GetTraceStart(), atEnd);
}

TEST_F(GuiMouse, WaypointsAreAddedDraggedAndDeletedInTheirStrip) {
    CGraphZone& g = e.graph();
    CWaypoints& w = e.process().GetWaypoints();
    const CWaypointZone& zone = g.GetWaypointZone();
    const CGRect z = zone.GetRect();
    const double dubY = z.origin.y + z.size.height - 7;  // on the Dub handles' row
    const int x = 200;
    const uint64_t expected = g.GetWaypointScales().ToSample(Dub, x);
    e.Down(x, dubY);
    ASSERT_EQ(w.GetCount(), 1);
    EXPECT_EQ(w[0].GetSample(Dub), expected);
    EXPECT_EQ(g.GetDragState(), kDragWaypoint);
    e.Drag(x + 20, dubY);
    e.Up(x + 20, dubY);
    EXPECT_EQ(w[0].GetSample(Dub), g.GetWaypointScales().ToSample(Dub, x + 20));
    EXPECT_EQ(e.view().GetProcessState(), kStateAnalysed);  // a changed waypoint discards the path
    // A second waypoint to the left cannot be dragged past the first.
    e.Down(120, dubY);
    ASSERT_EQ(w.GetCount(), 2);
    e.Drag(400, dubY);
    e.Up(400, dubY);
    EXPECT_EQ(w[0].GetSample(Dub) + 1, w[1].GetSample(Dub));
    // Control-click on a handle deletes that waypoint; on empty space it does nothing.
    e.Click(w[1].GetPixel(Dub), dubY, kControl);
    EXPECT_EQ(w.GetCount(), 1);
    e.Click(500, dubY, kControl);
    EXPECT_EQ(w.GetCount(), 1);
}

TEST_F(GuiMouse, TheWaypointStripRefusesClicksInBasicModeWithATip) {
    ASSERT_TRUE(e.harness().Press(EditorControl::Basic));
    const CGRect z = e.graph().GetWaypointZone().GetRect();
    e.Click(200, z.origin.y + z.size.height - 7);
    EXPECT_EQ(e.process().GetWaypoints().GetCount(), 0);
    EXPECT_EQ(e.view().GetHelpTip(), "HelpTip413");
}

TEST_F(GuiMouse, ProtectedBlocksAreDrawnOutSwappedAndDeleted) {
    CGraphZone& g = e.graph();
    CProtectedAreaMarkers& blocks = e.process().GetProtectedBlocks();
    const CGRect z = g.GetProtectedZone().GetRect();
    const double y = z.origin.y + z.size.height - 5;
    e.Down(150, y);
    ASSERT_EQ(blocks.GetCount(), 1);
    EXPECT_EQ(g.GetDragState(), kDragProtected);
    e.Drag(170, y);
    e.Up(170, y);
    EXPECT_EQ(blocks[0].GetStart(), g.GetProtectedScale().ToSample(150));
    EXPECT_EQ(blocks[0].GetEnd(), g.GetProtectedScale().ToSample(170));
    // Dragging the start beyond the end swaps the edges.
    e.Down(150, y);
    e.Drag(190, y);
    e.Up(190, y);
    EXPECT_EQ(blocks[0].GetStart(), g.GetProtectedScale().ToSample(170));
    EXPECT_EQ(blocks[0].GetEnd(), g.GetProtectedScale().ToSample(190));
    // A click inside the block adds nothing; Control on a handle deletes it.
    e.Click(180, y - 10);
    EXPECT_EQ(blocks.GetCount(), 1);
    e.Click(blocks[0].GetStartPixel(), y, kControl);
    EXPECT_EQ(blocks.GetCount(), 0);
}

TEST_F(GuiMouse, APlaybackRangeIsReplacedMovedWithItsLengthAndDeleted) {
    CGraphZone& g = e.graph();
    CPlayAreaMarkers& ranges = e.process().GetGuidePlayRanges();
    const CPlayAreaZone& zone = g.GetPlayZone(kGuideTrace);
    const double y = zone.HandleTop() + 5;
    e.Down(100, y);
    EXPECT_TRUE(g.GetPlayEdgesShown(kGuideTrace));
    e.Drag(150, y);
    e.Up(150, y);
    EXPECT_FALSE(g.GetPlayEdgesShown(kGuideTrace));
    ASSERT_EQ(ranges.GetCount(), 1);
    const int64_t length = ranges[0].GetEnd() - ranges[0].GetStart();
    EXPECT_EQ(ranges[0].GetStart(), g.GetPlayScale(kGuideTrace).ToSample(100));
    // Moving the bar keeps the length, and stops at the high limit.
    e.Down(125, y);
    e.Drag(900, y);
    e.Up(900, y);
    EXPECT_EQ(ranges[0].GetEnd() - ranges[0].GetStart(), length);
    EXPECT_EQ(ranges[0].GetEnd(), ranges.GetHighLimit());
    // A new range elsewhere replaces it.
    e.Down(80, y);
    e.Drag(90, y);
    e.Up(90, y);
    ASSERT_EQ(ranges.GetCount(), 1);
    EXPECT_EQ(ranges[0].GetStart(), g.GetPlayScale(kGuideTrace).ToSample(80));
    e.Click(85, y, kControl);
    EXPECT_EQ(ranges.GetCount(), 0);
}

TEST_F(GuiMouse, EditorButtonsActWhenReleasedOnThemOnly) {
    // A radio button of the play wheel.
    const CGPoint dub = Centre(CDubsmithView::GetPlayDubRect());
    e.Click(dub.x, dub.y + 5);
    EXPECT_EQ(e.view().GetPlayMode(), kPlayDub);
    EXPECT_EQ(e.view().GetHelpTip(), "PlayDubHelpTip");
    // Dragging off a push button before release does nothing and restores its look.
    ASSERT_TRUE(e.harness().Press(EditorControl::PathLock));
    const CGPoint basic = Centre(CDubsmithView::GetBasicRect());
    e.Click(basic.x, basic.y);  // disabled while locked
    EXPECT_TRUE(e.view().IsAdvanced());
    const CGPoint lock = Centre(CDubsmithView::GetPathLockRect());
    e.Down(lock.x, lock.y);
    EXPECT_EQ(e.view().GetControl(EditorControl::PathLock).GetDrawnState(), 1);
    e.Drag(lock.x, lock.y + 60);
    e.Up(lock.x, lock.y + 60);
    EXPECT_TRUE(e.view().GetPathLock());
    // The lock is a toggle: pressing it while down unlocks.
    e.Click(lock.x, lock.y);
    EXPECT_FALSE(e.view().GetPathLock());
    e.Click(basic.x, basic.y);
    EXPECT_FALSE(e.view().IsAdvanced());
    EXPECT_EQ(e.view().GetPreset(), 3);
}

TEST_F(GuiMouse, MovingTheDubStaysOnTheTimeline) {
    CGraphZone& g = e.graph();
    VAudioRegion before;
    g.GetWaveform(kDubTrace, &before);
    e.Down(300, 150);
    EXPECT_EQ(g.GetDragState(), kDragDubMove);
    e.Drag(-2000, 150);
    e.Up(-2000, 150);
    VAudioRegion after;
    g.GetWaveform(kDubTrace, &after);
    EXPECT_DOUBLE_EQ(after.offset, g.GetTimelineStart());
}

TEST_F(GuiMouse, AClickOnTheSettingsAsksForTheMenuOfTheCurrentMode) {
    const CGPoint settings = Centre(CDubsmithView::GetSettingsRect());
    e.Click(settings.x, settings.y);
    EXPECT_TRUE(e.view().TakeSettingsMenuRequest());
    EXPECT_FALSE(e.view().TakeSettingsMenuRequest());
    CUpdateContext ctx = e.context();
    const auto items = e.view().DisplaySettingsMenu(&ctx);
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items.front().preset, 6);
    EXPECT_STREQ(items[2].title, "Normal Flexibility");
    // The host's menu choice goes through the NSView.
    e.nsView().OnPresetMenuItem(9);
    EXPECT_EQ(e.view().GetPreset(), 9);
}

// A click a few pixels beside a waypoint's handle takes that waypoint (no second one on nearly the
// same frame); further away it adds one.
TEST_F(GuiMouse, ANearMissOnAWaypointHandleTakesIt) {
    CGraphZone& g = e.graph();
    CWaypoints& w = e.process().GetWaypoints();
    const CGRect z = g.GetWaypointZone().GetRect();
    const double dubY = z.origin.y + z.size.height - 7;
    e.Click(200, dubY);
    ASSERT_EQ(w.GetCount(), 1);
    const int32_t pixel = w[0].GetPixel(Dub);
    for (int beside : {5, 7, -6, -8}) {
        e.Down(pixel + beside, dubY);
        EXPECT_EQ(w.GetCount(), 1) << beside;
        EXPECT_EQ(g.GetDragState(), kDragWaypoint);
        e.Up(pixel + beside, dubY);
    }
    e.Click(pixel + 30, dubY);
    EXPECT_EQ(w.GetCount(), 2);
}

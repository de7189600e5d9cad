// The editor drawn headless, checked against the model: sizes, the named colours where their
// components are, buttons by state, marks at the pixels their scales give, the Aligned trace
// under the Guide's, and the axes' labels.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "gui_fixture.h"
#include "gui/Axes.h"
#include "gui/drawing/DrawingKit.h"
#include "utils/TimeCode.h"

using namespace guitest;

namespace {

// The pixel column of a time-line frame.
int ColumnOf(CGraphZone& graph, double timelineFrame) {
    const CGRect& panel = graph.GetPanelRect(kGuideTrace);
    return (int)(panel.origin.x + (timelineFrame - graph.GetTraceStart()) / graph.GetZoom());
}

// The bar height (high value) of every column of a trace's plot, as the graph draws them.
std::map<int, int> Heights(CGraphZone& graph, CPrePlotArray& plot, double offset) {
    std::map<int, int> heights;
    const CGRect& panel = graph.GetPanelRect(kGuideTrace);
    const double T = graph.GetTraceStart(), z = graph.GetZoom(), span = graph.GetVisibleSpan();
    int pixel = (int)panel.origin.x;
    double P = T;
    if (T < offset) {
        pixel += (int)((offset - T) / z);
        P = std::ceil(offset / z) * z;
    }
    const int last = (int)(panel.origin.x + panel.size.width);
    while (pixel < last && P - T < span) {
        int *values, *positions, *marks;
        CPrePlotBlock* block;
        const int n = plot.ReadCoordinates(P - offset, span - (P - T), last - pixel, &values, &positions, &marks, &block);
        if (n <= 0) break;
        for (int k = 0; k < n / 2; ++k) heights[pixel + k] = values[2 * k + 1];
        plot.Unlock(block);
        pixel += n / 2;
        P += (n / 2) * z;
    }
    return heights;
}

// The columns at which a trace rises above `threshold` after at least 5 columns below it.
std::vector<int> Onsets(const std::map<int, int>& heights, int threshold) {
    std::vector<int> onsets;
    int quiet = 5;
    for (auto [x, h] : heights) {
        if (h >= threshold) {
            if (quiet >= 5) onsets.push_back(x);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return onsets;
}

bool ColumnHas(const Picture& p, int x, int y0, int y1, Rgb colour) {
    for (int y = y0; y <= y1; ++y)
        if (Near(ToRgb(p.At(x, y)), colour)) return true;
    return false;
}

bool ColumnHasAny(const Picture& p, int x, int y0, int y1, Rgb colour) { return ColumnHas(p, x, y0, y1, colour); }

}  // namespace

TEST(GuiRender, TheEmptyEditorIs625By350WithItsPanelsAndTitle) {
    Editor e;
    const Picture p = e.Render();
    ASSERT_EQ(p.width, 625);
    ASSERT_EQ(p.height, 350);
    // Both panels hold the graph area colour and nothing else.
    for (GraphTrace t : {kGuideTrace, kDubTrace}) {
        const CGRect& r = e.graph().GetPanelRect(t);
        for (int x = (int)r.origin.x + 5; x < r.origin.x + r.size.width - 5; x += 37)
            EXPECT_TRUE(Near(ToRgb(p.At(x, (int)(r.origin.y + r.size.height / 2))), ColourOf(ccGraphArea)));
    }
    // The preset's title is written in the settings colour inside its rectangle.
    bool title = false;
    for (int y = 246; y < 261; ++y)
        for (int x = 341; x < 448; ++x) title = title || Near(ToRgb(p.At(x, y)), ColourOf(ccSettingsColor), 20);
    EXPECT_TRUE(title);
}

TEST(GuiRender, NamedColoursAppearWhereTheirComponentsAre) {
    Editor e;
    e.CaptureGuide();
    e.CaptureDub();
    ASSERT_EQ(e.view().GetProcessState(), kStateRendered);
    CUpdateContext ctx = e.context();
    // A protected block and a Guide playback range, made through the model.
    ASSERT_TRUE(e.view().AddProtectedBlock(&ctx, 300, 330));
    ASSERT_TRUE(e.view().AddPlayRange(&ctx, kGuideTrace, 50, 150));
    const Picture p = e.Render();
    CGraphZone& g = e.graph();
    VAudioRegion guide, dub;
    g.GetWaveform(kGuideTrace, &guide);
    g.GetWaveform(kDubTrace, &dub);
    const CGRect& gp = g.GetPanelRect(kGuideTrace);
    const CGRect& dp = g.GetPanelRect(kDubTrace);
    const int gBottom = (int)(gp.origin.y + gp.size.height) - 1, dBottom = (int)(dp.origin.y + dp.size.height) - 1;

    // Guide bars inside the first burst (0.4 .. 0.9 s), Dub bars inside its first (0.7 .. 1.2 s).
    const int gx = ColumnOf(g, guide.offset + 65);
    EXPECT_TRUE(Near(ToRgb(p.At(gx, gBottom)), ColourOf(ccGuideSelected1))) << gx;
    const int dx = ColumnOf(g, dub.offset + 95);
    EXPECT_TRUE(Near(ToRgb(p.At(dx, dBottom)), ColourOf(ccDubSelected1))) << dx;
    // The selection's end edge of the Guide.
    float left, right;
    g.GetSelectMargins(&guide, &gp, &left, &right);
    EXPECT_TRUE(Near(ToRgb(p.At((int)right, (int)gp.origin.y + 2)), ColourOf(ccSelectedEdge)));
    // The protected block: translucent over the Dub panel's background (frames 300..330 of the Dub).
    const int px = ColumnOf(g, dub.offset + 315);
    EXPECT_TRUE(Near(ToRgb(p.At(px, (int)dp.origin.y + 1)), ColourOf(ccProtectedArea), 3));
    // The playback range's bar at its top row.
    const CPlayAreaZone& play = g.GetPlayZone(kGuideTrace);
    const int bx = ColumnOf(g, guide.offset + 100);
    EXPECT_TRUE(Near(ToRgb(p.At(bx, (int)play.HandleTop())), ColourOf(ccBackConnectingBlock)));
    // Axis texts: the top axis in its colour near its first label, the right axis beside the panels.
    bool top = false, rightAxis = false;
    for (int y = 0; y < 14; ++y)
        for (int x = 40; x < 90; ++x) top = top || Near(ToRgb(p.At(x, y)), ColourOf(ccTopAxis), 40);
    for (int y = 25; y < 40; ++y)
        for (int x = 594; x < 620; ++x) rightAxis = rightAxis || Near(ToRgb(p.At(x, y)), ColourOf(ccRightAxis), 20);
    EXPECT_TRUE(top);
    EXPECT_TRUE(rightAxis);
}

TEST(GuiRender, TheAlignedTraceIsALineOverTheGuideInItsColour) {
    Editor e;
    e.CaptureGuide();
    e.CaptureDub();
    ASSERT_TRUE(e.graph().IsAlignedAttached());
    const Picture p = e.Render();
    const CGRect& gp = e.graph().GetPanelRect(kGuideTrace);
    int columns = 0;
    for (int x = (int)gp.origin.x; x < gp.origin.x + gp.size.width; ++x)
        if (ColumnHas(p, x, (int)gp.origin.y, (int)(gp.origin.y + gp.size.height) - 1, ColourOf(ccAlignSelected1)))
            ++columns;
    EXPECT_GT(columns, 30);  // the bursts; silence lies below the panel
}

TEST(GuiRender, TheAlignedPeaksFallUnderTheGuidesWithinTwoColumns) {
    Editor e;
    e.CaptureGuide();
    e.CaptureDub();
    CGraphZone& g = e.graph();
    // Zoom in so that a column is 2 frames (time range 5: 2 s over 530 columns is finer still).
    CUpdateContext ctx = e.context();
    g.SetTimeRange(&ctx, 6);
    VAudioRegion guide;
    g.GetWaveform(kGuideTrace, &guide);
    const auto guideHeights = Heights(g, g.GetPlot(kGuideTrace), guide.offset);
    const auto alignedHeights = Heights(g, g.GetAlignedPlot(), g.GetAlignedRegion().offset);
    const auto guideOnsets = Onsets(guideHeights, 30);
    const auto alignedOnsets = Onsets(alignedHeights, 30);
    ASSERT_GE(guideOnsets.size(), 3u);
    ASSERT_EQ(guideOnsets.size(), alignedOnsets.size());
    for (size_t i = 0; i < guideOnsets.size(); ++i) EXPECT_LE(std::abs(guideOnsets[i] - alignedOnsets[i]), 2) << i;
}

TEST(GuiRender, AButtonsPixelsChangeWithItsState) {
    Editor e;
    auto region = [](const Picture& p, const Rect& r) {
        std::vector<uint32_t> v;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) v.push_back(p.At(x, y));
        return v;
    };
    const Picture before = e.Render();
    ASSERT_TRUE(e.harness().Press(EditorControl::PlayDub));
    const Picture after = e.Render();
    // PlayDub went down, PlayGuideAlign came up; a button whose state did not change looks the same.
    EXPECT_NE(region(before, CDubsmithView::GetPlayDubRect()), region(after, CDubsmithView::GetPlayDubRect()));
    EXPECT_NE(region(before, CDubsmithView::GetPlayGuideAlignedRect()),
              region(after, CDubsmithView::GetPlayGuideAlignedRect()));
    EXPECT_EQ(region(before, CDubsmithView::GetProcessRect()), region(after, CDubsmithView::GetProcessRect()));
    // Basic mode disables AutoWaypoints: its disabled image replaces the up image.
    ASSERT_TRUE(e.harness().Press(EditorControl::Basic));
    const Picture basic = e.Render();
    EXPECT_NE(region(after, CDubsmithView::GetAutoWaypointRect()), region(basic, CDubsmithView::GetAutoWaypointRect()));
    EXPECT_EQ(e.view().GetControl(EditorControl::AutoWaypoints).GetDrawKey(), 2u);
}

TEST(GuiRender, AWaypointAppearsAtThePixelItsScaleGives) {
    Editor e;
    e.CaptureGuide();
    e.CaptureDub();
    CUpdateContext ctx = e.context();
    ASSERT_TRUE(e.view().AddWaypoint(&ctx, 230, 260));
    const Picture p = e.Render();
    CGraphZone& g = e.graph();
    const int dubPixel = g.GetWaypointScales().ToPixel(Dub, 260);
    const int guidePixel = g.GetWaypointScales().ToPixel(Guide, 230);
    const CWaypointZone& zone = g.GetWaypointZone();
    const Rgb dubHandle{245, 140, 31}, guideHandle{77, 140, 230};  // the generated handles' faces
    const CGRect dh = zone.DubHandle(dubPixel), gh = zone.GuideHandle(guidePixel);
    EXPECT_TRUE(Near(ToRgb(p.At(dubPixel, (int)dh.origin.y + 8)), dubHandle, 6));
    EXPECT_TRUE(Near(ToRgb(p.At(guidePixel, (int)gh.origin.y + 4)), guideHandle, 6));
    EXPECT_FALSE(Near(ToRgb(p.At(dubPixel + 12, (int)dh.origin.y + 8)), dubHandle, 6));
    // The Dub trace changes colour at the waypoint: selected 1 before it, selected 2 after it.
    const CGRect& dp = g.GetPanelRect(kDubTrace);
    const int bottom = (int)(dp.origin.y + dp.size.height) - 1;
    EXPECT_TRUE(Near(ToRgb(p.At(dubPixel - 2, bottom)), ColourOf(ccDubSelected1)));
    EXPECT_TRUE(Near(ToRgb(p.At(dubPixel + 1, bottom)), ColourOf(ccDubSelected2)));
}

TEST(GuiRender, TheAxisLabelsReadTheTimeCodeAndTheSecondsOfTheirTicks) {
    Editor e;
    e.CaptureGuide();
    e.CaptureDub();
    std::vector<std::pair<std::string, double>> texts;
    KOA::SetTextObserver([&](const std::string& text, double x, double) { texts.push_back({text, x}); });
    e.Render();
    KOA::SetTextObserver(nullptr);
    CTopAxisZone& top = e.view().GetTopAxis();
    const XYAxis* axis = top.GetAxis();
    ASSERT_NE(axis, nullptr);
    SMPTETimeCode tc;
    SampleToSMPTE(100, 25, false, false, e.graph().GetTraceStart(), tc);
    char expected[32];
    std::snprintf(expected, sizeof expected, "%d:%02d:%02d:%02d", tc.hours, tc.minutes, tc.seconds, tc.frames);
    int matched = 0;
    for (const XYAxis::Tick& tick : axis->ComputeTicks()) {
        if (!tick.labelled) continue;
        const std::string want = tick.value < 0.00001 ? std::string(expected) : tick.label;
        bool found = false;
        for (auto& [text, x] : texts) found = found || (text == want && std::fabs(x - (tick.pixel + 0.5)) < 0.01);
        EXPECT_TRUE(found) << want;
        ++matched;
    }
    EXPECT_GE(matched, 5);
    bool plusTwo = false;
    for (auto& t : texts) plusTwo = plusTwo || t.first == "+2.0";
    EXPECT_TRUE(plusTwo);  // time range 7 labels every 2 s
}

TEST(GuiRender, TheColoursOfEditingAndOfMarksAppearWhileTheyAreShown) {
    Editor e;
    e.CaptureGuide();
    e.CaptureDub();
    CUpdateContext ctx = e.context();
    CGraphZone& g = e.graph();
    ASSERT_TRUE(e.view().AddProtectedBlock(&ctx, 240, 300));
    ASSERT_TRUE(e.view().AddPlayRange(&ctx, kDubTrace, 50, 150));
    ASSERT_TRUE(e.harness().Render().rendered);  // aligned again, with the block
    VAudioRegion guide, dub;
    g.GetWaveform(kGuideTrace, &guide);
    g.GetWaveform(kDubTrace, &dub);
    const CGRect& gp = g.GetPanelRect(kGuideTrace);
    const CGRect& dp = g.GetPanelRect(kDubTrace);
    auto anywhere = [](const Picture& p, const CGRect& r, Rgb colour) {
        for (int y = (int)r.origin.y; y < r.origin.y + r.size.height; ++y)
            for (int x = (int)r.origin.x; x < r.origin.x + r.size.width; ++x)
                if (Near(ToRgb(p.At(x, y)), colour)) return true;
        return false;
    };
    Picture p = e.Render();
    // The block's edges in the Dub panel, the Aligned line where the Dub was protected, the
    // playback bar's dashed line.
    const int edge = g.GetProtectedScale().ToPixel((uint64_t)240);
    EXPECT_TRUE(Near(ToRgb(p.At(edge, (int)dp.origin.y + 1)), ColourOf(ccProtectedAreaEdge)));
    EXPECT_TRUE(anywhere(p, gp, ColourOf(ccProtectedAlignedPath)));
    const CPlayAreaZone& play = g.GetPlayZone(kDubTrace);
    const int mid = g.GetPlayScale(kDubTrace).ToPixel((int64_t)100);
    EXPECT_TRUE(ColumnHasAny(p, mid, (int)play.HandleTop(), (int)play.HandleTop() + 10,
                             ColourOf(ccBackConnectingBlockUnSelected)));

    // A shorter Guide selection: the columns after its end are drawn unselected.
    g.SetSelection(&ctx, kGuideTrace, guide.start, guide.start + 150);
    p = e.Render();
    const int after = ColumnOf(g, guide.offset + 230);  // inside the third burst
    EXPECT_TRUE(Near(ToRgb(p.At(after, (int)(gp.origin.y + gp.size.height) - 1)), ColourOf(ccUnselected)));

    // While an edge is dragged, the dashed edge follows the mouse in the editing colour.
    float left, right;
    VAudioRegion now;
    g.GetWaveform(kGuideTrace, &now);
    g.GetSelectMargins(&now, &gp, &left, &right);
    e.Down(right, 60);
    e.Drag(right + 30, 60);
    p = e.Render();
    EXPECT_TRUE(ColumnHasAny(p, (int)right + 30, (int)gp.origin.y, (int)(gp.origin.y + gp.size.height) - 1,
                             ColourOf(ccSelectedEdgeEditing)));
    e.Up(right + 30, 60);
    // While a playback range is dragged its edges show in the panel.
    e.Down(mid, play.HandleTop() + 5);
    e.Drag(mid + 3, play.HandleTop() + 5);
    p = e.Render();
    const auto& range = e.process().GetDubPlayRanges()[0];
    EXPECT_TRUE(Near(ToRgb(p.At(range.GetStartPixel(), (int)dp.origin.y + 2)), ColourOf(ccPlayIndicator)));
    e.Up(mid + 3, play.HandleTop() + 5);
}

// The axes' labels and tick layout, and the scroll bar's scale and limits.
#include <gtest/gtest.h>

#include "gui/Axes.h"
#include "gui/CGraphZone.h"
#include "gui/ScrollBar.h"

namespace {

std::vector<std::string> Labels(const XYAxis& axis) {
    std::vector<std::string> out;
    for (const XYAxis::Tick& t : axis.ComputeTicks())
        if (t.labelled) out.push_back(t.label);
    return out;
}

}  // namespace

TEST(GuiAxes, TheTopAxisStartsWithTheTimeCodeOfTheLeftEdge) {
    CTopAxisZone top;
    top.Attach(nullptr);
    top.m_dTraceStart = 12000;
    top.m_nRate = 100;
    top.m_nTimeRange = 7;
    Rect bounds = MakeRect(0, 0, 350, 625);
    top.Resize(nullptr, &bounds);
    EXPECT_EQ(top.LabelText(0), "0:02:00:00");
    EXPECT_EQ(Labels(*top.GetAxis()),
              (std::vector<std::string>{"0:02:00:00", "+2.0", "+4.0", "+6.0", "+8.0", "+10.0"}));
    // Time range 0: five labels of a hundredth of a second after the time code.
    top.m_nTimeRange = 0;
    top.Resize(nullptr, nullptr);
    EXPECT_EQ(Labels(*top.GetAxis()),
              (std::vector<std::string>{"0:02:00:00", "+0.01", "+0.02", "+0.03", "+0.04", "+0.05"}));
    // Ticks lie where the values map: the last at the panel's far end.
    const auto ticks = top.GetAxis()->ComputeTicks();
    EXPECT_EQ(ticks.front().pixel, 61);
    EXPECT_EQ(ticks.back().pixel, 61 + 529);
}

TEST(GuiAxes, AnAxisWithoutAStepOrARangeDrawsNoTicks) {
    XYAxis axis;
    for (auto [range, step] : std::vector<std::pair<double, double>>{{10, 0}, {10, -1}, {0, 2}, {-5, 1}}) {
        axis.SetRange(true, false, true, 500, 0, range, 0, step, "%.1f", 20, 3, 0);
        EXPECT_TRUE(axis.ComputeTicks().empty()) << range << " " << step;
    }
    // A step tiny against the range is cut to a bounded number of ticks.
    axis.SetRange(true, false, true, 500, 0, 1e9, 0, 1e-6, "%.1f", 1 | 4, 3, 0);
    EXPECT_LE(axis.ComputeTicks().size(), 4096u);
}

TEST(GuiAxes, TheRightAxisReadsTheDbBelowTheTopForEachVerticalZoom) {
    CRightAxisZone right;
    ASSERT_TRUE(right.Attach(nullptr));
    right.SetMargins(20, 0);
    Rect bounds = MakeRect(0, 0, 350, 625);
    right.Resize(&bounds);
    right.SetBand(nullptr, 1, 0, 144);
    right.SetBand(nullptr, 1, 1, 144);
    const long percents[] = {150, 200, 300, 400, 800, 1600};
    const char* bottoms[] = {"-96", "-72", "-48", "-36", "-18", "-9"};
    for (int i = 0; i < 6; ++i) {
        right.SetYScale(nullptr, percents[i], percents[i]);
        EXPECT_EQ(Labels(*right.GetAxis(0)), (std::vector<std::string>{bottoms[i], "0"})) << percents[i];
    }
    // The "0" label sits at the panel's top, the lowest at its bottom.
    const auto ticks = right.GetAxis(0)->ComputeTicks();
    EXPECT_EQ(ticks.back().pixel, 32);
    EXPECT_EQ(ticks.front().pixel, 91);
    // A store-less range of 32767 keeps its maximum (that scale is not drawn).
    right.SetBand(nullptr, 1, 1, 32767);
    EXPECT_EQ(right.GetLabelMaximum(1), 32767);
}

TEST(GuiAxes, TheScrollScaleAndTheThumbStayWithinTheBar) {
    const CScrollBarScale scale(100, 75, 454 - 25, 10, 3);
    EXPECT_EQ(scale.ToPixel(0), 75);
    EXPECT_EQ(scale.ToPixel(100), 75 + 429);
    EXPECT_EQ(scale.ToSample(75 + 429), 100);
    const CScrollBarScale empty(100, 75, 0, 10, 3);
    EXPECT_EQ(empty.ToSample(500), 0);  // no room to move: no division by zero
    CScrollBar bar;
    bar.SetLimits(0, 100);
    EXPECT_EQ(bar.Clip(250), 100);
    EXPECT_EQ(bar.Clip(-3), 0);
    CScrollBarZone zone;
    bar.GetThumb().SetSample(100, &scale);
    zone.ChangePosition(nullptr, &bar, &scale, nullptr, 10);  // at the high limit: nothing moves
    EXPECT_EQ(bar.GetThumb().GetPosition(), 100);
}

TEST(GuiAxes, ATimelineShorterThanTheSpanHasOneScrollPositionAndNoDivisionByZero) {
    CGraphZone graph;
    graph.SetSampleRate(100, 1.0);
    Rect bounds = MakeRect(0, 0, 350, 625);
    graph.SetMargins(18, 141, 8, 14);
    graph.Resize(nullptr, &bounds);
    VAudioRegion region{0, 800, 0, 800, 0};  // 8 s with margins in a 10 s span
    graph.AddWaveform(nullptr, kGuideTrace, &region, nullptr, 1, true, true);
    EXPECT_DOUBLE_EQ(graph.GetScrollPositions(), 1.0);
    EXPECT_TRUE(std::isfinite(graph.GetScrollPage()));
    graph.Scroll(nullptr, 1);
    EXPECT_DOUBLE_EQ(graph.GetTraceStart(), graph.GetTimelineStart());
}

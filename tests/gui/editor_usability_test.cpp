// The editor as a user meets it: buttons that follow every change at once (the picture after a
// change equals a full redraw), Align and Process only when they can work, words in the help
// area, undo and redo of every kind of edit, zoom anchored at a point and zoom to fit, the
// Aligned trace as long as the Guide's selection, and the drawing at any scale.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <functional>
#include <vector>

#include "gui_fixture.h"
#include "gui/drawing/DrawingKit.h"
#include "bridge/HeadlessRender.h"
#include "lists/AreaMarkers.h"
#include "lists/Waypoints.h"

using namespace guitest;

namespace {

// Pixels that differ at all between two surfaces of the same size.
long Differing(cairo_surface_t* a, cairo_surface_t* b) {
    const Picture pa = Picture::FromSurface(a), pb = Picture::FromSurface(b);
    if (pa.width != pb.width || pa.height != pb.height) return -1;
    long n = 0;
    for (size_t i = 0; i < pa.pixels.size(); ++i) n += pa.pixels[i] != pb.pixels[i] ? 1 : 0;
    return n;
}

// Applies `change` and redraws only what the editor invalidated, as a window does; the result
// must equal a full redraw of the new state.
long StalePixelsAfter(Editor& e, const std::function<void()>& change) {
    cairo_surface_t* shown = KOA::RenderEditor(&e.nsView());
    std::vector<CGRect> dirty;
    bool whole = false;
    e.nsView().SetRedrawHandler([&](const CGRect* r) {
        if (r == nullptr) whole = true;
        else dirty.push_back(*r);
    });
    change();
    e.nsView().SetRedrawHandler(nullptr);
    if (whole) dirty = {e.nsView().bounds()};
    for (const CGRect& r : dirty) KOA::RenderEditorRect(&e.nsView(), shown, r);
    cairo_surface_t* full = KOA::RenderEditor(&e.nsView());
    const long n = Differing(shown, full);
    cairo_surface_destroy(shown);
    cairo_surface_destroy(full);
    return n;
}

void Rendered(Editor& e) {
    e.CaptureGuide();
    e.CaptureDub();
    ASSERT_EQ(e.view().GetProcessState(), kStateRendered);
}

}  // namespace

// Every settings change from the rendered state: the buttons are drawn in their new states at
// once (no pixel differs from a forced full redraw), Align works again and Process renders.
TEST(GuiUsability, ASettingsChangeRedrawsTheButtonsItChanges) {
    struct Case {
        const char* what;
        std::function<void(Editor&)> change;
    };
    const Case cases[] = {
        {"preset", [](Editor& e) { e.nsView().OnPresetMenuItem(6); }},
        {"refine", [](Editor& e) {
             CUpdateContext ctx = e.context();
             e.view().SetRefine(&ctx, !e.view().GetRefine());
         }},
        {"method", [](Editor& e) { e.harness().Press(EditorControl::TimeMod); }},
        {"basic", [](Editor& e) { e.harness().Press(EditorControl::Basic); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Editor e;
        Rendered(e);
        if (std::string(c.what) == "method") e.harness().Press(EditorControl::TimeModFrequency);
        (void)e.Render();
        EXPECT_EQ(StalePixelsAfter(e, [&] { c.change(e); }), 0) << "a redraw of the invalidated areas shows stale pixels";
        EXPECT_EQ(e.view().GetProcessState(), kStateAnalysed);
        EXPECT_TRUE(e.view().IsControlEnabled(EditorControl::Align));
        EXPECT_FALSE(e.view().IsControlEnabled(EditorControl::PathLock));
        // Process renders again without Align first.
        ASSERT_TRUE(e.harness().Press(EditorControl::Process));
        EXPECT_EQ(e.view().GetProcessState(), kStateRendered);
    }
}

TEST(GuiUsability, AlignAndProcessNeedBothSignals) {
    Editor e;
    (void)e.Render();
    for (int step = 0; step < 2; ++step) {
        SCOPED_TRACE(step == 0 ? "no files" : "the Guide only");
        EXPECT_FALSE(e.view().IsControlEnabled(EditorControl::Align));
        EXPECT_FALSE(e.view().IsControlEnabled(EditorControl::Process));
        EXPECT_FALSE(e.harness().Press(EditorControl::Align));
        EXPECT_FALSE(e.harness().Press(EditorControl::Process));
        EXPECT_TRUE(e.harness().alerts().alerts.empty());
        EXPECT_NE(e.view().DescribeAt(CGPoint{43, 311}).find("open a Guide and a Dub first"), std::string::npos);
        e.CaptureGuide();
    }
    e.process().SetRenderOnDubCapture(false);
    CUpdateContext ctx = e.context();
    e.view().SelectCaptureTarget(&ctx, false);
    e.CaptureDub();
    EXPECT_TRUE(e.view().IsControlEnabled(EditorControl::Align));
    EXPECT_TRUE(e.view().IsControlEnabled(EditorControl::Process));
}

// The enabled Process button is drawn bright, the disabled one dimmed: two different images.
TEST(GuiUsability, ProcessLooksDisabledOnlyWhenItIs) {
    Editor e;
    (void)e.Render();
    cairo_surface_t* up = KOA::LoadImage("ProcessUp");
    cairo_surface_t* disabled = KOA::LoadImage("ProcessDisabled");
    ASSERT_NE(up, nullptr);
    ASSERT_NE(disabled, nullptr);
    EXPECT_GT(Differing(up, disabled), 100);
    const CGRect r = CGRectFromRect(CDubsmithView::GetProcessRect());
    auto processPixels = [&](Editor& ed) {
        const Picture p = ed.Render();
        std::vector<uint32_t> px;
        for (int y = int(r.origin.y); y < int(r.origin.y + r.size.height); ++y)
            for (int x = int(r.origin.x); x < int(r.origin.x + r.size.width); ++x) px.push_back(p.At(x, y));
        return px;
    };
    const std::vector<uint32_t> off = processPixels(e);
    e.CaptureGuide();
    e.process().SetRenderOnDubCapture(false);
    CUpdateContext ctx = e.context();
    e.view().SelectCaptureTarget(&ctx, false);
    e.CaptureDub();
    EXPECT_NE(processPixels(e), off);
}

// A refused click says why in the help area; a button under the pointer says what it does.
TEST(GuiUsability, TheHelpAreaExplainsRefusalsAndButtons) {
    Editor e;
    e.CaptureGuide();
    e.CaptureDub();
    const CGRect tip = CGRectFromRect(CDubsmithView::GetHelpTipRect());
    auto area = [&] {
        const Picture p = e.Render();
        std::vector<uint32_t> px;
        for (int y = int(tip.origin.y); y < int(tip.origin.y + tip.size.height); ++y)
            for (int x = int(tip.origin.x); x < int(tip.origin.x + tip.size.width); ++x) px.push_back(p.At(x, y));
        return px;
    };
    const std::vector<uint32_t> blank = area();
    e.nsView().mouseMoved(CGPoint{43, 311}, 0);  // over Align (disabled: the path exists)
    EXPECT_NE(e.view().GetHoverText().find("Align"), std::string::npos);
    EXPECT_NE(e.view().GetHoverText().find("not now"), std::string::npos);
    e.nsView().mouseMoved(CGPoint{300, 150}, 0);
    EXPECT_EQ(e.view().GetHoverText(), "");
    std::vector<std::string> drawn;
    ASSERT_TRUE(e.harness().Press(EditorControl::Basic));
    const CGRect z = e.graph().GetWaypointZone().GetRect();
    e.Click(200, z.origin.y + z.size.height - 7);
    ASSERT_EQ(e.view().GetHelpTip(), "HelpTip413");
    KOA::SetTextObserver([&](const std::string& text, double, double) { drawn.push_back(text); });
    EXPECT_NE(area(), blank);
    KOA::SetTextObserver(nullptr);
    bool said = false;
    for (const std::string& t : drawn) said |= t.find("press Advanced") != std::string::npos;
    EXPECT_TRUE(said) << "the refusal's words are drawn";
}

namespace {

// What undo must bring back.
struct Edits {
    int preset, method, waypoints, blocks, guidePlay, dubPlay;
    bool advanced;
    double guideStart, guideEnd;
    bool operator==(const Edits& o) const {
        return preset == o.preset && method == o.method && waypoints == o.waypoints && blocks == o.blocks &&
               guidePlay == o.guidePlay && dubPlay == o.dubPlay && advanced == o.advanced && guideStart == o.guideStart &&
               guideEnd == o.guideEnd;
    }
};

Edits Now(Editor& e) {
    VAudioRegion g{};
    e.graph().GetWaveform(kGuideTrace, &g);
    return Edits{e.view().GetPreset(), e.view().GetEditingMethod(), e.process().GetWaypoints().GetCount(),
                 e.process().GetProtectedBlocks().GetCount(), e.process().GetGuidePlayRanges().GetCount(),
                 e.process().GetDubPlayRanges().GetCount(), e.view().IsAdvanced(), g.start, g.end};
}

}  // namespace

// Each kind of edit is undone and redone (Ctrl+Z / Ctrl+Shift+Z in the window).
TEST(GuiUsability, EveryEditIsUndoneAndRedone) {
    struct Case {
        const char* what;
        std::function<void(Editor&)> edit;
    };
    const Case cases[] = {
        {"waypoint", [](Editor& e) { CUpdateContext c = e.context(); e.view().AddWaypoint(&c, 140, 170); }},
        {"protected block", [](Editor& e) { CUpdateContext c = e.context(); e.view().AddProtectedBlock(&c, 300, 340); }},
        {"playback range", [](Editor& e) { CUpdateContext c = e.context(); e.view().AddPlayRange(&c, kGuideTrace, 40, 120); }},
        {"preset", [](Editor& e) { e.nsView().OnPresetMenuItem(9); }},
        {"method", [](Editor& e) { e.harness().Press(EditorControl::TimeMod); }},
        {"basic mode with its marks", [](Editor& e) { e.harness().Press(EditorControl::Basic); }},
        {"selection dragged", [](Editor& e) {
             float left = 0, right = 0;
             VAudioRegion g{};
             e.graph().GetWaveform(kGuideTrace, &g);
             e.graph().GetSelectMargins(&g, &e.graph().GetPanelRect(kGuideTrace), &left, &right);
             const double y = e.graph().GetPanelRect(kGuideTrace).origin.y + 30;
             e.Down(right, y);
             e.Drag(right - 40, y);
             e.Up(right - 40, y);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Editor e;
        e.CaptureGuide();
        e.CaptureDub();
        e.harness().Press(EditorControl::TimeModFrequency);
        CUpdateContext ctx = e.context();
        // Marks to lose, for the mode change.
        e.view().AddWaypoint(&ctx, 60, 80);
        e.view().AddProtectedBlock(&ctx, 200, 220);
        const Edits before = Now(e);
        c.edit(e);
        const Edits after = Now(e);
        ASSERT_FALSE(after == before) << "the edit changed nothing";
        ASSERT_TRUE(e.view().Undo(&ctx));
        EXPECT_TRUE(Now(e) == before);
        EXPECT_LE(e.view().GetProcessState(), kStateAnalysed) << "the path of the undone state is made again";
        ASSERT_TRUE(e.view().Redo(&ctx));
        EXPECT_TRUE(Now(e) == after);
        EXPECT_FALSE(e.view().CanRedo());
        // Undo twice more goes back past the setup marks; a new edit clears the redo list.
        ASSERT_TRUE(e.view().Undo(&ctx));
        ASSERT_TRUE(e.view().Undo(&ctx));
        e.view().AddPlayRange(&ctx, kDubTrace, 10, 30);
        EXPECT_FALSE(e.view().CanRedo());
    }
}

// Zooming at a point keeps the time-line frame under it to the pixel; the span reaches past the
// table's 100 s up to the whole time line.
TEST(GuiUsability, ZoomKeepsTheTimeUnderThePointer) {
    Editor e;
    e.CaptureGuide(20.0);
    e.process().SetRenderOnDubCapture(false);
    CUpdateContext ctx = e.context();
    e.view().SelectCaptureTarget(&ctx, false);
    e.CaptureDub(20.0, 0.3);
    CGraphZone& g = e.graph();
    g.ZoomAt(&ctx, 2.0, 300);
    // In the middle of the 20 s time line, where no zoom below 7.5 s meets its ends.
    g.ShowFrom(&ctx, 1000);
    for (double x : {70.0, 200.0, 326.0, 580.0})
        for (double seconds : {1.0, 0.8, 3.3, 0.2, 7.5}) {
            const double before = g.TimelineAt(x);
            const double zoomBefore = g.GetZoom();
            g.ZoomAt(&ctx, seconds, x);
            EXPECT_NEAR(g.TimelineAt(x), before, std::max(zoomBefore, g.GetZoom()) + 1e-9) << x << " " << seconds;
            EXPECT_NEAR(g.GetSpanSeconds(), seconds, 1e-9);
            g.ZoomAt(&ctx, 2.0, x);
            g.ShowFrom(&ctx, 1000);
        }
    // The +/- buttons keep the panel's middle.
    const double middle = g.GetPanelRect(kGuideTrace).origin.x + g.GetPanelRect(kGuideTrace).size.width / 2;
    const double before = g.TimelineAt(middle);
    g.ActOnButton(&ctx, GraphButton::ZoomPlus);
    EXPECT_NEAR(g.TimelineAt(middle), before, g.GetZoom() * 2 + 1e-9);
}

// A 4-minute pair fits whole.
TEST(GuiUsability, ZoomToFitShowsFourMinutesWhole) {
    Editor e;
    e.CaptureGuide(240.0);
    e.process().SetRenderOnDubCapture(false);
    CUpdateContext ctx = e.context();
    e.view().SelectCaptureTarget(&ctx, false);
    e.CaptureDub(241.0, 0.4);
    CGraphZone& g = e.graph();
    g.ZoomToFit(&ctx);
    EXPECT_GT(g.GetSpanSeconds(), 240.0);
    for (GraphTrace t : {kGuideTrace, kDubTrace}) {
        VAudioRegion r{};
        g.GetWaveform(t, &r);
        EXPECT_GE(r.offset + r.start, g.GetTraceStart());
        EXPECT_LE(r.offset + r.end, g.GetTraceStart() + g.GetVisibleSpan());
    }
    // The top axis labels the free span.
    EXPECT_EQ(e.view().GetTopAxis().LabelText(50.0), "+50");
}

TEST(GuiUsability, TheAlignedTraceEndsWithTheGuideSelection) {
    Editor e;
    e.CaptureGuide(4.0);
    e.CaptureDub(4.6, 0.3);
    ASSERT_TRUE(e.graph().IsAlignedAttached());
    VAudioRegion g{};
    e.graph().GetWaveform(kGuideTrace, &g);
    EXPECT_EQ(e.graph().GetAlignedRegion().end, g.end - g.start);
}

// The same drawing at any scale: scale 1 is the headless rendering itself; at 1.5 and 2 every
// control's centre, mapped back from the scaled picture, hits the same control.
TEST(GuiUsability, TheEditorDrawsAtAnyScale) {
    Editor e;
    e.CaptureGuide();
    e.CaptureDub();
    const Picture one = e.Render();
    cairo_surface_t* s1 = KOA::RenderEditorAtScale(&e.nsView(), 1.0);
    EXPECT_EQ(Picture::FromSurface(s1).pixels, one.pixels);
    cairo_surface_destroy(s1);
    for (double scale : {1.5, 2.0}) {
        SCOPED_TRACE(scale);
        cairo_surface_t* s = KOA::RenderEditorAtScale(&e.nsView(), scale);
        const Picture p = Picture::FromSurface(s);
        cairo_surface_destroy(s);
        EXPECT_EQ(p.width, int(std::ceil(625 * scale)));
        EXPECT_EQ(p.height, int(std::ceil(350 * scale)));
        EXPECT_DOUBLE_EQ(KOA::FitScale(625 * scale, 350 * scale + 40), scale);
        long near = 0, total = 0;
        for (int c = 0; c < (int)EditorControl::Count; ++c) {
            const EditorControl control = (EditorControl)c;
            if (control == EditorControl::HelpTip) continue;
            const Rect r = CDubsmithView::GetControlRect(control);
            // A point of the control's own image (its centre, or near it for the ring's segments).
            CGPoint at{-1, -1};
            for (int y = r.top; y < r.bottom && at.x < 0; ++y)
                for (int x = (r.left + r.right) / 2; x < r.right && at.x < 0; ++x)
                    if (e.view().ControlAt(CGPoint{x + 0.5, y + 0.5}) == control) at = CGPoint{x + 0.5, y + 0.5};
            ASSERT_GE(at.x, 0) << c;
            const CGPoint scaled{at.x * scale, at.y * scale};
            EXPECT_EQ(e.view().ControlAt(KOA::ToViewPoint(scaled, scale)), control) << c;
            // The scaled picture shows the control there.
            const Rgb a = ToRgb(one.At(int(at.x), int(at.y))), b = ToRgb(p.At(int(scaled.x), int(scaled.y)));
            near += Near(a, b, 40) ? 1 : 0;
            ++total;
        }
        EXPECT_GE(near, total - 3) << "the scaled picture shows the controls where they hit-test";
    }
}

// A new capture starts a new history: the edits of the take it replaced cannot be undone into it.
TEST(GuiUsability, ANewCaptureForgetsTheEditsOfTheOldTake) {
    Editor e;
    e.CaptureGuide();
    e.CaptureDub();
    CUpdateContext ctx = e.context();
    ASSERT_TRUE(e.view().AddWaypoint(&ctx, 140, 170));
    ASSERT_TRUE(e.view().CanUndo());
    e.view().SelectCaptureTarget(&ctx, false);
    e.CaptureDub(4.5, 0.2);
    EXPECT_FALSE(e.view().CanUndo());
    EXPECT_FALSE(e.view().Undo(&ctx));
}

// The editor's drawing with a 60 s Guide, a 60 s Dub and the Aligned trace, rendered headless
// into a 625 x 350 cairo surface, the way a window backend redraws it.
//
//   BM_FullRedraw/warm    the whole editor, plot caches filled (a redraw after any repaint)
//   BM_FullRedraw/cold    the whole editor after the traces were attached afresh (every column of
//                         the three traces read from the features and the path)
//   BM_ScrollOneScreen    ScrollRight and ScrollLeft by one page in turn at the 10 s time range,
//                         each followed by a redraw of the whole editor; both screens cached
//   BM_ScrollOneScreenCold  one page further each time across the 60 s (new columns every time)
//
// The features are synthetic: speech-like bursts of band levels over a noise floor; the path
// maps every Guide frame onto a Dub frame 0.3 s later.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <memory>
#include <random>
#include <vector>

#include "gui/CDubsmithView.h"
#include "gui/UpdateContext.h"
#include "bridge/HeadlessRender.h"
#include "host/CDubsmithProcess.h"
#include "gui/DubsmithBundle.h"
#include "bridge/DubsmithPro_View.h"
#include "bridge/DubsmithPro_ViewController.h"

namespace {

constexpr int kFrames = 6000;  // 60 s at 100 frames per second
constexpr int kBands = 4;
constexpr int kDelay = 30;

void FillStore(CFilterFile* store, int frames, int delay, uint32_t seed) {
    store->OpenMemory(0, kBands, 144, 144);
    std::mt19937 rng(seed);
    std::vector<int> values(size_t(frames) * kBands);
    for (int f = 0; f < frames; ++f) {
        const int t = f - delay;
        const bool voiced = t >= 0 && (t % 150) < 90;  // 0.9 s words, 0.6 s pauses
        for (int b = 0; b < kBands; ++b)
            values[size_t(f) * kBands + b] = voiced ? 90 + int(rng() % 50) : 5 + int(rng() % 15);
    }
    store->WriteFrames(0, frames, values.data());
}

class EditorFixture {
public:
    EditorFixture() {
        m_Bundle.resourceFolder = DefaultImageFolder();
        DubsmithPro_ViewControllerFactory factory;
        m_Controller = factory.viewControllerFromBundle(&m_Bundle, nullptr, nullptr);
        nsView()->drawRect(nullptr);
        CDubsmithProcess* process = nsView()->GetProcess();
        FillStore(process->GetGuideStore(), kFrames, 0, 1);
        FillStore(process->GetDubStore(), kFrames + kDelay, kDelay, 2);
        process->GetGuideFilterRegion() = VAudioRegion{0, kFrames, 0, kFrames, 0};
        process->GetDubFilterRegion() = VAudioRegion{0, kFrames + kDelay, 0, kFrames + kDelay, 0};
        CPathFile* path = process->GetPath();
        path->OpenReadWrite(nullptr);
        std::vector<int> entries(kFrames);
        for (int k = 0; k < kFrames; ++k) entries[size_t(k)] = k + kDelay + 1;
        path->Write(0, kFrames, entries.data());
        CUpdateContext context(nsView());
        CDubsmithView* view = nsView()->GetView();
        view->SetFilterPlot(&context, process, 1, true, true);
        view->SetProcessState(&context, process, kStateAligned);
        m_Surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 625, 350);
    }
    ~EditorFixture() {
        cairo_surface_destroy(m_Surface);
        m_Controller.reset();
    }
    DubsmithPro_View* nsView() const { return m_Controller->view(); }
    CGraphZone& graph() const { return nsView()->GetView()->GetGraph(); }
    void Redraw() { KOA::RenderEditorRect(nsView(), m_Surface, CGRectMake(0, 0, 625, 350)); }
    void Reattach() {
        CUpdateContext context(nsView());
        nsView()->GetView()->SetFilterPlot(&context, nsView()->GetProcess(), 1, true, false);
    }

private:
    DubsmithBundle m_Bundle;
    std::unique_ptr<DubsmithPro_ViewController> m_Controller;
    cairo_surface_t* m_Surface = nullptr;
};

void BM_FullRedraw(benchmark::State& state) {
    const bool cold = state.range(0) != 0;
    EditorFixture e;
    CUpdateContext context(e.nsView());
    e.graph().SetTimeRange(&context, 10);  // the whole 60 s in view
    e.Redraw();
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            e.Reattach();
            state.ResumeTiming();
        }
        e.Redraw();
    }
    state.SetLabel(cold ? "cold cache" : "warm cache");
}
BENCHMARK(BM_FullRedraw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ScrollOneScreen(benchmark::State& state) {
    EditorFixture e;
    CUpdateContext context(e.nsView());
    CGraphZone& g = e.graph();
    g.SetTimeRange(&context, 7);
    g.Scroll(&context, g.GetScrollPositions() / 3);
    // Both screens drawn once: the caches hold them.
    e.Redraw();
    g.ActOnButton(&context, GraphButton::ScrollRight);
    e.Redraw();
    bool right = false;
    for (auto _ : state) {
        g.ActOnButton(&context, right ? GraphButton::ScrollRight : GraphButton::ScrollLeft);
        e.Redraw();
        right = !right;
    }
    state.SetLabel("warm cache");
}
BENCHMARK(BM_ScrollOneScreen)->Unit(benchmark::kMillisecond);

void BM_ScrollOneScreenCold(benchmark::State& state) {
    EditorFixture e;
    CUpdateContext context(e.nsView());
    CGraphZone& g = e.graph();
    g.SetTimeRange(&context, 7);
    for (auto _ : state) {
        if (g.GetScrollThumb() >= (int)g.GetScrollPositions()) {
            state.PauseTiming();
            e.Reattach();
            g.Scroll(&context, 0);
            state.ResumeTiming();
        }
        g.ActOnButton(&context, GraphButton::ScrollRight);
        e.Redraw();
    }
    state.SetLabel("new columns every time");
}
BENCHMARK(BM_ScrollOneScreenCold)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

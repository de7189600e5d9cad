/*
 * Turns the editor of a session into a PNG by driving its graph and view directly.
 * WriteEditorPicture reads the two selections from the graph, lets FittingTimeRange choose a zoom
 * unless one is given, scrolls, then has the view drawn. ShowRenderedState, when wanted, must run
 * before it.
 */
#include "EditorPicture.h"

#include <algorithm>
#include <cmath>

#include "AlignSession.h"
#include "gui/CDubsmithView.h"
#include "gui/UpdateContext.h"
#include "bridge/HeadlessRender.h"
#include "bridge/DubsmithPro_View.h"
#include "bridge/DubsmithPro_ViewController.h"

namespace align_cli {

// Returns the first range that fits, so kGraphTimeRanges must run from short to long. For 441000
// frames at 44100 Hz, a 10 s range offers 0.99 * 441000 = 436590 and is passed over.
int FittingTimeRange(double selectionFrames, long rate) {
    for (int i = 0; i < kTimeRangeCount; ++i) {
        const double span = kGraphTimeRanges[i].seconds * (double)rate;
        // The graph places its left edge a hundredth of the span before the selections.
        if (span * 0.99 >= selectionFrames) return i;
    }
    return kTimeRangeCount - 1;
}

void ShowRenderedState(HostSession& session) {
    CUpdateContext context(session.Controller()->view());
    session.Editor()->SetProcessState(&context, nullptr, kStateRendered);
}

bool WriteEditorPicture(HostSession& session, const std::string& path, const PictureOptions& options,
                        std::string& error) {
    DubsmithPro_View* nsView = session.Controller()->view();
    CUpdateContext context(nsView);
    CGraphZone& graph = session.Editor()->GetGraph();
    VAudioRegion g, d;
    graph.GetWaveform(kGuideTrace, &g);
    graph.GetWaveform(kDubTrace, &d);
    const bool hasGuide = graph.HasWaveform(kGuideTrace), hasDub = graph.HasWaveform(kDubTrace);
    double start = 0, end = 0;
    // With neither waveform, both ends stay 0 and the first range is chosen.
    if (hasGuide || hasDub) {
        const double gs = g.offset + g.start, ge = g.offset + g.end;
        const double ds = d.offset + d.start, de = d.offset + d.end;
        start = hasGuide ? (hasDub ? std::min(gs, ds) : gs) : ds;
        end = hasGuide ? (hasDub ? std::max(ge, de) : ge) : de;
    }
    const long rate = graph.GetSampleRate();
    const int index = options.zoom >= 0 ? options.zoom : FittingTimeRange(end - start, rate);
    // Zoom comes before scroll: the default left edge depends on GetVisibleSpan.
    graph.SetTimeRange(&context, index);
    const double x = options.scrollSeconds >= 0 ? options.scrollSeconds * (double)rate
                                                : std::max(0.0, start - graph.GetVisibleSpan() / 100.0);
    graph.Scroll(&context, graph.TraceToScroll(x));
    return KOA::WriteEditorPng(nsView, path, &error);
}

}  // namespace align_cli

// CGraphZone, what serves the drawing: the update of the graph's area, the traces' columns and
// plots, the playback ranges' edges.  (Set-up, traces, selections, zoom and scrolling are in
// CGraphZone.cpp; the mouse in GraphZoneMouse.cpp.)
#include "gui/CGraphZone.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <cairo.h>

#include "gui/Axes.h"
#include "gui/CDubsmithView.h"
#include "gui/UpdateContext.h"
#include "gui/drawing/DrawingKit.h"
#include "lists/AreaMarkers.h"
#include "lists/Waypoints.h"
#include "utils/NumericCast.h"

// ---------------------------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------------------------

namespace {

// Strokes the path built so far in `colour` and starts a new one.
void StrokeRun(cairo_t* cr, CComponentCode colour) {
    // An empty path returns before the colour is looked up, so the plots can flush their initial
    // ccNull run without drawing anything. cairo_stroke also clears the path, which is what lets
    // the next run start afresh.
    if (!cairo_has_current_point(cr)) return;
    DsColour c;
    if (KOA::LookUpColour(colour, &c)) cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
    cairo_stroke(cr);
}

// Rectangles that only touch do not intersect: x spans 0 to 10 and 10 to 20 fail because 10 < 10
// is false.
bool Intersects(const CGRect& a, const CGRect& b) {
    return a.origin.x < b.origin.x + b.size.width && b.origin.x < a.origin.x + a.size.width &&
           a.origin.y < b.origin.y + b.size.height && b.origin.y < a.origin.y + a.size.height;
}

}  // namespace

// Paints back to front, so the order of calls is the stacking order: panel backgrounds, traces and
// play edges, the aligned line over the Guide's bars, then the strips, the cursor, a dragged edge
// and the buttons. Panels outside m_UpdateRect are skipped.
void CGraphZone::Update(CUpdateContext* context) {
    CGContextRef cg = context != nullptr ? context->GetCGContext() : nullptr;
    if (cg == nullptr) return;
    for (int t = 0; t < 2; ++t)
        if (Intersects(m_PanelRect[t], m_UpdateRect)) KOA::FillRect(cg, ccGraphArea, ccNull, m_PanelRect[t], 0, true);
    // Band 4 leaves the panels with their background alone; the strips, cursor and buttons below
    // are still drawn.
    if (m_nBand != 4) {
        if (Intersects(m_PanelRect[kGuideTrace], m_UpdateRect)) {
            if (m_bAttached[kGuideTrace]) FilterPlot(context, kGuideTrace);
            if (m_bPlayEdgesShown[kGuideTrace]) DrawPlayEdges(context, kGuideTrace);
            if (m_bAlignedAttached) AlignedFilterPlot(context);
        }
        if (Intersects(m_PanelRect[kDubTrace], m_UpdateRect)) {
            if (m_bAttached[kDubTrace]) FilterPlot(context, kDubTrace);
            if (m_bPlayEdgesShown[kDubTrace]) DrawPlayEdges(context, kDubTrace);
        }
    }
    RescaleWaypoints();
    RescaleMarkers();
    RescalePlayMarkers();
    const WaveColors& dub = GetWaveColors(kDubTrace);
    m_WaypointZone.Update(context, m_pWaypoints, m_pProtected, dub.protectedAreaBackground, dub.protectedAreaEdge);
    m_ProtectedZone.Update(context, m_pProtected);
    m_PlayZone[kGuideTrace].Update(context, m_pPlay[kGuideTrace]);
    m_PlayZone[kDubTrace].Update(context, m_pPlay[kDubTrace]);
    m_ScrollZone.Update(context, &m_ScrollBar);
    DrawPlayCursor(context);
    // Both range tests rely on the four edge-drag states being consecutive, the Guide's pair
    // first. The line follows the mouse, while the selection itself changes only when the button
    // is released.
    if (m_nDragState >= kDragGuideStart && m_nDragState <= kDragDubEnd) {
        const CGRect& panel = m_PanelRect[m_nDragState <= kDragGuideEnd ? kGuideTrace : kDubTrace];
        KOA::StrokeLine(cg, ccSelectedEdgeEditing, m_nDragCurrentX, panel.origin.y, m_nDragCurrentX,
                        panel.origin.y + panel.size.height, 1, 3, 3);
    }
    m_Buttons.Draw(cg);
}

// Gives the plots their first column, its time-line position and the column to stop before. False
// means that nothing of the trace is in view, and then *last is not set.
bool CGraphZone::PlotColumns(const CGRect& rect, double o, int margin, int* pixel, double* P, int* last) const {
    const double T = m_dTraceStart, z = m_dZoom;
    const int rectLeft = (int)rect.origin.x, rectRight = (int)(rect.origin.x + rect.size.width);
    *pixel = rectLeft;
    *P = T;
    // A trace starting inside the view begins at its own column. The column is rounded down and
    // the time up to a multiple of the zoom, so that P - o does not start negative: with T = 0, z
    // = 0.5, o = 2.3 and rectLeft = 10, the column is 14 and P is 2.5.
    if (T < o) {
        if (o > T + m_dSpan) return false;
        *pixel = rectLeft + (int)((o - T) / z);
        *P = std::ceil(o / z) * z;
    }
    // Only the area being redrawn.
    const int clipLeft = (int)std::floor(m_UpdateRect.origin.x) - margin;
    const int clipRight = (int)std::ceil(m_UpdateRect.origin.x + m_UpdateRect.size.width) + margin;
    // Column and time must advance together: skipping from column 14 to 20 at z = 0.5 adds 3 to P.
    if (clipLeft > *pixel) {
        *P += (clipLeft - *pixel) * z;
        *pixel = clipLeft;
    }
    *last = std::min(rectRight, clipRight);
    // *last may be at or left of *pixel when the update area misses the trace; the callers' loops
    // then simply do not run.
    return true;
}

// Draws a trace as one vertical bar per pixel column. Bars of the same colour are gathered in one
// path and stroked together, and the colour is looked up once per segment instead of once per
// column. The context must not be null, which Update ensures.
void CGraphZone::FilterPlot(CUpdateContext* context, GraphTrace trace) {
    CGContextRef cg = context->GetCGContext();
    cairo_t* cr = cg->cr;
    const CGRect& rect = m_PanelRect[trace];
    const VAudioRegion& region = m_Region[trace];
    const WaveColors& colours = GetWaveColors(trace);
    const bool dub = trace == kDubTrace;
    // Values are heights measured upwards, so they are subtracted: a panel at y = 50 with height
    // 100 has its baseline at 151, and a value of 20 is drawn at y = 131.
    const double baseline = rect.origin.y + rect.size.height + 1;
    const double T = m_dTraceStart, o = region.offset, z = m_dZoom;
    // Written this way round, the test rejects NaN as well as zero, by which PlotColumns would
    // divide. It comes before SaveState, so nothing needs restoring.
    if (!(z > 0)) return;

    // Every return from here on has to restore the state, or the clip would stay on for whatever
    // is drawn next.
    KOA::SaveState(cg);
    KOA::ClipToRect(cg, rect);
    float leftF, rightF;
    GetSelectMargins(&region, &rect, &leftF, &rightF);
    const int left = (int)leftF, right = (int)rightF;

    // The first pixel drawn and its time-line position.
    const int rectLeft = (int)rect.origin.x, rectRight = (int)(rect.origin.x + rect.size.width);
    int pixel = 0, last = 0;
    double P = 0.0;
    if (!PlotColumns(rect, o, 0, &pixel, &P, &last)) {
        KOA::RestoreState(cg);
        return;  // the trace starts right of the visible span
    }

    // Protected blocks under the Dub's bars.
    if (dub && m_pProtected != nullptr) {
        for (int i = 0; i < m_pProtected->GetCount(); ++i) {
            const auto& b = (*m_pProtected)[i];
            // Clamping a block that lies wholly outside the panel leaves e <= s, and it is
            // skipped.
            const int s = std::max(b.GetStartPixel(), rectLeft), e = std::min(b.GetEndPixel(), rectRight);
            if (e > s)
                KOA::FillRect(cg, colours.protectedArea, ccNull, CGRectMake(s, rect.origin.y, e - s, rect.size.height), 0,
                              true);
        }
    }

    cairo_set_line_width(cr, 1.0);
    cairo_new_path(cr);
    const WaypointTrack track = dub ? Dub : Guide;
    CComponentCode current = ccNull;
    // INT32_MIN marks the colour as unknown, which forces a lookup at the first selected column.
    int colourUntil = INT32_MIN;  // the current segment's colour holds up to (not including) this pixel
    int blockEnd = INT32_MIN;
    // The columns may arrive in several blocks; each pass continues where the previous one ended.
    while (pixel < last && (P - T) < m_dSpan) {
        int *values = nullptr, *positions = nullptr, *marks = nullptr;
        CPrePlotBlock* block = nullptr;
        // P - o turns the time-line position into one relative to the start of the region.
        const int n = m_Plot[trace].ReadCoordinates(P - o, m_dSpan - (P - T), last - pixel, &values, &positions, &marks,
                                                    &block);
        if (n <= 0) break;
        // Each column takes two values, the ends of its bar, so 200 values make 100 columns.
        const int pairs = n / 2;
        for (int k = 0; k < pairs; ++k) {
            const int i = pixel + k;
            CComponentCode colour;
            // The columns of both selection edges count as selected. Outside them the cached run
            // is dropped, so that entering the selection looks the colour up again.
            if (i < left || i > right) {
                colour = colours.unselected;
                colourUntil = INT32_MIN;
            } else if (i < colourUntil) {
                colour = current;
            } else {
                int inBlock = -1;
                // A protected block takes precedence over the waypoint colours. If column 100
                // falls in a block ending at 140, columns 101 to 139 reuse the colour without
                // another lookup.
                if (dub && m_pProtected != nullptr) inBlock = m_pProtected->InMarker(i);
                if (inBlock >= 0) {
                    colour = colours.protectedArea;
                    blockEnd = (*m_pProtected)[inBlock].GetEndPixel();
                    colourUntil = blockEnd;
                } else {
                    // Without a waypoint list this stays at INT32_MAX, so one colour lasts until
                    // the selection or a protected block ends it.
                    int32_t nextPixel = INT32_MAX;
                    const CWaypoint* w = m_pWaypoints != nullptr ? m_pWaypoints->GetWaypoint(track, i, &nextPixel) : nullptr;
                    colour = (w != nullptr && w->GetAlternate() != 0) ? colours.selected2 : colours.selected1;
                    colourUntil = nextPixel;
                    // A protected block starting before the next waypoint ends the run there.
                    if (dub && m_pProtected != nullptr) {
                        // At column 200, with the next waypoint at 300 and a block starting at
                        // 250, the run ends at 250 and the block is looked up there.
                        const int first = m_pProtected->FirstMarker(i);
                        if (first >= 0) colourUntil = std::min(colourUntil, (*m_pProtected)[first].GetStartPixel());
                    }
                    // Keeps the run at least one column long when the next mark is not to the
                    // right of i.
                    if (colourUntil <= i) colourUntil = i + 1;
                }
            }
            // A cairo path is stroked in a single colour, so the bars gathered so far must be
            // drawn before the colour changes.
            if (colour != current) {
                StrokeRun(cr, current);
                current = colour;
            }
            // The half pixel centres the line of width 1 on its column: at 20.5 it covers exactly
            // 20 to 21.
            const double x = i + 0.5;
            cairo_move_to(cr, x, baseline - values[2 * k]);
            cairo_line_to(cr, x, baseline - values[2 * k + 1]);
        }
        // The block is released only once its values have been read; the pointers are fetched anew
        // on the next pass.
        m_Plot[trace].Unlock(block);
        pixel += pairs;
        P += pairs * z;
    }
    // The last run has met no colour change, so it is still waiting to be stroked.
    StrokeRun(cr, current);
    cairo_new_path(cr);

    // The block edges come after the bars so that the bars do not cover them.
    if (dub && m_pProtected != nullptr) {
        for (int i = 0; i < m_pProtected->GetCount(); ++i) {
            const auto& b = (*m_pProtected)[i];
            for (int32_t edge : {b.GetStartPixel(), b.GetEndPixel()})
                if (edge >= rectLeft && edge < rectRight)
                    KOA::StrokeLine(cg, colours.protectedAreaEdge, edge, rect.origin.y, edge,
                                    rect.origin.y + rect.size.height);
        }
    }
    if (left >= 0) KOA::StrokeLine(cg, ccSelectedEdge, left, rect.origin.y, left, rect.origin.y + rect.size.height);
    if (right < rectRight)
        KOA::StrokeLine(cg, ccSelectedEdge, right, rect.origin.y, right, rect.origin.y + rect.size.height);
    KOA::RestoreState(cg);
}

// Draws the aligned trace in the Guide's panel as a connected line through the second value of
// each pair, where FilterPlot draws a bar between both. Column and time advance as they do there.
void CGraphZone::AlignedFilterPlot(CUpdateContext* context) {
    CGContextRef cg = context->GetCGContext();
    cairo_t* cr = cg->cr;
    const CGRect& rect = m_PanelRect[kGuideTrace];
    const VAudioRegion& region = m_AlignedRegion;
    const WaveColors& colours = GetWaveColors(2);
    const double baseline = rect.origin.y + rect.size.height + 1;
    const double T = m_dTraceStart, o = region.offset, z = m_dZoom;
    if (!(z > 0)) return;

    KOA::SaveState(cg);
    KOA::ClipToRect(cg, rect);
    float leftF, rightF;
    GetSelectMargins(&region, &rect, &leftF, &rightF);
    const int left = (int)leftF, right = (int)rightF;
    // One pixel of margin on each side, so that the line joins the columns either side of the
    // update rectangle.
    int pixel = 0, last = 0;
    double P = 0.0;
    if (!PlotColumns(rect, o, 1, &pixel, &P, &last)) {
        KOA::RestoreState(cg);
        return;
    }

    cairo_set_line_width(cr, 1.0);
    cairo_new_path(cr);
    CComponentCode current = ccNull;
    bool started = false;
    while (pixel < last && (P - T) < m_dSpan) {
        int *values = nullptr, *positions = nullptr, *marks = nullptr;
        CPrePlotBlock* block = nullptr;
        const int n = m_AlignedPlot.ReadCoordinates(P - o, m_dSpan - (P - T), last - pixel, &values, &positions,
                                                    &marks, &block);
        if (n <= 0) break;
        const int pairs = n / 2;
        // The Aligned output stops where the Guide's selection does; so does its trace.
        int drawn = pairs;
        while (drawn > 0 && P + (drawn - 1) * z - o >= region.end) --drawn;
        // With P - o = 8.5, z = 0.5 and region.end = 10, a block of ten pairs is cut to three, at
        // 8.5, 9 and 9.5; the end itself is excluded.
        for (int k = 0; k < drawn; ++k) {
            const int i = pixel + k;
            CComponentCode colour;
            if (i < left || i > right) colour = colours.unselected;
            else if (marks != nullptr && marks[k] != 0) colour = colours.protectedAlignedPath;
            else colour = colours.selected1;
            const double x = i + 0.5, y = baseline - values[2 * k + 1];
            // Clearing started makes the next point a move, so each colour forms a separate line.
            if (colour != current) {
                StrokeRun(cr, current);
                cairo_new_path(cr);
                current = colour;
                started = false;
            }
            if (!started) {
                cairo_move_to(cr, x, y);
                started = true;
            } else {
                cairo_line_to(cr, x, y);
            }
        }
        m_AlignedPlot.Unlock(block);
        // A shortened block has reached the end of the region, so reading on would only give
        // columns past it. The block is already unlocked at this point.
        if (drawn < pairs) break;
        pixel += pairs;
        P += pairs * z;
    }
    StrokeRun(cr, current);
    cairo_new_path(cr);
    KOA::RestoreState(cg);
}

// Draws a line at both ends of each playback range. Edges outside the panel are not tested for;
// the clip cuts them off.
void CGraphZone::DrawPlayEdges(CUpdateContext* context, GraphTrace trace) {
    if (m_pPlay[trace] == nullptr) return;
    CGContextRef cg = context->GetCGContext();
    const CGRect& rect = m_PanelRect[trace];
    KOA::SaveState(cg);
    KOA::ClipToRect(cg, rect);
    for (int i = 0; i < m_pPlay[trace]->GetCount(); ++i) {
        const auto& m = (*m_pPlay[trace])[i];
        for (int32_t edge : {m.GetStartPixel(), m.GetEndPixel()})
            KOA::StrokeLine(cg, ccPlayIndicator, edge, rect.origin.y, edge, rect.origin.y + rect.size.height - 1);
    }
    KOA::RestoreState(cg);
}

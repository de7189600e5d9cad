/*
 * Runs three editing strips: waypoints, protected blocks and playback ranges. The zones are handed
 * the marker list and its scale by the caller and remember the dragged and hovered marker by
 * index. OnLButtonDown finds or adds a marker and records it as dragged, OnMouseMove moves it
 * within the list's limits and its neighbours, and OnLButtonUp ends the drag; AllMouseMoves tracks
 * the hover and Update paints the strip. Because markers are known by index, a deletion also has
 * to drop the hover index. Attach must come before Update for the images to show.
 */
#include "gui/MarkerZones.h"

#include <algorithm>

#include "gui/CGraphZone.h"
#include "gui/UpdateContext.h"
#include "gui/drawing/DrawingKit.h"

namespace {

CGContextRef DrawingContext(CUpdateContext* context) { return context != nullptr ? context->GetCGContext() : nullptr; }

// Marks whose pixels lie outside this range are not drawn (their pixels are clamped far away).
bool Visible(int32_t from, int32_t to, const CGRect& zone) {
    // The margin keeps marks just beyond an edge: for a zone from 0 to 500, a mark at 515 is drawn
    // and one at 521 is not.
    return to >= zone.origin.x - 20 && from <= zone.origin.x + zone.size.width + 20;
}

// Moves the dragged edge of an area to `position`.  An edge dragged past the other one swaps the
// two and the drag goes on with the other edge (`draggingStart` follows).  False when nothing moved.
template <typename Marker, typename Pos, typename Scale>
bool MoveDraggedEdge(Marker& m, Pos position, bool& draggingStart, const Scale* scale) {
    // Relies on start <= end and keeps it so. Pos is the zone's sample type, unsigned for
    // protected blocks and signed for playback ranges.
    const Pos start = Pos(m.GetStart()), end = Pos(m.GetEnd());
    if (draggingStart) {
        if (position > end) {
            // Dragging the start of 100-200 to 250 sets the start to 200 first and the end to 250
            // second, so the start never passes the end in between; later moves then carry the
            // end.
            m.SetSample(true, end, scale);
            m.SetSample(false, position, scale);
            draggingStart = false;
        } else if (position != start) {
            m.SetSample(true, position, scale);
        } else {
            return false;
        }
    } else {
        if (position < start) {
            // The mirror case: the end of 100-200 dragged to 50 leaves 50-100, with the start now
            // under the pointer.
            m.SetSample(false, start, scale);
            m.SetSample(true, position, scale);
            draggingStart = true;
        } else if (position != end) {
            m.SetSample(false, position, scale);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Waypoints
// ---------------------------------------------------------------------------------------------

void CWaypointZone::Attach() {
    // The keys are the states Update picks: 2 for a lit waypoint, 1 for one whose GetAlternate()
    // is true, 0 otherwise. Keys 0 and 1 share the up image.
    m_GuideHandle.AddState(0, "GuideIndicatorMask", "GuideIndicatorUp");
    m_GuideHandle.AddState(1, "GuideIndicatorMask", "GuideIndicatorUp");
    m_GuideHandle.AddState(2, "GuideIndicatorMask", "GuideIndicatorDown");
    m_DubHandle.AddState(0, "DubIndicatorMask", "DubIndicatorUp");
    m_DubHandle.AddState(1, "DubIndicatorMask", "DubIndicatorUp");
    m_DubHandle.AddState(2, "DubIndicatorMask", "DubIndicatorDown");
    m_Background.AddState(0, nullptr, "WaypointsBackground");
}

void CWaypointZone::Detach() {
    m_GuideHandle.Clear();
    m_DubHandle.Clear();
    m_Background.Clear();
    m_nDragIndex = m_nHoverIndex = -1;
}

namespace {
// Pixels beside a waypoint handle that still grab it.
constexpr int kNearMissSlack = 4;
}  // namespace

// Searches from the last waypoint back, because Update paints in rising order and the last one
// painted is on top. `track` is written only on a hit, so it says nothing after a result of -1.
int CWaypointZone::AtWaypoint(const CWaypoints* list, const CGPoint& point, WaypointTrack* track, int slack) const {
    if (list == nullptr) return -1;
    for (int i = list->GetCount() - 1; i >= 0; --i) {
        const CWaypoint& w = (*list)[i];
        if (InRect(GuideHandle(w.GetPixel(Guide)), point)) {
            *track = Guide;
            return i;
        }
        if (InRect(DubHandle(w.GetPixel(Dub)), point)) {
            *track = Dub;
            return i;
        }
    }
    if (slack <= 0) return -1;
    // A near miss: the nearest handle on the point's half of the strip, within the slack.
    const WaypointTrack half = point.y < m_Rect.origin.y + m_Rect.size.height / 2 ? Guide : Dub;
    int best = -1;
    double bestDistance = 0;
    for (int i = 0; i < list->GetCount(); ++i) {
        const CGRect r = half == Guide ? GuideHandle((*list)[i].GetPixel(Guide)) : DubHandle((*list)[i].GetPixel(Dub));
        // Horizontal distance to the handle's pixels, 0 within its columns: a handle at 100 with
        // width 9 covers 100 to 108, so with a slack of 4 a point at x = 111 (distance 3) is taken
        // and one at 113 (distance 5) is not.
        const double dx = std::max({r.origin.x - point.x, point.x - (r.origin.x + r.size.width - 1), 0.0});
        // Height counts only through the choice of half. On equal distances the lower index stays,
        // since the comparison is strict.
        if (dx <= slack && (best < 0 || dx < bestDistance)) best = i, bestDistance = dx;
    }
    if (best >= 0) *track = half;
    return best;
}

bool CWaypointZone::AddWaypoint(CWaypoints* list, const CWaypointScales* scales, const CProtectedAreaMarkers* blocks,
                                const CGPoint& point) {
    WaypointTrack track;
    if (AtWaypoint(list, point, &track) >= 0) return false;
    const int32_t x = (int32_t)point.x;
    // No waypoint may be placed inside a protected block; InMarker answers -1 for a column outside
    // the blocks.
    if (blocks != nullptr && blocks->InMarker(x) != -1) return false;
    // Only the Dub sample under the pointer is given; the Guide side is left to the list, which
    // may also refuse. `list` must not be null here, although AtWaypoint accepts that.
    return list->AddWaypoint(Dub, scales->ToSample(Dub, x), scales);
}

bool CWaypointZone::DeleteWaypoint(CWaypoints* list, const CGPoint& point) {
    WaypointTrack track;
    const int index = AtWaypoint(list, point, &track);
    if (index < 0) return false;
    list->DeleteWaypoint(index);
    // Deleting shifts the later indices down, so the hovered one could name another waypoint.
    m_nHoverIndex = -1;
    return true;
}

bool CWaypointZone::OnLButtonDown(CUpdateContext* context, int flags, const CGPoint& point, CWaypoints* list,
                                  const CWaypointScales* scales, const CProtectedAreaMarkers* blocks,
                                  CGraphZone* graph) {
    m_nDragIndex = -1;
    if (flags & kControlFlag) {
        // Control deletes on an exact hit, without the slack, and returns false so that no drag
        // begins.
        if (DeleteWaypoint(list, point)) {
            Invalidate(context);
            if (graph != nullptr) graph->UpdateGraphs(context);
        }
        return false;
    }
    WaypointTrack track = Guide;
    // A click that just misses a handle takes that handle, rather than adding a second waypoint
    // on (nearly) the same frame.
    int index = AtWaypoint(list, point, &track, kNearMissSlack);
    if (index < 0 && AddWaypoint(list, scales, blocks, point)) {
        Invalidate(context);
        if (graph != nullptr) graph->UpdateGraphs(context);
        // Searched again because AddWaypoint does not report where in the list the waypoint went.
        // When neither new handle lies under the point, the waypoint stays but no drag starts.
        index = AtWaypoint(list, point, &track);
    }
    if (index < 0) return false;
    m_nDragIndex = index;
    m_nDragTrack = track;
    m_LastPoint = point;
    return true;
}

void CWaypointZone::OnMouseMove(CUpdateContext* context, int, const CGPoint& point, CWaypoints* list,
                                const CWaypointScales* scales, CGraphZone* graph, int32_t minX, int32_t maxX) {
    if (m_nDragIndex < 0 || list == nullptr || m_nDragIndex >= list->GetCount()) return;
    int32_t x = (int32_t)point.x;
    // minX and maxX bound the column before it becomes a sample; minX wins if the two cross.
    x = std::max(minX, std::min(maxX, x));
    const WaypointTrack t = m_nDragTrack;
    uint64_t position = list->Clip(t, scales->ToSample(t, x));
    if (m_nDragIndex + 1 < list->GetCount()) {
        // Samples are held between the neighbours on the dragged track: with 1000 and 2000 beside
        // it, the waypoint can reach 1001 to 1999. The values are unsigned, so a neighbour at 0
        // must not have 1 subtracted.
        const uint64_t next = (*list)[m_nDragIndex + 1].GetSample(t);
        position = std::min(position, next > 0 ? next - 1 : 0);
    }
    if (m_nDragIndex > 0) position = std::max(position, (*list)[m_nDragIndex - 1].GetSample(t) + 1);
    CWaypoint& w = (*list)[m_nDragIndex];
    if (w.GetSample(t) == position) return;
    // The other track keeps its sample, so dragging one handle changes the slant of the connecting
    // line.
    w.SetSample(t, position, scales);
    m_LastPoint = point;
    Invalidate(context);
    if (graph != nullptr) graph->UpdateGraphs(context);
}

void CWaypointZone::OnLButtonUp(CUpdateContext* context, int, const CGPoint&) {
    Invalidate(context);
    m_nDragIndex = -1;
}

void CWaypointZone::AllMouseMoves(CUpdateContext* context, const CGPoint& point, const CWaypoints* list) {
    if (m_nHoverIndex >= 0) Invalidate(context);
    m_nHoverIndex = -1;
    if (InZone(&point)) {
        m_LastPoint = point;
        m_nHoverIndex = AtWaypoint(list, point, &m_nHoverTrack);
        if (m_nHoverIndex >= 0) Invalidate(context);
    } else {
        m_LastPoint = CGPoint{-1, -1};
    }
}

void CWaypointZone::Update(CUpdateContext* context, const CWaypoints* list, const CProtectedAreaMarkers* blocks,
                           CComponentCode blockFill, CComponentCode blockLine) const {
    CGContextRef cg = DrawingContext(context);
    if (cg == nullptr) return;
    KOA::SaveState(cg);
    KOA::ClipToRect(cg, m_Rect);
    m_Background.Draw(0, cg, m_Rect);
    const double y = m_Rect.origin.y, h = m_Rect.size.height;
    if (blocks != nullptr) {
        // Blocks fill the lower half, on the Dub's side: a strip at y = 100 with height 40 gets
        // them from 124 to 140. They are painted first so that waypoints lie over them.
        const double top = y + h / 2 + 4;
        for (int i = 0; i < blocks->GetCount(); ++i) {
            const auto& b = (*blocks)[i];
            const int32_t s = b.GetStartPixel(), e = b.GetEndPixel();
            if (!Visible(s, e, m_Rect)) continue;
            KOA::FillRect(cg, blockFill, ccNull, CGRectMake(s, top, e - s, y + h - top), 0, true);
            KOA::StrokeLine(cg, blockLine, s, top, s, y + h);
            KOA::StrokeLine(cg, blockLine, e, top, e, y + h);
        }
    }
    if (list != nullptr) {
        for (int i = 0; i < list->GetCount(); ++i) {
            const CWaypoint& w = (*list)[i];
            const int32_t g = w.GetPixel(Guide), d = w.GetPixel(Dub);
            // Tested on the span of both ends, so a slanted waypoint with one handle out of view
            // is still drawn.
            if (!Visible(std::min(g, d), std::max(g, d), m_Rect)) continue;
            // Half a pixel puts the line on the middle of the column, and the 13 pixels at both
            // ends leave room for the handles.
            KOA::StrokeLine(cg, ccLabelText, g + 0.5, y + 13, d + 0.5, y + h - 13);
            // Both handles light up together, whichever one is hovered or dragged.
            const bool lit = i == m_nHoverIndex || i == m_nDragIndex;
            const uint64_t state = lit ? 2 : (uint64_t)(w.GetAlternate() ? 1 : 0);
            m_GuideHandle.Draw(state, cg, GuideHandle(g));
            m_DubHandle.Draw(state, cg, DubHandle(d));
        }
    }
    KOA::RestoreState(cg);
}

// ---------------------------------------------------------------------------------------------
// Protected blocks
// ---------------------------------------------------------------------------------------------

void CProtectedAreaZone::Attach() {
    m_Handle.AddState(0, "ProtectedBlockMask", "ProtectedBlockUp");
    m_Handle.AddState(1, "ProtectedBlockMask", "ProtectedBlockDown");
    m_Background.AddState(0, nullptr, "ProtectedArea");
}

void CProtectedAreaZone::Detach() {
    m_Handle.Clear();
    m_Background.Clear();
    m_nDragIndex = m_nHoverIndex = -1;
}

// Only the two handles count, not the span between them. The start is tested first, so it wins
// where the handles of a short block overlap; later blocks win over earlier ones.
int CProtectedAreaZone::AtMarker(const CProtectedAreaMarkers* list, const CGPoint& point, bool* isStart) const {
    if (list == nullptr) return -1;
    for (int i = list->GetCount() - 1; i >= 0; --i) {
        const auto& m = (*list)[i];
        if (InRect(Handle(m.GetStartPixel()), point)) {
            *isStart = true;
            return i;
        }
        if (InRect(Handle(m.GetEndPixel()), point)) {
            *isStart = false;
            return i;
        }
    }
    return -1;
}

// Makes a block one pixel wide that the drag then widens. At x = 50 it runs from 50 to 51 with the
// end dragged; if another handle occupies 51, it runs from 49 to 50 with the start dragged. With
// handles on both sides nothing is added and the result is -1, as it is inside an existing block.
int CProtectedAreaZone::AddMarker(CProtectedAreaMarkers* list, const CProtectedAreaScale* scale, const CGPoint& point,
                                  bool* dragStart) {
    const int32_t x = (int32_t)point.x;
    if (list->InMarker(x) != -1) return -1;
    const uint64_t s = scale->ToSample(x);
    bool edge;
    if (AtMarker(list, CGPoint{point.x + 1, point.y}, &edge) < 0) {
        *dragStart = false;
        return list->AddMarker(s, scale->ToSample(x + 1), scale);
    }
    if (AtMarker(list, CGPoint{point.x - 1, point.y}, &edge) >= 0) return -1;
    *dragStart = true;
    return list->AddMarker(scale->ToSample(x - 1), s, scale);
}

bool CProtectedAreaZone::DeleteMarker(CProtectedAreaMarkers* list, const CGPoint& point) {
    bool isStart;
    const int index = AtMarker(list, point, &isStart);
    if (index < 0) return false;
    list->DeleteMarker(index);
    m_nHoverIndex = -1;
    return true;
}

bool CProtectedAreaZone::OnLButtonDown(CUpdateContext* context, int flags, const CGPoint& point,
                                       CProtectedAreaMarkers* list, const CProtectedAreaScale* scale,
                                       CWaypoints* waypoints, CGraphZone* graph) {
    m_nDragIndex = -1;
    if (flags & kControlFlag) {
        if (DeleteMarker(list, point)) {
            Invalidate(context);
            if (graph != nullptr) graph->UpdateGraphs(context);
        }
        return false;
    }
    bool isStart = false;
    int index = AtMarker(list, point, &isStart);
    if (index < 0) {
        index = AddMarker(list, scale, point, &isStart);
        if (index < 0) return false;
        // Done at once, since the new block may take in waypoints that AddWaypoint would have
        // refused there.
        if (waypoints != nullptr) waypoints->RemoveFromProtectedBlocks(list);
        Invalidate(context);
        if (graph != nullptr) graph->UpdateAfterChangeOfWaypoints(context);
    }
    m_nDragIndex = index;
    m_bDragStart = isStart;
    m_LastPoint = point;
    return true;
}

void CProtectedAreaZone::OnMouseMove(CUpdateContext* context, int, const CGPoint& point, CProtectedAreaMarkers* list,
                                     const CProtectedAreaScale* scale, CGraphZone* graph) {
    if (m_nDragIndex < 0 || list == nullptr || m_nDragIndex >= list->GetCount()) return;
    uint64_t position = list->Clip(scale->ToSample((int32_t)point.x));
    if (m_nDragIndex + 1 < list->GetCount()) {
        const uint64_t next = (*list)[m_nDragIndex + 1].GetStart();
        // The dragged edge may not touch a neighbour: with the previous block ending at 400 and
        // the next starting at 900, it is held to 401 to 899. The guard keeps an unsigned 0 from
        // wrapping.
        position = std::min(position, next > 0 ? next - 1 : 0);
    }
    if (m_nDragIndex > 0) position = std::max(position, (*list)[m_nDragIndex - 1].GetEnd() + 1);
    // m_bDragStart goes in by reference and flips when the edges swap, so the next move continues
    // with the right edge.
    if (!MoveDraggedEdge((*list)[m_nDragIndex], position, m_bDragStart, scale)) return;
    m_LastPoint = point;
    Invalidate(context);
    if (graph != nullptr) graph->UpdateGraphs(context);
}

void CProtectedAreaZone::OnLButtonUp(CUpdateContext* context, int, const CGPoint&) {
    Invalidate(context);
    m_nDragIndex = -1;
}

void CProtectedAreaZone::AllMouseMoves(CUpdateContext* context, const CGPoint& point,
                                       const CProtectedAreaMarkers* list) {
    if (m_nHoverIndex >= 0) Invalidate(context);
    m_nHoverIndex = -1;
    if (InZone(&point)) {
        m_LastPoint = point;
        bool isStart;
        m_nHoverIndex = AtMarker(list, point, &isStart);
        if (m_nHoverIndex >= 0) Invalidate(context);
    } else {
        m_LastPoint = CGPoint{-1, -1};
    }
}

void CProtectedAreaZone::Update(CUpdateContext* context, const CProtectedAreaMarkers* list) const {
    CGContextRef cg = DrawingContext(context);
    if (cg == nullptr) return;
    KOA::SaveState(cg);
    KOA::ClipToRect(cg, m_Rect);
    m_Background.Draw(0, cg, m_Rect);
    if (list != nullptr) {
        const double middle = m_Rect.origin.y + m_Rect.size.height - 8;
        for (int i = 0; i < list->GetCount(); ++i) {
            const auto& m = (*list)[i];
            const int32_t s = m.GetStartPixel(), e = m.GetEndPixel();
            if (!Visible(s, e, m_Rect)) continue;
            const bool lit = i == m_nHoverIndex || i == m_nDragIndex;
            // The line needs room between the handles: with s = 10, e = 13 leaves none (11 against
            // 11), while e = 14 draws from 11 to 12.
            if (e - 2 > s + 1)
                KOA::StrokeLine(cg, lit ? ccProtectedBlockLineSelected : ccProtectedBlockLineUnSelected, s + 1, middle,
                                e - 2, middle, 2, 2, 2);
            m_Handle.Draw(lit ? 1 : 0, cg, Handle(s));
            m_Handle.Draw(lit ? 1 : 0, cg, Handle(e));
        }
    }
    KOA::RestoreState(cg);
}

// ---------------------------------------------------------------------------------------------
// Playback ranges
// ---------------------------------------------------------------------------------------------

void CPlayAreaZone::Attach(const char* background, int trace) {
    // Kept for OnLButtonDown, which passes it to the graph to name the trace whose edges are
    // shown.
    m_nTrace = trace;
    m_StartHandle.AddState(0, "SelectedPlayMask", "SelectedPlayStartUp");
    m_StartHandle.AddState(1, "SelectedPlayMask", "SelectedPlayStartDown");
    m_EndHandle.AddState(0, "SelectedPlayMask", "SelectedPlayEndUp");
    m_EndHandle.AddState(1, "SelectedPlayMask", "SelectedPlayEndDown");
    m_Background.AddState(0, nullptr, background);
}

void CPlayAreaZone::Detach() {
    m_StartHandle.Clear();
    m_EndHandle.Clear();
    m_Background.Clear();
    m_nDragIndex = m_nHoverIndex = -1;
}

// The handles are tested before the bar, so an edge can still be grabbed where the bar reaches
// under its handle.
int CPlayAreaZone::AtMarker(const CPlayAreaMarkers* list, const CGPoint& point, MarkerComponent* component) const {
    if (list == nullptr) return -1;
    for (int i = list->GetCount() - 1; i >= 0; --i) {
        const auto& m = (*list)[i];
        if (InRect(StartHandle(m.GetStartPixel()), point)) {
            *component = kMarkerStart;
            return i;
        }
        if (InRect(EndHandle(m.GetEndPixel()), point)) {
            *component = kMarkerEnd;
            return i;
        }
        if (InRect(Bar(m.GetStartPixel(), m.GetEndPixel()), point)) {
            *component = kMarkerBar;
            return i;
        }
    }
    return -1;
}

int CPlayAreaZone::AddMarker(CPlayAreaMarkers* list, const CPlayAreaScale* scale, const CGPoint& point,
                             bool* dragStart) {
    const int32_t x = (int32_t)point.x;
    // This test must precede RemoveAll, or a click inside the range would wipe it.
    if (list->InMarker(x) != -1) return -1;
    list->RemoveAll();  // a strip holds one range at most
    const int64_t s = scale->ToSample(x);
    *dragStart = false;
    // The end is the dragged edge; a drag to the left works as well, because MoveDraggedEdge swaps
    // the edges when the pointer passes the start.
    return list->AddMarker(s, scale->ToSample(x + 1), scale);
}

bool CPlayAreaZone::DeleteMarker(CPlayAreaMarkers* list, const CGPoint& point) {
    MarkerComponent component;
    const int index = AtMarker(list, point, &component);
    if (index < 0) return false;
    list->DeleteMarker(index);
    m_nHoverIndex = -1;
    return true;
}

bool CPlayAreaZone::OnLButtonDown(CUpdateContext* context, int flags, const CGPoint& point, CPlayAreaMarkers* list,
                                  const CPlayAreaScale* scale, CGraphZone* graph) {
    m_nDragIndex = -1;
    if (flags & kControlFlag) {
        if (DeleteMarker(list, point)) {
            Invalidate(context);
            if (graph != nullptr) graph->UpdateGraphs(context);
        }
        return false;
    }
    MarkerComponent component = kMarkerEnd;
    int index = AtMarker(list, point, &component);
    if (index < 0) {
        bool dragStart = false;
        index = AddMarker(list, scale, point, &dragStart);
        if (index < 0) return false;
        component = dragStart ? kMarkerStart : kMarkerEnd;
        Invalidate(context);
    }
    m_nDragIndex = index;
    m_nDragComponent = component;
    const auto& m = (*list)[index];
    const int64_t g = scale->ToSample((int32_t)point.x);
    // Distances from the pointer to the edges, so a grabbed bar does not jump: a range 1000-3000
    // taken at 1800 stores -800 and 1200, and moving to 2000 puts the start at 1200.
    m_nMoveStart = m.GetStart() - g;
    m_nMoveEnd = m.GetEnd() - g;
    m_LastPoint = point;
    if (graph != nullptr) {
        graph->SetPlayEdgesShown(m_nTrace, true);
        graph->UpdateGraphs(context);
    }
    return true;
}

void CPlayAreaZone::OnMouseMove(CUpdateContext* context, int, const CGPoint& point, CPlayAreaMarkers* list,
                                const CPlayAreaScale* scale, CGraphZone* graph) {
    if (m_nDragIndex < 0 || list == nullptr || m_nDragIndex >= list->GetCount()) return;
    auto& m = (*list)[m_nDragIndex];
    const int64_t start = m.GetStart(), end = m.GetEnd();
    const int64_t low = list->GetLowLimit(), high = list->GetHighLimit();
    const int64_t x = scale->ToSample((int32_t)point.x);
    if (m_nDragComponent == kMarkerBar) {
        const int64_t length = end - start;
        // At the high limit the bar keeps its length by capping the end and deriving the start
        // from it: with a limit of 10000, a range of length 2000 pushed to start at 9000 ends at
        // 10000 and starts at 8000.
        int64_t newStart = std::min(std::max(x + m_nMoveStart, low), high);
        int64_t newEnd = std::min(newStart + length, high);
        if (m_nDragIndex + 1 < list->GetCount()) newEnd = std::min(newEnd, (*list)[m_nDragIndex + 1].GetStart() - 1);
        newStart = newEnd - length;
        if (m_nDragIndex > 0) newStart = std::max(newStart, (*list)[m_nDragIndex - 1].GetEnd() + 1);
        if (newStart == start && newEnd == end) return;
        m.SetSample(true, newStart, scale);
        m.SetSample(false, newEnd, scale);
    } else {
        int64_t position = list->Clip(x);
        // Signed samples, so subtracting 1 needs no guard as it does in the other zones.
        if (m_nDragIndex + 1 < list->GetCount()) position = std::min(position, (*list)[m_nDragIndex + 1].GetStart() - 1);
        if (m_nDragIndex > 0) position = std::max(position, (*list)[m_nDragIndex - 1].GetEnd() + 1);
        bool draggingStart = m_nDragComponent == kMarkerStart;
        if (!MoveDraggedEdge(m, position, draggingStart, scale)) return;
        // After a swap the component must follow, or the next move would pull the wrong edge.
        m_nDragComponent = draggingStart ? kMarkerStart : kMarkerEnd;
    }
    m_LastPoint = point;
    Invalidate(context);
    if (graph != nullptr) graph->UpdateGraphs(context);
}

void CPlayAreaZone::OnLButtonUp(CUpdateContext* context, int, const CGPoint&) {
    Invalidate(context);
    m_nDragIndex = -1;
}

void CPlayAreaZone::AllMouseMoves(CUpdateContext* context, const CGPoint& point, const CPlayAreaMarkers* list) {
    if (m_nHoverIndex >= 0) Invalidate(context);
    m_nHoverIndex = -1;
    if (InZone(&point)) {
        m_LastPoint = point;
        MarkerComponent component;
        m_nHoverIndex = AtMarker(list, point, &component);
        if (m_nHoverIndex >= 0) Invalidate(context);
    } else {
        m_LastPoint = CGPoint{-1, -1};
    }
}

void CPlayAreaZone::Update(CUpdateContext* context, const CPlayAreaMarkers* list) const {
    CGContextRef cg = DrawingContext(context);
    if (cg == nullptr) return;
    KOA::SaveState(cg);
    KOA::ClipToRect(cg, m_Rect);
    m_Background.Draw(0, cg, m_Rect);
    if (list != nullptr) {
        const double b = HandleTop();
        for (int i = 0; i < list->GetCount(); ++i) {
            const auto& m = (*list)[i];
            const int32_t s = m.GetStartPixel(), e = m.GetEndPixel();
            // 16 pixels are added for the handles; with Visible's own 20, a range is drawn until
            // it lies more than 36 pixels outside.
            if (!Visible(s - 16, e + 16, m_Rect)) continue;
            const bool lit = i == m_nHoverIndex || i == m_nDragIndex;
            KOA::FillRect(cg, ccBackConnectingBlock, ccNull, Bar(s, e), 0, true);
            if (e - 2 > s + 1)
                KOA::StrokeLine(cg, lit ? ccBackConnectingBlockSelected : ccBackConnectingBlockUnSelected, s + 1,
                                b + 5, e - 2, b + 5, 7, 1, 1);
            m_StartHandle.Draw(lit ? 1 : 0, cg, StartHandle(s));
            m_EndHandle.Draw(lit ? 1 : 0, cg, EndHandle(e));
        }
    }
    KOA::RestoreState(cg);
}

// CGraphZone, what serves the mouse: clicks, drags and hovering over the panels, the strips and
// the buttons, with the help tips they show.  (Set-up, traces, selections, zoom and scrolling are
// in CGraphZone.cpp; the drawing in GraphZoneDrawing.cpp.)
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
// Mouse
// ---------------------------------------------------------------------------------------------

namespace {

// The right and bottom edges are excluded, so a point on the border between two adjoining
// rectangles belongs to only one of them.
bool InRect(const CGRect& r, const CGPoint& p) {
    return p.x >= r.origin.x && p.x < r.origin.x + r.size.width && p.y >= r.origin.y && p.y < r.origin.y + r.size.height;
}

}  // namespace

// Returns true when the marks may not be edited, with the reason in *helpTip. Only the first
// obstacle is reported, in the order mode, lock, missing Guide, missing Dub. On false *helpTip is
// left as it was.
bool CGraphZone::HelpTipForMarks(bool needGuide, bool needDub, const char* notAdvanced, const char* locked,
                                 const char* noGuide, const char* noDub, const char** helpTip) const {
    // Without a view the zone counts as advanced and unlocked.
    const bool advanced = m_pView == nullptr || m_pView->IsAdvanced();
    const bool pathLocked = m_pView != nullptr && m_pView->GetPathLock();
    const char* tip = nullptr;
    if (!advanced) tip = notAdvanced;
    else if (pathLocked) tip = locked;
    else if (needGuide && !m_bAttached[kGuideTrace]) tip = noGuide;
    else if (needDub && !m_bAttached[kDubTrace]) tip = noDub;
    if (tip == nullptr) return false;
    *helpTip = tip;
    return true;
}

// Tests the targets in a fixed order and lets the first hit take the click. A hit that begins a
// drag sets m_nDragState, which then steers MouseMove and LeftButtonUp. The result tells whether
// the click was used; a help tip can accompany either answer, so the caller has to look at both.
bool CGraphZone::LeftButtonDown(CMouseContext* mouse, int flags, const CGPoint& point, const char** helpTip) {
    CUpdateContext* context = mouse->m_pContext;
    *helpTip = nullptr;
    m_pCapturedButton = nullptr;
    // 1-2. The buttons.
    for (CImageCtrl* b : {&m_ZoomPlus, &m_ZoomMinus, &m_ScrollLeft, &m_ScrollRight, &m_GuideDBPlus, &m_GuideDBMinus,
                          &m_DubDBPlus, &m_DubDBMinus, &m_GuideButton, &m_DubButton}) {
        mouse->SetStates(false, false);
        if (b->LeftButtonDown(mouse, point)) {
            // The button is remembered here because MouseMove and LeftButtonUp pass their events
            // to m_pCapturedButton; the release clears both it and the capture.
            mouse->SetCapture(b);
            m_pCapturedButton = b;
            return true;
        }
    }
    const bool inGuide = InRect(m_PanelRect[kGuideTrace], point);
    const bool inDub = InRect(m_PanelRect[kDubTrace], point);
    // 3. A click in a panel makes its trace the capture target.
    if (inGuide && !m_bCaptureGuide) SetCaptureTarget(context, true);
    else if (inDub && m_bCaptureGuide) SetCaptureTarget(context, false);

    // m_nDragDownX keeps the position of the press for the whole drag, while m_nDragCurrentX
    // follows the mouse. Edge drags need the first on release, and moving the Dub needs the second
    // at each step.
    auto startDrag = [&](GraphDrag state) {
        m_nDragState = state;
        m_nDragDownX = m_nDragCurrentX = (int32_t)point.x;
        mouse->m_Point = point;
        mouse->m_bGraphDrag = true;
    };
    const int32_t x = (int32_t)point.x;
    // 4. The Guide panel: its selection's edges.
    if (inGuide) {
        m_nDragDownX = m_nDragCurrentX = x;
        float l, r;
        GetSelectMargins(&m_Region[kGuideTrace], &m_PanelRect[kGuideTrace], &l, &r);
        GraphDrag state = kDragNone;
        if (m_bAttached[kGuideTrace]) {
            // An edge is caught within two pixels: one at 120 answers from 118 to 122. In a very
            // narrow selection both edges may be in reach, and the start wins.
            if (std::abs(x - (int)l) <= 2) state = kDragGuideStart;
            else if (std::abs(x - (int)r) <= 2) state = kDragGuideEnd;
        }
        if (state != kDragNone) {
            // A locked path yields the tip instead of the drag, but the click still counts as
            // used.
            if (m_pView != nullptr && m_pView->GetPathLock()) *helpTip = "HelpTip412";
            else startDrag(state);
        }
        return true;
    }
    // 5. The Dub panel: its edges, or the Dub itself.
    if (inDub) {
        m_nDragDownX = m_nDragCurrentX = x;
        // Without a Dub there is nothing to drag, yet the click is used up, having already made
        // this panel the capture target.
        if (!m_bAttached[kDubTrace]) return true;
        float l, r;
        GetSelectMargins(&m_Region[kDubTrace], &m_PanelRect[kDubTrace], &l, &r);
        if (std::abs(x - (int)l) <= 2) startDrag(kDragDubStart);
        else if (std::abs(x - (int)r) <= 2) startDrag(kDragDubEnd);
        else startDrag(kDragDubMove);
        return true;
    }
    // 6. The waypoint strip.
    if (m_WaypointZone.InZone(&point)) {
        // A blocked edit returns false although the click was in the strip; the tip set by the
        // call explains why.
        if (HelpTipForMarks(true, true, "HelpTip413", "HelpTip414", "HelpTip416", "HelpTip415", helpTip)) return false;
        if (m_pWaypoints == nullptr) return false;
        // The waypoints are rescaled before the strip tests the click against them and their
        // scales.
        RescaleWaypoints();
        // The click is used even when the strip starts no drag.
        if (m_WaypointZone.OnLButtonDown(context, flags, point, m_pWaypoints, &m_WaypointScales, m_pProtected, this))
            startDrag(kDragWaypoint);
        return true;
    }
    // 7. The protected-block strip.
    if (m_ProtectedZone.InZone(&point)) {
        if (HelpTipForMarks(false, true, "HelpTip420", "HelpTip421", nullptr, "HelpTip422", helpTip)) return false;
        if (m_pProtected == nullptr) return false;
        RescaleMarkers();
        if (m_ProtectedZone.OnLButtonDown(context, flags, point, m_pProtected, &m_ProtectedScale, m_pWaypoints, this))
            startDrag(kDragProtected);
        RescaleWaypoints();
        return true;
    }
    // 8. The playback strips.
    for (int t = 0; t < 2; ++t) {
        // A strip with no trace or no list is passed over, so the search goes on to the scroll
        // thumb, whereas the two mark strips above end it with false.
        if (!m_PlayZone[t].InZone(&point) || !m_bAttached[t] || m_pPlay[t] == nullptr) continue;
        RescalePlayMarkers();
        if (m_PlayZone[t].OnLButtonDown(context, flags, point, m_pPlay[t], &m_PlayScales[t], this))
            startDrag(t == kGuideTrace ? kDragGuidePlay : kDragDubPlay);
        return true;
    }
    // 9. The scroll thumb.
    if (m_ScrollZone.OnLButtonDown(context, flags, point, &m_ScrollBar, &m_ScrollScale)) {
        startDrag(kDragScroll);
        return true;
    }
    return false;
}

// Carries on whatever LeftButtonDown started, chosen by m_nDragState. With no drag under way, only
// a captured button hears of the move.
void CGraphZone::MouseMove(CMouseContext* mouse, int flags, const CGPoint& point) {
    CUpdateContext* context = mouse->m_pContext;
    const int32_t x = (int32_t)point.x;
    switch (m_nDragState) {
        case kDragNone:
            if (m_pCapturedButton != nullptr) m_pCapturedButton->MouseMove(mouse, point);
            break;
        case kDragGuideStart:
        case kDragGuideEnd:
        case kDragDubStart:
        case kDragDubEnd:
            // Only the indicator line drawn by Update moves here; the region keeps its old edges
            // until the release. A move that stays in the same column causes no redraw.
            if (x != m_nDragCurrentX) {
                m_nDragCurrentX = x;
                Invalidate(context);
            }
            break;
        case kDragDubMove:
            if (x != m_nDragCurrentX) {
                // The Dub moves step by step: from x = 200 to 204 at a zoom of 0.01 its offset is
                // asked to grow by 0.04. The old offset is kept to see whether MoveDub really
                // changed it, and the strips are redrawn only then.
                const double before = m_Region[kDubTrace].offset;
                MoveDub(context, before + (x - m_nDragCurrentX) * m_dZoom);
                if (m_Region[kDubTrace].offset != before) {
                    m_WaypointZone.Invalidate(context);
                    m_ProtectedZone.Invalidate(context);
                    m_PlayZone[0].Invalidate(context);
                    m_PlayZone[1].Invalidate(context);
                }
                // Updated even when the Dub did not move, so pushing on against a limit builds up
                // no distance to be undone when the mouse turns back.
                m_nDragCurrentX = x;
            }
            break;
        case kDragWaypoint: {
            // These limits leave the waypoint free. They are narrowed only when its Dub end is
            // dragged, since the protected blocks lie on the Dub.
            int32_t low = 0, high = INT32_MAX;
            if (m_WaypointZone.IsDraggingDub() && m_pProtected != nullptr)
                m_pProtected->GetWaypointLimits(x, &low, &high);
            m_WaypointZone.OnMouseMove(context, flags, point, m_pWaypoints, &m_WaypointScales, this, low, high);
            break;
        }
        case kDragProtected:
            m_ProtectedZone.OnMouseMove(context, flags, point, m_pProtected, &m_ProtectedScale, this);
            break;
        case kDragGuidePlay:
        case kDragDubPlay: {
            const int t = m_nDragState == kDragGuidePlay ? kGuideTrace : kDubTrace;
            m_PlayZone[t].OnMouseMove(context, flags, point, m_pPlay[t], &m_PlayScales[t], this);
            break;
        }
        case kDragScroll:
            m_ScrollZone.OnMouseMove(context, flags, point, &m_ScrollBar, &m_ScrollScale, this);
            break;
    }
}

// Finishes the drag or the button press and clears the state for the next one. True is returned
// only when a button's action was carried out; the end of a drag gives false.
bool CGraphZone::LeftButtonUp(CMouseContext* mouse, int flags, const CGPoint& point) {
    CUpdateContext* context = mouse->m_pContext;
    bool acted = false;
    const int32_t x = (int32_t)point.x;
    switch (m_nDragState) {
        case kDragNone:
            // The action needs the button's own LeftButtonUp to accept the release.
            if (m_pCapturedButton != nullptr && m_pCapturedButton->LeftButtonUp(mouse, point)) {
                // The captured pointer carries no button number, so the number is found by
                // comparing addresses.
                for (int b = 0; b < (int)GraphButton::Count; ++b) {
                    if (&GetButton((GraphButton)b) == m_pCapturedButton) {
                        ActOnButton(context, (GraphButton)b);
                        acted = true;
                    }
                }
            }
            m_bChanged[kGuideTrace] = m_bChanged[kDubTrace] = false;
            break;
        case kDragGuideStart:
        case kDragGuideEnd:
        case kDragDubStart:
        case kDragDubEnd: {
            const GraphTrace trace = m_nDragState <= kDragGuideEnd ? kGuideTrace : kDubTrace;
            const bool startEdge = m_nDragState == kDragGuideStart || m_nDragState == kDragDubStart;
            // The whole distance since the press is applied at once: pressed at 300 and released
            // at 320 with a zoom of 0.01, the edge moves by 0.2.
            const int d = x - m_nDragDownX;
            if (d != 0) InvalidatePanel(context, trace);
            const VAudioRegion& r = m_Region[trace];
            const double moved = d * m_dZoom;
            // Only the dragged edge is shifted; the other is passed on as it stands.
            SetSelection(context, trace, startEdge ? r.start + moved : r.start, startEdge ? r.end : r.end + moved);
            Invalidate(context);
            break;
        }
        case kDragWaypoint:
            m_WaypointZone.OnLButtonUp(context, flags, point);
            break;
        case kDragProtected:
            m_ProtectedZone.OnLButtonUp(context, flags, point);
            // Waypoints are removed after the strip has handled the release, when the drag of the
            // block is over.
            if (m_pWaypoints != nullptr && m_pProtected != nullptr) m_pWaypoints->RemoveFromProtectedBlocks(m_pProtected);
            Invalidate(context);
            break;
        case kDragGuidePlay:
        case kDragDubPlay: {
            const int t = m_nDragState == kDragGuidePlay ? kGuideTrace : kDubTrace;
            m_PlayZone[t].OnLButtonUp(context, flags, point);
            // Stops Update from drawing the range edges across the panel once the drag is over.
            m_bPlayEdgesShown[t] = false;
            Invalidate(context);
            break;
        }
        case kDragScroll:
            m_ScrollZone.OnLButtonUp(context, flags, point, &m_ScrollBar);
            Invalidate(context);
            break;
        // Moving the Dub ends here with nothing left to do, because MouseMove has already applied
        // each step.
        default:
            break;
    }
    // Reset after every kind of drag; otherwise later mouse moves would go on dragging with the
    // button up.
    m_nDragState = kDragNone;
    m_pCapturedButton = nullptr;
    mouse->SetCapture(nullptr);
    return acted;
}

// Passes the hover position to all four mark strips, whatever the drag state and without testing
// here which strip the point is in.
void CGraphZone::AllMouseMoves(CUpdateContext* context, const CGPoint& point) {
    m_WaypointZone.AllMouseMoves(context, point, m_pWaypoints);
    m_ProtectedZone.AllMouseMoves(context, point, m_pProtected);
    m_PlayZone[kGuideTrace].AllMouseMoves(context, point, m_pPlay[kGuideTrace]);
    m_PlayZone[kDubTrace].AllMouseMoves(context, point, m_pPlay[kDubTrace]);
}

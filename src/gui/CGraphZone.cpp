/*
 * Keeps the visible part of the time line, the panel geometry, the scroll bar and the mark scales
 * in agreement as traces, layout, zoom or scroll position change. The view rests on a start frame,
 * a span in frames and a zoom in frames per pixel, which is the span divided by the panel width.
 * Zoom changes pass through ApplySpan, which refits the scroll range before refreshing the axis,
 * plots and marks; scrolling moves the start alone. The axes can be refreshed only once Attach has
 * stored the view. Apart from the play cursor, drawing is only requested here, by invalidating
 * rectangles.
 */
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

// Entries must stay in ascending order of seconds: ZoomAt takes the first one that is long enough,
// and the first entry is also the shortest span it allows.
const GraphTimeRange kGraphTimeRanges[kTimeRangeCount] = {
    {0.05, 0.01, "+%.2f"}, {0.1, 0.02, "+%.2f"}, {0.2, 0.04, "+%.2f"}, {0.5, 0.1, "+%.1f"},
    {1, 0.2, "+%.1f"},     {2, 0.4, "+%.1f"},    {5, 1, "+%.1f"},      {10, 2, "+%.1f"},
    {20, 4, "+%.1f"},      {50, 10, "+%.1f"},    {100, 20, "+%.1f"},
};

// The first entry equals the initial value of both trace percentages, which is why the vertical
// zoom indices can start at 0.
const long kVerticalZoomPercent[kVerticalZoomCount] = {150, 200, 300, 400, 800, 1600};

CGraphZone::CGraphZone() {
    // Until the first layout the panels have the size they get in the 625 x 350 view, so that
    // zoom and scroll are meaningful in a host without a window.
    m_PanelRect[kGuideTrace] = CGRectMake(61, 31, 530, 60);
    m_PanelRect[kDubTrace] = CGRectMake(61, 122, 530, 60);
    // The panels follow from this frame by the offsets Resize uses: left 8 + 53 = 61, width 603 -
    // 53 - 20 = 530, tops 18 + 13 = 31 and 18 + 104 = 122. Change them together.
    m_Frame = CGRectMake(8, 18, 603, 191);
    // The arguments run top, left, bottom, right, so the zoom buttons below sit at x 553 to 567
    // and the dB buttons at the right edge, from x 594.
    m_GuideButton.SetCtrlRect(MakeRect(42, 7, 75, 57));
    m_DubButton.SetCtrlRect(MakeRect(136, 7, 169, 57));
    m_ZoomPlus.SetCtrlRect(MakeRect(211, 553, 225, 567));
    m_ZoomMinus.SetCtrlRect(MakeRect(211, 566, 225, 580));
    m_ScrollLeft.SetCtrlRect(MakeRect(211, 524, 225, 543));
    m_ScrollRight.SetCtrlRect(MakeRect(211, 542, 225, 556));
    m_GuideDBPlus.SetCtrlRect(MakeRect(43, 594, 59, 607));
    m_GuideDBMinus.SetCtrlRect(MakeRect(61, 594, 76, 607));
    m_DubDBPlus.SetCtrlRect(MakeRect(135, 594, 151, 607));
    m_DubDBMinus.SetCtrlRect(MakeRect(153, 594, 168, 607));
    for (CImageCtrl* b : {&m_GuideDBPlus, &m_GuideDBMinus, &m_DubDBPlus, &m_DubDBMinus, &m_GuideButton, &m_DubButton,
                          &m_ZoomPlus, &m_ZoomMinus, &m_ScrollLeft, &m_ScrollRight})
        m_Buttons.Add(b);
    m_GuideButton.SetState(m_bCaptureGuide ? 1 : 0);
    m_DubButton.SetState(m_bCaptureGuide ? 0 : 1);
}

// The array follows the order of GraphButton, whose value is the index; a button added to one must
// be added at the same place in the other. Count is not a valid argument, as it would index past
// the end.
CImageCtrl& CGraphZone::GetButton(GraphButton button) {
    CImageCtrl* buttons[] = {&m_GuideDBPlus, &m_GuideDBMinus, &m_DubDBPlus, &m_DubDBMinus, &m_GuideButton,
                             &m_DubButton,   &m_ZoomPlus,     &m_ZoomMinus, &m_ScrollLeft, &m_ScrollRight};
    return *buttons[(int)button];
}

// The three rows differ only in their selected colours. An index outside 0 to 2 is clamped, so the
// returned reference always points into the static table.
const WaveColors& CGraphZone::GetWaveColors(int trace) {
    static const WaveColors colours[3] = {
        {ccGuideSelected1, ccGuideSelected2, ccUnselected, ccProtectedArea, ccProtectedAlignedPath,
         ccProtectedAreaWaypoint, ccProtectedAreaBackground, ccProtectedAreaEdge},
        {ccDubSelected1, ccDubSelected2, ccUnselected, ccProtectedArea, ccProtectedAlignedPath,
         ccProtectedAreaWaypoint, ccProtectedAreaBackground, ccProtectedAreaEdge},
        {ccAlignSelected1, ccAlignSelected2, ccUnselected, ccProtectedArea, ccProtectedAlignedPath,
         ccProtectedAreaWaypoint, ccProtectedAreaBackground, ccProtectedAreaEdge},
    };
    return colours[std::clamp(trace, 0, 2)];
}

CGraphZone::~CGraphZone() = default;

void CGraphZone::Attach(CUpdateContext* context, CDubsmithView* view, CWaypoints* waypoints,
                        CProtectedAreaMarkers* blocks, CPlayAreaMarkers* guidePlay, CPlayAreaMarkers* dubPlay) {
    // The view must be stored before HandAxisContext runs, since that method returns at once while
    // the view is null.
    m_pView = view;
    m_pWaypoints = waypoints;
    m_pProtected = blocks;
    m_pPlay[kGuideTrace] = guidePlay;
    m_pPlay[kDubTrace] = dubPlay;
    HandAxisContext(context);
    m_WaypointZone.Attach();
    m_ProtectedZone.Attach();
    m_PlayZone[kGuideTrace].Attach("GuidePlayBackground", kGuideTrace);
    m_PlayZone[kDubTrace].Attach("DubPlayBackground", kDubTrace);
    m_ScrollZone.Attach();
    // These two pass no mask name, unlike the zoom, scroll and dB buttons below.
    m_GuideButton.SetStates(nullptr, "GuideNormal", "GuideSunk");
    m_DubButton.SetStates(nullptr, "DubNormal", "DubSunk");
    m_ZoomPlus.SetStates("ZoomPlusMask", "ZoomPlusUp", "ZoomPlusDown");
    m_ZoomMinus.SetStates("ZoomMinusMask", "ZoomMinusUp", "ZoomMinusDown");
    m_ScrollLeft.SetStates("ScrollLeftMask", "ScrollLeftUp", "ScrollLeftDown");
    m_ScrollRight.SetStates("ScrollRightMask", "ScrollRightUp", "ScrollRightDown");
    for (CImageCtrl* b : {&m_GuideDBPlus, &m_DubDBPlus}) b->SetStates("DBPlusMask", "DBPlusUp", "DBPlusDown");
    for (CImageCtrl* b : {&m_GuideDBMinus, &m_DubDBMinus}) b->SetStates("DBMinusMask", "DBMinusUp", "DBMinusDown");
    m_GuideButton.SetState(m_bCaptureGuide ? 1 : 0);
    m_DubButton.SetState(m_bCaptureGuide ? 0 : 1);
    AdjustScroll(context);
}

// Releases the strips, the view and the mark lists only. The traces, their regions and the zoom
// stay, and later model calls skip the lists and axes because their pointers are null.
void CGraphZone::Detach() {
    m_WaypointZone.Detach();
    m_ProtectedZone.Detach();
    m_PlayZone[0].Detach();
    m_PlayZone[1].Detach();
    m_ScrollZone.Detach();
    m_pView = nullptr;
    m_pWaypoints = nullptr;
    m_pProtected = nullptr;
    m_pPlay[0] = m_pPlay[1] = nullptr;
}

void CGraphZone::SetMargins(short top, short bottom, short left, short right) {
    m_nMarginTop = top;
    m_nMarginBottom = bottom;
    m_nMarginLeft = left;
    m_nMarginRight = right;
}

// With a 625 x 350 bounds and the margins 18, 141, 8, 14 the frame becomes 603 wide (625 - 8 - 14)
// and 191 high (350 - 141 - 18). The order below matters: panels first, then the zoom that depends
// on their width, then the strips and mark scales.
void CGraphZone::Resize(CUpdateContext* context, const Rect* bounds) {
    if (bounds != nullptr) {
        m_Frame.origin.x = m_nMarginLeft;
        m_Frame.origin.y = m_nMarginTop;
        m_Frame.size.width = bounds->right - m_nMarginLeft - bounds->left - m_nMarginRight;
        m_Frame.size.height = bounds->bottom - m_nMarginBottom - m_nMarginTop;
    }
    const double x = m_Frame.origin.x, y = m_Frame.origin.y, width = m_Frame.size.width;
    const double left = x + 53, right = x + width - 20;
    m_PanelRect[kGuideTrace] = CGRectMake(left, y + 13, right - left, 60);
    m_PanelRect[kDubTrace] = CGRectMake(left, y + 104, right - left, 60);
    // The zoom is the span divided by the panel width, so a new width needs a new zoom even though
    // the time-range index is unchanged.
    RecomputeTimeRange(context, m_nTimeRange);
    ApplyYScales(context);
    // Each margin cancels the frame's own position or size, which keeps the bar at view rows 211
    // to 226 and columns 75 to 529. For the default frame they are 193, -17, 67 and 82; the
    // negative one places the bar below the frame's bottom.
    m_ScrollZone.SetMargins((short)(211 - y), (short)(y + m_Frame.size.height - 226), (short)(75 - x),
                            (short)(x + width - 529));
    m_ScrollZone.Resize(context, &m_Frame);
    // RecomputeTimeRange has already adjusted the scrolling, but with the bar's old rectangle. The
    // scale is built from that rectangle, so it is made again once the bar has been laid out.
    AdjustScroll(context);
    RescaleWaypoints();
    RescaleMarkers();
    RescalePlayMarkers();
    LayOutZones(context);
    Invalidate(context);
}

// Gives the plots and the right axis the same panel heights and percentages, so bars and scale
// marks agree. It reads each plot's data range, so it has to run after a plot is attached; the
// Aligned plot shares the Guide's height and percentage because it is drawn in that panel.
void CGraphZone::ApplyYScales(CUpdateContext* context) {
    // Band 4 scales from half the panel height: at 150 percent a 60 pixel panel gives 90, or 45 in
    // band 4.
    const int bandDivisor = m_nBand == 4 ? 2 : 1;
    for (int t = 0; t < 2; ++t) {
        const short h = (short)m_PanelRect[t].size.height;
        const long percent = t == kGuideTrace ? m_nGuidePercent : m_nDubPercent;
        const short scaled = (short)(percent * (h / bandDivisor) / 100);
        m_Plot[t].SetYScale(h, scaled, m_Plot[t].GetDataRange());
        if (t == kGuideTrace) m_AlignedPlot.SetYScale(h, scaled, m_AlignedPlot.GetDataRange());
    }
    if (m_pView != nullptr) {
        CRightAxisZone& axis = m_pView->GetRightAxis();
        const CGRect& g = m_PanelRect[kGuideTrace];
        const CGRect& d = m_PanelRect[kDubTrace];
        axis.SetPanels(g.origin.y, g.origin.y + g.size.height, d.origin.y, d.origin.y + d.size.height);
        axis.SetYScale(context, m_nGuidePercent, m_nDubPercent);
        axis.Resize(nullptr);
    }
}

void CGraphZone::LayOutZones(CUpdateContext* context) {
    // Each strip's margins are measured from the frame so that it covers the stated band of rows.
    const CGRect& g = m_PanelRect[kGuideTrace];
    const CGRect& d = m_PanelRect[kDubTrace];
    const double fx = m_Frame.origin.x, fy = m_Frame.origin.y;
    const double fRight = fx + m_Frame.size.width, fBottom = fy + m_Frame.size.height;
    // The strips share the panels' left and right edges so that a mark lines up with the frame it
    // belongs to; the default frame gives 53 and 20.
    const short left = (short)(g.origin.x - fx), right = (short)(fRight - (g.origin.x + g.size.width));
    auto margins = [&](double from, double to, short* top, short* bottom) {
        *top = (short)(from - fy);
        *bottom = (short)(fBottom - 1 - to);
    };
    short top, bottom;
    // The waypoint strip fills the gap between the panels. Both rows are inclusive: with the
    // default layout it covers 91 to 121, giving a top margin of 73 and a bottom margin of 87.
    margins(g.origin.y + g.size.height, d.origin.y - 1, &top, &bottom);
    m_WaypointZone.SetMargins(top, bottom, left, right);
    m_WaypointZone.Resize(context, m_Frame);
    const double dubBottom = d.origin.y + d.size.height;
    margins(dubBottom + 1, dubBottom + 17, &top, &bottom);
    m_ProtectedZone.SetMargins(top, bottom, left, right);
    m_ProtectedZone.Resize(context, m_Frame);
    margins(g.origin.y - 13, g.origin.y - 1, &top, &bottom);
    m_PlayZone[kGuideTrace].SetMargins(top, bottom, left, right);
    m_PlayZone[kGuideTrace].Resize(context, m_Frame, 0);
    // This strip starts two rows above the protected strip's last row and ends below the frame: by
    // default rows 197 to 210 against a frame bottom of 209, so the bottom margin is -2.
    margins(dubBottom + 15, dubBottom + 28, &top, &bottom);
    m_PlayZone[kDubTrace].SetMargins(top, bottom, left, right);
    m_PlayZone[kDubTrace].Resize(context, m_Frame, 0);
}

// The top axis holds its own copies of these values, so this must be called after any change to
// the start, the time range, the free span or the panel's position and width. Without a view it
// does nothing.
void CGraphZone::HandAxisContext(CUpdateContext* context) {
    if (m_pView == nullptr) return;
    CTopAxisZone& axis = m_pView->GetTopAxis();
    axis.m_dTraceStart = m_dTraceStart;
    axis.m_nRate = m_nRate;
    axis.m_dFrameRate = m_dTimeCodeFrameRate;
    axis.m_bDropFrame = m_bDropFrame;
    axis.m_nTimeRange = m_nTimeRange;
    axis.m_dFreeSeconds = m_dFreeSeconds;
    axis.m_dPanelLeft = m_PanelRect[kGuideTrace].origin.x;
    axis.m_dPanelWidth = m_PanelRect[kGuideTrace].size.width;
    axis.Resize(context, nullptr);
}

// Only stores the values. The span in frames keeps its old rate until something reaches ApplySpan,
// as Resize and AddWaveform do.
void CGraphZone::SetSampleRate(long rate, double scaleWidth) {
    m_nRate = rate;
    m_dScaleWidth = scaleWidth;
}

void CGraphZone::AddWaveform(CUpdateContext* context, GraphTrace trace, const VAudioRegion* region,
                             CFilterFile* store, int band, bool changed, bool placeStart) {
    m_bChanged[trace] = changed;
    m_Region[trace] = *region;
    m_pStore[trace] = store;
    m_bAttached[trace] = true;
    // A trace without a store still gets a plot, sized by the region's length.
    if (store != nullptr) m_Plot[trace].Attach(store, band);
    else m_Plot[trace].TestMode(region->length);
    m_Plot[trace].SetZoom(m_dZoom);
    ApplyYScales(context);
    InvalidatePanel(context, trace);

    // This may move the Dub's offset, so it has to come before the visible start is taken from the
    // selections.
    PlaceTraces(context);

    if (placeStart) {
        const VAudioRegion& g = m_Region[kGuideTrace];
        const VAudioRegion& d = m_Region[kDubTrace];
        double guideStart = g.offset + g.start, dubStart = d.offset + d.start;
        // A trace that is not attached takes the other's start, so its leftover region cannot pull
        // the minimum to the left.
        if (!m_bAttached[kGuideTrace]) guideStart = dubStart;
        if (!m_bAttached[kDubTrace]) dubStart = guideStart;
        // Leaves a hundredth of the span before the earlier selection: with a span of 1000 frames
        // and selections starting at 300 and 340 the view starts at 290. RecomputeTimeRange below
        // then fits this start to the scroll range.
        double traceStart = std::max(0.0, std::min(guideStart, dubStart) - m_dSpan / 100.0);
        if (traceStart != m_dTraceStart) {
            m_dTraceStart = traceStart;
            Invalidate(context);
        }
    }
    ApplyMarkLimits();
    RecomputeTimeRange(context, m_nTimeRange);
}

// Lines up the two selections and sets the time line's ends from the attached traces. With no
// trace attached the previous ends are kept.
void CGraphZone::PlaceTraces(CUpdateContext* context) {
    VAudioRegion& g = m_Region[kGuideTrace];
    VAudioRegion& d = m_Region[kDubTrace];
    const bool hasGuide = m_bAttached[kGuideTrace], hasDub = m_bAttached[kDubTrace];
    if (!hasGuide && !hasDub) return;
    double guideOffset = g.offset, guideEnd = g.offset + g.length;
    double dubOffset = d.offset, dubEnd = d.offset + d.length;
    if (hasGuide && hasDub) {
        // Equal offsets are left alone. Otherwise, with Guide offset 100 and start 50 and Dub
        // start 30, the Dub's offset becomes 120 and both selections begin at frame 150.
        if (g.offset != d.offset) {
            // The two selections start at the same time-line position.
            d.offset = g.start + g.offset - d.start;
            InvalidatePanel(context, kDubTrace);
        }
        dubOffset = d.offset;
        dubEnd = d.offset + d.length;
    } else if (hasGuide) {
        dubOffset = guideOffset;
        dubEnd = guideEnd;
    } else {
        guideOffset = dubOffset;
        guideEnd = dubEnd;
    }
    const double rate = (double)m_nRate;
    // One second is added on each side, but the time line never starts below 0: traces covering 50
    // to 1100 at 100 frames per second give 0 to 1200.
    m_dTimelineStart = std::max(0.0, std::min(guideOffset, dubOffset) - rate);
    m_dTimelineEnd = std::max(guideEnd, dubEnd) + rate;
}

// The limits are relative to each trace's first frame, not to the time line, so moving the Dub
// does not change them. Waypoints and protected blocks are held to the selection, playback ranges
// to the whole trace; unattached traces leave their lists untouched.
void CGraphZone::ApplyMarkLimits() {
    const VAudioRegion& g = m_Region[kGuideTrace];
    const VAudioRegion& d = m_Region[kDubTrace];
    auto toUnsigned = [](double v) -> uint64_t { return ds::SaturatingUInt64(v); };
    if (m_pWaypoints != nullptr) {
        if (m_bAttached[kGuideTrace]) m_pWaypoints->SetLimits(Guide, toUnsigned(g.start), toUnsigned(g.end));
        if (m_bAttached[kDubTrace]) m_pWaypoints->SetLimits(Dub, toUnsigned(d.start), toUnsigned(d.end));
    }
    if (m_pProtected != nullptr && m_bAttached[kDubTrace]) m_pProtected->SetLimits(toUnsigned(d.start), toUnsigned(d.end));
    for (int t = 0; t < 2; ++t) {
        if (m_pPlay[t] != nullptr && m_bAttached[t]) m_pPlay[t]->SetLimits(0, ds::SaturatingInt64(m_Region[t].length));
    }
}

void CGraphZone::AddWaveform(CUpdateContext* context, CPathFile* path, CFilterFile* dubStore,
                             const VAudioRegion* region, int band, CProtectedAreaMarkers* blocks, long dubStart,
                             long dubEnd) {
    // Both are needed to draw the trace. The region is not read in this case, so it may be null
    // here.
    if (path == nullptr || dubStore == nullptr) {
        DetachAligned(context);
        return;
    }
    m_AlignedPlot.Attach(path, dubStore, band, blocks, dubStart, dubEnd);
    m_AlignedPlot.SetZoom(m_dZoom);
    m_bAlignedAttached = true;
    m_AlignedRegion = *region;
    m_pAlignedPath = path;
    m_pAlignedStore = dubStore;
    m_nAlignedDubStart = dubStart;
    m_nAlignedDubEnd = dubEnd;
    ApplyYScales(context);
    InvalidatePanel(context, kGuideTrace);
}

// The region is kept, so GetWaveform still returns the last one; the attached flag is what tells
// whether it is in use. The time line's ends are not recomputed either.
void CGraphZone::DetachWaveform(CUpdateContext* context, GraphTrace trace) {
    m_Plot[trace].Detach();
    m_bAttached[trace] = false;
    m_pStore[trace] = nullptr;
    m_bChanged[trace] = true;
    InvalidatePanel(context, trace);
}

void CGraphZone::DetachAligned(CUpdateContext* context) {
    // The flag is tested before it is cleared, so the Guide panel is redrawn only if an Aligned
    // trace was showing.
    if (m_bAlignedAttached) InvalidatePanel(context, kGuideTrace);
    m_AlignedPlot.Detach();
    m_bAlignedAttached = false;
    m_pAlignedPath = nullptr;
    m_pAlignedStore = nullptr;
}

void CGraphZone::GetWaveform(GraphTrace trace, VAudioRegion* region) const { *region = m_Region[trace]; }

void CGraphZone::SetSelection(CUpdateContext* context, GraphTrace trace, double start, double end) {
    if (!m_bAttached[trace]) return;
    VAudioRegion& r = m_Region[trace];
    start = std::clamp(start, 0.0, DBL_MAX);
    end = std::clamp(end, 0.0, DBL_MAX);
    // The edges are exchanged before the limits are applied, so each limit acts on the right edge
    // when a drag has crossed the other one.
    if (start > end) std::swap(start, end);
    if (end > r.length) end = r.length;
    // Keeps the selection from beginning before frame 0 of the time line: with an offset of -20 a
    // start of 5 becomes 20.
    if (r.offset < 0 && start < -r.offset) start = -r.offset;
    r.start = start;
    r.end = end;
    m_bChanged[trace] = true;
    ApplyMarkLimits();
    RescaleWaypoints();
    RescaleMarkers();
    InvalidatePanel(context, trace);
}

// All mark scales that depend on the Dub's offset are rebuilt, but the mark limits need no update
// as they are relative to the trace.
void CGraphZone::MoveDub(CUpdateContext* context, double offset) {
    if (!m_bAttached[kDubTrace]) return;
    VAudioRegion& d = m_Region[kDubTrace];
    double high = m_dTimelineEnd - d.length;
    offset = std::min(offset, high);
    // The lower limit is applied last and so wins if the Dub is longer than the time line.
    offset = std::max(offset, m_dTimelineStart);
    if (offset == d.offset) return;
    d.offset = offset;
    InvalidatePanel(context, kDubTrace);
    RescaleWaypoints();
    RescaleMarkers();
    RescalePlayMarkers();
}

void CGraphZone::SetCaptureTarget(CUpdateContext* context, bool guide) {
    m_bCaptureGuide = guide;
    m_GuideButton.SetState(guide ? 1 : 0);
    m_DubButton.SetState(guide ? 0 : 1);
    m_GuideButton.Invalidate(context);
    m_DubButton.Invalidate(context);
    Invalidate(context);
}

void CGraphZone::SetBand(CUpdateContext* context, int band) {
    // Set first because ApplyYScales reads it to choose the scaling height. The axis gets the
    // plots' original ranges before its scale is set there.
    m_nBand = band;
    if (m_pView != nullptr) {
        CRightAxisZone& axis = m_pView->GetRightAxis();
        axis.SetBand(context, band, kGuideTrace, m_Plot[kGuideTrace].GetOriginalDataRange());
        axis.SetBand(context, band, kDubTrace, m_Plot[kDubTrace].GetOriginalDataRange());
    }
    ApplyYScales(context);
    Invalidate(context);
}

void CGraphZone::SetTimeRange(CUpdateContext* context, int index) {
    // After ZoomAt the index may name the entry just above a free span. Asking for that same index
    // returns here and leaves the free span in place.
    if (index == m_nTimeRange) return;
    RecomputeTimeRange(context, index);
}

void CGraphZone::RecomputeTimeRange(CUpdateContext* context, int index) {
    index = std::clamp(index, 0, kTimeRangeCount - 1);
    m_nTimeRange = index;
    // Zero means the span comes from the table, so this drops any free span set by ZoomAt.
    m_dFreeSeconds = 0.0;
    ApplySpan(context, kGraphTimeRanges[index].seconds);
}

// The one place where span and zoom are set, which keeps them consistent. At 100 frames per
// second, 10 seconds over a 530 pixel panel give a span of 1000 and a zoom of about 1.89 frames
// per pixel.
void CGraphZone::ApplySpan(CUpdateContext* context, double seconds) {
    m_dSpan = (double)m_nRate * seconds;
    const double width = m_PanelRect[kGuideTrace].size.width;
    // The fallback of 1 keeps the zoom above zero, since it is a divisor throughout the class.
    m_dZoom = width > 0 && m_dSpan > 0 ? m_dSpan / width : 1.0;
    AdjustScroll(context);
    // AdjustScroll informs the axis only when the start moves. The span may have changed without
    // that, so the axis is told here in any case.
    HandAxisContext(context);
    m_Plot[kGuideTrace].SetZoom(m_dZoom);
    m_Plot[kDubTrace].SetZoom(m_dZoom);
    m_AlignedPlot.SetZoom(m_dZoom);
    ApplyMarkLimits();
    RescaleWaypoints();
    RescaleMarkers();
    RescalePlayMarkers();
    Invalidate(context);
}

double CGraphZone::GetSpanSeconds() const {
    return m_dFreeSeconds > 0 ? m_dFreeSeconds : kGraphTimeRanges[std::clamp(m_nTimeRange, 0, kTimeRangeCount - 1)].seconds;
}

// With a start of 200, a zoom of 2 and a point 100 pixels into the panel the result is 400.
// PlaceAt is the inverse: it finds the start that puts a given frame under a given x.
double CGraphZone::TimelineAt(double x) const {
    return m_dTraceStart + (x - m_PanelRect[kGuideTrace].origin.x) * m_dZoom;
}

void CGraphZone::PlaceAt(CUpdateContext* context, double frame, double x) {
    const double start = frame - (x - m_PanelRect[kGuideTrace].origin.x) * m_dZoom;
    ShowFrom(context, start);
}

void CGraphZone::ShowFrom(CUpdateContext* context, double start) {
    // When the span is longer than the time line, the difference would fall below the time line's
    // start. The maximum keeps the bounds in order, as std::clamp requires.
    const double high = std::max(m_dTimelineStart, m_dTimelineEnd - m_dSpan);
    start = std::clamp(start, m_dTimelineStart, high);
    // The start moves in whole pixels, as the scroll bar moves it.
    if (m_dZoom > 0) start = m_dTimelineStart + std::round((start - m_dTimelineStart) / m_dZoom) * m_dZoom;
    // Rounding to a whole pixel can go up past the last allowed start, so the upper limit is
    // applied again.
    start = std::min(start, high);
    if (start == m_dTraceStart) return;
    m_dTraceStart = start;
    m_ScrollBar.GetThumb().SetSample(TraceToScroll(m_dTraceStart), &m_ScrollScale);
    HandAxisContext(context);
    RescaleWaypoints();
    RescaleMarkers();
    RescalePlayMarkers();
    Invalidate(context);
}

// A time line longer than the last table entry raises the limit: 18000 frames at 100 per second
// allow 180 seconds instead of 100.
double CGraphZone::GetLongestSpanSeconds() const {
    const double rate = m_nRate > 0 ? (double)m_nRate : 100.0;
    return std::max(kGraphTimeRanges[kTimeRangeCount - 1].seconds, (m_dTimelineEnd - m_dTimelineStart) / rate);
}

void CGraphZone::ZoomAt(CUpdateContext* context, double seconds, double anchorX) {
    const CGRect& panel = m_PanelRect[kGuideTrace];
    // Written as a negated test so that a NaN also falls back to the middle of the panel.
    if (!(anchorX >= panel.origin.x && anchorX <= panel.origin.x + panel.size.width))
        anchorX = panel.origin.x + panel.size.width / 2;
    // Must be read before ApplySpan, which changes both the zoom and the start this depends on.
    const double anchor = TimelineAt(anchorX);
    seconds = std::clamp(seconds, kGraphTimeRanges[0].seconds, GetLongestSpanSeconds());
    // The table entry at or just above the span: the zoom the buttons step from and the one kept
    // in the settings.
    int index = kTimeRangeCount - 1;
    // The tolerance lets a computed span match its entry despite rounding. 15 seconds selects
    // index 8 (20 seconds) and is kept as a free span; exactly 20 selects the same index with no
    // free span. A span beyond the table keeps the last index.
    for (int i = 0; i < kTimeRangeCount; ++i)
        if (kGraphTimeRanges[i].seconds >= seconds - 1e-9) {
            index = i;
            break;
        }
    m_nTimeRange = index;
    m_dFreeSeconds = std::fabs(kGraphTimeRanges[index].seconds - seconds) < 1e-9 ? 0.0 : seconds;
    ApplySpan(context, seconds);
    // ApplySpan may have moved the start while refitting the scroll range; this computes it afresh
    // from the anchor.
    PlaceAt(context, anchor, anchorX);
}

void CGraphZone::ZoomToFit(CUpdateContext* context) {
    double low = DBL_MAX, high = -DBL_MAX;
    for (GraphTrace t : {kGuideTrace, kDubTrace}) {
        if (!m_bAttached[t]) continue;
        const VAudioRegion& r = m_Region[t];
        low = std::min(low, r.offset + r.start);
        high = std::max(high, r.offset + r.end);
    }
    // Also covers the case of no attached trace, where low and high still hold their initial
    // extremes, and that of empty selections.
    if (!(high > low)) return;
    const double rate = m_nRate > 0 ? (double)m_nRate : 100.0;
    // A twentieth of the selections' extent as a margin on each side.
    const double frames = (high - low) * 1.1;
    // The -1 lies outside the panel and so means its middle, but the start is then set by
    // ShowFrom. Selections from 200 to 700 ask for 550 frames and start at 175. That step uses
    // m_dSpan because ZoomAt may have limited the span.
    ZoomAt(context, frames / rate, -1);
    ShowFrom(context, low - (m_dSpan - (high - low)) / 2);
}

void CGraphZone::ScrollBy(CUpdateContext* context, double frames) { ShowFrom(context, m_dTraceStart + frames); }

// Redraws only a three pixel wide column at the old and the new position, from the top of the
// Guide panel to the bottom of the Dub panel. The frame is stored even without a context.
void CGraphZone::SetPlayCursor(CUpdateContext* context, double frame) {
    if (frame == m_dPlayCursor) return;
    auto invalidateAt = [&](double f) {
        if (f < 0 || context == nullptr) return;
        const double x = m_PanelRect[kGuideTrace].origin.x + (f - m_dTraceStart) / m_dZoom;
        const double top = m_PanelRect[kGuideTrace].origin.y;
        const double bottom = m_PanelRect[kDubTrace].origin.y + m_PanelRect[kDubTrace].size.height;
        context->Invalidate(CGRectMake(std::floor(x) - 1, top, 3, bottom - top));
    };
    invalidateAt(m_dPlayCursor);
    m_dPlayCursor = frame;
    invalidateAt(m_dPlayCursor);
}

void CGraphZone::DrawPlayCursor(CUpdateContext* context) {
    if (m_dPlayCursor < 0 || !(m_dZoom > 0)) return;
    const double x = std::floor(m_PanelRect[kGuideTrace].origin.x + (m_dPlayCursor - m_dTraceStart) / m_dZoom);
    const CGRect& g = m_PanelRect[kGuideTrace];
    // The right edge is exclusive, so a cursor outside the visible span draws nothing instead of
    // running over the axes.
    if (x < g.origin.x || x >= g.origin.x + g.size.width) return;
    CGContextRef cg = context->GetCGContext();
    for (GraphTrace t : {kGuideTrace, kDubTrace}) {
        const CGRect& p = m_PanelRect[t];
        KOA::StrokeLine(cg, ccPlayIndicator, x, p.origin.y, x, p.origin.y + p.size.height - 1);
    }
}

void CGraphZone::SetYScale(CUpdateContext* context, long guidePercent, long dubPercent) {
    if (guidePercent == m_nGuidePercent && dubPercent == m_nDubPercent) return;
    m_nGuidePercent = guidePercent;
    m_nDubPercent = dubPercent;
    // A null bounds keeps the frame while the plots, the right axis and the strips are updated
    // with the new percentages.
    Resize(context, nullptr);
}

// Derives the scroll range from the time line and the span, then rebuilds the visible start from
// the thumb's position. It does not rescale the marks; ApplySpan and Resize do that afterwards.
void CGraphZone::AdjustScroll(CUpdateContext* context) {
    const double extent = m_dTimelineEnd - m_dTimelineStart;
    const double hidden = extent - m_dSpan;
    // One scroll position stands for one hidden pixel. With a time line of 5300 frames, a span of
    // 1060 and a zoom of 2, 4240 frames are hidden and there are 2120 positions.
    double positions = m_dZoom > 0 ? hidden / m_dZoom : 1.0;
    // At least one position remains when everything is visible, which avoids a zero divisor; the
    // upper limit keeps positions within the int that TraceToScroll returns.
    m_dScrollPositions = std::clamp(positions, 1.0, 1073741823.0);
    // Below the upper limit a page equals the panel's width in pixels: 1060 * 2120 / 4240 = 530.
    m_dScrollPage = hidden > 0 ? m_dSpan * m_dScrollPositions / hidden : m_dScrollPositions;
    m_dScrollStep = 3.0;
    const CGRect& bar = m_ScrollZone.GetRect();
    m_ScrollScale = CScrollBarScale(m_dScrollPositions, (int32_t)bar.origin.x,
                                    (int32_t)bar.size.width - CScrollBarZone::kThumbWidth, m_dScrollPage, m_dScrollStep);
    m_ScrollBar.SetLimits(0, (int64_t)m_dScrollPositions);
    const int thumb = TraceToScroll(m_dTraceStart);
    m_ScrollBar.GetThumb().SetSample(thumb, &m_ScrollScale);
    double traceStart = hidden > 0 ? thumb * hidden / m_dScrollPositions + m_dTimelineStart : m_dTimelineStart;
    traceStart = std::min(traceStart, m_dTimelineEnd - m_dSpan);
    // Applied after the upper limit so that the time line's start wins when the span is longer
    // than the time line.
    traceStart = std::max(traceStart, m_dTimelineStart);
    if (m_dZoom > 0) traceStart = std::floor(traceStart / m_dZoom) * m_dZoom;
    if (traceStart != m_dTraceStart) {
        m_dTraceStart = traceStart;
        HandAxisContext(context);
    }
    m_ScrollZone.Invalidate(context);
}

// Uses the current number of positions, so AdjustScroll sets that before calling it. With nothing
// hidden the thumb stays at 0.
int CGraphZone::TraceToScroll(double x) const {
    const double hidden = m_dTimelineEnd - m_dTimelineStart - m_dSpan;
    double position = hidden > 0 ? (x - m_dTimelineStart) / hidden * m_dScrollPositions : 0.0;
    position = std::clamp(position, 0.0, m_dScrollPositions);
    // Round to the nearest integer, an exact half rounding down.
    double whole = std::floor(position);
    // A position of 2.5 gives 2, while 2.6 gives 3.
    double rounded = (position - whole > 0.5) ? whole + 1 : whole;
    return (int)std::min(rounded, m_dScrollPositions);
}

// The inverse of TraceToScroll: position 1060 of 2120 with 4240 hidden frames lies 2120 frames
// after the time line's start. When nothing is hidden, the last limit brings the result back to
// that start.
void CGraphZone::Scroll(CUpdateContext* context, double position) {
    const double hidden = m_dTimelineEnd - m_dTimelineStart - m_dSpan;
    double x = m_dScrollPositions > 0 ? (double)(int)position * hidden / m_dScrollPositions + m_dTimelineStart
                                      : m_dTimelineStart;
    x = std::min(x, m_dTimelineEnd - m_dSpan);
    x = std::max(x, m_dTimelineStart);
    TraceStart(context, x);
}

void CGraphZone::TraceStart(CUpdateContext* context, double x) {
    if (x == m_dTraceStart) return;
    // The move is a whole number of pixels, rounded towards the left: with a zoom of 2 and a start
    // of 100, a target of 105 gives 104 and a target of 95 gives 94.
    double moved = m_dZoom > 0 ? std::floor((x - m_dTraceStart) / m_dZoom) * m_dZoom : x - m_dTraceStart;
    m_dTraceStart = std::max(0.0, m_dTraceStart + moved);
    // While the user drags the thumb its position leads and the start follows, so writing it back
    // here would disturb the drag.
    if (!m_ScrollZone.IsTracking()) m_ScrollBar.GetThumb().SetSample(TraceToScroll(m_dTraceStart), &m_ScrollScale);
    HandAxisContext(context);
    RescaleWaypoints();
    RescaleMarkers();
    RescalePlayMarkers();
    if (context != nullptr) {
        CGRect area = m_Frame;
        // Leaves out the 20 pixels to the right of the panels, which do not change when scrolling
        // sideways.
        area.size.width -= 20;
        context->Invalidate(area);
    }
    m_ScrollZone.Invalidate(context);
}

// All scales share the visible start, span and panel edge and differ only in the trace offset;
// protected blocks use the Dub's. Each Rescale method calls this first, so a list is never
// rescaled with old values.
void CGraphZone::UpdateScales() {
    const CGRect& panel = m_PanelRect[kGuideTrace];
    const int32_t origin = (int32_t)panel.origin.x;
    const double width = panel.size.width;
    m_WaypointScales.SetTrack(Guide, CWaypointScale(m_Region[kGuideTrace].offset, m_dTraceStart, origin, m_dSpan, width));
    m_WaypointScales.SetTrack(Dub, CWaypointScale(m_Region[kDubTrace].offset, m_dTraceStart, origin, m_dSpan, width));
    m_ProtectedScale.Set(m_Region[kDubTrace].offset, m_dTraceStart, origin, m_dSpan, width);
    for (int t = 0; t < 2; ++t) m_PlayScales[t].Set(m_Region[t].offset, m_dTraceStart, origin, m_dSpan, width);
}

void CGraphZone::RescaleWaypoints() {
    UpdateScales();
    if (m_pWaypoints != nullptr) m_pWaypoints->Rescale(&m_WaypointScales);
}

void CGraphZone::RescaleMarkers() {
    UpdateScales();
    if (m_pProtected != nullptr) m_pProtected->Rescale(&m_ProtectedScale);
}

void CGraphZone::RescalePlayMarkers() {
    UpdateScales();
    for (int t = 0; t < 2; ++t) {
        if (m_pPlay[t] != nullptr) m_pPlay[t]->Rescale(&m_PlayScales[t]);
    }
}

void CGraphZone::UpdateAfterChangeOfWaypoints(CUpdateContext* context) {
    RescaleWaypoints();
    Invalidate(context);
}

void CGraphZone::UpdateAfterChangeOfMarkers(CUpdateContext* context) {
    RescaleMarkers();
    RescalePlayMarkers();
    Invalidate(context);
}

void CGraphZone::UpdateGraphs(CUpdateContext* context) {
    InvalidatePanel(context, kGuideTrace);
    InvalidatePanel(context, kDubTrace);
}

// The 16 extra rows take in the Dub playback strip and the scroll bar, which reach below the
// frame.
bool CGraphZone::InZone(const CGPoint* point) const {
    return point->x >= m_Frame.origin.x && point->x < m_Frame.origin.x + m_Frame.size.width &&
           point->y >= m_Frame.origin.y && point->y < m_Frame.origin.y + m_Frame.size.height + 16;
}

// Turns the selection's edges into view x positions: start 50 at offset 100, seen from frame 50 at
// a zoom of 2, lies 50 pixels into the panel. The results may fall outside the rectangle; they are
// limited to the range of a 16-bit coordinate.
void CGraphZone::GetSelectMargins(const VAudioRegion* region, const CGRect* rect, float* left, float* right) const {
    double l = rect->origin.x + (region->start + region->offset - m_dTraceStart) / m_dZoom;
    double r = rect->origin.x + (region->end + region->offset - m_dTraceStart) / m_dZoom;
    *left = (float)std::clamp(l, -32766.0, 32765.0);
    *right = (float)std::clamp(r, -32766.0, 32765.0);
}

void CGraphZone::GetTopBottom(GraphTrace trace, short* top, short* bottom) const {
    *top = (short)m_PanelRect[trace].origin.y;
    *bottom = (short)(m_PanelRect[trace].origin.y + m_PanelRect[trace].size.height);
}

void CGraphZone::GetLeftRight(short* left, short* right) const {
    *left = (short)m_PanelRect[kGuideTrace].origin.x;
    *right = (short)(m_PanelRect[kGuideTrace].origin.x + m_PanelRect[kGuideTrace].size.width);
}

// A null context is accepted, so the model can be changed without a window to redraw.
void CGraphZone::InvalidatePanel(CUpdateContext* context, GraphTrace trace) const {
    if (context != nullptr) context->Invalidate(m_PanelRect[trace]);
}

void CGraphZone::Invalidate(CUpdateContext* context) const {
    if (context != nullptr) context->Invalidate(m_Frame);
}

// ---------------------------------------------------------------------------------------------
// Buttons
// ---------------------------------------------------------------------------------------------

void CGraphZone::ActOnButton(CUpdateContext* context, GraphButton button) {
    switch (button) {
        case GraphButton::ZoomPlus:
        case GraphButton::ZoomMinus: {
            // A step of the time-range table, keeping the middle of the panel where it is.
            const double middle = m_PanelRect[kGuideTrace].origin.x + m_PanelRect[kGuideTrace].size.width / 2;
            // Read before SetTimeRange changes the zoom, so that PlaceAt can bring the same frame
            // back to the middle.
            const double anchor = TimelineAt(middle);
            // Zooming in lowers the index, as the table runs from short to long spans. Both
            // directions stop at the table's ends, where SetTimeRange has nothing to do.
            if (button == GraphButton::ZoomPlus) SetTimeRange(context, m_nTimeRange < 2 ? 0 : m_nTimeRange - 1);
            else SetTimeRange(context, std::min(m_nTimeRange + 1, kTimeRangeCount - 1));
            PlaceAt(context, anchor, middle);
            break;
        }
        case GraphButton::ScrollLeft:
            // A page is normally one panel width, so each click brings up the neighbouring stretch
            // of the time line.
            m_ScrollZone.ChangePosition(context, &m_ScrollBar, &m_ScrollScale, this, -m_dScrollPage);
            break;
        case GraphButton::ScrollRight:
            m_ScrollZone.ChangePosition(context, &m_ScrollBar, &m_ScrollScale, this, m_dScrollPage);
            break;
        case GraphButton::GuideDBPlus:
        case GraphButton::GuideDBMinus:
        case GraphButton::DubDBPlus:
        case GraphButton::DubDBMinus: {
            const int t = (button == GraphButton::GuideDBPlus || button == GraphButton::GuideDBMinus) ? 0 : 1;
            const bool up = button == GraphButton::GuideDBPlus || button == GraphButton::DubDBPlus;
            // The index stops at the table's ends, 150 and 1600 percent; a further click passes
            // unchanged percentages and SetYScale returns early.
            m_nVerticalZoomIndex[t] = std::clamp(m_nVerticalZoomIndex[t] + (up ? 1 : -1), 0, kVerticalZoomCount - 1);
            SetYScale(context, kVerticalZoomPercent[m_nVerticalZoomIndex[0]], kVerticalZoomPercent[m_nVerticalZoomIndex[1]]);
            break;
        }
        case GraphButton::Guide:
            SetCaptureTarget(context, true);
            break;
        case GraphButton::Dub:
            SetCaptureTarget(context, false);
            break;
        default:
            break;
    }
}

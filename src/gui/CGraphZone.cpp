#include "gui/CGraphZone.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <cairo.h>

#include "gui/Axes.h"
#include "gui/CDubsmithView.h"
#include "gui/UpdateContext.h"
#include "gui/drawing/DrawingKit.h"
#include "gui/marks/AreaMarkers.h"
#include "gui/marks/Waypoints.h"
#include "utils/NumericCast.h"

const GraphTimeRange kGraphTimeRanges[kTimeRangeCount] = {
    {0.05, 0.01, "+%.2f"}, {0.1, 0.02, "+%.2f"}, {0.2, 0.04, "+%.2f"}, {0.5, 0.1, "+%.1f"},
    {1, 0.2, "+%.1f"},     {2, 0.4, "+%.1f"},    {5, 1, "+%.1f"},      {10, 2, "+%.1f"},
    {20, 4, "+%.1f"},      {50, 10, "+%.1f"},    {100, 20, "+%.1f"},
};

const long kVerticalZoomPercent[kVerticalZoomCount] = {150, 200, 300, 400, 800, 1600};

CGraphZone::CGraphZone() {
    // Until the first layout the panels have the size they get in the 625 x 350 view, so that
    // zoom and scroll are meaningful in a host without a window.
    m_PanelRect[kGuideTrace] = CGRectMake(61, 31, 530, 60);
    m_PanelRect[kDubTrace] = CGRectMake(61, 122, 530, 60);
    m_Frame = CGRectMake(8, 18, 603, 191);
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

CImageCtrl& CGraphZone::GetButton(GraphButton button) {
    CImageCtrl* buttons[] = {&m_GuideDBPlus, &m_GuideDBMinus, &m_DubDBPlus, &m_DubDBMinus, &m_GuideButton,
                             &m_DubButton,   &m_ZoomPlus,     &m_ZoomMinus, &m_ScrollLeft, &m_ScrollRight};
    return *buttons[(int)button];
}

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
    RecomputeTimeRange(context, m_nTimeRange);
    ApplyYScales(context);
    m_ScrollZone.SetMargins((short)(211 - y), (short)(y + m_Frame.size.height - 226), (short)(75 - x),
                            (short)(x + width - 529));
    m_ScrollZone.Resize(context, &m_Frame);
    AdjustScroll(context);
    RescaleWaypoints();
    RescaleMarkers();
    RescalePlayMarkers();
    LayOutZones(context);
    Invalidate(context);
}

void CGraphZone::ApplyYScales(CUpdateContext* context) {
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
    const short left = (short)(g.origin.x - fx), right = (short)(fRight - (g.origin.x + g.size.width));
    auto margins = [&](double from, double to, short* top, short* bottom) {
        *top = (short)(from - fy);
        *bottom = (short)(fBottom - 1 - to);
    };
    short top, bottom;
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
    margins(dubBottom + 15, dubBottom + 28, &top, &bottom);
    m_PlayZone[kDubTrace].SetMargins(top, bottom, left, right);
    m_PlayZone[kDubTrace].Resize(context, m_Frame, 0);
}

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
    if (store != nullptr) m_Plot[trace].Attach(store, band);
    else m_Plot[trace].TestMode(region->length);
    m_Plot[trace].SetZoom(m_dZoom);
    ApplyYScales(context);
    InvalidatePanel(context, trace);

    PlaceTraces(context);

    if (placeStart) {
        const VAudioRegion& g = m_Region[kGuideTrace];
        const VAudioRegion& d = m_Region[kDubTrace];
        double guideStart = g.offset + g.start, dubStart = d.offset + d.start;
        if (!m_bAttached[kGuideTrace]) guideStart = dubStart;
        if (!m_bAttached[kDubTrace]) dubStart = guideStart;
        double traceStart = std::max(0.0, std::min(guideStart, dubStart) - m_dSpan / 100.0);
        if (traceStart != m_dTraceStart) {
            m_dTraceStart = traceStart;
            Invalidate(context);
        }
    }
    ApplyMarkLimits();
    RecomputeTimeRange(context, m_nTimeRange);
}

void CGraphZone::PlaceTraces(CUpdateContext* context) {
    VAudioRegion& g = m_Region[kGuideTrace];
    VAudioRegion& d = m_Region[kDubTrace];
    const bool hasGuide = m_bAttached[kGuideTrace], hasDub = m_bAttached[kDubTrace];
    if (!hasGuide && !hasDub) return;
    double guideOffset = g.offset, guideEnd = g.offset + g.length;
    double dubOffset = d.offset, dubEnd = d.offset + d.length;
    if (hasGuide && hasDub) {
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
    m_dTimelineStart = std::max(0.0, std::min(guideOffset, dubOffset) - rate);
    m_dTimelineEnd = std::max(guideEnd, dubEnd) + rate;
}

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

void CGraphZone::DetachWaveform(CUpdateContext* context, GraphTrace trace) {
    m_Plot[trace].Detach();
    m_bAttached[trace] = false;
    m_pStore[trace] = nullptr;
    m_bChanged[trace] = true;
    InvalidatePanel(context, trace);
}

void CGraphZone::DetachAligned(CUpdateContext* context) {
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
    if (start > end) std::swap(start, end);
    if (end > r.length) end = r.length;
    if (r.offset < 0 && start < -r.offset) start = -r.offset;
    r.start = start;
    r.end = end;
    m_bChanged[trace] = true;
    ApplyMarkLimits();
    RescaleWaypoints();
    RescaleMarkers();
    InvalidatePanel(context, trace);
}

void CGraphZone::MoveDub(CUpdateContext* context, double offset) {
    if (!m_bAttached[kDubTrace]) return;
    VAudioRegion& d = m_Region[kDubTrace];
    double high = m_dTimelineEnd - d.length;
    offset = std::min(offset, high);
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
    if (index == m_nTimeRange) return;
    RecomputeTimeRange(context, index);
}

void CGraphZone::RecomputeTimeRange(CUpdateContext* context, int index) {
    index = std::clamp(index, 0, kTimeRangeCount - 1);
    m_nTimeRange = index;
    m_dFreeSeconds = 0.0;
    ApplySpan(context, kGraphTimeRanges[index].seconds);
}

void CGraphZone::ApplySpan(CUpdateContext* context, double seconds) {
    m_dSpan = (double)m_nRate * seconds;
    const double width = m_PanelRect[kGuideTrace].size.width;
    m_dZoom = width > 0 && m_dSpan > 0 ? m_dSpan / width : 1.0;
    AdjustScroll(context);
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

double CGraphZone::TimelineAt(double x) const {
    return m_dTraceStart + (x - m_PanelRect[kGuideTrace].origin.x) * m_dZoom;
}

void CGraphZone::PlaceAt(CUpdateContext* context, double frame, double x) {
    const double start = frame - (x - m_PanelRect[kGuideTrace].origin.x) * m_dZoom;
    ShowFrom(context, start);
}

void CGraphZone::ShowFrom(CUpdateContext* context, double start) {
    const double high = std::max(m_dTimelineStart, m_dTimelineEnd - m_dSpan);
    start = std::clamp(start, m_dTimelineStart, high);
    // The start moves in whole pixels, as the scroll bar moves it.
    if (m_dZoom > 0) start = m_dTimelineStart + std::round((start - m_dTimelineStart) / m_dZoom) * m_dZoom;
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

double CGraphZone::GetLongestSpanSeconds() const {
    const double rate = m_nRate > 0 ? (double)m_nRate : 100.0;
    return std::max(kGraphTimeRanges[kTimeRangeCount - 1].seconds, (m_dTimelineEnd - m_dTimelineStart) / rate);
}

void CGraphZone::ZoomAt(CUpdateContext* context, double seconds, double anchorX) {
    const CGRect& panel = m_PanelRect[kGuideTrace];
    if (!(anchorX >= panel.origin.x && anchorX <= panel.origin.x + panel.size.width))
        anchorX = panel.origin.x + panel.size.width / 2;
    const double anchor = TimelineAt(anchorX);
    seconds = std::clamp(seconds, kGraphTimeRanges[0].seconds, GetLongestSpanSeconds());
    // The table entry at or just above the span: the zoom the buttons step from and the one kept
    // in the settings.
    int index = kTimeRangeCount - 1;
    for (int i = 0; i < kTimeRangeCount; ++i)
        if (kGraphTimeRanges[i].seconds >= seconds - 1e-9) {
            index = i;
            break;
        }
    m_nTimeRange = index;
    m_dFreeSeconds = std::fabs(kGraphTimeRanges[index].seconds - seconds) < 1e-9 ? 0.0 : seconds;
    ApplySpan(context, seconds);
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
    if (!(high > low)) return;
    const double rate = m_nRate > 0 ? (double)m_nRate : 100.0;
    // A twentieth of the selections' extent as a margin on each side.
    const double frames = (high - low) * 1.1;
    ZoomAt(context, frames / rate, -1);
    ShowFrom(context, low - (m_dSpan - (high - low)) / 2);
}

void CGraphZone::ScrollBy(CUpdateContext* context, double frames) { ShowFrom(context, m_dTraceStart + frames); }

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
    Resize(context, nullptr);
}

void CGraphZone::AdjustScroll(CUpdateContext* context) {
    const double extent = m_dTimelineEnd - m_dTimelineStart;
    const double hidden = extent - m_dSpan;
    double positions = m_dZoom > 0 ? hidden / m_dZoom : 1.0;
    m_dScrollPositions = std::clamp(positions, 1.0, 1073741823.0);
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
    traceStart = std::max(traceStart, m_dTimelineStart);
    if (m_dZoom > 0) traceStart = std::floor(traceStart / m_dZoom) * m_dZoom;
    if (traceStart != m_dTraceStart) {
        m_dTraceStart = traceStart;
        HandAxisContext(context);
    }
    m_ScrollZone.Invalidate(context);
}

int CGraphZone::TraceToScroll(double x) const {
    const double hidden = m_dTimelineEnd - m_dTimelineStart - m_dSpan;
    double position = hidden > 0 ? (x - m_dTimelineStart) / hidden * m_dScrollPositions : 0.0;
    position = std::clamp(position, 0.0, m_dScrollPositions);
    // Round to the nearest integer, an exact half rounding down.
    double whole = std::floor(position);
    double rounded = (position - whole > 0.5) ? whole + 1 : whole;
    return (int)std::min(rounded, m_dScrollPositions);
}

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
    double moved = m_dZoom > 0 ? std::floor((x - m_dTraceStart) / m_dZoom) * m_dZoom : x - m_dTraceStart;
    m_dTraceStart = std::max(0.0, m_dTraceStart + moved);
    if (!m_ScrollZone.IsTracking()) m_ScrollBar.GetThumb().SetSample(TraceToScroll(m_dTraceStart), &m_ScrollScale);
    HandAxisContext(context);
    RescaleWaypoints();
    RescaleMarkers();
    RescalePlayMarkers();
    if (context != nullptr) {
        CGRect area = m_Frame;
        area.size.width -= 20;
        context->Invalidate(area);
    }
    m_ScrollZone.Invalidate(context);
}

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

bool CGraphZone::InZone(const CGPoint* point) const {
    return point->x >= m_Frame.origin.x && point->x < m_Frame.origin.x + m_Frame.size.width &&
           point->y >= m_Frame.origin.y && point->y < m_Frame.origin.y + m_Frame.size.height + 16;
}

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
            const double anchor = TimelineAt(middle);
            if (button == GraphButton::ZoomPlus) SetTimeRange(context, m_nTimeRange < 2 ? 0 : m_nTimeRange - 1);
            else SetTimeRange(context, std::min(m_nTimeRange + 1, kTimeRangeCount - 1));
            PlaceAt(context, anchor, middle);
            break;
        }
        case GraphButton::ScrollLeft:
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

// ---------------------------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------------------------

namespace {

// Strokes the path built so far in `colour` and starts a new one.
void StrokeRun(cairo_t* cr, CComponentCode colour) {
    if (!cairo_has_current_point(cr)) return;
    DsColour c;
    if (KOA::LookUpColour(colour, &c)) cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
    cairo_stroke(cr);
}

bool Intersects(const CGRect& a, const CGRect& b) {
    return a.origin.x < b.origin.x + b.size.width && b.origin.x < a.origin.x + a.size.width &&
           a.origin.y < b.origin.y + b.size.height && b.origin.y < a.origin.y + a.size.height;
}

}  // namespace

void CGraphZone::Update(CUpdateContext* context) {
    CGContextRef cg = context != nullptr ? context->GetCGContext() : nullptr;
    if (cg == nullptr) return;
    for (int t = 0; t < 2; ++t)
        if (Intersects(m_PanelRect[t], m_UpdateRect)) KOA::FillRect(cg, ccGraphArea, ccNull, m_PanelRect[t], 0, true);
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
    if (m_nDragState >= kDragGuideStart && m_nDragState <= kDragDubEnd) {
        const CGRect& panel = m_PanelRect[m_nDragState <= kDragGuideEnd ? kGuideTrace : kDubTrace];
        KOA::StrokeLine(cg, ccSelectedEdgeEditing, m_nDragCurrentX, panel.origin.y, m_nDragCurrentX,
                        panel.origin.y + panel.size.height, 1, 3, 3);
    }
    m_Buttons.Draw(cg);
}

bool CGraphZone::PlotColumns(const CGRect& rect, double o, int margin, int* pixel, double* P, int* last) const {
    const double T = m_dTraceStart, z = m_dZoom;
    const int rectLeft = (int)rect.origin.x, rectRight = (int)(rect.origin.x + rect.size.width);
    *pixel = rectLeft;
    *P = T;
    if (T < o) {
        if (o > T + m_dSpan) return false;
        *pixel = rectLeft + (int)((o - T) / z);
        *P = std::ceil(o / z) * z;
    }
    // Only the area being redrawn.
    const int clipLeft = (int)std::floor(m_UpdateRect.origin.x) - margin;
    const int clipRight = (int)std::ceil(m_UpdateRect.origin.x + m_UpdateRect.size.width) + margin;
    if (clipLeft > *pixel) {
        *P += (clipLeft - *pixel) * z;
        *pixel = clipLeft;
    }
    *last = std::min(rectRight, clipRight);
    return true;
}

void CGraphZone::FilterPlot(CUpdateContext* context, GraphTrace trace) {
    CGContextRef cg = context->GetCGContext();
    cairo_t* cr = cg->cr;
    const CGRect& rect = m_PanelRect[trace];
    const VAudioRegion& region = m_Region[trace];
    const WaveColors& colours = GetWaveColors(trace);
    const bool dub = trace == kDubTrace;
    const double baseline = rect.origin.y + rect.size.height + 1;
    const double T = m_dTraceStart, o = region.offset, z = m_dZoom;
    if (!(z > 0)) return;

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
    int colourUntil = INT32_MIN;  // the current segment's colour holds up to (not including) this pixel
    int blockEnd = INT32_MIN;
    while (pixel < last && (P - T) < m_dSpan) {
        int *values = nullptr, *positions = nullptr, *marks = nullptr;
        CPrePlotBlock* block = nullptr;
        const int n = m_Plot[trace].ReadCoordinates(P - o, m_dSpan - (P - T), last - pixel, &values, &positions, &marks,
                                                    &block);
        if (n <= 0) break;
        const int pairs = n / 2;
        for (int k = 0; k < pairs; ++k) {
            const int i = pixel + k;
            CComponentCode colour;
            if (i < left || i > right) {
                colour = colours.unselected;
                colourUntil = INT32_MIN;
            } else if (i < colourUntil) {
                colour = current;
            } else {
                int inBlock = -1;
                if (dub && m_pProtected != nullptr) inBlock = m_pProtected->InMarker(i);
                if (inBlock >= 0) {
                    colour = colours.protectedArea;
                    blockEnd = (*m_pProtected)[inBlock].GetEndPixel();
                    colourUntil = blockEnd;
                } else {
                    int32_t nextPixel = INT32_MAX;
                    const CWaypoint* w = m_pWaypoints != nullptr ? m_pWaypoints->GetWaypoint(track, i, &nextPixel) : nullptr;
                    colour = (w != nullptr && w->GetAlternate() != 0) ? colours.selected2 : colours.selected1;
                    colourUntil = nextPixel;
                    // A protected block starting before the next waypoint ends the run there.
                    if (dub && m_pProtected != nullptr) {
                        const int first = m_pProtected->FirstMarker(i);
                        if (first >= 0) colourUntil = std::min(colourUntil, (*m_pProtected)[first].GetStartPixel());
                    }
                    if (colourUntil <= i) colourUntil = i + 1;
                }
            }
            if (colour != current) {
                StrokeRun(cr, current);
                current = colour;
            }
            const double x = i + 0.5;
            cairo_move_to(cr, x, baseline - values[2 * k]);
            cairo_line_to(cr, x, baseline - values[2 * k + 1]);
        }
        m_Plot[trace].Unlock(block);
        pixel += pairs;
        P += pairs * z;
    }
    StrokeRun(cr, current);
    cairo_new_path(cr);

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
        for (int k = 0; k < drawn; ++k) {
            const int i = pixel + k;
            CComponentCode colour;
            if (i < left || i > right) colour = colours.unselected;
            else if (marks != nullptr && marks[k] != 0) colour = colours.protectedAlignedPath;
            else colour = colours.selected1;
            const double x = i + 0.5, y = baseline - values[2 * k + 1];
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
        if (drawn < pairs) break;
        pixel += pairs;
        P += pairs * z;
    }
    StrokeRun(cr, current);
    cairo_new_path(cr);
    KOA::RestoreState(cg);
}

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

// ---------------------------------------------------------------------------------------------
// Mouse
// ---------------------------------------------------------------------------------------------

namespace {

bool InRect(const CGRect& r, const CGPoint& p) {
    return p.x >= r.origin.x && p.x < r.origin.x + r.size.width && p.y >= r.origin.y && p.y < r.origin.y + r.size.height;
}

}  // namespace

bool CGraphZone::HelpTipForMarks(bool needGuide, bool needDub, const char* notAdvanced, const char* locked,
                                 const char* noGuide, const char* noDub, const char** helpTip) const {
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

bool CGraphZone::LeftButtonDown(CMouseContext* mouse, int flags, const CGPoint& point, const char** helpTip) {
    CUpdateContext* context = mouse->m_pContext;
    *helpTip = nullptr;
    m_pCapturedButton = nullptr;
    // 1-2. The buttons.
    for (CImageCtrl* b : {&m_ZoomPlus, &m_ZoomMinus, &m_ScrollLeft, &m_ScrollRight, &m_GuideDBPlus, &m_GuideDBMinus,
                          &m_DubDBPlus, &m_DubDBMinus, &m_GuideButton, &m_DubButton}) {
        mouse->SetStates(false, false);
        if (b->LeftButtonDown(mouse, point)) {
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
            if (std::abs(x - (int)l) <= 2) state = kDragGuideStart;
            else if (std::abs(x - (int)r) <= 2) state = kDragGuideEnd;
        }
        if (state != kDragNone) {
            if (m_pView != nullptr && m_pView->GetPathLock()) *helpTip = "HelpTip412";
            else startDrag(state);
        }
        return true;
    }
    // 5. The Dub panel: its edges, or the Dub itself.
    if (inDub) {
        m_nDragDownX = m_nDragCurrentX = x;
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
        if (HelpTipForMarks(true, true, "HelpTip413", "HelpTip414", "HelpTip416", "HelpTip415", helpTip)) return false;
        if (m_pWaypoints == nullptr) return false;
        RescaleWaypoints();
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
            if (x != m_nDragCurrentX) {
                m_nDragCurrentX = x;
                Invalidate(context);
            }
            break;
        case kDragDubMove:
            if (x != m_nDragCurrentX) {
                const double before = m_Region[kDubTrace].offset;
                MoveDub(context, before + (x - m_nDragCurrentX) * m_dZoom);
                if (m_Region[kDubTrace].offset != before) {
                    m_WaypointZone.Invalidate(context);
                    m_ProtectedZone.Invalidate(context);
                    m_PlayZone[0].Invalidate(context);
                    m_PlayZone[1].Invalidate(context);
                }
                m_nDragCurrentX = x;
            }
            break;
        case kDragWaypoint: {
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

bool CGraphZone::LeftButtonUp(CMouseContext* mouse, int flags, const CGPoint& point) {
    CUpdateContext* context = mouse->m_pContext;
    bool acted = false;
    const int32_t x = (int32_t)point.x;
    switch (m_nDragState) {
        case kDragNone:
            if (m_pCapturedButton != nullptr && m_pCapturedButton->LeftButtonUp(mouse, point)) {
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
            const int d = x - m_nDragDownX;
            if (d != 0) InvalidatePanel(context, trace);
            const VAudioRegion& r = m_Region[trace];
            const double moved = d * m_dZoom;
            SetSelection(context, trace, startEdge ? r.start + moved : r.start, startEdge ? r.end : r.end + moved);
            Invalidate(context);
            break;
        }
        case kDragWaypoint:
            m_WaypointZone.OnLButtonUp(context, flags, point);
            break;
        case kDragProtected:
            m_ProtectedZone.OnLButtonUp(context, flags, point);
            if (m_pWaypoints != nullptr && m_pProtected != nullptr) m_pWaypoints->RemoveFromProtectedBlocks(m_pProtected);
            Invalidate(context);
            break;
        case kDragGuidePlay:
        case kDragDubPlay: {
            const int t = m_nDragState == kDragGuidePlay ? kGuideTrace : kDubTrace;
            m_PlayZone[t].OnLButtonUp(context, flags, point);
            m_bPlayEdgesShown[t] = false;
            Invalidate(context);
            break;
        }
        case kDragScroll:
            m_ScrollZone.OnLButtonUp(context, flags, point, &m_ScrollBar);
            Invalidate(context);
            break;
        default:
            break;
    }
    m_nDragState = kDragNone;
    m_pCapturedButton = nullptr;
    mouse->SetCapture(nullptr);
    return acted;
}

void CGraphZone::AllMouseMoves(CUpdateContext* context, const CGPoint& point) {
    m_WaypointZone.AllMouseMoves(context, point, m_pWaypoints);
    m_ProtectedZone.AllMouseMoves(context, point, m_pProtected);
    m_PlayZone[kGuideTrace].AllMouseMoves(context, point, m_pPlay[kGuideTrace]);
    m_PlayZone[kDubTrace].AllMouseMoves(context, point, m_pPlay[kDubTrace]);
}

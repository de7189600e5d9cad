// CGraphZone: the editor's three-trace graph (Guide above, Dub below, the Aligned Dub drawn
// over the Guide) as a model: the traces' regions, their placement on a common time line, the
// zoom and scroll state, the capture target (Guide or Dub button), the change flags the editor
// reads, and the limits and scales it gives the waypoint, protected-block and playback-range
// lists.
//
// Units: every position is a feature frame (100 per second) on the common time line; a region's
// `offset` is the time-line position of its store's first frame, `start`/`end` the selection
// relative to that, `length` the store's frame count.  Screen coordinates have a top-left origin.
//
// Placement: once both traces are attached, the Dub's offset is moved so that its selection
// starts where the Guide's does.  The process object reads the moved regions back through
// GetWaveform (through the editor, CDubsmithProcess::GrabFilterRegions) and carries the shift to
// its audio regions.
//
// The methods below are grouped by what they serve; the drawing is defined in
// GraphZoneDrawing.cpp, the mouse in GraphZoneMouse.cpp, the rest in CGraphZone.cpp.
//
// Drawing: Update draws both panels (one bar per pixel column from the plot caches, coloured by
// selection, waypoint segment and protected block), the Aligned trace as a line over the Guide
// panel, the editing strips, the scroll bar and the ten buttons.  Only the update rectangle given
// with SetUpdateRect is drawn.  The mouse protocol (LeftButtonDown, MouseMove, LeftButtonUp)
// takes view points and turns them into the same model operations (selections, zoom, scroll,
// marks) a host can call directly.
#pragma once

#include <cstdint>

#include "gui/CoreGraphics.h"
#include "gui/ImageCtrl.h"
#include "gui/MarkerZones.h"
#include "gui/PlotCache.h"
#include "gui/ScrollBar.h"
#include "gui/drawing/Colours.h"
#include "lists/MarkScales.h"
#include "core/VAudioRegion.h"
#include "host/ProcessEditor.h"

class CDubsmithView;
class CFilterFile;
class CPathFile;
class CUpdateContext;
class CWaypoints;
class CProtectedAreaMarkers;
class CPlayAreaMarkers;


// The time-range table: seconds visible, tick step, label format.
struct GraphTimeRange {
    double seconds;
    double tickStep;
    const char* format;
};
inline constexpr int kTimeRangeCount = 11;
extern const GraphTimeRange kGraphTimeRanges[kTimeRangeCount];
// Vertical zoom table, percent.
inline constexpr int kVerticalZoomCount = 6;
extern const long kVerticalZoomPercent[kVerticalZoomCount];

// The eight colour codes of one trace.
struct WaveColors {
    CComponentCode selected1, selected2, unselected, protectedArea, protectedAlignedPath, protectedAreaWaypoint,
        protectedAreaBackground, protectedAreaEdge;
};

// What the current mouse drag does.
enum GraphDrag : int32_t {
    kDragNone = 0,
    kDragGuideStart = 1,
    kDragGuideEnd = 2,
    kDragDubStart = 3,
    kDragDubEnd = 4,
    kDragDubMove = 5,
    kDragWaypoint = 6,
    kDragProtected = 7,
    kDragGuidePlay = 8,
    kDragDubPlay = 9,
    kDragScroll = 10,
};

// The graph's buttons.
enum class GraphButton : int32_t {
    GuideDBPlus,
    GuideDBMinus,
    DubDBPlus,
    DubDBMinus,
    Guide,
    Dub,
    ZoomPlus,
    ZoomMinus,
    ScrollLeft,
    ScrollRight,
    Count
};

class CGraphZone {
public:
    CGraphZone();
    ~CGraphZone();
    CGraphZone(const CGraphZone&) = delete;
    CGraphZone& operator=(const CGraphZone&) = delete;

    // ---- set-up and layout ----
    // Keeps the view and the mark lists (not owned) and sets the Guide/Dub buttons from the
    // capture target.
    void Attach(CUpdateContext* context, CDubsmithView* view, CWaypoints* waypoints, CProtectedAreaMarkers* blocks,
                CPlayAreaMarkers* guidePlay, CPlayAreaMarkers* dubPlay);
    // Forgets the view and the mark lists.
    void Detach();
    bool IsAttached() const { return m_pView != nullptr; }

    // Layout.  The view uses margins 18, 141, 8, 14 (top, bottom, left, right); with its
    // 625 x 350 bounds the Guide panel is 31, 61, 91, 591 and the Dub panel 122, 61, 182, 591.
    void SetMargins(short top, short bottom, short left, short right);
    // A null bounds keeps the frame and recomputes the rest.
    void Resize(CUpdateContext* context, const Rect* bounds);

    // Frames per second of the traces (100 once the view sets it) and the marks' view width.
    void SetSampleRate(long rate, double scaleWidth);
    long GetSampleRate() const { return (long)m_nRate; }
    void SetTraceStart(double traceStart) { m_dTraceStart = traceStart; }
    double GetTraceStart() const { return m_dTraceStart; }

    // ---- the traces ----
    // Attaches the Guide (trace 0) or Dub (trace 1) trace: records `changed` as the trace's change
    // flag, copies the region, places both traces on the time line, and, with `placeStart`, moves
    // the visible start to the selections.  `store` may be null (a trace without features).
    void AddWaveform(CUpdateContext* context, GraphTrace trace, const VAudioRegion* region, CFilterFile* store,
                     int band, bool changed, bool placeStart);
    // Attaches the Aligned trace drawn from `path` over the Dub store's frames dubStart..dubEnd;
    // with no path or no store the Aligned trace is detached instead.
    void AddWaveform(CUpdateContext* context, CPathFile* path, CFilterFile* dubStore, const VAudioRegion* region,
                     int band, CProtectedAreaMarkers* blocks, long dubStart, long dubEnd);
    // Detaches a trace and marks it changed.
    void DetachWaveform(CUpdateContext* context, GraphTrace trace);
    void DetachAligned(CUpdateContext* context);

    // Copies a trace's region (Guide or Dub).
    void GetWaveform(GraphTrace trace, VAudioRegion* region) const;
    const VAudioRegion& GetAlignedRegion() const { return m_AlignedRegion; }
    bool HasWaveform(GraphTrace trace) const { return m_bAttached[trace]; }
    bool IsAlignedAttached() const { return m_bAlignedAttached; }

    // ---- selections and the capture target ----
    // Whether the user moved that selection's edges (or the trace was re-added as changed).
    bool GetChange(GraphTrace trace) const { return m_bChanged[trace]; }
    void SetChange(GraphTrace trace, bool changed) { m_bChanged[trace] = changed; }

    // The result of dragging a selection's edges to `start` and `end` (frames relative to the
    // trace's offset): start and end are exchanged when reversed, end is limited to the trace's
    // length and start to at least -offset when the offset is negative; the change flag is set
    // and the marks' limits follow.  Nothing happens for a trace that is not attached.
    void SetSelection(CUpdateContext* context, GraphTrace trace, double start, double end);
    // The result of dragging the Dub along the time line: its offset becomes `offset`, kept within
    // timeline start .. timeline end - Dub length.
    void MoveDub(CUpdateContext* context, double offset);

    // The capture target: true when the next capture becomes the Guide (the Guide button down).
    bool GetCaptureTarget() const { return m_bCaptureGuide; }
    // What the Guide and Dub buttons do.
    void SetCaptureTarget(CUpdateContext* context, bool guide);

    // ---- band, zoom and scrolling ----
    void SetBand(CUpdateContext* context, int band);
    int GetBand() const { return m_nBand; }
    // Zoom steps 0..10 of the time-range table (limited to that range).
    void SetTimeRange(CUpdateContext* context, int index);
    int GetTimeRange() const { return m_nTimeRange; }
    // The visible span in seconds: the time-range entry's, or the free span ZoomAt and ZoomToFit
    // set (which may lie between entries or beyond the last, up to the whole time line).
    double GetSpanSeconds() const;
    double GetLongestSpanSeconds() const;
    // Shows `seconds` (0.05 s up to GetLongestSpanSeconds) keeping the time-line frame under view
    // x `anchorX` where it is, to the pixel; an x outside the panels anchors the panels' middle.
    void ZoomAt(CUpdateContext* context, double seconds, double anchorX);
    // Shows both selections whole, whatever their length, with a small margin.
    void ZoomToFit(CUpdateContext* context);
    // Scrolls by `frames` of the time line, within it.
    void ScrollBy(CUpdateContext* context, double frames);
    // The first visible frame becomes `start` (kept within the time line, in whole pixels).
    void ShowFrom(CUpdateContext* context, double start);
    // The time-line frame under a view x.
    double TimelineAt(double x) const;
    // The preview's play cursor, a time-line frame drawn as a line across both panels; negative
    // for none.
    void SetPlayCursor(CUpdateContext* context, double frame);
    double GetPlayCursor() const { return m_dPlayCursor; }
    void SetYScale(CUpdateContext* context, long guidePercent, long dubPercent);
    long GetYScale(GraphTrace trace) const { return trace == kGuideTrace ? m_nGuidePercent : m_nDubPercent; }

    void Scroll(CUpdateContext* context, double position);
    void TraceStart(CUpdateContext* context, double x);
    int TraceToScroll(double x) const;
    void AdjustScroll(CUpdateContext* context);

    // What a click on a graph button does (zoom steps, a page of scrolling, vertical zoom
    // steps, the capture target).
    void ActOnButton(CUpdateContext* context, GraphButton button);
    int GetVerticalZoomIndex(GraphTrace trace) const { return m_nVerticalZoomIndex[trace]; }

    // ---- drawing (GraphZoneDrawing.cpp) ----
    // The area the next Update draws (the whole view when never set).
    void SetUpdateRect(const CGRect& rect) { m_UpdateRect = rect; }
    void Update(CUpdateContext* context);
    // Whether a playback strip is being dragged (its range's edges then show in the panel).
    void SetPlayEdgesShown(int trace, bool shown) { m_bPlayEdgesShown[trace] = shown; }
    bool GetPlayEdgesShown(int trace) const { return m_bPlayEdgesShown[trace]; }

    // ---- mouse (GraphZoneMouse.cpp) ----
    // A mouse-down in the graph: true when the graph took it; *helpTip receives a tip to show
    // (or stays null).
    bool LeftButtonDown(CMouseContext* mouse, int flags, const CGPoint& point, const char** helpTip);
    void MouseMove(CMouseContext* mouse, int flags, const CGPoint& point);
    // True when a button acted.
    bool LeftButtonUp(CMouseContext* mouse, int flags, const CGPoint& point);
    // A move with no button down: the strips show the mark under the pointer.
    void AllMouseMoves(CUpdateContext* context, const CGPoint& point);
    GraphDrag GetDragState() const { return m_nDragState; }
    int GetDragCurrentX() const { return m_nDragCurrentX; }

    // ---- the marks' scales and strips ----
    void RescaleWaypoints();
    void RescaleMarkers();
    void RescalePlayMarkers();
    void UpdateAfterChangeOfWaypoints(CUpdateContext* context);
    void UpdateAfterChangeOfMarkers(CUpdateContext* context);
    void UpdateGraphs(CUpdateContext* context);
    const CWaypointScales& GetWaypointScales() const { return m_WaypointScales; }
    const CProtectedAreaScale& GetProtectedScale() const { return m_ProtectedScale; }
    const CPlayAreaScale& GetPlayScale(GraphTrace trace) const { return m_PlayScales[trace]; }

    // ---- geometry and state, for the drawing, the view and the tests ----
    const CGRect& GetFrame() const { return m_Frame; }
    const CGRect& GetPanelRect(GraphTrace trace) const { return m_PanelRect[trace]; }
    double GetZoom() const { return m_dZoom; }
    double GetVisibleSpan() const { return m_dSpan; }
    double GetTimelineStart() const { return m_dTimelineStart; }
    double GetTimelineEnd() const { return m_dTimelineEnd; }
    double GetScrollPositions() const { return m_dScrollPositions; }
    double GetScrollPage() const { return m_dScrollPage; }
    int GetScrollThumb() const { return (int)m_ScrollBar.GetThumb().GetPosition(); }
    const CScrollBar& GetScrollBar() const { return m_ScrollBar; }
    const CScrollBarScale& GetScrollScale() const { return m_ScrollScale; }
    const CScrollBarZone& GetScrollBarZone() const { return m_ScrollZone; }
    bool InZone(const CGPoint* point) const;
    void GetSelectMargins(const VAudioRegion* region, const CGRect* rect, float* left, float* right) const;
    void GetTopBottom(GraphTrace trace, short* top, short* bottom) const;
    void GetLeftRight(short* left, short* right) const;

    // ---- parts: the buttons, the traces' plot caches, the editing strips ----
    CImageCtrl& GetGuideButton() { return m_GuideButton; }
    CImageCtrl& GetDubButton() { return m_DubButton; }
    CImageCtrl& GetButton(GraphButton button);

    CPrePlotArray& GetPlot(GraphTrace trace) { return m_Plot[trace]; }
    CPrePlotArray& GetAlignedPlot() { return m_AlignedPlot; }
    const CWaypointZone& GetWaypointZone() const { return m_WaypointZone; }
    const CProtectedAreaZone& GetProtectedZone() const { return m_ProtectedZone; }
    const CPlayAreaZone& GetPlayZone(GraphTrace trace) const { return m_PlayZone[trace]; }
    static const WaveColors& GetWaveColors(int trace);  // 0 Guide, 1 Dub, 2 Aligned

private:
    // Drawing.
    // The columns a trace starting at time-line position `o` is drawn in: the first one and its
    // time-line position, and the one to stop before, inside the update rectangle widened by
    // `margin` pixels.  False when the trace starts right of the visible span.
    bool PlotColumns(const CGRect& rect, double o, int margin, int* pixel, double* P, int* last) const;
    void FilterPlot(CUpdateContext* context, GraphTrace trace);
    void AlignedFilterPlot(CUpdateContext* context);
    void DrawPlayEdges(CUpdateContext* context, GraphTrace trace);
    // Mouse.
    bool HelpTipForMarks(bool needGuide, bool needDub, const char* notAdvanced, const char* locked,
                         const char* noGuide, const char* noDub, const char** helpTip) const;
    // Layout, placement and scales.
    void LayOutZones(CUpdateContext* context);
    void ApplyYScales(CUpdateContext* context);
    void HandAxisContext(CUpdateContext* context);
    void PlaceTraces(CUpdateContext* context);
    void ApplyMarkLimits();
    void RecomputeTimeRange(CUpdateContext* context, int index);
    void ApplySpan(CUpdateContext* context, double seconds);
    void PlaceAt(CUpdateContext* context, double frame, double x);
    void DrawPlayCursor(CUpdateContext* context);
    void UpdateScales();
    void InvalidatePanel(CUpdateContext* context, GraphTrace trace) const;
    void Invalidate(CUpdateContext* context) const;

    CGRect m_Frame;
    short m_nMarginTop = 0, m_nMarginBottom = 0, m_nMarginRight = 0, m_nMarginLeft = 0;
    bool m_bCaptureGuide = true;
    CDubsmithView* m_pView = nullptr;
    CGRect m_PanelRect[2];
    int m_nVerticalZoomIndex[2] = {0, 0};
    CImageCtrl m_GuideButton, m_DubButton;
    CImageCtrl m_ZoomPlus, m_ZoomMinus, m_ScrollLeft, m_ScrollRight;
    CScrollBarZone m_ScrollZone;
    CScrollBar m_ScrollBar;
    CScrollBarScale m_ScrollScale;
    double m_dScrollPage = 0.0;
    double m_dScrollStep = 3.0;
    double m_dScrollPositions = 1.0;
    CImageCtrl m_GuideDBPlus, m_GuideDBMinus, m_DubDBPlus, m_DubDBMinus;
    CImageCtrlList m_Buttons;
    int m_nBand = 1;
    int64_t m_nRate = 1;
    double m_dTimeCodeFrameRate = 25.0;
    bool m_bDropFrame = false;
    double m_dScaleWidth = 1.0;
    VAudioRegion m_Region[2];       // Guide, Dub
    VAudioRegion m_AlignedRegion;
    CFilterFile* m_pStore[2] = {nullptr, nullptr};
    CPathFile* m_pAlignedPath = nullptr;
    CFilterFile* m_pAlignedStore = nullptr;
    long m_nAlignedDubStart = 0, m_nAlignedDubEnd = 0;
    bool m_bAttached[2] = {false, false};
    CPrePlotArray m_Plot[2];
    CPrePlotArray m_AlignedPlot;
    double m_dTimelineStart = 0.0;
    double m_dTimelineEnd = 1.0;
    double m_dZoom = 1.0;
    double m_dTraceStart = 0.0;
    double m_dSpan = 0.0;
    int m_nTimeRange = 7;
    double m_dFreeSeconds = 0.0;  // 0: the span of the time-range entry
    double m_dPlayCursor = -1.0;
    bool m_bAlignedAttached = false;
    bool m_bChanged[2] = {true, true};
    long m_nGuidePercent = 150;
    long m_nDubPercent = 150;
    CWaypointScales m_WaypointScales;
    CWaypoints* m_pWaypoints = nullptr;
    CProtectedAreaScale m_ProtectedScale;
    CProtectedAreaMarkers* m_pProtected = nullptr;
    CPlayAreaScale m_PlayScales[2];
    CPlayAreaMarkers* m_pPlay[2] = {nullptr, nullptr};
    CWaypointZone m_WaypointZone;
    CProtectedAreaZone m_ProtectedZone;
    CPlayAreaZone m_PlayZone[2];
    GraphDrag m_nDragState = kDragNone;
    int32_t m_nDragDownX = 0;
    int32_t m_nDragCurrentX = 0;
    bool m_bPlayEdgesShown[2] = {false, false};
    CGRect m_UpdateRect = CGRectMake(0, 0, 625, 350);
    CImageCtrl* m_pCapturedButton = nullptr;
};

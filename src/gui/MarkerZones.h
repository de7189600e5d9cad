// The marker editing zones: the strips under and beside the graph in which the user adds, drags
// and deletes waypoints, protected blocks and playback ranges with the mouse.
//
// Each zone knows its rectangle, draws itself, hit-tests its handles and carries out the edits
// on the mark lists it is given (the graph owns the lists' holder, the process object, and
// applies the refusals of advanced mode, path lock and missing audio before a zone sees a click).
// Pixels are view x coordinates; positions are feature frames converted by the marks' scales.
// Hit tests scan the marks from the last to the first and return the first hit.
#pragma once

#include <cstdint>

#include "gui/ImageCtrl.h"
#include "gui/Zone.h"
#include "gui/drawing/Colours.h"
#include "lists/AreaMarkers.h"
#include "lists/Waypoints.h"

class CGraphZone;

inline constexpr int kControlFlag = 0x1000;

// Which part of a playback range the mouse holds.
enum MarkerComponent : int32_t { kMarkerStart = 0, kMarkerEnd = 1, kMarkerBar = 2 };

class CMarkerZoneBase : public CZone {
public:
    void SetMargins(short top, short bottom, short left, short right) {
        m_Margins.top = top;
        m_Margins.bottom = bottom;
        m_Margins.left = left;
        m_Margins.right = right;
    }
    // The zone becomes `outer` shrunk by its margins.
    void Resize(CUpdateContext* context, const CGRect& outer) { CZone::Resize(context, m_Margins.Apply(outer)); }
    void SetCursor(const CGPoint&) {}
    bool IsDragging() const { return m_nDragIndex >= 0; }
    int GetDragIndex() const { return m_nDragIndex; }
    int GetHoverIndex() const { return m_nHoverIndex; }

protected:
    static bool InRect(const CGRect& r, const CGPoint& p) {
        return p.x >= r.origin.x && p.x < r.origin.x + r.size.width && p.y >= r.origin.y &&
               p.y < r.origin.y + r.size.height;
    }

    ZoneMargins m_Margins;
    int32_t m_nDragIndex = -1;
    int32_t m_nHoverIndex = -1;
    CGPoint m_LastPoint{-1, -1};
};

class CWaypointZone : public CMarkerZoneBase {
public:
    void Attach();
    void Detach() override;

    CGRect GuideHandle(int32_t pixel) const { return CGRectMake(pixel - 4, m_Rect.origin.y + 2, 9, 13); }
    CGRect DubHandle(int32_t pixel) const {
        return CGRectMake(pixel - 4, m_Rect.origin.y + m_Rect.size.height - 1 - 13, 9, 13);
    }

    // Index of the waypoint whose handle is under the point (its track in *track), or -1.  With
    // a `slack`, a handle within that many pixels of the point (the nearest) counts too.
    int AtWaypoint(const CWaypoints* list, const CGPoint& point, WaypointTrack* track, int slack = 0) const;
    // Adds a waypoint on the Dub track at the point's x unless the point is on a handle or inside
    // a protected block.  True when one was added.
    bool AddWaypoint(CWaypoints* list, const CWaypointScales* scales, const CProtectedAreaMarkers* blocks,
                     const CGPoint& point);
    bool DeleteWaypoint(CWaypoints* list, const CGPoint& point);

    // A click in the zone (the graph has applied its refusals): Control deletes, a handle starts a
    // drag, elsewhere a waypoint is added and whatever handle is then under the pointer dragged.
    // True when a drag started.
    bool OnLButtonDown(CUpdateContext* context, int flags, const CGPoint& point, CWaypoints* list,
                       const CWaypointScales* scales, const CProtectedAreaMarkers* blocks, CGraphZone* graph);
    // Moves the dragged handle to x, held within minX .. maxX.
    void OnMouseMove(CUpdateContext* context, int flags, const CGPoint& point, CWaypoints* list,
                     const CWaypointScales* scales, CGraphZone* graph, int32_t minX, int32_t maxX);
    void OnLButtonUp(CUpdateContext* context, int flags, const CGPoint& point);
    void AllMouseMoves(CUpdateContext* context, const CGPoint& point, const CWaypoints* list);

    // The zone is moving a waypoint's Dub handle.
    bool IsDraggingDub() const { return m_nDragIndex >= 0 && m_nDragTrack == Dub; }
    WaypointTrack GetDragTrack() const { return m_nDragTrack; }

    void Update(CUpdateContext* context, const CWaypoints* list, const CProtectedAreaMarkers* blocks,
                CComponentCode blockFill, CComponentCode blockLine) const;

private:
    WaypointTrack m_nDragTrack = Guide;
    WaypointTrack m_nHoverTrack = Guide;
    CImageCtrlStates m_GuideHandle, m_DubHandle, m_Background;
};

class CProtectedAreaZone : public CMarkerZoneBase {
public:
    void Attach();
    void Detach() override;

    CGRect Handle(int32_t pixel) const {
        return CGRectMake(pixel - 5, m_Rect.origin.y + m_Rect.size.height - 15, 10, 15);
    }
    int AtMarker(const CProtectedAreaMarkers* list, const CGPoint& point, bool* isStart) const;
    // Adds a one-pixel block at the point's x (nothing inside a block); the index or -1.
    int AddMarker(CProtectedAreaMarkers* list, const CProtectedAreaScale* scale, const CGPoint& point,
                  bool* dragStart);
    bool DeleteMarker(CProtectedAreaMarkers* list, const CGPoint& point);

    bool OnLButtonDown(CUpdateContext* context, int flags, const CGPoint& point, CProtectedAreaMarkers* list,
                       const CProtectedAreaScale* scale, CWaypoints* waypoints, CGraphZone* graph);
    void OnMouseMove(CUpdateContext* context, int flags, const CGPoint& point, CProtectedAreaMarkers* list,
                     const CProtectedAreaScale* scale, CGraphZone* graph);
    void OnLButtonUp(CUpdateContext* context, int flags, const CGPoint& point);
    void AllMouseMoves(CUpdateContext* context, const CGPoint& point, const CProtectedAreaMarkers* list);
    bool IsDragStart() const { return m_bDragStart; }

    void Update(CUpdateContext* context, const CProtectedAreaMarkers* list) const;

private:
    bool m_bDragStart = false;
    CImageCtrlStates m_Handle, m_Background;
};

class CPlayAreaZone : public CMarkerZoneBase {
public:
    // `background` names the strip's image ("GuidePlayBackground" or "DubPlayBackground");
    // `trace` is the graph trace whose range the strip edits (0 Guide, 1 Dub).
    void Attach(const char* background, int trace);
    void Detach() override;
    void Resize(CUpdateContext* context, const CGRect& outer, int32_t offset) {
        m_nOffset = offset;
        CMarkerZoneBase::Resize(context, outer);
    }

    double HandleTop() const { return m_Rect.origin.y + m_Rect.size.height + m_nOffset - 11; }
    CGRect StartHandle(int32_t pixel) const { return CGRectMake(pixel - 16, HandleTop(), 16, 11); }
    CGRect EndHandle(int32_t pixel) const { return CGRectMake(pixel, HandleTop(), 16, 11); }
    CGRect Bar(int32_t start, int32_t end) const { return CGRectMake(start, HandleTop(), end - start, 11); }

    int AtMarker(const CPlayAreaMarkers* list, const CGPoint& point, MarkerComponent* component) const;
    // Replaces the strip's range by a one-pixel range at the point's x (nothing inside a range).
    int AddMarker(CPlayAreaMarkers* list, const CPlayAreaScale* scale, const CGPoint& point, bool* dragStart);
    bool DeleteMarker(CPlayAreaMarkers* list, const CGPoint& point);

    bool OnLButtonDown(CUpdateContext* context, int flags, const CGPoint& point, CPlayAreaMarkers* list,
                       const CPlayAreaScale* scale, CGraphZone* graph);
    void OnMouseMove(CUpdateContext* context, int flags, const CGPoint& point, CPlayAreaMarkers* list,
                     const CPlayAreaScale* scale, CGraphZone* graph);
    void OnLButtonUp(CUpdateContext* context, int flags, const CGPoint& point);
    void AllMouseMoves(CUpdateContext* context, const CGPoint& point, const CPlayAreaMarkers* list);
    MarkerComponent GetDragComponent() const { return m_nDragComponent; }

    void Update(CUpdateContext* context, const CPlayAreaMarkers* list) const;

private:
    MarkerComponent m_nDragComponent = kMarkerStart;
    int64_t m_nMoveStart = 0, m_nMoveEnd = 0;  // start - grabbed position, end - grabbed position
    int32_t m_nOffset = 0;
    int m_nTrace = 0;
    CImageCtrlStates m_StartHandle, m_EndHandle, m_Background;
};

// CZone: a rectangle of the editor that draws itself and takes the mouse (the marker strips, the
// scroll bar).
#pragma once

#include "gui/CoreGraphics.h"

class CUpdateContext;

class CZone {
public:
    virtual ~CZone() = default;
    virtual void Detach() {}
    virtual bool InZone(const CGPoint* point) const;

    bool Attach() { return true; }
    // Stores the rectangle and invalidates it.
    void Resize(CUpdateContext* context, const CGRect& rect);
    // Invalidates `rect`, or the zone's own rectangle when null.
    void Invalidate(CUpdateContext* context, const CGRect* rect = nullptr, bool all = false) const;
    const CGRect& GetRect() const { return m_Rect; }
    void Update(CUpdateContext*) {}
    void Content() {}

protected:
    CGRect m_Rect;
};

// Margins of a zone inside the rectangle it is resized to.
struct ZoneMargins {
    short top = 0, bottom = 0, left = 0, right = 0;
    // The rectangle shrunk by the margins: y = top edge + top margin, height = bottom edge -
    // bottom margin - 1 - y, x = left edge + left margin, width = right edge - right margin - x.
    CGRect Apply(const CGRect& outer) const;
};

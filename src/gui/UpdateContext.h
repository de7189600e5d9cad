// CUpdateContext: the handle through which any code asks the editor's NSView for a redraw.
//
// It is made on the stack for one call from the host (a notification, a draw, a mouse event)
// and bound to the view that received it (the window's NSView, DubsmithPro_View, which
// implements CRedrawTarget).  A context without a view (null) accepts every request and does
// nothing, which is what model code running without a window needs.
#pragma once

#include "gui/CoreGraphics.h"

// The NSView services the editor asks for through an update context.
class CRedrawTarget {
public:
    virtual ~CRedrawTarget() = default;
    virtual CGRect bounds() const = 0;
    virtual CGContextRef currentContext() const = 0;
    virtual void setNeedsDisplay() = 0;
    virtual void setNeedsDisplayInRect(const CGRect& rect) = 0;
};

class CUpdateContext {
public:
    explicit CUpdateContext(CRedrawTarget* view = nullptr) : m_pView(view) {}

    // A full redraw of the view.
    void UpdateWindow();
    // A redraw of one rectangle.
    void Invalidate(const CGRect& rect);
    void Invalidate(const Rect& rect);

    // The graphics port of the draw in progress (null outside a draw or without a window).
    CGContextRef GetCGContext() const;
    // The view's bounds; zero when there is no view.
    CGRect GetRect() const;

    // Mouse capture is the window system's business; these do nothing.
    void SetCapture() {}
    void ReleaseCapture() {}

private:
    CRedrawTarget* m_pView;
};

// CUpdateContext: the handle through which any code asks the editor's NSView for a redraw.
//
// It is made on the stack for one call from the host (a notification, a draw, a mouse event)
// and bound to the DubsmithPro_View that received it.  A context without a view (null) accepts
// every request and does nothing, which is what model code running without a window needs.
#pragma once

#include "gui/CoreGraphics.h"

class DubsmithPro_View;

class CUpdateContext {
public:
    explicit CUpdateContext(DubsmithPro_View* view = nullptr) : m_pView(view) {}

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

    DubsmithPro_View* GetNSView() const { return m_pView; }

private:
    DubsmithPro_View* m_pView;
};

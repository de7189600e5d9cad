// DubsmithPro_View: the editor's NSView.  It owns the editor (CDubsmithView) and the alignment
// process (CDubsmithProcess) of one plug-in window and forwards drawing to the editor.
//
// A window backend calls drawRect with its drawing context (a DsGraphicsContext wrapping its
// cairo_t, gui/drawing/DrawingKit.h; KOA::RenderEditorRect does it for an image surface) and the
// rectangle to repaint; a host without a window may call it with null to lay the editor out (which also loads the settings, if a preference store is
// installed).  Redraw requests from the editor arrive at the handler set with
// SetRedrawHandler (none by default: they are only counted).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "gui/CoreGraphics.h"
#include "gui/UpdateContext.h"

class CDubsmithProcess;
class CDubsmithView;
struct DubsmithBundle;

class DubsmithPro_View : public CRedrawTarget {
public:
    // initWithFrame: registers the bundle's images, creates the process object, then the editor
    // bound to it, and gives the process object the editor.
    DubsmithPro_View(const DubsmithBundle* bundle, CGRect frame);
    // Destroys the editor first (saving its settings), then the process object (deleting its
    // temporary files).
    ~DubsmithPro_View() override;
    DubsmithPro_View(const DubsmithPro_View&) = delete;
    DubsmithPro_View& operator=(const DubsmithPro_View&) = delete;

    CDubsmithProcess* GetProcess() const { return m_pProcess.get(); }
    CDubsmithView* GetView() const { return m_pView.get(); }

    // Lays the editor out on the first call, then draws it: the whole view, or only the dirty
    // rectangle when one is given (the context's clip should match it).
    void drawRect(CGContextRef context, const CGRect* dirty = nullptr);
    // The mouse, in view points with a top-left origin; modifiers hold 0x1000 for Control.
    void mouseDown(CGPoint point, int modifiers);
    void mouseDragged(CGPoint point, int modifiers);
    // A move with no button down (hover over the marks).
    void mouseMoved(CGPoint point, int modifiers);
    void mouseUp(CGPoint point, int modifiers);
    bool acceptsFirstMouse() const { return true; }
    bool isFlipped() const { return true; }
    // A settings-menu choice: the item's tag is a preset.
    void OnPresetMenuItem(int tag);

    // NSView services used through CUpdateContext.
    CGRect bounds() const override { return m_Bounds; }
    CGContextRef currentContext() const override { return m_pCurrentContext; }
    void setNeedsDisplay() override;
    void setNeedsDisplayInRect(const CGRect& rect) override;
    // Receives redraw requests; a null rectangle means the whole view.
    void SetRedrawHandler(std::function<void(const CGRect*)> handler) { m_RedrawHandler = std::move(handler); }
    uint64_t GetRedrawRequests() const { return m_nRedrawRequests; }

private:
    // The destructor releases the editor before the process object explicitly.
    std::unique_ptr<CDubsmithView> m_pView;
    std::unique_ptr<CDubsmithProcess> m_pProcess;
    bool m_fFirstDraw = true;
    CGRect m_Bounds;
    CGContextRef m_pCurrentContext = nullptr;
    std::function<void(const CGRect*)> m_RedrawHandler;
    uint64_t m_nRedrawRequests = 0;
};

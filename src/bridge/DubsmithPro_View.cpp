/*
 * Passes window events to the editor and the editor's redraw requests back to the window. Each
 * drawing, mouse or menu call builds a CUpdateContext around this object that lives only for that
 * call. The drawing context is held only while drawRect runs, and the first drawRect sets the view
 * port before it draws.
 */
#include "bridge/DubsmithPro_View.h"

#include "gui/CDubsmithView.h"
#include "gui/UpdateContext.h"
#include "host/CDubsmithProcess.h"
#include "gui/DubsmithBundle.h"

DubsmithPro_View::DubsmithPro_View(const DubsmithBundle* bundle, CGRect frame)
    : m_Bounds(CGRectMake(0, 0, frame.size.width, frame.size.height)) {
    SetImageCtrlBundle(bundle);
    m_pProcess = std::make_unique<CDubsmithProcess>();
    m_pView = std::make_unique<CDubsmithView>(m_pProcess.get());
    m_pProcess->SetView(m_pView.get());
    m_fFirstDraw = true;
}

DubsmithPro_View::~DubsmithPro_View() {
    // Without these explicit resets the members would go in reverse order of declaration, the
    // process object first, while the editor was constructed with a pointer to it.
    m_pView.reset();
    m_pProcess.reset();
}

void DubsmithPro_View::drawRect(CGContextRef context, const CGRect* dirty) {
    m_pCurrentContext = context;
    CUpdateContext update(this);
    if (m_fFirstDraw) {
        m_fFirstDraw = false;
        m_pView->SetViewPort(&update);
    }
    if (dirty != nullptr) {
        // MakeRect takes top, left, bottom, right, so y comes before x.
        Rect clip = MakeRect((int)dirty->origin.y, (int)dirty->origin.x, (int)(dirty->origin.y + dirty->size.height),
                             (int)(dirty->origin.x + dirty->size.width));
        m_pView->Draw(&update, &clip);
    } else {
        m_pView->Draw(&update, nullptr);
    }
    m_pCurrentContext = nullptr;
}

void DubsmithPro_View::mouseDown(CGPoint point, int modifiers) {
    CUpdateContext update(this);
    m_pView->LeftMouseButton(&update, modifiers, point);
}

void DubsmithPro_View::mouseDragged(CGPoint point, int modifiers) {
    CUpdateContext update(this);
    m_pView->MouseMove(&update, modifiers, point);
}

void DubsmithPro_View::mouseMoved(CGPoint point, int modifiers) {
    CUpdateContext update(this);
    m_pView->MouseMove(&update, modifiers, point);
}

void DubsmithPro_View::mouseUp(CGPoint point, int modifiers) {
    CUpdateContext update(this);
    m_pView->LeftButtonUp(&update, modifiers, point);
}

void DubsmithPro_View::OnPresetMenuItem(int tag) {
    CUpdateContext update(this);
    m_pView->SetPreset(&update, tag);
}

void DubsmithPro_View::setNeedsDisplay() {
    ++m_nRedrawRequests;
    if (m_RedrawHandler) m_RedrawHandler(nullptr);
}

// The handler receives the address of the caller's rectangle, so it must copy the value if it
// defers the repaint.
void DubsmithPro_View::setNeedsDisplayInRect(const CGRect& rect) {
    ++m_nRedrawRequests;
    if (m_RedrawHandler) m_RedrawHandler(&rect);
}

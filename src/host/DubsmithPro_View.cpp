#include "host/DubsmithPro_View.h"

#include "gui/CDubsmithView.h"
#include "gui/UpdateContext.h"
#include "host/CDubsmithProcess.h"
#include "host/DubsmithBundle.h"

namespace {
const DubsmithBundle* g_pImageBundle = nullptr;
}

void SetImageCtrlBundle(const DubsmithBundle* bundle) { g_pImageBundle = bundle; }
const DubsmithBundle* GetImageCtrlBundle() { return g_pImageBundle; }

DubsmithPro_View::DubsmithPro_View(const DubsmithBundle* bundle, CGRect frame)
    : m_Bounds(CGRectMake(0, 0, frame.size.width, frame.size.height)) {
    SetImageCtrlBundle(bundle);
    m_pProcess = std::make_unique<CDubsmithProcess>();
    m_pView = std::make_unique<CDubsmithView>(m_pProcess.get());
    m_pProcess->SetView(m_pView.get());
    m_fFirstDraw = true;
}

DubsmithPro_View::~DubsmithPro_View() {
    m_pView.reset();
    m_pProcess.reset();
}

void DubsmithPro_View::drawRect(CGContextRef context) {
    m_pCurrentContext = context;
    CUpdateContext update(this);
    if (m_fFirstDraw) {
        m_fFirstDraw = false;
        m_pView->SetViewPort(&update);
    }
    m_pView->Draw(&update, nullptr);
    m_pCurrentContext = nullptr;
}

void DubsmithPro_View::OnPresetMenuItem(int tag) {
    CUpdateContext update(this);
    m_pView->SetPreset(&update, tag);
}

void DubsmithPro_View::setNeedsDisplay() {
    ++m_nRedrawRequests;
    if (m_RedrawHandler) m_RedrawHandler(nullptr);
}

void DubsmithPro_View::setNeedsDisplayInRect(const CGRect& rect) {
    ++m_nRedrawRequests;
    if (m_RedrawHandler) m_RedrawHandler(&rect);
}

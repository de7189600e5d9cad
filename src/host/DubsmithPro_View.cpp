/*
 * Hosts one plug-in window: it builds the alignment process and the editor, links them to each
 * other, and passes each host event to the editor. Every draw, mouse or menu call wraps this view
 * in a fresh CUpdateContext that lives only for that call. Redraw requests go the other way, out
 * through an optional handler. Image lookup helpers share one process-wide bundle pointer.
 */
#include "host/DubsmithPro_View.h"

#include <sys/stat.h>
#include <unistd.h>

#include "gui/CDubsmithView.h"
#include "gui/UpdateContext.h"
#include "host/CDubsmithProcess.h"
#include "host/DubsmithBundle.h"

#include <cstdlib>

namespace {
// Not owned here; constructing another view replaces it for every reader.
const DubsmithBundle* g_pImageBundle = nullptr;
}

void SetImageCtrlBundle(const DubsmithBundle* bundle) { g_pImageBundle = bundle; }
const DubsmithBundle* GetImageCtrlBundle() { return g_pImageBundle; }

// An environment override wins if non-empty, then an existing folder beside the executable, then
// the build-time default, or an empty string without one.
std::string DefaultImageFolder() {
    if (const char* folder = std::getenv("DUBSMITH_IMAGES"); folder != nullptr && *folder) return folder;
    // An installed program finds its images beside it: PREFIX/bin/.. /share/dubsmith/images.
    char exe[4096];
    // readlink adds no terminator, so one byte is kept back for it.
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = '\0';
        std::string folder(exe);
        // Two cuts drop the program name and its folder: /opt/x/bin/app becomes /opt/x/bin, then
        // /opt/x.
        folder = folder.substr(0, folder.find_last_of('/'));
        folder = folder.substr(0, folder.find_last_of('/')) + "/share/dubsmith/images";
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return folder;
    }
#ifdef DS_DEFAULT_IMAGE_DIR
    return DS_DEFAULT_IMAGE_DIR;
#else
    return std::string();
#endif
}

DubsmithPro_View::DubsmithPro_View(const DubsmithBundle* bundle, CGRect frame)
    : m_Bounds(CGRectMake(0, 0, frame.size.width, frame.size.height)) {
    SetImageCtrlBundle(bundle);
    m_pProcess = std::make_unique<CDubsmithProcess>();
    m_pView = std::make_unique<CDubsmithView>(m_pProcess.get());
    m_pProcess->SetView(m_pView.get());
    m_fFirstDraw = true;
}

DubsmithPro_View::~DubsmithPro_View() {
    // The editor holds a raw pointer to the process, so it goes first.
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
        // MakeRect takes top, left, bottom, right: origin (10, 20) with size 30 by 40 gives 20,
        // 10, 60, 40.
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

// The handler gets null for the whole view; requests are counted even without a handler.
void DubsmithPro_View::setNeedsDisplay() {
    ++m_nRedrawRequests;
    if (m_RedrawHandler) m_RedrawHandler(nullptr);
}

void DubsmithPro_View::setNeedsDisplayInRect(const CGRect& rect) {
    ++m_nRedrawRequests;
    if (m_RedrawHandler) m_RedrawHandler(&rect);
}

/*
 * Draws image buttons and turns mouse events into clicks on them. CImageCtrl keeps its images in a
 * CImageCtrlStates under the state number, and both drawing and hit-testing go through that
 * lookup, so clicks follow the image's opaque pixels. A press runs LeftButtonDown, MouseMove and
 * LeftButtonUp with the same CMouseContext, whose latch and toggle flags must be set before the
 * press. These handlers change just the drawn state; committing the current state takes a call to
 * SetState or CImageRadioGroup::Select once LeftButtonUp has returned true.
 */
#include "gui/ImageCtrl.h"

#include <cairo.h>

#include <algorithm>

#include "gui/UpdateContext.h"
#include "gui/drawing/DrawingKit.h"

// ---------------------------------------------------------------------------------------------
// States
// ---------------------------------------------------------------------------------------------

CImageCtrlState::CImageCtrlState(uint64_t key, const char* maskName, const char* imageName) : m_nKey(key) {
    cairo_surface_t* image = KOA::LoadImage(imageName);
    cairo_surface_t* mask = KOA::LoadImage(maskName);
    if (image != nullptr && mask != nullptr) {
        // Only the mask's shape of the image shows, for drawing and for hit-testing alike.
        m_pImage = KOA::MaskImage(image, mask);
        // The masked surface belongs to this state and the destructor frees it; a surface from the
        // image cache must not be destroyed here.
        m_bOwned = true;
    } else {
        m_pImage = image;  // kept by the image cache
    }
}

CImageCtrlState::~CImageCtrlState() {
    if (m_bOwned && m_pImage != nullptr) cairo_surface_destroy(m_pImage);
}

void CImageCtrlState::Draw(CGContextRef context, const CGRect& rect) const { KOA::DrawImage(context, m_pImage, rect); }

bool CImageCtrlState::InCtrl(const CGRect& rect, const CGPoint& point) const {
    if (m_pImage == nullptr) return false;
    double x = point.x - rect.origin.x, y = point.y - rect.origin.y;
    if (x < 0 || y < 0 || x >= rect.size.width || y >= rect.size.height) return false;
    const int w = KOA::ImageWidth(m_pImage), h = KOA::ImageHeight(m_pImage);
    // Scales the point into image pixels when the two sizes differ: with a 40-pixel image in a
    // 20-wide rectangle, x = 5 tests column 10.
    if (rect.size.width > 0 && w != rect.size.width) x = x * w / rect.size.width;
    if (rect.size.height > 0 && h != rect.size.height) y = y * h / rect.size.height;
    return KOA::IsOpaqueAt(m_pImage, x, y);
}

void CImageCtrlStates::AddState(uint64_t key, const char* maskName, const char* imageName) {
    if (FindState(key) != nullptr) return;
    m_States.push_back(std::make_unique<CImageCtrlState>(key, maskName, imageName));
}

const CImageCtrlState* CImageCtrlStates::FindState(uint64_t key) const {
    for (const auto& s : m_States)
        if (s->GetKey() == key) return s.get();
    return nullptr;
}

bool CImageCtrlStates::Draw(uint64_t key, CGContextRef context, const CGRect& rect) const {
    const CImageCtrlState* s = FindState(key);
    if (s == nullptr) return false;
    s->Draw(context, rect);
    return true;
}

bool CImageCtrlStates::InCtrl(uint64_t key, const CGRect& rect, const CGPoint& point) const {
    const CImageCtrlState* s = FindState(key);
    return s != nullptr && s->InCtrl(rect, point);
}

// ---------------------------------------------------------------------------------------------
// Controls
// ---------------------------------------------------------------------------------------------

void CImageCtrl::SetCtrlRect(const CGRect& rect) {
    // The far edges are truncated after the addition, not the size itself: x 10.6 with width 20.6
    // gives left 10 and right 31.
    m_Rect = MakeRect((int)rect.origin.y, (int)rect.origin.x, (int)(rect.origin.y + rect.size.height),
                      (int)(rect.origin.x + rect.size.width));
}

void CImageCtrl::SetStates(const char* maskName, const char* up, const char* down, const char* disabled,
                           const char* disabledDown) {
    const char* names[4] = {up, down, disabled, disabledDown};
    for (uint64_t s = 0; s < 4; ++s)
        if (names[s] != nullptr) AddState(s, maskName, names[s]);
}

void CImageCtrl::Enable(CUpdateContext* context) {
    if (m_bEnabled) return;
    m_bEnabled = true;
    Invalidate(context);
}

void CImageCtrl::Disable(CUpdateContext* context) {
    if (!m_bEnabled) return;
    m_bEnabled = false;
    Invalidate(context);
}

int32_t CImageCtrl::GetVisibleState() const {
    if (m_bEnabled) return m_nDrawnState;
    // Takes the current state, not the drawn one, so a press cut short by disabling does not leave
    // the disabled look down.
    return m_nState == 1 ? 3 : 2;
}

uint64_t CImageCtrl::GetDrawKey() const {
    if (m_bEnabled) return (uint64_t)m_nDrawnState;
    if (m_nState == 1 && m_States.FindState(3) != nullptr) return 3;
    return 2;
}

void CImageCtrl::Draw(CGContextRef context) const { m_States.Draw(GetDrawKey(), context, GetCGRect()); }

bool CImageCtrl::HitState(int32_t state, const CGPoint& point) const {
    return m_States.InCtrl((uint64_t)state, GetCGRect(), point);
}

bool CImageCtrl::InCtrl(const CGPoint& point, int32_t state) const { return m_bEnabled && HitState(state, point); }

bool CImageCtrl::Refuses(CMouseContext* mouse, const CGPoint& point) const {
    if (!m_bEnabled) return true;
    (void)point;
    // A control that is already down ignores the press, as a radio button should, unless the
    // context marks the click as a toggle.
    return m_nState == 1 && !mouse->m_bToggle;
}

bool CImageCtrl::LeftButtonDown(CMouseContext* mouse, const CGPoint& point) {
    if (Refuses(mouse, point) || !HitState(0, point)) return false;
    m_nDrawnState = 1;
    mouse->m_bInside = true;
    Invalidate(mouse->m_pContext);
    return true;
}

bool CImageCtrl::MouseMove(CMouseContext* mouse, const CGPoint& point) {
    if (Refuses(mouse, point)) return false;
    // Entering is tested on the up image and leaving on the down image, the one shown at that
    // moment, and m_bInside limits redraws to the crossings.
    if (!mouse->m_bInside && HitState(0, point)) {
        m_nDrawnState = 1;
        mouse->m_bInside = true;
        Invalidate(mouse->m_pContext);
    } else if (mouse->m_bInside && !HitState(1, point)) {
        m_nDrawnState = 0;
        mouse->m_bInside = false;
        Invalidate(mouse->m_pContext);
    }
    return true;
}

bool CImageCtrl::LeftButtonUp(CMouseContext* mouse, const CGPoint& point) {
    if (Refuses(mouse, point)) return false;
    if (!HitState(1, point)) {
        // Released outside: the drawn state returns to the current one, so the press leaves no
        // trace, and false tells the caller that no click happened.
        m_nDrawnState = m_nState;
        Invalidate(mouse->m_pContext);
        return false;
    }
    // A latching control stays drawn down until SetState settles it; m_nState is not touched here.
    if (!mouse->m_bLatch) m_nDrawnState = 0;
    Invalidate(mouse->m_pContext);
    return true;
}

void CImageCtrl::Invalidate(CUpdateContext* context) const {
    if (context != nullptr) context->Invalidate(m_Rect);
}

void CImageCtrlList::Invalidate(CUpdateContext* context) const {
    for (const CImageCtrl* control : m_Controls) control->Invalidate(context);
}

void CImageCtrlList::Draw(CGContextRef context) const {
    // Two passes, so a down control lies on top where neighbours overlap.
    for (const CImageCtrl* control : m_Controls)
        if (control->GetState() != 1) control->Draw(context);
    for (const CImageCtrl* control : m_Controls)
        if (control->GetState() == 1) control->Draw(context);
}

bool CImageCtrlList::Contains(const CImageCtrl* control) const {
    return std::find(m_Controls.begin(), m_Controls.end(), control) != m_Controls.end();
}

// Selecting the member that is already down returns that same member. A control outside the group
// puts every member up, and nothing is redrawn here: the caller has to invalidate.
CImageCtrl* CImageRadioGroup::Select(CImageCtrl* control) {
    CImageCtrl* previous = nullptr;
    for (CImageCtrl* member : m_Controls) {
        if (member->GetState() == 1 && previous == nullptr) previous = member;
        member->SetState(member == control ? 1 : 0);
    }
    return previous;
}

#include "gui/ImageCtrl.h"

#include <algorithm>

#include "gui/UpdateContext.h"

void CImageCtrl::SetCtrlRect(const CGRect& rect) {
    m_Rect = MakeRect((int)rect.origin.y, (int)rect.origin.x, (int)(rect.origin.y + rect.size.height),
                      (int)(rect.origin.x + rect.size.width));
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
    return m_nState == 1 ? 3 : 2;
}

void CImageCtrl::Invalidate(CUpdateContext* context) const {
    if (context != nullptr) context->Invalidate(m_Rect);
}

void CImageCtrlList::Invalidate(CUpdateContext* context) const {
    for (const CImageCtrl* control : m_Controls) control->Invalidate(context);
}

bool CImageCtrlList::Contains(const CImageCtrl* control) const {
    return std::find(m_Controls.begin(), m_Controls.end(), control) != m_Controls.end();
}

CImageCtrl* CImageRadioGroup::Select(CImageCtrl* control) {
    CImageCtrl* previous = nullptr;
    for (CImageCtrl* member : m_Controls) {
        if (member->GetState() == 1 && previous == nullptr) previous = member;
        member->SetState(member == control ? 1 : 0);
    }
    return previous;
}

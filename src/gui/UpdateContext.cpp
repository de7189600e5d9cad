/*
 * Forwards redraw requests and drawing queries to the bound view, checking for a missing view in
 * each call.
 */
#include "gui/UpdateContext.h"

void CUpdateContext::UpdateWindow() {
    if (m_pView != nullptr) m_pView->setNeedsDisplay();
}

void CUpdateContext::Invalidate(const CGRect& rect) {
    if (m_pView != nullptr) m_pView->setNeedsDisplayInRect(rect);
}

// Converts first, so the CGRect overload does the null check.
void CUpdateContext::Invalidate(const Rect& rect) { Invalidate(CGRectFromRect(rect)); }

CGContextRef CUpdateContext::GetCGContext() const {
    return m_pView != nullptr ? m_pView->currentContext() : nullptr;
}

CGRect CUpdateContext::GetRect() const { return m_pView != nullptr ? m_pView->bounds() : CGRect{}; }

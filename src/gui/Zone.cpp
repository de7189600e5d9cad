/*
 * Gives zones their hit test, redraw requests and margin arithmetic.
 */
#include "gui/Zone.h"

#include "gui/UpdateContext.h"

// Right and bottom edges are excluded, so a point on the border of two touching zones belongs to
// one.
bool CZone::InZone(const CGPoint* point) const {
    return point->x >= m_Rect.origin.x && point->x < m_Rect.origin.x + m_Rect.size.width &&
           point->y >= m_Rect.origin.y && point->y < m_Rect.origin.y + m_Rect.size.height;
}

void CZone::Resize(CUpdateContext* context, const CGRect& rect) {
    m_Rect = rect;
    Invalidate(context);
}

void CZone::Invalidate(CUpdateContext* context, const CGRect* rect, bool) const {
    if (context != nullptr) context->Invalidate(rect != nullptr ? *rect : m_Rect);
}

CGRect ZoneMargins::Apply(const CGRect& outer) const {
    const double topEdge = outer.origin.y, bottomEdge = outer.origin.y + outer.size.height;
    const double leftEdge = outer.origin.x, rightEdge = outer.origin.x + outer.size.width;
    const double y = topEdge + top;
    // Only the height loses an extra pixel: outer y 100, height 200, margins 10 and 5 give 300 - 5
    // - 1 - 110 = 184.
    const double height = bottomEdge - bottom - 1 - y;
    const double x = leftEdge + left;
    const double width = rightEdge - right - x;
    return CGRectMake(x, y, width, height);
}

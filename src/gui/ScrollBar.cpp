/*
 * Maps scroll positions to pixels and back, and runs a drag of the scroll bar thumb. A press on
 * the thumb starts tracking, each move turns the mouse x into a clipped position and passes it to
 * the graph, and the release ends tracking. The position and limits live in the caller's
 * CScrollBar, while the zone holds only its rectangle, images and drag state.
 */
#include "gui/ScrollBar.h"

#include <cmath>

#include "gui/CGraphZone.h"
#include "gui/UpdateContext.h"

// With 1000 positions, origin 100 and span 400, position 250 gives 100 + 400 * 0.25 = 200.
// Position 251 also gives 200, as the fraction is cut, so a pixel cannot always restore its
// position.
int32_t CScrollBarScale::ToPixel(double position) const {
    if (m_dPositions <= 0) return m_nOrigin;
    return (int32_t)(m_nOrigin + m_nSpan * (position / m_dPositions));
}

// An x left of the origin gives a negative result, so callers must clip it to the bar's limits.
int64_t CScrollBarScale::ToSample(double x) const {
    if (m_nSpan <= 0) return 0;  // a bar with no room for the thumb to move has one position
    return (int64_t)((x - m_nOrigin) * m_dPositions / m_nSpan);
}

// Update passes ThumbState's result straight in as the state number, so these numbers and that
// method must change together.
void CScrollBarZone::Attach() {
    m_Thumb.AddState(0, "ScrollThumbMask", "ScrollThumbUp");
    m_Thumb.AddState(1, "ScrollThumbMask", "ScrollThumbDown");
    m_Thumb.AddState(2, "ScrollThumbMask", "ScrollThumbUp1");
    m_Background.AddState(0, nullptr, "ScrollBarBackground");
}

void CScrollBarZone::Detach() {
    m_Thumb.Clear();
    m_Background.Clear();
    m_nTracking = -1;
}

void CScrollBarZone::SetMargins(short top, short bottom, short left, short right) {
    m_Margins.top = top;
    m_Margins.bottom = bottom;
    m_Margins.left = left;
    m_Margins.right = right;
}

// The qualified call is needed because this overload hides the base one. A null frame leaves the
// old rectangle in place.
void CScrollBarZone::Resize(CUpdateContext* context, const CGRect* graphFrame) {
    if (graphFrame == nullptr) return;
    CZone::Resize(context, m_Margins.Apply(*graphFrame));
}

// The x comes from the scale and is not relative to m_Rect; vertically the thumb sits on the
// zone's bottom edge.
CGRect CScrollBarZone::ThumbRect(const CScrollBar* bar) const {
    return CGRectMake(bar->GetThumb().GetPixel(), m_Rect.origin.y + m_Rect.size.height - kThumbHeight, kThumbWidth,
                      kThumbHeight);
}

int CScrollBarZone::ThumbState(const CScrollBar* bar) const {
    if (m_nTracking == 0) return 1;
    const int x = bar->GetThumb().GetPixel();
    // Both tests are strict, so with a width of 25 the middle look covers x from 184 to 400.
    return (x > 183 && x + kThumbWidth < 426) ? 2 : 0;
}

void CScrollBarZone::Update(CUpdateContext* context, const CScrollBar* bar) const {
    CGContextRef cg = context != nullptr ? context->GetCGContext() : nullptr;
    if (cg == nullptr) return;
    // The background goes first, or it would cover the thumb.
    m_Background.Draw(0, cg, m_Rect);
    m_Thumb.Draw((uint64_t)ThumbState(bar), cg, ThumbRect(bar));
}

void CScrollBarZone::ChangePosition(CUpdateContext* context, CScrollBar* bar, const CScrollBarScale* scale,
                                    CGraphZone* graph, double delta) {
    // Rounding to the nearest position means a delta below one half, such as 0.4, moves nothing.
    const int64_t position = bar->Clip((int64_t)std::llround((double)bar->GetThumb().GetPosition() + delta));
    if (position == bar->GetThumb().GetPosition()) return;
    bar->GetThumb().SetSample(position, scale);
    Invalidate(context);
    if (graph != nullptr) graph->Scroll(context, (double)position);
}

bool CScrollBarZone::OnLButtonDown(CUpdateContext* context, int, const CGPoint& point, const CScrollBar* bar,
                                   const CScrollBarScale* scale) {
    const CGRect thumb = ThumbRect(bar);
    if (point.x < thumb.origin.x || point.x >= thumb.origin.x + thumb.size.width || point.y < thumb.origin.y ||
        point.y >= thumb.origin.y + thumb.size.height) {
        m_nTracking = -1;
        return false;
    }
    m_nTracking = 0;
    m_nGrabOffset = bar->GetThumb().GetPosition() - scale->ToSample(point.x);
    Invalidate(context);
    return true;
}

void CScrollBarZone::OnMouseMove(CUpdateContext* context, int, const CGPoint& point, CScrollBar* bar,
                                 const CScrollBarScale* scale, CGraphZone* graph) {
    if (m_nTracking != 0) return;
    // The thumb's left edge follows the mouse.
    const int64_t position = bar->Clip(scale->ToSample(point.x));
    // The pixel is recomputed from the clipped position, so the thumb stops at the limits even
    // when the mouse goes past them.
    bar->GetThumb().SetSample(position, scale);
    if (graph != nullptr) graph->Scroll(context, (double)position);
    Invalidate(context);
}

void CScrollBarZone::OnLButtonUp(CUpdateContext* context, int, const CGPoint&, const CScrollBar* bar) {
    const CGRect thumb = ThumbRect(bar);
    Invalidate(context, &thumb);
    Invalidate(context);
    m_nTracking = -1;
}

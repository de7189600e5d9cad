// The graph's horizontal scroll bar: a scale between scroll positions and pixels, the thumb, the
// bar's limits and the zone that draws them and drags the thumb.
//
// Scroll positions count pixels of time line that do not fit the panels (Part of the graph's
// model); the bar maps them onto its width less the 25-pixel thumb.
#pragma once

#include <cstdint>

#include "gui/ImageCtrl.h"
#include "gui/Zone.h"

class CGraphZone;

class CScrollBarScale {
public:
    CScrollBarScale() = default;
    CScrollBarScale(double positions, int32_t origin, int32_t span, double page, double step)
        : m_dPositions(positions), m_nOrigin(origin), m_nSpan(span), m_dPage(page), m_dStep(step) {}
    // origin + span * (p / positions); the origin when there are no positions.
    int32_t ToPixel(double position) const;
    // (x - origin) * positions / span, truncated; 0 for a bar without span.
    int64_t ToSample(double x) const;
    double GetPositions() const { return m_dPositions; }
    int32_t GetOrigin() const { return m_nOrigin; }
    int32_t GetSpan() const { return m_nSpan; }
    double GetPage() const { return m_dPage; }
    double GetStep() const { return m_dStep; }

private:
    double m_dPositions = 1.0;
    int32_t m_nOrigin = 0;
    int32_t m_nSpan = 0;
    double m_dPage = 0.0;
    double m_dStep = 3.0;
};

class CScrollBarThumb {
public:
    void SetSample(int64_t position, const CScrollBarScale* scale) {
        m_nPosition = position;
        m_nPixel = scale != nullptr ? scale->ToPixel((double)position) : 0;
    }
    void SetPixel(int32_t pixel, const CScrollBarScale* scale) {
        m_nPixel = pixel;
        if (scale != nullptr) m_nPosition = scale->ToSample(pixel);
    }
    int64_t GetPosition() const { return m_nPosition; }
    int32_t GetPixel() const { return m_nPixel; }
    bool operator!=(const CScrollBarThumb& o) const { return m_nPosition != o.m_nPosition; }

private:
    int64_t m_nPosition = 0;
    int32_t m_nPixel = 0;
};

class CScrollBar {
public:
    void SetLimits(int64_t low, int64_t high) {
        m_nLow = low;
        m_nHigh = high;
    }
    int64_t Clip(int64_t position) const { return position < m_nLow ? m_nLow : (position > m_nHigh ? m_nHigh : position); }
    void Rescale(const CScrollBarScale* scale) { m_Thumb.SetSample(m_Thumb.GetPosition(), scale); }
    CScrollBarThumb& GetThumb() { return m_Thumb; }
    const CScrollBarThumb& GetThumb() const { return m_Thumb; }
    int64_t GetLow() const { return m_nLow; }
    int64_t GetHigh() const { return m_nHigh; }
    bool operator!=(const CScrollBar& o) const {
        return m_Thumb != o.m_Thumb || m_nLow != o.m_nLow || m_nHigh != o.m_nHigh;
    }

private:
    int64_t m_nLow = 0;
    int64_t m_nHigh = 0;
    CScrollBarThumb m_Thumb;
};

class CScrollBarZone : public CZone {
public:
    static constexpr int kThumbWidth = 25;
    static constexpr int kThumbHeight = 14;

    void Attach();
    void Detach() override;
    void SetMargins(short top, short bottom, short left, short right);
    void Resize(CUpdateContext* context, const CGRect* graphFrame);
    void Update(CUpdateContext* context, const CScrollBar* bar) const;
    // Moves the thumb by delta positions and scrolls the graph; nothing when it does not move.
    void ChangePosition(CUpdateContext* context, CScrollBar* bar, const CScrollBarScale* scale, CGraphZone* graph,
                        double delta);
    bool OnLButtonDown(CUpdateContext* context, int flags, const CGPoint& point, const CScrollBar* bar,
                       const CScrollBarScale* scale);
    void OnMouseMove(CUpdateContext* context, int flags, const CGPoint& point, CScrollBar* bar,
                     const CScrollBarScale* scale, CGraphZone* graph);
    void OnLButtonUp(CUpdateContext* context, int flags, const CGPoint& point, const CScrollBar* bar);

    bool IsTracking() const { return m_nTracking == 0; }
    CGRect ThumbRect(const CScrollBar* bar) const;
    // The thumb's image state a draw shows (0 up, 1 down, 2 the middle look).
    int ThumbState(const CScrollBar* bar) const;

private:
    ZoneMargins m_Margins;
    int32_t m_nTracking = -1;
    int32_t m_nState2 = -1;
    int64_t m_nGrabOffset = 0;
    CImageCtrlStates m_Thumb;
    CImageCtrlStates m_Background;
};

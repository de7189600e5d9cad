/*
 * Lays out and paints the scales around the graph: a time scale along the top and one vertical
 * scale each for the guide and dub panels. A general axis maps values to pixels and works out its
 * ticks afresh at each paint, while the two zones own such axes and feed them ranges, positions
 * and label callbacks. Attach must come first to create the axes, then Resize gives them their
 * geometry, Update draws them over the background, and Detach drops them. The callbacks receive
 * raw pointers to a zone or to its members, so a zone must stay in place while its axes exist.
 */
#include "gui/Axes.h"

#include <cmath>
#include <cstdio>

#include "gui/CGraphZone.h"
#include "gui/UpdateContext.h"
#include "gui/drawing/DrawingKit.h"
#include "utils/TimeCode.h"

namespace {

// The most ticks an axis lays out; a range of millions of steps would otherwise stall a draw.
constexpr int kMaxTicks = 4096;

// A null update context gives a null drawing context, which the Update methods take as a reason to
// draw nothing.
CGContextRef DrawingContext(CUpdateContext* context) { return context != nullptr ? context->GetCGContext() : nullptr; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// XYAxis
// ---------------------------------------------------------------------------------------------

void XYAxis::SetRange(bool horizontal, bool lineDrawn, bool fixed, int length, double minimum, double range,
                      double firstMajor, double majorStep, const char* format, int flags, int majorTickLength,
                      int labelGap) {
    // This just stores the settings. Pixel positions also depend on SetPosition, and both are read
    // when ticks are computed, so there is no cached layout to refresh.
    m_bHorizontal = horizontal;
    m_bLineDrawn = lineDrawn;
    m_bFixed = fixed;
    m_nLength = length;
    m_dMinimum = minimum;
    m_dRange = range;
    m_dFirstMajor = firstMajor;
    m_dMajorStep = majorStep;
    // A std::string cannot be built from a null pointer, hence the fallback format.
    m_strFormat = format != nullptr ? format : "%g";
    m_nFlags = flags;
    m_nMajorTickLength = majorTickLength;
    m_nLabelGap = labelGap;
}

int XYAxis::ValueToPixel(double value) const {
    // A zero range would divide by zero, so each value then falls on the axis origin.
    if (m_dRange == 0) return m_bHorizontal ? m_nX : m_nY;
    // Horizontal values run right over the full length; vertical ones run up, over length - 1
    // pixels. With m_nY 200, length 101, minimum 0 and range 100, a vertical value of 50 lands on
    // 200 - 50 = 150.
    double p = m_bHorizontal ? m_nX + (value - m_dMinimum) * m_nLength / m_dRange
                             : m_nY - (value - m_dMinimum) * (m_nLength - 1) / m_dRange;
    // Adding a half and taking the floor rounds the same way on both sides of zero, where a plain
    // cast would truncate towards it: -2.7 gives -3.
    return (int)std::floor(p + 0.5);
}

std::string XYAxis::Label(double value) const {
    char text[64];
    if (m_pCallback != nullptr) {
        // A callback that writes nothing leaves an empty label, which OnPaint skips.
        text[0] = '\0';
        m_pCallback(m_pUserData, value, text, sizeof text);
    } else {
        std::snprintf(text, sizeof text, m_strFormat.c_str(), value);
    }
    return text;
}

std::vector<XYAxis::Tick> XYAxis::ComputeTicks() const {
    std::vector<Tick> ticks;
    // Written as !(x > 0) so that a NaN is refused along with zero and negative values.
    if (!(m_dRange > 0) || !(m_dMajorStep > 0) || m_nLength < 1 || !std::isfinite(m_dRange) ||
        !std::isfinite(m_dMajorStep))
        return ticks;
    const double minor = m_dMajorStep / 10.0;
    // Without this margin, rounding in the division could lose a tick that sits exactly on either
    // end of the range.
    const double tolerance = 0.5 * m_dRange / m_nLength;  // half a pixel
    const double low = m_dMinimum - tolerance, high = m_dMinimum + m_dRange + tolerance;
    // First tick index at or after the low end, counted from the first major value.
    long k0 = (long)std::ceil((low - m_dFirstMajor) / minor);
    // With minimum 0, range 10, length 100, first major 0 and step 2, minor is 0.2 and the margin
    // 0.05, so k runs from 0 to 50 and six of those ticks are major.
    long k1 = (long)std::floor((high - m_dFirstMajor) / minor);
    // The cap keeps the low end of the range and drops the ticks beyond it.
    if (k1 - k0 + 1 > kMaxTicks) k1 = k0 + kMaxTicks - 1;
    for (long k = k0; k <= k1; ++k) {
        // Multiplying by the index, rather than adding minor repeatedly, keeps rounding errors
        // from building up along the axis.
        const double v = m_dFirstMajor + k * minor;
        // The remainder of a negative k is negative in C++, so it is shifted into 0..9: k = -5
        // gives 5, a mid tick, just as k = 5 does.
        const long m = ((k % 10) + 10) % 10;
        const int kind = m == 0 ? 2 : (m == 5 ? 1 : 0);
        const bool drawn = (kind == 2 && (m_nFlags & kMajorTicks)) || (kind == 1 && (m_nFlags & kMidTicks)) ||
                           (kind == 0 && (m_nFlags & kMinorTicks));
        const bool labelled = (kind == 2 && (m_nFlags & kMajorLabels)) || (kind == 1 && (m_nFlags & kMidLabels));
        // A tick may carry a label without a mark, as on the right axis, so it is dropped when it
        // has neither.
        if (!drawn && !labelled) continue;
        Tick t{v, ValueToPixel(v), kind, labelled, labelled ? Label(v) : std::string()};
        ticks.push_back(t);
    }
    return ticks;
}

void XYAxis::OnPaint(CGContextRef context) const {
    if (context == nullptr) return;
    const int majorLength = m_nMajorTickLength;
    for (const Tick& t : ComputeTicks()) {
        const bool drawn = (t.kind == 2 && (m_nFlags & kMajorTicks)) || (t.kind == 1 && (m_nFlags & kMidTicks)) ||
                           (t.kind == 0 && (m_nFlags & kMinorTicks));
        // Minor ticks are half as long but at least one pixel; mid ticks share the major length.
        const int length = (t.kind == 0) ? std::max(1, majorLength / 2) : majorLength;
        if (m_bHorizontal) {
            if (drawn) KOA::StrokeLine(context, m_LineColour, t.pixel, m_nY, t.pixel, m_nY - length);
            if (t.labelled && !t.label.empty()) {
                // The smaller of tick length and gap raises the text: the top axis passes 3 and 0,
                // which puts its baseline 6 pixels above the axis.
                const double baseline = m_nY - 6 - std::min(m_nMajorTickLength, m_nLabelGap);
                KOA::DrawTextAtBaseline(context, t.label.c_str(), t.pixel + 0.5, baseline, m_strFont.c_str(),
                                        m_dFontSize, m_TextColour, KOA::kAlignCentre);
            }
        } else {
            if (drawn) KOA::StrokeLine(context, m_LineColour, m_nX, t.pixel, m_nX + length, t.pixel);
            if (t.labelled && !t.label.empty()) {
                const double x = m_nX + m_nMajorTickLength + m_nLabelGap;
                // Moving up by half the font size centres the text box on the tick.
                const double top = t.pixel - m_dFontSize / 2.0;
                KOA::DrawText(context, t.label.c_str(), CGRectMake(x, top, 40, m_dFontSize), m_strFont.c_str(),
                              m_dFontSize, m_TextColour, KOA::kAlignLeft);
            }
        }
    }
    if (m_bLineDrawn) {
        if (m_bHorizontal) KOA::StrokeLine(context, m_LineColour, m_nX, m_nY, m_nX + m_nLength, m_nY);
        else KOA::StrokeLine(context, m_LineColour, m_nX, m_nY, m_nX, m_nY - m_nLength);
    }
}

// ---------------------------------------------------------------------------------------------
// The top axis
// ---------------------------------------------------------------------------------------------

void CTopAxisZone::Attach(CDubsmithView* view) {
    m_pView = view;
    m_pAxis = std::make_unique<XYAxis>();
    m_pAxis->SetFont("Tahoma", 9);
    m_pAxis->SetColor(ccTopAxis);
    m_pAxis->SetTextColor(ccTopAxis);
    // The callback gets this zone as its user data, and LabelCallback casts it back to the same
    // type. The axis has no range until Resize runs.
    m_pAxis->SetLabelFormat(this, &CTopAxisZone::LabelCallback);
    m_Background.AddState(0, nullptr, "TopAxisBackground");
}

void CTopAxisZone::Detach() {
    m_pAxis.reset();
    m_pView = nullptr;
    m_Background.Clear();
}

namespace {

// A free span is labelled about every fifth of it, at 1, 2 or 5 times a power of ten seconds.
double FreeSpanStep(double seconds) {
    // The span must be positive for the logarithm; callers check that first. For 12 seconds, rough
    // is 2.4 and power 1, so 1 and 2 are too small and the step is 5.
    const double rough = seconds / 5.0;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (double m : {1.0, 2.0, 5.0})
        if (m * power >= rough) return m * power;
    // Reached when rough exceeds five times the power: 40 seconds gives rough 8 and a step of 10.
    return 10.0 * power;
}

const char* FreeSpanFormat(double seconds) {
    // The decimals follow the step so that neighbouring labels differ: a 0.2 second span has a
    // step of 0.05 and needs two.
    const double step = FreeSpanStep(seconds);
    return step < 0.1 ? "+%.2f" : step < 10 ? "+%.1f" : "+%.0f";
}

}  // namespace

std::string CTopAxisZone::LabelText(double value) const {
    char text[64];
    // Going through the axis callback gives the same text as the painted label. The const_cast
    // serves the void pointer alone, as the callback reads the zone as const.
    LabelCallback(const_cast<CTopAxisZone*>(this), value, text, sizeof text);
    return text;
}

void CTopAxisZone::LabelCallback(void* userData, double value, char* text, size_t size) {
    const auto* zone = static_cast<const CTopAxisZone*>(userData);
    const int index = std::clamp(zone->m_nTimeRange, 0, kTimeRangeCount - 1);
    // The tick at the left edge shows the absolute timecode of the trace start; later ticks show
    // seconds relative to it. The small threshold absorbs rounding in the tick value.
    if (value < 0.00001) {
        SMPTETimeCode tc;
        SampleToSMPTE((double)zone->m_nRate, zone->m_dFrameRate, zone->m_bDropFrame, false, zone->m_dTraceStart, tc);
        std::snprintf(text, size, "%d:%02d:%02d:%02d", tc.hours, tc.minutes, tc.seconds, tc.frames);
        return;
    }
    // The format is chosen here by the same rule as in Resize, because an axis with a callback
    // ignores the format handed to SetRange.
    std::snprintf(text, size, zone->m_dFreeSeconds > 0 ? FreeSpanFormat(zone->m_dFreeSeconds) : kGraphTimeRanges[index].format,
                  value);
}

void CTopAxisZone::Resize(CUpdateContext* context, const Rect* bounds) {
    // Null bounds keep the current rectangle, so the call can also serve to apply a changed time
    // range or panel position.
    if (bounds != nullptr) m_Rect = CGRectMake(0, 0, bounds->right, kHeight);
    if (!m_pAxis) return;
    GraphTimeRange entry = kGraphTimeRanges[std::clamp(m_nTimeRange, 0, kTimeRangeCount - 1)];
    // A positive free span takes precedence over the table entry.
    if (m_dFreeSeconds > 0) entry = GraphTimeRange{m_dFreeSeconds, FreeSpanStep(m_dFreeSeconds), FreeSpanFormat(m_dFreeSeconds)};
    m_pAxis->SetPosition((int)m_dPanelLeft, (int)(m_Rect.origin.y + m_Rect.size.height));
    // Using width - 1 puts the end of the range on the last pixel of the panel: left 50 and width
    // 500 give pixels 50 to 549.
    m_pAxis->SetRange(true, false, true, (int)m_dPanelWidth - 1, 0, entry.seconds, 0, entry.tickStep, entry.format,
                      XYAxis::kMajorTicks | XYAxis::kMajorLabels, 3, 0);
    if (context != nullptr) context->Invalidate(m_Rect);
}

void CTopAxisZone::Update(CUpdateContext* context) const {
    CGContextRef cg = DrawingContext(context);
    if (cg == nullptr) return;
    m_Background.Draw(0, cg, m_Rect);
    if (m_pAxis) m_pAxis->OnPaint(cg);
}

// ---------------------------------------------------------------------------------------------
// The right axis
// ---------------------------------------------------------------------------------------------

bool CRightAxisZone::Attach(CDubsmithView* view) {
    m_pView = view;
    m_pGuideAxis = std::make_unique<XYAxis>();
    m_pDubAxis = std::make_unique<XYAxis>();
    // Label callbacks are not set here but in ApplyRanges, which ties each axis to its own
    // maximum.
    for (XYAxis* axis : {m_pGuideAxis.get(), m_pDubAxis.get()}) {
        axis->SetFont("Tahoma", 9);
        axis->SetColor(ccRightAxis);
        axis->SetTextColor(ccRightAxis);
    }
    m_Background.AddState(0, nullptr, "VertialAxisBackground");
    return m_pGuideAxis && m_pDubAxis;
}

void CRightAxisZone::Detach() {
    m_pGuideAxis.reset();
    m_pDubAxis.reset();
    m_pView = nullptr;
    m_Background.Clear();
}

void CRightAxisZone::LabelCallback(void* userData, double value, char* text, size_t size) {
    // The user data points at the zone's own maximum, so the text follows its current value.
    const double maximum = *static_cast<const double*>(userData);
    if (std::fabs(value - maximum / 2.0) <= 0.001) {
        text[0] = '\0';
        return;
    }
    std::snprintf(text, size, "%.0f", value);
}

double CRightAxisZone::LabelMaximum(long range, long percent) const {
    // A range of 32767 is passed through unscaled; Update paints no axis for it. Otherwise a
    // larger percent shrinks the maximum: range 100 gives 50 at 200 percent and 200 at 50 percent.
    if (range == 32767) return 32767;
    // A percent of zero has no meaning: such a scale keeps the full range.
    if (percent <= 0) return (double)range;
    return (double)range * 100.0 / (double)percent;
}

void CRightAxisZone::SetPanels(double guideTop, double guideBottom, double dubTop, double dubBottom) {
    // The new edges reach the axes at the next ApplyRanges, for instance through Resize.
    m_dPanel[0] = guideTop;
    m_dPanel[1] = guideBottom;
    m_dPanel[2] = dubTop;
    m_dPanel[3] = dubBottom;
}

void CRightAxisZone::ApplyRanges() {
    struct Side {
        XYAxis* axis;
        double maximum;
        double* user;
        double top, bottom;
    } sides[2] = {{m_pGuideAxis.get(), m_dGuideMax, &m_dGuideMax, m_dPanel[0], m_dPanel[1]},
                  {m_pDubAxis.get(), m_dDubMax, &m_dDubMax, m_dPanel[2], m_dPanel[3]}};
    for (const Side& s : sides) {
        // The axes are null before Attach and after Detach, and sizing may still be requested
        // then.
        if (s.axis == nullptr) continue;
        s.axis->SetPosition((int)m_Rect.origin.x, (int)s.bottom);
        s.axis->SetLabelFormat(s.user, &CRightAxisZone::LabelCallback);
        // The scale runs from -maximum at the panel's bottom up to 0 at its top. A step equal to
        // the maximum leaves labels at those two ends alone. No marks are drawn, so the 3 and 3
        // just shift the text 6 pixels right.
        s.axis->SetRange(false, false, true, (int)(s.bottom - s.top), -s.maximum, s.maximum, 0, s.maximum, "%.0f",
                         XYAxis::kMajorLabels, 3, 3);
    }
}

void CRightAxisZone::Resize(const Rect* bounds) {
    if (bounds != nullptr) {
        m_Rect.origin.y = m_nTopMargin;
        m_Rect.size.height = bounds->bottom - m_nBottomMargin;
        m_Rect.origin.x = bounds->right - kWidth;
        m_Rect.size.width = kWidth;
    }
    // Runs for null bounds too, since the maxima may have changed while the rectangle did not.
    ApplyRanges();
}

void CRightAxisZone::SetYScale(CUpdateContext* context, long guidePercent, long dubPercent) {
    if (guidePercent == m_nGuidePercent && dubPercent == m_nDubPercent) return;
    m_nGuidePercent = guidePercent;
    m_nDubPercent = dubPercent;
    m_dGuideMax = LabelMaximum((long)m_nGuideRange, guidePercent);
    m_dDubMax = LabelMaximum((long)m_nDubRange, dubPercent);
    // Keeps the rectangle and hands the new maxima to both axes before the repaint is requested.
    Resize(nullptr);
    if (context != nullptr) context->Invalidate(m_Rect);
}

void CRightAxisZone::SetBand(CUpdateContext* context, int band, int trace, long range) {
    m_nBand = band;
    // Trace 0 is the guide and any other value the dub; the other side keeps its range.
    if (trace == 0) {
        m_nGuideRange = range;
        m_dGuideMax = LabelMaximum(range, (long)m_nGuidePercent);
    } else {
        m_nDubRange = range;
        m_dDubMax = LabelMaximum(range, (long)m_nDubPercent);
    }
    // Update draws no axes for band 4, so applying can wait: the maxima are stored, and the next
    // call with another band applies both sides.
    if (band != 4) ApplyRanges();
    if (context != nullptr) context->Invalidate(m_Rect);
}

void CRightAxisZone::Update(CUpdateContext* context) const {
    CGContextRef cg = DrawingContext(context);
    if (cg == nullptr) return;
    m_Background.Draw(0, cg, CGRectMake(593, 20, 21, 189));
    if (m_nBand == 4) return;
    // Each side is judged by itself, so one panel can show its scale while the other, with a range
    // of 32767 or more, shows none.
    if (m_nGuideRange <= 32766 && m_pGuideAxis) m_pGuideAxis->OnPaint(cg);
    if (m_nDubRange <= 32766 && m_pDubAxis) m_pDubAxis->OnPaint(cg);
}

// The graph's axes: a general axis object (XYAxis, used here with a fixed layout), the time axis
// along the top (CTopAxisZone) and the level axis on the right (CRightAxisZone).
//
// The top axis's first label is the time code of the graph's left edge; its other labels count
// seconds from it ("+2.0").  The right axis shows one scale beside each panel, in dB below the
// top of the visible range: "0" at the panel's top, -M at its bottom.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/CoreGraphics.h"
#include "gui/ImageCtrl.h"
#include "gui/drawing/Colours.h"

class CUpdateContext;
class CDubsmithView;
struct GraphTimeRange;

class XYAxis {
public:
    // Writes the text of the label at `value` (at most `size` bytes with the terminator).
    using LabelCallback = void (*)(void* userData, double value, char* text, size_t size);

    enum : int { kMinorTicks = 1, kMidTicks = 2, kMajorTicks = 4, kMidLabels = 8, kMajorLabels = 16 };

    struct Tick {
        double value;
        int pixel;       // x for a horizontal axis, y for a vertical one
        int kind;        // 0 minor, 1 mid, 2 major
        bool labelled;
        std::string label;
    };

    void SetFont(const char* font, double size) {
        m_strFont = font;
        m_dFontSize = size;
    }
    void SetColor(CComponentCode colour) { m_LineColour = colour; }
    void SetTextColor(CComponentCode colour) { m_TextColour = colour; }
    void SetPosition(int x, int y) {
        m_nX = x;
        m_nY = y;
    }
    void SetLabelFormat(void* userData, LabelCallback callback) {
        m_pUserData = userData;
        m_pCallback = callback;
    }
    void SetRange(bool horizontal, bool lineDrawn, bool fixed, int length, double minimum, double range,
                  double firstMajor, double majorStep, const char* format, int flags, int majorTickLength,
                  int labelGap);

    // The ticks of the current range, in value order.  None for an empty range, a zero or
    // negative step or a length below one pixel (such an axis draws no ticks).
    std::vector<Tick> ComputeTicks() const;
    // The pixel of a value along the axis, rounded to the nearest (a half rounds up).
    int ValueToPixel(double value) const;
    void OnPaint(CGContextRef context) const;

    bool IsHorizontal() const { return m_bHorizontal; }
    int GetLength() const { return m_nLength; }
    int GetX() const { return m_nX; }
    int GetY() const { return m_nY; }

private:
    std::string Label(double value) const;

    bool m_bHorizontal = true;
    bool m_bLineDrawn = false;
    bool m_bFixed = true;
    int m_nLength = 0;
    double m_dMinimum = 0.0;
    double m_dRange = 1.0;
    double m_dFirstMajor = 0.0;
    double m_dMajorStep = 1.0;
    std::string m_strFormat = "%g";
    int m_nFlags = kMajorTicks | kMajorLabels;
    int m_nMajorTickLength = 3;
    int m_nLabelGap = 0;
    int m_nX = 0, m_nY = 0;
    std::string m_strFont = "Tahoma";
    double m_dFontSize = 9.0;
    CComponentCode m_LineColour = ccNull;
    CComponentCode m_TextColour = ccNull;
    void* m_pUserData = nullptr;
    LabelCallback m_pCallback = nullptr;
};

class CTopAxisZone {
public:
    void Attach(CDubsmithView* view);
    void Detach();
    // The zone along the top of `bounds` (16 high); null only re-applies the position and range.
    void Resize(CUpdateContext* context, const Rect* bounds);
    void Update(CUpdateContext* context) const;

    // The label context, written by the graph.
    double m_dTraceStart = 0.0;
    int64_t m_nRate = 44100;
    double m_dFrameRate = 25.0;
    bool m_bDropFrame = false;
    int m_nTimeRange = 7;
    // A span between the table's entries or beyond them (seconds; 0: the entry's own).
    double m_dFreeSeconds = 0.0;
    // Where the Guide panel lies (x and width), given by the graph's layout.
    double m_dPanelLeft = 61.0;
    double m_dPanelWidth = 530.0;

    const XYAxis* GetAxis() const { return m_pAxis.get(); }
    const CGRect& GetRect() const { return m_Rect; }
    // The text of the label at `value` seconds after the left edge.
    std::string LabelText(double value) const;

private:
    static void LabelCallback(void* userData, double value, char* text, size_t size);

    CGRect m_Rect = CGRectMake(0, 0, 625, 16);
    static constexpr int kHeight = 16;
    std::unique_ptr<XYAxis> m_pAxis;
    CDubsmithView* m_pView = nullptr;
    CImageCtrlStates m_Background;
};

class CRightAxisZone {
public:
    bool Attach(CDubsmithView* view);
    void Detach();
    void SetMargins(short top, short bottom) {
        m_nTopMargin = top;
        m_nBottomMargin = bottom;
    }
    // Lays both scales out beside the panels (top and bottom y of each, from the graph).
    void SetPanels(double guideTop, double guideBottom, double dubTop, double dubBottom);
    void Resize(const Rect* bounds);
    void SetYScale(CUpdateContext* context, long guidePercent, long dubPercent);
    void SetBand(CUpdateContext* context, int band, int trace, long range);
    void Update(CUpdateContext* context) const;

    double GetLabelMaximum(int trace) const { return trace == 0 ? m_dGuideMax : m_dDubMax; }
    const XYAxis* GetAxis(int trace) const { return trace == 0 ? m_pGuideAxis.get() : m_pDubAxis.get(); }
    const CGRect& GetRect() const { return m_Rect; }

private:
    static void LabelCallback(void* userData, double value, char* text, size_t size);
    double LabelMaximum(long range, long percent) const;
    void ApplyRanges();

    CGRect m_Rect;
    static constexpr int kWidth = 36;
    short m_nTopMargin = 0, m_nBottomMargin = 0;
    int64_t m_nGuideRange = 100;
    double m_dGuideMax = 100.0;
    int64_t m_nDubRange = 100;
    double m_dDubMax = 100.0;
    std::unique_ptr<XYAxis> m_pGuideAxis, m_pDubAxis;
    CDubsmithView* m_pView = nullptr;
    int m_nBand = 4;
    int64_t m_nGuidePercent = 100, m_nDubPercent = 100;
    double m_dPanel[4] = {31, 91, 122, 182};  // Guide top, bottom, Dub top, bottom
    CImageCtrlStates m_Background;
};

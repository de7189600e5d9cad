/*
 * Builds and searches the table of component colours. Each entry keeps its four components
 * together with two ready-made colour objects, and every change of the components goes through
 * Rebuild so that they agree. The table owns its entries and hands out plain pointers into them,
 * which last only until the entry is replaced or the table is cleared.
 */
#include "gui/drawing/Colours.h"

CComponentsColors gAppColours;
const double gfDefaultRadius = 4.0;

double GetButtonCornerRadius() { return 6.0; }

CComponentColour::CComponentColour(CComponentCode code, const char* name, double r, double g, double b, double a,
                                   bool editable)
    : m_Code(code), m_dRed(r), m_dGreen(g), m_dBlue(b), m_dAlpha(a), m_bEditable(editable), m_strName(name) {
    Rebuild();
}

// Assignment sets every member, so the copy needs no initialiser list; a new member must be added
// to operator= or copies will miss it.
CComponentColour::CComponentColour(const CComponentColour& other) { *this = other; }

CComponentColour& CComponentColour::operator=(const CComponentColour& other) {
    if (this == &other) return *this;
    m_Code = other.m_Code;
    m_bEditable = other.m_bEditable;
    m_strName = other.m_strName;
    m_dRed = other.m_dRed;
    m_dGreen = other.m_dGreen;
    m_dBlue = other.m_dBlue;
    m_dAlpha = other.m_dAlpha;
    Rebuild();
    return *this;
}

CComponentColour::~CComponentColour() = default;

// Changes the entry in place, so pointers already taken from the getters stay valid and see the
// new values.
void CComponentColour::UpdateColour(double r, double g, double b, double a) {
    m_dRed = r;
    m_dGreen = g;
    m_dBlue = b;
    m_dAlpha = a;
    Rebuild();
}

void CComponentColour::Rebuild() {
    m_CGColour = DsColour{m_dRed, m_dGreen, m_dBlue, m_dAlpha};
    m_NSColour = m_CGColour;
}

// The base part takes the start colour, so code that ignores gradients and asks for a plain colour
// gets `from`.
CGradientFill::CGradientFill(CComponentCode code, const char* name, const DsColour& from, const DsColour& to)
    : CComponentColour(code, name, from.red, from.green, from.blue, from.alpha), m_From(from), m_To(to) {}

// A null pointer is ignored. Replacing an entry destroys the old object, so pointers found earlier
// for that code must not be used again.
void CComponentsColors::Add(std::unique_ptr<CComponentColour> colour) {
    if (!colour) return;
    const CComponentCode code = colour->GetCode();
    m_Colours[code] = std::move(colour);
}

const CComponentColour* CComponentsColors::Find(CComponentCode code) const {
    auto it = m_Colours.find(code);
    return it == m_Colours.end() ? nullptr : it->second.get();
}

// Points into the entry itself, so the caller must not free it; an unknown code gives null and
// must be checked for.
const DsColour* CComponentsColors::FindCGColorRef(CComponentCode code) const {
    const CComponentColour* c = Find(code);
    return c != nullptr ? &c->GetCGColor() : nullptr;
}

const DsColour* CComponentsColors::FindNSColor(CComponentCode code) const {
    const CComponentColour* c = Find(code);
    return c != nullptr ? &c->GetNSColor() : nullptr;
}

bool CComponentsColors::IsGradient(CComponentCode code) const {
    const CComponentColour* c = Find(code);
    return c != nullptr && c->IsGradient();
}

void AppCreateDefaultColoursDesigner() {
    struct Entry {
        CComponentCode code;
        const char* name;
        double r, g, b, a;
    };
    // Scales 0 to 255 values into the 0 to 1 range of DsColour, so 178 becomes about 0.698.
    // Entries written as 0, 0.5 or 1 are already in that range.
    constexpr double k = 1.0 / 255.0;
    // Names repeat ("Graph Area" stands for many entries), so only the code identifies a colour.
    // The codes must stay distinct, because a later duplicate would replace the earlier entry.
    const Entry entries[] = {
        {ccLabelText, "Label text", 178 * k, 178 * k, 178 * k, 1},
        {ccSelectedTextBackground, "Selected text background", 75 * k, 89 * k, 114 * k, 1},
        {ccSettingsTextBackground, "Settings text background", 0, 0, 0, 1},
        {ccSettingsColor, "Settings text", 1, 1, 1, 1},
        {ccRightAxis, "Right axis text", 0.5, 0.5, 0.5, 1},
        {ccTopAxis, "Top axis text", 1, 1, 1, 1},
        {ccBackConnectingBlock, "Play area background", 173 * k, 173 * k, 173 * k, 1},
        {ccBackConnectingBlockSelected, "Play area Selected", 0, 111 * k, 0, 1},
        {ccBackConnectingBlockUnSelected, "Play area Un selected", 0, 63 * k, 0, 1},
        {ccGraphArea, "Graph Area", 0, 0, 0, 1},
        {ccPlayIndicator, "Play area indicator", 0, 111 * k, 0, 1},
        {ccSelectedEdge, "Graph Area", 79 * k, 79 * k, 79 * k, 1},
        {ccSelectedEdgeEditing, "Graph Area", 1, 1, 1, 1},
        {ccGuideSelected1, "Graph Area", 37 * k, 95 * k, 168 * k, 1},
        {ccGuideSelected2, "Graph Area", 27 * k, 71 * k, 126 * k, 1},
        {ccUnselected, "Graph Area", 127 * k, 127 * k, 127 * k, 1},
        {ccProtectedArea, "Graph Area", 247 * k, 93 * k, 23 * k, 0.3},
        {ccProtectedAlignedPath, "Graph Area", 247 * k, 93 * k, 23 * k, 1},
        {ccProtectedAreaWaypoint, "Graph Area", 157 * k, 76 * k, 85 * k, 1},
        {ccProtectedAreaBackground, "Graph Area", 99 * k, 10 * k, 5 * k, 1},
        {ccProtectedAreaEdge, "Graph Area", 247 * k, 65 * k, 18 * k, 1},
        {ccProtectedBlockLineSelected, "Graph Area", 111 * k, 0, 0, 1},
        {ccProtectedBlockLineUnSelected, "Graph Area", 63 * k, 0, 0, 1},
        {ccDubSelected1, "Graph Area", 246 * k, 139 * k, 30 * k, 1},
        {ccDubSelected2, "Graph Area", 202 * k, 108 * k, 23 * k, 1},
        {ccAlignSelected1, "Graph Area", 225 * k, 210 * k, 30 * k, 1},
        {ccAlignSelected2, "Graph Area", 225 * k, 210 * k, 30 * k, 1},
    };
    // Clearing first makes a repeated call restore the defaults and drop entries outside this
    // scheme; it also ends the life of all colour pointers handed out before.
    gAppColours.Clear();
    for (const Entry& e : entries)
        gAppColours.Add(std::make_unique<CComponentColour>(e.code, e.name, e.r, e.g, e.b, e.a, true));
}

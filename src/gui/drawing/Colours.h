// The colour scheme: one application-wide table of named component colours.
//
// Every coloured element of the editor is drawn with a colour looked up by its component code in
// gAppColours; drawing code never holds colour values of its own.  The table is filled with the
// default scheme by AppCreateDefaultColoursDesigner (the view controller calls it when it wakes).
// A code that is not in the table yields no colour.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

// A component code: Mod first, then CompID, compared as one key.
struct CComponentCode {
    int32_t Mod = 0;
    int32_t CompID = -1;

    constexpr CComponentCode() = default;
    constexpr CComponentCode(int32_t mod, int32_t compId) : Mod(mod), CompID(compId) {}
    constexpr bool operator==(const CComponentCode& o) const { return Mod == o.Mod && CompID == o.CompID; }
    constexpr bool operator!=(const CComponentCode& o) const { return !(*this == o); }
    constexpr bool operator<(const CComponentCode& o) const {
        return Mod != o.Mod ? Mod < o.Mod : CompID < o.CompID;
    }
};

// A device-RGB colour reference (components 0..1).
struct DsColour {
    double red = 0.0, green = 0.0, blue = 0.0, alpha = 1.0;
};

// One entry of the table.  Both colour objects are rebuilt whenever the values change.
class CComponentColour {
public:
    CComponentColour(CComponentCode code, const char* name, double r, double g, double b, double a,
                     bool editable = true);
    CComponentColour(const CComponentColour& other);
    CComponentColour& operator=(const CComponentColour& other);
    virtual ~CComponentColour();

    void UpdateColour(double r, double g, double b, double a);
    virtual bool IsGradient() const { return false; }

    CComponentCode GetCode() const { return m_Code; }
    const std::string& GetName() const { return m_strName; }
    bool IsEditable() const { return m_bEditable; }
    double Red() const { return m_dRed; }
    double Green() const { return m_dGreen; }
    double Blue() const { return m_dBlue; }
    double Alpha() const { return m_dAlpha; }
    // The device-RGB reference and the calibrated platform colour; both hold the same values here.
    const DsColour& GetCGColor() const { return m_CGColour; }
    const DsColour& GetNSColor() const { return m_NSColour; }

private:
    void Rebuild();

    CComponentCode m_Code;
    double m_dRed, m_dGreen, m_dBlue, m_dAlpha;
    DsColour m_CGColour;
    DsColour m_NSColour;
    bool m_bEditable;
    std::string m_strName;
};

// A two-colour linear gradient fill (the default scheme holds none).
class CGradientFill : public CComponentColour {
public:
    CGradientFill(CComponentCode code, const char* name, const DsColour& from, const DsColour& to);
    bool IsGradient() const override { return true; }
    const DsColour& GetFrom() const { return m_From; }
    const DsColour& GetTo() const { return m_To; }

private:
    DsColour m_From, m_To;
};

class CComponentsColors {
public:
    // Inserts the colour, replacing (and destroying) an entry with the same code.
    void Add(std::unique_ptr<CComponentColour> colour);
    const CComponentColour* Find(CComponentCode code) const;
    const DsColour* FindCGColorRef(CComponentCode code) const;
    const DsColour* FindNSColor(CComponentCode code) const;
    bool IsGradient(CComponentCode code) const;
    void Clear() { m_Colours.clear(); }
    int GetCount() const { return static_cast<int>(m_Colours.size()); }
    const std::map<CComponentCode, std::unique_ptr<CComponentColour>>& Entries() const { return m_Colours; }

private:
    std::map<CComponentCode, std::unique_ptr<CComponentColour>> m_Colours;
};

extern CComponentsColors gAppColours;

// Clears gAppColours and adds the 27 colours of the default scheme, in table order.
void AppCreateDefaultColoursDesigner();

inline constexpr CComponentCode ccNull{0, -1};
inline constexpr CComponentCode ccLabelText{0, 308};
inline constexpr CComponentCode ccSelectedTextBackground{0, 315};
inline constexpr CComponentCode ccSettingsTextBackground{0, 400};
inline constexpr CComponentCode ccSettingsColor{0, 401};
inline constexpr CComponentCode ccRightAxis{0, 402};
inline constexpr CComponentCode ccTopAxis{0, 403};
inline constexpr CComponentCode ccBackConnectingBlock{0, 410};
inline constexpr CComponentCode ccBackConnectingBlockSelected{0, 411};
inline constexpr CComponentCode ccBackConnectingBlockUnSelected{0, 412};
inline constexpr CComponentCode ccGraphArea{0, 430};
inline constexpr CComponentCode ccPlayIndicator{0, 431};
inline constexpr CComponentCode ccSelectedEdge{0, 440};
inline constexpr CComponentCode ccSelectedEdgeEditing{0, 441};
inline constexpr CComponentCode ccGuideSelected1{0, 451};
inline constexpr CComponentCode ccGuideSelected2{0, 452};
inline constexpr CComponentCode ccUnselected{0, 453};
inline constexpr CComponentCode ccProtectedArea{0, 454};
inline constexpr CComponentCode ccProtectedAlignedPath{0, 455};
inline constexpr CComponentCode ccProtectedAreaWaypoint{0, 456};
inline constexpr CComponentCode ccProtectedAreaBackground{0, 457};
inline constexpr CComponentCode ccProtectedAreaEdge{0, 458};
inline constexpr CComponentCode ccProtectedBlockLineSelected{0, 459};
inline constexpr CComponentCode ccProtectedBlockLineUnSelected{0, 460};
inline constexpr CComponentCode ccDubSelected1{0, 480};
inline constexpr CComponentCode ccDubSelected2{0, 481};
inline constexpr CComponentCode ccAlignSelected1{0, 482};
inline constexpr CComponentCode ccAlignSelected2{0, 483};

// Corner radii of the drawing code.
double GetButtonCornerRadius();
extern const double gfDefaultRadius;

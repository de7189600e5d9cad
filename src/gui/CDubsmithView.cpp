/*
 * Runs the editor window: it lays out and paints the buttons, axes and graph, turns mouse clicks
 * into actions on the process object, and records those actions for undo. A press opens an edit
 * and goes first to the graph, then to the buttons; the release acts on the captured button, lets
 * ExamineChanges find what became stale, and closes the edit. The process state steers which
 * buttons are enabled, and changes to settings, marks or selections lower it and drop the aligned
 * result. The marks belong to the process object and the graph works on pointers to them.
 * SetViewPort has to run before the stored preferences and button images are in use.
 */
#include "gui/CDubsmithView.h"
#include "utils/NumericCast.h"

#include <cstring>

#include "gui/HelpTips.h"
#include "gui/UpdateContext.h"
#include "gui/drawing/DrawingKit.h"
#include "gui/panels/AboutBox.h"
#include "host/CDubsmithProcess.h"
#include "host/Preferences.h"
#include "core/ErrorReporting.h"

namespace {

// The sides are stored in MakeRect's argument order, so a row passes through unchanged: Align
// (300, 8, 323, 78) is 70 wide and 23 high. Rectangles may overlap, so a rectangle alone does not
// decide which button a point belongs to.
struct ControlLayout {
    EditorControl control;
    int top, left, bottom, right;
};

// Rectangles of the buttons (top, left, bottom, right).
constexpr ControlLayout kLayout[] = {
    {EditorControl::Align, 300, 8, 323, 78},
    {EditorControl::Process, 323, 8, 347, 89},
    {EditorControl::Help, 243, 569, 283, 616},
    {EditorControl::AutoWaypoints, 264, 333, 285, 412},
    {EditorControl::ClearWaypoint, 264, 399, 285, 472},
    {EditorControl::TimeModFrequency, 243, 481, 264, 560},
    {EditorControl::TimeMod, 264, 492, 283, 571},
    {EditorControl::Advanced, 244, 204, 265, 279},
    {EditorControl::Basic, 264, 217, 284, 290},
    {EditorControl::PathLock, 264, 284, 285, 339},
    {EditorControl::PlayGuide, 247, 94, 294, 130},
    {EditorControl::PlayGuideAlign, 242, 121, 264, 174},
    {EditorControl::PlayAlign, 248, 163, 294, 202},
    {EditorControl::PlayGuideDub, 294, 94, 339, 131},
    {EditorControl::PlayDub, 322, 120, 344, 174},
    {EditorControl::PlayDubAlign, 294, 164, 339, 202},
    {EditorControl::PlayAll, 263, 116, 293, 179},
    {EditorControl::PlaySelection, 294, 116, 322, 179},
    {EditorControl::Settings, 241, 273, 263, 460},
    {EditorControl::HelpTip, 310, 196, 349, 523},
};

// One play mode: the button that selects it, the signals heard in it, and the help tips shown when
// it is chosen. SetPlayMode copies the three flags to m_PreviewControls.
struct PlayModeEntry {
    EditorControl button;
    bool aligned, dub, guide;
    const char* tip;        // process state below 5
    const char* editedTip;  // process state 5
};

// The row number is the play mode itself: m_nPlayMode indexes this table, PlayModeOf returns the
// index and the destructor saves it as a preference. Reordering rows would therefore change what a
// stored preference selects. Row 2, for example, is PlayAlign and plays the aligned signal alone.
constexpr PlayModeEntry kPlayModes[6] = {
    {EditorControl::PlayGuide, false, false, true, "PlayGuideHelpTip", "PlayGuideHelpTip"},
    {EditorControl::PlayDub, false, true, false, "PlayDubHelpTip", "PlayDubHelpTip"},
    {EditorControl::PlayAlign, true, false, false, "PlayAlignedHelpTip", "PlayAlignEditedHelpTip"},
    {EditorControl::PlayGuideAlign, true, false, true, "PlayGuideAlignHelpTip", "PlayGuideAlignEditedHelpTip"},
    {EditorControl::PlayGuideDub, false, true, true, "PlayGuideDubHelpTip", "PlayGuideDubHelpTip"},
    {EditorControl::PlayDubAlign, true, true, false, "PlayDubAlignHelpTip", "PlayDubAlignEditedHelpTip"},
};

// Indexed by preset number minus one. Presets 1 to 5 are the basic ones and 6 to 10 the advanced
// ones; both halves use the same words, so a title does not tell which mode a preset belongs to.
const char* const kPresetTitles[10] = {
    "Maximum Compression", "Low Flexibility", "Normal Flexibility", "High Flexibility", "Maximum Expansion",
    "Maximum Compression", "Low Flexibility", "Normal Flexibility", "High Flexibility", "Maximum Expansion",
};

// PressControl uses this to ignore a button that is already selected. The list has to agree with
// the Kind::Radio rows of kClickOrder, or a scripted press and a mouse click would treat the same
// button differently.
bool IsRadio(EditorControl c) {
    switch (c) {
        case EditorControl::TimeModFrequency:
        case EditorControl::TimeMod:
        case EditorControl::Advanced:
        case EditorControl::Basic:
        case EditorControl::PlayGuide:
        case EditorControl::PlayGuideAlign:
        case EditorControl::PlayAlign:
        case EditorControl::PlayGuideDub:
        case EditorControl::PlayDub:
        case EditorControl::PlayDubAlign:
        case EditorControl::PlayAll:
        case EditorControl::PlaySelection:
            return true;
        default:
            return false;
    }
}

// The image key of a help tip: its name's hash (stable for the life of the program).
uint64_t TipKey(const std::string& tip) { return (uint64_t)std::hash<std::string>{}(tip); }

// The four names go to SetStates by position: up, down, disabled up, disabled down. A null stands
// for a state that has no image of its own.
struct ControlImages {
    EditorControl control;
    const char* mask;
    const char* states[4];
};

// The rows without disabled images are Help and the play buttons, which UpdateControlStates never
// disables; making one of them disableable calls for images here as well. The help tip has no row
// because its images are keyed by tip name, not by button state.
constexpr ControlImages kImages[] = {
    {EditorControl::Align, "AlignMask", {"alignNORMAL", "alignSUNK", "AlignDisabled", nullptr}},
    {EditorControl::Process, "ProcessMask", {"ProcessUp", "ProcessDown", "ProcessDisabled", nullptr}},
    {EditorControl::Help, "HelpMask", {"HelpUp", "HelpDown", nullptr, nullptr}},
    {EditorControl::AutoWaypoints, "AutoWaypointsMask", {"AutoWaypointsUp", "AutoWaypointsDown", "AutoWaypointsDisabled", nullptr}},
    {EditorControl::ClearWaypoint, "ClearWaypointMask", {"ClearWaypointUp", "ClearWaypointDown", "ClearWaypointsDisabled", nullptr}},
    {EditorControl::TimeModFrequency, "TimeModFrequencyMask",
     {"TimeModFrequencyUp", "TimeModFrequencyDown", "TimeModFrequencyUpDisabled", "TimeModFrequencyDownDisab~1"}},
    {EditorControl::TimeMod, "TimeModMask", {"TimeModUp", "TimeModDown", "TimeModUpDisabled", "TimeModDownDisabled"}},
    {EditorControl::Advanced, "AdvancedMask", {"AdvancedUp", "AdvancedDown", "AdvancedUpDisabled", "AdvancedDownDisabled"}},
    {EditorControl::Basic, "BasicMask", {"BasicUp", "BasicDown", "BasicUpDisabled", "BasicDownDisabled"}},
    {EditorControl::PathLock, "PathLockMask", {"PathLockUp", "PathLockDown", "bitmap1", "PathLockDisabledDown"}},
    {EditorControl::PlayGuide, "PlayGuideMask", {"PlayGuideUp", "PlayGuideDown", nullptr, nullptr}},
    {EditorControl::PlayGuideAlign, "PlayGuideAlignMask", {"PlayGuideAlignUp", "PlayGuideAlignDown", nullptr, nullptr}},
    {EditorControl::PlayAlign, "PlayAlignMask", {"PlayAlignMaskUp", "PlayAlignMaskDown", nullptr, nullptr}},
    {EditorControl::PlayGuideDub, "PlayGuideDubMask", {"PlayGuideDubUp", "PlayGuideDubDown", nullptr, nullptr}},
    {EditorControl::PlayDub, "PlayDubMask", {"PlayDubUp", "PlayDubDown", nullptr, nullptr}},
    {EditorControl::PlayDubAlign, "PlayDubAlignMask", {"PlayDubAlignUp", "PlayDubAlignDown", nullptr, nullptr}},
    {EditorControl::PlayAll, "PlayAllMask", {"PlayAllUp", "PlayAllDown", nullptr, nullptr}},
    {EditorControl::PlaySelection, "PlaySelectionMask", {"PlaySelectionUp", "PlaySelectionDown", nullptr, nullptr}},
    {EditorControl::Settings, "SettingsMask", {"SettingUp", "SettingsDown", "SettingsUpDisabled", nullptr}},
};

// The order in which a click is offered to the buttons, with the kind of each.
enum class Kind { Push, Radio, Toggle };
// The kind decides which states a press may leave behind: LeftMouseButton turns it into the two
// flags of SetStates, (false, false) for Push, (true, false) for Radio and (true, true) for
// Toggle.
struct ClickOrder {
    EditorControl control;
    Kind kind;
};
// The first button that takes the press ends the search, so order matters wherever two buttons
// could both claim a point. Settings is absent because it opens a menu and is tried after the
// whole list.
constexpr ClickOrder kClickOrder[] = {
    {EditorControl::Align, Kind::Push},          {EditorControl::ClearWaypoint, Kind::Push},
    {EditorControl::AutoWaypoints, Kind::Push},  {EditorControl::Basic, Kind::Radio},
    {EditorControl::Advanced, Kind::Radio},      {EditorControl::TimeModFrequency, Kind::Radio},
    {EditorControl::TimeMod, Kind::Radio},       {EditorControl::PathLock, Kind::Toggle},
    {EditorControl::Process, Kind::Push},        {EditorControl::PlayGuide, Kind::Radio},
    {EditorControl::PlayGuideAlign, Kind::Radio}, {EditorControl::PlayAlign, Kind::Radio},
    {EditorControl::PlayGuideDub, Kind::Radio},  {EditorControl::PlayDub, Kind::Radio},
    {EditorControl::PlayDubAlign, Kind::Radio},  {EditorControl::PlayAll, Kind::Radio},
    {EditorControl::PlaySelection, Kind::Radio}, {EditorControl::Help, Kind::Push},
};

// One user action as one undoable edit.
class EditScope {
public:
    // The snapshot is taken here, before the caller changes anything, so the scope must be created
    // ahead of the first change. Scopes may nest; the outermost one makes the undo step.
    EditScope(CDubsmithView* view, CUpdateContext* context) : m_pView(view), m_pContext(context) { view->BeginEdit(); }
    // Runs on every way out, including the early refusals in AddWaypoint and its siblings. EndEdit
    // drops an edit that changed nothing, so a refusal leaves no empty undo step.
    ~EditScope() { m_pView->EndEdit(m_pContext); }
    // A copy would call EndEdit a second time for a single BeginEdit and upset the depth count.
    EditScope(const EditScope&) = delete;
    EditScope& operator=(const EditScope&) = delete;

private:
    // Both pointers are borrowed; the view and the context must outlive the scope.
    CDubsmithView* m_pView;
    CUpdateContext* m_pContext;
};

// The limit is applied when an edit is recorded: the 201st drops the oldest. Undo and Redo just
// move one entry from one stack to the other, so the two together stay within the same limit.
constexpr size_t kUndoDepth = 200;

// Returns the row of kPlayModes, or -1 for a button that selects no play mode; ActOnControl relies
// on the negative value to do nothing for such a button.
int PlayModeOf(EditorControl c) {
    for (int mode = 0; mode < 6; ++mode) {
        if (kPlayModes[mode].button == c) return mode;
    }
    return -1;
}

}  // namespace

// Numbers outside 1 to 10 give an empty title instead of reading past the table. Preset 6 reads
// entry 5, "Maximum Compression".
const char* CDubsmithView::GetPresetTitle(TASPreset preset) {
    return preset >= 1 && preset <= 10 ? kPresetTitles[preset - 1] : "";
}

// A control without a row in kLayout gets an empty rectangle.
Rect CDubsmithView::GetControlRect(EditorControl control) {
    for (const ControlLayout& l : kLayout) {
        if (l.control == control) return MakeRect(l.top, l.left, l.bottom, l.right);
    }
    return Rect{};
}

// The controls and their groups are built first, because the Set...Controls calls at the end
// select buttons within those groups. The values set here are starting values; SetViewPort
// replaces the play mode and other settings with the stored preferences.
CDubsmithView::CDubsmithView(CDubsmithProcess* process) : m_pProcess(process) {
    BuildControls();
    m_TopAxis.Attach(this);
    m_RightAxis.Attach(this);
    // The graph keeps the process object's marks from the start, so that the model works
    // before (or without) a first layout.
    if (m_pProcess != nullptr) {
        m_Graph.Attach(nullptr, this, &m_pProcess->GetWaypoints(), &m_pProcess->GetProtectedBlocks(),
                       &m_pProcess->GetGuidePlayRanges(), &m_pProcess->GetDubPlayRanges());
    }
    m_nPlayMode = kPlayGuideAligned;
    SetPlayMode();
    SetPreviewControls();
    // Set before SetPreviewRangeControls, which reads it to choose between PlayAll and
    // PlaySelection.
    m_PreviewControls.playSelection = 0;
    SetPreviewRangeControls();
    SetTimeModControls();
    SetZipControls();
    SetLockControls();
}

CDubsmithView::~CDubsmithView() {
    // An editor that never loaded the settings has none of the user's to save: writing its
    // constructor values would overwrite the stored ones.
    if (m_bLaidOut) {
        // The zoom is read from the graph and the refine setting from the process, so saving comes
        // before anything is detached.
        AppPreference.SaveSettingsPreset(m_nPreset);
        AppPreference.SaveGraphZoom(m_Graph.GetTimeRange());
        AppPreference.SaveTimemodeType(m_nEditingMethod);
        AppPreference.SavePreview(m_nPlayMode);
        if (m_pProcess != nullptr) AppPreference.SaveRefine(m_pProcess->GetRefine());
    }
    m_Graph.Detach();
    m_TopAxis.Detach();
    m_RightAxis.Detach();
}

// The play buttons go into their groups only, while the editing-method and settings-mode buttons
// go into both m_ControlList and a group. DrawControls draws the list and the two play groups, so
// a play button added to the list as well would be drawn twice.
void CDubsmithView::BuildControls() {
    for (const ControlLayout& l : kLayout) Ctrl(l.control).SetCtrlRect(MakeRect(l.top, l.left, l.bottom, l.right));
    for (EditorControl c : {EditorControl::Align, EditorControl::Help, EditorControl::Process,
                            EditorControl::AutoWaypoints, EditorControl::ClearWaypoint,
                            EditorControl::TimeModFrequency, EditorControl::TimeMod, EditorControl::Advanced,
                            EditorControl::Basic, EditorControl::PathLock, EditorControl::Settings,
                            EditorControl::HelpTip})
        m_ControlList.Add(&Ctrl(c));
    for (EditorControl c : {EditorControl::PlayGuide, EditorControl::PlayGuideAlign, EditorControl::PlayAlign,
                            EditorControl::PlayGuideDub, EditorControl::PlayDub, EditorControl::PlayDubAlign})
        m_PlayModeGroup.Add(&Ctrl(c));
    m_PlayRangeGroup.Add(&Ctrl(EditorControl::PlayAll));
    m_PlayRangeGroup.Add(&Ctrl(EditorControl::PlaySelection));
    m_EditingMethodGroup.Add(&Ctrl(EditorControl::TimeModFrequency));
    m_EditingMethodGroup.Add(&Ctrl(EditorControl::TimeMod));
    m_SettingsModeGroup.Add(&Ctrl(EditorControl::Advanced));
    m_SettingsModeGroup.Add(&Ctrl(EditorControl::Basic));
}

// Lays the window out and loads the stored preferences. Each call reads the preferences again over
// the current fields, and the selection calls near the end depend on those fields being loaded
// first.
void CDubsmithView::SetViewPort(CUpdateContext* context) {
    // Without a context, or with an empty rectangle, the view's standard size is used so that the
    // layout below has real bounds to work with.
    CGRect bounds = context != nullptr ? context->GetRect() : CGRect{};
    if (bounds.size.width <= 0 || bounds.size.height <= 0)
        bounds = CGRectMake(0, 0, kDubsmithViewWidth, kDubsmithViewHeight);
    Rect r = MakeRect((int)bounds.origin.y, (int)bounds.origin.x, (int)(bounds.origin.y + bounds.size.height),
                      (int)(bounds.origin.x + bounds.size.width));
    // The axes and the graph were attached in the constructor too; here the graph gets the real
    // context in place of the null one.
    m_TopAxis.Attach(this);
    m_RightAxis.Attach(this);
    if (m_pProcess != nullptr) {
        m_Graph.Attach(context, this, &m_pProcess->GetWaypoints(), &m_pProcess->GetProtectedBlocks(),
                       &m_pProcess->GetGuidePlayRanges(), &m_pProcess->GetDubPlayRanges());
    }
    m_RightAxis.SetMargins(20, 0);
    m_Graph.SetMargins(18, 141, 8, 14);
    m_Graph.Resize(context, &r);
    m_TopAxis.Resize(context, &r);
    m_RightAxis.Resize(&r);

    m_Graph.SetTimeRange(context, AppPreference.GetGraphZoom());
    m_nPreset = AppPreference.GetSettingsPreset();
    // The mode is not read separately but derived from the preset: 7 means advanced, 3 means
    // basic.
    m_bAdvanced = m_nPreset > 5;
    m_nEditingMethod = AppPreference.GetTimemodType();
    m_nPlayMode = AppPreference.GetPreview();
    if (m_pProcess != nullptr) m_pProcess->SetRefine(AppPreference.GetRefine());

    // Forced, because the band asked for may equal m_nBand already and SetFilterPlot would then
    // return without adding any trace.
    if (m_pProcess != nullptr) SetFilterPlot(context, m_pProcess, 1, true, false);

    // Created once and kept, so a repeated layout does not load the background again.
    if (!m_pBackground) m_pBackground = std::make_unique<CImageCtrlState>(0, nullptr, "Background");
    SetUpControlImages();
    SetTimeModControls();
    SetZipControls();
    SetPreviewRangeControls();
    SetPreviewControls();
    SetPlayMode();
    // Set last: from here on the fields hold the user's settings and the destructor may save them.
    m_bLaidOut = true;
}

void CDubsmithView::SetUpControlImages() {
    for (const ControlImages& c : kImages)
        Ctrl(c.control).SetStates(c.mask, c.states[0], c.states[1], c.states[2], c.states[3]);
    // The help area's states are keyed by the hash of a tip name. DrawHelpArea looks the current
    // tip up by the same key, so a tip registered here appears as a picture and any other as text.
    // HelpTipEmpty must stay registered, as it is the background for the text.
    CImageCtrl& tip = Ctrl(EditorControl::HelpTip);
    tip.AddState(TipKey("HelpTipEmpty"), "HelpTipMask", "HelpTipEmpty");
    tip.AddState(TipKey("HelpTip411"), "HelpTipMask", "HelpTip411");
}

// Paints from back to front: background, axes, graph, buttons, then the preset title over the
// Settings button. The button states are refreshed even when there is no drawing context, and that
// early return comes before SaveState, so saves and restores stay paired.
void CDubsmithView::Draw(CUpdateContext* context, const Rect* clip) {
    UpdateControlStates(nullptr);
    CGContextRef cg = context != nullptr ? context->GetCGContext() : nullptr;
    if (cg == nullptr) return;
    // A null clip means the whole view. The background is still drawn at full size in either case;
    // the clip limits what reaches the screen.
    const CGRect area = clip != nullptr ? CGRectFromRect(*clip) : CGRectMake(0, 0, kDubsmithViewWidth, kDubsmithViewHeight);
    KOA::SaveState(cg);
    KOA::ClipToRect(cg, area);
    if (m_pBackground) m_pBackground->Draw(cg, CGRectMake(0, 0, kDubsmithViewWidth, kDubsmithViewHeight));
    m_TopAxis.Update(context);
    m_RightAxis.Update(context);
    m_Graph.SetUpdateRect(area);
    m_Graph.Update(context);
    DrawControls(cg);
    PaintSettings(context);
    KOA::RestoreState(cg);
}

void CDubsmithView::DrawControls(CGContextRef context) {
    // The list (not-down controls first, then the down ones), the help tip by the current tip's
    // name, then the play-mode and play-range groups.
    const CImageCtrl* tip = &Ctrl(EditorControl::HelpTip);
    // Two passes put pressed buttons on top of their neighbours, whose rectangles overlap them. A
    // control in state 1 fails the test in pass 0 (true differs from false) and is drawn in pass
    // 1; any other state is drawn in pass 0.
    for (int pass = 0; pass < 2; ++pass) {
        for (const CImageCtrl* control : m_ControlList.GetControls()) {
            if ((control->GetState() == 1) != (pass == 1)) continue;
            if (control == tip) DrawHelpArea(context);
            else control->Draw(context);
        }
    }
    m_PlayModeGroup.Draw(context);
    m_PlayRangeGroup.Draw(context);
}

// Chooses between three outcomes: hover text, the current tip's own image, or the current tip's
// words on the empty image. The image is tried only when there is no hover text.
void CDubsmithView::DrawHelpArea(CGContextRef context) const {
    // The hovered button's words win over the current tip; a tip with an image of its own is
    // drawn as that image, any other as its text on the empty area.
    const CImageCtrl& tip = Ctrl(EditorControl::HelpTip);
    const CGRect rect = tip.GetCGRect();
    const char* text = m_strHoverText.empty() ? helptips::TipText(m_strHelpTip) : m_strHoverText.c_str();
    if (m_strHoverText.empty() && tip.GetStates().FindState(TipKey(m_strHelpTip)) != nullptr) {
        tip.GetStates().Draw(TipKey(m_strHelpTip), context, rect);
        return;
    }
    tip.GetStates().Draw(TipKey("HelpTipEmpty"), context, rect);
    if (text == nullptr || *text == '\0') return;
    std::vector<std::string> lines;
    // Splits the text at newlines into at most two lines; anything after the second line is not
    // shown. A text without a newline gives one line.
    for (const char* p = text;;) {
        const char* nl = std::strchr(p, '\n');
        lines.emplace_back(p, nl == nullptr ? std::strlen(p) : size_t(nl - p));
        if (nl == nullptr || lines.size() == 2) break;
        p = nl + 1;
    }
    const double lineHeight = 13.0;
    // Centres the block of lines vertically. The area is 39 high (310 to 349), so two lines of 13
    // start 6.5 below its top and a single line starts 13 below.
    double y = rect.origin.y + (rect.size.height - lineHeight * double(lines.size())) / 2.0;
    for (const std::string& line : lines) {
        KOA::DrawText(context, line.c_str(), CGRectMake(rect.origin.x + 4, y, rect.size.width - 8, lineHeight), "Arial",
                      9, ccSettingsColor, KOA::kAlignCentre);
        y += lineHeight;
    }
}

// Finds the button under a point, or Count for none. A point such as (120, 270) lies in the
// rectangles of both PlayGuide and PlayAll, so the rectangle is just a quick filter and the
// state's own InCtrl test decides. Right and bottom edges are outside.
EditorControl CDubsmithView::ControlAt(CGPoint point) const {
    for (int c = 0; c < (int)EditorControl::Count; ++c) {
        // The help area shows messages and is not a button, so hovering over it must not describe
        // it.
        if ((EditorControl)c == EditorControl::HelpTip) continue;
        const CImageCtrl& ctrl = m_Controls[c];
        const CGRect r = ctrl.GetCGRect();
        if (point.x < r.origin.x || point.y < r.origin.y || point.x >= r.origin.x + r.size.width ||
            point.y >= r.origin.y + r.size.height)
            continue;
        if (ctrl.GetStates().InCtrl(0, r, point)) return (EditorControl)c;
    }
    return EditorControl::Count;
}

// Returns an empty string away from the buttons, which SetHoverText takes as "show the current tip
// again". The states are refreshed first so that the text describes the button as it is now.
std::string CDubsmithView::DescribeAt(CGPoint point) {
    const EditorControl control = ControlAt(point);
    if (control == EditorControl::Count) return std::string();
    UpdateControlStates(nullptr);
    return helptips::ControlText(control, Ctrl(control).IsEnabled(), m_nProcessState, m_bAdvanced, m_bPathLock);
}

// The mouse moves many times within one button; the early return limits repainting to real changes
// of text.
void CDubsmithView::SetHoverText(CUpdateContext* context, const std::string& text) {
    if (text == m_strHoverText) return;
    m_strHoverText = text;
    Ctrl(EditorControl::HelpTip).Invalidate(context);
}

void CDubsmithView::PaintSettings(CUpdateContext* context) {
    CGContextRef cg = context != nullptr ? context->GetCGContext() : nullptr;
    if (cg == nullptr) return;
    // SetPreset invalidates this same rectangle when the title changes, so the two sets of numbers
    // have to move together.
    KOA::DrawText(cg, GetPresetTitle(m_nPreset), CGRectMake(341, 246, 107, 15), "Arial", 9, ccSettingsColor,
                  KOA::kAlignCentre);
}

// Builds the five presets of the current mode, 1 to 5 in basic and 6 to 10 in advanced, and shows
// nothing itself. The host displays the menu and hands the choice to SetPreset.
std::vector<CDubsmithView::SettingsMenuItem> CDubsmithView::DisplaySettingsMenu(CUpdateContext*) {
    std::vector<SettingsMenuItem> items;
    const int first = m_bAdvanced ? 6 : 1;
    for (int p = first; p < first + 5; ++p) items.push_back(SettingsMenuItem{p, GetPresetTitle(p)});
    return items;
}

// Reads and clears the request in one call, so one click on Settings leads to one menu however
// often the host asks.
bool CDubsmithView::TakeSettingsMenuRequest() {
    const bool requested = m_bSettingsMenuRequested;
    m_bSettingsMenuRequested = false;
    return requested;
}

void CDubsmithView::LeftMouseButton(CUpdateContext* context, int flags, CGPoint point) {
    // A press whose release never came (a menu took it) ends its edit here.
    if (m_nEditDepth > 0) {
        // Whatever depth was left is set to 1 so that the single EndEdit brings it to 0 and
        // records the abandoned edit; with a higher count EndEdit would merely step down and the
        // new press would be nested in the old edit.
        m_nEditDepth = 1;
        EndEdit(context);
    }
    // Stays open after this method returns, so that a whole drag becomes one undo step.
    // LeftButtonUp closes it, even when the press hit nothing.
    BeginEdit();
    SetHoverText(context, std::string());
    m_MouseContext.Reset();
    m_MouseContext.m_pContext = context;
    m_MouseContext.m_Point = point;
    // Done before the press is offered to the buttons, so that they answer according to the
    // current process state.
    UpdateControlStates(context);
    // The graph comes first. It may hand back a help tip without taking the click, in which case
    // the buttons still get their turn.
    if (m_Graph.InZone(&point)) {
        const char* tip = nullptr;
        const bool taken = m_Graph.LeftButtonDown(&m_MouseContext, flags, point, &tip);
        if (tip != nullptr) SetHelpTip(context, tip);
        if (taken) {
            // The graph keeps the rest of the click: its drags and its own buttons.
            m_MouseContext.m_bGraphDrag = true;
            return;
        }
    }
    for (const ClickOrder& c : kClickOrder) {
        m_MouseContext.SetStates(c.kind != Kind::Push, c.kind == Kind::Toggle);
        if (Ctrl(c.control).LeftButtonDown(&m_MouseContext, point)) {
            // The captured button receives the moves and the release. The action itself waits for
            // the release, in LeftButtonUp.
            m_MouseContext.SetCapture(&Ctrl(c.control));
            return;
        }
    }
    CImageCtrl& settings = Ctrl(EditorControl::Settings);
    if (settings.InCtrl(point)) {
        // Shown pressed for a moment only: the host takes over once the request flag is set, and
        // no release is awaited for this button.
        settings.SetDrawnState(1);
        settings.Invalidate(context);
        DisplaySettingsMenu(context);
        m_bSettingsMenuRequested = true;
        settings.SetDrawnState(0);
        settings.Invalidate(context);
        // The menu's choice is an edit of its own (SetPreset).
        EndEdit(context);
    }
}

// Three cases that exclude each other: a graph drag, a held button, or free movement. Hover texts
// change just in the last case, so they do not flicker during a drag.
void CDubsmithView::MouseMove(CUpdateContext* context, int flags, CGPoint point) {
    m_MouseContext.m_pContext = context;
    if (m_MouseContext.m_bGraphDrag) {
        m_Graph.MouseMove(&m_MouseContext, flags, point);
    } else if (m_MouseContext.m_pCaptured != nullptr) {
        m_MouseContext.m_pCaptured->MouseMove(&m_MouseContext, point);
    } else {
        m_Graph.AllMouseMoves(context, point);
        SetHoverText(context, DescribeAt(point));
    }
}

// Finishes what the press began. ExamineChanges runs while the edit is still open, so the
// consequences of a click belong to the same undo step as the click.
void CDubsmithView::LeftButtonUp(CUpdateContext* context, int flags, CGPoint point) {
    m_MouseContext.m_pContext = context;
    if (m_MouseContext.m_bGraphDrag) {
        m_Graph.LeftButtonUp(&m_MouseContext, flags, point);
    } else if (m_MouseContext.m_pCaptured != nullptr && m_MouseContext.m_pCaptured->LeftButtonUp(&m_MouseContext, point)) {
        // The mouse context knows the captured control by address; comparing addresses over the
        // control array gives back the enum value that ActOnControl needs.
        for (int c = 0; c < (int)EditorControl::Count; ++c) {
            if (&m_Controls[c] == m_MouseContext.m_pCaptured) {
                ActOnControl(context, (EditorControl)c);
                break;
            }
        }
    }
    if (m_pProcess != nullptr) ExamineChanges(context, m_pProcess);
    UpdateControlStates(context);
    // Reset after the action, since both branches above read the drag flag and the captured
    // control from it.
    m_MouseContext.Reset();
    // The depth is already 0 after a press on Settings, which closed its own edit.
    if (m_nEditDepth > 0) EndEdit(context);
}

// Derives every enabled flag from the mode, the path lock and the process state, so it can be
// called at any time and repeated without harm. Code that changes one of those three has to call
// it afterwards, or the buttons lag behind.
void CDubsmithView::UpdateControlStates(CUpdateContext* context) {
    // Waypoints are an advanced feature and would alter the path, hence both conditions.
    const bool waypointsOn = m_bAdvanced && !m_bPathLock;
    Ctrl(EditorControl::AutoWaypoints).SetEnabled(context, waypointsOn);
    Ctrl(EditorControl::ClearWaypoint).SetEnabled(context, waypointsOn);
    for (EditorControl c : {EditorControl::Basic, EditorControl::Advanced, EditorControl::Settings,
                            EditorControl::TimeModFrequency, EditorControl::TimeMod})
        Ctrl(c).SetEnabled(context, !m_bPathLock);
    // Align needs both signals and no path yet; Process needs both signals and something left to
    // render.  With one signal or none the two buttons could only fail.
    Ctrl(EditorControl::Align).SetEnabled(context, !m_bPathLock && m_nProcessState == kStateAnalysed);
    Ctrl(EditorControl::Process).SetEnabled(context, m_nProcessState >= kStateAnalysed &&
                                                         m_nProcessState != kStateRendered);
    // There is a path to lock only from the aligned state upwards; below it the button is disabled
    // and shown up.
    if (m_nProcessState >= kStateAligned) {
        Ctrl(EditorControl::PathLock).Enable(context);
    } else {
        Ctrl(EditorControl::PathLock).Disable(context);
        Ctrl(EditorControl::PathLock).SetState(0);
    }
}

// ---------------------------------------------------------------------------------------------
// Process state
// ---------------------------------------------------------------------------------------------

void CDubsmithView::SetProcessState(CUpdateContext* context, CDubsmithProcess* process, ProcessState state) {
    // Stored before ClearAligned runs, because that method reads the state and refreshes the
    // buttons from it.
    m_nProcessState = state;
    if (state < kStateAligned) ClearAligned(context, process);
    SetHelpTip(context, "HelpTipEmpty");
    UpdateControlStates(context);
    if (context != nullptr) context->UpdateWindow();
}

// Drops the aligned trace and what the process derived after the analysis, leaving the analysed
// signals. A state above 3 falls to 3, while 1 or 2 stays, as there is no second signal to claim.
// The help tip is left alone, unlike in SetProcessState, and a null process is accepted.
void CDubsmithView::ClearAligned(CUpdateContext* context, CDubsmithProcess* process) {
    m_Graph.DetachAligned(context);
    if (process != nullptr) process->ClearToFiltered();
    if (m_nProcessState > kStateAnalysed) m_nProcessState = kStateAnalysed;
    // The buttons follow the lowered state at once (Align back, Process enabled), not at the
    // next full redraw.
    UpdateControlStates(context);
    InvalidateGraph(context);
}

// Called after each user action to bring the state in line with what was edited. Marks are
// compared first, then the selections. With the path locked, a changed Dub keeps its path and has
// the aligned trace rebuilt; otherwise a changed selection takes the state back to what the
// analysed signals allow.
void CDubsmithView::ExamineChanges(CUpdateContext* context, CDubsmithProcess* process) {
    WaypointChanges(context);
    MarkersChanges(context);
    // Only a trace that is shown can have had its selection edited.
    const bool guideChanged = m_Graph.HasWaveform(kGuideTrace) && m_Graph.GetChange(kGuideTrace);
    const bool dubChanged = m_Graph.HasWaveform(kDubTrace) && m_Graph.GetChange(kDubTrace);
    if (dubChanged && m_bPathLock) {
        process->ClearEdited(context);
        DubStartChange(context, process);
    } else if (guideChanged || dubChanged) {
        // Back to "analysed": both signals (3), or the one that is (1, 2).
        ProcessState analysed = process->IsGuideAnalysed() ? (process->IsDubAnalysed() ? kStateAnalysed : kStateGuide)
                                                           : (process->IsDubAnalysed() ? kStateDub : kStateEmpty);
        // With Guide and Dub analysed this is kStateAnalysed, with one of them kStateGuide or
        // kStateDub, with neither kStateEmpty. All lie below aligned, so SetProcessState clears
        // the path as well.
        SetProcessState(context, process, analysed);
        m_Graph.DetachAligned(context);
        process->ClearToFiltered();
        m_Graph.UpdateAfterChangeOfWaypoints(context);
        m_Graph.UpdateAfterChangeOfMarkers(context);
    }
}

// Compares the live waypoints with the copy kept from the last check. A difference means the path
// no longer matches its marks, so an aligned or rendered result is dropped unless the path is
// locked.
void CDubsmithView::WaypointChanges(CUpdateContext* context) {
    CDubsmithProcess* process = m_pProcess;
    if (process == nullptr) return;
    if (!(process->GetWaypoints() != process->GetAlignedWaypoints())) return;
    // The copy is brought up to date even when the path is locked; otherwise each later call would
    // find the same difference again.
    process->GetAlignedWaypoints() = process->GetWaypoints();
    if (!m_bPathLock && m_nProcessState > kStateAnalysed) {
        SetProcessState(context, process, kStateAnalysed);
        m_Graph.DetachAligned(context);
        process->ClearToFiltered();
    }
    InvalidateGraph(context);
}

// The same comparison for the protected blocks. If WaypointChanges has just lowered the state, the
// test for a state above analysed fails here and the result is not cleared a second time.
void CDubsmithView::MarkersChanges(CUpdateContext* context) {
    CDubsmithProcess* process = m_pProcess;
    if (process == nullptr) return;
    if (!(process->GetProtectedBlocks() != process->GetAlignedProtectedBlocks())) return;
    process->GetAlignedProtectedBlocks() = process->GetProtectedBlocks();
    if (!m_bPathLock && m_nProcessState > kStateAnalysed) {
        SetProcessState(context, process, kStateAnalysed);
        m_Graph.DetachAligned(context);
        process->ClearToFiltered();
    }
    InvalidateGraph(context);
}

namespace {

// The Aligned trace's region on the Guide's time line, and the Dub frames it is drawn from.
void AlignedTraceRegion(CDubsmithProcess* process, VAudioRegion* region, long* dubStart, long* dubEnd) {
    // Worked through: a Guide with offset 100, start 20 and end 80 gives a region with offset 120,
    // length 60, start 0 and end 60. The Guide sets place and length; the Dub gives just the
    // frames the trace is drawn from.
    const VAudioRegion& g = process->GetGuideFilterRegion();
    const VAudioRegion& d = process->GetDubFilterRegion();
    region->offset = g.offset + g.start;
    // The path holds one entry per Guide frame of the selection: the Aligned output, and its
    // trace, are as long as the Guide's selection.
    region->length = g.end - g.start;
    // Start and end count from the region's own offset, which already includes the Guide's start;
    // adding that start again would shift the trace twice.
    region->start = 0;
    region->end = g.end - g.start;
    region->spare = 0;
    *dubStart = (long)d.start;
    *dubEnd = (long)d.end;
}

}  // namespace

// Rebuilds the aligned trace from the existing path after the Dub's selection or place has
// changed. Below the aligned state there is nothing to rebuild. The process takes over the new
// regions before the old trace is replaced, since the new one is computed from them.
void CDubsmithView::DubStartChange(CUpdateContext* context, CDubsmithProcess* process) {
    if (m_nProcessState < kStateAligned) return;
    process->GrabFilterRegions();
    process->SelectedFilterToAudio();
    m_Graph.DetachAligned(context);
    if (process->HasPath() && process->IsDubAnalysed()) {
        // Both the process's flag and the graph's are cleared, because the change has now been
        // dealt with; a graph flag left set would make the next ExamineChanges rebuild the trace
        // again.
        process->ClearDubTraceNew();
        m_Graph.SetChange(kDubTrace, false);
        VAudioRegion region;
        long dubStart = 0, dubEnd = 0;
        AlignedTraceRegion(process, &region, &dubStart, &dubEnd);
        m_Graph.AddWaveform(context, process->GetPath(), process->GetDubStore(), &region, m_nBand,
                            &process->GetProtectedBlocks(), dubStart, dubEnd);
    }
}

// Replaces all traces with those of the given band. Unless forced, a band already shown returns at
// once. Everything is detached before the rate and start are set, and the traces are then added
// anew from what the process holds.
void CDubsmithView::SetFilterPlot(CUpdateContext* context, CDubsmithProcess* process, FrequencyBand band,
                                  bool force, bool placeStart) {
    if (!force && band == m_nBand) return;
    // A new capture (each has a copy file of its own): the history of edits belongs to the takes
    // it replaced.
    const std::string captures = process->GetGuideCopy().GetFullPath() + "\n" + process->GetDubCopy().GetFullPath();
    // The two file paths together identify the pair of captures. Snapshots from an earlier pair
    // hold selections and marks on other audio, so both stacks are emptied when either path
    // differs.
    if (captures != m_strCaptures) {
        m_strCaptures = captures;
        m_Undo.clear();
        m_Redo.clear();
    }
    m_Graph.DetachAligned(context);
    m_Graph.DetachWaveform(context, kGuideTrace);
    m_Graph.DetachWaveform(context, kDubTrace);
    // The Guide's rate is preferred, then the Dub's; with neither analysed the rate stays 1, so
    // the graph does not receive a rate of zero.
    long rate = 1;
    if (process->IsGuideAnalysed()) rate = process->GetGuideStore()->GetFrameRate();
    else if (process->IsDubAnalysed()) rate = process->GetDubStore()->GetFrameRate();
    m_Graph.SetSampleRate(rate, 1.0);
    m_Graph.SetTraceStart(process->GetTraceStart());
    if (process->IsGuideAnalysed()) {
        m_Graph.AddWaveform(context, kGuideTrace, &process->GetGuideFilterRegion(), process->GetGuideStore(), band,
                            process->GetGuideTraceNew(), placeStart);
        // The aligned trace lies on the Guide's time line and is drawn from Dub data through the
        // path, so it needs both signals and a path.
        if (process->HasPath() && process->IsDubAnalysed()) {
            VAudioRegion region;
            long dubStart = 0, dubEnd = 0;
            AlignedTraceRegion(process, &region, &dubStart, &dubEnd);
            m_Graph.AddWaveform(context, process->GetPath(), process->GetDubStore(), &region, band,
                                &process->GetProtectedBlocks(), dubStart, dubEnd);
        }
    }
    if (process->IsDubAnalysed()) {
        m_Graph.AddWaveform(context, kDubTrace, &process->GetDubFilterRegion(), process->GetDubStore(), band,
                            process->GetDubTraceNew(), placeStart);
        m_Graph.RescaleWaypoints();
        m_Graph.RescaleMarkers();
        m_Graph.RescalePlayMarkers();
    }
    // Recorded after the traces are added, so that the next unforced call for this band is
    // recognised as a repeat.
    m_nBand = band;
    m_Graph.SetBand(context, band);
    InvalidateGraph(context);
}

// ---------------------------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------------------------

void CDubsmithView::SetHelpTip(CUpdateContext* context, const char* tip) {
    // A null tip keeps the present one. The comparison is by content, so setting the same tip
    // again causes no repaint.
    if (tip == nullptr || m_strHelpTip == tip) return;
    m_strHelpTip = tip;
    Ctrl(EditorControl::HelpTip).Invalidate(context);
    if (context != nullptr) context->UpdateWindow();
}

// The leading :: reaches the global function; the plain name would find this one-parameter member
// instead.
void CDubsmithView::ReportStatusError(int code) { ::ReportStatusError(code, nullptr); }

// Accepts selections of 25 to 30000 frames. From start 100, an end of 124 gives 24 frames and is
// refused, while 125 gives 25 and passes. The flag just picks the Guide's or the Dub's error code.
bool CDubsmithView::CheckSelectedFilterRanges(bool guide, const VAudioRegion* featureRegion) {
    const int64_t frames = ds::SaturatingInt64(featureRegion->end - featureRegion->start);
    if (frames <= 24) {
        ReportStatusError(guide ? 2917 : 2918);
        return false;
    }
    if (frames >= 30001) {
        ReportStatusError(guide ? 2914 : 2915);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The user's choices
// ---------------------------------------------------------------------------------------------

void CDubsmithView::SelectCaptureTarget(CUpdateContext* context, bool guide) {
    m_Graph.SetCaptureTarget(context, guide);
}

void CDubsmithView::SetPreset(CUpdateContext* context, TASPreset preset) {
    // Tested before the edit scope opens: choosing the current preset again keeps the aligned
    // result.
    if (preset == m_nPreset) return;
    EditScope edit(this, context);
    m_nPreset = preset;
    // The path was made with the former preset, so it is discarded. That lowers the state and
    // enables Align again if the path is not locked.
    ClearAligned(context, m_pProcess);
    ExamineChanges(context, m_pProcess);
    if (context != nullptr) context->Invalidate(CGRectMake(341, 246, 107, 15));
    UpdateControlStates(context);
    InvalidateGraph(context);
}

// The scope opens before the setting is changed, so the snapshot holds the former value and undo
// can bring it back.
void CDubsmithView::SetRefine(CUpdateContext* context, bool refine) {
    if (m_pProcess == nullptr || m_pProcess->GetRefine() == refine) return;
    EditScope edit(this, context);
    m_pProcess->SetRefine(refine);
    // The path was made with the other setting: discard it, as a preset change does.
    ClearAligned(context, m_pProcess);
    ExamineChanges(context, m_pProcess);
    UpdateControlStates(context);
    InvalidateGraph(context);
}

bool CDubsmithView::GetRefine() const { return m_pProcess != nullptr && m_pProcess->GetRefine(); }

void CDubsmithView::InvalidateSettingsText(CUpdateContext* context) {
    if (context != nullptr) context->Invalidate(GetSettingsTitleRect());
}

void CDubsmithView::InvalidateGraph(CUpdateContext* context) { m_Graph.UpdateGraphs(context); }

// ---------------------------------------------------------------------------------------------
// Buttons
// ---------------------------------------------------------------------------------------------

bool CDubsmithView::IsControlEnabled(EditorControl control) {
    // The flags are recomputed before they are read, so the answer does not depend on a redraw
    // having happened since the last change.
    UpdateControlStates(nullptr);
    return Ctrl(control).IsEnabled();
}

int32_t CDubsmithView::GetControlState(EditorControl control) const { return Ctrl(control).GetState(); }

// Presses a button without the mouse. It refuses the help area, a disabled button and a radio
// button already selected, and returns false before any edit is opened. PathLock is not a radio
// button, so pressing it again releases it.
bool CDubsmithView::PressControl(CUpdateContext* context, EditorControl control) {
    if (control == EditorControl::Count || control == EditorControl::HelpTip) return false;
    UpdateControlStates(context);
    CImageCtrl& ctrl = Ctrl(control);
    if (!ctrl.IsEnabled()) return false;
    if (IsRadio(control) && ctrl.GetState() == 1) return false;
    EditScope edit(this, context);
    ActOnControl(context, control);
    ExamineChanges(context, m_pProcess);
    UpdateControlStates(context);
    return true;
}

// Switches between basic and advanced, which discards the path and all waypoints and protected
// blocks. It needs a process. The caller holds the edit open, so one undo restores mode, preset
// and marks together.
void CDubsmithView::ChangeSettingsMode(CUpdateContext* context, bool advanced) {
    m_bAdvanced = advanced;
    if (!advanced) SetTimeModControls();
    SetZipControls();
    ClearAligned(context, m_pProcess);
    // Counted before the two clearing calls; afterwards both lists would be empty and the user
    // would not be told.
    const bool hadMarks = m_pProcess->GetWaypoints().GetCount() > 0 || m_pProcess->GetProtectedBlocks().GetCount() > 0;
    m_pProcess->OnClearWaypoints(context);
    m_pProcess->OnClearProtectedBlocks(context);
    // Basic presets have no marks; the user is told where they went and how to get them back.
    if (!advanced && hadMarks) SetHelpTip(context, "BasicClearedHelpTip");
    m_nPreset = advanced ? MapFromBasicToAdvanced(m_nPreset) : MapFromAdvancedToBasic(m_nPreset);
    m_SettingsModeGroup.Invalidate(context);
    Ctrl(EditorControl::AutoWaypoints).Invalidate(context);
    Ctrl(EditorControl::ClearWaypoint).Invalidate(context);
    Ctrl(EditorControl::Settings).Invalidate(context);
}

// The mode indexes kPlayModes directly, so it must be 0 to 5; the caller takes it from PlayModeOf.
// While a preview is running the help tip is left as it is.
void CDubsmithView::ApplyPlayModeButton(CUpdateContext* context, int32_t mode) {
    m_nPlayMode = mode;
    SetPreviewControls();
    SetPlayMode();
    m_PlayModeGroup.Invalidate(context);
    if (!m_pProcess->IsPreviewing()) {
        const PlayModeEntry& entry = kPlayModes[mode];
        SetHelpTip(context, m_nProcessState == kStateRendered ? entry.editedTip : entry.tip);
    }
}

// Carries out a button's action for both LeftButtonUp and PressControl. It does not test whether
// the button is enabled, and it leaves the edit scope and ExamineChanges to those callers.
void CDubsmithView::ActOnControl(CUpdateContext* context, EditorControl control) {
    CDubsmithProcess* process = m_pProcess;
    switch (control) {
        case EditorControl::Align:
            process->ResetProgress();
            process->AlignPath(context);
            SetHelpTip(context, "HelpTipEmpty");
            break;
        case EditorControl::ClearWaypoint:
            process->OnClearWaypoints(context);
            break;
        case EditorControl::AutoWaypoints:
            process->OnAutoWaypoints(context);
            break;
        case EditorControl::Basic:
            ChangeSettingsMode(context, false);
            break;
        case EditorControl::Advanced:
            ChangeSettingsMode(context, true);
            break;
        case EditorControl::TimeModFrequency:
        case EditorControl::TimeMod:
            m_nEditingMethod = control == EditorControl::TimeMod ? kTimeModTimeDomain : kTimeModHarmonic;
            SetTimeModControls();
            m_EditingMethodGroup.Invalidate(context);
            // A result made with the other method no longer fits the choice, so it is dropped as
            // for a new preset.
            ClearAligned(context, process);
            break;
        case EditorControl::PathLock:
            // The lock is not part of a snapshot, so toggling it alone adds no undo step and undo
            // does not change it.
            m_bPathLock = !m_bPathLock;
            SetLockControls();
            m_ControlList.Invalidate(context);
            break;
        case EditorControl::Process:
            // Rendering is skipped while a preview is running; the press then has no effect.
            if (!process->IsPreviewing()) {
                process->ResetProgress();
                process->MakeAligned(context, true);
                SetHelpTip(context, "HelpTipEmpty");
            }
            break;
        case EditorControl::PlayAll:
            m_PreviewControls.playSelection = 0;
            SetPreviewRangeControls();
            m_PlayRangeGroup.Invalidate(context);
            SetHelpTip(context, "HelpTipEmpty");
            break;
        case EditorControl::PlaySelection:
            m_PreviewControls.playSelection = 1;
            SetPreviewRangeControls();
            m_PlayRangeGroup.Invalidate(context);
            // The user is warned when neither trace has a play range. Otherwise just this method's
            // own warning is removed, so that an unrelated tip stays on view.
            if (process->GetGuidePlayRanges().IsEmpty() && process->GetDubPlayRanges().IsEmpty())
                SetHelpTip(context, "NoSelectedHelpTip");
            else if (m_strHelpTip == "NoSelectedHelpTip")
                SetHelpTip(context, "HelpTipEmpty");
            break;
        case EditorControl::Help:
            About(context);
            break;
        case EditorControl::Settings:
            // The pop-up menu belongs to the window host; its items call SetPreset.
            break;
        default:
            if (int mode = PlayModeOf(control); mode >= 0) ApplyPlayModeButton(context, mode);
            break;
    }
}

// All three flags are cleared first, so a mode outside 0 to 5 plays none of the signals. Mode 3
// (PlayGuideAlign) sets aligned and guide to 1 and leaves dub at 0.
void CDubsmithView::SetPlayMode() {
    m_PreviewControls.playAligned = 0;
    m_PreviewControls.playDub = 0;
    m_PreviewControls.playGuide = 0;
    if (m_nPlayMode < 0 || m_nPlayMode > 5) return;
    const PlayModeEntry& entry = kPlayModes[m_nPlayMode];
    m_PreviewControls.playAligned = entry.aligned ? 1 : 0;
    m_PreviewControls.playDub = entry.dub ? 1 : 0;
    m_PreviewControls.playGuide = entry.guide ? 1 : 0;
}

// A mode outside the table leaves the group's selection as it was.
void CDubsmithView::SetPreviewControls() {
    if (m_nPlayMode >= 0 && m_nPlayMode <= 5) m_PlayModeGroup.Select(&Ctrl(kPlayModes[m_nPlayMode].button));
}

void CDubsmithView::SetPreviewRangeControls() {
    m_PlayRangeGroup.Select(&Ctrl(m_PreviewControls.playSelection ? EditorControl::PlaySelection : EditorControl::PlayAll));
}

void CDubsmithView::SetTimeModControls() {
    // Any method other than kTimeModHarmonic selects TimeMod, so the group has a selection even
    // for an unexpected stored value.
    m_EditingMethodGroup.Select(
        &Ctrl(m_nEditingMethod == kTimeModHarmonic ? EditorControl::TimeModFrequency : EditorControl::TimeMod));
}

void CDubsmithView::SetZipControls() {
    m_SettingsModeGroup.Select(&Ctrl(m_bAdvanced ? EditorControl::Advanced : EditorControl::Basic));
}

void CDubsmithView::SetLockControls() { Ctrl(EditorControl::PathLock).SetState(m_bPathLock ? 1 : 0); }

// ---------------------------------------------------------------------------------------------
// Marks
// ---------------------------------------------------------------------------------------------

bool CDubsmithView::AddWaypoint(CUpdateContext* context, uint64_t guideFrame, uint64_t dubFrame) {
    EditScope edit(this, context);
    CDubsmithProcess* process = m_pProcess;
    // Each refusal sets its help tip and returns false through the comma operator. Nothing has
    // been changed by then, so the open scope records no undo step.
    if (!m_bAdvanced) return SetHelpTip(context, "HelpTip413"), false;
    if (m_bPathLock) return SetHelpTip(context, "HelpTip414"), false;
    if (!process->IsGuideAnalysed()) return SetHelpTip(context, "HelpTip416"), false;
    if (!process->IsDubAnalysed()) return SetHelpTip(context, "HelpTip415"), false;
    CWaypoints& waypoints = process->GetWaypoints();
    const CWaypointScales* scales = &m_Graph.GetWaypointScales();
    // Add on the Guide track, then drag its Dub end to the wanted frame between its neighbours.
    waypoints.AddWaypoint(Guide, guideFrame, scales);
    // The search uses the clipped position, because a requested frame beyond the limits would
    // match no stored waypoint.
    const uint64_t guidePosition = waypoints.Clip(Guide, guideFrame);
    int index = -1;
    for (int i = 0; i < waypoints.GetCount(); ++i) {
        if (waypoints[i].GetSample(Guide) == guidePosition) index = i;  // the last of equal ones
    }
    if (index >= 0) {
        // The Dub frame is kept between the neighbours' Dub frames so that the order of the
        // waypoints holds on both tracks. With neighbours at 400 and 900 a request for 1000
        // becomes 900; the first and last waypoints use the list's own limits.
        uint64_t low = index > 0 ? waypoints[index - 1].GetSample(Dub) : waypoints.GetLowLimit(Dub);
        uint64_t high = index + 1 < waypoints.GetCount() ? waypoints[index + 1].GetSample(Dub) : waypoints.GetHighLimit(Dub);
        uint64_t position = waypoints.Clip(Dub, dubFrame);
        if (position < low) position = low;
        if (position > high) position = high;
        waypoints[index].SetSample(Dub, position, scales);
    }
    waypoints.RemoveFromProtectedBlocks(&process->GetProtectedBlocks());
    m_Graph.UpdateAfterChangeOfWaypoints(context);
    ExamineChanges(context, process);
    return true;
}

bool CDubsmithView::AddProtectedBlock(CUpdateContext* context, uint64_t startFrame, uint64_t endFrame) {
    EditScope edit(this, context);
    CDubsmithProcess* process = m_pProcess;
    if (!m_bAdvanced) return SetHelpTip(context, "HelpTip420"), false;
    if (m_bPathLock) return SetHelpTip(context, "HelpTip421"), false;
    // Blocks are marked on the Dub, so the Guide need not be analysed, unlike for a waypoint.
    if (!process->IsDubAnalysed()) return SetHelpTip(context, "HelpTip422"), false;
    process->GetProtectedBlocks().AddMarker(startFrame, endFrame, &m_Graph.GetProtectedScale());
    // Run after the block is added, so that the waypoints are checked against the new block too.
    // Both lists may have changed, hence the two graph updates.
    process->GetWaypoints().RemoveFromProtectedBlocks(&process->GetProtectedBlocks());
    m_Graph.UpdateAfterChangeOfWaypoints(context);
    m_Graph.UpdateAfterChangeOfMarkers(context);
    ExamineChanges(context, process);
    return true;
}

bool CDubsmithView::AddPlayRange(CUpdateContext* context, GraphTrace trace, int64_t startFrame, int64_t endFrame) {
    // Play ranges just choose what is heard, so neither advanced mode nor an open path lock is
    // asked for; the trace's own signal must be analysed.
    EditScope edit(this, context);
    CDubsmithProcess* process = m_pProcess;
    const bool hasAudio = trace == kGuideTrace ? process->IsGuideAnalysed() : process->IsDubAnalysed();
    if (!hasAudio) return false;
    CPlayAreaMarkers& ranges = trace == kGuideTrace ? process->GetGuidePlayRanges() : process->GetDubPlayRanges();
    ranges.AddMarker(startFrame, endFrame, &m_Graph.GetPlayScale(trace));
    m_Graph.UpdateAfterChangeOfMarkers(context);
    ExamineChanges(context, process);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Undo
// ---------------------------------------------------------------------------------------------

CDubsmithView::EditSnapshot CDubsmithView::TakeSnapshot() const {
    // Records what undo can bring back: the settings, the marks, the play ranges and the traces'
    // regions. Play mode, path lock and the aligned result are not included.
    EditSnapshot snapshot;
    snapshot.preset = m_nPreset;
    snapshot.advanced = m_bAdvanced;
    snapshot.method = m_nEditingMethod;
    // Without a process the list pointers stay null, which SameList and RestoreSnapshot both allow
    // for.
    if (m_pProcess == nullptr) return snapshot;
    snapshot.refine = m_pProcess->GetRefine();
    // The lists are copied, not referenced; later edits to the live lists must not reach into the
    // history.
    snapshot.waypoints = std::make_shared<CWaypoints>(m_pProcess->GetWaypoints());
    snapshot.blocks = std::make_shared<CProtectedAreaMarkers>(m_pProcess->GetProtectedBlocks());
    snapshot.play[0] = std::make_shared<CPlayAreaMarkers>(m_pProcess->GetGuidePlayRanges());
    snapshot.play[1] = std::make_shared<CPlayAreaMarkers>(m_pProcess->GetDubPlayRanges());
    for (GraphTrace t : {kGuideTrace, kDubTrace}) {
        snapshot.attached[t] = m_Graph.HasWaveform(t);
        m_Graph.GetWaveform(t, &snapshot.region[t]);
    }
    return snapshot;
}

namespace {

// Compares the four fields that place a trace and its selection; spare is left out.
bool SameRegion(const VAudioRegion& a, const VAudioRegion& b) {
    return a.offset == b.offset && a.length == b.length && a.start == b.start && a.end == b.end;
}

template <class T>
bool SameList(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
    // Two missing lists count as equal and one missing list as different. Otherwise the contents
    // are compared, since each snapshot owns its copies and the pointers would differ every time.
    if (!a || !b) return !a && !b;
    return *a == *b;
}

}  // namespace

// Decides whether an edit deserves an undo step. A trace's region counts only while the trace is
// attached, because the region of an absent trace says nothing.
bool CDubsmithView::SameEdit(const EditSnapshot& a, const EditSnapshot& b) const {
    if (a.preset != b.preset || a.advanced != b.advanced || a.method != b.method || a.refine != b.refine) return false;
    if (!SameList(a.waypoints, b.waypoints) || !SameList(a.blocks, b.blocks) || !SameList(a.play[0], b.play[0]) ||
        !SameList(a.play[1], b.play[1]))
        return false;
    for (int t = 0; t < 2; ++t)
        if (a.attached[t] != b.attached[t] || (a.attached[t] && !SameRegion(a.region[t], b.region[t]))) return false;
    return true;
}

// Only the step from 0 to 1 takes a snapshot; a nested call raises the depth to 2 and keeps the
// outer starting point. The depth is counted during a restore as well, so that each EndEdit still
// has its partner.
void CDubsmithView::BeginEdit() {
    if (m_nEditDepth++ == 0 && !m_bRestoring) m_EditStart = TakeSnapshot();
}

// The order of the tests matters: a depth of 0 returns before the decrement, so a surplus call
// cannot push the count below zero, and a nested call returns after it.
void CDubsmithView::EndEdit(CUpdateContext*) {
    if (m_nEditDepth == 0 || --m_nEditDepth > 0 || m_bRestoring) return;
    EditSnapshot now = TakeSnapshot();
    // An edit without effect returns here and so leaves the redo history usable.
    if (SameEdit(m_EditStart, now)) return;
    m_Undo.push_back(std::move(m_EditStart));
    if (m_Undo.size() > kUndoDepth) m_Undo.erase(m_Undo.begin());
    // The undone states led on from a situation that the new edit has replaced.
    m_Redo.clear();
}

// Refused while an edit is open, as its starting snapshot would no longer fit the restored state.
// After an edit from A to B the stack holds A: B is captured for redo, then A is restored.
bool CDubsmithView::Undo(CUpdateContext* context) {
    if (m_Undo.empty() || m_nEditDepth > 0) return false;
    EditSnapshot target = std::move(m_Undo.back());
    m_Undo.pop_back();
    // Taken before RestoreSnapshot, which overwrites the state that redo needs.
    m_Redo.push_back(TakeSnapshot());
    RestoreSnapshot(context, target);
    return true;
}

// The mirror of Undo: the present state goes to the undo stack before the undone one returns. The
// redo stack is not cleared, so several steps can be repeated in turn.
bool CDubsmithView::Redo(CUpdateContext* context) {
    if (m_Redo.empty() || m_nEditDepth > 0) return false;
    EditSnapshot target = std::move(m_Redo.back());
    m_Redo.pop_back();
    m_Undo.push_back(TakeSnapshot());
    RestoreSnapshot(context, target);
    return true;
}

// Puts back settings, then selections, then marks, and finally lets the usual checks drop an
// aligned result that no longer matches. The aligned result itself is not restored; the user
// aligns again.
void CDubsmithView::RestoreSnapshot(CUpdateContext* context, const EditSnapshot& snapshot) {
    CDubsmithProcess* process = m_pProcess;
    if (process == nullptr) return;
    // Stops BeginEdit and EndEdit from recording the restore itself as a new edit, which would
    // also clear the redo stack. It has to stay set until ExamineChanges has run.
    m_bRestoring = true;
    // Worked out before the fields are overwritten; afterwards the comparison would find no
    // difference.
    const bool settingsChanged = snapshot.preset != m_nPreset || snapshot.advanced != m_bAdvanced ||
                                 snapshot.method != m_nEditingMethod || snapshot.refine != process->GetRefine();
    m_nPreset = snapshot.preset;
    m_bAdvanced = snapshot.advanced;
    m_nEditingMethod = snapshot.method;
    if (snapshot.refine != process->GetRefine()) process->SetRefine(snapshot.refine);
    SetTimeModControls();
    SetZipControls();
    // Selections and the Dub's place only where the same capture is still shown: a selection of
    // another take means nothing.
    for (GraphTrace t : {kGuideTrace, kDubTrace}) {
        if (!snapshot.attached[t] || !m_Graph.HasWaveform(t)) continue;
        VAudioRegion now;
        m_Graph.GetWaveform(t, &now);
        const VAudioRegion& then = snapshot.region[t];
        // A different length shows that the trace now comes from another capture, so its selection
        // is left alone.
        if (now.length != then.length) continue;
        if (t == kDubTrace && now.offset != then.offset) {
            m_Graph.MoveDub(context, then.offset);
            // Marked as changed so that ExamineChanges below treats the moved Dub like one dragged
            // by the user.
            m_Graph.SetChange(kDubTrace, true);
        }
        if (now.start != then.start || now.end != then.end) m_Graph.SetSelection(context, t, then.start, then.end);
    }
    // The contents are assigned into the process's own lists. The graph was given pointers to
    // those objects, so they must stay where they are.
    if (snapshot.waypoints) process->GetWaypoints() = *snapshot.waypoints;
    if (snapshot.blocks) process->GetProtectedBlocks() = *snapshot.blocks;
    if (snapshot.play[0]) process->GetGuidePlayRanges() = *snapshot.play[0];
    if (snapshot.play[1]) process->GetDubPlayRanges() = *snapshot.play[1];
    // The lists came from a snapshot taken perhaps at another zoom or trace position, so their
    // marks are fitted to the present scales once all of them are in place.
    m_Graph.RescaleWaypoints();
    m_Graph.RescaleMarkers();
    m_Graph.RescalePlayMarkers();
    // A changed setting does not show up in the comparisons of ExamineChanges, so the path is
    // cleared here. Restored marks are found there by comparison with the aligned copies.
    if (settingsChanged) ClearAligned(context, process);
    ExamineChanges(context, process);
    UpdateControlStates(context);
    m_bRestoring = false;
    if (context != nullptr) context->UpdateWindow();
}

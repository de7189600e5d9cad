// CDubsmithView: the editor of one plug-in window, as a model of the user's choices and of the
// process state, with the button actions that drive the alignment process.
//
// It keeps the flexibility preset and the basic/advanced mode, the editing method, the path
// lock, the play mode and play range, the help tip, the process state (set only through
// SetProcessState) and the graph (CGraphZone) with its capture target and traces.  The process
// object (CDubsmithProcess) reads these and calls back into the editor while it works.
//
// Every user action a host can perform without a mouse is a public operation here:
//   - PressControl(context, control): a click on one of the editor's buttons that counts.  It is
//     refused (false, nothing happens) when the button is disabled in the current state or is a
//     radio button that is already down.  After the button's action the editor checks the
//     user's edits (ExamineChanges), as after every click.
//   - SelectCaptureTarget: the graph's Guide / Dub buttons (which signal the next capture becomes).
//   - SetPreset: a choice in the settings menu (it does not change the basic/advanced mode; press
//     Basic or Advanced for that, which maps the preset between the two rows).
//   - AddWaypoint, AddProtectedBlock, AddPlayRange: a mark made in the graph's zones, with the
//     graph's refusals (advanced mode only for waypoints and blocks, not while the path is
//     locked, only with audio); positions are feature frames of the Guide / Dub stores
//     (frame 0 = first frame of the capture, 100 frames per second).
//
// A command-line host typically: chooses Basic/Advanced, the preset and the editing method
// before capturing (a change afterwards discards the render), captures the Guide with the Guide
// target and the Dub with the Dub target (the Dub capture renders at once), then adds waypoints
// and protected blocks (captures remove them) and renders again with 'QXSR'.
//
// Drawing: Draw paints the background, the two axes, the graph, the buttons (each in the state
// its enabling rules give it) and the preset's title, through the drawing context of the update
// context (nothing is painted without one).  The mouse entry points (LeftMouseButton, MouseMove,
// LeftButtonUp) take view points: a click in the graph goes to the graph, a click on a button is
// the button's action when it is released on the button.  The settings menu itself belongs to the
// window host (DisplaySettingsMenu only reports the five items of the current mode).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/Axes.h"
#include "gui/CGraphZone.h"
#include "gui/CoreGraphics.h"
#include "gui/ImageCtrl.h"
#include "lists/AreaMarkers.h"
#include "lists/Waypoints.h"
#include "host/HostPayloads.h"
#include "host/ProcessEditor.h"
#include "core/VAudioRegion.h"
#include "core/Units.h"

// The editor's buttons.
enum class EditorControl : int32_t {
    Align,
    Process,
    Help,
    AutoWaypoints,
    ClearWaypoint,
    TimeModFrequency,  // the harmonic method
    TimeMod,           // the time-domain method
    Advanced,
    Basic,
    PathLock,
    PlayGuide,
    PlayGuideAlign,
    PlayAlign,
    PlayGuideDub,
    PlayDub,
    PlayDubAlign,
    PlayAll,
    PlaySelection,
    Settings,
    HelpTip,
    Count
};

class CDubsmithView : public CProcessEditor {
public:
    static constexpr int32_t kDubsmithViewWidth = 625;
    static constexpr int32_t kDubsmithViewHeight = 350;

    explicit CDubsmithView(CDubsmithProcess* process);
    // Saves the preferences (preset, graph zoom, editing method, play mode).
    ~CDubsmithView();
    CDubsmithView(const CDubsmithView&) = delete;
    CDubsmithView& operator=(const CDubsmithView&) = delete;

    // First layout (the first draw): lays out the graph and loads the preferences.
    void SetViewPort(CUpdateContext* context);
    bool IsLaidOut() const { return m_bLaidOut; }
    // Draws the editor, or only `clip` of it.
    void Draw(CUpdateContext* context, const Rect* clip);
    // The title of the current preset in the settings title rectangle.
    void PaintSettings(CUpdateContext* context);

    // ---- the mouse, in view points; flags hold 0x1000 for Control ----
    void LeftMouseButton(CUpdateContext* context, int flags, CGPoint point);
    void MouseMove(CUpdateContext* context, int flags, CGPoint point);
    void LeftButtonUp(CUpdateContext* context, int flags, CGPoint point);
    // The items of the settings menu: the presets of the current mode with their titles.
    struct SettingsMenuItem {
        TASPreset preset;
        const char* title;
    };
    std::vector<SettingsMenuItem> DisplaySettingsMenu(CUpdateContext* context);
    // The settings control was clicked (the window host shows the menu); cleared by reading.
    bool TakeSettingsMenuRequest();
    CTopAxisZone& GetTopAxis() { return m_TopAxis; }
    CRightAxisZone& GetRightAxis() { return m_RightAxis; }
    const CImageCtrl& GetControl(EditorControl control) const { return Ctrl(control); }

    // ---- process state ----
    void SetProcessState(CUpdateContext* context, CDubsmithProcess* process, ProcessState state) override;
    ProcessState GetProcessState() const override { return m_nProcessState; }
    // Detaches the Aligned trace, discards the warp path and Aligned files, lowers 4/5 to 3.
    void ClearAligned(CUpdateContext* context, CDubsmithProcess* process);
    // After every click: reacts to changed waypoints, protected blocks and selections.
    void ExamineChanges(CUpdateContext* context, CDubsmithProcess* process);
    void WaypointChanges(CUpdateContext* context) override;
    void MarkersChanges(CUpdateContext* context);
    // The Dub selection changed while the path is locked: rebuild the Aligned trace.
    void DubStartChange(CUpdateContext* context, CDubsmithProcess* process);
    // Rebuilds the graph's traces from the process object (unless forced, only on a new band).
    void SetFilterPlot(CUpdateContext* context, CDubsmithProcess* process, FrequencyBand band, bool force,
                       bool placeStart) override;

    // ---- messages ----
    // Shows a help tip by name ("HelpTipEmpty" clears the area).  A tip without an image of its
    // own is drawn as its text (HelpTips.h).
    void SetHelpTip(CUpdateContext* context, const char* tip) override;
    const std::string& GetHelpTip() const { return m_strHelpTip; }
    // While the pointer rests on a button (no button pressed) the help area says what it does,
    // and why it is disabled when it is; empty when the pointer is on no button.
    const std::string& GetHoverText() const { return m_strHoverText; }
    // The button under a view point (hit-tested against its image whether enabled or not);
    // EditorControl::Count when none.
    EditorControl ControlAt(CGPoint point) const;
    // What the help area says for the button under the point ("" for none).
    std::string DescribeAt(CGPoint point);
    // Shows the message of a status code (nothing for 0 and the cancel codes).
    void ReportStatusError(int code) override;
    // 25..30000 frames pass; 24 or fewer report 2917 (Guide) / 2918 (Dub), 30001 or more 2914 / 2915.
    bool CheckSelectedFilterRanges(bool guide, const VAudioRegion* featureRegion) override;

    // ---- the user's choices ----
    // True when the next capture is the Guide.
    bool GetAnalyseMode() const override { return m_Graph.GetCaptureTarget(); }
    void SelectCaptureTarget(CUpdateContext* context, bool guide);
    void SetPreset(CUpdateContext* context, TASPreset preset);
    // The optional refinement pass after the preset's search (a setting of the settings menu,
    // kept in the preferences); a change discards the path.
    void SetRefine(CUpdateContext* context, bool refine);
    bool GetRefine() const;
    TASPreset GetPreset() const override { return m_nPreset; }
    bool IsAdvanced() const override { return m_bAdvanced; }
    int32_t GetEditingMethod() const override { return m_nEditingMethod; }
    bool GetPathLock() const override { return m_bPathLock; }
    int32_t GetPlayMode() const { return m_nPlayMode; }
    FrequencyBand GetBand() const { return m_nBand; }
    // The preview-control record reported to the host (its first five fields are live).
    const paramPreviewAudioControls& GetPreviewControls() const { return m_PreviewControls; }
    paramPreviewAudioControls& GetPreviewControls() override { return m_PreviewControls; }
    // The pitch factor of the harmonic method: 1.0 (the flag that would make it -1 is never set).
    double GetPitchFactor() const override { return m_bInvertPitch ? -1.0 : 1.0; }

    // ---- the graph, as the process sees it ----
    void GraphMarkersChanged(CUpdateContext* context) override { m_Graph.UpdateAfterChangeOfMarkers(context); }
    void GraphWaypointsChanged(CUpdateContext* context) override { m_Graph.UpdateAfterChangeOfWaypoints(context); }
    void GraphDetachAligned(CUpdateContext* context) override { m_Graph.DetachAligned(context); }
    bool GraphHasWaveform(GraphTrace trace) const override { return m_Graph.HasWaveform(trace); }
    void GraphWaveform(GraphTrace trace, VAudioRegion* region) const override { m_Graph.GetWaveform(trace, region); }
    double GraphTraceStart() const override { return m_Graph.GetTraceStart(); }
    const CWaypointScales& GraphWaypointScales() const override { return m_Graph.GetWaypointScales(); }

    // ---- buttons ----
    bool PressControl(CUpdateContext* context, EditorControl control);
    bool IsControlEnabled(EditorControl control);
    int32_t GetControlState(EditorControl control) const;
    // Brings the enabled states in line with the mode, the lock and the process state.
    void UpdateControlStates(CUpdateContext* context);

    // ---- undo ----
    // Every edit of the user (marks, selections, Dub placement, preset, refinement, editing
    // method, settings mode) can be undone and redone.  An edit is what changes between
    // BeginEdit and EndEdit (nested pairs count once); the mouse entry points, PressControl,
    // SetPreset, SetRefine and the Add* operations make their own pairs.  Undoing restores the
    // settings and marks; the warp path and the Aligned audio they had are discarded (the next
    // render makes them again).  A new capture forgets the history of selections of the trace it
    // replaces.
    void BeginEdit();
    void EndEdit(CUpdateContext* context);
    bool CanUndo() const { return !m_Undo.empty(); }
    bool CanRedo() const { return !m_Redo.empty(); }
    bool Undo(CUpdateContext* context);
    bool Redo(CUpdateContext* context);

    // ---- marks ----
    bool AddWaypoint(CUpdateContext* context, uint64_t guideFrame, uint64_t dubFrame);
    bool AddProtectedBlock(CUpdateContext* context, uint64_t startFrame, uint64_t endFrame);
    bool AddPlayRange(CUpdateContext* context, GraphTrace trace, int64_t startFrame, int64_t endFrame);

    // Button-state helpers: select the buttons that match the members.
    void SetPlayMode();
    void SetPreviewControls();
    void SetPreviewRangeControls();
    void SetTimeModControls();
    void SetZipControls();
    void SetLockControls();

    CGraphZone& GetGraph() { return m_Graph; }
    const CGraphZone& GetGraph() const { return m_Graph; }
    CDubsmithProcess* GetProcess() const { return m_pProcess; }

    static TASPreset MapFromBasicToAdvanced(TASPreset preset) { return preset >= 1 && preset <= 5 ? preset + 5 : preset; }
    static TASPreset MapFromAdvancedToBasic(TASPreset preset) { return preset >= 6 && preset <= 10 ? preset - 5 : preset; }
    // The settings-menu title of a preset ("Normal Flexibility"); empty outside 1..10.
    static const char* GetPresetTitle(TASPreset preset);

    // Rectangles of the layout table (top, left, bottom, right).
    static Rect GetControlRect(EditorControl control);
    static Rect GetSettingsTitleRect() { return MakeRect(246, 341, 261, 448); }
    // The rectangles by accessor name.
    static Rect GetAlignRect() { return GetControlRect(EditorControl::Align); }
    static Rect GetProcessRect() { return GetControlRect(EditorControl::Process); }
    static Rect GetHelpRect() { return GetControlRect(EditorControl::Help); }
    static Rect GetAutoWaypointRect() { return GetControlRect(EditorControl::AutoWaypoints); }
    static Rect GetWaypointClearRect() { return GetControlRect(EditorControl::ClearWaypoint); }
    static Rect GetTimeModFreqRect() { return GetControlRect(EditorControl::TimeModFrequency); }
    static Rect GetTimeModTimeRect() { return GetControlRect(EditorControl::TimeMod); }
    static Rect GetAdvancedRect() { return GetControlRect(EditorControl::Advanced); }
    static Rect GetBasicRect() { return GetControlRect(EditorControl::Basic); }
    static Rect GetPathLockRect() { return GetControlRect(EditorControl::PathLock); }
    static Rect GetPlayGuideRect() { return GetControlRect(EditorControl::PlayGuide); }
    static Rect GetPlayGuideAlignedRect() { return GetControlRect(EditorControl::PlayGuideAlign); }
    static Rect GetPlayAlignedRect() { return GetControlRect(EditorControl::PlayAlign); }
    static Rect GetPlayGuideDubRect() { return GetControlRect(EditorControl::PlayGuideDub); }
    static Rect GetPlayDubRect() { return GetControlRect(EditorControl::PlayDub); }
    static Rect GetPlayDubAlignRect() { return GetControlRect(EditorControl::PlayDubAlign); }
    static Rect GetPlayAllRect() { return GetControlRect(EditorControl::PlayAll); }
    static Rect GetPlaySelectedRect() { return GetControlRect(EditorControl::PlaySelection); }
    static Rect GetSettingsRect() { return GetControlRect(EditorControl::Settings); }
    static Rect GetSettingsMenuRect() { return GetControlRect(EditorControl::Settings); }
    static Rect GetHelpTipRect() { return GetControlRect(EditorControl::HelpTip); }

private:
    CImageCtrl& Ctrl(EditorControl control) { return m_Controls[(int)control]; }
    const CImageCtrl& Ctrl(EditorControl control) const { return m_Controls[(int)control]; }
    void ActOnControl(CUpdateContext* context, EditorControl control);
    void ApplyPlayModeButton(CUpdateContext* context, int32_t mode);
    void ChangeSettingsMode(CUpdateContext* context, bool advanced);
    void InvalidateSettingsText(CUpdateContext* context);
    void InvalidateGraph(CUpdateContext* context);
    void BuildControls();
    void SetUpControlImages();
    void DrawControls(CGContextRef context);
    void DrawHelpArea(CGContextRef context) const;

    // The user's edits, as the undo history keeps them.
    struct EditSnapshot {
        TASPreset preset = 8;
        bool advanced = true;
        int32_t method = kTimeModHarmonic;
        bool refine = false;
        std::shared_ptr<CWaypoints> waypoints;
        std::shared_ptr<CProtectedAreaMarkers> blocks;
        std::shared_ptr<CPlayAreaMarkers> play[2];
        VAudioRegion region[2]{};
        bool attached[2] = {false, false};
    };
    EditSnapshot TakeSnapshot() const;
    bool SameEdit(const EditSnapshot& a, const EditSnapshot& b) const;
    void RestoreSnapshot(CUpdateContext* context, const EditSnapshot& snapshot);
    void SetHoverText(CUpdateContext* context, const std::string& text);

    std::vector<EditSnapshot> m_Undo, m_Redo;
    EditSnapshot m_EditStart;
    int m_nEditDepth = 0;
    bool m_bRestoring = false;
    std::string m_strCaptures;  // the capture copies the history's edits were made on
    std::string m_strHoverText;

    CMouseContext m_MouseContext;
    CGraphZone m_Graph;
    CTopAxisZone m_TopAxis;
    CRightAxisZone m_RightAxis;
    std::unique_ptr<CImageCtrlState> m_pBackground;
    bool m_bSettingsMenuRequested = false;
    TASPreset m_nPreset = ds::kDefaultPreset;
    bool m_bAdvanced = true;
    int32_t m_nEditingMethod = kTimeModHarmonic;
    bool m_bPathLock = false;
    ProcessState m_nProcessState = kStateEmpty;
    FrequencyBand m_nBand = 1;
    CDubsmithProcess* m_pProcess;
    CImageCtrl m_Controls[(int)EditorControl::Count];
    CImageCtrlList m_ControlList;
    CImageRadioGroup m_EditingMethodGroup, m_SettingsModeGroup, m_PlayModeGroup, m_PlayRangeGroup;
    int32_t m_nPlayMode = kPlayGuideAligned;
    paramPreviewAudioControls m_PreviewControls{};
    std::string m_strHelpTip = "HelpTipEmpty";
    bool m_bInvertPitch = false;
    bool m_bLaidOut = false;
};

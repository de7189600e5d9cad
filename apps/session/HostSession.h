// The host's side of the plug-in boundary, shared by the command line and the editor window: one
// plug-in window, driven as a DAW and its user drive it.
//
// The session creates the view controller through the factory, lays the editor out once (the
// window's first draw), and from then on talks to the system only through the controller's
// NotificationReceived with the host payload records, and through the editor operations a user
// performs with the mouse (capture target, settings mode and preset, editing method, waypoints,
// protected blocks, automatic waypoints).  Destroying the session closes the window, which
// deletes every temporary file the system made.
//
// It is the programs' only door into the system: what they need of the process (its results,
// the host-only switches, the placement of the Aligned audio in an output file) has a typed call
// here, and nothing outside the session reaches the process object itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/DubsmithBundle.h"
#include "host/HostPayloads.h"
#include "timemod/OutputPlacement.h"

class CPathFile;
class CWaypoints;
class DubsmithPro_ViewController;
class CDubsmithView;
class CDubsmithProcess;
class CUpdateContext;
class DubsmithPro_View;

namespace host_session {

class HostSession {
public:
    // withImages: the editor's images are loaded (for a picture of the editor, or a window);
    // otherwise the session never draws.
    explicit HostSession(bool withImages = false);
    // layOut: lay the editor out at once, as the first draw does (a host may notify before it);
    // imageFolder: where the bundle's images are (empty: the editor draws no images).
    HostSession(bool layOut, const std::string& imageFolder);
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // ---- the user's settings (before the captures: a change afterwards discards the render) ----
    // Chooses Basic or Advanced as the preset requires, then the preset from the settings menu.
    // False when the editor did not take it.
    bool ChoosePreset(int preset);
    // 0 time domain, 1 harmonic.  False when the editor did not take it.
    bool ChooseEditingMethod(int method);

    // ---- captures ----
    // The graph's Guide or Dub button.
    void SelectCaptureTarget(bool guide);
    // 'QXAS' for a capture file holding exactly the selection, placed at `timelineStart` on the
    // host's time line.
    void PostAnalyze(const std::string& capturePath, int64_t timelineStart, int64_t length, int sampleRate);
    // Tells the process which capture file the next Dub 'QXAS' will name (at `sampleRate`), before
    // the Guide's is posted: the Dub is then analysed while the Guide is.  The file must stay as it
    // is until its 'QXAS'.
    void AnnounceDubCapture(const std::string& capturePath, int sampleRate);

    // ---- marks, in feature frames of the Guide and Dub stores ----
    bool AddProtectedBlock(uint64_t startFrame, uint64_t endFrame);
    bool AddWaypoint(uint64_t guideFrame, uint64_t dubFrame);
    // The AutoWaypoints button.  False when the editor refused the click.
    bool PressAutoWaypoints();

    // ---- the host's questions ----
    paramGetEstimatedOutput EstimatedOutput();   // 'QXES'
    paramRenderSelectedRegion Render();          // 'QXSR'
    paramGetAudioFiles AudioFiles();             // 'QXEP'
    int64_t ChangeCounter();                     // 'QXUP'
    void SetPreviewing(bool previewing);         // 'QXPv'
    paramPreviewAudioControls PreviewControls(); // 'QXPa'

    // ---- the host's own switches (a DAW sets none of them) ----
    // The optional refinement pass after the preset's search.
    void SetRefine(bool refine);
    // Whether the refinement limits the local slope inside words to the preset's steps.
    void SetRefineSlopeLimit(bool limit);
    // Off: a Dub capture does not start a render; the host asks with 'QXSR' (after its marks), or
    // installs a stored path with InstallWarpPath.
    void SetRenderOnDubCapture(bool render);
    // A stored warp path (one signed entry per Dub frame of the Guide selection) in place of an
    // alignment.  False when the process refused it.
    bool InstallWarpPath(const std::vector<int>& entries);

    // ---- results ----
    const CPathFile* WarpPath() const;
    // Every waypoint the alignment used (given and proposed).
    const CWaypoints& AlignedWaypoints() const;
    int AutomaticWaypointCount() const;
    // What the refinement pass did, in a sentence; empty when it did not run.
    std::string RefineNote() const;
    // The Dub selection's length in feature frames.
    int64_t DubSelectionFrames() const;

    // The Aligned audio ('QXEP' files) placed on the Guide's time line in `outputPath`, 24-bit at
    // `sampleRate`; see WriteAlignedOutput.  0, 1 with `error` set, 2 when cancelled.
    int WriteAligned(const OutputPlacement& placement, int sampleRate, const std::string& outputPath,
                     bool (*cancelled)(), std::string& error);
    // The same in `format`; when the Aligned files are at `alignedRate` (the rate the Dub was
    // edited at) rather than `sampleRate`, they are first resampled to `sampleRate`.
    int WriteAligned(const OutputPlacement& placement, int sampleRate, const std::string& outputPath,
                     bool (*cancelled)(), std::string& error, const OutputFormat& format, int alignedRate,
                     OutputReport* report);
    // The same, completing `streamed` (written while the render ran) when it is given and the
    // files are at `sampleRate`.
    int WriteAligned(const OutputPlacement& placement, int sampleRate, const std::string& outputPath,
                     bool (*cancelled)(), std::string& error, const OutputFormat& format, int alignedRate,
                     OutputReport* report, StreamedAlignedOutput* streamed);

    // What the editor shows.
    int ProcessState() const;
    bool IsGuideAnalysed() const;
    bool IsDubAnalysed() const;

    CDubsmithView* Editor() const;
    // The editor's NSView (a window host draws it and routes the mouse to it).
    DubsmithPro_View* View() const;
    DubsmithPro_ViewController* Controller() const { return m_pController.get(); }

    // A notification as the host sends it, payload and size as given (the typed calls above go
    // through it; the protocol's tests send any code and size).
    int32_t Notify(int32_t code, void* payload, uint32_t size);

private:
    CDubsmithProcess* Process() const;
    CUpdateContext Context() const;

    DubsmithBundle m_Bundle;
    std::unique_ptr<DubsmithPro_ViewController> m_pController;
};

}  // namespace host_session

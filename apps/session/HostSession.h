// The host's side of the plug-in boundary, shared by the command line and the editor window: one
// plug-in window, driven as a DAW and its user drive it.
//
// The session creates the view controller through the factory, lays the editor out once (the
// window's first draw), and from then on talks to the system only through the controller's
// NotificationReceived with the host payload records, and through the editor operations a user
// performs with the mouse (capture target, settings mode and preset, editing method, waypoints,
// protected blocks, automatic waypoints).  Destroying the session closes the window, which
// deletes every temporary file the system made.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/DubsmithBundle.h"
#include "host/HostPayloads.h"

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

    // What the editor shows.
    int ProcessState() const;
    bool IsGuideAnalysed() const;
    bool IsDubAnalysed() const;

    CDubsmithView* Editor() const;
    CDubsmithProcess* Process() const;
    // The editor's NSView (a window host draws it and routes the mouse to it).
    DubsmithPro_View* View() const;
    DubsmithPro_ViewController* Controller() const { return m_pController.get(); }

private:
    int32_t Notify(int32_t code, void* payload, uint32_t size);
    CUpdateContext Context() const;

    DubsmithBundle m_Bundle;
    std::unique_ptr<DubsmithPro_ViewController> m_pController;
};

}  // namespace host_session

/*
 * Drives the plug-in's controller, editor and process object as a host would, without a host
 * program. Some calls travel as notifications with a payload struct that the controller reads or
 * fills in; others go straight to the editor or the process object reached through the
 * controller's view. Editor actions get an update context made for that one call. After a render,
 * WriteAligned asks for the names of the aligned files and either completes a streamed output or
 * writes them to the output path.
 */
#include "session/HostSession.h"

#include <cstring>

#include "gui/CDubsmithView.h"
#include "gui/UpdateContext.h"
#include "host/CDubsmithProcess.h"
#include "bridge/DubsmithPro_View.h"
#include "bridge/DubsmithPro_ViewController.h"
#include "core/Units.h"
#include "platform/FileSystem.h"
#include "session/LibraryAudio.h"
#include "session/TempFiles.h"

namespace host_session {

// Images only for a picture of the editor.  The preference store stays uninstalled, so the first
// layout reads every setting's default and closing the window writes nothing.
HostSession::HostSession(bool withImages) : HostSession(true, withImages ? DefaultImageFolder() : std::string()) {}

// The resource folder is set before the factory receives the bundle, so the controller never sees
// it without one. Drawing with a null rectangle is what triggers the first layout; without
// `layOut` that step is left out.
HostSession::HostSession(bool layOut, const std::string& imageFolder) {
    m_Bundle.resourceFolder = imageFolder;
    DubsmithPro_ViewControllerFactory factory;
    m_pController = factory.viewControllerFromBundle(&m_Bundle, nullptr, nullptr);
    if (layOut) m_pController->view()->drawRect(nullptr);
}

// The controller was given a pointer to m_Bundle, so it is released here, while the members are
// all still alive, whatever order they are declared in.
HostSession::~HostSession() { m_pController.reset(); }

CDubsmithView* HostSession::Editor() const { return m_pController->view()->GetView(); }
CDubsmithProcess* HostSession::Process() const { return m_pController->view()->GetProcess(); }
DubsmithPro_View* HostSession::View() const { return m_pController->view(); }
CUpdateContext HostSession::Context() const { return CUpdateContext(m_pController->view()); }

// The payload is passed by address together with its size. The wrappers below that return a struct
// ignore the status and read the answer from the payload.
int32_t HostSession::Notify(int32_t code, void* payload, uint32_t size) {
    return m_pController->NotificationReceived(code, payload, size);
}

// Presets above kLastBasicPreset need the advanced mode and the others the basic one, so the mode
// is switched first, and only if it differs. The editor is asked again after each step, and true
// means that it really holds the preset. A preset refused after the switch leaves the new mode in
// place.
bool HostSession::ChoosePreset(int preset) {
    CUpdateContext context = Context();
    CDubsmithView* editor = Editor();
    const bool advanced = preset > ds::kLastBasicPreset;
    if (editor->IsAdvanced() != advanced)
        editor->PressControl(&context, advanced ? EditorControl::Advanced : EditorControl::Basic);
    if (editor->IsAdvanced() != advanced) return false;
    editor->SetPreset(&context, preset);
    return editor->GetPreset() == preset;
}

// The control is pressed only when the method differs. Any value other than kTimeModHarmonic
// presses TimeMod, and the comparison at the end gives false if the editor did not arrive at the
// method asked for.
bool HostSession::ChooseEditingMethod(int method) {
    CUpdateContext context = Context();
    CDubsmithView* editor = Editor();
    if (editor->GetEditingMethod() != method)
        editor->PressControl(&context, method == kTimeModHarmonic ? EditorControl::TimeModFrequency
                                                                  : EditorControl::TimeMod);
    return editor->GetEditingMethod() == method;
}

void HostSession::SelectCaptureTarget(bool guide) {
    CUpdateContext context = Context();
    Editor()->SelectCaptureTarget(&context, guide);
}

void HostSession::PostAnalyze(const std::string& capturePath, int64_t timelineStart, int64_t length,
                              int sampleRate) {
    paramPostAnalyze p{};
    // The path is cut to leave room for the terminating NUL. AnnounceDubCapture cuts its name by
    // the same rule, so the two have to change together.
    const size_t n = capturePath.size() < kHostPathSize - 1 ? capturePath.size() : kHostPathSize - 1;
    std::memcpy(p.fileName, capturePath.data(), n);
    p.fileName[n] = '\0';
    // The capture holds exactly the selection: the region covers the whole capture file.
    p.region.offset = double(timelineStart);
    // The offset places the selection on the time line, while start and end count within the
    // capture. A selection of 48000 frames at 96000 gives offset 96000, length 48000, start 0 and
    // end 48000.
    p.region.length = double(length);
    p.region.start = 0.0;
    p.region.end = double(length);
    p.region.spare = 0.0;
    p.sampleRate = sampleRate;
    Notify(kNotifyPostAnalyze, &p, sizeof p);
}

void HostSession::AnnounceDubCapture(const std::string& capturePath, int sampleRate) {
    // The name as 'QXAS' carries it (cut to the payload's field), so that the two match.
    const size_t n = capturePath.size() < kHostPathSize - 1 ? capturePath.size() : kHostPathSize - 1;
    // The process object is called directly here, not through a notification, so the payload's
    // length limit has to be applied by hand.
    Process()->AnalyseDubAhead(CFileName(capturePath.substr(0, n)), sampleRate);
}

bool HostSession::AddProtectedBlock(uint64_t startFrame, uint64_t endFrame) {
    CUpdateContext context = Context();
    return Editor()->AddProtectedBlock(&context, startFrame, endFrame);
}

bool HostSession::AddWaypoint(uint64_t guideFrame, uint64_t dubFrame) {
    CUpdateContext context = Context();
    return Editor()->AddWaypoint(&context, guideFrame, dubFrame);
}

bool HostSession::PressAutoWaypoints() {
    CUpdateContext context = Context();
    return Editor()->PressControl(&context, EditorControl::AutoWaypoints);
}

paramGetEstimatedOutput HostSession::EstimatedOutput() {
    paramGetEstimatedOutput p;
    // The struct is zeroed because the notification's status is dropped: fields the handler does
    // not fill reach the caller as 0.
    std::memset(&p, 0, sizeof p);
    Notify(kNotifyEstimatedOutput, &p, sizeof p);
    return p;
}

paramRenderSelectedRegion HostSession::Render() {
    paramRenderSelectedRegion p;
    std::memset(&p, 0, sizeof p);
    Notify(kNotifyRenderSelected, &p, sizeof p);
    return p;
}

paramGetAudioFiles HostSession::AudioFiles() {
    paramGetAudioFiles p;
    // Zeroed names read as empty strings. WriteAligned and WriteAlignedTake test the first
    // character to learn which aligned files exist, so this clearing must stay.
    std::memset(&p, 0, sizeof p);
    Notify(kNotifyGetAudioFiles, &p, sizeof p);
    return p;
}

int64_t HostSession::ChangeCounter() {
    int64_t counter = 0;
    Notify(kNotifyUpdateCounter, &counter, sizeof counter);
    return counter;
}

void HostSession::SetPreviewing(bool previewing) {
    bool flag = previewing;
    Notify(kNotifyPreviewing, &flag, sizeof flag);
}

paramPreviewAudioControls HostSession::PreviewControls() {
    paramPreviewAudioControls p;
    std::memset(&p, 0, sizeof p);
    Notify(kNotifyPreviewAudio, &p, sizeof p);
    return p;
}

int HostSession::ProcessState() const { return Editor()->GetProcessState(); }
void HostSession::SetRefine(bool refine) { Process()->SetRefine(refine); }
void HostSession::SetRefineSlopeLimit(bool limit) { Process()->SetRefineSlopeLimit(limit); }

void HostSession::SetRenderOnDubCapture(bool render) { Process()->SetRenderOnDubCapture(render); }

// The entries are passed as a bare pointer and a count. The process object answers 0 for success,
// which is turned into true here.
bool HostSession::InstallWarpPath(const std::vector<int>& entries) {
    CUpdateContext context = Context();
    return Process()->InstallWarpPath(entries.data(), int(entries.size()), &context) == 0;
}

// This pointer and the waypoint reference below lead to what the process object holds, not to
// copies, so a later edit or analysis may change what they show.
const CPathFile* HostSession::WarpPath() const { return Process()->GetPath(); }

const CWaypoints& HostSession::AlignedWaypoints() const { return Process()->GetAlignedWaypoints(); }

// Counts in the process object's working waypoints, which are a different set from the one
// AlignedWaypoints returns.
int HostSession::AutomaticWaypointCount() const { return Process()->GetWaypoints().CountAutomatic(); }

std::string HostSession::RefineNote() const { return Process()->GetRefineNote(); }

// The length comes from the region's bounds, so a region from 12000 to 60000 gives 48000.
int64_t HostSession::DubSelectionFrames() const {
    const VAudioRegion& d = Process()->GetDubFilterRegion();
    return int64_t(d.end - d.start);
}

int HostSession::WriteAligned(const OutputPlacement& placement, int sampleRate, const std::string& outputPath,
                              bool (*cancelled)(), std::string& error) {
    // A rate of 0 for the aligned files means that they are already at `sampleRate` and skips the
    // resampling.
    return WriteAligned(placement, sampleRate, outputPath, cancelled, error, OutputFormat{}, 0, nullptr);
}

int HostSession::WriteAligned(const OutputPlacement& placement, int sampleRate, const std::string& outputPath,
                              bool (*cancelled)(), std::string& error, const OutputFormat& format, int alignedRate,
                              OutputReport* report) {
    return WriteAligned(placement, sampleRate, outputPath, cancelled, error, format, alignedRate, report, nullptr);
}

// The other overloads end here. The aligned files are collected as one name for mono or two for
// stereo, brought to the output rate if need be, and then either the streamed output is finished
// or the whole file is written now.
int HostSession::WriteAligned(const OutputPlacement& placement, int sampleRate, const std::string& outputPath,
                              bool (*cancelled)(), std::string& error, const OutputFormat& format, int alignedRate,
                              OutputReport* report, StreamedAlignedOutput* streamed) {
    const paramGetAudioFiles files = AudioFiles();
    std::vector<std::string> aligned;
    for (const char* field : {files.alignedFile, files.alignedFile2})
        if (field[0] != '\0') aligned.emplace_back(field);
    // Declared outside the branch so that it outlives the writing at the end, which reads the
    // resampled copies.
    TempFiles resampled;
    // Aligned files at 48000 for an output at 96000 are resampled; equal rates, or 0, leave them
    // as they are.
    if (alignedRate > 0 && alignedRate != sampleRate) {
        // The Dub was edited at a rate the editor supports; the output is at the Dub's own.
        for (std::string& path : aligned) {
            int err = 0;
            // An empty name signals failure, and `err` then carries the system's reason.
            const std::string copy = resampled.Create(platform::TemporaryFolder(), "dubsmith-aligned-resampled.", err);
            if (copy.empty()) {
                error = std::string("cannot create a temporary file: ") + std::strerror(err);
                return 1;
            }
            if (ResampleWave(path, sampleRate, copy, error) != 0) return 1;
            // The list entry itself is replaced through the reference, so the writer below sees
            // only copies at the output rate.
            path = copy;
        }
    }
    // Finish takes no placement or format, because the streamed output got them when it was made.
    // It is passed over once anything has been resampled, which agrees with StreamAlignedTake
    // making none when the edit and dub rates differ.
    if (streamed != nullptr && resampled.Paths().empty()) return streamed->Finish(aligned, cancelled, error, report);
    return WriteAlignedOutput(aligned, placement, sampleRate, outputPath, cancelled, error, format, report);
}

bool HostSession::IsGuideAnalysed() const { return Process()->IsGuideAnalysed(); }
bool HostSession::IsDubAnalysed() const { return Process()->IsDubAnalysed(); }

}  // namespace host_session

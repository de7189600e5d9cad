// Test harness for the host bridge: writes capture WAV files, builds the controller through the
// factory and sends notifications exactly as a host would.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "common/test_wav.h"
#include "gui/CDubsmithView.h"
#include "gui/UpdateContext.h"
#include "host/CDubsmithProcess.h"
#include "host/DubsmithBundle.h"
#include "host/DubsmithPro_View.h"
#include "host/DubsmithPro_ViewController.h"
#include "host/HostPayloads.h"
#include "core/ErrorReporting.h"

namespace hosttest {

using dstest::SampleFormat;

using dstest::WriteWav;

// The samples of a mono 24-bit WAV file (our copies), as integers.
std::vector<int32_t> ReadWav24(const std::string& path);

// A speech-like test signal: voiced bursts (harmonics of a 150 Hz tone with a slow envelope)
// at the given onsets (seconds) and durations, over a quiet noise floor.
std::vector<double> Bursts(int rate, double seconds, const std::vector<std::pair<double, double>>& bursts,
                           uint32_t seed = 7);

// Sets TMPDIR to a folder of the test's own for the lifetime of the object.
class ScopedTmpDir {
public:
    explicit ScopedTmpDir(const std::string& folder);
    ~ScopedTmpDir();

private:
    std::string m_previous;
    bool m_hadPrevious;
};

class HostHarness {
public:
    // layOut: lay the editor out at once, as the first draw does (a host may notify before it).
    // imageFolder: where the bundle's images are (none by default: the editor draws no images).
    explicit HostHarness(bool layOut = true, const std::string& imageFolder = "");
    ~HostHarness();

    DubsmithPro_ViewController& controller() { return *m_controller; }
    CDubsmithProcess& process() { return *m_controller->view()->GetProcess(); }
    CDubsmithView& editor() { return *m_controller->view()->GetView(); }
    CUpdateContext context() { return CUpdateContext(m_controller->view()); }
    const dstest::TempDir& dir() const { return m_dir; }
    ds::RecordingAlertSink& alerts() { return m_alerts; }

    // Writes `samples` (one vector per channel) to a new capture file and sends 'QXAS' with the
    // capture target set to Guide or Dub.  The region: offset `timelineOffset`, whole file.
    void Capture(bool guide, const std::vector<std::vector<double>>& channels, int rate,
                 SampleFormat format = SampleFormat::Int24, double timelineOffset = 0.0);

    // Sends 'QXAS' for an existing capture file of `frames` samples.
    void CaptureFile(bool guide, const std::string& path, int rate, int64_t frames, double timelineOffset = 0.0);

    int32_t Notify(int32_t code, void* payload, uint32_t size) {
        return m_controller->NotificationReceived(code, payload, size);
    }
    VAudioRegion GuideRegion();
    VAudioRegion DubRegion();
    paramGetAudioFiles AudioFiles();
    paramGetEstimatedOutput Estimated();
    paramRenderSelectedRegion Render();
    paramPreviewAudioControls Preview();
    void SetPreviewing(bool on);
    int64_t Counter();
    bool Press(EditorControl control);

    // Destroys the controller now (its view, editor and process object).
    void Close() { m_controller.reset(); }

    // Files in the temporary folder the process object uses.
    std::vector<std::string> TemporaryFiles() const { return m_tmp.list(); }

private:
    dstest::TempDir m_dir;   // captures
    dstest::TempDir m_tmp;   // TMPDIR of the process object
    ScopedTmpDir m_scopedTmp;
    ds::RecordingAlertSink m_alerts;
    ds::ScopedAlertSink m_scopedSink;
    DubsmithBundle m_bundle;
    std::unique_ptr<DubsmithPro_ViewController> m_controller;
    int m_nCapture = 0;
};

}  // namespace hosttest

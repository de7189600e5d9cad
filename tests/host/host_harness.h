// Test harness for the host bridge, built on the host session both programs use: writes capture
// WAV files, opens the plug-in window through HostSession (the factory, the first layout) and
// sends notifications exactly as a host would.  The tests also look inside the process object,
// which the programs never do.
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
#include "gui/DubsmithBundle.h"
#include "bridge/DubsmithPro_View.h"
#include "bridge/DubsmithPro_ViewController.h"
#include "host/HostPayloads.h"
#include "core/ErrorReporting.h"
#include "session/HostSession.h"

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

    host_session::HostSession& session() { return *m_session; }
    DubsmithPro_ViewController& controller() { return *m_session->Controller(); }
    CDubsmithProcess& process() { return *controller().view()->GetProcess(); }
    CDubsmithView& editor() { return *m_session->Editor(); }
    CUpdateContext context() { return CUpdateContext(m_session->View()); }
    const dstest::TempDir& dir() const { return m_dir; }
    ds::RecordingAlertSink& alerts() { return m_alerts; }

    // Writes `samples` (one vector per channel) to a new capture file and sends 'QXAS' with the
    // capture target set to Guide or Dub.  The region: offset `timelineOffset`, whole file.
    void Capture(bool guide, const std::vector<std::vector<double>>& channels, int rate,
                 SampleFormat format = SampleFormat::Int24, double timelineOffset = 0.0);

    // Sends 'QXAS' for an existing capture file of `frames` samples.
    void CaptureFile(bool guide, const std::string& path, int rate, int64_t frames, double timelineOffset = 0.0);

    int32_t Notify(int32_t code, void* payload, uint32_t size) { return m_session->Notify(code, payload, size); }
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
    void Close() { m_session.reset(); }

    // Files in the temporary folder the process object uses.
    std::vector<std::string> TemporaryFiles() const { return m_tmp.list(); }

private:
    dstest::TempDir m_dir;   // captures
    dstest::TempDir m_tmp;   // TMPDIR of the process object
    ScopedTmpDir m_scopedTmp;
    ds::RecordingAlertSink m_alerts;
    ds::ScopedAlertSink m_scopedSink;
    std::unique_ptr<host_session::HostSession> m_session;
    int m_nCapture = 0;
};

}  // namespace hosttest

/*
 * Drives a host session for the tests and supplies their audio. A capture is written to a WAV
 * file, the target is selected and the file is posted for analysis; the results are then read back
 * through notifications that fill a caller's struct. Several of those structs are filled with a
 * byte pattern first, so a field the process never wrote stands out. The temporary folder and the
 * alert sink must be in force for the whole life of the session.
 */
#include "host_harness.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

#include "gui/UpdateContext.h"

namespace hosttest {


// Walks the RIFF chunks and returns the samples of a mono 24-bit file as signed integers; anything
// else throws. The format chunk has to come before the data, since bits and channels are still 0
// until it is read.
std::vector<int32_t> ReadWav24(const std::string& path) {
    std::vector<uint8_t> b = dstest::ReadFileBytes(path);
    auto u32 = [&](size_t p) { return uint32_t(b[p]) | uint32_t(b[p + 1]) << 8 | uint32_t(b[p + 2]) << 16 | uint32_t(b[p + 3]) << 24; };
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0) throw std::runtime_error("not RIFF: " + path);
    size_t p = 12;
    uint16_t bits = 0, channels = 0;
    while (p + 8 <= b.size()) {
        uint32_t size = u32(p + 4);
        if (std::memcmp(&b[p], "fmt ", 4) == 0) {
            channels = uint16_t(b[p + 10] | b[p + 11] << 8);
            bits = uint16_t(b[p + 22] | b[p + 23] << 8);
        } else if (std::memcmp(&b[p], "data", 4) == 0) {
            if (bits != 24 || channels != 1) throw std::runtime_error("not mono 24-bit: " + path);
            std::vector<int32_t> out;
            // A data size larger than the file is cut to the bytes present, and the loop below
            // drops an incomplete last sample.
            size = std::min<size_t>(size, b.size() - (p + 8));
            for (size_t i = p + 8; i + 3 <= p + 8 + size; i += 3) {
                int32_t v = int32_t(uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16);
                // Extends the sign from bit 23: 0xFFFFFF is 16777215, and taking away 16777216
                // gives -1.
                if (v & 0x800000) v -= 0x1000000;
                out.push_back(v);
            }
            return out;
        }
        // RIFF pads chunks to an even length without counting the pad byte, so a 5-byte chunk
        // advances by 8 + 5 + 1 = 14.
        p += 8 + size + (size & 1);
    }
    throw std::runtime_error("no data chunk: " + path);
}

std::vector<double> Bursts(int rate, double seconds, const std::vector<std::pair<double, double>>& bursts,
                           uint32_t seed) {
    const size_t n = size_t(seconds * rate);
    std::vector<double> out = dstest::Noise(0.0005, (int64_t)n, seed);
    for (auto [onset, duration] : bursts) {
        const size_t s0 = size_t(onset * rate), len = size_t(duration * rate);
        // A burst that runs past the end is cut off instead of growing the signal.
        for (size_t i = 0; i < len && s0 + i < n; ++i) {
            const double t = double(i) / rate;
            // Half a sine wave: the level rises from 0 to its peak mid-burst and falls back, so
            // the bursts have no clicks at their edges.
            const double env = std::sin(M_PI * double(i) / double(len));
            double v = 0;
            // Twelve harmonics of 150 Hz, up to 1800 Hz, each weaker by its number, give a
            // voice-like buzz instead of a pure tone.
            for (int h = 1; h <= 12; ++h) v += std::sin(2 * M_PI * 150.0 * h * t) / h;
            out[s0 + i] += 0.12 * env * v;
        }
    }
    return out;
}

ScopedTmpDir::ScopedTmpDir(const std::string& folder) {
    const char* previous = std::getenv("TMPDIR");
    // Remembered apart from the value, so the destructor can tell a variable that was unset from
    // one that was empty.
    m_hadPrevious = previous != nullptr;
    if (m_hadPrevious) m_previous = previous;
    ::setenv("TMPDIR", folder.c_str(), 1);
}

ScopedTmpDir::~ScopedTmpDir() {
    if (m_hadPrevious) ::setenv("TMPDIR", m_previous.c_str(), 1);
    else ::unsetenv("TMPDIR");
}

// Members are initialised in the order the class declares them, not in the order of this list, so
// the session must be declared after the folder and sink it relies on.
HostHarness::HostHarness(bool layOut, const std::string& imageFolder)
    : m_scopedTmp(m_tmp.path()),
      m_scopedSink(&m_alerts),
      // Laid out without a window, as a command-line host does: with no preference store
      // installed the editor takes the default settings (preset 8, time-domain method, play mode 3).
      m_session(std::make_unique<host_session::HostSession>(layOut, imageFolder)) {}

// Closes the session first, while the alert sink and temporary folder are still in place, because
// closing the editor can still do work such as saving preferences.
HostHarness::~HostHarness() { m_session.reset(); }

// Needs at least one channel, as the frame count is taken from the first. The running number gives
// each capture its own file, so an earlier one is not overwritten.
void HostHarness::Capture(bool guide, const std::vector<std::vector<double>>& channels, int rate,
                          SampleFormat format, double timelineOffset) {
    const std::string path = m_dir.file("capture" + std::to_string(m_nCapture++) + ".wav");
    WriteWav(path, channels, rate, format);
    CaptureFile(guide, path, rate, (int64_t)channels[0].size(), timelineOffset);
}

void HostHarness::CaptureFile(bool guide, const std::string& path, int rate, int64_t frames, double timelineOffset) {
    // The post below doesn't say whether the audio is Guide or Dub, so the target must be chosen
    // first.
    m_session->SelectCaptureTarget(guide);
    m_session->PostAnalyze(path, std::llround(timelineOffset), frames, rate);
}

VAudioRegion HostHarness::GuideRegion() {
    VAudioRegion r;
    Notify(kNotifyGuideRegion, &r, sizeof r);
    return r;
}

VAudioRegion HostHarness::DubRegion() {
    VAudioRegion r;
    Notify(kNotifyDubRegion, &r, sizeof r);
    return r;
}

paramGetAudioFiles HostHarness::AudioFiles() {
    auto p = std::make_unique<paramGetAudioFiles>();
    // An untouched name would start with 0x55, so an empty one proves that the process answered.
    std::memset(p.get(), 0x55, sizeof *p);
    Notify(kNotifyGetAudioFiles, p.get(), sizeof *p);
    return *p;
}

paramGetEstimatedOutput HostHarness::Estimated() {
    paramGetEstimatedOutput p{};
    Notify(kNotifyEstimatedOutput, &p, sizeof p);
    return p;
}

paramRenderSelectedRegion HostHarness::Render() {
    paramRenderSelectedRegion p;
    std::memset(&p, 0x77, sizeof p);
    Notify(kNotifyRenderSelected, &p, sizeof p);
    return p;
}

paramPreviewAudioControls HostHarness::Preview() {
    paramPreviewAudioControls p;
    std::memset(&p, 0x33, sizeof p);
    Notify(kNotifyPreviewAudio, &p, sizeof p);
    return p;
}

void HostHarness::SetPreviewing(bool on) {
    bool flag = on;
    Notify(kNotifyPreviewing, &flag, sizeof flag);
}

int64_t HostHarness::Counter() {
    // Remains -1 if the notification is not answered.
    int64_t n = -1;
    Notify(kNotifyUpdateCounter, &n, sizeof n);
    return n;
}

bool HostHarness::Press(EditorControl control) {
    CUpdateContext ctx = context();
    return editor().PressControl(&ctx, control);
}

}  // namespace hosttest

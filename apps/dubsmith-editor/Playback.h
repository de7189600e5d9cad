// Preview playback of the editor window: one mono stream of float samples played through
// PulseAudio or, failing that, ALSA, on a thread of its own so that the window stays live.
//
// Which output exists is found once at start (Probe).  $DUBSMITH_AUDIO chooses for tests and for
// users: "none" (no output), "pulse" or "alsa" (only that one is tried), or "clock" (no sound: the
// preview runs silently in real time, so that the play cursor can be watched without a device).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace editor_host {

// One signal of a preview and the stretch of it to play, in samples at the output rate.
struct PreviewSignal {
    std::vector<float> samples;
    int64_t from = 0;
    int64_t to = INT64_MAX;
};

// The preview: every signal's stretch (clamped to the signal), all starting together, summed; with
// more than one signal each plays at half level, so that two full-scale signals do not clip.
std::vector<float> MixPreview(const std::vector<PreviewSignal>& signals);
// Linear interpolation of a signal to another rate.
std::vector<float> Resample(const std::vector<float>& in, int fromRate, int toRate);

enum class AudioBackend { None, Pulse, Alsa, Clock };

struct AudioOutput {
    AudioBackend backend = AudioBackend::None;
    std::string reason;  // why there is none (for the help tip)

    bool Available() const { return backend != AudioBackend::None; }
    const char* Name() const;
    // Looks for a working output device.
    static AudioOutput Probe();
};

class PreviewPlayer {
public:
    explicit PreviewPlayer(AudioOutput output) : m_Output(std::move(output)) {}
    ~PreviewPlayer() { Stop(); }
    PreviewPlayer(const PreviewPlayer&) = delete;
    PreviewPlayer& operator=(const PreviewPlayer&) = delete;

    const AudioOutput& Output() const { return m_Output; }
    // Plays `samples` at `sampleRate`; `finished` runs on the playing thread when the stream ends
    // or was stopped (with the error text, empty when none).  False when nothing could start.
    bool Start(std::vector<float> samples, int sampleRate, std::function<void(const std::string&)> finished);
    // Stops at once and waits for the thread.
    void Stop();
    bool IsPlaying() const { return m_bPlaying.load(); }
    // The samples of the current preview handed to the output so far.
    int64_t Position() const { return m_nPosition.load(); }

private:
    void Run(std::vector<float> samples, int sampleRate, std::function<void(const std::string&)> finished);

    AudioOutput m_Output;
    std::thread m_Thread;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bPlaying{false};
    std::atomic<int64_t> m_nPosition{0};
};

}  // namespace editor_host

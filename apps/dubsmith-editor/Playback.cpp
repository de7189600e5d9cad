/*
 * Prepares, plays and reports on mono preview audio. MixPreview sums the chosen stretches and
 * Resample changes the rate of a signal, both without touching a device. Probe settles on one
 * backend by opening and closing it once, and PreviewPlayer opens it again for each stream. Start
 * hands the samples to a thread running Run, which feeds the backend chunk by chunk, publishes the
 * position through atomics and polls the stop flag that Stop raises. Start and Stop join the old
 * thread before anything is reset, so one stream runs at a time.
 */
#include "Playback.h"

#include <chrono>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifdef DS_HAVE_PULSE
#include <pulse/error.h>
#include <pulse/simple.h>
#endif
#ifdef DS_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

namespace editor_host {

namespace {

// Run looks at the stop flag between chunks, so this bounds how much is written after a stop: 2048
// frames are about 43 ms at 48000 Hz.
constexpr int kChunkFrames = 2048;

// Clamping comes before scaling because a mix can exceed full scale and the cast to 16 bits would
// not hold it. Scaling by 32767 keeps both signs symmetric: -1.0 becomes -32767, and 1.7 is cut to
// 32767.
[[maybe_unused]] void ToS16(const float* in, int n, int16_t* out) {
    for (int i = 0; i < n; ++i) {
        const float v = std::clamp(in[i], -1.0f, 1.0f);
        out[i] = int16_t(std::lrint(v * 32767.0f));
    }
}

#ifdef DS_HAVE_ALSA
// Stands in for the library's own handler, which prints to stderr. Failures still reach the caller
// through return codes.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}
#endif

#ifdef DS_HAVE_PULSE
// Returns a stream the caller must free, or null with the reason in `error`. Probe and Run share
// it, so a probe tests the same format that playback uses.
pa_simple* OpenPulse(int rate, std::string& error) {
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = uint32_t(rate);
    spec.channels = 1;
    int err = 0;
    pa_simple* s = pa_simple_new(nullptr, "dubsmith-editor", PA_STREAM_PLAYBACK, nullptr, "preview", &spec, nullptr,
                                 nullptr, &err);
    if (s == nullptr) error = std::string("PulseAudio: ") + pa_strerror(err);
    return s;
}
#endif

#ifdef DS_HAVE_ALSA
snd_pcm_t* OpenAlsa(int rate, std::string& error) {
    snd_lib_error_set_handler(QuietAlsa);
    snd_pcm_t* pcm = nullptr;
    int err = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0);
    if (err < 0) {
        error = std::string("ALSA: ") + snd_strerror(err);
        return nullptr;
    }
    // One channel, software resampling allowed, and a latency of 100000 microseconds. The handle
    // is already open here, so a failure has to close it before returning null.
    err = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, unsigned(rate), 1, 100000);
    if (err < 0) {
        error = std::string("ALSA: ") + snd_strerror(err);
        snd_pcm_close(pcm);
        return nullptr;
    }
    return pcm;
}
#endif

}  // namespace

std::vector<float> MixPreview(const std::vector<PreviewSignal>& signals) {
    std::vector<float> mix;
    const float gain = signals.size() > 1 ? 0.5f : 1.0f;
    for (const PreviewSignal& signal : signals) {
        const int64_t size = int64_t(signal.samples.size());
        // The start is clamped first and then serves as the lower bound of the end, so a reversed
        // or outlying stretch becomes empty. With 100 samples, from = 120 gives 100 and the
        // default end gives 100: nothing is added.
        const size_t from = size_t(std::clamp<int64_t>(signal.from, 0, size));
        const size_t to = size_t(std::clamp<int64_t>(signal.to, int64_t(from), size));
        // The mix grows to the longest stretch; shorter ones simply stop contributing.
        if (to - from > mix.size()) mix.resize(to - from, 0.0f);
        for (size_t i = from; i < to; ++i) mix[i - from] += gain * signal.samples[i];
    }
    return mix;
}

// Each output sample is read at a fractional input position. From 44100 to 48000 Hz the step is
// 0.91875, so 441 samples become 480. Equal rates, an empty input or a rate that is not positive
// return the input as it is.
std::vector<float> Resample(const std::vector<float>& in, int fromRate, int toRate) {
    if (fromRate == toRate || in.empty() || fromRate <= 0 || toRate <= 0) return in;
    const double step = double(fromRate) / double(toRate);
    const size_t n = size_t(double(in.size()) / step);
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) {
        const double x = double(i) * step;
        const size_t j = std::min(size_t(x), in.size() - 1);
        const double f = x - double(j);
        const float a = in[j];
        // Past the last input sample there is no right neighbour, so the last one is used twice.
        // In the 441 to 480 example, output 479 reads position 440.08 and holds sample 440.
        const float b = in[std::min(j + 1, in.size() - 1)];
        out[i] = float(a + (b - a) * f);
    }
    return out;
}

const char* AudioOutput::Name() const {
    switch (backend) {
        case AudioBackend::Pulse: return "PulseAudio";
        case AudioBackend::Alsa: return "ALSA";
        case AudioBackend::Clock: return "a silent clock";
        default: return "none";
    }
}

// PulseAudio is tried before ALSA, and the first that opens at 48000 Hz wins. An empty variable
// counts as unset. The trial stream is closed at once; only the backend's name is kept.
AudioOutput AudioOutput::Probe() {
    AudioOutput out;
    const char* choice = std::getenv("DUBSMITH_AUDIO");
    const std::string want = choice != nullptr ? choice : "";
    if (want == "none") {
        out.reason = "audio output is switched off (DUBSMITH_AUDIO=none)";
        return out;
    }
    if (want == "clock") {
        out.backend = AudioBackend::Clock;
        return out;
    }
    std::string pulseError = "PulseAudio support is not built in";
    std::string alsaError = "ALSA support is not built in";
#ifdef DS_HAVE_PULSE
    if (want.empty() || want == "pulse") {
        pulseError.clear();
        if (pa_simple* s = OpenPulse(48000, pulseError)) {
            pa_simple_free(s);
            out.backend = AudioBackend::Pulse;
            return out;
        }
    }
#endif
#ifdef DS_HAVE_ALSA
    if (want.empty() || want == "alsa") {
        alsaError.clear();
        if (snd_pcm_t* pcm = OpenAlsa(48000, alsaError)) {
            snd_pcm_close(pcm);
            out.backend = AudioBackend::Alsa;
            return out;
        }
    }
#endif
    out.reason = "no audio output device was found (" + pulseError + "; " + alsaError + ")";
    return out;
}

// Stop joins the previous thread first: assigning to a std::thread that is still joinable would
// end the program, and the old Run could still write the flags reset below. It happens even when
// the new preview is then refused.
bool PreviewPlayer::Start(std::vector<float> samples, int sampleRate,
                          std::function<void(const std::string&)> finished) {
    Stop();
    if (!m_Output.Available() || samples.empty() || sampleRate <= 0) return false;
    m_bStop = false;
    m_nPosition = 0;
    // Set before the thread exists, since a very short stream could otherwise clear it in Run
    // before it is set here.
    m_bPlaying = true;
    m_Thread = std::thread(&PreviewPlayer::Run, this, std::move(samples), sampleRate, std::move(finished));
    return true;
}

// The flag must be raised before the join, or the wait would last for the whole preview. As Run
// calls `finished` last, that callback has returned by the time the join does.
void PreviewPlayer::Stop() {
    m_bStop = true;
    if (m_Thread.joinable()) m_Thread.join();
    m_bPlaying = false;
}

void PreviewPlayer::Run(std::vector<float> samples, int sampleRate,
                        std::function<void(const std::string&)> finished) {
    std::string error;
    std::vector<int16_t> chunk(kChunkFrames);
    [[maybe_unused]] const size_t total = samples.size();
#ifdef DS_HAVE_PULSE
    if (m_Output.backend == AudioBackend::Pulse) {
        if (pa_simple* s = OpenPulse(sampleRate, error)) {
            int err = 0;
            for (size_t pos = 0; pos < total && !m_bStop; pos += kChunkFrames) {
                const int n = int(std::min<size_t>(kChunkFrames, total - pos));
                ToS16(&samples[pos], n, chunk.data());
                if (pa_simple_write(s, chunk.data(), size_t(n) * sizeof(int16_t), &err) < 0) {
                    error = std::string("PulseAudio: ") + pa_strerror(err);
                    break;
                }
                // Counts samples accepted by the server, which may still be queued there and not
                // yet heard.
                m_nPosition = int64_t(pos) + n;
            }
            // A stop throws away what is queued; a normal end waits until it has been played.
            if (m_bStop)
                pa_simple_flush(s, &err);
            else
                pa_simple_drain(s, &err);
            pa_simple_free(s);
        }
    }
#endif
#ifdef DS_HAVE_ALSA
    if (m_Output.backend == AudioBackend::Alsa) {
        if (snd_pcm_t* pcm = OpenAlsa(sampleRate, error)) {
            for (size_t pos = 0; pos < total && !m_bStop;) {
                const int n = int(std::min<size_t>(kChunkFrames, total - pos));
                ToS16(&samples[pos], n, chunk.data());
                snd_pcm_sframes_t w = snd_pcm_writei(pcm, chunk.data(), snd_pcm_uframes_t(n));
                // A successful recovery returns 0, so the position stays put and the same chunk is
                // written again. A negative result ends the stream with its text.
                if (w < 0) w = snd_pcm_recover(pcm, int(w), 1);
                if (w < 0) {
                    error = std::string("ALSA: ") + snd_strerror(int(w));
                    break;
                }
                // A write may take fewer frames than offered, so the position advances by what was
                // accepted.
                pos += size_t(w);
                m_nPosition = int64_t(pos);
            }
            if (m_bStop)
                snd_pcm_drop(pcm);
            else
                snd_pcm_drain(pcm);
            snd_pcm_close(pcm);
        }
    }
#endif
    if (m_Output.backend == AudioBackend::Clock) {
        // Silence in real time: the position follows a steady clock.
        const auto start = std::chrono::steady_clock::now();
        while (!m_bStop) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // At 48000 Hz, 0.25 s of elapsed time gives position 12000. Capping at the total makes
            // the last position exact however late the thread wakes.
            const int64_t at = std::min<int64_t>(int64_t(total), int64_t(elapsed * sampleRate));
            m_nPosition = at;
            if (at >= int64_t(total)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Cleared before the callback, so that `finished` already sees IsPlaying() as false. A failed
    // open also arrives here, with its text in `error`.
    m_bPlaying = false;
    if (finished) finished(error);
}

}  // namespace editor_host

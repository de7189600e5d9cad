// CHarmonicShifter2: analysis, cubic phase interpolation and overlap-add synthesis.
#include "timemod/HarmonicShifter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

int AnalysisSize(long rate) { return rate < 48000 ? 4096 : (rate <= 96000 ? 8192 : 16384); }
// The cost of one bin-sample of the direct sum relative to one point-stage (n log2 n) of the
// inverse transform, in halves, as measured with FFTW on a 64k-point real transform (48 kHz
// speech and room tone, bench_timemod, eight-lane AVX sums).  It decides which way a synthesis
// frame is computed, and the two ways round differently in the last bits: the rule is the same
// on every processor, so that a take renders to the same bytes on a machine without the wide
// sums (where the direct sum is slower, about 6 halves, but still chosen where it is here).
constexpr int64_t kBinSampleCostHalves = 3;

int MakeOdd(int n) { return (n % 2 == 0) ? n + 1 : n; }

template <typename P>
void AllocatePacket(P* packet, int n) {
    packet->records.assign(static_cast<size_t>(n), FrameParams{});
    packet->phase.assign(static_cast<size_t>(n), 0.0f);
    packet->cubic2.assign(static_cast<size_t>(n), 0.0);
    packet->cubic3.assign(static_cast<size_t>(n), 0.0);
}

// x rounded to the nearest integer, ties to even (what nearbyint does in the default rounding
// mode), for |x| < 2^51, in two additions that the compiler keeps inline and vectorises.
inline double RoundToEven(double x) {
    constexpr double kShift = 6755399441055744.0;  // 1.5 * 2^52
    return (x + kShift) - kShift;
}

// x rounded to the nearest integer, ties away from zero (what round does), for |x| < 2^51, inline.
inline double RoundHalfAway(double x) {
    const double r = RoundToEven(x);
    const double d = x - r;  // exact
    if (d == 0.5 || d == -0.5) return x > 0.0 ? x + 0.5 : x - 0.5;  // a tie: away from zero
    return r;
}

// Reduces a phase by a multiple of 2 pi into [-pi, pi].
inline double Wrap(double phase) { return phase - kTwoPi * RoundToEven(phase / kTwoPi); }

// Stage timing for the benchmark; off unless asked for.  Each thread adds up its own.
std::atomic<bool> gTiming{false};
thread_local CHarmonicShifter2::Timing gTimes;

class StageClock {
public:
    explicit StageClock(double* total) : m_total(gTiming ? total : nullptr) {
        if (m_total) m_start = std::chrono::steady_clock::now();
    }
    ~StageClock() {
        if (m_total) m_total[0] += std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    }
    StageClock(const StageClock&) = delete;
    StageClock& operator=(const StageClock&) = delete;

private:
    double* m_total;
    std::chrono::steady_clock::time_point m_start;
};

std::atomic<bool> gForceTransform{false};

// A frame counts as voiced for the phase advance when the pitch estimator trusts its pitch (it
// returns the frame's own pitch above this voicing, its running estimate below).
constexpr float kVoicedForPhase = 0.65f;

// With the analysis thread: packets in the ring, and how far (input samples) the analysis may
// fall behind before Run waits for it.
constexpr int kRing = 8;
constexpr int64_t kBacklog = 32768;

}  // namespace

void CSharedPhaseTrack::Publish(const Frame& frame) {
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Frames.push_back(frame);
    }
    m_Published.notify_all();
}

bool CSharedPhaseTrack::Get(int k, Frame* frame) {
    std::unique_lock<std::mutex> lock(m_Lock);
    m_Published.wait(lock, [&] { return m_bFinished || static_cast<int>(m_Frames.size()) > k; });
    if (k < 0 || k >= static_cast<int>(m_Frames.size())) return false;
    *frame = m_Frames[static_cast<size_t>(k)];
    return true;
}

void CSharedPhaseTrack::Finish() {
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_bFinished = true;
    }
    m_Published.notify_all();
}

void CHarmonicShifter2::EnableTiming(bool on) { gTiming = on; }
void CHarmonicShifter2::ForceTransformSynthesis(bool on) { gForceTransform = on; }

CHarmonicShifter2::Timing CHarmonicShifter2::GetTiming() { return gTimes; }
void CHarmonicShifter2::ResetTiming() { gTimes = Timing(); }

CHarmonicShifter2::CHarmonicShifter2(long mode, float timeRatio, float pitchFactor, long rate)
    : m_nMode(static_cast<int32_t>(mode)),
      m_nRate(static_cast<int32_t>(rate)),
      m_nN(AnalysisSize(rate)),
      m_nO(mode != 0 ? 8 : 2),
      m_nHop(static_cast<int32_t>(mode != 0 ? 0.005 * rate : 0.01 * rate)),
      // Both windows stay inside the N-point frame (they would not above 300 kHz otherwise).
      m_nWindow(std::min(MakeOdd(static_cast<int>(0.035 * rate)), m_nN - 1)),
      m_nMaxWindow(std::min(MakeOdd(static_cast<int>(0.055 * rate)), m_nN - 1)),
      m_AnalysisFFT(m_nN),
      m_SynthesisFFT(m_nO * m_nN),
      m_Tracker(&m_AnalysisFFT, static_cast<int>(rate), m_nN, m_nHop),
      m_Pitch(60, 700, m_nN, static_cast<int>(rate), 0.05f),
      m_Input(static_cast<size_t>(m_nN / 2 + 3 * std::max(m_nWindow, m_nMaxWindow)), 0),
      m_nFill(m_nN / 2 - m_nHop),
      m_dPreviousInstant(-m_nHop),
      m_dCurrentInstant(-m_nHop),
      m_fTimeRatio(timeRatio),
      m_fPitchFactor(pitchFactor),
      m_Overlap(static_cast<size_t>(3 * m_nHop), 0.0f),
      m_Magnitudes(static_cast<size_t>(m_nN), 0.0f),
      m_Spectrum(static_cast<size_t>(m_nN), 0.0f),
      m_Synthesis(static_cast<size_t>(m_nO * m_nN + 2), 0.0f),
      m_NextPhase(static_cast<size_t>(m_nN)),
      m_Frequency(static_cast<size_t>(m_nN)),
      m_Amplitude(static_cast<size_t>(m_nN)),
      m_Bins(static_cast<size_t>(m_nN)),
      m_Direct(static_cast<size_t>(2 * m_nHop) * 8),
      m_GroupRe(static_cast<size_t>(m_nN + 8)),
      m_GroupIm(static_cast<size_t>(m_nN + 8)),
      m_GroupStepRe(static_cast<size_t>(m_nN + 8)),
      m_GroupStepIm(static_cast<size_t>(m_nN + 8)) {
    m_AnalysisWindow.reserve(static_cast<size_t>(m_nMaxWindow / 2 + 1));
    // e^(i 2 pi b / 8N) for every synthesis bin b, the phasor step of the bin-by-bin sum.
    const int bins = m_nO * m_nN / 2;
    m_Rotation.resize(static_cast<size_t>(2 * bins));
    for (int b = 0; b < bins; ++b) {
        const double phi = kTwoPi * b / (static_cast<double>(m_nO) * m_nN);
        m_Rotation[static_cast<size_t>(2 * b)] = static_cast<float>(std::cos(phi));
        m_Rotation[static_cast<size_t>(2 * b + 1)] = static_cast<float>(std::sin(phi));
    }
    GenWindow(m_nWindow);
    GenOLAWindows(m_nHop);
    m_Packets.resize(1);
    for (Packet& p : m_Packets) AllocatePacket(&p, m_nN);
}

CHarmonicShifter2::~CHarmonicShifter2() {
    if (m_Thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_bStop = true;
        }
        m_Changed.notify_all();
        m_Thread.join();
    }
}

void CHarmonicShifter2::GenWindow(int length) {
    // The right half of a 3-term Blackman-Harris window of `length` (odd) points, scaled so that
    // the whole symmetric window sums to 1.
    const int half = length / 2;
    m_AnalysisWindow.assign(static_cast<size_t>(half + 1), 0.0f);
    double sum = 0.0;
    std::vector<double> w(static_cast<size_t>(half + 1));
    for (int i = 0; i <= half; ++i) {
        const double t = static_cast<double>(half + i) / static_cast<double>(length - 1);
        w[static_cast<size_t>(i)] = 0.42323 - 0.49755 * std::cos(kTwoPi * t) + 0.07922 * std::cos(2.0 * kTwoPi * t);
        sum += (i == 0 ? 1.0 : 2.0) * w[static_cast<size_t>(i)];
    }
    double squares = 0.0;
    for (int i = 0; i <= half; ++i) {
        m_AnalysisWindow[static_cast<size_t>(i)] = static_cast<float>(w[static_cast<size_t>(i)] / sum);
        squares += (i == 0 ? 1.0 : 2.0) * (w[static_cast<size_t>(i)] / sum) * (w[static_cast<size_t>(i)] / sum);
    }
    m_nWindow = length;
    m_Tracker.SetWindowBandwidth(static_cast<float>(m_nN * squares));
}

void CHarmonicShifter2::GenOLAWindows(int hop) {
    // Hann of length 2H scaled by 0.25: overlapping halves sum to 0.25, which the synthesis gain
    // of 2 and the inverse transform's factor 2 bring back to the partials' amplitudes.
    m_SynthesisWindow.assign(static_cast<size_t>(2 * hop), 0.0f);
    for (int i = 0; i < 2 * hop; ++i)
        m_SynthesisWindow[static_cast<size_t>(i)] = static_cast<float>(0.25 * (0.5 - 0.5 * std::cos(kPi * i / hop)));
}

float CHarmonicShifter2::SlopeAt(int analysisFrame) const {
    return m_pStretch ? m_pStretch->GetSlope(analysisFrame) : m_fTimeRatio;
}

long CHarmonicShifter2::PlannedOutputLength(long inputLength) const {
    if (inputLength <= 0) return 0;
    const double H = m_nHop;
    // Frame k - 1 is centred on input sample k H at instant t; frame -1 is the start (0, -H).
    double t = -H;
    long centre = 0;
    for (int k = 0;; ++k) {
        const double step = H * (k == 0 ? 1.0 : static_cast<double>(SlopeAt(k)));
        if (centre + m_nHop > inputLength) {
            const double fraction = static_cast<double>(inputLength - centre) / H;
            return static_cast<long>(std::lround(t + fraction * step + H));
        }
        t += step;
        centre += m_nHop;
    }
}

bool CHarmonicShifter2::TakeSample(int sample, Packet* packet, bool analyse) {
    const int H = m_nHop;
    const int half = m_nN / 2;
    m_Input[static_cast<size_t>(m_nFill++)] = sample;
    if (m_nFill < half + m_nWindow) return false;

    if (analyse) {
        m_pTarget = packet;
        if (m_dCurrentInstant < 0.0) {
            m_dPreviousInstant = m_dCurrentInstant;
            m_dCurrentInstant += H;
            // The start-up frame lies H after the one before it: its phase tracks span H (the
            // time ratio is still the constructor's, -1 with a path).
            packet->timeRatio = 1.0f;
            packet->previous = m_dPreviousInstant;
            packet->current = m_dCurrentInstant;
            Analysis2(1.0f, &m_Fundamental, m_Input.data() + half, m_Spectrum.data());
        } else {
            if (m_pStretch) m_fTimeRatio = m_pStretch->GetSlope(m_nAnalysisFrames);
            m_dPreviousInstant = m_dCurrentInstant;
            m_dCurrentInstant += H * static_cast<double>(m_fTimeRatio);
            packet->timeRatio = m_fTimeRatio;
            packet->previous = m_dPreviousInstant;
            packet->current = m_dCurrentInstant;
            Analysis2(m_fTimeRatio, &m_Fundamental, m_Input.data() + half, m_Spectrum.data());
        }
    }
    // The input advances by H per analysis frame, whatever s is.
    std::memmove(m_Input.data(), m_Input.data() + H, static_cast<size_t>(m_nFill - H) * sizeof(int));
    m_nFill -= H;

    // A low voice widens the window to 3.5 periods (never beyond Wmax, never back).
    const double period = m_dPeriod;
    if (period > 0.0) {
        const long u = static_cast<long>(3.5 * m_nN / period);
        if (u > m_nWindow) {
            const int length = MakeOdd(static_cast<int>(std::min<long>(m_nMaxWindow, u)));
            if (length > m_nWindow) GenWindow(length);
        }
    }
    ++m_nAnalysisFrames;
    return true;
}

int CHarmonicShifter2::Run(const int* in, int* out, int count, int capacity) {
    if (m_bAsync) return RunAsync(in, out, count, capacity);
    int written = 0;
    int consumed = 0;
    const int H = m_nHop;
    Packet& packet = m_Packets[0];
    EmitPending(packet, out, &written, capacity);
    while (consumed < count && written + H < capacity) {
        // A new analysis frame when the synthesis has left the last one's interval (it always
        // has by the time the buffer is full: the output is emitted before more input is taken).
        const double T = static_cast<double>(m_nSynthesisFrame) * H;
        const bool analyse = !(T >= m_dPreviousInstant && T < m_dCurrentInstant);
        if (TakeSample(in[consumed++], &packet, analyse)) EmitPending(packet, out, &written, capacity);
    }
    m_nConsumed = consumed;
    return written;
}

void CHarmonicShifter2::AnalysisThread() {
    const int half = m_nN / 2;
    std::vector<int> samples;
    while (true) {
        {
            std::unique_lock<std::mutex> lock(m_Lock);
            m_bAnalysisWaits = true;
            m_Changed.wait(lock, [&] { return m_bStop || !m_Queue.empty(); });
            m_bAnalysisWaits = false;
            if (m_bStop) return;
            samples.clear();
            samples.swap(m_Queue);
        }
        int64_t taken = 0;
        for (const int sample : samples) {
            ++taken;
            if (m_nFill + 1 >= half + m_nWindow) {
                // This sample completes a frame: wait for a free packet.
                std::unique_lock<std::mutex> lock(m_Lock);
                m_bAnalysisWaits = true;
                m_Changed.wait(lock, [&] { return m_bStop || m_nMade - m_nUsed < kRing; });
                m_bAnalysisWaits = false;
                if (m_bStop) return;
            }
            Packet* packet = &m_Packets[static_cast<size_t>(m_nMade % kRing)];
            if (TakeSample(sample, packet, true)) {
                bool wake = false;
                {
                    std::lock_guard<std::mutex> lock(m_Lock);
                    ++m_nMade;
                    m_nPending -= taken;
                    wake = m_bSynthesisWaits && SynthesisMayGoOn();
                }
                taken = 0;
                if (wake) m_Changed.notify_all();
            }
        }
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_nPending -= taken;
            wake = m_bSynthesisWaits && SynthesisMayGoOn();
        }
        if (wake) m_Changed.notify_all();
    }
}

bool CHarmonicShifter2::SynthesisMayGoOn() const {
    return m_nMade - m_nUsed >= kRing / 2 || m_nPending <= kBacklog / 2;
}

int CHarmonicShifter2::RunAsync(const int* in, int* out, int count, int capacity) {
    const int H = m_nHop;
    if (!m_bThreadStarted) {
        m_Packets.resize(kRing);
        for (Packet& p : m_Packets) AllocatePacket(&p, m_nN);
        m_bThreadStarted = true;
        m_Thread = std::thread(&CHarmonicShifter2::AnalysisThread, this);
    }
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Queue.insert(m_Queue.end(), in, in + count);
        m_nPending += count;
        wake = m_bAnalysisWaits;
    }
    if (wake) m_Changed.notify_all();
    int written = 0;
    while (written + H < capacity) {
        if (m_bPlaying) {
            const Packet& packet = m_Packets[static_cast<size_t>(m_nUsed % kRing)];
            EmitPending(packet, out, &written, capacity);
            const double T = static_cast<double>(m_nSynthesisFrame) * H;
            if (T >= packet.previous && T < packet.current) break;  // the output is full
            bool wakeAnalysis = false;
            {
                std::lock_guard<std::mutex> lock(m_Lock);
                ++m_nUsed;
                m_bPlaying = false;
                wakeAnalysis = m_bAnalysisWaits;
            }
            if (wakeAnalysis) m_Changed.notify_all();
        }
        std::unique_lock<std::mutex> lock(m_Lock);
        if (m_nMade > m_nUsed) {
            m_bPlaying = true;
            continue;
        }
        // Nothing ready: return unless the analysis is far behind; then wait for it to make a
        // few packets (or to catch up) rather than for each one.
        if (m_nPending <= kBacklog) break;
        m_bSynthesisWaits = true;
        m_Changed.wait(lock, [&] { return SynthesisMayGoOn(); });
        m_bSynthesisWaits = false;
    }
    m_nConsumed = count;
    return written;
}

void CHarmonicShifter2::EmitPending(const Packet& packet, int* out, int* written, int capacity) {
    const int H = m_nHop;
    const double limit = m_nLimit;
    while (true) {
        const double T = static_cast<double>(m_nSynthesisFrame) * H;
        if (!(T >= packet.previous && T < packet.current && H + *written < capacity)) break;
        SynthesisOLA(packet);
        int* o = out + *written;
        for (int i = 0; i < H; ++i) {
            const double v = m_Overlap[static_cast<size_t>(i)];
            // NaN never reaches the output; everything else is clipped to the channel's range.
            o[i] = (v == v) ? static_cast<int>(std::lrint(std::clamp(v, -limit, limit))) : 0;
        }
        *written += H;
        std::memmove(m_Overlap.data(), m_Overlap.data() + H, static_cast<size_t>(2 * H) * sizeof(float));
        std::fill(m_Overlap.begin() + 2 * H, m_Overlap.end(), 0.0f);
        ++m_nSynthesisFrame;
    }
}

void CHarmonicShifter2::Analysis2(float s, FundamentalParams* fundamental, const int* centre, float* spectrum) {
    const int N = m_nN;
    {
        StageClock clock(&gTimes.fft);
        // 1. Zero-phase windowing: the frame's centre goes to element 0.
        std::fill(spectrum, spectrum + N, 0.0f);
        const int half = (m_nWindow - 1) / 2;
        const float* w = m_AnalysisWindow.data();
        for (int i = 0; i <= half; ++i) spectrum[i] = static_cast<float>(centre[i]) * w[i];
        for (int j = 1; j <= half; ++j) spectrum[N - j] = static_cast<float>(centre[-j]) * w[j];
        // 2. Spectrum and magnitudes of bins 0 .. N/2 - 2.
        m_AnalysisFFT.do_fft(spectrum);
        CRealFFT4::GetSpectrum(N / 2, spectrum, m_Magnitudes.data());
    }
    // 3, 4. Pitch and voicing: the channel's own, or the lead channel's.
    float pitch = 0.0f;
    float voicing = 0.0f;
    m_bHaveTrackFrame = false;
    if (m_pTrack && !m_bLead) m_bHaveTrackFrame = m_pTrack->Get(m_nAnalysisFrames, &m_TrackFrame);
    if (m_bHaveTrackFrame) {
        pitch = m_TrackFrame.pitch;
        voicing = m_TrackFrame.voicing;
        m_dPeriod = m_TrackFrame.period;
    } else if (m_pTrack && !m_bLead) {
        // The lead stopped before this frame: keep its last pitch and window.
        pitch = static_cast<float>(m_dPeriod);
    } else {
        StageClock clock(&gTimes.pitch);
        const bool silent = m_pStretch ? m_pStretch->IsSilentFrame(m_nAnalysisFrames, m_nHop) : false;
        pitch = m_Pitch.EstimatePitch(m_Magnitudes.data(), silent);
        voicing = static_cast<float>(m_Pitch.GetVoicing());
        m_dPeriod = m_Pitch.GetPitch();
    }
    // 5. Partials.
    {
        StageClock clock(&gTimes.tracking);
        m_Tracker.UpdateTrack(m_Magnitudes.data(), spectrum, voicing, pitch);
        m_Tracker.GetFundamentalParams(fundamental);
        m_pTarget->count = m_Tracker.GetFrameParams(m_pTarget->records.data(), false);
    }
    // 6. The phase advance of this frame, then the partials' phase tracks up to it.
    AdvanceOffset(s, *fundamental, pitch, voicing);
    {
        StageClock clock(&gTimes.synthesis);
        PreparePhase(m_pTarget);
    }
}

void CHarmonicShifter2::AdvanceOffset(float s, const FundamentalParams& fundamental, float pitch, float voicing) {
    m_dPreviousOffset = m_dOffset;
    const double f1 = fundamental.frequency[1] > 0.0f ? fundamental.frequency[1] : 1e-3;
    if (m_pTrack && !m_bLead) {
        // A follower hears the lead's offset; past the lead's last frame it moves with the stretch.
        m_dOffset = m_bHaveTrackFrame ? m_TrackFrame.offset : m_dOffset + (static_cast<double>(s) - 1.0) * m_nHop;
        m_bVoiced = m_bHaveTrackFrame && voicing > kVoicedForPhase;
        return;
    }
    // The fundamental's synthesis phase advances by the analysed increment times s.  Where the
    // frame is voiced, the offset follows from it: (synthesis phase - analysed phase) / frequency,
    // within a period of the voice, so a gliding pitch never meets a large offset.  Elsewhere (room
    // tone, hum, breath) there is no fundamental to follow: the offset moves by exactly what the
    // stretch adds, (s - 1) H, so a steady tone such as mains hum keeps its phase from frame to
    // frame, and the synthesis phase is set from the offset for the next voiced frame.
    if (m_bFirstFrame) {
        m_dSynthesisPhase = fundamental.phase[0];
        m_bFirstFrame = false;
    }
    m_dPreviousSynthesisPhase = m_dSynthesisPhase;
    m_bVoiced = voicing > kVoicedForPhase;
    if (m_bVoiced) {
        m_dSynthesisPhase = Wrap((fundamental.phase[1] - fundamental.phase[0]) * s + m_dPreviousSynthesisPhase);
        m_dOffset = m_dSynthesisPhase / f1 - static_cast<double>(fundamental.phaseOverFrequency[1]);
    } else {
        m_dOffset += (static_cast<double>(s) - 1.0) * m_nHop;
        m_dSynthesisPhase = Wrap(f1 * (m_dOffset + static_cast<double>(fundamental.phaseOverFrequency[1])));
    }
    if (m_pTrack) {
        CSharedPhaseTrack::Frame frame;
        frame.offset = m_dOffset;
        frame.pitch = pitch;
        frame.voicing = voicing;
        frame.period = m_dPeriod;
        m_pTrack->Publish(frame);
    }
}

void CHarmonicShifter2::PreparePhase(Packet* packet) {
    // Each partial's phase track runs from the phase it was resynthesised at on the previous
    // analysis frame (a partial born now: its analysed phase there plus its frequency times that
    // frame's offset) to its phase at the new frame: in a voiced frame the analysed phase plus the
    // frequency times the frame's offset (the harmonics keep their shape and every channel hears
    // the same offset); elsewhere the previous phase advanced by the analysed phase increment
    // times s, so a steady tone stays steady whatever its frequency estimate's error and
    // overlapping synthesis frames of room tone add up in phase.  Then the cubic through both
    // phases and frequencies.
    const double D = static_cast<double>(m_nHop) * static_cast<double>(packet->timeRatio);
    const double d0 = m_dPreviousOffset, d1 = m_dOffset;
    const int partials = packet->count;
    const FrameParams* records = packet->records.data();
    for (int i = 0; i < partials; ++i) {
        const FrameParams& r = records[i];
        const CPeakTracker3::Partial& part = m_Tracker.GetPartial(i);
        const double w0 = r.frequency[0], w1 = r.frequency[1];
        const double p0 = part.state == CPeakTracker3::kBorn ? static_cast<float>(Wrap(r.phase[0] + w0 * d0))
                                                             : static_cast<double>(part.synthesisPhase);
        // Not voiced: the analysed phase increment over the input hop (unwrapped against the mean
        // frequency, so it measures the partial's frequency finer than its bin) times s.
        const double Ha = static_cast<double>(m_nHop);
        const double advance = 0.5 * (w0 + w1) * Ha;
        const double p1 = m_bVoiced ? static_cast<float>(Wrap(r.phase[1] + w1 * d1))
                                    : static_cast<float>(Wrap(p0 + (advance + Wrap(r.phase[1] - r.phase[0] - advance)) *
                                                                       static_cast<double>(packet->timeRatio)));
        m_Tracker.SetSynthesisPhase(i, static_cast<float>(p1));
        const double dw = w1 - w0;
        const double M = RoundHalfAway(((p0 + w0 * D - p1) + dw * D / 2.0) / kTwoPi);
        const double e = kTwoPi * M + p1 - p0 - w0 * D;
        packet->phase[static_cast<size_t>(i)] = static_cast<float>(p0);
        packet->cubic2[static_cast<size_t>(i)] = 3.0 * e / (D * D) - dw / D;
        packet->cubic3[static_cast<size_t>(i)] = dw / (D * D) - 2.0 * e / (D * D * D);
    }
}

void CHarmonicShifter2::NewPhase(const Packet& packet, float position) {
    const double D = static_cast<double>(m_nHop) * static_cast<double>(packet.timeRatio);
    const double t = position * D;
    const int partials = packet.count;
    for (int i = 0; i < partials; ++i) {
        const FrameParams& r = packet.records[static_cast<size_t>(i)];
        const double w0 = r.frequency[0], w1 = r.frequency[1];
        const double p0 = packet.phase[static_cast<size_t>(i)];
        const double phase = p0 + w0 * t + packet.cubic2[static_cast<size_t>(i)] * t * t + packet.cubic3[static_cast<size_t>(i)] * t * t * t;
        m_NextPhase[static_cast<size_t>(i)] = static_cast<float>(Wrap(phase));
        m_Frequency[static_cast<size_t>(i)] = static_cast<float>(w0 + (w1 - w0) * position);
    }
}

int CHarmonicShifter2::SynthesisOLA(const Packet& packet) {
    const int H = m_nHop;
    const int size = m_nO * m_nN;
    const int partials = packet.count;  // the partials change only with an analysis frame
    float* y = m_Synthesis.data();
    int bins = 0;
    {
        StageClock clock(&gTimes.synthesis);
        // 2. Where this frame lies between the two analysis frames.
        const double T = static_cast<double>(m_nSynthesisFrame) * H;
        const double span = packet.current - packet.previous;
        const float a = span > 0.0 ? static_cast<float>((T - packet.previous) / span) : 0.0f;

        // 3. Amplitudes (the phases at both analysis frames were set with the frame).
        for (int i = 0; i < partials; ++i) {
            const FrameParams& r = packet.records[static_cast<size_t>(i)];
            m_Amplitude[static_cast<size_t>(i)] = r.amplitude[0] + (r.amplitude[1] - r.amplitude[0]) * a;
        }
        // 4. Cubic phase interpolation.
        NewPhase(packet, a);

        // 5. One bin per partial (a later partial on the same bin replaces an earlier one).  The
        // spectrum is all zeros between frames; the bins set are listed.
        const float gain = (m_pStretch && packet.timeRatio > 5.0f) ? 0.5f : 2.0f;
        for (int i = 0; i < partials; ++i) {
            const double w = m_Frequency[static_cast<size_t>(i)];
            const int b = static_cast<int>(size * w / kTwoPi + 0.5);
            const float amplitude = m_Amplitude[static_cast<size_t>(i)] * gain;
            if (b <= 0 || b >= size / 2 || !(amplitude > 0.0f)) continue;
            // The angle reduced in double, its sine and cosine in float (ample for a 24-bit output).
            const float angle = static_cast<float>(Wrap(-kTwoPi * H * b / size + m_NextPhase[static_cast<size_t>(i)]));
            CRealFFT4::SetSpectrum(b, y, amplitude * std::cos(angle), amplitude * std::sin(angle));
            m_Bins[static_cast<size_t>(bins++)] = b;
        }
    }
    // 6. The first 2H samples of the inverse transform.  A frame of a few hundred partials is
    // cheaper to sum bin by bin than to transform whole (8N points for 2H samples); both give
    // the same samples, 2 (re cos(2 pi b n / 8N) - im sin(2 pi b n / 8N)) per bin.
    if (!gForceTransform &&
        static_cast<int64_t>(bins) * 2 * H * kBinSampleCostHalves <=
            2 * static_cast<int64_t>(size) * m_SynthesisFFT.GetLog2Size()) {
        StageClock clock(&gTimes.synthesis);
        SumBins(bins, y);
    } else {
        StageClock fft(&gTimes.fft);
        m_SynthesisFFT.do_ifft(y);
        std::fill(y + 2 * H, y + m_Synthesis.size(), 0.0f);
    }
    const float* v = m_SynthesisWindow.data();
    float* o = m_Overlap.data();
    for (int i = 0; i < H; ++i) o[i] += v[i] * y[i];
    for (int i = 0; i < H; ++i) o[H + i] = v[H + i] * y[H + i];
    std::fill(y, y + 2 * H, 0.0f);
    return H;
}

namespace {

// Eight lanes of floats.  Without AVX the compiler splits each into two SSE (or NEON) vectors;
// with it, one register.  The arithmetic per lane is the same either way (no fused multiply-add
// is available to either), so both give the same samples.
typedef float Lanes8 __attribute__((vector_size(32)));

// Rotates `groups` groups of eight phasors (z = zr + i zi, step c = cr + i ci, 8 floats each)
// through L samples and adds each group's real parts to acc (L x 8 floats), group after group for
// every sample: the sums are added in the order one group at a time would add them.
inline __attribute__((always_inline)) void RotateGroups(int groups, int L, const float* zr, const float* zi,
                                                        const float* cr, const float* ci, float* acc) {
    for (int g = 0; g < groups; g += 2) {
        const bool two = g + 1 < groups;
        Lanes8 r0, i0, c0, s0, r1, i1, c1, s1;
        std::memcpy(&r0, zr + 8 * g, sizeof r0);
        std::memcpy(&i0, zi + 8 * g, sizeof i0);
        std::memcpy(&c0, cr + 8 * g, sizeof c0);
        std::memcpy(&s0, ci + 8 * g, sizeof s0);
        if (two) {
            std::memcpy(&r1, zr + 8 * g + 8, sizeof r1);
            std::memcpy(&i1, zi + 8 * g + 8, sizeof i1);
            std::memcpy(&c1, cr + 8 * g + 8, sizeof c1);
            std::memcpy(&s1, ci + 8 * g + 8, sizeof s1);
            for (int n = 0; n < L; ++n) {
                Lanes8 a;
                std::memcpy(&a, acc + 8 * n, sizeof a);
                a += r0;
                a += r1;
                std::memcpy(acc + 8 * n, &a, sizeof a);
                const Lanes8 t0 = r0 * c0 - i0 * s0;
                const Lanes8 t1 = r1 * c1 - i1 * s1;
                i0 = r0 * s0 + i0 * c0;
                i1 = r1 * s1 + i1 * c1;
                r0 = t0;
                r1 = t1;
            }
        } else {
            for (int n = 0; n < L; ++n) {
                Lanes8 a;
                std::memcpy(&a, acc + 8 * n, sizeof a);
                a += r0;
                std::memcpy(acc + 8 * n, &a, sizeof a);
                const Lanes8 t0 = r0 * c0 - i0 * s0;
                i0 = r0 * s0 + i0 * c0;
                r0 = t0;
            }
        }
    }
}

void RotateGroupsGeneric(int groups, int L, const float* zr, const float* zi, const float* cr, const float* ci,
                         float* acc) {
    RotateGroups(groups, L, zr, zi, cr, ci, acc);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void RotateGroupsAvx2(int groups, int L, const float* zr, const float* zi,
                                                      const float* cr, const float* ci, float* acc) {
    RotateGroups(groups, L, zr, zi, cr, ci, acc);
}
const bool gHaveAvx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

void CHarmonicShifter2::SumBins(int bins, float* y) {
    const int L = 2 * m_nHop;
    // Each bin is a phasor z(n) = (re + i im) e^(i phi n) advanced by one complex multiplication
    // per sample; sample n receives 2 Re z(n).  The bins go in groups of eight lanes, the lanes'
    // sums are added up at the end.
    constexpr int kLanes = 8;
    float* acc = m_Direct.data();  // L x 8 partial sums
    std::fill(m_Direct.begin(), m_Direct.end(), 0.0f);
    float* zr = m_GroupRe.data();
    float* zi = m_GroupIm.data();
    float* cr = m_GroupStepRe.data();
    float* ci = m_GroupStepIm.data();
    int lanes = 0;
    for (int j = 0; j < bins; ++j) {
        const int b = m_Bins[static_cast<size_t>(j)];
        const float re = y[2 * b];
        const float im = y[2 * b + 1];
        if (re == 0.0f && im == 0.0f) continue;  // a bin listed twice is summed once
        y[2 * b] = 0.0f;
        y[2 * b + 1] = 0.0f;
        zr[lanes] = 2.0f * re;
        zi[lanes] = 2.0f * im;
        cr[lanes] = m_Rotation[static_cast<size_t>(2 * b)];
        ci[lanes] = m_Rotation[static_cast<size_t>(2 * b + 1)];
        ++lanes;
    }
    const int groups = (lanes + kLanes - 1) / kLanes;
    for (int l = lanes; l < groups * kLanes; ++l) zr[l] = zi[l] = cr[l] = ci[l] = 0.0f;
#if defined(__x86_64__) || defined(__i386__)
    if (gHaveAvx2)
        RotateGroupsAvx2(groups, L, zr, zi, cr, ci, acc);
    else
#endif
        RotateGroupsGeneric(groups, L, zr, zi, cr, ci, acc);
    const float* sums = m_Direct.data();
    for (int n = 0; n < L; ++n) {
        const float* a = sums + static_cast<size_t>(n) * kLanes;
        y[n] = ((a[0] + a[1]) + (a[2] + a[3])) + ((a[4] + a[5]) + (a[6] + a[7]));
    }
}

// The precision aligner: per-take normalised log-mel features with deltas and periodicity, and a
// coarse-to-fine dynamic-time-warping search over the whole pair.
#include "align/PathRefiner.h"

#include <fftw3.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>

#include "lists/RodaLists.h"
#include "align/Tas.h"
#include "fileio/CAudioFile.h"
#include "fileio/CFileName.h"
#include "lists/PathFile.h"

namespace refine {

namespace {

constexpr int kFramesPerSecondOfPath = 100;  // the warp path's frames
constexpr double kPi = 3.14159265358979323846;
constexpr int kMelBands = 40;
constexpr int kCepstra = 16;                // cepstral coefficients 1..16 of the bands
constexpr int kCepstrumAt = 2 * kMelBands;  // after bands and deltas
constexpr int kStride = 112;                // bytes per frame: bands, deltas, cepstra, periodicity, level
constexpr int kLevelBytes = 8;              // the level's bytes, the last of the frame
constexpr int kLevelAt = kStride - kLevelBytes;
constexpr int kPeriodicityAt = kCepstrumAt + kCepstra;
constexpr int kPeriodicityBytes = kLevelAt - kPeriodicityAt;  // the periodicity's, after the cepstra
constexpr float kHalfDb = 2.0f;             // features are stored in half dB
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// ---------------------------------------------------------------------------------------------
// FFT plans, made once per size and kept for the life of the process.
// ---------------------------------------------------------------------------------------------

struct FftPlan {
    int size = 0;
    float* time = nullptr;
    fftwf_complex* spectrum = nullptr;
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
    ~FftPlan() {
        if (forward) fftwf_destroy_plan(forward);
        if (inverse) fftwf_destroy_plan(inverse);
        if (time) fftwf_free(time);
        if (spectrum) fftwf_free(spectrum);
    }
};

FftPlan* PlanFor(int size) {
    static std::map<int, std::unique_ptr<FftPlan>> plans;
    auto& slot = plans[size];
    if (!slot) {
        auto plan = std::make_unique<FftPlan>();
        plan->size = size;
        plan->time = static_cast<float*>(fftwf_malloc(sizeof(float) * static_cast<size_t>(size)));
        plan->spectrum =
            static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * static_cast<size_t>(size / 2 + 1)));
        if (!plan->time || !plan->spectrum) return nullptr;
        plan->forward = fftwf_plan_dft_r2c_1d(size, plan->time, plan->spectrum, FFTW_ESTIMATE);
        plan->inverse = fftwf_plan_dft_c2r_1d(size, plan->spectrum, plan->time, FFTW_ESTIMATE);
        if (!plan->forward || !plan->inverse) return nullptr;
        slot = std::move(plan);
    }
    return slot.get();
}

// ---------------------------------------------------------------------------------------------
// Features of one take.
// ---------------------------------------------------------------------------------------------

// Triangular mel filters over the bins of an FFT of `size` points.
struct MelBank {
    std::vector<int> first;           // first bin of each band
    std::vector<std::vector<float>> weights;
};

double HzToMel(double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); }
double MelToHz(double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); }

MelBank MakeMelBank(int size, int rate, const RefineSettings& s, double warp) {
    MelBank bank;
    const double high = std::min(s.highHz, 0.45 * rate);
    const double low = std::min(s.lowHz, high / 4.0);
    const double melLow = HzToMel(low), melHigh = HzToMel(high);
    std::vector<double> edges(kMelBands + 2);
    for (int i = 0; i < kMelBands + 2; ++i)
        edges[i] = warp * MelToHz(melLow + (melHigh - melLow) * i / (kMelBands + 1));
    const double binHz = double(rate) / size;
    for (int b = 0; b < kMelBands; ++b) {
        const double left = edges[b], centre = edges[b + 1], right = edges[b + 2];
        int firstBin = std::max(1, int(std::ceil(left / binHz)));
        int lastBin = std::min(size / 2, int(std::floor(right / binHz)));
        std::vector<float> w;
        for (int k = firstBin; k <= lastBin; ++k) {
            const double f = k * binHz;
            const double v = f <= centre ? (f - left) / (centre - left) : (right - f) / (right - centre);
            w.push_back(float(std::max(0.0, v)));
        }
        if (w.empty()) {  // a band narrower than a bin takes the nearest bin
            firstBin = std::clamp(int(std::lround(centre / binHz)), 1, size / 2);
            w.push_back(1.0f);
        }
        bank.first.push_back(firstBin);
        bank.weights.push_back(std::move(w));
    }
    return bank;
}

// Raw analysis of one take: band energies in dB, the frame level and the periodicity.
struct TakeAnalysis {
    int frames = 0;
    std::vector<float> bands;      // frames x kMelBands, dB
    std::vector<float> level;      // dB
    std::vector<float> periodicity;
    std::vector<float> pitchHz;    // the autocorrelation peak's frequency
};

// Samples of one selection, fetched a window at a time; positions outside the selection read 0.
class SampleSource {
public:
    virtual ~SampleSource() = default;
    // `count` samples from selection position `start` (may be negative) into `out`; false when the
    // samples cannot be read.
    virtual bool Fetch(long start, int count, float* out) = 0;
};

class VectorSource : public SampleSource {
public:
    explicit VectorSource(const std::vector<float>& samples) : m_samples(samples) {}
    bool Fetch(long start, int count, float* out) override {
        const long size = long(m_samples.size());
        for (int i = 0; i < count; ++i) {
            const long n = start + i;
            out[i] = n >= 0 && n < size ? m_samples[size_t(n)] : 0.0f;
        }
        return true;
    }

private:
    const std::vector<float>& m_samples;
};

// Reads channel 0 of an audio copy through a cache of one block, so that a long selection is
// never held in memory whole; the frames ask for their windows in increasing order.
class FileSource : public SampleSource {
public:
    FileSource(CAudioFile* file, long first, long count)
        : m_file(file), m_first(first), m_count(count),
          m_scale(1.0 / double(std::max<int64_t>(1, file->GetDataRange()))) {}
    bool Fetch(long start, int count, float* out) override {
        if (start < m_cacheStart || start + count > m_cacheStart + long(m_cache.size())) {
            if (!Load(start, std::max(count, kBlock))) return false;
        }
        for (int i = 0; i < count; ++i) out[i] = m_cache[size_t(start - m_cacheStart + i)];
        return true;
    }

private:
    static constexpr int kBlock = 1 << 16;
    bool Load(long start, int length) {
        m_cache.assign(size_t(length), 0.0f);
        m_raw.resize(size_t(length));
        m_cacheStart = start;
        const long from = std::max(0L, start), to = std::min(m_count, start + length);
        if (to <= from) return true;
        int got = 0;
        if (m_file->Read(0, m_first + from, int(to - from), m_raw.data(), &got, 0) != 0) return false;
        for (int i = 0; i < got; ++i) m_cache[size_t(from - start + i)] = float(m_raw[size_t(i)] * m_scale);
        return true;  // a copy that ends early reads as silence
    }
    CAudioFile* m_file;
    long m_first, m_count;
    double m_scale;
    long m_cacheStart = 0;
    std::vector<float> m_cache;
    std::vector<int> m_raw;
};

int NextPowerOfTwo(int n) {
    int p = 1;
    while (p < n) p <<= 1;
    return p;
}

// The bands (with `warp` scaling the band edges) and levels of a take; the periodicity and pitch
// too unless `bandsOnly`.
bool AnalyseTake(SampleSource& samples, int rate, int frames, const RefineSettings& s, TakeAnalysis* out,
                 double warp = 1.0, bool bandsOnly = false) {
    const int step = rate / kFramesPerSecondOfPath;
    if (step <= 0 || frames <= 0) return false;
    const int size = NextPowerOfTwo(std::max(64, rate / 50));  // 20 ms or more
    FftPlan* plan = PlanFor(size);
    if (!plan) return false;
    const MelBank bank = MakeMelBank(size, rate, s, warp);

    std::vector<float> window(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) window[size_t(i)] = float(0.5 - 0.5 * std::cos(2.0 * kPi * (i + 0.5) / size));
    // The window's own autocorrelation, to undo its taper in the periodicity measure.
    std::vector<double> windowAcf(static_cast<size_t>(size / 2));
    for (int lag = 0; lag < size / 2; ++lag) {
        double a = 0.0;
        for (int i = 0; i + lag < size; ++i) a += double(window[size_t(i)]) * window[size_t(i + lag)];
        windowAcf[size_t(lag)] = a;
    }
    const int minLag = std::max(2, rate / 400), maxLag = std::min(size / 2 - 1, rate / 70);
    std::vector<float> unbias(static_cast<size_t>(size / 2));
    for (int lag = 0; lag < size / 2; ++lag) unbias[size_t(lag)] = float(windowAcf[0] / windowAcf[size_t(lag)]);

    out->frames = frames;
    out->bands.assign(size_t(frames) * kMelBands, 0.0f);
    out->level.assign(size_t(frames), 0.0f);
    if (!bandsOnly) {
        out->periodicity.assign(size_t(frames), 0.0f);
        out->pitchHz.assign(size_t(frames), 0.0f);
    }
    std::vector<double> energy(size_t(frames) * kMelBands);
    std::vector<float> power(static_cast<size_t>(size / 2 + 1));
    double loudest = 0.0;
    std::vector<float> frame(static_cast<size_t>(size));
    for (int k = 0; k < frames; ++k) {
        const long centre = long(k) * step + step / 2;
        if (!samples.Fetch(centre - size / 2, size, frame.data())) return false;
        for (int i = 0; i < size; ++i) plan->time[i] = frame[size_t(i)] * window[size_t(i)];
        fftwf_execute(plan->forward);
        for (int i = 0; i <= size / 2; ++i)
            power[size_t(i)] = plan->spectrum[i][0] * plan->spectrum[i][0] + plan->spectrum[i][1] * plan->spectrum[i][1];
        double total = 0.0;
        for (int b = 0; b < kMelBands; ++b) {
            const std::vector<float>& w = bank.weights[size_t(b)];
            double e = 0.0;
            for (size_t j = 0; j < w.size(); ++j) e += double(w[j]) * power[size_t(bank.first[size_t(b)]) + j];
            energy[size_t(k) * kMelBands + size_t(b)] = e;
            total += e;
        }
        loudest = std::max(loudest, total);
        out->level[size_t(k)] = float(total);  // linear for now
        if (bandsOnly) continue;
        // Periodicity: the autocorrelation's highest peak over pitch lags, relative to lag 0.
        for (int i = 0; i <= size / 2; ++i) {
            plan->spectrum[i][0] = power[size_t(i)];
            plan->spectrum[i][1] = 0.0f;
        }
        fftwf_execute(plan->inverse);
        const float r0 = plan->time[0];
        float best = 0.0f;
        int bestLag = 0;
        if (r0 > 0.0f) {
            for (int lag = minLag; lag <= maxLag; ++lag) {
                const float v = plan->time[lag] * unbias[size_t(lag)];
                if (v > best) {
                    best = v;
                    bestLag = lag;
                }
            }
            best /= r0;
        }
        out->periodicity[size_t(k)] = best;
        out->pitchHz[size_t(k)] = bestLag > 0 ? float(rate) / float(bestLag) : 0.0f;
    }
    // dB, with a floor 100 dB below the take's loudest frame (digital silence stays finite).
    const double floorEnergy = std::max(loudest, 1e-30) * 1e-10;
    for (int k = 0; k < frames; ++k) {
        out->level[size_t(k)] = float(10.0 * std::log10(double(out->level[size_t(k)]) + floorEnergy * kMelBands));
        for (int b = 0; b < kMelBands; ++b)
            out->bands[size_t(k) * kMelBands + size_t(b)] =
                float(10.0 * std::log10(energy[size_t(k) * kMelBands + size_t(b)] + floorEnergy));
    }
    return true;
}

float Percentile(std::vector<float> values, double q) {
    if (values.empty()) return 0.0f;
    const size_t i = std::min(values.size() - 1, size_t(q * double(values.size())));
    std::nth_element(values.begin(), values.begin() + long(i), values.end());
    return values[i];
}

// The median pitch of a take's clearly voiced frames (periodic, within 25 dB of its speech level);
// 0 when it has too few.
double MedianPitch(const TakeAnalysis& a) {
    if (a.pitchHz.empty()) return 0.0;
    const float speech = Percentile(a.level, 0.95);
    std::vector<float> voiced;
    for (int k = 0; k < a.frames; ++k)
        if (a.periodicity[size_t(k)] >= 0.6f && a.level[size_t(k)] > speech - 25.0f && a.pitchHz[size_t(k)] > 0.0f)
            voiced.push_back(a.pitchHz[size_t(k)]);
    return voiced.size() >= 20 ? double(Percentile(voiced, 0.5)) : 0.0;
}

// Per-take normalisation: the take's speech and noise levels, its breaths, each band's mean over
// the active frames removed, and the band floors (in the normalised scale).
struct TakeNormal {
    std::vector<uint8_t> breath;
    std::vector<float> floor;  // per band
    float noiseLevel = 0, speechLevel = 0;
    float levelFloor = 0;  // the broadband level's floor, dB relative to speechLevel (negative)
    bool reverberant = false;
};

// The median time (frames) the take's level takes to fall from 15 to 35 dB under its speech level
// where it falls through both (0 when it does so fewer than 3 times).  Dry speech falls that far in
// a few frames (a word's own decay, 10 to 130 ms); in a reverberant room the tail takes the room's
// decay (several hundred ms).
float MedianDecayFrames(const TakeAnalysis& a, float speechLevel) {
    std::vector<float> runs;
    const float high = speechLevel - 15.0f, low = speechLevel - 35.0f;
    for (int k = 1; k < a.frames; ++k) {
        if (!(a.level[size_t(k - 1)] >= high && a.level[size_t(k)] < high)) continue;
        int j = k;
        // Until the level is under `low`, unless a new sound rises on the way.
        while (j < a.frames && j < k + 100 && a.level[size_t(j)] >= low && a.level[size_t(j)] < high + 3.0f) ++j;
        if (j < a.frames && a.level[size_t(j)] < low) runs.push_back(float(j - k));
    }
    return runs.size() >= 3 ? Percentile(runs, 0.5) : 0.0f;
}

TakeNormal NormaliseTake(TakeAnalysis& a, const RefineSettings& s) {
    TakeNormal n;
    const int frames = a.frames;
    n.noiseLevel = Percentile(a.level, 0.10);
    n.speechLevel = Percentile(a.level, 0.95);
    // A reverberant take: its bands' floor nearer its speech, so that a word ends where its direct
    // sound does, not where the room's tail fades.
    n.reverberant = s.reverbDecaySeconds > 0 &&
                    MedianDecayFrames(a, n.speechLevel) >= float(s.reverbDecaySeconds * kFramesPerSecondOfPath);
    const double floorBelow = n.reverberant ? s.reverbFloorBelowSpeechDb : s.floorBelowSpeechDb;
    // The broadband level's floor follows the take's own noise (a clean take's word ends are
    // followed further down their decay than the bands' floor allows).
    n.levelFloor = std::max(n.noiseLevel + float(s.levelFloorAboveNoiseDb) - n.speechLevel, -float(s.levelFloorBelowSpeechDb));

    // Breaths: runs of quiet, aperiodic frames above the noise, long enough not to be a consonant.
    n.breath.assign(size_t(frames), 0);
    std::vector<uint8_t> candidate(size_t(frames), 0);
    for (int k = 0; k < frames; ++k)
        candidate[size_t(k)] = a.level[size_t(k)] > n.noiseLevel + 6.0f &&
                               a.level[size_t(k)] < n.speechLevel - float(s.breathBelowSpeechDb) &&
                               a.periodicity[size_t(k)] < 0.45f;
    const int minRun = std::max(1, int(std::lround(s.breathMinSeconds * kFramesPerSecondOfPath)));
    for (int k = 0; k < frames;) {
        if (!candidate[size_t(k)]) {
            ++k;
            continue;
        }
        int end = k;
        int gap = 0;
        for (int j = k; j < frames && gap <= 1; ++j) {
            if (candidate[size_t(j)]) {
                end = j + 1;
                gap = 0;
            } else {
                ++gap;
            }
        }
        // A run that touches periodic voice on either side is part of a word (a fricative next to
        // a vowel), not a breath.
        const auto voicedAt = [&](int j) {
            return j >= 0 && j < frames && a.periodicity[size_t(j)] >= 0.6f &&
                   a.level[size_t(j)] > n.speechLevel - 25.0f;
        };
        // A run that opens 6 dB or more under a voiced frame within the 80 ms before it, the level
        // staying clear of the noise in between (no pause), opens with that word's decaying tail:
        // its frames up to where the level rises 10 dB above the lowest of them (an inhale out of
        // the decay) belong to the word, and only the rest may be a breath.
        const auto followsVoice = [&](int first) {
            for (int j = first - 1; j >= std::max(0, first - 8); --j) {
                if (voicedAt(j)) return a.level[size_t(first)] <= a.level[size_t(j)] - 6.0f;
                if (a.level[size_t(j)] <= n.noiseLevel + 6.0f) return false;
            }
            return false;
        };
        int start = k;
        if (followsVoice(k)) {
            float lowest = a.level[size_t(k)];
            while (start < end && a.level[size_t(start)] <= lowest + 10.0f)
                lowest = std::min(lowest, a.level[size_t(start++)]);
        }
        const bool touchesVoice =
            (start == k && (voicedAt(k - 1) || voicedAt(k - 2))) || voicedAt(end) || voicedAt(end + 1);
        if (end - start >= minRun && !touchesVoice)
            for (int j = start; j < end; ++j) n.breath[size_t(j)] = 1;
        k = end;
    }

    // Channel normalisation over the active frames.
    const float activeLevel = std::max(n.noiseLevel + 10.0f, n.speechLevel - 30.0f);
    std::vector<double> mean(kMelBands, 0.0);
    int active = 0;
    for (int k = 0; k < frames; ++k) {
        if (a.level[size_t(k)] <= activeLevel || n.breath[size_t(k)]) continue;
        ++active;
        for (int b = 0; b < kMelBands; ++b) mean[size_t(b)] += a.bands[size_t(k) * kMelBands + size_t(b)];
    }
    for (int b = 0; b < kMelBands; ++b) {
        if (active > 0) {
            mean[size_t(b)] /= active;
        } else {
            double m = 0.0;
            for (int k = 0; k < frames; ++k) m += a.bands[size_t(k) * kMelBands + size_t(b)];
            mean[size_t(b)] = m / std::max(1, frames);
        }
    }
    for (int k = 0; k < frames; ++k)
        for (int b = 0; b < kMelBands; ++b) a.bands[size_t(k) * kMelBands + size_t(b)] -= float(mean[size_t(b)]);

    // Band floors: the mean of the quietest frames, plus a margin that keeps the noise's own
    // flicker below the floor.
    n.floor.assign(kMelBands, 0.0f);
    std::vector<float> column(static_cast<size_t>(frames));
    for (int b = 0; b < kMelBands; ++b) {
        for (int k = 0; k < frames; ++k) column[size_t(k)] = a.bands[size_t(k) * kMelBands + size_t(b)];
        n.floor[size_t(b)] = Percentile(column, 0.10) + 6.0f;
        // ... and no lower than floorBelowSpeechDb under the band's loud frames: a room's
        // reverberant tail, which only one take carries, counts as silence like the other's pause.
        if (floorBelow > 0)
            n.floor[size_t(b)] = std::max(n.floor[size_t(b)], Percentile(column, 0.97) - float(floorBelow));
    }
    return n;
}

// ---------------------------------------------------------------------------------------------
// Frame features for the search: bytes, so that a frame distance is a handful of SAD instructions.
// ---------------------------------------------------------------------------------------------

// One take at one resolution: kStride bytes per frame (40 bands in half dB above the common
// floor, 40 deltas in half dB around 128, the periodicity repeated over 8 bytes, the broadband level
// above the take's own level floor over 8), and the frames
// that carry sound (neither silence nor breath).
struct LevelFeatures {
    int frames = 0;
    std::vector<uint8_t> values;
    std::vector<uint8_t> sound;
    std::vector<float> nearSound;  // 1 at a frame with sound, falling to 0 kEdgeReach frames into a pause
    std::vector<uint8_t> release;  // 1 in the frames right after a stop's release inside a word
};

constexpr int kEdgeReach = 25;  // 250 ms

// How near each frame lies to the nearest frame with sound, from 1 (at it) to 0 (`reach` or more
// frames away).
void MarkNearSound(LevelFeatures* f, int reach) {
    const int n = f->frames;
    std::vector<int> distance(size_t(n), reach);
    int last = -reach - 1;
    for (int k = 0; k < n; ++k) {
        if (f->sound[size_t(k)]) last = k;
        distance[size_t(k)] = std::min(reach, k - last);
    }
    last = n + reach + 1;
    for (int k = n - 1; k >= 0; --k) {
        if (f->sound[size_t(k)]) last = k;
        distance[size_t(k)] = std::min(distance[size_t(k)], last - k);
    }
    f->nearSound.resize(size_t(n));
    for (int k = 0; k < n; ++k) f->nearSound[size_t(k)] = 1.0f - float(distance[size_t(k)]) / float(reach);
}

// The cepstra of the clamped bands (their cosine transform, coefficients 1..kCepstra), each over its
// spread among the take's frames with sound, times `scale`: the spectral envelope without the
// harmonics' fine structure (a low voice's harmonics are resolved by the low bands, a high
// voice's are not), on the same scale for a voice of wider or narrower spectral contrast.
// Silence (every band at the floor) stays at zero in both takes.  All zero when `scale` is 0.
std::vector<float> Cepstra(const std::vector<float>& clamped, const std::vector<uint8_t>& sound, int frames,
                           float scale) {
    std::vector<float> out(size_t(frames) * kCepstra, 0.0f);
    if (scale <= 0.0f) return out;
    static const std::vector<float> basis = [] {
        std::vector<float> m(size_t(kCepstra) * kMelBands);
        for (int j = 1; j <= kCepstra; ++j)
            for (int b = 0; b < kMelBands; ++b)
                m[size_t(j - 1) * kMelBands + size_t(b)] =
                    float(std::cos(kPi * j * (b + 0.5) / kMelBands) * std::sqrt(2.0 / kMelBands));
        return m;
    }();
    for (int k = 0; k < frames; ++k) {
        const float* v = &clamped[size_t(k) * kMelBands];
        for (int j = 0; j < kCepstra; ++j) {
            const float* row = &basis[size_t(j) * kMelBands];
            float sum = 0.0f;
            for (int b = 0; b < kMelBands; ++b) sum += row[b] * v[b];
            out[size_t(k) * kCepstra + size_t(j)] = sum;
        }
    }
    for (int j = 0; j < kCepstra; ++j) {
        double sum = 0.0, sum2 = 0.0;
        int count = 0;
        for (int k = 0; k < frames; ++k) {
            if (!sound[size_t(k)]) continue;
            const double x = out[size_t(k) * kCepstra + size_t(j)];
            sum += x;
            sum2 += x * x;
            ++count;
        }
        const double mean = count > 0 ? sum / count : 0.0;
        const double spread = count > 1 ? std::sqrt(std::max(1e-6, sum2 / count - mean * mean)) : 1.0;
        const float factor = float(scale / spread);
        for (int k = 0; k < frames; ++k) out[size_t(k) * kCepstra + size_t(j)] *= factor;
    }
    return out;
}

// Marks the frames right after a stop's release inside a word: a frame whose level rises 12 dB or
// more out of a closure (the quietest of the 4 frames before it within 20 dB of the take's noise,
// the frame right before it within 6 dB of that), a word's frame (30 dB or more above the noise)
// lying 2 to 8 frames back, and the `reach` frames from it.  The burst and the aspiration after it
// differ between speakers far more in level than the vowels do (one speaker aspirates near the
// vowel's level, another 30 dB under it, close to the noise), so that their frames, compared on
// the bands, look more like the other take's vowel onset than like its own aspiration.
void MarkReleases(const TakeAnalysis& a, const TakeNormal& n, int reach, LevelFeatures* f) {
    const int frames = a.frames;
    f->release.assign(size_t(frames), 0);
    const auto above = [&](int j) { return a.level[size_t(j)] - n.noiseLevel; };
    for (int k = 8; k < frames && reach > 0; ++k) {
        float closure = kInfinity, word = -kInfinity;
        for (int j = k - 4; j < k; ++j) closure = std::min(closure, above(j));
        for (int j = k - 8; j <= k - 2; ++j) word = std::max(word, above(j));
        if (word >= 30.0f && closure <= 20.0f && above(k) - closure >= 12.0f && above(k - 1) <= closure + 6.0f &&
            !n.breath[size_t(k)])
            for (int j = k; j < std::min(frames, k + reach); ++j) f->release[size_t(j)] = 1;
    }
}

// `releases`: mark the frames after a stop's release (only between two dry takes: a room's tail
// fills a closure in one take only).
void MakeFeatures(const TakeAnalysis& a, const TakeNormal& n, const std::vector<float>& floors,
                  const RefineSettings& s, bool releases, LevelFeatures* f) {
    const int frames = a.frames;
    std::vector<float> clamped(size_t(frames) * kMelBands);
    f->frames = frames;
    f->sound.assign(size_t(frames), 0);
    for (int k = 0; k < frames; ++k) {
        int above = 0;
        for (int b = 0; b < kMelBands; ++b) {
            float v = std::max(a.bands[size_t(k) * kMelBands + size_t(b)], floors[size_t(b)]) - floors[size_t(b)];
            if (n.breath[size_t(k)]) v = 0.0f;
            clamped[size_t(k) * kMelBands + size_t(b)] = v;
            above += v > 6.0f;
        }
        f->sound[size_t(k)] = above >= 4;
    }
    const std::vector<float> cepstra = Cepstra(clamped, f->sound, frames, s.cepstrumWeight * kHalfDb);
    f->values.assign(size_t(frames) * kStride, 0);
    const auto at = [&](int k, int b) {
        return clamped[size_t(std::clamp(k, 0, frames - 1)) * kMelBands + size_t(b)];
    };
    const auto byte = [](float v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
    // The periodicity's weight is given per unit in each of 16 dimensions; it fills kPeriodicityBytes.
    const float periodicityScale = s.periodicityWeight * kHalfDb * 16.0f / float(kPeriodicityBytes);
    const float levelScale = s.levelWeight * kHalfDb / float(kLevelBytes);
    for (int k = 0; k < frames; ++k) {
        uint8_t* out = &f->values[size_t(k) * kStride];
        for (int b = 0; b < kMelBands; ++b) {
            const float delta = (at(k + 1, b) - at(k - 1, b) + 2.0f * (at(k + 2, b) - at(k - 2, b))) / 10.0f;
            out[b] = byte(at(k, b) * kHalfDb);
            out[kMelBands + b] = byte(128.0f + delta * s.deltaWeight * kHalfDb);
        }
        for (int j = 0; j < kCepstra; ++j)
            out[kCepstrumAt + j] = byte(128.0f + cepstra[size_t(k) * kCepstra + size_t(j)]);
        // Voice against breath and aperiodic tails: only frames with sound carry a periodicity.
        const float p = f->sound[size_t(k)] ? std::clamp(a.periodicity[size_t(k)], 0.0f, 1.0f) : 0.0f;
        for (int i = kPeriodicityAt; i < kLevelAt; ++i) out[i] = byte(p * periodicityScale);
        // The frame's broadband level above the take's own level floor (breaths at the floor), in
        // kLevelBytes bytes: a word's decay below the bands' floor, as far down as the take's noise
        // lets it be heard.
        const float above = n.breath[size_t(k)]
                                ? 0.0f
                                : std::max(a.level[size_t(k)] - n.speechLevel, n.levelFloor) - n.levelFloor;
        for (int i = kLevelAt; i < kStride; ++i) out[i] = byte(above * levelScale);
    }
    MarkReleases(a, n, releases && s.releaseDistanceFactor < 1.0f ? s.releaseFrames : 0, f);
    MarkNearSound(f, kEdgeReach);
}

// The take at 1/factor of the frame rate: each coarse frame the mean of `factor` frames, with sound
// where any of them has sound.
LevelFeatures Coarsen(const LevelFeatures& fine, int factor) {
    if (factor <= 1) return fine;
    LevelFeatures c;
    c.frames = (fine.frames + factor - 1) / factor;
    c.values.assign(size_t(c.frames) * kStride, 0);
    c.sound.assign(size_t(c.frames), 0);
    c.release.assign(size_t(c.frames), 0);
    std::vector<int> sum(kStride);
    for (int k = 0; k < c.frames; ++k) {
        std::fill(sum.begin(), sum.end(), 0);
        const int first = k * factor, last = std::min(fine.frames, first + factor);
        for (int j = first; j < last; ++j) {
            const uint8_t* v = &fine.values[size_t(j) * kStride];
            for (int i = 0; i < kStride; ++i) sum[size_t(i)] += v[i];
            c.sound[size_t(k)] |= fine.sound[size_t(j)];
            c.release[size_t(k)] |= fine.release[size_t(j)];
        }
        const int n = last - first;
        for (int i = 0; i < kStride; ++i) c.values[size_t(k) * kStride + size_t(i)] = uint8_t((sum[size_t(i)] + n / 2) / n);
    }
    MarkNearSound(&c, std::max(1, kEdgeReach / factor));
    return c;
}

// Sum of absolute differences of two frames, in half dB.
inline int FrameDistance(const uint8_t* a, const uint8_t* b) {
#if defined(__SSE2__)
    __m128i acc = _mm_setzero_si128();
    for (int i = 0; i < kStride; i += 16)
        acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))));
    return _mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8));
#else
    int sum = 0;
    for (int i = 0; i < kStride; ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum;
#endif
}

// ---------------------------------------------------------------------------------------------
// The search at one resolution, inside a band of Dub frames per Guide frame.
// ---------------------------------------------------------------------------------------------

enum Move : uint8_t { kDiagonal = 0, kHold = 1, kSkip = 2, kStart = 3, kNone = 255 };

struct Corridor {
    std::vector<int> lo, hi;
    std::vector<int> floorFixed, capFixed;  // the waypoint bounds (-1 / INT_MAX where none)
};

// The band: `along` +- radius at every Guide frame, bounded by the waypoints (nothing before one
// passes its Dub frame, nothing after it lies below, the waypoint's own Guide frame hears exactly
// its Dub frame), both edges never going back, every column reaching the next.
Corridor MakeCorridor(const std::vector<int>& along, int radius, const std::vector<std::pair<int, int>>& waypoints,
                      int dubFrames) {
    const int frames = int(along.size());
    Corridor c;
    c.lo.resize(size_t(frames));
    c.hi.resize(size_t(frames));
    c.floorFixed.assign(size_t(frames), -1);
    c.capFixed.assign(size_t(frames), std::numeric_limits<int>::max());
    for (int g = 0; g < frames; ++g) {
        c.lo[size_t(g)] = along[size_t(g)] - radius;
        c.hi[size_t(g)] = along[size_t(g)] + radius;
    }
    // Caps from the right, floors from the left: one pass each over the (sorted) waypoints.
    {
        int cap = std::numeric_limits<int>::max();
        size_t w = waypoints.size();
        for (int g = frames - 1; g >= 0; --g) {
            while (w > 0 && waypoints[w - 1].first > g) cap = std::min(cap, waypoints[--w].second);
            c.capFixed[size_t(g)] = cap;
        }
        int floor = -1;
        size_t v = 0;
        for (int g = 0; g < frames; ++g) {
            while (v < waypoints.size() && waypoints[v].first < g) floor = std::max(floor, waypoints[v++].second);
            c.floorFixed[size_t(g)] = floor;
        }
        for (const auto& wp : waypoints) {
            c.floorFixed[size_t(wp.first)] = wp.second;
            c.capFixed[size_t(wp.first)] = wp.second;
        }
    }
    for (int g = 0; g < frames; ++g) {
        int& lo = c.lo[size_t(g)];
        int& hi = c.hi[size_t(g)];
        lo = std::min(lo, c.capFixed[size_t(g)]);
        hi = std::min(hi, c.capFixed[size_t(g)]);
        lo = std::max(lo, c.floorFixed[size_t(g)]);
        hi = std::max(hi, c.floorFixed[size_t(g)]);
    }
    for (int g = frames - 2; g >= 0; --g) c.lo[size_t(g)] = std::min(c.lo[size_t(g)], c.lo[size_t(g + 1)]);
    for (int g = 1; g < frames; ++g) c.hi[size_t(g)] = std::max(c.hi[size_t(g)], c.hi[size_t(g - 1)]);
    for (int g = frames - 2; g >= 0; --g)
        c.hi[size_t(g)] = std::max(c.hi[size_t(g)], std::min(c.lo[size_t(g + 1)] - 1, c.capFixed[size_t(g)]));
    for (int g = 0; g < frames; ++g) {
        c.lo[size_t(g)] = std::clamp(c.lo[size_t(g)], 0, dubFrames - 1);
        c.hi[size_t(g)] = std::clamp(c.hi[size_t(g)], c.lo[size_t(g)], dubFrames - 1);
    }
    if (frames > 0) c.lo[0] = 0;  // the path starts at the first frames of both selections
    return c;
}

int PinnedAt(const Corridor& c, int g) {
    return c.floorFixed[size_t(g)] == c.capFixed[size_t(g)] ? c.floorFixed[size_t(g)] : -1;
}

struct LevelCosts {
    float voicePenalty = 0;     // a hold or a skip where either frame has sound, dB
    float silencePenalty = 0;   // ... where both are silent
    float edgePenalty = 0;      // ... plus up to this much near a pause's edges
    float protectedPenalty = -1;  // a hold or skip on a protected frame (< 0: not allowed at all)
    float endVoice = 0, endSilence = 0;  // per Dub frame left after the last Guide frame
    const std::vector<int>* prior = nullptr;  // the preset's Dub frame per Guide frame at this level
    float priorWeight = 0;      // added to a cell's distance farther than priorTolerance from it, dB
    int priorTolerance = 0;     // frames
    int maxRun = 0;             // holds or skips in a row where both frames have sound (0: any)
    float releaseFactor = 1;    // a cell's distance where both frames follow a stop's release, times
};

struct SearchResult {
    bool found = false;
    std::vector<int> dubAt;  // Dub frame (from 0) per Guide frame
    int64_t cells = 0;
};

// What ending on each Dub frame leaves: the cost of every Dub frame after it, by whether it
// carries sound (rest[p + 1] for an end on frame p).
std::vector<float> EndCosts(const LevelFeatures& dub, const LevelCosts& k) {
    std::vector<float> rest(size_t(dub.frames) + 1, 0.0f);
    for (int p = dub.frames - 1; p >= 0; --p)
        rest[size_t(p)] = rest[size_t(p) + 1] + (dub.sound[size_t(p)] ? k.endVoice : k.endSilence);
    return rest;
}

// Where each Guide frame's cells start in the per-cell arrays (offset[frames]: all the cells), and
// the widest Guide frame's count of cells.
struct CellLayout {
    std::vector<int64_t> offset;
    int width = 0;
};

CellLayout LayOutCells(const Corridor& c, int frames) {
    CellLayout l;
    l.offset.assign(size_t(frames) + 1, 0);
    for (int g = 0; g < frames; ++g) {
        const int n = c.hi[size_t(g)] - c.lo[size_t(g)] + 1;
        l.offset[size_t(g) + 1] = l.offset[size_t(g)] + n;
        l.width = std::max(l.width, n);
    }
    return l;
}

constexpr float kDistanceUnit = 1.0f / (kHalfDb * 2 * kMelBands);  // half-dB sums to mean dB

// A cell's distance, mean dB: the frames' difference (halved where both follow a stop's release),
// plus the prior's weight where the cell lies far from the preset's path.  `gf`: Guide frame g's
// values.
inline float CellDistance(const LevelFeatures& guide, const LevelFeatures& dub, const uint8_t* gf, int g, int p,
                          const LevelCosts& k) {
    float d = float(FrameDistance(gf, &dub.values[size_t(p) * kStride])) * kDistanceUnit;
    if (guide.release[size_t(g)] && dub.release[size_t(p)]) d *= k.releaseFactor;
    if (k.prior && std::abs(p - (*k.prior)[size_t(g)]) > k.priorTolerance) d += k.priorWeight;
    return d;
}

// What a hold or a skip into the cell costs besides its distance.  In a pause it costs more near
// its edges: the timing change goes into the pause's middle, and the silent ends of words (a stop's
// closure, a decay below the floor) keep their timing on both sides.
inline float StepPenalty(const LevelFeatures& guide, const LevelFeatures& dub, int g, int p, const LevelCosts& k) {
    return (guide.sound[size_t(g)] || dub.sound[size_t(p)])
               ? k.voicePenalty
               : k.silencePenalty + k.edgePenalty * 0.5f * (guide.nearSound[size_t(g)] + dub.nearSound[size_t(p)]);
}

// Dynamic time warping, symmetric: a diagonal step costs twice the frame distance, a hold (the
// Guide advances alone) or a skip (the Dub advances alone) once, plus a small penalty that is
// smaller still where both frames are silent, so that words are followed inside themselves (no
// slope-1 preference) and the timing differences go into pauses where the frames leave the choice
// open.  Protected Dub frames are heard by one Guide frame each, in order.
SearchResult Search(const LevelFeatures& guide, const LevelFeatures& dub, const Corridor& c,
                    const std::vector<uint8_t>& isProtected, const LevelCosts& k) {
    SearchResult r;
    const int frames = guide.frames;
    const CellLayout layout = LayOutCells(c, frames);
    const std::vector<int64_t>& offset = layout.offset;
    r.cells = offset[size_t(frames)];
    std::vector<uint8_t> moves(size_t(r.cells), kNone);
    std::vector<float> previous(size_t(layout.width), kInfinity), current(size_t(layout.width), kInfinity);
    const bool hard = k.protectedPenalty < 0.0f;

    for (int g = 0; g < frames; ++g) {
        const int lo = c.lo[size_t(g)], hi = c.hi[size_t(g)];
        const int plo = g > 0 ? c.lo[size_t(g - 1)] : 0, phi = g > 0 ? c.hi[size_t(g - 1)] : -1;
        const int pinnedBefore = g > 0 ? PinnedAt(c, g - 1) : -1;
        const uint8_t* gf = &guide.values[size_t(g) * kStride];
        uint8_t* mv = &moves[size_t(offset[size_t(g)])];
        for (int p = lo; p <= hi; ++p) {
            const float d = CellDistance(guide, dub, gf, g, p, k);
            const bool prot = isProtected[size_t(p)] != 0;
            const float penalty = StepPenalty(guide, dub, g, p, k);
            float best = kInfinity;
            uint8_t move = kNone;
            if (g == 0) {
                if (p == 0) {
                    best = d;
                    move = kStart;
                }
            } else {
                // A Guide frame pinned by waypoints is left from its pinned Dub frame only.
                if (p - 1 >= plo && p - 1 <= phi && (pinnedBefore < 0 || p - 1 == pinnedBefore)) {
                    const float v = previous[size_t(p - 1 - plo)] + 2.0f * d;
                    if (v < best) {
                        best = v;
                        move = kDiagonal;
                    }
                }
                if ((!prot || !hard) && p >= plo && p <= phi && (pinnedBefore < 0 || p == pinnedBefore)) {
                    const float v = previous[size_t(p - plo)] + d + penalty + (prot ? k.protectedPenalty : 0.0f);
                    if (v < best) {
                        best = v;
                        move = kHold;
                    }
                }
            }
            // The Dub advancing alone neither moves through a protected block nor leaves one.
            const bool leavesProtected = isProtected[size_t(std::max(0, p - 1))] != 0;
            if (p - 1 >= lo && (!leavesProtected || !hard)) {
                const float v = current[size_t(p - 1 - lo)] + d + penalty + (leavesProtected ? k.protectedPenalty : 0.0f);
                if (v < best) {
                    best = v;
                    move = kSkip;
                }
            }
            current[size_t(p - lo)] = best;
            mv[p - lo] = move;
        }
        std::swap(previous, current);
        std::fill(current.begin(), current.end(), kInfinity);
    }

    // The end: the last Guide frame, each Dub frame not reached yet costing what it carries.
    const std::vector<float> rest = EndCosts(dub, k);
    const int last = frames - 1;
    const int lo = c.lo[size_t(last)], hi = c.hi[size_t(last)];
    int endAt = -1;
    float endCost = kInfinity;
    const int pinnedLast = PinnedAt(c, last);
    for (int p = lo; p <= hi; ++p) {
        if (pinnedLast >= 0 && p != pinnedLast) continue;
        const float v = previous[size_t(p - lo)] + rest[size_t(p) + 1];
        if (v < endCost) {
            endCost = v;
            endAt = p;
        }
    }
    if (endAt < 0 || !std::isfinite(endCost)) return r;

    // Back along the moves: the first cell met in a Guide frame is the Dub frame it hears.
    r.dubAt.assign(size_t(frames), 0);
    int g = last, p = endAt;
    r.dubAt[size_t(g)] = p;
    for (;;) {
        const uint8_t move = moves[size_t(offset[size_t(g)] + (p - c.lo[size_t(g)]))];
        if (move == kStart) break;
        if (move == kNone) return r;
        if (move == kDiagonal) {
            --g;
            --p;
            r.dubAt[size_t(g)] = p;
        } else if (move == kHold) {
            --g;
            r.dubAt[size_t(g)] = p;
        } else {
            --p;
        }
        if (g < 0 || p < c.lo[size_t(g)] || p > c.hi[size_t(g)]) return r;
    }
    if (g != 0 || p != 0) return r;
    r.found = true;
    return r;
}

// The search with the local slope limited inside words: where both frames have sound, at most
// k.maxRun holds or skips in a row, so that there the Dub advances between 1 / (maxRun + 1) and
// maxRun + 1 frames per Guide frame, as the preset's own search allows; in pauses and where only
// one take has sound, runs are free (timing changes still go into the pauses).  The moves and
// their costs are those of Search.  States per cell: 0 free (after a diagonal step, or a hold or
// skip outside words), 1..maxRun that many holds in a row inside words, maxRun + 1..2 maxRun that
// many skips.  Two bytes per cell: the free state's move and the state it came from, and the
// states the first hold and the first skip of a run came from (the later ones of a run come from
// the one before).
SearchResult SearchLimited(const LevelFeatures& guide, const LevelFeatures& dub, const Corridor& c,
                           const std::vector<uint8_t>& isProtected, const LevelCosts& k) {
    SearchResult r;
    const int runs = k.maxRun, states = 1 + 2 * runs;
    const int frames = guide.frames;
    const CellLayout layout = LayOutCells(c, frames);
    const std::vector<int64_t>& offset = layout.offset;
    r.cells = offset[size_t(frames)];
    constexpr uint8_t kUnreached = 0xFF;
    std::vector<uint8_t> freeMoves(size_t(r.cells), kUnreached), runFrom(size_t(r.cells), 0);
    std::vector<float> previous(size_t(layout.width) * size_t(states), kInfinity), current(previous.size(), kInfinity);
    const bool hard = k.protectedPenalty < 0.0f;
    // The lowest of `count` states from `first` of a cell's costs.
    const auto lowest = [](const float* v, int first, int count, int* at) {
        float best = kInfinity;
        for (int i = first; i < first + count; ++i)
            if (v[i] < best) {
                best = v[i];
                *at = i;
            }
        return best;
    };

    for (int g = 0; g < frames; ++g) {
        const int lo = c.lo[size_t(g)], hi = c.hi[size_t(g)];
        const int plo = g > 0 ? c.lo[size_t(g - 1)] : 0, phi = g > 0 ? c.hi[size_t(g - 1)] : -1;
        const int pinnedBefore = g > 0 ? PinnedAt(c, g - 1) : -1;
        const uint8_t* gf = &guide.values[size_t(g) * kStride];
        const bool guideSound = guide.sound[size_t(g)] != 0;
        uint8_t* freeMove = &freeMoves[size_t(offset[size_t(g)])];
        uint8_t* from = &runFrom[size_t(offset[size_t(g)])];
        for (int p = lo; p <= hi; ++p) {
            const float d = CellDistance(guide, dub, gf, g, p, k);
            const bool prot = isProtected[size_t(p)] != 0;
            const bool inWord = guideSound && dub.sound[size_t(p)];
            const float penalty = StepPenalty(guide, dub, g, p, k);
            const bool leavesProtected = isProtected[size_t(std::max(0, p - 1))] != 0;
            const bool diagonalOk = g > 0 && p - 1 >= plo && p - 1 <= phi && (pinnedBefore < 0 || p - 1 == pinnedBefore);
            const bool holdOk =
                g > 0 && (!prot || !hard) && p >= plo && p <= phi && (pinnedBefore < 0 || p == pinnedBefore);
            const bool skipOk = p - 1 >= lo && (!leavesProtected || !hard);
            const float holdCost = d + penalty + (prot ? k.protectedPenalty : 0.0f);
            const float skipCost = d + penalty + (leavesProtected ? k.protectedPenalty : 0.0f);
            const float* diagonalFrom = diagonalOk ? &previous[size_t(p - 1 - plo) * size_t(states)] : nullptr;
            const float* holdFrom = holdOk ? &previous[size_t(p - plo) * size_t(states)] : nullptr;
            const float* skipFrom = skipOk ? &current[size_t(p - 1 - lo) * size_t(states)] : nullptr;
            float* out = &current[size_t(p - lo) * size_t(states)];

            float best = kInfinity;
            uint8_t move = kNone;
            int state = 0;
            if (g == 0 && p == 0) {
                best = d;
                move = kStart;
            }
            if (diagonalFrom) {
                int at = 0;
                const float v = lowest(diagonalFrom, 0, states, &at) + 2.0f * d;
                if (v < best) best = v, move = kDiagonal, state = at;
            }
            if (!inWord && holdFrom) {
                int at = 0;
                const float v = lowest(holdFrom, 0, states, &at) + holdCost;
                if (v < best) best = v, move = kHold, state = at;
            }
            if (!inWord && skipFrom) {
                int at = 0;
                const float v = lowest(skipFrom, 0, states, &at) + skipCost;
                if (v < best) best = v, move = kSkip, state = at;
            }
            out[0] = best;
            freeMove[p - lo] = move == kNone ? kUnreached : uint8_t(move | (state << 2));
            for (int i = 1; i < states; ++i) out[i] = kInfinity;
            if (inWord) {
                int holdStart = 0, skipStart = 0;
                if (holdFrom) {
                    // the first hold of a run: from the free state or a run of skips
                    int at = 0, atSkip = 0;
                    const float v0 = holdFrom[0], vs = lowest(holdFrom, runs + 1, runs, &atSkip);
                    at = vs < v0 ? atSkip : 0;
                    out[1] = std::min(v0, vs) + holdCost;
                    holdStart = at;
                    for (int j = 2; j <= runs; ++j) out[j] = holdFrom[j - 1] + holdCost;
                }
                if (skipFrom) {
                    int at = 0, atHold = 0;
                    const float v0 = skipFrom[0], vh = lowest(skipFrom, 1, runs, &atHold);
                    at = vh < v0 ? atHold : 0;
                    out[runs + 1] = std::min(v0, vh) + skipCost;
                    skipStart = at;
                    for (int j = 2; j <= runs; ++j) out[runs + j] = skipFrom[runs + j - 1] + skipCost;
                }
                from[p - lo] = uint8_t(holdStart | (skipStart << 4));
            }
        }
        std::swap(previous, current);
        std::fill(current.begin(), current.end(), kInfinity);
    }

    const std::vector<float> rest = EndCosts(dub, k);
    const int last = frames - 1;
    const int lo = c.lo[size_t(last)], hi = c.hi[size_t(last)];
    int endAt = -1, endState = 0;
    float endCost = kInfinity;
    const int pinnedLast = PinnedAt(c, last);
    for (int p = lo; p <= hi; ++p) {
        if (pinnedLast >= 0 && p != pinnedLast) continue;
        for (int i = 0; i < states; ++i) {
            const float v = previous[size_t(p - lo) * size_t(states) + size_t(i)] + rest[size_t(p) + 1];
            if (v < endCost) {
                endCost = v;
                endAt = p;
                endState = i;
            }
        }
    }
    if (endAt < 0 || !std::isfinite(endCost)) return r;

    r.dubAt.assign(size_t(frames), 0);
    int g = last, p = endAt, state = endState;
    r.dubAt[size_t(g)] = p;
    for (;;) {
        const size_t cell = size_t(offset[size_t(g)] + (p - c.lo[size_t(g)]));
        if (state == 0) {
            const uint8_t b = freeMoves[cell];
            if (b == kUnreached) return r;
            const int move = b & 3;
            state = b >> 2;
            if (move == kStart) break;
            if (move == kDiagonal) {
                --g;
                --p;
                r.dubAt[size_t(g)] = p;
            } else if (move == kHold) {
                --g;
                r.dubAt[size_t(g)] = p;
            } else {
                --p;
            }
        } else if (state <= runs) {
            state = state == 1 ? (runFrom[cell] & 15) : state - 1;
            --g;
            r.dubAt[size_t(g)] = p;
        } else {
            state = state == runs + 1 ? (runFrom[cell] >> 4) : state - 1;
            --p;
        }
        if (g < 0 || p < c.lo[size_t(g)] || p > c.hi[size_t(g)]) return r;
    }
    if (g != 0 || p != 0) return r;
    r.found = true;
    return r;
}

// The search a level's costs ask for.
SearchResult SearchLevel(const LevelFeatures& guide, const LevelFeatures& dub, const Corridor& c,
                         const std::vector<uint8_t>& isProtected, const LevelCosts& k) {
    return k.maxRun > 0 ? SearchLimited(guide, dub, c, isProtected, k) : Search(guide, dub, c, isProtected, k);
}

// ---------------------------------------------------------------------------------------------
// Waypoints: which of them a path can meet together with the protected blocks.
// ---------------------------------------------------------------------------------------------

// Protected Dub frames counted: count(a, b) is the number in [a, b).
class ProtectedCount {
public:
    explicit ProtectedCount(const std::vector<uint8_t>& isProtected) : m_sum(isProtected.size() + 1, 0) {
        for (size_t p = 0; p < isProtected.size(); ++p) m_sum[p + 1] = m_sum[p] + isProtected[p];
    }
    int operator()(int a, int b) const {
        a = std::clamp(a, 0, int(m_sum.size()) - 1);
        b = std::clamp(b, a, int(m_sum.size()) - 1);
        return m_sum[size_t(b)] - m_sum[size_t(a)];
    }

private:
    std::vector<int> m_sum;
};

// Whether a path can go from Guide frame g1 hearing Dub frame d1 to g2 hearing d2 (g1 < g2,
// d1 <= d2): each protected Dub frame in (d1, d2] is heard by a Guide frame of its own, and the
// Guide frames left over are held on some Dub frame that is not protected.  (g1, d1) = (-1, -1)
// stands for the start.
bool Reachable(const ProtectedCount& count, int g1, int d1, int g2, int d2) {
    if (g2 <= g1 || d2 < d1) return false;
    const int steps = g2 - g1;
    const int from = std::max(0, d1);
    const int inside = count(d1 + 1, d2 + 1);
    if (steps < inside) return false;
    if (steps == inside) return true;
    return count(from, d2 + 1) < d2 + 1 - from;  // some frame to hold on
}

struct Waypoint {
    int guide, dub;
    bool automatic;
};

// The waypoints the search meets: those inside both selections, in Guide order, the user's first
// (a later one that would cross an earlier one is dropped), then each automatic one that keeps the
// order and leaves a path through its neighbours and the protected blocks.  Counts what it drops.
std::vector<Waypoint> UsableWaypoints(const RefineConstraints& constraints, int guideFrames, int dubFrames,
                                      const ProtectedCount& count, RefineReport* rep) {
    std::vector<Waypoint> all;
    for (size_t i = 0; i < constraints.waypoints.size(); ++i) {
        const auto& w = constraints.waypoints[i];
        const bool automatic = i < constraints.automatic.size() && constraints.automatic[i] != 0;
        const bool inside = w.first >= 0 && w.first < guideFrames && w.second >= 0 && w.second < dubFrames;
        if (inside) {
            all.push_back({w.first, w.second, automatic});
        } else {
            ++rep->waypointsDropped;
            rep->automaticDropped += automatic;
        }
    }
    std::stable_sort(all.begin(), all.end(), [](const Waypoint& a, const Waypoint& b) { return a.guide < b.guide; });
    std::vector<Waypoint> kept;
    for (const Waypoint& w : all) {
        if (w.automatic) continue;
        if (kept.empty() || (w.guide > kept.back().guide && w.dub >= kept.back().dub)) kept.push_back(w);
        else ++rep->waypointsDropped;
    }
    for (const Waypoint& w : all) {
        if (!w.automatic) continue;
        const auto next = std::upper_bound(kept.begin(), kept.end(), w.guide,
                                           [](int g, const Waypoint& k) { return g < k.guide; });
        const bool hasPrev = next != kept.begin();
        const Waypoint prev = hasPrev ? *(next - 1) : Waypoint{-1, -1, false};
        const bool ordered = (!hasPrev || (w.guide > prev.guide && w.dub >= prev.dub)) &&
                             (next == kept.end() || (next->guide > w.guide && next->dub >= w.dub));
        const bool fits = ordered && Reachable(count, prev.guide, prev.dub, w.guide, w.dub) &&
                          (next == kept.end() || Reachable(count, w.guide, w.dub, next->guide, next->dub));
        if (fits) {
            kept.insert(next, w);
        } else {
            ++rep->waypointsDropped;
            ++rep->automaticDropped;
        }
    }
    return kept;
}

std::vector<std::pair<int, int>> Pairs(const std::vector<Waypoint>& waypoints, bool withAutomatic) {
    std::vector<std::pair<int, int>> out;
    for (const Waypoint& w : waypoints)
        if (withAutomatic || !w.automatic) out.emplace_back(w.guide, w.dub);
    return out;
}

// The waypoints at 1/factor of the frame rate: one per coarse Guide frame, in order.
std::vector<std::pair<int, int>> CoarseWaypoints(const std::vector<std::pair<int, int>>& waypoints, int factor) {
    std::vector<std::pair<int, int>> out;
    for (const auto& w : waypoints) {
        const std::pair<int, int> c{w.first / factor, w.second / factor};
        if (out.empty() || (c.first > out.back().first && c.second >= out.back().second)) out.push_back(c);
    }
    return out;
}

std::vector<uint8_t> CoarseProtection(const std::vector<uint8_t>& isProtected, int factor, int coarseFrames) {
    if (factor <= 1) return isProtected;
    std::vector<uint8_t> out(size_t(coarseFrames), 0);
    for (int k = 0; k < coarseFrames; ++k) {
        const int first = k * factor, last = std::min(int(isProtected.size()), first + factor);
        bool all = last > first;
        for (int j = first; j < last && all; ++j) all = isProtected[size_t(j)] != 0;
        out[size_t(k)] = all;
    }
    return out;
}

// A coarser level's path on the next level's frames: the centres of the coarse cells joined by
// straight lines.
std::vector<int> UpsamplePath(const std::vector<int>& coarse, int ratio, int frames) {
    std::vector<int> out(size_t(frames), 0);
    const int n = int(coarse.size());
    for (int g = 0; g < frames; ++g) {
        const double x = (g + 0.5) / ratio - 0.5;
        const int i = std::clamp(int(std::floor(x)), 0, n - 1);
        const int j = std::min(n - 1, i + 1);
        const double t = std::clamp(x - i, 0.0, 1.0);
        const double y = ((1.0 - t) * coarse[size_t(i)] + t * coarse[size_t(j)] + 0.5) * ratio - 0.5;
        out[size_t(g)] = int(std::lround(y));
    }
    return out;
}

// The preset's path at 1/factor of the frame rate: the Dub frame its Guide frames' middle hears.
std::vector<int> PriorAt(const std::vector<int>& presetPath, int guideFrames, int dubFrames, int factor, int frames) {
    std::vector<int> out(size_t(frames), 0);
    const int known = std::min(guideFrames, int(presetPath.size()));
    for (int g = 0; g < frames && known > 0; ++g) {
        const int at = std::min(known - 1, g * factor + factor / 2);
        out[size_t(g)] = std::clamp(std::abs(presetPath[size_t(at)]) - 1, 0, dubFrames - 1) / factor;
    }
    return out;
}

void SetPrior(LevelCosts* k, const std::vector<int>& prior, int factor, const RefineSettings& s) {
    if (s.priorWeight <= 0) return;
    k->prior = &prior;
    k->priorWeight = s.priorWeight;
    k->priorTolerance = std::max(1, (s.priorToleranceFrames + factor - 1) / factor);
}

std::string Milliseconds(int frames) { return std::to_string(frames * 1000 / kFramesPerSecondOfPath) + " ms"; }

}  // namespace

namespace {

int32_t RefineFromSources(SampleSource& guide, int guideRate, SampleSource& dub, int dubRate, int guideFrames,
                          int dubFrames, const std::vector<int>& presetPath, const std::vector<uint8_t>& dubSilent,
                          const RefineConstraints& constraints, const RefineSettings& settings,
                          std::vector<int>* refined, RefineReport& rep) {
    if (!refined || guideFrames <= 0 || dubFrames <= 0 || presetPath.empty()) return kStatusRefineFailed;

    LevelFeatures gf, df;
    {
        TakeAnalysis ga, da;
        if (!AnalyseTake(guide, guideRate, guideFrames, settings, &ga) ||
            !AnalyseTake(dub, dubRate, dubFrames, settings, &da))
            return kStatusRefineFailed;
        // Another voice: the Dub's bands again, on edges scaled to the Guide's formant regions.
        rep.pitchHz[0] = MedianPitch(ga);
        rep.pitchHz[1] = MedianPitch(da);
        if (settings.speakerWarpPower > 0 && rep.pitchHz[0] > 0 && rep.pitchHz[1] > 0) {
            const double warp =
                std::clamp(std::pow(rep.pitchHz[1] / rep.pitchHz[0], settings.speakerWarpPower), 0.85, 1.18);
            if (std::abs(warp - 1.0) >= 0.03) {
                if (!AnalyseTake(dub, dubRate, dubFrames, settings, &da, warp, true)) return kStatusRefineFailed;
                rep.speakerWarp = warp;
            }
        }
        const TakeNormal gn = NormaliseTake(ga, settings);
        const TakeNormal dn = NormaliseTake(da, settings);
        std::vector<float> floors(kMelBands);
        for (int b = 0; b < kMelBands; ++b) floors[size_t(b)] = std::max(gn.floor[size_t(b)], dn.floor[size_t(b)]);
        const bool dry = !gn.reverberant && !dn.reverberant;
        MakeFeatures(ga, gn, floors, settings, dry, &gf);
        MakeFeatures(da, dn, floors, settings, dry, &df);
        rep.reverberant[0] = gn.reverberant;
        rep.reverberant[1] = dn.reverberant;
        for (int k = 0; k < guideFrames; ++k) rep.breathFrames[0] += gn.breath[size_t(k)];
        for (int k = 0; k < dubFrames; ++k) rep.breathFrames[1] += dn.breath[size_t(k)];
    }

    std::vector<uint8_t> isProtected(size_t(dubFrames), 0);
    for (const auto& span : constraints.protectedSpans)
        for (int p = std::max(0, span.first); p < std::min(dubFrames, span.second); ++p) isProtected[size_t(p)] = 1;
    const ProtectedCount count(isProtected);
    std::vector<Waypoint> usable = UsableWaypoints(constraints, guideFrames, dubFrames, count, &rep);

    // The levels: the coarsest is searched whole, at the finest resolution (10 ms, 20 ms, 40 ms,
    // ...) that keeps it within settings.globalCells cells; each finer level, four times finer,
    // within a band around the path of the level above.
    int top = 1;
    const auto cellsAt = [&](int f) {
        return double((guideFrames + f - 1) / f) * double((dubFrames + f - 1) / f);
    };
    while (top < 1024 && cellsAt(top) > settings.globalCells) top *= 2;
    rep.globalFactor = top;

    LevelCosts costs;
    costs.voicePenalty = settings.voicePenalty;
    costs.silencePenalty = settings.silencePenalty;
    costs.edgePenalty = settings.pauseEdgePenalty;
    costs.endVoice = settings.endVoicePenalty;
    costs.endSilence = settings.silencePenalty;
    costs.maxRun = settings.maxStep > 1 ? std::min(settings.maxStep - 1, 7) : 0;
    costs.releaseFactor = settings.releaseDistanceFactor;

    // The level searched whole, with the given waypoints.
    const auto searchWhole = [&](const std::vector<std::pair<int, int>>& waypoints) {
        const LevelFeatures lg = Coarsen(gf, top), ld = Coarsen(df, top);
        LevelCosts k = costs;
        k.protectedPenalty = top > 1 ? settings.voicePenalty + 2.0f : -1.0f;
        const std::vector<int> prior = PriorAt(presetPath, guideFrames, dubFrames, top, lg.frames);
        SetPrior(&k, prior, top, settings);
        const std::vector<std::pair<int, int>> lw = top > 1 ? CoarseWaypoints(waypoints, top) : waypoints;
        SearchResult r = SearchLevel(lg, ld, MakeCorridor(std::vector<int>(size_t(lg.frames), 0), ld.frames, lw, ld.frames),
                                CoarseProtection(isProtected, top, ld.frames), k);
        rep.cells += r.cells;
        return r;
    };
    // Automatic waypoints are proposals: one far from where the search, steered by the user's
    // waypoints alone, finds the words is dropped rather than forced onto the path.
    SearchResult whole;
    bool haveWhole = false;
    const bool anyAutomatic = std::any_of(usable.begin(), usable.end(), [](const Waypoint& w) { return w.automatic; });
    if (anyAutomatic && settings.automaticToleranceFrames > 0) {
        whole = searchWhole(Pairs(usable, false));
        if (whole.found) {
            const size_t before = usable.size();
            std::erase_if(usable, [&](const Waypoint& w) {
                const int found = whole.dubAt[size_t(std::min(w.guide / top, int(whole.dubAt.size()) - 1))] * top + top / 2;
                return w.automatic && std::abs(found - w.dub) > settings.automaticToleranceFrames + top;
            });
            rep.automaticOffWords = int(before - usable.size());
            rep.waypointsDropped += rep.automaticOffWords;
            rep.automaticDropped += rep.automaticOffWords;
            haveWhole = std::none_of(usable.begin(), usable.end(), [](const Waypoint& w) { return w.automatic; });
        }
    }
    std::vector<int> path;  // Dub frame per Guide frame at the current level
    std::string bands;
    // Every level from the coarsest down; false when a level finds no path through the constraints.
    const auto searchLevels = [&](const std::vector<std::pair<int, int>>& waypoints) {
        int level = top, previousLevel = 0;
        bands.clear();
        while (true) {
            const LevelFeatures lg = Coarsen(gf, level), ld = Coarsen(df, level);
            const std::vector<uint8_t> lp = CoarseProtection(isProtected, level, ld.frames);
            const std::vector<std::pair<int, int>> lw = level > 1 ? CoarseWaypoints(waypoints, level) : waypoints;
            // Coarse levels only steer: there a protected frame's hold or skip is costly, not forbidden.
            LevelCosts k = costs;
            k.protectedPenalty = level > 1 ? settings.voicePenalty + 2.0f : -1.0f;
            const std::vector<int> prior = PriorAt(presetPath, guideFrames, dubFrames, level, lg.frames);
            SetPrior(&k, prior, level, settings);
            SearchResult result;
            if (previousLevel == 0) {
                result = haveWhole ? std::move(whole) : searchWhole(waypoints);
                haveWhole = false;
            } else {
                const int ratio = previousLevel / level;
                const std::vector<int> along = UpsamplePath(path, ratio, lg.frames);
                int radius = settings.bandFrames + 2 * ratio;
                result = SearchLevel(lg, ld, MakeCorridor(along, radius, lw, ld.frames), lp, k);
                // The band too narrow for the constraints (a protected block the level above crossed
                // at another slope): once more, four times as wide.
                if (!result.found) {
                    rep.cells += result.cells;
                    radius *= 4;
                    result = SearchLevel(lg, ld, MakeCorridor(along, radius, lw, ld.frames), lp, k);
                }
                bands += (bands.empty() ? "" : ", ") + std::string("+-") + Milliseconds(radius * level) + " at " +
                         Milliseconds(level);
                rep.cells += result.cells;
            }
            if (!result.found) return false;
            path = std::move(result.dubAt);
            if (level == 1) return true;
            previousLevel = level;
            level = std::max(1, level / 4);
        }
    };
    bool found = searchLevels(Pairs(usable, true));
    if (!found) {
        // Automatic waypoints that together leave the bands no path: all of them dropped, rather
        // than no alignment at all.
        const int automatic = int(std::count_if(usable.begin(), usable.end(), [](const Waypoint& w) { return w.automatic; }));
        if (automatic > 0) {
            rep.waypointsDropped += automatic;
            rep.automaticDropped += automatic;
            found = searchLevels(Pairs(usable, false));
            std::erase_if(usable, [](const Waypoint& w) { return w.automatic; });
        }
    }
    if (!found) return kStatusRefineFailed;
    rep.waypointsMet = int(usable.size());

    // Signs: the given silence flags, else those the preset's path carries.
    std::vector<uint8_t> silent = dubSilent;
    if (int(silent.size()) != dubFrames) {
        silent.assign(size_t(dubFrames), 0);
        std::vector<int> known(size_t(dubFrames), -1);
        for (int v : presetPath) {
            const int p = std::abs(v) - 1;
            if (p >= 0 && p < dubFrames) known[size_t(p)] = v < 0;
        }
        int nearest = -1;
        for (int p = 0; p < dubFrames; ++p) {
            if (known[size_t(p)] >= 0) nearest = known[size_t(p)];
            silent[size_t(p)] = uint8_t(nearest > 0);
        }
    }
    refined->clear();
    refined->reserve(size_t(guideFrames + dubFrames));
    for (int g = 0; g < guideFrames; ++g) {
        const int p = path[size_t(g)];
        refined->push_back(silent[size_t(p)] ? -(p + 1) : p + 1);
    }
    for (int p = path.back() + 1; p < dubFrames; ++p) refined->push_back(p + 1);
    rep.refined = true;

    rep.note = "global search at " + Milliseconds(top) + " over " + std::to_string((guideFrames + top - 1) / top) +
               " x " + std::to_string((dubFrames + top - 1) / top) + " frames";
    if (!bands.empty()) rep.note += ", then within " + bands;
    if (rep.speakerWarp != 1.0) {
        char warp[96];
        std::snprintf(warp, sizeof warp, "; the Dub's bands scaled x%.2f for its voice (pitch %.0f Hz, Guide %.0f Hz)",
                      rep.speakerWarp, rep.pitchHz[1], rep.pitchHz[0]);
        rep.note += warp;
    }
    if (rep.reverberant[0] || rep.reverberant[1])
        rep.note += std::string("; ") + (rep.reverberant[0] && rep.reverberant[1] ? "both takes"
                                         : rep.reverberant[0]                     ? "the Guide"
                                                                                  : "the Dub") +
                    " reverberant: its bands' floor nearer the speech";
    if (costs.maxRun > 0)
        rep.note += "; inside words the Dub moves 1/" + std::to_string(costs.maxRun + 1) + " to " +
                    std::to_string(costs.maxRun + 1) + " frames per Guide frame";
    rep.note += "; " + std::to_string(rep.waypointsMet) + (rep.waypointsMet == 1 ? " waypoint" : " waypoints") + " met";
    const int unmet = rep.automaticDropped - rep.automaticOffWords;
    if (unmet > 0)
        rep.note += "; " + std::to_string(unmet) + (unmet == 1 ? " automatic waypoint" : " automatic waypoints") +
                    " dropped (no path meets " + (unmet == 1 ? "it" : "them") +
                    " with the other waypoints and the protected blocks)";
    if (rep.automaticOffWords > 0)
        rep.note += "; " + std::to_string(rep.automaticOffWords) +
                    (rep.automaticOffWords == 1 ? " automatic waypoint" : " automatic waypoints") +
                    " dropped (more than " + Milliseconds(settings.automaticToleranceFrames) +
                    " from where the search finds the words)";
    const int userDropped = rep.waypointsDropped - rep.automaticDropped;
    if (userDropped > 0)
        rep.note += "; " + std::to_string(userDropped) + (userDropped == 1 ? " waypoint" : " waypoints") +
                    " outside the selections or out of order not honoured";
    return 0;
}

}  // namespace

int32_t RefineWarpPath(const std::vector<float>& guide, int guideRate, const std::vector<float>& dub, int dubRate,
                       int guideFrames, int dubFrames, const std::vector<int>& presetPath,
                       const std::vector<uint8_t>& dubSilent, const RefineConstraints& constraints,
                       const RefineSettings& settings, std::vector<int>* refined, RefineReport* report) {
    RefineReport local;
    RefineReport& rep = report ? *report : local;
    rep = RefineReport{};
    if (guide.empty() || dub.empty()) return kStatusRefineFailed;
    VectorSource guideSource(guide), dubSource(dub);
    return RefineFromSources(guideSource, guideRate, dubSource, dubRate, guideFrames, dubFrames, presetPath, dubSilent,
                             constraints, settings, refined, rep);
}

namespace {

// Opens an audio copy for a selection; null when it cannot be opened or has no usable rate.
std::unique_ptr<CAudioFile> OpenSelection(const RefineSource& source, int* rate) {
    if (!source.copy || source.copy->Empty() || source.frames <= 0) return nullptr;
    std::unique_ptr<CAudioFile> file(CAudioFile::CreateFromFile(*source.copy, nullptr, false));
    if (!file) return nullptr;
    *rate = file->GetSampleRate();
    if (*rate / kFramesPerSecondOfPath <= 0) {
        file->Close(0);
        return nullptr;
    }
    return file;
}

}  // namespace

int32_t RefineAlignment(const RefineSource& guide, const RefineSource& dub, CPathFile* path,
                        const CRodaWaypoints* waypoints, const CRodaAlignedRegions* regions,
                        const RefineSettings& settings, RefineReport* report,
                        const std::vector<uint8_t>& automatic) {
    RefineReport local;
    RefineReport& rep = report ? *report : local;
    rep = RefineReport{};
    if (!path || path->GetEntries() <= 0) return 0;  // nothing to refine

    int guideRate = 0, dubRate = 0;
    std::unique_ptr<CAudioFile> guideFile = OpenSelection(guide, &guideRate);
    std::unique_ptr<CAudioFile> dubFile = OpenSelection(dub, &dubRate);
    struct Closer {
        CAudioFile* file;
        ~Closer() {
            if (file) file->Close(0);
        }
    } guideCloser{guideFile.get()}, dubCloser{dubFile.get()};
    if (!guideFile || !dubFile) return kStatusRefineFailed;
    const long guideStep = guideRate / kFramesPerSecondOfPath, dubStep = dubRate / kFramesPerSecondOfPath;
    FileSource guideSamples(guideFile.get(), long(guide.firstFrame) * guideStep, long(guide.frames) * guideStep);
    FileSource dubSamples(dubFile.get(), long(dub.firstFrame) * dubStep, long(dub.frames) * dubStep);

    std::vector<int> presetPath(size_t(path->GetEntries()));
    path->Read(0, path->GetEntries(), presetPath.data());

    RefineConstraints constraints;
    if (waypoints)
        for (unsigned i = 0; i < waypoints->GetCount(); ++i) {
            int d = -1, g = -1;
            waypoints->GetRawWaypoint(i, &d, &g);
            constraints.waypoints.emplace_back(g, d);
        }
    constraints.automatic = automatic;
    if (regions)
        for (unsigned i = 0; i < regions->GetCount(); ++i) {
            if (regions->GetRegionKind(i) != 1) continue;
            int ds = 0, de = 0, gs = 0, ge = 0;
            regions->GetRawRegion(i, &ds, &de, &gs, &ge);
            constraints.protectedSpans.emplace_back(ds, de);
        }

    static const std::vector<uint8_t> none;
    const std::vector<uint8_t>& silent = settings.useSearchSilence ? LastRodaDubSilence() : none;
    std::vector<int> refined;
    const int32_t status = RefineFromSources(guideSamples, guideRate, dubSamples, dubRate, guide.frames, dub.frames,
                                             presetPath, silent, constraints, settings, &refined, rep);
    if (status != 0) return status;

    // Replace the path, under the name it had.
    CFileName name = path->GetFileName();
    path->Delete();
    const int32_t opened = path->OpenReadWrite(name.Empty() ? nullptr : &name, 0);
    if (opened != 0) return opened;
    path->Write(0, int(refined.size()), refined.data());
    return 0;
}

}  // namespace refine

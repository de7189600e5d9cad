// The refinement pass: per-take log-mel features and a banded dynamic-time-warping search inside a
// corridor around the preset's path.
#include "align/PathRefiner.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>

#include "align/RodaLists.h"
#include "align/Tas.h"
#include "fileio/CAudioFile.h"
#include "fileio/CFileName.h"
#include "timemod/PathFile.h"

namespace refine {

namespace {

constexpr int kFramesPerSecondOfPath = 100;  // the warp path's frames
constexpr double kPi = 3.14159265358979323846;
constexpr int kMelBands = 40;
constexpr int kDims = 2 * kMelBands;        // bands, then their deltas
constexpr float kFeatureScale = 4.0f;       // features are stored in quarter dB
constexpr int kEdgeTolerance = 3;           // frames from the corridor's edge that count as on it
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

MelBank MakeMelBank(int size, int rate, const RefineSettings& s) {
    MelBank bank;
    const double high = std::min(s.highHz, 0.45 * rate);
    const double low = std::min(s.lowHz, high / 4.0);
    const double melLow = HzToMel(low), melHigh = HzToMel(high);
    std::vector<double> edges(kMelBands + 2);
    for (int i = 0; i < kMelBands + 2; ++i) edges[i] = MelToHz(melLow + (melHigh - melLow) * i / (kMelBands + 1));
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

bool AnalyseTake(SampleSource& samples, int rate, int frames, const RefineSettings& s, TakeAnalysis* out) {
    const int step = rate / kFramesPerSecondOfPath;
    if (step <= 0 || frames <= 0) return false;
    const int size = NextPowerOfTwo(std::max(64, rate / 50));  // 20 ms or more
    FftPlan* plan = PlanFor(size);
    if (!plan) return false;
    const MelBank bank = MakeMelBank(size, rate, s);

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
    out->periodicity.assign(size_t(frames), 0.0f);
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
        // Periodicity: the autocorrelation's highest peak over pitch lags, relative to lag 0.
        for (int i = 0; i <= size / 2; ++i) {
            plan->spectrum[i][0] = power[size_t(i)];
            plan->spectrum[i][1] = 0.0f;
        }
        fftwf_execute(plan->inverse);
        const float r0 = plan->time[0];
        float best = 0.0f;
        if (r0 > 0.0f) {
            for (int lag = minLag; lag <= maxLag; ++lag) best = std::max(best, plan->time[lag] * unbias[size_t(lag)]);
            best /= r0;
        }
        out->periodicity[size_t(k)] = best;
        out->level[size_t(k)] = float(total);  // linear for now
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

// Per-take normalisation: the take's speech and noise levels, its breaths, each band's mean over
// the active frames removed, and the band floors (in the normalised scale).
struct TakeNormal {
    std::vector<uint8_t> breath;
    std::vector<float> floor;  // per band
    float noiseLevel = 0, speechLevel = 0;
};

TakeNormal NormaliseTake(TakeAnalysis& a, const RefineSettings& s) {
    TakeNormal n;
    const int frames = a.frames;
    n.noiseLevel = Percentile(a.level, 0.10);
    n.speechLevel = Percentile(a.level, 0.95);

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
        const bool touchesVoice = voicedAt(k - 1) || voicedAt(k - 2) || voicedAt(end) || voicedAt(end + 1);
        if (end - k >= minRun && !touchesVoice)
            for (int j = k; j < end; ++j) n.breath[size_t(j)] = 1;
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
    }
    return n;
}

// Final features of one take against the common floors: bands clamped to the floor (breaths at
// the floor), deltas of the clamped bands, in quarter dB; and the frames that carry sound.
struct TakeFeatures {
    int frames = 0;
    std::vector<int16_t> values;  // frames x kDims
    std::vector<uint8_t> sound;
};

void MakeFeatures(const TakeAnalysis& a, const TakeNormal& n, const std::vector<float>& floors,
                  const RefineSettings& s, TakeFeatures* f) {
    const int frames = a.frames;
    std::vector<float> clamped(size_t(frames) * kMelBands);
    f->frames = frames;
    f->sound.assign(size_t(frames), 0);
    for (int k = 0; k < frames; ++k) {
        int above = 0;
        for (int b = 0; b < kMelBands; ++b) {
            float v = std::max(a.bands[size_t(k) * kMelBands + size_t(b)], floors[size_t(b)]);
            if (n.breath[size_t(k)]) v = floors[size_t(b)];
            clamped[size_t(k) * kMelBands + size_t(b)] = v;
            above += v > floors[size_t(b)] + 6.0f;
        }
        f->sound[size_t(k)] = above >= 4;
    }
    f->values.assign(size_t(frames) * kDims, 0);
    const auto at = [&](int k, int b) {
        return clamped[size_t(std::clamp(k, 0, frames - 1)) * kMelBands + size_t(b)];
    };
    const auto store = [](float v) {
        return int16_t(std::clamp(std::lround(v * kFeatureScale), -30000L, 30000L));
    };
    for (int k = 0; k < frames; ++k) {
        for (int b = 0; b < kMelBands; ++b) {
            const float delta = (at(k + 1, b) - at(k - 1, b) + 2.0f * (at(k + 2, b) - at(k - 2, b))) / 10.0f;
            f->values[size_t(k) * kDims + size_t(b)] = store(at(k, b));
            f->values[size_t(k) * kDims + kMelBands + size_t(b)] = store(delta * s.deltaWeight);
        }
    }
}

// Mean absolute difference of two frames, in quarter dB summed over the dimensions.
inline int FrameDistance(const int16_t* a, const int16_t* b) {
    int sum = 0;
    for (int i = 0; i < kDims; ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum;
}

// ---------------------------------------------------------------------------------------------
// The banded search.
// ---------------------------------------------------------------------------------------------

enum Move : uint8_t { kDiagonal = 0, kHold = 1, kSkip = 2, kStart = 3, kNone = 255 };

struct Corridor {
    std::vector<int> lo, hi;
    std::vector<int> floorFixed, capFixed;  // the waypoint bounds (-1 / INT_MAX where none)
};

// The preset's path's Dub frame (from 0) at every Guide frame.
std::vector<int> PresetDubFrames(const std::vector<int>& presetPath, int guideFrames, int dubFrames) {
    std::vector<int> at(size_t(guideFrames), 0);
    int last = 0;
    for (int g = 0; g < guideFrames; ++g) {
        if (g < int(presetPath.size())) last = std::abs(presetPath[size_t(g)]) - 1;
        else last = dubFrames - 1;  // a search that reached the Dub's end early
        at[size_t(g)] = std::clamp(last, 0, dubFrames - 1);
    }
    return at;
}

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
    // Waypoints: nothing before one may pass its Dub frame, nothing after it may lie below.
    for (const auto& w : waypoints) {
        for (int g = 0; g < w.first; ++g) c.capFixed[size_t(g)] = std::min(c.capFixed[size_t(g)], w.second);
        for (int g = w.first + 1; g < frames; ++g) c.floorFixed[size_t(g)] = std::max(c.floorFixed[size_t(g)], w.second);
        c.floorFixed[size_t(w.first)] = w.second;
        c.capFixed[size_t(w.first)] = w.second;
    }
    for (int g = 0; g < frames; ++g) {
        int& lo = c.lo[size_t(g)];
        int& hi = c.hi[size_t(g)];
        lo = std::min(lo, c.capFixed[size_t(g)]);
        hi = std::min(hi, c.capFixed[size_t(g)]);
        lo = std::max(lo, c.floorFixed[size_t(g)]);
        hi = std::max(hi, c.floorFixed[size_t(g)]);
    }
    // Both edges never go back, and every column reaches the next one.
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

// The Dub frame the waypoints leave a Guide frame (its own waypoint, or two waypoints with one Dub
// frame around it), or -1.
int PinnedAt(const Corridor& c, int g) {
    return c.floorFixed[size_t(g)] == c.capFixed[size_t(g)] ? c.floorFixed[size_t(g)] : -1;
}

struct SearchResult {
    bool found = false;
    std::vector<int> dubAt;  // Dub frame (from 0) per Guide frame
    int longestEdgeRun = 0;
};

SearchResult Search(const TakeFeatures& guide, const TakeFeatures& dub, const Corridor& c,
                    const std::vector<uint8_t>& isProtected, const RefineSettings& s) {
    SearchResult r;
    const int frames = guide.frames;
    const int dubFrames = dub.frames;
    std::vector<int64_t> offset(size_t(frames) + 1, 0);
    for (int g = 0; g < frames; ++g) offset[size_t(g) + 1] = offset[size_t(g)] + (c.hi[size_t(g)] - c.lo[size_t(g)] + 1);
    std::vector<uint8_t> moves(size_t(offset[size_t(frames)]), kNone);
    int width = 0;
    for (int g = 0; g < frames; ++g) width = std::max(width, c.hi[size_t(g)] - c.lo[size_t(g)] + 1);
    std::vector<float> previous(size_t(width), kInfinity), current(size_t(width), kInfinity);
    const float unit = 1.0f / (kFeatureScale * kDims);  // quarter-dB sums to mean dB
    const float voicePenalty = s.voicePenalty, silencePenalty = s.silencePenalty;

    for (int g = 0; g < frames; ++g) {
        const int lo = c.lo[size_t(g)], hi = c.hi[size_t(g)];
        const int plo = g > 0 ? c.lo[size_t(g - 1)] : 0, phi = g > 0 ? c.hi[size_t(g - 1)] : -1;
        const int pinnedBefore = g > 0 ? PinnedAt(c, g - 1) : -1;
        const int16_t* gf = &guide.values[size_t(g) * kDims];
        const bool guideSound = guide.sound[size_t(g)] != 0;
        uint8_t* mv = &moves[size_t(offset[size_t(g)])];
        for (int p = lo; p <= hi; ++p) {
            const float d = float(FrameDistance(gf, &dub.values[size_t(p) * kDims])) * unit;
            const bool prot = isProtected[size_t(p)] != 0;
            const float penalty = (guideSound || dub.sound[size_t(p)]) ? voicePenalty : silencePenalty;
            float best = kInfinity;
            uint8_t move = kNone;
            if (g == 0) {
                if (p == 0) {
                    best = 0.0f;
                    move = kStart;
                }
            } else {
                // A Guide frame pinned by waypoints is left from its pinned Dub frame only.
                if (p - 1 >= plo && p - 1 <= phi && (pinnedBefore < 0 || p - 1 == pinnedBefore) &&
                    previous[size_t(p - 1 - plo)] < best) {
                    best = previous[size_t(p - 1 - plo)];
                    move = kDiagonal;
                }
                if (!prot && p >= plo && p <= phi && (pinnedBefore < 0 || p == pinnedBefore)) {
                    const float v = previous[size_t(p - plo)] + penalty;
                    if (v < best) {
                        best = v;
                        move = kHold;
                    }
                }
            }
            // The Dub advancing alone neither moves through a protected block nor leaves one.
            if (p - 1 >= lo && isProtected[size_t(p - 1)] == 0) {
                const float v = current[size_t(p - 1 - lo)] + penalty;
                if (v < best) {
                    best = v;
                    move = kSkip;
                }
            }
            current[size_t(p - lo)] = move == kNone ? kInfinity : best + d;
            mv[p - lo] = move;
        }
        std::swap(previous, current);
        std::fill(current.begin(), current.end(), kInfinity);
    }

    // The end: the last Guide frame, the Dub frames not reached yet costing a silent skip each.
    const int last = frames - 1;
    const int lo = c.lo[size_t(last)], hi = c.hi[size_t(last)];
    int endAt = -1;
    float endCost = kInfinity;
    const int pinnedLast = PinnedAt(c, last);
    for (int p = lo; p <= hi; ++p) {
        if (pinnedLast >= 0 && p != pinnedLast) continue;
        const float v = previous[size_t(p - lo)] + (silencePenalty + 0.5f) * float(dubFrames - 1 - p);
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
        if (g < 0 || p < c.lo[size_t(g)]) return r;
    }
    if (g != 0 || p != 0) return r;
    r.found = true;

    // How long the path runs along (within a few frames of) an edge that the corridor, not a
    // waypoint or the signal, sets, counting frames where either take carries sound.
    int run = 0;
    for (int k = 0; k < frames; ++k) {
        const int at = r.dubAt[size_t(k)];
        const int lo = c.lo[size_t(k)], hi = c.hi[size_t(k)];
        const bool onLow = at - lo <= kEdgeTolerance && lo > 0 && lo != c.floorFixed[size_t(k)];
        const bool onHigh = hi - at <= kEdgeTolerance && hi < dubFrames - 1 && hi != c.capFixed[size_t(k)];
        // In a pause every Dub frame fits as well as another: silent pairs neither count nor break.
        if (!guide.sound[size_t(k)] && !dub.sound[size_t(at)]) continue;
        run = (onLow || onHigh) ? run + 1 : 0;
        r.longestEdgeRun = std::max(r.longestEdgeRun, run);
    }
    return r;
}

// Waypoints inside both selections, in Guide order, each later one at a later or equal Dub frame.
std::vector<std::pair<int, int>> UsableWaypoints(std::vector<std::pair<int, int>> waypoints, int guideFrames,
                                                 int dubFrames, int* dropped) {
    std::stable_sort(waypoints.begin(), waypoints.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<int, int>> kept;
    for (const auto& w : waypoints) {
        const bool inside = w.first >= 0 && w.first < guideFrames && w.second >= 0 && w.second < dubFrames;
        const bool ordered = kept.empty() || (w.first > kept.back().first && w.second >= kept.back().second);
        if (inside && ordered) kept.push_back(w);
        else ++*dropped;
    }
    return kept;
}

}  // namespace

namespace {

int32_t RefineFromSources(SampleSource& guide, int guideRate, SampleSource& dub, int dubRate, int guideFrames,
                          int dubFrames, const std::vector<int>& presetPath, const std::vector<uint8_t>& dubSilent,
                          const RefineConstraints& constraints, const RefineSettings& settings,
                          std::vector<int>* refined, RefineReport& rep) {
    if (!refined || guideFrames <= 0 || dubFrames <= 0 || presetPath.empty()) return kStatusRefineFailed;

    TakeAnalysis ga, da;
    if (!AnalyseTake(guide, guideRate, guideFrames, settings, &ga) || !AnalyseTake(dub, dubRate, dubFrames, settings, &da))
        return kStatusRefineFailed;
    const TakeNormal gn = NormaliseTake(ga, settings);
    const TakeNormal dn = NormaliseTake(da, settings);
    std::vector<float> floors(kMelBands);
    for (int b = 0; b < kMelBands; ++b) floors[size_t(b)] = std::max(gn.floor[size_t(b)], dn.floor[size_t(b)]);
    TakeFeatures gf, df;
    MakeFeatures(ga, gn, floors, settings, &gf);
    MakeFeatures(da, dn, floors, settings, &df);
    for (int k = 0; k < guideFrames; ++k) rep.breathFrames[0] += gn.breath[size_t(k)];
    for (int k = 0; k < dubFrames; ++k) rep.breathFrames[1] += dn.breath[size_t(k)];

    std::vector<uint8_t> isProtected(size_t(dubFrames), 0);
    for (const auto& span : constraints.protectedSpans)
        for (int p = std::max(0, span.first); p < std::min(dubFrames, span.second); ++p) isProtected[size_t(p)] = 1;
    const std::vector<std::pair<int, int>> waypoints =
        UsableWaypoints(constraints.waypoints, guideFrames, dubFrames, &rep.waypointsDropped);
    rep.waypointsMet = int(waypoints.size());

    const std::vector<int> along = PresetDubFrames(presetPath, guideFrames, dubFrames);
    int radius = std::max(1, settings.corridorFrames);
    SearchResult result = Search(gf, df, MakeCorridor(along, radius, waypoints, dubFrames), isProtected, settings);
    if (!result.found || result.longestEdgeRun >= settings.edgeRunFrames) {
        // The path hugged the corridor's edge (or found no way through it): once more, twice as wide.
        const int wider = 2 * radius;
        SearchResult second = Search(gf, df, MakeCorridor(along, wider, waypoints, dubFrames), isProtected, settings);
        if (second.found) {
            rep.widened = true;
            rep.note = result.found ? "the path ran along the corridor's edge for " +
                                          std::to_string(result.longestEdgeRun * 10) + " ms; corridor widened to +-" +
                                          std::to_string(wider * 10) + " ms"
                                    : "no path inside the corridor; corridor widened to +-" +
                                          std::to_string(wider * 10) + " ms";
            radius = wider;
            result = std::move(second);
        }
    }
    rep.corridorFrames = radius;
    if (!result.found) return kStatusRefineFailed;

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
        const int p = result.dubAt[size_t(g)];
        refined->push_back(silent[size_t(p)] ? -(p + 1) : p + 1);
    }
    for (int p = result.dubAt.back() + 1; p < dubFrames; ++p) refined->push_back(p + 1);
    rep.refined = true;
    if (rep.note.empty())
        rep.note = "refined inside a corridor of +-" + std::to_string(radius * 10) + " ms";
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
                        const RefineSettings& settings, RefineReport* report) {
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
    if (regions)
        for (unsigned i = 0; i < regions->GetCount(); ++i) {
            if (regions->GetRegionKind(i) != 1) continue;
            int ds = 0, de = 0, gs = 0, ge = 0;
            regions->GetRawRegion(i, &ds, &de, &gs, &ge);
            constraints.protectedSpans.emplace_back(ds, de);
        }

    const std::vector<uint8_t>& silent = LastRodaDubSilence();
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

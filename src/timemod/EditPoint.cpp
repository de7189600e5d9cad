// The edit-point finder: voiced / unvoiced decision, AMDF pitch, whole-period jumps refined by
// waveform matching, zero-crossing joins in noise and silence.
#include "timemod/EditPoint.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "fileio/CAudioChannel.h"
#include "fileio/CAudioFile.h"
#include "fileio/CFileName.h"
#include "core/ErrorCodes.h"
#include "utils/Containers.h"
#include "utils/DebugLog.h"

namespace {

// Initial minimum of the AMDF and of the lag search.
constexpr int kLargeDifference = 134217728;
// Largest search width the finder records at a voiced edit (decimated samples).
constexpr int kMaxSearchWidth = 44;
// Width of the optional full-rate refinement.
constexpr int kFineTuneWidth = 12;
// A voiced join is accepted when the waveforms on either side correlate at least this well.
constexpr double kMinJoinCorrelation = 0.8;
// A join that correlates at least this well is still taken once the carried jump exceeds a frame.
constexpr double kFairJoinCorrelation = 0.5;

struct AmdfState {
    int window = 0;    // W = H / D
    int smallest = 0;  // R / (300 D): 300 Hz
    int largest = 0;   // H / D: 50 Hz
};

struct ZcrState {
    int range = 0;       // a search goes range / 4 samples either way
    int matchRange = 0;  // 2.5 ms
};

struct FinderState {
    double silenceEnergy = 0.0;
    double noiseEnergy = 0.0;
    int voicedLimit = 35;
    int noiseCount = 50;
    int maxJump = 0;
    int frameLength = 0;  // F
    int searchWidth = 0;
    int fineTuning = 0;
    int decimation = 1;   // D
    int filteredCount = 0;  // M
    int halfWindow = 0;   // H
    int bufferLength = 0;
    int unvoicedHigh = 0;
    int unvoicedLow = 0;
    int unvoicedCurrent = 0;
    std::unique_ptr<int2Vector> work;
    int* workData = nullptr;
    FilterCoef* table = nullptr;
    CAudioChannel* channel = nullptr;
    long available = 0;
    // The channel's first `memoryLength` samples in memory (a read-ahead); null: read the channel.
    const int16_t* memory = nullptr;
    long memoryLength = 0;
    // A private copy of the analysis window with `pad` zeros on either side, so that every search
    // around the edit position stays in memory even where the window was clamped to the audio.
    std::vector<int> window;
    long windowUsed = 0;  // window[pad + windowUsed ..] is zero
    int pad = 0;
    // Samples around a landing point that lies outside the window (a jump of many periods).
    std::vector<int> landing;
    // The channel position of the first sample read into the window (window[pad]).
    long readStart = 0;
    // What the last FindEditPoint decided, for the edit log.
    EditPointInfo lastInfo;
    // The two previous edits (input position of the cut and of the landing; jump < 0 backward),
    // so that a run of backward joins does not keep landing on one spot.
    long prevCut[2] = {0, 0};
    long prevLanding[2] = {0, 0};
    bool prevBack[2] = {false, false};
    // The voiced landing search: window samples as floats and their running sums of squares.
    std::vector<float> corrSamples;
    std::vector<double> corrEnergy;
};

AmdfState gAmdf;
ZcrState gZcr;
FinderState gFind;
AnalysisReadAhead* gReadAhead = nullptr;

// Reads `count` analysis samples from channel position `start` (>= 0) as the channel's Read
// delivers them (none when the count exceeds the channel's buffer) and copies at most `limit` of
// them to `out`; returns how many were copied.  Samples the read-ahead holds come from memory.
long CopyAnalysis(FinderState& s, long start, long count, long limit, int* out) {
    if (count > s.channel->GetCapacity()) return 0;
    const long got = std::clamp(s.available - start, 0L, count);
    if (s.memory && start + got <= s.memoryLength) {
        const long n = std::min(got, limit);
        std::copy(s.memory + start, s.memory + start + std::max(n, 0L), out);
        return std::max(n, 0L);
    }
    const long read = s.channel->Read(start, static_cast<int>(count));
    const int* src = s.channel->Sample(start);
    const long n = std::min(read, limit);
    if (!src || n <= 0) return 0;
    std::copy(src, src + n, out);
    return n;
}

// Copies channel positions [first, first + count) into `out` (zeros outside the audio).
void ReadStretch(long first, long count, std::vector<int>& out) {
    FinderState& s = gFind;
    out.assign(static_cast<size_t>(std::max(count, 0L)), 0);
    const long from = std::max(first, 0L);
    const long to = std::min(first + count, s.available);
    if (!s.channel || to <= from) return;
    CopyAnalysis(s, from, to - from, to - from, out.data() + (from - first));
}

inline int SignOf(int x) { return x >= 0 ? 1 : -1; }

// -a rounded away from zero to a multiple of 6.
int NegativeMultipleOfSix(int a) { return -((a + 5) / 6) * 6; }

// Sum of p[j] * q[j] for j < n, in single-precision lanes (the correlation of a join needs a few
// significant digits, not the last bit).
float Dot(const float* p, const float* q, int n) {
    typedef float v4 __attribute__((vector_size(16)));
    v4 acc0 = {0, 0, 0, 0};
    v4 acc1 = {0, 0, 0, 0};
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        v4 a0, b0, a1, b1;
        std::memcpy(&a0, p + j, sizeof a0);
        std::memcpy(&b0, q + j, sizeof b0);
        std::memcpy(&a1, p + j + 4, sizeof a1);
        std::memcpy(&b1, q + j + 4, sizeof b1);
        acc0 += a0 * b0;
        acc1 += a1 * b1;
    }
    acc0 += acc1;
    float sum = acc0[0] + acc0[1] + acc0[2] + acc0[3];
    for (; j < n; ++j) sum += p[j] * q[j];
    return sum;
}

struct VoicedLanding {
    int cut = 0;  // where the join is made, relative to the edit position
    int jump = 0;
    int period = 0;
    float correlation = 0.0f;
};

// A voiced landing off the period grid: the lag near the wanted jump at which
// the waveform after it best matches the waveform around the cut, the cut moved later by up to a
// period where that matches better.  A jump longer than the largest grid
// jump (a skip or a return of many frames) is made this way at once, landing within a frame of
// the wanted place; so is a short jump that must be made when no whole-period candidate
// matches, within a period.  The landing is read from the channel, wherever it lies.
VoicedLanding FindFreeLanding(long v, int w, int period, FinderState& s) {
    VoicedLanding result;
    result.period = period;
    const int n = std::max(period + s.decimation, s.frameLength / 2);
    const bool longJump = std::abs(w) > s.maxJump;
    const int shiftStep = std::max(1, period / 3);
    // A long jump lands anywhere within a frame of the wanted place, and its cut may move later
    // by up to most of a frame (its landing lies in other sound, where a period's choice may not
    // hold a match); a short one keeps within a period and half a frame.
    const int maxShift = longJump ? s.frameLength * 3 / 4 : std::min(3 * shiftStep, s.frameLength / 2);
    const long a = v - n / 2;  // the graded window around the cut (shift 0)
    const long reach = longJump ? std::max(period, s.frameLength) : period;
    long firstLag = static_cast<long>(w) - reach;
    long lastLag = static_cast<long>(w) + reach;
    firstLag = std::max(firstLag, -a);
    lastLag = std::min(lastLag, s.available - n - a - maxShift);
    if (a < 0 || firstLag > lastLag) {
        result.jump = w;
        return result;
    }
    std::vector<int>& raw = s.landing;
    ReadStretch(a, n + maxShift, raw);
    std::vector<float> x(raw.begin(), raw.end());
    std::vector<double> xEnergy(x.size() + 1, 0.0);
    for (size_t i = 0; i < x.size(); ++i) xEnergy[i + 1] = xEnergy[i] + static_cast<double>(x[i]) * x[i];
    const long span = lastLag - firstLag + n + maxShift;
    ReadStretch(a + firstLag, span, raw);
    std::vector<float>& y = s.corrSamples;
    std::vector<double>& energy = s.corrEnergy;
    y.assign(raw.begin(), raw.end());
    energy.resize(static_cast<size_t>(span + 1));
    energy[0] = 0.0;
    for (long i = 0; i < span; ++i)
        energy[static_cast<size_t>(i + 1)] = energy[static_cast<size_t>(i)] + static_cast<double>(y[i]) * y[i];
    double best = -2.0;
    long bestLag = std::clamp(static_cast<long>(w), firstLag, lastLag);
    int bestShift = 0;
    for (int shift = 0; shift <= maxShift; shift += shiftStep) {
        const double xx = xEnergy[static_cast<size_t>(shift + n)] - xEnergy[static_cast<size_t>(shift)];
        // From the wanted lag outward, so that the nearest lag wins a tie.
        for (long k = 0; k <= reach; ++k) {
            for (int sgn : {1, -1}) {
                if (k == 0 && sgn < 0) continue;
                const long lag = w + sgn * k;
                if (lag < firstLag || lag > lastLag) continue;
                const long b = lag - firstLag + shift;
                const double yy = energy[static_cast<size_t>(b + n)] - energy[static_cast<size_t>(b)];
                const double c =
                    (xx > 0.0 && yy > 0.0) ? Dot(x.data() + shift, y.data() + b, n) / std::sqrt(xx * yy) : 0.0;
                if (c > best) {
                    best = c;
                    bestLag = lag;
                    bestShift = shift;
                }
            }
        }
        if (best >= kMinJoinCorrelation) break;
    }
    result.cut = bestShift;
    result.jump = static_cast<int>(bestLag);
    result.correlation = static_cast<float>(std::max(best, 0.0));
    return result;
}

// True when a backward join cutting at `cut` and landing at `landing` would be the third in a
// row to land within a quarter frame of one spot, each about a frame after the last landing: one
// stretch replayed in a loop.
bool WouldLoop(const FinderState& s, long cut, long landing) {
    const long f = s.frameLength;
    // A join at (c, l) replays the stretch after the previous landing prevL.
    auto replays = [&](long c, long l, long prevL) { return c - prevL <= f + f / 4 && std::labs(l - prevL) <= f / 4; };
    return s.prevBack[0] && s.prevBack[1] && replays(s.prevCut[0], s.prevLanding[0], s.prevLanding[1]) &&
           replays(cut, landing, s.prevLanding[0]);
}

// Grades joins inside the finder's window: the stretch any candidate reads, as floats, with
// running sums of squares, so that each lag costs one dot product.
struct WindowGrader {
    const FinderState* s = nullptr;
    long a = 0;   // window index of the graded window around the cut (shift 0)
    long lo = 0;  // the stretch held, window indices [lo, hi)
    long hi = 0;
    int n = 0;    // graded window length

    // False when the graded window around the cut leaves the finder's window.
    bool Load(FinderState& state, long v, int direction, int length, int maxShift) {
        s = &state;
        n = length;
        const long size = static_cast<long>(state.window.size());
        a = state.pad + v - state.readStart - n / 2;
        lo = std::max(0L, direction > 0 ? a : a - state.maxJump);
        hi = std::min(size, (direction > 0 ? a + state.maxJump + n : a + n) + maxShift);
        if (a < 0 || a + n > size || hi <= lo) return false;
        std::vector<float>& y = state.corrSamples;
        std::vector<double>& energy = state.corrEnergy;
        y.resize(static_cast<size_t>(hi - lo));
        energy.resize(static_cast<size_t>(hi - lo + 1));
        energy[0] = 0.0;
        for (long i = lo; i < hi; ++i) {
            const int sample = state.window[static_cast<size_t>(i)];
            y[static_cast<size_t>(i - lo)] = static_cast<float>(sample);
            energy[static_cast<size_t>(i - lo + 1)] =
                energy[static_cast<size_t>(i - lo)] + static_cast<double>(sample) * sample;
        }
        return true;
    }
    double SumSquares(long from) const {
        return s->corrEnergy[static_cast<size_t>(from - lo + n)] - s->corrEnergy[static_cast<size_t>(from - lo)];
    }
    // Normalised correlation of the window around the cut (at a + shift) with the window `lag`
    // samples away: the match of the waveforms on either side of a join (0 when either side is
    // silent, -2 when a window leaves the stretch).
    double Grade(long shift, long lag) const {
        const long x0 = a + shift;
        const long b = x0 + lag;
        if (x0 < lo || x0 + n > hi || b < lo || b + n > hi) return -2.0;
        const double xx = SumSquares(x0);
        const double yy = SumSquares(b);
        if (xx <= 0.0 || yy <= 0.0) return 0.0;
        const double xy = Dot(s->corrSamples.data() + (x0 - lo), s->corrSamples.data() + (b - lo), n);
        return xy / std::sqrt(xx * yy);
    }
};

struct GridCandidate {
    double correlation = -2.0;
    int lag = 0;  // samples, > 0
    int shift = 0;
};

// The best lag within `reach` samples of the grid point `grid` for a cut moved by `shift`, from
// the grid point outward, so that the grid point wins a tie.
GridCandidate BestNearGrid(const WindowGrader& g, int direction, int grid, int reach, int shift, int maxJump) {
    GridCandidate best;
    best.lag = grid;
    best.shift = shift;
    for (int k = 0; k <= reach; ++k) {
        for (int sgn : {1, -1}) {
            if (k == 0 && sgn < 0) continue;
            const int m = grid + sgn * k;
            if (m > maxJump || m <= 0) continue;
            const double c = g.Grade(shift, static_cast<long>(direction) * m);
            if (c > best.correlation) {
                best.correlation = c;
                best.lag = m;
            }
        }
    }
    return best;
}

// The voiced landing on the period grid (see step 12 of FindEditPoint).  `period` is the AMDF
// period (a multiple of D); positions are channel positions, read from the finder's window.
VoicedLanding FindVoicedLanding(long v, int w, int period, FinderState& s) {
    VoicedLanding result;
    const int f = s.frameLength;
    const int d = s.decimation;
    const int direction = w >= 0 ? 1 : -1;
    // Full-rate tolerance per period: one sample at up to 48 kHz, proportionally more above.
    const int scale = std::max(1, f / 480);
    // Where no join at the edit position matches, the cut may move later by up to a period (at
    // most half a frame), in steps of a third of a period.  Never earlier: the segment before
    // the cut must not shrink to nothing.
    const int shiftStep = std::max(1, period / 3);
    const int maxShift = std::min(3 * shiftStep, f / 2);
    // The window graded across a join: at least one period, at least half a frame, centred on the cut.
    WindowGrader grader;
    if (!grader.Load(s, v, direction, std::max(period + d, f / 2), maxShift)) return result;

    // Each whole-period candidate, from the nearest to one period, is searched within D samples
    // per period of its place on the AMDF grid (the AMDF period is a multiple of D, so it may be
    // off by D / 2 per period, and the pitch drifts a little over a long jump); that is far less
    // than half a period, so the best match is the whole-period lag itself.
    const int nearest = std::abs(nFindOptNumPeriodsInSamps(w, s.maxJump, period));
    const int q0 = nearest / period;
    GridCandidate overall;
    result.period = period;
    const int shifts[] = {0, shiftStep, 2 * shiftStep, 3 * shiftStep};
    for (int q = q0; q >= 1; --q) {
        for (int shift : shifts) {
            if (std::abs(shift) > maxShift) continue;
            const GridCandidate here = BestNearGrid(grader, direction, q * period, q * (d + scale) + 1, shift, s.maxJump);
            if (direction < 0 && WouldLoop(s, v + here.shift, v + here.shift - here.lag)) continue;
            if (here.correlation > overall.correlation) overall = here;
            if (here.correlation >= kMinJoinCorrelation) {
                result.cut = here.shift;
                result.jump = direction * here.lag;
                result.period = (here.lag + q / 2) / q;
                result.correlation = static_cast<float>(here.correlation);
                return result;
            }
        }
    }
    // No candidate matched well.  A join that still correlates fairly is taken once the carried
    // jump exceeds half a frame; past a frame and a period the best join is made whatever
    // its match, so that the output never falls further behind the path.  Below that the edit is
    // deferred: the editor tries again a frame later, where the waveform may match better.
    const int wanted = std::abs(w);
    if (overall.correlation > -2.0 && ((2 * wanted > f && overall.correlation >= kFairJoinCorrelation) ||
                                       wanted > f + period)) {
        result.cut = overall.shift;
        result.jump = direction * overall.lag;
        result.correlation = static_cast<float>(overall.correlation);
        // A join that must be made but matches poorly on the grid: the best lag off the grid
        // near the wanted jump, where that matches better.
        if (overall.correlation < kFairJoinCorrelation) {
            const VoicedLanding free = FindFreeLanding(v, w, period, s);
            if (free.correlation > result.correlation) return free;
        }
        return result;
    }
    result.jump = 0;
    result.correlation = static_cast<float>(std::max(overall.correlation, 0.0));
    return result;
}

}  // namespace

const EditPointInfo& LastEditPointInfo() { return gFind.lastInfo; }

int32_t InitLPFVars(int rate, int* bufferLength, int* filteredCount, int* halfWindow, FilterCoef** table) {
    FilterCoef* t = LowPassTableForRate(rate);
    if (!t) return ds::kStatusUnsupportedRate;
    const int d = t->decimation;
    const int h = rate / 50;
    *table = t;
    *halfWindow = h;
    *bufferLength = 2 * h;
    *filteredCount = (2 * h + d - 1) / d;
    gAmdf.window = h / d;
    gAmdf.smallest = rate / (300 * d);
    gAmdf.largest = h / d;
    return ds::kStatusOK;
}

void InitAMDF(unsigned) {}
void InitTuneEdit(unsigned) {}

namespace {

// Sum of |a[j] - b[j]| for j < n, in two vectors of 32-bit lanes; the caller guarantees
// that every |a|, |b| is below 2^20 and n below 512, so no lane can overflow.  Integer sums: the
// same result for any lane count and order.
typedef int32_t Lanes4 __attribute__((vector_size(16)));
typedef int32_t Lanes8 __attribute__((vector_size(32)));

template <typename vec>
inline __attribute__((always_inline)) int32_t AbsDiffSumLanes(const int* a, const int* b, int n) {
    constexpr int Lanes = int(sizeof(vec) / sizeof(int32_t));
    vec acc0 = {};
    vec acc1 = {};
    int j = 0;
    for (; j + 2 * Lanes <= n; j += 2 * Lanes) {
        vec a0, b0, a1, b1;
        std::memcpy(&a0, a + j, sizeof a0);
        std::memcpy(&b0, b + j, sizeof b0);
        std::memcpy(&a1, a + j + Lanes, sizeof a1);
        std::memcpy(&b1, b + j + Lanes, sizeof b1);
        vec d0 = a0 - b0;
        vec d1 = a1 - b1;
        vec m0 = d0 >> 31;
        vec m1 = d1 >> 31;
        acc0 += (d0 ^ m0) - m0;
        acc1 += (d1 ^ m1) - m1;
    }
    acc0 += acc1;
    int32_t sum = 0;
    for (int k = 0; k < Lanes; ++k) sum += acc0[k];
    for (; j < n; ++j) sum += std::abs(a[j] - b[j]);
    return sum;
}

int32_t AbsDiffSum32(const int* a, const int* b, int n) { return AbsDiffSumLanes<Lanes4>(a, b, n); }

#if defined(__x86_64__) || defined(__i386__)
// The same sum in eight lanes where the processor has them.
__attribute__((target("avx2"))) int32_t AbsDiffSum32Avx2(const int* a, const int* b, int n) {
    return AbsDiffSumLanes<Lanes8>(a, b, n);
}
const bool gAmdfAvx2 = __builtin_cpu_supports("avx2");
#else
constexpr bool gAmdfAvx2 = false;
int32_t AbsDiffSum32Avx2(const int* a, const int* b, int n) { return AbsDiffSum32(a, b, n); }
#endif

// The largest magnitude of y[0..n), as a 64-bit value: the extremes first (a loop of 32-bit
// comparisons), then their magnitudes.
int64_t PeakMagnitude(const int* y, int n) {
    int hi = 0;
    int lo = 0;
    for (int j = 0; j < n; ++j) {
        hi = y[j] > hi ? y[j] : hi;
        lo = y[j] < lo ? y[j] : lo;
    }
    return std::max<int64_t>(hi, -static_cast<int64_t>(lo));
}

}  // namespace

int AMDF(int, int* y, float* ratio) {
    int best = kLargeDifference;
    int worst = 1;
    int lagAtBest = 0;
    const int w = gAmdf.window;
    // Filtered 16-bit material stays far below 2^20: sum in 32-bit lanes.  Anything larger (an
    // unscaled 32-bit channel) is summed in 64 bits so that it cannot overflow.
    const int span = w + std::max(gAmdf.largest, 0);
    const int64_t peak = PeakMagnitude(y, span);
    const bool narrow = peak < (1 << 20) && w < 512;
    for (int lag = gAmdf.smallest; lag <= gAmdf.largest; ++lag) {
        int64_t sum = 0;
        const int* b = y + lag;
        if (narrow) {
            sum = gAmdfAvx2 ? AbsDiffSum32Avx2(y, b, w) : AbsDiffSum32(y, b, w);
        } else {
            for (int j = 0; j < w; ++j) sum += std::abs(static_cast<int64_t>(y[j]) - b[j]);
        }
        const int d = static_cast<int>(std::min<int64_t>(sum, INT32_MAX));
        if (d < best) {
            best = d;
            lagAtBest = lag;
        }
        if (d > worst) worst = d;
    }
    *ratio = static_cast<float>(worst) / static_cast<float>(best == 0 ? 1 : best);
    return lagAtBest;
}

int MagDif(int* x, int lag, int n) {
    double sum = 0.0;
    for (int k = 0; k < n; ++k) sum += std::abs(static_cast<double>(x[k]) - x[k + lag]);
    return static_cast<int>(std::min(sum, static_cast<double>(INT32_MAX)));
}

int FindBestLag(int* x, int a, int b, int c, int d, int e) {
    const int f = a - d / 2;
    int first = b - (c + 1) / 2;
    int last = first + c;
    if (first < -f) first = -f;
    // MagDif reads x[f + lag .. f + lag + d); keep the last lag inside the data.
    if (f + d + last > e) last = e - d - f;
    if (first > last) return b;
    int best = kLargeDifference;
    int bestLag = b;
    for (int lag = first; lag <= last; ++lag) {
        const int diff = MagDif(x + f, lag, d);
        if (diff <= best) {
            best = diff;
            bestLag = lag;
        }
    }
    return bestLag;
}

int nFindOptNumPeriodsInSamps(int target, int limit, int period) {
    const int size = std::abs(target);
    const int lower = (size / period) * period;
    const int upper = lower + period;
    int n = (size - lower < upper - size) ? lower : upper;
    if (target >= 0) {
        if (n > limit) n -= period;
        return n;
    }
    if (n > limit) return -(n - period);
    return -n;
}

void InitZcrs(unsigned frameLength, unsigned matchRange) {
    gZcr.range = static_cast<int>(frameLength);
    gZcr.matchRange = static_cast<int>(matchRange);
}

void FindZcrs(int index, int* direction, int* offset, int* x) {
    const int s0 = SignOf(x[index]);
    const int reach = gZcr.range / 4;
    for (int d = 1; d <= reach; ++d) {
        if (SignOf(x[index + d]) != s0) {
            *direction = -s0;  // the sample after the crossing has the other sign
            *offset = d;
            return;
        }
        if (SignOf(x[index - d]) != s0) {
            *direction = s0;   // the crossing lies between index - d and index - d + 1
            *offset = -d + 1;
            return;
        }
    }
    *direction = 0;
    *offset = 0;
}

void MatchZcrs(int index, int* direction, int* offset, int* x) {
    *offset = 0;
    if (*direction == 0) return;
    const int want = *direction;
    // A crossing at j: x[j - 1] and x[j] differ in sign, and x[j] has the wanted sign.
    auto crossingAt = [&](int j) { return SignOf(x[j]) == want && SignOf(x[j - 1]) != want; };
    for (int k = 0; k <= gZcr.matchRange; ++k) {
        if (crossingAt(index + k)) {
            *offset = k;
            return;
        }
        if (k > 0 && crossingAt(index - k)) {
            *offset = -k;
            return;
        }
    }
}

void ZcrsEnergy(int* x, unsigned n, int* crossings, double* energy) {
    double e = 0.0;
    int c = 0;
    for (unsigned i = 0; i < n; ++i) {
        e += std::abs(static_cast<double>(x[i]));
        if (i > 0 && SignOf(x[i]) != SignOf(x[i - 1])) ++c;
    }
    *energy = e;
    *crossings = c;
}

void InitFindEditPoint(double silenceEnergy, double noiseEnergy, int maxJump, int frameLength,
                       int searchWidth, int voicedLimit, int decimation, int fineTuning, int bufferLength,
                       int filteredCount, int halfWindow, int noiseCount, FilterCoef* table, int32_t* status) {
    FreeFindEditPoint();
    FinderState& s = gFind;
    s.silenceEnergy = silenceEnergy;
    s.noiseEnergy = noiseEnergy;
    s.maxJump = maxJump;
    s.frameLength = frameLength;
    s.searchWidth = searchWidth;
    s.voicedLimit = voicedLimit;
    s.decimation = decimation;
    s.fineTuning = fineTuning;
    s.bufferLength = bufferLength;
    s.filteredCount = filteredCount;
    s.halfWindow = halfWindow;
    s.noiseCount = noiseCount;
    s.table = table;
    s.unvoicedHigh = static_cast<int>(1.17 * frameLength);
    s.unvoicedLow = static_cast<int>(0.87 * frameLength);
    s.unvoicedCurrent = s.unvoicedHigh;

    // Window: about 6F + T/2 samples; the pad covers the farthest zero-crossing search around
    // the edit position (a jump of 2F, a crossing search of F/4 and the 2.5 ms match range on
    // either side), with room to spare.
    const int taps = table ? EnqLPFLength(table) : 0;
    s.pad = 4 * frameLength + taps + 16;
    s.window.assign(static_cast<size_t>(2 * halfWindow + 2 * frameLength + taps + 2 * s.pad + 16), 0);
    s.windowUsed = 0;

    s.work = std::make_unique<int2Vector>(0, bufferLength);
    if (!s.work->Lock()) {
        s.work.reset();
        *status = ds::kStatusNoMemoryLow;
        return;
    }
    s.workData = &(*s.work)[0];
}

long InitSetAnalysis(CAudioChannel* channel, const std::string& path) {
    gFind.channel = channel;
    gFind.available = 0;
    gFind.memory = nullptr;
    gFind.memoryLength = 0;
    if (channel && channel->GetSource())
        gFind.available = channel->GetSource()->GetSamples() - channel->GetOffset();
    // The read-ahead serves only the file and offset it was made for, read whole.
    if (gReadAhead && channel && channel->GetSource() && !path.empty() && path == gReadAhead->Path() &&
        channel->GetOffset() == gReadAhead->Offset()) {
        const std::vector<int16_t>* samples = gReadAhead->Wait();
        if (samples && !samples->empty() && static_cast<long>(samples->size()) <= gFind.available) {
            gFind.memory = samples->data();
            gFind.memoryLength = static_cast<long>(samples->size());
        }
    }
    return gFind.available;
}

void SetAnalysisReadAhead(AnalysisReadAhead* ahead) { gReadAhead = ahead; }

AnalysisReadAhead::~AnalysisReadAhead() {
    if (m_thread.joinable()) m_thread.join();
}

bool AnalysisReadAhead::Start(const std::string& path, long offset) {
    if (m_thread.joinable()) return false;
    m_path = path;
    m_offset = offset;
    m_ok = false;
    try {
        m_thread = std::thread([this] {
            std::unique_ptr<CAudioFile> file(CAudioFile::CreateFromFile(CFileName(m_path), nullptr, false));
            if (!file) return;
            {
                // The analysis channel itself, read through in buffers of its size.
                constexpr int kBuffer = 16384;
                CAudioChannel channel;
                channel.ScaleTo16();
                const long length = std::min(file->GetSamples() - m_offset, kAnalysisReadAheadSamples);
                if (channel.Attach(static_cast<const CAudioFile*>(file.get()), 0, kBuffer, m_offset) == ds::kStatusOK &&
                    length > 0) {
                    m_samples.resize(static_cast<size_t>(length));
                    long at = 0;
                    bool fits = true;
                    while (at < length && fits) {
                        const long got = channel.Read(at, static_cast<int>(std::min<long>(kBuffer, length - at)));
                        const int* src = channel.Sample(at);
                        if (got <= 0 || !src) break;
                        for (long i = 0; i < got; ++i) {
                            fits = fits && src[i] >= INT16_MIN && src[i] <= INT16_MAX;
                            m_samples[static_cast<size_t>(at + i)] = static_cast<int16_t>(src[i]);
                        }
                        at += got;
                    }
                    m_ok = fits && at == length;
                }
                channel.Detach();
            }
            file->Close(false);
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

const std::vector<int16_t>* AnalysisReadAhead::Wait() {
    if (m_thread.joinable()) m_thread.join();
    return m_ok ? &m_samples : nullptr;
}


bool IsQuietFrame(long start, double* level) {
    FinderState& s = gFind;
    const int f = s.frameLength;
    if (level) *level = 0.0;
    if (f <= 0 || start < 0 || start + f > s.available) return false;
    std::vector<int>& x = s.landing;
    ReadStretch(start, f, x);
    int crossings = 0;
    double energy = 0.0;
    ZcrsEnergy(x.data(), static_cast<unsigned>(f), &crossings, &energy);
    if (level) *level = energy / f;
    return energy < s.silenceEnergy || (crossings >= s.noiseCount && energy < s.noiseEnergy);
}

void FindRoomToneJoin(long position, long wantedJump, int* cutOffset, long* jump) {
    FinderState& s = gFind;
    // The cut: the nearest crossing around the position, as for an unvoiced edit.
    const int reach = gZcr.range / 4 + 2;
    std::vector<int>& x = s.landing;
    ReadStretch(position - reach, 2 * reach + 1, x);
    int direction = 0;
    int z = 0;
    FindZcrs(reach, &direction, &z, x.data());
    // The landing: the nearest crossing of the same direction around the wanted place.
    const long wanted = position + z + wantedJump;
    const int matchReach = gZcr.matchRange + 2;
    ReadStretch(wanted - matchReach, 2 * matchReach + 1, x);
    int m = 0;
    MatchZcrs(matchReach, &direction, &m, x.data());
    *cutOffset = z;
    *jump = wantedJump + m;
}

void FreeFindEditPoint() {
    if (gFind.work) {
        gFind.work->Unlock();
        gFind.work.reset();
    }
    gFind.workData = nullptr;
}

namespace {

// Channel position p in the finder's window (window[pad + p - readStart]); everything outside
// what was read is zero.
int* WindowAt(FinderState& s, long p) {
    long i = s.pad + p - s.readStart;
    i = std::clamp<long>(i, 0, static_cast<long>(s.window.size()) - 1);
    return s.window.data() + i;
}

// Steps 1 and 2: reads the analysis window around v, clamped to the audio, into the finder's
// window; returns the channel position where the low-pass filter starts.
long ReadAnalysisWindow(FinderState& s, int w, long v) {
    const int f = s.frameLength;
    const int taps = EnqLPFLength(s.table);
    const int h = s.halfWindow;
    // 1. Where the analysis starts relative to v.
    const int a = (w >= 0) ? h / 2 : f / 2 + h;
    const int shift = NegativeMultipleOfSix(a);
    // 2. The window, clamped to the audio.
    long b = v + shift - taps / 2 - f;
    long e = v + shift + 2 * h + f;
    long filterStart = v + shift - taps / 2;
    if (e > s.available) {
        const long excess = e - s.available;
        b -= excess;
        filterStart -= excess;
        e = s.available;
    }
    const long length = e - b;
    const long readStart = std::max(b, 0L);
    s.readStart = readStart;
    if (b < 0) filterStart += -b;
    // The samples read go at [pad, pad + copied); the window is otherwise zero.  Only this
    // function writes the window, and never before `pad`, so only what the last read left past
    // the new samples is cleared.
    long copied = 0;
    if (s.channel && length > 0) {
        copied = CopyAnalysis(s, readStart, length, static_cast<long>(s.window.size()) - 2 * s.pad,
                              s.window.data() + s.pad);
    }
    if (s.windowUsed > copied)
        std::fill(s.window.begin() + s.pad + copied, s.window.begin() + s.pad + s.windowUsed, 0);
    s.windowUsed = copied;
    return filterStart;
}

struct FrameClass {
    bool voiced = false;
    int lagP = 0;    // the AMDF lag, decimated samples
    int period = 0;  // samples: the pitch period, or the pseudo-period of an unvoiced frame
};

// Steps 4 to 8: the analysis frame (the frame after v when shortening, the frame before v when
// lengthening), voiced or unvoiced, and its period.  Unvoiced frames alternate between the two
// pseudo-periods, the low one first.
FrameClass ClassifyFrame(FinderState& s, int w, long v, long filterStart) {
    const int f = s.frameLength;
    FrameClass fc;
    int* frame = (w >= 0) ? WindowAt(s, v) : WindowAt(s, v - std::min<long>(v, f));
    int crossings = 0;
    double energy = 0.0;
    ZcrsEnergy(frame, static_cast<unsigned>(f), &crossings, &energy);
    if (!(energy < s.silenceEnergy || (crossings >= s.noiseCount && energy < s.noiseEnergy))) {
        s.table->routine(WindowAt(s, filterStart), s.workData, s.filteredCount, s.table);
        float ratio = 0.0f;
        fc.lagP = AMDF(0, s.workData, &ratio);
        fc.period = fc.lagP * s.decimation;
        fc.voiced = !(ratio <= 1.5f && crossings > s.voicedLimit);
    }
    if (!fc.voiced) {
        s.unvoicedCurrent = (s.unvoicedCurrent == s.unvoicedHigh) ? s.unvoicedLow : s.unvoicedHigh;
        fc.period = s.unvoicedCurrent;
    }
    return fc;
}

// Step 11: cut at the nearest crossing and land on a crossing of the same direction, so the join
// keeps the waveform's sign pattern.  The landing is searched from the cut.
void UnvoicedJoin(FinderState& s, long v, int n, int* cut, int* jump) {
    int* xv = WindowAt(s, v);
    int direction = 0;
    int z = 0;
    int m = 0;
    FindZcrs(0, &direction, &z, xv);
    // The landing search reads n + z - 1 +- (match range + 1) samples from the cut.  A long jump
    // lands outside the analysis window: read that stretch of the channel instead of running off
    // the window's memory.
    const int reach = gZcr.matchRange + 2;
    const long landing = v + z + (n + z - 1);
    const long windowFirst = s.readStart - s.pad;
    const long windowLast = windowFirst + static_cast<long>(s.window.size()) - 1;
    if (landing - reach >= windowFirst && landing + reach <= windowLast) {
        MatchZcrs(n + z - 1, &direction, &m, xv + z);
    } else {
        s.landing.assign(static_cast<size_t>(2 * reach + 1), 0);
        const long first = landing - reach;
        const long from = std::max(first, 0L);
        const long to = std::min(landing + reach + 1, s.available);
        if (s.channel && to > from) {
            CopyAnalysis(s, from, to - from, to - from, s.landing.data() + (from - first));
        }
        MatchZcrs(0, &direction, &m, s.landing.data() + reach);
    }
    *cut = z;
    *jump = n + z - 1 + m;
}

// Step 12: voiced, the landing lies on the period grid.  The decimated lag search of old covered
// almost a whole period around n / D with a window shorter than a period, and its result was
// quantised to D samples, so it could settle half a period off the grid (a join that dips and
// ticks).  Instead each whole-period candidate from the nearest down to one period is refined by
// a few samples and graded by its normalised correlation across the join, and the first candidate
// that matches well is taken (FindVoicedLanding, which also says when the edit is deferred); a
// jump longer than the grid is made at once on the best-matching lag near it (FindFreeLanding).
void VoicedJoin(FinderState& s, int w, long v, const FrameClass& fc, int* cut, int* jump) {
    s.searchWidth = std::min(fc.lagP - 2, kMaxSearchWidth);
    const VoicedLanding landing = std::abs(w) > s.maxJump ? FindFreeLanding(v, w, fc.period, s)
                                                          : FindVoicedLanding(v, w, fc.period, s);
    int j = landing.jump;
    *cut = landing.jump != 0 ? landing.cut : 0;
    s.lastInfo.period = landing.period;
    s.lastInfo.correlation = landing.correlation;
    if (landing.jump == 0)
        s.lastInfo.kind = kEditVoicedDeferred;
    else if (landing.correlation < kMinJoinCorrelation)
        s.lastInfo.kind = kEditVoicedForced;
    if (s.fineTuning && j != 0) {
        s.fineTuning = kFineTuneWidth;
        int* xv = WindowAt(s, v);
        const int windowLen = s.frameLength / (2 * s.decimation);
        const int dataLen = static_cast<int>(s.window.data() + s.window.size() - xv);
        j = FindBestLag(xv, 0, j, kFineTuneWidth, windowLen, dataLen);
    }
    *jump = j;
}

}  // namespace

void FindEditPoint(int wantedJump, int position, int* cutOffset, int* jump, int32_t* status) {
    FinderState& s = gFind;
    const int w = wantedJump;
    const long v = position;
    DebugLog("FindEditPoint Entry");
    DebugLog("FindEditPoint nTargetJumpToJoin: %d", w);

    // 1, 2.
    const long filterStart = ReadAnalysisWindow(s, w, v);
    // 3.
    if (*status != 0) return;
    s.lastInfo = EditPointInfo{};
    // 4 to 8.
    FrameClass fc = ClassifyFrame(s, w, v, filterStart);
    // 9.
    if (fc.period == 0) fc.period = s.frameLength;
    const int n = nFindOptNumPeriodsInSamps(w, s.maxJump, fc.period);
    s.lastInfo.kind = fc.voiced ? kEditVoiced : kEditUnvoiced;
    s.lastInfo.period = fc.period;
    // 10.
    if (n == 0) {
        s.lastInfo.kind = kEditNone;
        *cutOffset = 0;
        *jump = 0;
        return;
    }
    // 11, 12.
    int cut = 0;
    int j = 0;
    if (!fc.voiced)
        UnvoicedJoin(s, v, n, &cut, &j);
    else
        VoicedJoin(s, w, v, fc, &cut, &j);
    // 13. Jumps under a tenth of a frame are not worth a join.
    if (std::abs(j) < s.frameLength / 10) {
        j = 0;
        if (fc.voiced) cut = 0;
    }
    *cutOffset = cut;
    *jump = j;
    s.prevCut[1] = s.prevCut[0];
    s.prevLanding[1] = s.prevLanding[0];
    s.prevBack[1] = s.prevBack[0];
    s.prevCut[0] = v + cut;
    s.prevLanding[0] = v + cut + j;
    s.prevBack[0] = j < 0;
}

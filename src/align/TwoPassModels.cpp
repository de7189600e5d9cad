// The first pass of the two-pass tracer: the Dub's start, the level histograms of both openings,
// the level map, the thresholds and the weighting table; and the per-frame readers built on them
// (the Guide reader, the voicing marks, the frame distance).
#include <algorithm>
#include <cstdlib>

#include "align/Align.h"
#include "align/FilterBuffer.h"
#include "align/Tas.h"
#include "align/TwoPassSetup.h"
#include "align/TwoPassTracer.h"
#include "core/ErrorCodes.h"
#include "utils/Containers.h"

namespace twopass {
namespace {

// Tables handed over for the run (set_dmeas, set_dldacl, set_getgfr).
struct Tables {
    // These pointers are borrowed from itwp's local tables and are null again after the run, so
    // dmeas, dldacl and getgfr may run only in between.
    int2Vector* dubThreshold = nullptr;
    int2Vector* guideThreshold = nullptr;
    int2Matrix* weights = nullptr;
    int2Vector* classThreshold = nullptr;
    int2Matrix* map = nullptr;
} tables;

// The openings are at most this many frames long.
constexpr int kOpening = 250;
// Counts that make the loud level: all but about the loudest this many frame values lie below it.
constexpr int kLoudCount = 13;

int ClampLevel(int level) { return std::min(std::max(level, 1), kLevels); }

// Features are addressed frame by frame; past the buffer's end the address wraps to its start.
int Feature(int2Vector* features, int frame, int band, int which) {
    int index = fb_index(frame, band, which);
    const int size = kFeatureBufferSize;
    if (index > size) index = (index - 1) % size + 1;
    return (*features)[index];
}

}  // namespace

// ---- Start search ----------------------------------------------------------------------------

int find_beginning(int2Vector* features, int32_t* status) {
    const int* s = fndbeg().settings;
    const int margin = s[0], level = s[1], spread = s[2], frameLimit = s[3], window = s[4], dubFrames = s[5],
              bandsNeeded = s[6], bands = s[7], step = s[8], firstFrame = s[9];
    *status = 0;
    if (dubFrames <= 24) {
        *status = kStatusDubTooShortToSearch;
        return 0;
    }
    const int stop = std::max(dubFrames + margin - 250, frameLimit - 249);
    int n = window;
    // n moves in step with first. With first frame 2, window 10, step 5 and margin 3, the second
    // window covers frames 7 to 16 with n at 15, so a hit there returns 12.
    for (int first = firstFrame; n <= stop; first += step, n += step) {
        // A window reaching past the Dub is judged on its frames inside the Dub; one that starts
        // past it ends the search.
        if (first > dubFrames) break;
        const int last = std::min(first + window - 1, dubFrames);
        int counted = 0;
        for (int b = 1; b <= bands; ++b) {
            int high = Feature(features, first, b, kDubStream);
            int low = high;
            for (int f = first + 1; f <= last; ++f) {
                const int v = Feature(features, f, b, kDubStream);
                high = std::max(high, v);
                low = std::min(low, v);
            }
            // A band counts when it is loud in one frame or varies enough across the window. The
            // count restarts with each window, so the needed bands must all be active in the same
            // one.
            if (high > level || high - low >= spread) ++counted;
            checkabort();
            if (counted >= bandsNeeded) return std::max(2, n - margin);
        }
    }
    *status = kStatusNoDubStart;
    return 0;
}

// ---- Histograms and their bins ---------------------------------------------------------------

int32_t makehist(int2Vector* features, int start, int frames, int band, int which, int* hist) {
    std::fill(hist, hist + kLevels + 1, 0);
    int32_t status = 0;
    const int end = std::min(frames, start + kOpening) - 1;
    for (int f = start; f < end; ++f) {
        const int v = Feature(features, f, band, which);
        if (v < 0) {
            status = kStatusNegativeBandValue;
            continue;
        }
        ++hist[ClampLevel(v)];
    }
    return status;
}

// Finds the lowest level with two or more counts that has another such level within the next four.
// When none of those four qualifies, none can be a start either, so the scan jumps five. Returns 0
// if there is no such pair.
int lowbin(const int* hist) {
    for (int r = 1; r <= 130;) {
        if (hist[r] >= 2) {
            for (int k = 1; k <= 4; ++k)
                if (r + k <= kLevels && hist[r + k] >= 2) return r;
            r += 5;
        } else {
            ++r;
        }
    }
    return 0;
}

// Slides a three-level window upwards and returns the top level of the fullest one, the lower on
// ties. Counts of 5, 9 and 4 at levels 20 to 22 give 22, not 21.
int fndpk(const int* hist, int first, int last) {
    int peak = 0;
    int best = 0;
    const int top = std::min(last + 3, kLevels);
    for (int h = std::max(first + 2, 3); h <= top; ++h) {
        const int total = hist[h - 2] + hist[h - 1] + hist[h];
        if (total > best) {
            best = total;
            peak = h;
        }
    }
    return peak;
}

// Scans down for the highest trustworthy level above floor: three counts suffice alone, while one
// or two need company within the three levels below. Returns 0 when nothing qualifies.
int hibin(const int* hist, int floor) {
    for (int level = kLevels; level > floor && level >= 1;) {
        if (hist[level] > 2) return level;
        if (hist[level] >= 1) {
            for (int k = 1; k <= 3; ++k)
                if (level - k >= 1 && hist[level - k] >= 1) return level;
            level -= 4;  // an isolated count, skipped with the empty levels below it
        } else {
            --level;
        }
    }
    return 0;
}

// Adds counts downwards from top until kLoudCount is reached, then returns the middle of the span
// covered. With top 100 and the count reached at level 91, the result is 95. Too few counts give
// about half of top.
int loud_level(const int* hist, int top) {
    int total = 0;
    for (int level = top; level >= 2; --level) {
        total += hist[level];
        if (total >= kLoudCount) return top - (top - level + 1) / 2;
    }
    return top - top / 2;
}

int32_t setmac(int2Vector* features, int start, int frames, int band, int which, int* peak, int* threshold,
               int* loud) {
    const MacroRecord& m = smac();
    const bool guide = which == kGuideStream;
    int hist[kLevels + 1];
    const int32_t status = makehist(features, start, frames, band, which, hist);
    // The run's space (levels x bands x signals) keeps every histogram of the run.
    if (m.space != nullptr && m.space->GetLockCount() > 0)
        for (int level = 1; level <= kLevels; ++level) (*m.space)(which, level, band) = hist[level];
    if (status != 0) return status;

    const int floorBin = lowbin(hist);
    if (floorBin == 0) return guide ? kStatusNoGuideSignal : kStatusNoDubSignal;
    *peak = fndpk(hist, floorBin, floorBin + 15);
    // The offset is added only to peaks up to 40; with an offset of 5, a peak of 40 gives 45 but
    // 41 stays 41.
    const int offset = guide ? m.second : m.first;
    *threshold = *peak <= 40 ? *peak + offset : *peak;
    const int top = hibin(hist, *peak);
    if (top == 0) return guide ? kStatusNoGuideSignal2 : kStatusNoDubSignal2;
    *loud = loud_level(hist, top);
    return 0;
}

// Shifts Guide levels so that both loud levels coincide: Guide 90 and Dub 100 map level 50 to 60.
// Table entries are clamped, but the returned shift is not.
int makemap(int guideLoud, int dubLoud, int band, int2Matrix* map) {
    const int d = dubLoud - guideLoud;
    for (int level = 1; level <= kLevels; ++level) (*map)(level, band) = std::min(std::max(level + d, 1), 149);
    return d;
}

// Fills one band's shift counts, falling from weighting - 1 at the loud end to 0. Loud 100,
// threshold 61 and weighting 4 give a step of 10: levels from 90 up get 3, 80 to 89 get 2, 70 to
// 79 get 1 and the rest 0.
void setw8(int loud, int threshold, int band, int2Matrix* weights) {
    const int w0 = std::max(sw8().weighting, 1);
    const int step = (loud + 1 - threshold) / w0;
    int boundary = loud - step;
    int weight = w0 - 1;
    for (int level = kLevels; level >= 1; --level) {
        if (level < boundary) {
            boundary = std::max(boundary - step, 1);
            weight = std::max(weight - 1, 0);
        }
        (*weights)(level, band) = weight;
    }
}

// Builds the tables band by band and stops at the first failing status, leaving later bands
// unfilled. With modelSwitch 1 the class threshold is the tableA entry as it stands; otherwise it
// is the tableB entry plus the Dub's peak.
int32_t mcinit(int2Vector* features, int guideStart, int guideFrames, int dubStart, int dubFrames,
               const LevelTables& t) {
    const ModelRecord& m = mcini();
    for (int b = 1; b <= m.bands; ++b) {
        int guidePeak = 0, dubPeak = 0, guideLoud = 0, dubLoud = 0;
        int32_t status = setmac(features, guideStart, guideFrames, b, kGuideStream, &guidePeak,
                                &(*t.guideThreshold)[b], &guideLoud);
        if (status != 0) return status;
        status = setmac(features, dubStart, dubFrames, b, kDubStream, &dubPeak, &(*t.dubThreshold)[b], &dubLoud);
        if (status != 0) return status;
        (*t.guideThreshold)[b] += makemap(guideLoud, dubLoud, b, t.map);
        // The Guide threshold must already be shifted to the Dub's scale here, or the two
        // thresholds could not be compared.
        setw8(dubLoud, std::max((*t.guideThreshold)[b], (*t.dubThreshold)[b]), b, t.weights);
        (*t.classThreshold)[b] = m.modelSwitch == 1 ? m.tableA[b - 1] : m.tableB[b - 1] + dubPeak;
        if (b <= 4) {
            TwoPassRunFigures& f = detail::RunFigures();
            f.guideThreshold[b - 1] = (*t.guideThreshold)[b];
            f.dubThreshold[b - 1] = (*t.dubThreshold)[b];
            f.guideLoud[b - 1] = guideLoud;
            f.dubLoud[b - 1] = dubLoud;
        }
    }
    return 0;
}

void set_dmeas(int2Vector* dubThreshold, int2Vector* guideThreshold, int2Matrix* weights) {
    tables.dubThreshold = dubThreshold;
    tables.guideThreshold = guideThreshold;
    tables.weights = weights;
}
// Must precede the Tracer's construction, which already calls dldacl for the frames before the
// start.
void set_dldacl(int2Vector* classThreshold) { tables.classThreshold = classThreshold; }
void set_getgfr(int2Matrix* map) { tables.map = map; }

// ---- Frames and distances --------------------------------------------------------------------

unsigned dmeas(const int* guide, const int* dub) {
    const DistanceRecord& d = dmes();
    const int2Vector& td = *tables.dubThreshold;
    const int2Vector& tg = *tables.guideThreshold;
    uint64_t sum = 0;
    // Both values are raised to the higher threshold first, so differences beneath it cost
    // nothing. Thresholds 50 and 40 with Guide 45 and Dub 60 compare 50 with 60, adding 100 before
    // the final factor of 4.
    if (d.distanceMeasure != 0) {
        for (int b = 1; b <= d.bands; ++b) {
            const int f = std::max(td[b], tg[b]);
            const int64_t diff = std::max(guide[b - 1], f) - std::max(dub[b - 1], f);
            sum += static_cast<uint64_t>(diff * diff);
        }
        sum *= 4;
    } else {
        // Only a larger value that reaches its own signal's threshold adds cost, and its level
        // picks the shift: a difference of 4 with weight 2 adds 16.
        const int2Matrix& w = *tables.weights;
        for (int b = 1; b <= d.bands; ++b) {
            const int g = guide[b - 1];
            const int v = dub[b - 1];
            if (g < v) {
                if (v >= td[b]) sum += static_cast<uint64_t>(v - g) << (w(ClampLevel(v), b) & 31);
            } else if (g >= tg[b]) {
                sum += static_cast<uint64_t>(g - v) << (w(ClampLevel(g), b) & 31);
            }
        }
    }
    // The cap keeps the result within int, to which dsub converts it.
    return static_cast<unsigned>(std::min<uint64_t>(sum, 1u << 30));
}

// Writes the Guide frame on the Dub's level scale, as dmeas expects; out needs room for every
// band.
void getgfr(int2Vector* features, int frame, int* out) {
    const int2Matrix& map = *tables.map;
    for (int b = 1; b <= frame_data().bands; ++b) out[b - 1] = map(ClampLevel(Feature(features, frame, b, kGuideStream)), b);
}

int dldacl(int2Vector* features, int frame) {
    const ClassDistanceRecord& c = dacl();
    // The tracer asks for marks up to three frames before its start, which can lie before frame 1;
    // those count as unvoiced.
    if (frame < 1 || frame > c.dubFrames) return 0;
    int above = 0;
    for (int b = 1; b <= frame_data().bands; ++b)
        if (Feature(features, frame, b, kDubStream) > (*tables.classThreshold)[b]) ++above;
    return above >= c.voicedBands ? 1 : 0;
}

// Majority vote of three marks, so a lone mark or a lone gap vanishes: 0, 1, 0 gives 1 (unvoiced)
// and 1, 0, 1 gives 2 (voiced).
int smoothclass(int markBeforeLast, int markLast, int mark) { return markBeforeLast + markLast + mark >= 2 ? 2 : 1; }

// Tells whether the highest hypothesis advanced far enough during the lowest one's silent run. The
// integer divisions matter: a run of 5 needs 9 Dub frames, or 17 with merging. Signs are dropped
// because path values of unvoiced frames are negative.
bool SilenceRunForcesSelection(int run, int highestNow, int highestThen, bool merge) {
    if (run <= 0) return false;
    const int advance = std::abs(highestNow) - std::abs(highestThen);
    const int needed = merge ? 4 * run - run / 2 - run / 4 : 2 * run - run / 4;
    return advance >= needed;
}

namespace detail {
TwoPassRunFigures& RunFigures() {
    static TwoPassRunFigures figures;
    return figures;
}
}  // namespace detail

// Refers to the live record, which itwp resets at the start of each run; copy it to keep figures
// across runs.
const TwoPassRunFigures& LastTwoPassRunFigures() { return detail::RunFigures(); }

}  // namespace twopass

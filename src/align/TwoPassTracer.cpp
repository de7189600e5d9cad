// The second pass of the two-pass tracer: a frame-synchronous dynamic-time-warping search over a
// ring of Dub positions, with its path history, pruning, settled-path emission and silence
// pruning; and itwp, which runs both passes.
//
// The ring holds up to kRingPositions consecutive Dub frames, from the bottom of the live window
// upwards; positions below the live window are reloaded with the Dub frames that follow the
// top.  Every live position is one hypothesis: its score (the lowest cost of reaching that Dub
// frame at the current Guide frame) and its row of the path matrix, the Dub frame it assigns to
// each of the last kPathColumns Guide frames.  A Guide frame's column is sent to the path buffer
// once every hypothesis agrees on it, or when the columns run out (then the best hypothesis
// decides).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "align/Align.h"
#include "align/FilterBuffer.h"
#include "align/Tas.h"
#include "align/TwoPassSetup.h"
#include "align/TwoPassTracer.h"
#include "align/WarpPathOutput.h"
#include "core/ErrorCodes.h"
#include "core/Progress.h"
#include "utils/Containers.h"

namespace twopass {
namespace {

constexpr int R = kRingPositions;
constexpr int C = kPathColumns;
constexpr int kMaxBands = 4;
constexpr int kCancelPollFrames = 8;  // Guide frames between two looks at the progress object

bool Alive(int score) { return score != kDeadScore; }

// Position k steps up the ring from p (positions 1..R).
int Up(int p, int k) { return (p - 1 + k) % R + 1; }
// Steps from a up the ring to b.
int Span(int a, int b) { return (b - a + R) % R; }
// Column of the path matrix that holds Guide frame f.
int Column(int f) { return (f - 1) % C; }

class Tracer {
public:
    Tracer(int2Vector* features, int2Vector* pathBuffer, int dubStart)
        : m_features(features),
          m_pathBuffer(pathBuffer),
          m_score(R + 1, kDeadScore),
          m_distance(R + 1, 0),
          m_flag(R + 1, 0),
          m_dubFrame(R + 1, 0),
          m_class(R + 1, 2),
          m_stay(R + 1, 0),
          m_skip(R + 1, 0),
          m_transient(R + 1, 0),
          m_bands(static_cast<size_t>(kMaxBands) * (R + 1), 0),
          m_path(static_cast<size_t>(R) * C, 0),
          m_nextDub(dubStart) {
        const TracerRecord& z = zdg();
        m_guideFrames = z.guideFrames;
        m_dubFrames = z.dubFrames;
        m_bandCount = std::min(frame_data().bands, kMaxBands);
        // Marks of the frames before the start, so that the first frames are classed like any other.
        m_markBeforeLast = dldacl(features, dubStart - 2);
        m_markLast = dldacl(features, dubStart - 1);
        m_previousClass = smoothclass(dldacl(features, dubStart - 3), m_markBeforeLast, m_markLast);
        // Room for every path value and the end marker.
        m_counter = m_pathBuffer->High() - 1;
    }

    // The trace from the first Guide frame to the last, and the rest of the best path.
    int32_t zipdtg();

private:
    // getdfr: the next Dub frame into position p.
    void getdfr(int p);
    void Refill();
    int ReachableTop() const;
    // sstart: clears the ring and sets the first positions alive.
    void sstart();
    void dsub(int top, const int* guide);     // the distances the window needs
    void ZipStep(int top, int frame);         // the local steps of every position
    bool prune(int top);
    void bmlmts(int top);                     // first and last live positions
    int iloscr(int first, int last) const;    // the lowest score, the later on ties
    void Kill(int p) { m_score[p] = kDeadScore; }
    int32_t Emit(int value);
    int32_t psub1(int frame);               // the settled columns
    int32_t prnsil(int frame);              // silence pruning
    int32_t selpth(int frame);              // a forced selection
    int32_t psub2(int row, int lastFrame);  // the rest of one hypothesis's path

    int32_t* Row(int p) { return &m_path[static_cast<size_t>(p - 1) * C]; }
    int32_t PathValue(int p, int frame) { return Row(p)[Column(frame)]; }
    void CopyHistory(int from, int to, int firstFrame, int lastFrame);

    int2Vector* m_features;
    int2Vector* m_pathBuffer;
    std::vector<int> m_score, m_distance, m_flag, m_dubFrame, m_class, m_stay, m_skip, m_transient;
    std::vector<int> m_bands;    // kMaxBands values per position
    std::vector<int32_t> m_path;  // R rows of C columns
    int m_guideFrames = 0;
    int m_dubFrames = 0;
    int m_bandCount = 4;

    int m_nextDub;     // next Dub frame to load
    int m_refill = 1;  // position after the last one loaded
    int m_loaded = 0;  // positions loaded so far (until the ring is full)
    int m_markBeforeLast = 0, m_markLast = 0, m_previousClass = 2;

    int m_low = 1, m_high = 1;  // first and last live positions
    int m_sent = 0;             // oldest Guide frame not yet sent
    int m_counter = 0;          // path-buffer entries still free
    bool m_reachedEnd = false;
    int64_t m_stepped = 0, m_copied = 0;  // work counters for the run figures

    // Silence pruning's memory of its last call.
    int m_silenceLow = 0, m_silenceSent = 0, m_silenceValue = 0, m_silenceRun = 0;
};

void Tracer::getdfr(int p) {
    const DubFrameRecord& d = gd();
    int frame = m_nextDub;
    int mark = dldacl(m_features, frame);
    int cls = smoothclass(m_markBeforeLast, m_markLast, mark);
    m_markBeforeLast = m_markLast;
    m_markLast = mark;
    if (d.mergeUnvoiced == 1 && cls == 1 && frame < m_dubFrames) {
        // Two unvoiced frames in a row share one position, which carries the second.
        const int nextMark = dldacl(m_features, frame + 1);
        const int nextClass = smoothclass(m_markBeforeLast, m_markLast, nextMark);
        if (nextClass == 1) {
            ++frame;
            m_markBeforeLast = m_markLast;
            m_markLast = nextMark;
            cls = nextClass;
        }
    }
    m_dubFrame[p] = frame;
    for (int b = 1; b <= m_bandCount; ++b)
        m_bands[static_cast<size_t>(p) * kMaxBands + b - 1] = (*m_features)[fb_index(frame, b, kDubStream)];
    m_class[p] = cls;
    const bool quietRun = cls == 1 && m_previousClass == 1;
    m_stay[p] = quietRun ? d.unvoicedStay : d.voicedStay;
    m_skip[p] = quietRun ? d.unvoicedSkip : d.voicedSkip;
    m_previousClass = cls;
    m_flag[p] = 0;
    m_transient[p] = 0;  // this system has no transient files
    m_score[p] = kDeadScore;
    m_nextDub = frame + 1;
}

void Tracer::Refill() {
    // The dead positions from the refill pointer up to the bottom of the live window take the
    // next Dub frames; the first fill takes the whole ring.
    while (m_nextDub <= m_dubFrames) {
        if (m_loaded >= R && m_refill == m_low) break;
        getdfr(m_refill);
        m_refill = Up(m_refill, 1);
        if (m_loaded < R) ++m_loaded;
    }
}

int Tracer::ReachableTop() const {
    // Two positions above the last live one (a diagonal or a skip), within the loaded positions.
    const int loadedTop = Up(m_refill, R - 1);
    const int reach = std::min(Span(m_low, m_high) + 2, Span(m_low, loadedTop));
    return Up(m_low, reach);
}

void Tracer::sstart() {
    std::fill(m_path.begin(), m_path.end(), 0);
    std::fill(m_score.begin(), m_score.end(), kDeadScore);
    std::fill(m_flag.begin(), m_flag.end(), 0);
    Refill();
    const int alive = std::min(sst().start, m_loaded);
    for (int p = 1; p <= alive; ++p) m_score[p] = 0;
    m_low = 1;
    m_high = std::max(alive, 1);
}

void Tracer::dsub(int top, const int* guide) {
    // A position needs its distance when it, or one of the two below it, is alive.
    const int n = Span(m_low, top);
    for (int k = 0; k <= n; ++k) {
        const int p = Up(m_low, k);
        const bool reachable = Alive(m_score[p]) || (k >= 1 && Alive(m_score[Up(m_low, k - 1)])) ||
                               (k >= 2 && Alive(m_score[Up(m_low, k - 2)]));
        if (reachable) m_distance[p] = static_cast<int>(dmeas(guide, &m_bands[static_cast<size_t>(p) * kMaxBands]));
    }
}

void Tracer::CopyHistory(int from, int to, int firstFrame, int lastFrame) {
    if (lastFrame < firstFrame) return;
    const int32_t* src = Row(from);
    int32_t* dst = Row(to);
    int a = Column(firstFrame);
    int count = lastFrame - firstFrame + 1;
    m_copied += count;
    while (count > 0) {
        const int n = std::min(count, C - a);
        std::memcpy(dst + a, src + a, static_cast<size_t>(n) * sizeof(int32_t));
        count -= n;
        a = 0;
    }
}

// ZipStep over the window, from the top down, so that every position still sees the previous
// Guide frame's scores of the positions below it.
void Tracer::ZipStep(int top, int frame) {
    const int n = Span(m_low, top);
    const int column = Column(frame);
    m_stepped += n + 1;
    for (int k = n; k >= 0; --k) {
        const int p = Up(m_low, k);
        const int64_t t = m_distance[p];
        int64_t best = INT64_MAX;
        int from = -1;
        // Hold: a voiced frame may be held for one extra Guide frame at a time.
        if (Alive(m_score[p]) && !m_transient[p] && (m_class[p] == 1 || !m_flag[p])) {
            best = int64_t{m_score[p]} + m_stay[p] + t;
            from = p;
        }
        if (k >= 1) {
            const int q = Up(m_low, k - 1);
            if (Alive(m_score[q]) && int64_t{m_score[q]} + t <= best) {
                best = int64_t{m_score[q]} + t;
                from = q;
            }
        }
        if (k >= 2 && !m_transient[p]) {
            const int q = Up(m_low, k - 2);
            if (Alive(m_score[q]) && int64_t{m_score[q]} + t + m_skip[p] <= best) {
                best = int64_t{m_score[q]} + t + m_skip[p];
                from = q;
            }
        }
        if (from < 0) {
            m_score[p] = kDeadScore;
            m_flag[p] = 0;
            continue;
        }
        m_flag[p] = from == p ? 1 : 0;
        if (from != p) CopyHistory(from, p, m_sent, frame - 1);
        m_score[p] = static_cast<int>(std::min<int64_t>(best, kDeadScore - 1));
        Row(p)[column] = m_class[p] == 2 ? m_dubFrame[p] : -m_dubFrame[p];
    }
}

// prune: scores relative to the best; those more than the margin above it die.  False when no
// hypothesis is alive.
bool Tracer::prune(int top) {
    const int n = Span(m_low, top);
    int64_t best = INT64_MAX;
    for (int k = 0; k <= n; ++k) {
        const int p = Up(m_low, k);
        if (Alive(m_score[p])) best = std::min<int64_t>(best, m_score[p]);
    }
    if (best == INT64_MAX) return false;
    const int64_t shift = best + pune().margin;
    for (int k = 0; k <= n; ++k) {
        const int p = Up(m_low, k);
        if (!Alive(m_score[p])) continue;
        const int64_t s = m_score[p] - shift;
        m_score[p] = s > 0 ? kDeadScore : static_cast<int>(std::max<int64_t>(s, INT32_MIN / 2));
    }
    return true;
}

// bmlmts: the first and last live positions of the window.
void Tracer::bmlmts(int top) {
    const int n = Span(m_low, top);
    int first = -1, last = -1;
    for (int k = 0; k <= n; ++k)
        if (Alive(m_score[Up(m_low, k)])) {
            first = k;
            break;
        }
    for (int k = n; k >= 0; --k)
        if (Alive(m_score[Up(m_low, k)])) {
            last = k;
            break;
        }
    if (first < 0) return;
    const int low = m_low;
    m_low = Up(low, first);
    m_high = Up(low, last);
}

int Tracer::iloscr(int first, int last) const {
    int chosen = first;
    int64_t best = INT64_MAX;
    const int n = Span(first, last);
    for (int k = 0; k <= n; ++k) {
        const int p = Up(first, k);
        if (Alive(m_score[p]) && m_score[p] <= best) {
            best = m_score[p];
            chosen = p;
        }
    }
    return chosen;
}

int32_t Tracer::Emit(int value) {
    if (m_counter <= 0) return kStatusTracePathFull;
    ++detail::RunFigures().pathEntries;
    if (DumpPath(value, &m_counter, m_pathBuffer) == kStatusPathPastDub) m_reachedEnd = true;
    return 0;
}

// psub1: send the columns every hypothesis agrees on; when the column ring is full, the best
// hypothesis decides the oldest column and those that disagree die.
int32_t Tracer::psub1(int frame) {
    for (;;) {
        while (m_sent <= frame && !m_reachedEnd && PathValue(m_low, m_sent) == PathValue(m_high, m_sent)) {
            if (int32_t s = Emit(PathValue(m_low, m_sent))) return s;
            ++m_sent;
        }
        if (m_reachedEnd || frame - m_sent + 1 < C) return 0;
        const int chosen = iloscr(m_low, m_high);
        const int32_t value = PathValue(chosen, m_sent);
        const int n = Span(m_low, m_high);
        for (int k = 0; k <= n; ++k) {
            const int p = Up(m_low, k);
            if (Alive(m_score[p]) && PathValue(p, m_sent) != value) Kill(p);
        }
        if (int32_t s = Emit(value)) return s;
        ++m_sent;
        ++detail::RunFigures().forcedDecisions;
        bmlmts(m_high);
    }
}

// prnsil: when the lowest hypothesis has stayed in one silent Dub frame while the highest ran
// ahead by about two Dub frames per Guide frame, force a decision.
int32_t Tracer::prnsil(int frame) {
    const int v = PathValue(m_low, frame);
    if (v >= 0) return 0;
    if (m_low == m_silenceLow && m_sent == m_silenceSent && m_silenceRun > 0) {
        if (v != m_silenceValue) return 0;
        ++m_silenceRun;
    } else {
        m_silenceValue = v;
        m_silenceLow = m_low;
        m_silenceSent = m_sent;
        m_silenceRun = 0;
        if (frame - 5 < m_sent || PathValue(m_low, frame - 5) != v) return 0;
        m_silenceRun = 5;
        for (int f = frame - 6; f >= m_sent && PathValue(m_low, f) == v; --f) ++m_silenceRun;
    }
    const int e = PathValue(m_high, frame);
    const int a = PathValue(m_high, std::max(frame - m_silenceRun, m_sent));
    if (!SilenceRunForcesSelection(m_silenceRun, e, a, psil().mergeUnvoiced == 1)) return 0;
    return selpth(frame);
}

// selpth: the best hypothesis wins; its path up to the current column is sent.
int32_t Tracer::selpth(int frame) {
    const int chosen = iloscr(m_low, m_high);
    for (int f = m_sent; f < frame; ++f)
        if (int32_t s = Emit(PathValue(chosen, f))) return s;
    const int n = Span(m_low, m_high);
    for (int k = 0; k <= n; ++k) {
        const int p = Up(m_low, k);
        if (p != chosen) Kill(p);
    }
    m_score[chosen] = 0;
    m_low = m_high = chosen;
    m_sent = frame;
    m_silenceRun = 0;
    ++detail::RunFigures().silenceSelections;
    return 0;
}

// psub2: the rest of the best hypothesis's path.
int32_t Tracer::psub2(int row, int lastFrame) {
    for (int f = m_sent; f <= lastFrame; ++f)
        if (int32_t s = Emit(PathValue(row, f))) return s;
    m_sent = lastFrame + 1;
    return 0;
}

int32_t Tracer::zipdtg() {
    TwoPassRunFigures& figures = detail::RunFigures();
    const int first = zdg().firstGuideFrame;
    SetDumpPath();
    sstart();
    m_sent = first;
    AppProgress.SetSteps(m_guideFrames);

    int guide[kMaxBands] = {};
    int lastFrame = first - 1;  // last Guide frame whose column holds a path value
    int bestRow = m_low;
    for (int frame = first; frame <= m_guideFrames; ++frame) {
        if ((frame - first) % kCancelPollFrames == 0 && AppProgress.IsCancel(frame)) return kStatusCancelled;
        checkabort();

        // Refill the ring; if the live window has grown around it, drop the worse of the two
        // colliding ends until the window fits.
        Refill();
        while (m_nextDub <= m_dubFrames && Span(m_low, m_high) + 2 > R - 1) {
            const bool dropLow = m_score[m_low] >= m_score[m_high];
            Kill(dropLow ? m_low : m_high);
            ++figures.collisions;
            bmlmts(m_high);
            Refill();
        }
        const int top = ReachableTop();
        bestRow = iloscr(m_low, m_high);

        getgfr(m_features, frame, guide);
        dsub(top, guide);
        ZipStep(top, frame);
        if (!prune(top)) {
            // No hypothesis can move on: every one is held at the Dub's end.
            m_reachedEnd = true;
            break;
        }
        bmlmts(top);
        figures.maxLive = std::max(figures.maxLive, Span(m_low, m_high) + 1);
        figures.tracedFrames = frame - first + 1;
        lastFrame = frame;
        bestRow = iloscr(m_low, m_high);

        if (int32_t s = psub1(frame)) return s;
        if (m_reachedEnd) break;
        if (frame - m_sent + 1 > psil().setting) {
            if (int32_t s = prnsil(frame)) return s;
            if (m_reachedEnd) break;
        }
    }
    const int32_t s = psub2(bestRow, lastFrame);
    figures.reachedDubEnd = m_reachedEnd;
    figures.positionSteps = m_stepped;
    figures.copiedEntries = m_copied;
    return s;
}

}  // namespace
}  // namespace twopass

void itwp(int2Vector* features, int2Vector* pathBuffer, CTransientFile const* /*transients*/, int guideFrames,
          int dubFrames, unsigned* status) {
    using namespace twopass;
    detail::RunFigures() = TwoPassRunFigures{};
    int32_t result = 0;
    const int dubStart = find_beginning(features, &result);
    if (result != 0) {
        *status = static_cast<unsigned>(result);
        return;
    }
    detail::RunFigures().dubStart = dubStart;
    if (zdg().auxiliary != nullptr) *zdg().auxiliary = static_cast<unsigned>(dubStart);

    int2Vector dubThreshold(1, 4), classThreshold(1, 4), guideThreshold(1, 4);
    int2Matrix map(1, kLevels, 1, 4), weights(1, kLevels, 1, 4);
    if (!dubThreshold.Lock() || !classThreshold.Lock() || !guideThreshold.Lock() || !map.Lock() || !weights.Lock()) {
        *status = static_cast<unsigned>(kStatusNoMemory);
        return;
    }
    for (int b = 1; b <= 4; ++b) dubThreshold[b] = classThreshold[b] = guideThreshold[b] = 0;

    const int firstGuideFrame = zdg().firstGuideFrame;
    const LevelTables tables{&dubThreshold, &guideThreshold, &classThreshold, &map, &weights};
    result = mcinit(features, firstGuideFrame, guideFrames, dubStart, dubFrames, tables);
    if (result == 0) {
        set_dmeas(&dubThreshold, &guideThreshold, &weights);
        set_dldacl(&classThreshold);
        set_getgfr(&map);
        Tracer tracer(features, pathBuffer, dubStart);
        result = tracer.zipdtg();
        if (result == 0) {
            int counter = 1;
            DumpPath(-1, &counter, pathBuffer);
        }
    }
    set_dmeas(nullptr, nullptr, nullptr);
    set_dldacl(nullptr);
    set_getgfr(nullptr);
    weights.Unlock();
    map.Unlock();
    guideThreshold.Unlock();
    classThreshold.Unlock();
    dubThreshold.Unlock();
    *status = static_cast<unsigned>(result);
}

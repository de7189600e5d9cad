// Frame-synchronous aligner: the search object.
//
// Cost bookkeeping.  Every frame record stores its accumulated costs relative to a reference
// (`ref`): after pruning the reference is the frame's best accumulated cost, so the best
// position stores 0 and the others small positive numbers.  While a frame is being evaluated its
// costs are kept relative to the previous frame's best, which keeps the float arithmetic of the
// inner loop at the size of one beam and not of the whole accumulated score.
//
// Node references.  A node's count is the number of live child nodes plus one while a frame record
// holds it.  When a count drops to zero the node returns to the pool and its parent loses a
// child, which may free the parent in turn.  The root (the node where the emitted path ends) is
// held by the emission bookkeeping and never freed by that cascade.
#include "align/Roda.h"
#include "core/ErrorCodes.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <memory>
#include <new>

#include "lists/RodaLists.h"

namespace camalg {

namespace {

// Shape of a step: the k-th Guide frame (k = 1..l) covered by step (m, l) sits s Dub frames
// before the step's end.  Rows m = 0..4, columns l = 1..4, entries k = 1..l.
constexpr int8_t kShape[5][4][4] = {
    {{0}, {0, 0}, {0, 0, 0}, {0, 0, 0, 0}},
    {{0}, {0, 0}, {0, 0, 0}, {0, 0, 0, 0}},
    {{0}, {1, 0}, {1, 0, 0}, {1, 1, 0, 0}},
    {{0}, {2, 0}, {2, 1, 0}, {2, 1, 1, 0}},
    {{0}, {3, 0}, {3, 1, 0}, {3, 2, 1, 0}},
};

struct DefaultStep {
    int m, l;
    float t[4];
};

constexpr float X = kRodaDisallowed;

// Default entries of the four step tables (T0 both voiced, T1 Guide voiced / Dub silent,
// T2 Guide silent / Dub voiced, T3 both silent).
constexpr DefaultStep kDefaultSteps[] = {
    {0, 1, {X, X, 2.5f, 1.25f}},       {1, 0, {X, 2.5f, X, 1.25f}},
    {1, 2, {2.0f, 0.5f, 0.5f, 0.25f}}, {1, 3, {4.0f, 1.0f, 1.0f, 0.5f}},
    {1, 4, {6.0f, 1.5f, 1.5f, 0.875f}}, {1, 5, {X, 2.5f, 2.5f, 1.25f}},
    {2, 1, {2.0f, 0.5f, 0.5f, 0.25f}}, {2, 3, {1.25f, 0.25f, 0.25f, 0.125f}},
    {3, 1, {4.0f, 1.0f, 1.0f, 0.5f}},  {3, 2, {1.25f, 0.25f, 0.25f, 0.125f}},
    {4, 1, {6.0f, 1.5f, 1.5f, 0.875f}}, {5, 1, {8.0f, 2.5f, 2.5f, 1.25f}},
};

constexpr int kOverrideOrder[10][2] = {{0, 1}, {1, 0}, {1, 2}, {1, 3}, {1, 4},
                                       {2, 1}, {2, 3}, {3, 1}, {3, 2}, {4, 1}};

inline bool is_voiced(int32_t cls) { return cls >= 4; }

}  // namespace

int step_shape(int m, int l, int k) {
    if (m < 0 || l < 1 || k < 1 || k > l) return 0;
    if (m >= 5 || l >= 5) return 0;
    return kShape[m][l - 1][k - 1];
}

void set_default_params(params& p, int maxDubStep, int maxGuideStep) {
    p = params{};
    p.beam_width = 10000.0f;
    p.max_hypotheses = 0;
    for (auto& table : p.step)
        for (auto& row : table)
            for (float& e : row) e = kRodaDisallowed;
    // Every entry inside the step limits starts disallowed; only the listed ones are priced.
    for (const DefaultStep& s : kDefaultSteps)
        for (int c = 0; c < 4; ++c) p.step[c][s.m][s.l] = s.t[c];
    (void)maxDubStep;
    (void)maxGuideStep;
    p.hard_pins = false;
    p.pin_weight = 10.0f;
    p.distance_weight = 1.0f;
    p.step_cost_weight = 100.0f;
    p.pitch_ratio_weight = 5.0f;
    p.max_lead = 20000;
    p.long_silence_lead = 120;
    p.penalise_beyond_lead = true;
    for (float& w : p.band_weights) w = 1.0f;
    p.bands_compared = 4;
    p.class_mismatch_penalty = 15.0f;
    p.distance_cap = 1000000000.0f;
    p.record_statistics = false;
    p.write_dump = false;
    p.write_statistics = false;
    p.spare_integer = 4;
    p.mean_level_analysis = 0.0f;
    p.spare_float1 = 50.0f;
    p.spare_float2 = 0.0f;
    for (int i = 0; i < 4; ++i) p.spare_band_values1[i] = p.spare_band_values2[i] = 0.0f;
}

void apply_step_overrides(params& p, const float overrides[4][10]) {
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 10; ++i)
            if (overrides[c][i] >= 0.0f) p.step[c][kOverrideOrder[i][0]][kOverrideOrder[i][1]] = overrides[c][i];
}

namespace {

// The bands' part of the frame distance, the four bands side by side in 32-bit lanes: each lane
// computes what the band loop computes for its band, a band that is not compared (beyond
// bands_compared, weight not above zero, both at the noise floor) gives +0, and the four are then
// added up in band order, so the sum is the loop's to the bit (adding +0 to a sum of squares that
// starts at +0 changes nothing).
inline __m128i Max32(__m128i a, __m128i b) {
    const __m128i aGreater = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(aGreater, a), _mm_andnot_si128(aGreater, b));
}
inline __m128i Load4x16(const int16_t* v) {
    const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v));
    return _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
}
inline float BandTotal(const roda_signal* dub, const roda_signal* guide, const params* prm, int bands) {
    const __m128i shift = _mm_sub_epi32(Load4x16(guide->siglev), Load4x16(dub->siglev));
    const __m128i dubLow = _mm_add_epi32(Load4x16(dub->value), shift);
    const __m128i dubFloor = _mm_add_epi32(Load4x16(dub->floor), shift);
    const __m128i guideLow = Load4x16(guide->value);
    const __m128i guideFloor = Load4x16(guide->floor);
    // (dubFloor + guideFloor) / 2, truncated towards zero as C++ division is.
    const __m128i sum = _mm_add_epi32(dubFloor, guideFloor);
    const __m128i mid = _mm_srai_epi32(_mm_add_epi32(sum, _mm_srli_epi32(sum, 31)), 1);
    const __m128i a = Max32(dubFloor, mid);
    const __m128i b = Max32(guideFloor, mid);
    // Both at the noise floor: dubLow <= a and guideLow <= b.
    const __m128i atFloor =
        _mm_andnot_si128(_mm_or_si128(_mm_cmpgt_epi32(dubLow, a), _mm_cmpgt_epi32(guideLow, b)), _mm_set1_epi32(-1));
    const __m128 diff = _mm_cvtepi32_ps(_mm_sub_epi32(Max32(b, guideLow), Max32(a, dubLow)));
    const __m128 w = _mm_loadu_ps(prm->band_weights);
    const __m128 term = _mm_mul_ps(_mm_mul_ps(w, diff), diff);
    const __m128i lane = _mm_set_epi32(3, 2, 1, 0);
    const __m128 compared = _mm_and_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(_mm_set1_epi32(bands), lane)),
                                       _mm_andnot_ps(_mm_castsi128_ps(atFloor), _mm_cmpgt_ps(w, _mm_setzero_ps())));
    alignas(16) float t[4];
    _mm_store_ps(t, _mm_and_ps(compared, term));
    float total = 0.0f;
    total += t[0];
    total += t[1];
    total += t[2];
    total += t[3];
    return total;
}

// The frame distance itself, inline in the search's local cost (spectral_distance below is the
// same function for other callers).
inline float SpectralDistance(const roda_signal* dub, const roda_signal* guide, const params* prm) {
    if (!is_voiced(dub->cls) && !is_voiced(guide->cls)) return 0.0f;
    const float c = dub->cls != guide->cls ? prm->class_mismatch_penalty : 0.0f;
    const int bands = std::clamp(prm->bands_compared, 1, 4);
    const float total = BandTotal(dub, guide, prm, bands);
    float sum = total / static_cast<float>(bands);
    if (prm->pitch_ratio_weight > 0.0f && dub->cls == guide->cls && dub->pitch > 0.0f && guide->pitch > 0.0f) {
        const float r = dub->pitch / guide->pitch;
        sum += prm->pitch_ratio_weight * (1.0f - std::min(r, 1.0f / r));
    }
    return std::min(prm->distance_cap, c + sum);
}

}  // namespace

float spectral_distance(const roda_signal* dub, const roda_signal* guide, const roda_signal*, const roda_signal*,
                        const params* prm) {
    return SpectralDistance(dub, guide, prm);
}

// ------------------------------------------------------------------------------------------------

struct CRoda::Impl {
    struct Node {
        int32_t parent;  // -1: none
        int16_t ref;     // live children + 1 while a frame record holds the node
        uint8_t m;       // Dub step of the step that created the node
        uint8_t l;       // Guide step
    };

    struct Frame {
        int guide = -1;       // Guide frame number, -1: empty
        int base = 0;         // first Dub position covered
        int last = -1;        // last Dub position covered
        int firstLive = -1;   // first and last live positions (absolute), -1 when none
        int lastLive = -1;
        int live = 0;
        float ref = 0.0f;     // costs below are relative to this (the frame's best after pruning)
        int bestPos = -1;
        int32_t* node = nullptr;
        float* local = nullptr;
        float* acc = nullptr;
        bool covers(int p) const { return p >= base && p <= last; }
    };

    // One allowed step of a table, in evaluation order (l ascending, then m ascending).
    struct Step {
        int m, l;
        float cost;  // step-cost weight x table entry
        // The Dub frame before p that Guide frame t - i lies on: shape[i] = step_shape(m, l, l - i).
        int shape[kRodaMaxStep + 1];
    };

    int C = 0, MD = 0, MG = 0, poolSize = 0;
    int ringSize = 0;

    std::vector<Frame> frames;
    std::vector<int32_t> nodeStore;
    std::vector<float> localStore;
    std::vector<float> accStore;

    // Allocated once and left uninitialised: nodes are initialised when taken, so pages of the
    // pool that a search never reaches are never touched.
    std::unique_ptr<Node[]> pool;
    int32_t freeHead = -1;
    int32_t nextUnused = 0;

    // Work data copied at reset.
    params prm{};
    const roda_signal* dub = nullptr;
    int dubFrames = 0;
    int lastDub = -1;
    CRodaWaypoints* waypoints = nullptr;
    CRodaAlignedRegions* regions = nullptr;
    Step steps[4][36];
    int stepCount[4] = {0, 0, 0, 0};

    // Emitted path.
    int32_t root = -1;
    int dubTotal = -1;
    bool searchOver = false;

    std::vector<int32_t> chain;
    std::vector<int32_t> liveHistogram;
    std::vector<float> sortScratch;
    std::vector<int32_t> posScratch;

    Frame& frame_of(int t) { return frames[static_cast<size_t>(t % ringSize)]; }
};

namespace {

using Impl = CRoda::Impl;

}  // namespace

// Private helpers with access to the object's counters.
struct RodaAccess {
    static int32_t take_node(CRoda& r, int32_t parent, int m, int l) {
        Impl& w = *r.m_impl;
        int32_t n;
        if (w.freeHead >= 0) {
            n = w.freeHead;
            w.freeHead = w.pool[static_cast<size_t>(n)].parent;
        } else if (w.nextUnused < w.poolSize) {
            n = w.nextUnused++;
        } else {
            return -1;
        }
        Impl::Node& node = w.pool[static_cast<size_t>(n)];
        node.parent = parent;
        node.ref = 1;
        node.m = static_cast<uint8_t>(m);
        node.l = static_cast<uint8_t>(l);
        if (parent >= 0) ++w.pool[static_cast<size_t>(parent)].ref;
        if (++r.m_nodesInUse > r.m_maxNodesInUse) r.m_maxNodesInUse = r.m_nodesInUse;
        return n;
    }

    static void free_node(CRoda& r, int32_t n) {
        Impl& w = *r.m_impl;
        w.pool[static_cast<size_t>(n)].parent = w.freeHead;
        w.pool[static_cast<size_t>(n)].ref = 0;
        w.freeHead = n;
        --r.m_nodesInUse;
    }

    // Drops one reference of `n`; frees it and walks up while counts reach zero.  Returns false
    // when a count would go negative.
    static bool release(CRoda& r, int32_t n) {
        Impl& w = *r.m_impl;
        while (n >= 0) {
            Impl::Node& node = w.pool[static_cast<size_t>(n)];
            if (node.ref <= 0) return false;
            if (--node.ref > 0 || n == w.root) return true;
            const int32_t parent = node.parent;
            free_node(r, n);
            n = parent;
        }
        return true;
    }

    static int fail(CRoda& r, int32_t status, int32_t flags) {
        r.m_status = status;
        r.m_state = kRodaInvalid;
        return -(kRodaFlagError | flags);
    }

    // Pin of Guide frame t: the region list first, then the first waypoint with that Guide frame.
    static bool pin_of(const Impl& w, int t, int& pin) {
        if (w.regions) {
            const int o = w.regions->CheckGuideForStartorEndOfRegion(t);
            if (o >= 0) {
                pin = o;
                return true;
            }
        }
        if (w.waypoints) {
            const unsigned n = w.waypoints->GetCount();
            for (unsigned i = 0; i < n; ++i) {
                int d = -1, g = -1;
                w.waypoints->GetWaypoint(i, &d, &g);
                if (g == t) {
                    pin = d;
                    return true;
                }
            }
        }
        return false;
    }

    // Emits steps from the root along `chain` (held from the newest node back to the child of the
    // root) while they fit; with `whileSingle` only while the root has a single reference.
    static int emit_chain(CRoda& r, int* path, int capacity, int& written, bool whileSingle) {
        Impl& w = *r.m_impl;
        for (size_t i = w.chain.size(); i-- > 0;) {
            const int32_t n = w.chain[i];
            Impl::Node& node = w.pool[static_cast<size_t>(n)];
            if (node.parent != w.root) return kStatusRodaChainStep;
            if (whileSingle && w.pool[static_cast<size_t>(w.root)].ref != 1) break;
            const int m = node.m, l = node.l;
            if (l > capacity - written) return 1;  // capacity exhausted
            for (int k = 1; k <= l; ++k) path[written++] = w.dubTotal + m - step_shape(m, l, k);
            w.dubTotal += m;
            r.m_framesEmitted += l;
            if (r.m_dumpStream && w.prm.write_dump) {
                const uint8_t rec[8] = {1,
                                        static_cast<uint8_t>(m),
                                        static_cast<uint8_t>(l),
                                        0,
                                        static_cast<uint8_t>(w.dubTotal & 0xff),
                                        static_cast<uint8_t>((w.dubTotal >> 8) & 0xff),
                                        static_cast<uint8_t>((w.dubTotal >> 16) & 0xff),
                                        static_cast<uint8_t>((w.dubTotal >> 24) & 0xff)};
                std::fwrite(rec, 1, sizeof rec, r.m_dumpStream);
            }
            // The node becomes the root.  While the search runs the old root has this node as its
            // only child and goes back to the pool; at the final flush it may still hold other
            // (abandoned) children, which keep it until the next reset clears the pool.
            Impl::Node& oldRoot = w.pool[static_cast<size_t>(w.root)];
            if (oldRoot.ref < 1 || (whileSingle && oldRoot.ref != 1)) return kStatusRodaRefCount;
            if (--oldRoot.ref == 0) free_node(r, w.root);
            node.parent = -1;
            w.root = n;
            w.chain.pop_back();
        }
        return 0;
    }

    // Collects the chain from node `from` back to (excluding) the root.
    static int collect_chain(CRoda& r, int32_t from) {
        Impl& w = *r.m_impl;
        w.chain.clear();
        int32_t n = from;
        while (n != w.root) {
            if (n < 0) return kStatusRodaChainBroken;
            w.chain.push_back(n);
            n = w.pool[static_cast<size_t>(n)].parent;
        }
        return 0;
    }

    static int32_t best_node(CRoda& r) {
        Impl& w = *r.m_impl;
        if (r.m_framesDone == 0) return w.root;
        Impl::Frame& f = w.frame_of(r.m_framesDone - 1);
        if (f.bestPos < f.base || f.bestPos > f.last) return -1;
        return f.node[f.bestPos - f.base];
    }

    // The six steps of one Guide frame share this working state.
    struct FrameWork {
        FrameWork(CRoda& roda, const roda_signal& guide)
            : r(roda), w(*roda.m_impl), P(w.prm), g(guide), t(roda.m_framesDone), cur(w.frame_of(t)) {}

        // Local cost of (t, p); false when the candidate is dropped (running cost reached limitAbs).
        bool local_cost(int p, float limitAbs, bool withProtection, float& out) const;

        CRoda& r;
        Impl& w;
        const params& P;
        const roda_signal& g;
        const int t;
        Impl::Frame& cur;
        int pin = 0;
        bool pinned = false, hardPinned = false;
        int top = -1, count = 0;           // the candidate range is cur.base..top
        const Impl::Frame* prev = nullptr;
        float R = 0.0f;                    // costs of this frame are held relative to R
        bool guideVoiced = false;
        int leadLimit = 0;
        float beam = 0.0f;
        float E = 0.0f, bestRel = 0.0f, Erel = 0.0f;
        int bestPos = -1;
        int maxL = 0;
        const Impl::Frame* pf[kRodaMaxStep + 1] = {};
        float delta[kRodaMaxStep + 1] = {};
        int live = 0, pruned = 0;
    };

    static int process_frame(CRoda& r, const roda_signal& g);
    static int recycle_record(FrameWork& f);
    static int candidate_range(FrameWork& f);
    static void threshold(FrameWork& f);
    // A candidate's cheapest way in: its accumulated cost (relative to R), node and step.
    struct Candidate {
        float cost;
        int32_t from;
        int m, l;
    };
    static bool cheapest_predecessor(const FrameWork& f, int p, float Pc, Candidate& out);
    static int evaluate_candidates(FrameWork& f);
    static int prune(FrameWork& f);
    static int finish_frame(FrameWork& f);
};

// ------------------------------------------------------------------------------------------------

CRoda::CRoda() = default;

CRoda::~CRoda() { roda_free(); }

int CRoda::init(int candidatePositions, int maxDubStep, int maxGuideStep, int nodes) {
    if (m_state != kRodaInvalid) {
        // Like every other failure this leaves the object invalid; a later init starts afresh.
        m_status = kStatusRodaWrongState;
        m_state = kRodaInvalid;
        return kStatusRodaWrongState;
    }
    delete m_impl;
    m_impl = nullptr;
    m_status = 0;
    if (candidatePositions < 1 || maxDubStep < 1 || maxGuideStep < 1 || nodes < 1 || maxDubStep > kRodaMaxStep ||
        maxGuideStep > kRodaMaxStep) {
        m_status = kStatusRodaBadArgument;
        return kStatusRodaBadArgument;
    }
    try {
        auto impl = std::make_unique<Impl>();
        Impl& w = *impl;
        w.C = candidatePositions;
        w.MD = maxDubStep;
        w.MG = maxGuideStep;
        w.poolSize = nodes;
        w.ringSize = maxGuideStep + 1;
        const size_t cells = static_cast<size_t>(w.ringSize) * static_cast<size_t>(w.C);
        w.nodeStore.assign(cells, -1);
        w.localStore.assign(cells, kRodaDisallowed);
        w.accStore.assign(cells, kRodaDisallowed);
        w.frames.resize(static_cast<size_t>(w.ringSize));
        for (int i = 0; i < w.ringSize; ++i) {
            Impl::Frame& f = w.frames[static_cast<size_t>(i)];
            const size_t at = static_cast<size_t>(i) * static_cast<size_t>(w.C);
            f.node = w.nodeStore.data() + at;
            f.local = w.localStore.data() + at;
            f.acc = w.accStore.data() + at;
        }
        w.pool.reset(new Impl::Node[static_cast<size_t>(nodes)]);
        w.chain.reserve(4096);
        w.liveHistogram.assign(static_cast<size_t>(w.C) + 1, 0);
        w.sortScratch.resize(static_cast<size_t>(w.C));
        w.posScratch.resize(static_cast<size_t>(w.C));
        m_impl = impl.release();
    } catch (const std::bad_alloc&) {
        m_status = kStatusNoMemory;
        return kStatusNoMemory;
    }
    set_default_params(m_params, maxDubStep, maxGuideStep);
    m_state = kRodaInitialised;
    return 0;
}

int CRoda::reset(const roda_signal* dub, int dubFrames, int& frames, CRodaWaypoints* waypoints,
                 CRodaAlignedRegions* regions) {
    if (m_state != kRodaInitialised && m_state != kRodaReset && m_state != kRodaFinished) {
        m_status = kStatusRodaWrongState;
        m_state = kRodaInvalid;
        return kStatusRodaWrongState;
    }
    if (dubFrames < 0 || (dubFrames > 0 && !dub)) {
        m_status = kStatusRodaBadArgument;
        m_state = kRodaInvalid;
        return kStatusRodaBadArgument;
    }
    Impl& w = *m_impl;
    w.dub = dub;
    w.dubFrames = dubFrames;
    w.lastDub = dubFrames - 1;
    frames = dubFrames;
    w.waypoints = (waypoints && waypoints->GetCount() > 0) ? waypoints : nullptr;
    w.regions = regions;
    w.prm = m_params;
    w.prm.bands_compared = std::clamp(w.prm.bands_compared, 1, 4);

    // Allowed steps per table in evaluation order, with their weighted costs.  The diagonal
    // (1, 1) is handled on its own; with a region list the short steps are left out.
    for (int c = 0; c < 4; ++c) {
        int n = 0;
        for (int l = 0; l <= w.MG; ++l)
            for (int m = 0; m <= w.MD; ++m) {
                if (m == l && m <= 1) continue;  // (0, 0) and the diagonal
                if (w.regions && m <= 1 && l <= 1) continue;
                const float e = w.prm.step[c][m][l];
                if (!(e < kRodaDisallowed) || e < 0.0f) continue;
                const float cost = w.prm.step_cost_weight * e;
                if (!(cost < kRodaDisallowed)) continue;
                Impl::Step step{m, l, cost, {}};
                for (int i = 1; i < l && i <= kRodaMaxStep; ++i) step.shape[i] = step_shape(m, l, l - i);
                w.steps[c][n++] = step;
            }
        w.stepCount[c] = n;
    }

    for (Impl::Frame& f : w.frames) {
        f.guide = -1;
        f.base = 0;
        f.last = -1;
        f.firstLive = f.lastLive = -1;
        f.live = 0;
        f.ref = -1.0f;
        f.bestPos = -1;
    }
    std::fill(w.nodeStore.begin(), w.nodeStore.end(), -1);
    std::fill(w.accStore.begin(), w.accStore.end(), kRodaDisallowed);
    std::fill(w.localStore.begin(), w.localStore.end(), kRodaDisallowed);
    w.freeHead = -1;
    w.nextUnused = 0;
    m_nodesInUse = 0;
    m_maxNodesInUse = 0;
    m_framesDone = 0;
    m_framesEmitted = 0;
    m_maxLive = 0;
    m_totalLive = 0;
    m_clockTicks = 0;
    std::fill(w.liveHistogram.begin(), w.liveHistogram.end(), 0);
    w.searchOver = false;
    w.dubTotal = -1;
    w.chain.clear();
    m_status = 0;

    w.root = RodaAccess::take_node(*this, -1, 0, 0);
    if (w.root < 0) {
        m_status = kStatusRodaUnreachable;
        m_state = kRodaInvalid;
        return -(kRodaFlagError | kRodaFlagPoolExhausted);
    }
    // The root stands for the position before the first frame; it is held by the emission only.
    w.pool[static_cast<size_t>(w.root)].ref = 0;
    m_state = kRodaReset;
    return 0;
}

// Evaluates one Guide frame in six steps: recycle the oldest record, the candidate range, the
// threshold, the candidates with their best predecessors, pruning, and the frame's bookkeeping.
// Returns 0, kRodaFlagSearchOver, or a negative failure.
int RodaAccess::process_frame(CRoda& r, const roda_signal& g) {
    FrameWork f(r, g);
    if (const int st = recycle_record(f)) return st;
    if (const int st = candidate_range(f)) return st;
    threshold(f);
    if (const int st = evaluate_candidates(f)) return st;
    if (const int st = prune(f)) return st;
    return finish_frame(f);
}

bool RodaAccess::FrameWork::local_cost(int p, float limitAbs, bool withProtection, float& out) const {
    float c = 0.0f;
    if (pinned) {
        if (P.hard_pins) {
            c = p == pin ? 0.0f : kRodaDisallowed;
        } else {
            const float d = static_cast<float>(p - pin);
            c = P.pin_weight * d * d;
        }
        if (c >= limitAbs) return false;
    }
    const int lead = p - t;
    if (lead > leadLimit || -lead > leadLimit) {
        if (!P.penalise_beyond_lead) return false;
        c += static_cast<float>(lead) * static_cast<float>(lead);
        if (c >= limitAbs) return false;
    }
    const roda_signal& d = w.dub[p];
    if (!(withProtection && d.is_protected)) {
        c += P.distance_weight * SpectralDistance(&d, &g, &P);
        if (c >= limitAbs) return false;
    }
    out = c;
    return true;
}

// 1. Recycle the oldest record: its positions lose the frame's hold on their nodes.
int RodaAccess::recycle_record(FrameWork& f) {
    Impl::Frame& cur = f.cur;
    if (cur.guide < 0) return 0;
    for (int i = 0, n = cur.last - cur.base + 1; i < n; ++i) {
        const int32_t node = cur.node[i];
        if (node >= 0) {
            if (!release(f.r, node)) return fail(f.r, kStatusRodaRefCount, 0);
            cur.node[i] = -1;
        }
    }
    return 0;
}

// 2. Candidate range: from the first live position of the predecessor frames (the pin, when hard)
// to what the longest Dub step reaches, within the window and the Dub.
int RodaAccess::candidate_range(FrameWork& f) {
    Impl& w = f.w;
    Impl::Frame& cur = f.cur;
    const int t = f.t;
    f.pinned = pin_of(w, t, f.pin);
    f.hardPinned = f.pinned && f.P.hard_pins;
    int u, hi;
    if (t == 0) {
        u = 0;
        hi = 0;
    } else {
        u = -1;
        hi = -1;
        for (int l = 1; l <= w.MG && l <= t; ++l) {
            const Impl::Frame& p = w.frame_of(t - l);
            if (p.live <= 0) continue;
            if (u < 0 || p.firstLive < u) u = p.firstLive;
            if (p.lastLive > hi) hi = p.lastLive;
        }
        if (u < 0) return fail(f.r, kStatusRodaNoPredecessor, kRodaFlagNoLiveHypothesis);
    }
    if (f.hardPinned) u = f.pin;
    f.top = std::min({hi + w.MD, u + w.C - 6, w.lastDub});
    cur.guide = t;
    cur.base = std::max(u, 0);
    cur.last = f.top;
    cur.firstLive = cur.lastLive = -1;
    cur.live = 0;
    cur.bestPos = -1;
    if (u < 0 || f.top < cur.base) {
        cur.last = cur.base - 1;
        return fail(f.r, kStatusRodaUnreachable, kRodaFlagNoLiveHypothesis);
    }
    f.count = f.top - cur.base + 1;
    std::fill(cur.node, cur.node + f.count, -1);
    std::fill(cur.local, cur.local + f.count, kRodaDisallowed);
    std::fill(cur.acc, cur.acc + f.count, kRodaDisallowed);

    f.prev = t > 0 ? &w.frame_of(t - 1) : nullptr;
    f.R = f.prev ? f.prev->ref : 0.0f;
    cur.ref = f.R;
    f.guideVoiced = is_voiced(f.g.cls);
    f.leadLimit = f.g.cls == 3 ? std::min(f.P.max_lead, f.P.long_silence_lead) : f.P.max_lead;
    f.beam = f.P.beam_width;
    return 0;
}

// 3. Threshold from the diagonal continuation of the previous best, and the predecessor frames
// t - l (l = 1..MG) with their cost offsets relative to R.  Steps with l = 0 start from an earlier
// position of this frame, whose accumulated cost is already stored (relative to R) because
// positions are evaluated in increasing order.
void RodaAccess::threshold(FrameWork& f) {
    const int t = f.t;
    float bestAbs;
    if (t == 0 || f.hardPinned) {
        bestAbs = f.E = kRodaDisallowed;
        f.bestPos = t == 0 ? 0 : f.pin;
    } else {
        f.bestPos = std::min(f.prev->bestPos + 1, f.w.lastDub);
        float est = 0.0f;
        if (f.local_cost(f.bestPos, std::numeric_limits<float>::infinity(), false, est)) {
            bestAbs = f.R + est;
            f.E = std::min(kRodaDisallowed, bestAbs + f.beam);
        } else {
            bestAbs = f.E = kRodaDisallowed;
        }
    }
    // Relative forms used in the inner loop.
    f.bestRel = bestAbs - f.R;
    f.Erel = f.E - f.R;

    f.pf[0] = &f.cur;
    f.maxL = std::min(t, f.w.MG);
    for (int l = 1; l <= f.maxL; ++l) {
        f.pf[l] = &f.w.frame_of(t - l);
        f.delta[l] = f.pf[l]->ref - f.R;
    }
}

// The cheapest predecessor of candidate p (local cost Pc): the diagonal from the previous frame,
// then every allowed step of the table for the two frames' classes, each only while its running
// cost stays below the best so far.  False when the candidate is to be dropped at once (the first
// frame's start above the threshold).
bool RodaAccess::cheapest_predecessor(const FrameWork& f, int p, float Pc, Candidate& out) {
    const Impl& w = f.w;
    const int t = f.t;
    const Impl::Frame* prev = f.prev;
    float best = out.cost;  // only costs below the threshold can survive
    int32_t from = -1;
    int bm = 0, bl = 0;
    if (t == 0) {
        if (p == 0) {
            best = Pc;
            from = w.root;
            bm = bl = 1;
            if (!(best < f.Erel)) return false;
        }
    } else if (prev->covers(p - 1)) {
        const int32_t n = prev->node[p - 1 - prev->base];
        if (n >= 0) {
            const float c = prev->acc[p - 1 - prev->base] + Pc;  // prev->ref == R
            if (c < best) {
                best = c;
                from = n;
                bm = bl = 1;
            }
        }
    }

    const roda_signal& d = w.dub[p];
    if (!d.is_protected && !d.transient) {
        const int tab = (f.guideVoiced ? 0 : 2) + (is_voiced(d.cls) ? 0 : 1);
        const Impl::Step* st = w.steps[tab];
        for (int s = 0, ns = w.stepCount[tab]; s < ns; ++s) {
            const int m = st[s].m, l = st[s].l;
            if (l > f.maxL) break;  // steps are ordered by l
            const Impl::Frame& F = *f.pf[l];
            const int q = p - m;
            if (F.firstLive < 0 || q < F.firstLive || q > F.lastLive) continue;
            const int iq = q - F.base;
            const int32_t n = F.node[iq];
            if (n < 0) continue;
            float c = f.delta[l] + Pc + F.acc[iq];
            if (c >= best) continue;
            c += st[s].cost;
            if (c >= best) continue;
            bool ok = true;
            for (int i = 1; i < l; ++i) {
                // Guide frame t - i is the (l - i)-th frame the step covers.
                const Impl::Frame& Fi = *f.pf[i];
                const int x = p - st[s].shape[i];
                if (!Fi.covers(x)) {
                    ok = false;
                    break;
                }
                const float lc = Fi.local[x - Fi.base];
                if (!(lc < kRodaDisallowed)) {
                    ok = false;
                    break;
                }
                c += lc;
                if (c >= best) {
                    ok = false;
                    break;
                }
            }
            if (!ok) continue;
            best = c;
            from = n;
            bm = m;
            bl = l;
        }
    }
    out = Candidate{best, from, bm, bl};
    return true;
}

// 4. Evaluate the candidates in increasing order: each one's cheapest predecessor below the
// threshold becomes a node; the best so far tightens the threshold.
int RodaAccess::evaluate_candidates(FrameWork& f) {
    Impl::Frame& cur = f.cur;
    for (int p = cur.base; p <= f.top; ++p) {
        const int ip = p - cur.base;
        float Pc;
        if (!f.local_cost(p, f.E, true, Pc)) continue;
        cur.local[ip] = Pc;

        // The cheapest way into (t, p) below the threshold: its cost, node and step.
        Candidate c{f.Erel, -1, 0, 0};
        if (!cheapest_predecessor(f, p, Pc, c)) continue;
        const float best = c.cost;
        if (c.from < 0 || !(best < f.Erel)) continue;
        const int32_t node = take_node(f.r, c.from, c.m, c.l);
        if (node < 0) return fail(f.r, kStatusNoMemory, kRodaFlagPoolExhausted);
        cur.node[ip] = node;
        cur.acc[ip] = best;
        if (cur.firstLive < 0) cur.firstLive = p;  // l = 0 steps read these while the frame fills
        cur.lastLive = p;
        if (best < f.bestRel) {
            f.bestRel = best;
            f.bestPos = p;
            f.E = std::min(kRodaDisallowed, f.R + best + f.beam);
            f.Erel = f.E - f.R;
        }
    }

    // The provisional best may not have been reached (it is only an estimate): take the cheapest
    // stored position instead.
    if (f.bestPos < cur.base || f.bestPos > f.top || cur.node[f.bestPos - cur.base] < 0) {
        f.bestPos = -1;
        for (int i = 0; i < f.count; ++i)
            if (cur.node[i] >= 0 && (f.bestPos < 0 || cur.acc[i] < f.bestRel)) {
                f.bestRel = cur.acc[i];
                f.bestPos = cur.base + i;
            }
        if (f.bestPos < 0) return fail(f.r, kStatusRodaUnreachable, kRodaFlagNoLiveHypothesis);
    }
    return 0;
}

// 5. Beam pruning (survivors become relative to the frame's best), then histogram pruning: keep
// the `max_hypotheses` cheapest positions.
int RodaAccess::prune(FrameWork& f) {
    Impl& w = f.w;
    Impl::Frame& cur = f.cur;
    const int count = f.count;
    int live = 0, pruned = 0;
    for (int i = 0; i < count; ++i) {
        const int32_t node = cur.node[i];
        if (node < 0) continue;
        if (cur.acc[i] >= f.Erel && w.pool[static_cast<size_t>(node)].ref == 1) {
            if (!release(f.r, node)) return fail(f.r, kStatusRodaRefCount, 0);
            cur.node[i] = -1;
            cur.acc[i] = kRodaDisallowed;
            ++pruned;
            continue;
        }
        cur.acc[i] -= f.bestRel;
        ++live;
    }

    if (f.P.max_hypotheses > 0 && live > f.P.max_hypotheses) {
        const int keep = static_cast<int>(f.P.max_hypotheses);
        int n = 0;
        for (int i = 0; i < count; ++i)
            if (cur.node[i] >= 0) {
                w.posScratch[static_cast<size_t>(n)] = i;
                w.sortScratch[static_cast<size_t>(n)] = cur.acc[i];
                ++n;
            }
        std::nth_element(w.sortScratch.begin(), w.sortScratch.begin() + (keep - 1), w.sortScratch.begin() + n);
        const float limit = w.sortScratch[static_cast<size_t>(keep - 1)];
        int atLimit = 0;
        for (int j = 0; j < keep; ++j)
            if (w.sortScratch[static_cast<size_t>(j)] == limit) ++atLimit;
        for (int j = 0; j < n; ++j) {
            const int i = w.posScratch[static_cast<size_t>(j)];
            const float c = cur.acc[i];
            if (c < limit) continue;
            if (c == limit && atLimit > 0) {
                --atLimit;
                continue;
            }
            if (!release(f.r, cur.node[i])) return fail(f.r, kStatusRodaRefCount, 0);
            cur.node[i] = -1;
            cur.acc[i] = kRodaDisallowed;
            --live;
            ++pruned;
        }
    }
    f.live = live;
    f.pruned = pruned;
    return 0;
}

// 6. The frame's live range, reference and statistics; the search is over once the best
// hypothesis has reached the last Dub frame.
int RodaAccess::finish_frame(FrameWork& f) {
    CRoda& r = f.r;
    Impl& w = f.w;
    Impl::Frame& cur = f.cur;
    cur.firstLive = cur.lastLive = -1;
    for (int i = 0; i < f.count; ++i)
        if (cur.node[i] >= 0) {
            if (cur.firstLive < 0) cur.firstLive = cur.base + i;
            cur.lastLive = cur.base + i;
        }
    cur.live = f.live;
    cur.ref = f.R + f.bestRel;
    cur.bestPos = f.bestPos;

    ++r.m_framesDone;
    r.m_totalLive += f.live;
    if (f.live > r.m_maxLive) r.m_maxLive = f.live;
    ++w.liveHistogram[static_cast<size_t>(std::min(f.live, w.C))];
    if (r.m_statsStream && f.P.write_statistics)
        std::fprintf(r.m_statsStream, "%d %d %.3f %d %d %d %d\n", f.t, f.bestPos, static_cast<double>(cur.ref), cur.base,
                     f.live, f.pruned, r.m_nodesInUse);

    if (f.bestPos == w.lastDub) {
        w.searchOver = true;
        return kRodaFlagSearchOver;
    }
    return 0;
}

int CRoda::proc_frames(const roda_signal* guide, int count, int& done, int* path, int capacity, int& written) {
    done = 0;
    written = 0;
    if (m_state != kRodaReset && m_state != kRodaRunning) return RodaAccess::fail(*this, kStatusRodaWrongState, 0);
    if (count < 0 || capacity < 0 || (count > 0 && !guide) || (capacity > 0 && !path))
        return RodaAccess::fail(*this, kStatusRodaBadArgument, 0);
    Impl& w = *m_impl;
    m_state = kRodaRunning;
    if (w.searchOver) return kRodaFlagSearchOver;
    const bool timing = w.prm.record_statistics;
    for (int i = 0; i < count; ++i) {
        // Emit what has settled: the root has a single descendant line far enough back.
        if (m_framesDone - m_framesEmitted > w.MG && w.pool[static_cast<size_t>(w.root)].ref == 1 &&
            written < capacity) {
            const int32_t from = RodaAccess::best_node(*this);
            int st = RodaAccess::collect_chain(*this, from);
            if (st == 0) st = RodaAccess::emit_chain(*this, path, capacity, written, true);
            if (st > 1) return RodaAccess::fail(*this, st, 0);
        }
        const std::clock_t t0 = timing ? std::clock() : 0;
        const int res = RodaAccess::process_frame(*this, guide[i]);
        if (timing) m_clockTicks += static_cast<int64_t>(std::clock() - t0);
        if (res < 0) return res;
        ++done;
        if (res & kRodaFlagSearchOver) return kRodaFlagSearchOver;
    }
    return 0;
}

int CRoda::flush(int* path, int capacity, int& written) {
    written = 0;
    if (m_state == kRodaFinished) return 0;
    if (m_state != kRodaReset && m_state != kRodaRunning && m_state != kRodaFlushing)
        return RodaAccess::fail(*this, kStatusRodaWrongState, 0);
    if (capacity < 0 || (capacity > 0 && !path)) return RodaAccess::fail(*this, kStatusRodaBadArgument, 0);
    Impl& w = *m_impl;
    const int32_t from = RodaAccess::best_node(*this);
    if (from < 0) return RodaAccess::fail(*this, kStatusRodaChainParent, 0);
    int st = RodaAccess::collect_chain(*this, from);
    if (st != 0) return RodaAccess::fail(*this, st, 0);
    st = RodaAccess::emit_chain(*this, path, capacity, written, false);
    if (st > 1) return RodaAccess::fail(*this, st, 0);
    if (st == 1) {
        m_state = kRodaFlushing;
        return 2;
    }
    w.chain.clear();
    if (m_dumpStream && w.prm.write_dump) {
        const uint8_t end[4] = {255, 'A', 'Z', 'P'};
        std::fwrite(end, 1, sizeof end, m_dumpStream);
    }
    m_state = kRodaFinished;
    return 0;
}

void CRoda::abort() { roda_free(); }

void CRoda::roda_free() {
    delete m_impl;
    m_impl = nullptr;
    m_state = kRodaInvalid;
}

int CRoda::median_live_hypotheses() const {
    if (!m_impl || m_framesDone <= 0) return 0;
    const int64_t half = (static_cast<int64_t>(m_framesDone) + 1) / 2;
    int64_t seen = 0;
    for (size_t i = 0; i < m_impl->liveHistogram.size(); ++i) {
        seen += m_impl->liveHistogram[i];
        if (seen >= half) return static_cast<int>(i);
    }
    return 0;
}

}  // namespace camalg

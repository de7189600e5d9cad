// Frame-synchronous aligner: a beam search over (Guide frame, Dub position) hypotheses.
//
// The search walks the Guide one frame at a time.  For each Guide frame t it keeps a window of
// live hypotheses "Guide frame t is heard at Dub frame p", each with an accumulated cost and a
// back-pointer node.  A hypothesis is reached by a step that advances the Dub by m frames while
// the Guide advances by l frames (m, l = 0..5); steps are priced by one of four tables chosen by
// whether the Guide and the Dub frame are voiced.  Hypotheses more than the beam width above the
// frame's best are discarded.  As soon as every live hypothesis shares a common ancestor, the path
// up to that ancestor is final and is handed out, so the path grows while the search runs;
// `flush` hands out the rest.
//
// Units: every frame number here is a 10 ms feature frame counted from the trimmed start of its
// signal (the front end decides the trims and stores them as the constraint lists' offsets).
// Costs are single-precision floats; 1e9 (kRodaDisallowed) marks a forbidden step or an
// unreached position.
//
// Usage (one search at a time per object; the object is not thread-safe):
//
//     camalg::CRoda roda;
//     roda.init(candidates, maxDubStep, maxGuideStep, nodes);   // allocates everything once
//     roda.parameters().beam_width = ...;                        // optional overrides
//     roda.reset(dubRecords, dubFrames, frames, waypoints, regions);
//     for (each chunk of Guide records) {
//         int r = roda.proc_frames(chunk, n, done, out, capacity, written);
//         if (r < 0) fail;  consume out[0..written);  if (r & kRodaFlagSearchOver) break;
//     }
//     while ((r = roda.flush(out, capacity, written)) == 2) consume out[0..written);
//     if (r == 0) consume out[0..written);
//
// Ownership: the object never owns the signal records or the lists it is given.  The Dub records
// and the lists must stay alive and unchanged from `reset` until the search is finished or
// released; the Guide records need only live for the duration of each `proc_frames` call.
// Guide frame numbers count from the first record passed after `reset`; path entries are Dub
// positions counted from the first Dub record given to `reset`.
//
// Memory: `init` allocates the frame records, the node pool and every work array; `reset`,
// `proc_frames` and `flush` allocate nothing, except that the emission chain grows on demand when
// the hypotheses have not converged for an unusually long stretch.
#pragma once
#include "core/ErrorCodes.h"
#include <cstdint>
#include <cstdio>

class CRodaWaypoints;
class CRodaAlignedRegions;

namespace camalg {

// Cost of a forbidden step, a dropped candidate and an unreached position.
inline constexpr float kRodaDisallowed = 1000000000.0f;

// Largest Dub and Guide step the step tables can hold.
inline constexpr int kRodaMaxStep = 5;

// State codes of the search object.
enum RodaState : int32_t {
    kRodaInvalid = -326,      // never initialised, released, or after an error
    kRodaInitialised = -321,  // init done
    kRodaReset = -322,        // reset done, no Guide frame processed yet
    kRodaRunning = -323,      // proc_frames has processed Guide frames
    kRodaFlushing = -324,     // flush started and asked to be called again
    kRodaFinished = -325,     // flush has written the whole path
};

// Result flags of proc_frames and flush.  A failure is returned as the negated flag set, so
// `(-result) & kRodaFlagNoLiveHypothesis` tests the no-hypothesis case.  kRodaFlagError is set on
// every failure; status() then gives the internal status (2905..2912) behind it.
inline constexpr int32_t kRodaFlagNoLiveHypothesis = 0x200;  // a Guide frame had no live hypothesis
inline constexpr int32_t kRodaFlagSearchOver = 0x400;        // best hypothesis reached the last Dub frame
inline constexpr int32_t kRodaFlagPoolExhausted = 0x800;     // the node pool ran out
inline constexpr int32_t kRodaFlagError = 0x1000;            // any failure (see status())

// Internal statuses (status()).

// One 10 ms frame of the Guide or the Dub, as the front end prepares it.
struct roda_signal {
    int32_t cls;            // 0 silence, 3 silence inside a very long pause, 4 voiced; 0..3 silent, 4..8 voiced
    uint8_t transient;      // frame marked as a transient
    uint8_t is_protected;   // Dub frame inside a protected region: no warping, no distance
    uint8_t spare[2];
    float pitch;            // Hz; 0 = unvoiced or not measured
    int16_t mean_level;     // mean of the band values
    int16_t mean_siglev;    // local signal level of the mean level (mean-level analysis only)
    int16_t mean_floor;     // local noise floor of the mean level (mean-level analysis only)
    int16_t value[4];       // band levels, 1..144
    int16_t siglev[4];      // per band, the local signal level (90th percentile)
    int16_t floor[4];       // per band, the local noise floor plus 3 (10th percentile)
};

// Search parameters.  CRoda::init fills the defaults (set_default_params); callers may change any
// field between init and reset, which copies them into the search.
struct params {
    float beam_width;                  // margin above the frame's best (10000)
    int64_t max_hypotheses;            // histogram pruning limit, 0 = none (0)
    float step[4][6][6];               // step tables T0..T3, indexed [table][m = Dub step][l = Guide step]
    bool hard_pins;                    // pins are met exactly (off)
    float pin_weight;                  // soft pins: weight of (p - pin)^2 (10)
    float distance_weight;             // weight of the frame distance (1)
    float step_cost_weight;            // factor on every step-table entry (100)
    float pitch_ratio_weight;          // weight of the pitch-ratio term of the distance (5)
    int32_t max_lead;                  // largest |p - t| (20000)
    int32_t long_silence_lead;         // lead limit in Guide frames of class 3 (120)
    bool penalise_beyond_lead;         // beyond the lead add (p - t)^2 instead of dropping (on)
    float band_weights[4];             // per-band weight of the distance (1, 1, 1, 1)
    int32_t bands_compared;            // 1..4 (4)
    float class_mismatch_penalty;      // distance added when the classes differ (15)
    float distance_cap;                // upper bound of one frame distance (1e9)

    // Diagnostics switches (the presets leave them off except the statistics file of one preset;
    // nothing is written unless streams are handed over with set_diagnostic_streams).
    bool record_statistics;
    bool write_dump;
    bool write_statistics;

    // Values carried along from the parameter block; the search does not use them.
    int32_t spare_integer;
    float mean_level_analysis;
    float spare_float1;
    float spare_band_values1[4];
    float spare_float2;
    float spare_band_values2[4];
};

// Table index for a Guide class and a Dub class: T0 both voiced, T1 Guide voiced / Dub silent,
// T2 Guide silent / Dub voiced, T3 both silent.
inline int step_table_index(int32_t guideClass, int32_t dubClass) {
    return (guideClass >= 4 ? 0 : 2) + (dubClass >= 4 ? 0 : 1);
}

// Shape of a step (m, l): the k-th (k = 1..l) Guide frame it covers is placed s(m, l, k) Dub
// frames before the step's end.  s(m, l, l) = 0; every s is 0 for m = 5 or l = 5.
int step_shape(int m, int l, int k);

// Fills every field with its default; the step tables get their default entries, with every entry
// inside (maxDubStep, maxGuideStep) not listed in the default tables disallowed.
void set_default_params(params& p, int maxDubStep, int maxGuideStep);

// Applies four groups of ten step-cost overrides (one group per table T0..T3, entries in the order
// (m, l) = (0,1), (1,0), (1,2), (1,3), (1,4), (2,1), (2,3), (3,1), (3,2), (4,1)); negative entries
// keep the table's value.
void apply_step_overrides(params& p, const float overrides[4][10]);

// Frame distance between a Dub frame and a Guide frame (the last two records are not used and may
// be null).  0 when both are silent; each Dub band is shifted so that its signal level matches the
// Guide's, and levels below the common noise floor count as equal.  Capped at distance_cap.
float spectral_distance(const roda_signal* dub, const roda_signal* guide, const roda_signal* unused1,
                        const roda_signal* unused2, const params* prm);

class CRoda {
public:
    CRoda();
    ~CRoda();
    CRoda(const CRoda&) = delete;
    CRoda& operator=(const CRoda&) = delete;

    // Allocates maxGuideStep + 1 frame records of candidatePositions entries, the node pool and the
    // work arrays, and sets the parameter defaults.  Returns 0; 2906 if an argument is below 1 or a
    // step above kRodaMaxStep, 2031 if the memory cannot be had (state invalid in both cases);
    // 2907 if the object is already initialised (the object becomes invalid, as after any failure).
    int init(int candidatePositions, int maxDubStep, int maxGuideStep, int nodes);

    // Starts a search over `dubFrames` Dub records (positions 0..dubFrames - 1) and sets `frames`
    // to dubFrames.  The waypoint list counts only if it holds a waypoint; the region list, when
    // given, supplies pins and disables the short steps (m <= 1, l <= 1, other than the diagonal).
    // Copies the parameters, clears the frame records and the node pool and takes the path's root
    // node.  Returns 0; 2906 for a negative frame count (or null records with frames); 2907 unless
    // initialised, reset or finished; a negative value when no root node can be taken.
    int reset(const roda_signal* dub, int dubFrames, int& frames, CRodaWaypoints* waypoints,
              CRodaAlignedRegions* regions);

    // Processes up to `count` Guide records starting at `guide` (the next Guide frames in order).
    // Before each frame, settled path entries (Dub positions, 0-based, one per Guide frame) are
    // written into path[0..capacity); `written` counts them and `done` the frames processed.
    // Returns 0, or kRodaFlagSearchOver once the best hypothesis has reached the last Dub frame
    // (the search is over; call flush).  A negative result is a failure: the negated flag set
    // (kRodaFlagError plus kRodaFlagNoLiveHypothesis or kRodaFlagPoolExhausted where they apply);
    // the object is then invalid.  Allowed in the reset and running states.
    int proc_frames(const roda_signal* guide, int count, int& done, int* path, int capacity, int& written);

    // Writes the rest of the path (from the best hypothesis of the last processed frame) into
    // path[0..capacity).  Returns 0 when everything has been written (state finished), 2 when the
    // capacity ran out and flush must be called again, a negative value (as proc_frames) on error.
    int flush(int* path, int capacity, int& written);

    // Release everything; the state becomes invalid.  init may be called again afterwards.
    void abort();
    void roda_free();

    // Parameters used by the next reset.
    params& parameters() { return m_params; }
    const params& parameters() const { return m_params; }

    int32_t state() const { return m_state; }
    // Internal status behind the last failure (0 if none).
    int32_t status() const { return m_status; }

    // Optional diagnostic streams (not owned; null = none).  The statistics stream gets one line
    // per Guide frame when write_statistics is on; the dump stream gets one record per emitted
    // step when write_dump is on and a final record (type byte 255, "AZP") at the end of flush.
    void set_diagnostic_streams(FILE* statistics, FILE* dump) {
        m_statsStream = statistics;
        m_dumpStream = dump;
    }

    // Counters of the current (or last) search, valid after reset.
    int frames_processed() const { return m_framesDone; }
    int frames_emitted() const { return m_framesEmitted; }
    int max_live_hypotheses() const { return m_maxLive; }
    int median_live_hypotheses() const;    // median over processed frames of the hypotheses kept
    int64_t total_live_hypotheses() const { return m_totalLive; }
    int nodes_in_use() const { return m_nodesInUse; }
    int max_nodes_in_use() const { return m_maxNodesInUse; }
    // Process-clock ticks (std::clock) spent in the frame loop, counted when record_statistics is on.
    int64_t clock_ticks() const { return m_clockTicks; }

    struct Impl;

private:
    int32_t m_state = kRodaInvalid;
    int32_t m_status = 0;
    params m_params{};
    Impl* m_impl = nullptr;

    FILE* m_statsStream = nullptr;
    FILE* m_dumpStream = nullptr;

    int m_framesDone = 0;
    int m_framesEmitted = 0;
    int m_maxLive = 0;
    int64_t m_totalLive = 0;
    int m_nodesInUse = 0;
    int m_maxNodesInUse = 0;
    int64_t m_clockTicks = 0;

    friend struct RodaAccess;
};

}  // namespace camalg

// The edit-point finder of the time-domain editor.
//
// For each wanted jump, FindEditPoint looks at about 60 ms of the analysis channel (16-bit
// scale) around the edit position and decides where to cut and how far to jump:
//  - voiced sound: the pitch period is estimated by AMDF on a low-passed, decimated copy
//    (5.3 to 8 kHz), the wanted jump is rounded to a whole number of periods and then refined to
//    the lag at which the waveform best matches itself;
//  - unvoiced sound and silence: a pseudo-period alternating between 0.87 and 1.17 frames (so
//    repeated noise takes on no pitch), a cut at the nearest zero crossing and a landing on a
//    zero crossing of the same direction.
//
// Module-wide state, one edit at a time: InitLPFVars, InitAMDF, InitTuneEdit, InitFindEditPoint,
// InitSetAnalysis, InitZcrs, then any number of FindEditPoint, then FreeFindEditPoint.
// Sign convention everywhere: a sample is positive when >= 0.
#pragma once
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class CAudioChannel;
struct FilterCoef;

// Applies a table to `count` outputs (see LowPass).
using LowPassRoutine = void (*)(int* in, int* out, int count, FilterCoef* table);

// One linear-phase low-pass FIR with its decimation factor.  coef[k] (k = 0 .. (order + 2) / 2 - 1)
// weights input samples k and order - k of each window (once for the centre tap of an odd-length
// filter).
struct FilterCoef {
    LowPassRoutine routine = nullptr;
    int32_t decimation = 1;   // D
    int32_t order = 0;        // N; the filter has N + 1 taps
    const double* coef = nullptr;
};

// The designed response of each rate class (frequencies in Hz, relative to the DC gain).
struct LowPassDesign {
    int32_t rateClass;        // rate / 100
    int32_t taps;
    int32_t decimation;
    double designRate;        // the rate the response points refer to
    double f3dB, f6dB, f20dB;
    double dcGain;
};

// The table for a sampling rate (by rate / 100), or null when the rate is not supported.
// The tables are built in: designed at build time (design/LowPassDesign.cpp).
FilterCoef* LowPassTableForRate(int rate);
// The design record for a sampling rate, or null.
const LowPassDesign* LowPassDesignForRate(int rate);

// Chooses the low-pass table for `rate` and sets the AMDF window and lags.
// *bufferLength = 2H, *filteredCount = M = ceil(2H / D), *halfWindow = H = rate / 50.
// Returns 0, or 117 (nothing chosen) for an unsupported rate.
int32_t InitLPFVars(int rate, int* bufferLength, int* filteredCount, int* halfWindow, FilterCoef** table);
// Taps of a table (order + 1).
int EnqLPFLength(FilterCoef* table);
// out[i] = (int) sum of the filter over in[i * D .. i * D + N], in double, truncated.
void LowPass(int* in, int* out, int count, FilterCoef* table);

// Keep nothing the finder uses.
void InitAMDF(unsigned);
void InitTuneEdit(unsigned);
// d(lag) = sum over j < W of |y[j] - y[j + lag]| for lag = smallest .. largest (set by
// InitLPFVars); returns the first lag with the smallest d (0 if no lag was tried) and
// *ratio = largest d / smallest d (smallest 0 counts as 1).  y needs W + largest lag samples.
int AMDF(int, int* y, float* ratio);
// Sum over k < n of |x[k] - x[k + lag]|, summed in double and truncated.
int MagDif(int* x, int lag, int n);
// The lag in [b - (c + 1) / 2, b - (c + 1) / 2 + c] minimising MagDif(x + a - d / 2, lag, d),
// the later lag winning ties, kept within x[0 .. e); returns b when no lag fits.
int FindBestLag(int* x, int a, int b, int c, int d, int e);
// The multiple of `period` nearest |target| (the larger on a tie), limited to `limit`, with the
// sign of target.  Period must be > 0.
int nFindOptNumPeriodsInSamps(int target, int limit, int period);

// Zero crossings.  InitZcrs: search range frameLength (a search goes frameLength / 4 either way),
// match range matchRange samples.
void InitZcrs(unsigned frameLength, unsigned matchRange);
// Nearest sign change around x[index] within frameLength / 4, forward first at each distance:
// *direction -1 falling, +1 rising, 0 none; *offset = the first sample after the crossing,
// relative to index (> 0 forward, <= 0 backward; 0 when none).  Reads x[index - range - 1 ..
// index + range].
void FindZcrs(int index, int* direction, int* offset, int* x);
// The nearest crossing of direction *direction around x[index] within the match range, forward
// first: *offset = its first sample relative to index; 0 if none or *direction is 0.  Reads
// x[index - matchRange - 1 .. index + matchRange].
void MatchZcrs(int index, int* direction, int* offset, int* x);
// *energy = sum of |x|; *crossings = sign changes between neighbours over n samples.
void ZcrsEnergy(int* x, unsigned n, int* crossings, double* energy);

// Stores the edit state and allocates the work buffer (indices 0 .. bufferLength); *status = 2
// if the buffer cannot be had.
void InitFindEditPoint(double silenceEnergy, double noiseEnergy, int maxJump, int frameLength,
                       int searchWidth, int voicedLimit, int decimation, int fineTuning, int bufferLength,
                       int filteredCount, int halfWindow, int noiseCount, FilterCoef* table, int32_t* status);
// Sets the channel the finder reads; returns the samples available from the channel's start.
// With a read-ahead installed (SetAnalysisReadAhead) of the channel's file (`path`, its full
// path) and offset, the finder reads its samples from memory instead, after waiting for them.
long InitSetAnalysis(CAudioChannel* channel, const std::string& path = std::string());

// The analysis samples read ahead: channel 0 of a file from `offset` on, scaled to 16 bits as the
// analysis channel scales them, read on a thread of its own (while the path is searched, say) so
// that the edit loop finds them in memory.  The samples are those the channel would deliver, so
// the edits do not depend on it.
// It holds at most kAnalysisReadAheadSamples (16-bit samples: 8 MB, 87 s at 48 kHz); the finder
// reads the channel itself past them.
constexpr long kAnalysisReadAheadSamples = 1L << 22;
class AnalysisReadAhead {
public:
    AnalysisReadAhead() = default;
    ~AnalysisReadAhead();  // waits for the thread
    AnalysisReadAhead(const AnalysisReadAhead&) = delete;
    AnalysisReadAhead& operator=(const AnalysisReadAhead&) = delete;

    // Starts reading `path` from `offset`; false when no thread could be had (nothing is read).
    bool Start(const std::string& path, long offset);
    // Waits for the reading: the samples, or null when the file could not be read (or its
    // analysis samples do not fit 16 bits).
    const std::vector<int16_t>* Wait();
    const std::string& Path() const { return m_path; }
    long Offset() const { return m_offset; }

private:
    std::string m_path;
    long m_offset = 0;
    std::vector<int16_t> m_samples;
    bool m_ok = false;
    std::thread m_thread;
};

// The read-ahead the next InitSetAnalysis may use (null: none); it must outlive the edit.
void SetAnalysisReadAhead(AnalysisReadAhead* ahead);
// Finds the edit for wantedJump (samples; > 0 shortens, < 0 lengthens) at input position
// `position` (samples from the channel's start, where the run ends).  On return *cutOffset is
// where to cut relative to position and *jump how far the input moves after the cut (> 0
// forward).  With a non-zero *status it returns without touching the outputs.
//
// Voiced landings lie on the period grid: the whole-period candidates from the nearest (limited
// to the largest jump) down to one period are each refined by about a sample per period and
// graded by the normalised correlation of the waveform across the join (a window of at least one
// period centred on the cut); where no join at the edit position matches, the cut may move later
// by up to a period (at most half a frame).  The first candidate that correlates at least 0.8 is
// taken.  When none does, a candidate that correlates at least 0.5 is taken once |wantedJump|
// exceeds half a frame, and once it exceeds a frame and a period the best-matching join is
// made whatever its match (on the grid, or the best lag within a period of the wanted jump where
// that matches better); below that the jump is 0 and the wanted jump is carried to the next edit.
// A backward grid candidate that would be the third join in a row to land on one spot (one
// stretch replayed in a loop) is passed over.
// A voiced jump longer than the largest grid jump is made at once: its landing is the lag within
// a frame of the wanted jump (the cut moved later by up to three quarters of a frame) at which
// the waveform best matches the waveform around the cut.
void FindEditPoint(int wantedJump, int position, int* cutOffset, int* jump, int32_t* status);

// What the last FindEditPoint decided (for the editor's edit log and for tests).
enum EditPointKind : int32_t {
    kEditNone = 0,            // no edit (the wanted jump rounds to no period)
    kEditUnvoiced = 1,        // zero-crossing join on a pseudo-period
    kEditVoiced = 2,          // whole periods, the join correlates well
    kEditVoicedDeferred = 3,  // voiced, no candidate matched: no edit, the jump is carried
    kEditVoicedForced = 4,    // voiced, the join made correlates below 0.8 (see FindEditPoint)
};
struct EditPointInfo {
    int32_t kind = kEditNone;
    int32_t period = 0;        // samples: the refined pitch period, or the pseudo-period
    float correlation = 0.0f;  // voiced: the normalised correlation across the chosen join
};
const EditPointInfo& LastEditPointInfo();
void FreeFindEditPoint();

// Room tone, for the editor's long holds of a pause (between InitSetAnalysis and
// FreeFindEditPoint).  IsQuietFrame: the frame of F samples at `start` passes the finder's
// unvoiced tests of energy and crossings (silence, or quiet noise); *level (if given) receives
// its mean absolute sample value (16-bit scale).  FindRoomToneJoin: a join of
// any length in noise: *cutOffset is the nearest zero crossing around `position` (as for an
// unvoiced edit) and *jump lands on the nearest crossing of the same direction around
// cut + wantedJump, within the match range.
bool IsQuietFrame(long start, double* level = nullptr);
void FindRoomToneJoin(long position, long wantedJump, int* cutOffset, long* jump);

// The two-pass tracer of the basic presets 1..5.
//
// First pass, over the opening of each signal: find where the Dub's signal starts
// (find_beginning), measure each band's noise peak and loud level in both signals from level
// histograms (setmac and its helpers), map the Guide's levels onto the Dub's scale (makemap) and
// derive per-band thresholds and a per-level weighting table (setw8) for the frame distance
// (dmeas).  Second pass: a dynamic-time-warping search over a ring of 1000 Dub positions
// (zipdtg) that keeps, for every live hypothesis, the Dub frames of its last 1000 Guide frames,
// hands out the part of the path all hypotheses agree on (DumpPath), and closes the path with
// the best hypothesis.
//
// Units: frames are feature frames (1/100 s) counted from 1 in the interleaved buffer of
// LoadFilterBuffer; levels are band values, tables cover levels 1..kLevels.
//
// State: every function reads the module-level records that init_tas_data filled
// (TwoPassSetup.h) and the tables handed over by set_dmeas, set_dldacl and set_getgfr.  One run
// at a time.
#pragma once
#include <cstdint>

class int2Vector;
class int2Matrix;
class CTransientFile;

namespace twopass {

inline constexpr int kLevels = 150;          // histogram bins and table rows: levels 1..150
inline constexpr int kRingPositions = 1000;  // Dub positions of the tracer's ring
inline constexpr int kPathColumns = 1000;    // Guide frames of path history per hypothesis
inline constexpr int kDeadScore = 0x7fffffff;

// ---- Level models ----------------------------------------------------------------------------

// Dub start frame (>= 2) from the first window of `window` frames in which enough bands are
// loud or vary enough.  *status: 0, 2803 (Dub of 24 frames or fewer) or 2804 (no start found).
int find_beginning(int2Vector* features, int32_t* status);

// Level histogram hist[1..kLevels] (hist[0] unused, cleared) of one band (from 1) of one stream
// (kGuideStream, kDubStream) over the opening that starts at frame `start` of a signal of `frames`
// frames.  Returns 0, or 2810 when a band value is negative (that value is not counted).
int32_t makehist(int2Vector* features, int start, int frames, int band, int which, int* hist);

// Floor bin: the lowest level (1..130) holding at least 2 counts with at least 2 counts in one of
// the four levels above it; 0 when there is none.
int lowbin(const int* hist);

// Noise peak above a floor bin: the highest level of the three-level window with the largest
// total whose highest level runs from first + 2 to min(last + 3, kLevels); 0 when all are empty.
int fndpk(const int* hist, int first, int last);

// Top bin: from kLevels down to just above `floor`, the first level with more than 2 counts or
// with a count and a neighbour count in the three levels below; 0 when there is none.
int hibin(const int* hist, int floor);

// Loud level below a top bin: the level below which all but about the loudest 13 counts lie.
int loud_level(const int* hist, int top);

// Noise peak, threshold and loud level of one band of one signal (which: kGuideStream or
// kDubStream; the threshold offset is the macro setting of that signal).  Returns 0 or the
// status of the first failing step (2806/2807 no floor bin, 2808/2809 no top bin, 2810).
int32_t setmac(int2Vector* features, int start, int frames, int band, int which, int* peak, int* threshold,
               int* loud);

// Level map of one band: M(level, band) = min(max(level + dubLoud - guideLoud, 1), 149) for every
// level.  Returns dubLoud - guideLoud, the shift that moves Guide levels onto the Dub's scale.
int makemap(int guideLoud, int dubLoud, int band, int2Matrix* map);

// Weight table of one band: shift counts 0..(weighting setting - 1), the highest from the top
// step of levels below `loud` upwards.
void setw8(int loud, int threshold, int band, int2Matrix* weights);

// The per-band tables of one run (created and locked by itwp; 1..4 and 1..kLevels x 1..4).
struct LevelTables {
    int2Vector* dubThreshold = nullptr;    // T_D
    int2Vector* guideThreshold = nullptr;  // T_G, on the Dub's scale
    int2Vector* classThreshold = nullptr;  // K
    int2Matrix* map = nullptr;             // M
    int2Matrix* weights = nullptr;         // W
};

// Level statistics, class thresholds, level maps and weights of every band, the Guide's opening
// from guideStart, the Dub's from dubStart.  Returns 0 or the first failing status.
int32_t mcinit(int2Vector* features, int guideStart, int guideFrames, int dubStart, int dubFrames,
               const LevelTables& tables);

// Hands the tables to the distance (T_D, T_G, W), the class marks (K) and the Guide reader (M).
void set_dmeas(int2Vector* dubThreshold, int2Vector* guideThreshold, int2Matrix* weights);
void set_dldacl(int2Vector* classThreshold);
void set_getgfr(int2Matrix* map);

// ---- Frames and distances ---------------------------------------------------------------------

// Distance between a Guide frame (already read through the level map) and a Dub frame, over the
// dmes record's bands.  Unsigned; limited to 2^30 so that scores cannot overflow.
unsigned dmeas(const int* guide, const int* dub);

// Reads Guide frame `frame` through the level map into out[0..bands-1].
void getgfr(int2Vector* features, int frame, int* out);

// Voicing mark of Dub frame `frame`: 1 when enough bands lie above their class thresholds (the
// dacl record's count), 0 for a frame outside the Dub.
int dldacl(int2Vector* features, int frame);

// Voicing class from the marks of the last three Dub frames (oldest first): 2 voiced when at least
// two are set, else 1 unvoiced.
int smoothclass(int markBeforeLast, int markLast, int mark);

// ---- Silence pruning ---------------------------------------------------------------------------

// Whether a lowest hypothesis held in one silent Dub frame for `run` Guide frames, while the
// highest has moved from Dub frame |highestThen| to |highestNow|, forces a selection.
bool SilenceRunForcesSelection(int run, int highestNow, int highestThen, bool merge);

// ---- Figures of the last run, for tests and benchmarks ----------------------------------------

struct TwoPassRunFigures {
    int dubStart = 0;            // the start search's result (frame from 1)
    int tracedFrames = 0;        // Guide frames stepped
    int pathEntries = 0;         // values handed to DumpPath (end marker not counted)
    int maxLive = 0;             // widest live window, in positions
    int forcedDecisions = 0;     // columns decided because the column ring was full
    int silenceSelections = 0;   // forced selections of the silence pruning
    int collisions = 0;          // positions dropped because the live window wrapped the ring
    int64_t positionSteps = 0;   // ring positions stepped, over all Guide frames (the tracer's work)
    int64_t copiedEntries = 0;   // path-history entries copied from one hypothesis to another
    bool reachedDubEnd = false;  // the settled path reached the Dub's last frame
    int guideThreshold[4] = {};
    int dubThreshold[4] = {};
    int guideLoud[4] = {};
    int dubLoud[4] = {};
};
const TwoPassRunFigures& LastTwoPassRunFigures();

namespace detail {
TwoPassRunFigures& RunFigures();  // the tracer's own writable copy of the figures above
}

}  // namespace twopass

// The tracer's driver: start search, level models, the trace from Guide frame 2 and the Dub start,
// and the end marker.  `features` is the interleaved buffer (locked), `pathBuffer` the path
// buffer 0..kPathBufferSize (locked).  Polls AppProgress once every few Guide frames.  *status:
// 0 (the path buffer holds the path and its end marker), 2033 (cancelled), 2031, 2803, 2804,
// 2806..2810, or kStatusTracePathFull.
void itwp(int2Vector* features, int2Vector* pathBuffer, CTransientFile const* transients, int guideFrames,
          int dubFrames, unsigned* status);

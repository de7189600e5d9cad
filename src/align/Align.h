// The alignment engine's front door: the flexibility presets, their parameter block, and the
// calls that turn the Guide and Dub feature streams into a warp path.
//
// Usage (one alignment at a time; the engine keeps its inputs in module-level state and is not
// reentrant):
//
//     InitAlign(guide, dub, nullptr, nullptr, nullptr, path, dubCopy, guideCopy, waypoints, regions, nullptr);
//     int32_t status = Align(preset, sampleRate, guideStart, guideEnd, dubStart, dubEnd);
//
// Units: every frame number is a feature frame of 1/100 second.  The Guide and Dub regions are
// selected by the feature stores' access masks (CFilterFile::SetAccessMask) before Align is
// called; the four frame numbers passed to Align are carried along but not used to select.
//
// Ownership: InitAlign only records pointers.  The caller owns every object it names and keeps it
// alive until Align / AlignWaypoints has returned (the lists may be deleted right after).
//
// Result: Align writes the warp path into the CPathFile given to InitAlign, which the caller has
// opened (CPathFile::OpenReadWrite) and left empty.  One entry per Guide frame, then one per
// remaining Dub frame: the Dub frame number counted from 1, negative where the aligner judged that
// Dub frame silent.  The beam search (presets 6..10) leaves on failure whatever it wrote before.
// The two-pass tracer (presets 1..5) traces from the Guide's second frame; its entry k holds the
// Dub frame (from 1) that it gives Guide frame k + 1 (from 0), less one: the path moved back one
// frame along the diagonal, so that it starts with the Guide.  A value that reaches the Dub's last
// frame is written as the Dub's frame count and ends the trace.  Entries are all positive; after
// the Dub's tail one entry -1 closes the path.  Nothing is written unless the whole path is found.
#pragma once
#include "core/ErrorCodes.h"
#include <cstdint>

class CFilterFile;
class CPathFile;
class CFileName;
class CRodaWaypoints;
class CRodaAlignedRegions;
// Pitch files, transient files and guide maps belong to the engine's interface, but this system
// never creates one: every caller passes null, and the engine treats them as absent.
class CPitchFile;
class CTransientFile;
class GuideMap;

// Flexibility preset 1..10: 1..5 basic (two-pass tracer), 6..10 advanced (beam search, the default
// is 8).  Any other value selects the two-pass tracer with its default settings; it is not an error.
using TASPreset = int32_t;

// Every setting one alignment runs with.  LoadTasPreset fills it completely; fields are in the
// engine's fixed order.  In the beam-search fields a value of -1 selects the aligner's built-in
// default (given in each comment).
struct TAS_parameter_block {
    char name[64];                   // preset name, NUL-terminated; empty for the two-pass presets
    uint8_t classDistance;           // two-pass: voiced-band count that marks a Dub frame voiced
    int32_t derivative[5];           // two-pass: stay/skip penalties (unvoiced stay, voiced stay, unvoiced skip, voiced skip, merge)
    int32_t beginning[7];            // two-pass: start-search settings
    int32_t silencePruning;          // two-pass: silence pruning
    int32_t pruning[2];              // two-pass: pruning; [1] is the score margin
    int32_t start;                   // two-pass: start scores
    int32_t weighting;               // two-pass: distance weighting
    int32_t macro[2];                // two-pass: macro settings
    uint8_t modelSwitch;             // two-pass: level-model switch
    int32_t modelTableA[4];          // two-pass: level-model table A
    int32_t modelTableB[4];          // two-pass: level-model table B
    uint8_t distanceMeasure;         // two-pass: distance-measure switch
    uint8_t useTransients;           // 0: the transient file is ignored
    uint8_t beamSearch;              // 1: beam search (presets 6..10), 0: two-pass tracer

    int32_t maxDubStep;              // Dub frames one search step may advance (4)
    int32_t maxGuideStep;            // Guide frames one search step may span (4)
    int64_t candidatePositions;      // Dub positions kept per Guide frame (1000)
    int64_t nodePool;                // path nodes allocated for the search (3500000)
    uint8_t recordStatistics;        // collect per-frame search statistics
    uint8_t writeSearchDump;         // write the diagnostic search dump
    uint8_t writeStatisticsFile;     // write the diagnostic statistics file
    float beamWidth;                 // score margin above the frame's best hypothesis (10000)
    int64_t maxHypotheses;           // histogram pruning limit, 0 = none (0)
    float stepCostOverrides[4][10];  // per class table T0..T3, in kStepOverrideOrder; -1 keeps the table
    uint8_t hardPins;                // waypoints are met exactly instead of pulled towards
    float pinWeight;                 // weight of the squared distance from a soft pin (10)
    float distanceWeight;            // weight of the spectral distance (1)
    int32_t maxLead;                 // largest |Dub frame - Guide frame| (20000)
    uint8_t penaliseBeyondLead;      // beyond the lead add offset^2 instead of discarding
    float stepCostWeight;            // factor on every step-table cost (100)
    int32_t bandsUsed;               // bands compared, 1..4 (4)
    int32_t spareInteger;            // copied to the aligner, unused (4)
    float meanLevelAnalysis;         // > 0: the per-frame mean level also gets a noise floor (0)
    float classMismatchPenalty;      // distance added when the frames' classes differ (15)
    float spareFloat1;               // copied to the aligner, unused (50)
    float bandWeights[4];            // per-band weight of the spectral distance (1, 1, 1, 1)
    float spareBandValues1[4];       // copied, unused (0)
    float spareFloat2;               // copied, unused
    float spareBandValues2[4];       // copied, unused (0)
    float distanceCap;               // upper bound of one frame distance (1e9)
    uint8_t waypointOffsets;         // leading trims go into the waypoint list; enables AlignWaypoints
    uint8_t transientDump;           // diagnostic listing of transients
    int64_t trimMargin;              // frames kept before the first active frame (50)
    int32_t minQuietRun;             // frames of quiet that make a pause (100)
    int64_t chunkLength;             // Guide frames per search call (200)
    float quietThresholds[4];        // dB above the band floor below which a band is quiet (1, 2, 3, 4)
    int32_t quietVotes;              // quiet bands that make a quiet frame (2)
    float activeMargins[4];          // dB above the band floor that make a band active (3, 3, 3, 3)
    int32_t activeRun;               // consecutive active frames that mark a signal's start (5)
    int32_t autoWaypointLimits[2];   // automatic waypoints: largest offset, acceptance limit (frames)
    float autoWaypointFactors[2];    // automatic waypoints: spare factors
};

// Order of the ten (Dub step m, Guide step l) entries inside each group of stepCostOverrides.
inline constexpr int kStepOverrideOrder[10][2] = {{0, 1}, {1, 0}, {1, 2}, {1, 3}, {1, 4},
                                                  {2, 1}, {2, 3}, {3, 1}, {3, 2}, {4, 1}};

// Records the alignment context.  Pitch files, the transient file and the guide map may be (and in
// this system always are) null; the file names are needed only by AlignWaypoints.  Returns 0.
int32_t InitAlign(CFilterFile const* guide, CFilterFile const* dub, CPitchFile* guidePitch, CPitchFile* dubPitch,
                  CTransientFile* transients, CPathFile* path, CFileName* dubCopy, CFileName* guideCopy,
                  CRodaWaypoints* waypoints, CRodaAlignedRegions* regions, GuideMap const* guideMap);

// Expands the preset and computes the warp path into the context's path.  The region list of the
// context is deliberately not passed to the aligner, and the two-pass tracer (presets 1..5 and
// values outside 1..10) takes no waypoints either.  Status 0, 2916 (beam search: start warning,
// the path is complete), 2033 (cancelled through AppProgress: the beam search leaves a partial
// path, the two-pass tracer none), or a failure code: 2031, 2801, 2804, 2806..2810 and 2803 (the
// two-pass tracer's start search and level models; no path is written), 2611, 2807, 2809, 2815,
// 2816, 2920 (beam search), kStatusTracePathFull.
int32_t Align(TASPreset preset, unsigned sampleRate, int guideStart, int guideEnd, int dubStart, int dubEnd);

// Proposes waypoints into the context's waypoint list (advanced presets only; the basic presets
// return 0 and leave the list untouched).  Needs the Dub and Guide audio-copy names of the context.
// Status 0, or 2040 when an audio copy cannot be opened.  The second argument is ignored.
int32_t AlignWaypoints(TASPreset preset, unsigned sampleRate, int guideStart, int guideEnd, int dubStart, int dubEnd);

// Fills the whole block: the defaults first, then the preset's settings.  Returns 0 always.
int32_t LoadTasPreset(TASPreset preset, TAS_parameter_block* block);

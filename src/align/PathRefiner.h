// The optional refinement pass: it takes the warp path of a flexibility preset and re-aligns the
// two selections around it with richer features and a banded dynamic-time-warping search.
//
// Features (per take, from the audio itself): 40 log-mel bands at the path's hop of 10 ms
// (sample rate / 100 samples; a Hann window of the next power of two at or above 20 ms: 1024
// samples at 44.1 and 48 kHz, 2048 at 96 kHz), each band's mean over the take's active frames
// removed (the Guide and the Dub come from different microphones and rooms), levels below the
// louder of the two takes' noise floors clamped to that floor (so silence meets silence on its
// own merit, and a noisy or reverberant take's tails do not pass for voice), breaths (long,
// quiet, aperiodic runs) taken as silence, and the deltas of the bands.
//
// Search: a path through (Guide frame, Dub frame) cells inside a corridor of +-1 s around the
// given path.  Each cell costs the mean absolute difference of the two frames' features (dB);
// moves are diagonal (both advance), hold (the Guide advances, the Dub frame is held) and skip
// (the Dub advances alone), the last two with a penalty that is smaller where both frames are
// silent, so that long pauses stretch or shrink there and not at word edges.  Waypoints are met
// exactly (the Guide frame hears exactly the waypoint's Dub frame); inside a protected block the
// Dub advances one frame per Guide frame.  When the best path runs along the corridor's edge for
// longer than half a second, the corridor is widened once to +-2 s and the search repeated.
//
// The result has the form of every warp path: one entry per Guide frame, then the rest of the Dub
// (unwarped, positive); the Dub frame number counted from 1, negative where the Dub frame is
// silent by the given silence flags (those of the preset's own frame classes).
//
// Units: frames of 1/100 s relative to the selections' first frames; samples on any scale (the
// features are level-normalised).  No state is kept between calls; buffers are allocated per call.
#pragma once
#include "core/ErrorCodes.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CFileName;
class CPathFile;
class CRodaWaypoints;
class CRodaAlignedRegions;

namespace refine {

// Tuning of the pass; the defaults are the ones the command line and the editor use.
struct RefineSettings {
    double lowHz = 60.0;             // lowest band edge
    double highHz = 7600.0;          // highest band edge (lowered to 0.45 x the rate)
    int corridorFrames = 100;        // half-width of the corridor around the given path (1 s)
    int edgeRunFrames = 50;          // a run along the corridor's edge this long widens it (0.5 s)
    float deltaWeight = 1.0f;        // weight of the deltas against the bands
    float voicePenalty = 2.0f;       // hold or skip where either frame carries voice, dB
    float silencePenalty = 0.25f;    // hold or skip where both frames are silent, dB
    double breathMinSeconds = 0.08;  // an aperiodic quiet run at least this long is a breath
    double breathBelowSpeechDb = 12; // ... and at least this far below the take's speech level
};

// What the pass did.
struct RefineReport {
    bool refined = false;      // the path was replaced
    bool widened = false;      // the corridor was widened once
    int corridorFrames = 0;    // half-width used in the end
    int waypointsMet = 0;      // waypoints honoured
    int waypointsDropped = 0;  // waypoints outside the selections or out of order (not honoured)
    int breathFrames[2] = {0, 0};  // Guide, Dub frames taken as breath
    std::string note;          // one line for a verbose listing
};

// The constraints of one pass, in selection-relative frames.
struct RefineConstraints {
    std::vector<std::pair<int, int>> waypoints;       // (Guide frame, Dub frame)
    std::vector<std::pair<int, int>> protectedSpans;  // Dub frames [first, end)
};

// Refines `presetPath` (a warp path of guideFrames Guide frames over dubFrames Dub frames) into
// `refined`.  `dubSilent` holds one flag per Dub frame (may be empty: the signs of `presetPath`
// are used then, the nearest visited frame's sign for frames it skips).  The samples cover the
// selections: frame k of a take is samples [k * rate / 100, (k + 1) * rate / 100).
// Returns 0; kStatusRefineFailed when the inputs do not fit together (no samples, a path that is
// empty, no path through the constraints inside the corridor).
int32_t RefineWarpPath(const std::vector<float>& guide, int guideRate, const std::vector<float>& dub, int dubRate,
                       int guideFrames, int dubFrames, const std::vector<int>& presetPath,
                       const std::vector<uint8_t>& dubSilent, const RefineConstraints& constraints,
                       const RefineSettings& settings, std::vector<int>* refined, RefineReport* report);

// One selection of an audio copy: the copy's file and the frames selected in it.
struct RefineSource {
    const CFileName* copy = nullptr;
    int firstFrame = 0;  // first selected frame of the copy
    int frames = 0;      // selected frames
};

// The process controller's entry: reads both selections from the audio copies, takes the
// waypoints (raw, selection-relative) and the protected regions of the lists (either may be
// null), the Dub's silence flags of the last beam-search run when they cover the Dub, refines the
// path held by `path` and writes the result back into it (reopened under its own file name).
// Returns 0 (the path refined, or kept when there was nothing to refine), or kStatusRefineFailed
// when an audio copy cannot be read or no path fits the constraints (the preset's path is kept).
int32_t RefineAlignment(const RefineSource& guide, const RefineSource& dub, CPathFile* path,
                        const CRodaWaypoints* waypoints, const CRodaAlignedRegions* regions,
                        const RefineSettings& settings, RefineReport* report);

}  // namespace refine

// The precision aligner behind the optional refinement: it aligns the two selections again, over
// their whole length, on features that survive a change of level, microphone and speaker.  The
// preset's path is not needed to find the words; it lends its silence flags to the signs and
// serves as a weak prior (a cell more than 30 ms from it costs 0.1 dB more), which settles near
// ties between the features' evidence and the preset's path but never bounds the search: leaving
// it costs about 20 dB per second, while following words that do not match costs several dB per
// frame.
//
// Features (per take, from the audio itself): 40 log-mel bands at the path's hop of 10 ms
// (sample rate / 100 samples; a Hann window of the next power of two at or above 20 ms: 1024
// samples at 44.1 and 48 kHz, 2048 at 96 kHz), each band's mean over the take's active frames
// removed (the Guide and the Dub come from different microphones, rooms and voices), levels below
// the louder of the two takes' floors clamped to that floor (a take's floor: its noise floor, and
// no lower than 30 dB under the band's loud frames; so silence meets silence on its own merit, and
// a noisy or reverberant take's tails do not pass for voice), breaths (long, quiet,
// aperiodic runs, not a word's decaying tail) taken as silence, the deltas of the bands, 16 cepstra of the clamped bands (their
// cosine transform, coefficients 1 to 16, each over its spread among the take's frames with sound:
// the spectral envelope without the harmonics' fine structure, which a low voice's harmonics put
// into the low bands and a high voice's do not, on one scale for voices of wider or narrower
// spectral contrast; silence at zero in both takes), the periodicity of frames with
// sound (voice against breath and aperiodic tails), and the broadband level relative to the take's
// speech level above a floor of its own that follows its noise (20 dB above it, at most 50 dB
// under the speech level; each take's own, so a quiet take's decays are heard to their end even
// against a noisy or reverberant one): a word's decay is followed below
// the bands' floor, so that another speaker's phrase-final word ends where the Guide's does
// instead of its last quiet frames being played into the pause.  A take whose level takes 0.3 s or
// more (median) to fall from 15 to 35 dB under its speech level is reverberant (dry speech falls
// that far within about 130 ms); its bands' floor lies 20 dB (not 30) under their loud frames, so
// that its words end where their direct sound does, not where the room's tail fades.  Stored as bytes in half dB.  When the two
// voices' median pitches differ, the Dub's band edges are scaled by their ratio to the power
// 0.35 (a higher voice has higher formants; within 0.85 to 1.18), so that a band of the Dub covers
// the formant region the same band of the Guide does.
//
// Search: symmetric dynamic time warping through (Guide frame, Dub frame) cells.  A diagonal step
// costs twice the mean absolute difference of the two frames (dB), a hold (the Guide advances, the
// Dub frame is held) or a skip (the Dub advances alone) once, plus a small penalty, smaller where
// both frames are silent and smallest in a pause's middle: a stretched or shortened word is
// followed inside the word, and timing changes go into the pauses (away from their edges, so the
// silent parts of words, a stop's closure or a decay below the floor, keep their timing).  A cell
// whose two frames both lie within 60 ms after a stop's release inside a word (a 12 dB rise out of a
// closure near the take's noise; marked in two dry takes only) costs half its distance: speakers
// differ far more in the level of a release's aspiration than in that of their vowels (one near its
// vowel's level, another 30 dB under it, near its noise), and compared at full weight the weak
// aspiration would be skipped and the word's opening mapped onto the other take's voice onset.  With
// `maxStep` (opt-in) the local slope inside words, where both frames carry sound, keeps to the
// preset's own step limit: at most maxStep - 1 holds or skips in a row there (the search then
// carries, per cell, how many it has made in a row); pauses stay free.
//
// How the search is bounded: coarse to fine.  The coarsest level covers the whole pair, at the
// finest frame length (10, 20, 40, 80 ms, ...) that keeps it within `globalCells` cells (4 M: a
// pair up to 20 s searched whole at 10 ms, a 60 s pair at 40 ms, a 295 s pair at 160 ms); each
// finer level, four times finer, is searched within +-(bandFrames + 2 x 4) of its frames around
// the coarser path (+-1.12 s at 40 ms, +-280 ms at 10 ms with the defaults), widened four times once
// when the constraints leave no path in it.  Memory: one byte per cell searched (two with the step limit).
//
// Constraints: waypoints are met exactly (the Guide frame hears exactly the waypoint's Dub frame);
// inside a protected block the Dub advances one frame per Guide frame.  An automatic waypoint that
// would cross another, that leaves no path through its neighbours and the protected blocks, or that
// lies more than `automaticToleranceFrames` from where the whole-pair level, steered by the user's
// waypoints alone, finds the words, is dropped and counted (the proposals come from a coarser
// judgement of voice blocks).  The user's waypoints are never dropped for that (no path: the pass
// fails).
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
    double globalCells = 4.0e6;      // most cells of the level searched whole
    int bandFrames = 20;             // half-width of a finer level's band, its frames (+ 2 x 4)
    float deltaWeight = 2.0f;        // weight of the deltas against the bands
    float periodicityWeight = 4.5f;  // dB per unit of periodicity, in each of 16 dimensions
    float cepstrumWeight = 2.0f;     // dB per unit of spread of each of 16 cepstra of the bands (0: none)
    float voicePenalty = 2.5f;       // hold or skip where either frame carries sound, dB
    float silencePenalty = 0.1f;     // hold or skip where both frames are silent, dB
    float pauseEdgePenalty = 0.5f;   // ... plus up to this much within 250 ms of a pause's edges
    float endVoicePenalty = 50.0f;   // per Dub frame with sound left after the last Guide frame, dB
    int automaticToleranceFrames = 30;  // an automatic waypoint this far from the words is dropped
                                        // (0: automatic waypoints are met like the user's)
    double breathMinSeconds = 0.08;  // an aperiodic quiet run at least this long is a breath
    double breathBelowSpeechDb = 12; // ... and at least this far below the take's speech level
    double speakerWarpPower = 0.35;  // the Dub's band edges scaled by (its pitch / the Guide's)^this
                                     // (0: never), within [0.85, 1.18]
    double floorBelowSpeechDb = 30;  // a band's floor at least this far below its loud frames
    float levelWeight = 3.0f;        // weight of the broadband level against a band (0: not compared)
    double levelFloorAboveNoiseDb = 20;   // the level's floor: this far above the take's noise,
    double levelFloorBelowSpeechDb = 50;  // ... and at most this far below its speech level
    float releaseDistanceFactor = 0.5f;  // a cell's distance where both frames lie just after a stop's
    int releaseFrames = 6;               // release (this many frames from it) times this (1: not; dry takes only)
    double reverbDecaySeconds = 0.3;       // a take whose level falls from 15 to 35 dB under its speech
                                           // level this slowly (median) is reverberant (0: never)
    double reverbFloorBelowSpeechDb = 20;  // a reverberant take's band floor: this far below its loud frames
    float priorWeight = 0.1f;        // per cell farther than priorToleranceFrames from the preset's path, dB
    int priorToleranceFrames = 3;    // (a prior, never a bound; 0 weight: the preset's path not used)
    int maxStep = 0;                 // inside words the Dub advances 1/maxStep to maxStep frames per
                                     // Guide frame, as the preset's own search allows (0 or 1: any)
    bool useSearchSilence = true;    // RefineAlignment: sign with the last beam search's silence flags
};

// What the pass did.
struct RefineReport {
    bool refined = false;      // the path was replaced
    int globalFactor = 0;      // frames of 10 ms per frame of the level searched whole
    int64_t cells = 0;         // cells searched over all levels
    int waypointsMet = 0;      // waypoints honoured
    int waypointsDropped = 0;  // waypoints not honoured (outside the selections, out of order, or
                               // automatic ones no path meets)
    int automaticDropped = 0;  // ... of them automatic
    int automaticOffWords = 0; // ... of those, automatic ones far from where the search finds the words
    int breathFrames[2] = {0, 0};  // Guide, Dub frames taken as breath
    double pitchHz[2] = {0, 0};    // Guide, Dub median pitch of voiced frames (0: none found)
    double speakerWarp = 1.0;      // the factor the Dub's band edges were scaled by
    bool reverberant[2] = {false, false};  // Guide, Dub found reverberant
    std::string note;          // one line for a verbose listing
};

// The constraints of one pass, in selection-relative frames.
struct RefineConstraints {
    std::vector<std::pair<int, int>> waypoints;       // (Guide frame, Dub frame)
    std::vector<uint8_t> automatic;                   // per waypoint: proposed automatically (may be empty)
    std::vector<std::pair<int, int>> protectedSpans;  // Dub frames [first, end)
};

// Refines `presetPath` (a warp path of guideFrames Guide frames over dubFrames Dub frames) into
// `refined`.  `dubSilent` holds one flag per Dub frame (may be empty: the signs of `presetPath`
// are used then, the nearest visited frame's sign for frames it skips).  The samples cover the
// selections: frame k of a take is samples [k * rate / 100, (k + 1) * rate / 100).
// Returns 0; kStatusRefineFailed when the inputs do not fit together (no samples, a path that is
// empty, no path through the user's waypoints and the protected blocks).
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
// null; `automatic` flags the waypoints proposed automatically, in the list's order, and may be
// shorter), the Dub's silence flags of the last beam-search run when they cover the Dub, refines
// the path held by `path` and writes the result back into it (reopened under its own file name).
// Returns 0 (the path refined, or kept when there was nothing to refine), or kStatusRefineFailed
// when an audio copy cannot be read or no path fits the constraints (the preset's path is kept).
int32_t RefineAlignment(const RefineSource& guide, const RefineSource& dub, CPathFile* path,
                        const CRodaWaypoints* waypoints, const CRodaAlignedRegions* regions,
                        const RefineSettings& settings, RefineReport* report,
                        const std::vector<uint8_t>& automatic = {});

}  // namespace refine

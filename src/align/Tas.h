// The engine's internal entry points below Align: the algorithm dispatcher, the beam-search front
// end and the automatic-waypoint bridge.  The process controller uses Align.h only.
#pragma once
#include "core/ErrorCodes.h"
#include <cstdint>
#include <vector>

#include "align/Align.h"

class int2Vector;
class CAudioFile;

// Status codes of the engine's internals (the texts of the ones users see are in the error table).

// The engine's own abort hook, polled by the two-pass tracer once per frame.  Never aborts:
// cancellation comes from AppProgress.  Returns 0.
int32_t checkabort();

// The algorithm dispatcher: interleaves both feature stores and runs the beam search (block's
// beamSearch switch set) or the two-pass tracer.  The frame numbers are carried along only.
// `auxiliary` must not be null; it receives a secondary result (the beam search: 0; the two-pass
// tracer: the Dub start frame, counted from 1, that its start search chose).  The status is left
// in *status.
void tas(TAS_parameter_block* block, unsigned samplesPerFrame, unsigned sampleRate, int guideStart, int guideEnd,
         int dubStart, int dubEnd, CFilterFile const* guide, CFilterFile const* dub, CPitchFile const* guidePitch,
         CPitchFile const* dubPitch, CTransientFile const* transients, float transientSensitivity, CPathFile* path,
         unsigned* auxiliary, CRodaWaypoints* waypoints, CRodaAlignedRegions* regions, unsigned* status);

// The beam-search front end: signal records, noise floors and signal levels, frame classes,
// leading trims, the chunked search and the warp path (see Align for the path's form).
// `features` is the interleaved buffer of LoadFilterBuffer (locked by the caller); `path` is open
// and empty.  Polls AppProgress between chunks (2033 when cancelled, the path holding what was
// written).  The status is left in *status; *aux receives 0.
void align_using_roda(TAS_parameter_block* block, unsigned sampleRate, int bands, int dubFrames, int guideFrames,
                      int2Vector* features, float transientSensitivity, CPathFile* path, CPitchFile const* guidePitch,
                      CPitchFile const* dubPitch, CTransientFile const* transients, unsigned* aux,
                      CRodaWaypoints* waypoints, CRodaAlignedRegions* regions, unsigned* status);

// The level measurements of both signals on threads of their own (on by default).  Off measures
// every band on the calling thread, with the same results.
void SetRodaLevelThreads(bool on);

// The automatic-waypoint finder (TasAutoWaypoints, AutoWaypoints.h, unless a test installs its
// own): it clears `waypoints` and fills it with its proposals (frames relative to the regions).
// Starts and lengths in samples.  Returns a status.
using TasAutoWaypointsFunction = int32_t (*)(TAS_parameter_block* block, CAudioFile const* dub,
                                             CAudioFile const* guide, long dubStart, long guideStart, long dubLength,
                                             long guideLength, GuideMap const* guideMap, CRodaWaypoints* waypoints);

// Installs a finder in place of TasAutoWaypoints (null: TasAutoWaypoints again).
void SetTasAutoWaypointsFunction(TasAutoWaypointsFunction finder);

// Opens both audio copies (2040 if either fails), converts the four frame numbers into samples
// (times the Guide file's rate / 100) and runs the finder on them.  Both files are released.
int32_t TasGenerateWaypoints(TAS_parameter_block* block, CFileName* dubAudio, CFileName* guideAudio, int dubStart,
                             int guideStart, int dubLength, int guideLength, GuideMap const* guideMap,
                             CRodaWaypoints* waypoints);

// Search figures of the last beam-search run, for benchmarks and diagnostics.
struct RodaRunFigures {
    int guideFrames = 0;
    int dubFrames = 0;
    int framesProcessed = 0;
    int maxLiveHypotheses = 0;
    int medianLiveHypotheses = 0;
    int maxNodesInUse = 0;
    int dubTrim = 0;
    int guideTrim = 0;
    int guideStartEstimate = 0;
    int dubStartEstimate = 0;
};
const RodaRunFigures& LastRodaRunFigures();

// The silence judgement of every Dub frame of the last beam-search run (1: class silence or long
// silence, the frames the path writes negative), frames relative to the Dub selection; empty
// before the first run.  The refinement pass signs its path with it.
const std::vector<uint8_t>& LastRodaDubSilence();

// The alignment driver: the alignment context, the presets and the algorithm dispatcher.
#include "align/Align.h"

#include <cstring>
#include <memory>

#include "align/AutoWaypoints.h"
#include "align/FilterBuffer.h"
#include "align/Tas.h"
#include "align/TwoPassSetup.h"
#include "align/TwoPassTracer.h"
#include "align/WarpPathOutput.h"
#include "fileio/CAudioFile.h"
#include "fileio/CFileName.h"
#include "core/ErrorCodes.h"
#include "utils/Containers.h"
#include "core/Units.h"

namespace {

// Turns a preset number into a full parameter block and runs either an alignment or a waypoint
// proposal with it. InitAlign stores the caller's pointers in one module-level context, which
// Align and AlignWaypoints then read, so it has to run first and only one alignment can be set up
// at a time. Align goes through tas, which loads and checks the features and then branches to the
// beam search or the two-pass tracer. AlignWaypoints goes through TasGenerateWaypoints, which
// opens the audio copies and calls the waypoint finder.
constexpr float kTransientSensitivity = 60.0f;

// The alignment context: what InitAlign recorded for the next Align / AlignWaypoints.
struct AlignContext {
    CFilterFile const* guide = nullptr;
    CFilterFile const* dub = nullptr;
    CPitchFile* guidePitch = nullptr;
    CPitchFile* dubPitch = nullptr;
    CTransientFile* transients = nullptr;
    float transientSensitivity = kTransientSensitivity;
    CPathFile* path = nullptr;
    CFileName* dubCopy = nullptr;
    CFileName* guideCopy = nullptr;
    GuideMap const* guideMap = nullptr;
    CRodaWaypoints* waypoints = nullptr;
    CRodaAlignedRegions* regions = nullptr;
    // Refilled from the preset by both Align and AlignWaypoints, so a setting changed here between
    // calls does not last into the next one.
    TAS_parameter_block block{};
} context;

// While this is null, TasGenerateWaypoints falls back to TasAutoWaypoints.
TasAutoWaypointsFunction autoWaypointFinder = nullptr;

// Index of step (m, l) inside a group of step-cost overrides.
int OverrideIndex(int m, int l) {
    for (int i = 0; i < 10; ++i)
        if (kStepOverrideOrder[i][0] == m && kStepOverrideOrder[i][1] == l) return i;
    // Equal steps such as (1, 1) are not in the list and end here, while (3, 2) gives 8.
    return -1;
}

// The index is used unchecked, so (m, l) must be one of the ten pairs in kStepOverrideOrder and
// table must be 0..3.
void SetOverride(TAS_parameter_block* block, int table, int m, int l, float cost) {
    block->stepCostOverrides[table][OverrideIndex(m, l)] = cost;
}

void LoadDefaults(TAS_parameter_block* b) {
    // Clears what an earlier preset left in a reused block, including its name and the byte
    // switches that are not set below.
    std::memset(b, 0, sizeof(*b));
    b->classDistance = 0;
    // Slots 1 and 3 (110 and 80) are the two that presets 1..5 replace.
    const int32_t derivative[5] = {30, 110, 30, 80, 0};
    const int32_t beginning[7] = {75, 45, 25, 30, 2, 15, 40};
    std::memcpy(b->derivative, derivative, sizeof(derivative));
    std::memcpy(b->beginning, beginning, sizeof(beginning));
    b->silencePruning = 5;
    b->pruning[0] = 100;
    b->pruning[1] = 800;
    b->start = 5;
    b->weighting = 3;
    b->macro[0] = 6;
    b->macro[1] = 6;
    b->modelSwitch = 1;
    const int32_t tableA[4] = {9, 1, 1, 1};
    const int32_t tableB[4] = {5, 0, 0, 0};
    std::memcpy(b->modelTableA, tableA, sizeof(tableA));
    std::memcpy(b->modelTableB, tableB, sizeof(tableB));
    b->distanceMeasure = 0;
    b->useTransients = 0;
    b->beamSearch = 0;

    // Beam-search fields: -1 selects the aligner's built-in default.  The byte switches stay 0.
    b->maxDubStep = -1;
    b->maxGuideStep = -1;
    b->candidatePositions = -1;
    b->nodePool = -1;
    b->beamWidth = -1.0f;
    b->maxHypotheses = -1;
    // With -1 everywhere the step tables hold unchanged; ApplyBeamPreset then overrides single
    // steps for presets 6 and 10 only.
    for (auto& group : b->stepCostOverrides)
        for (float& cost : group) cost = -1.0f;
    b->pinWeight = -1.0f;
    b->distanceWeight = -1.0f;
    b->maxLead = 20000;
    b->stepCostWeight = -1.0f;
    b->bandsUsed = -1;
    b->spareInteger = -1;
    b->meanLevelAnalysis = -1.0f;
    // A real value rather than -1, so it replaces the aligner's built-in 15. ApplyBeamPreset
    // leaves it alone, so it holds for all beam presets.
    b->classMismatchPenalty = 40.0f;
    b->spareFloat1 = 5.0f;
    for (float& w : b->bandWeights) w = -1.0f;
    for (float& v : b->spareBandValues1) v = -1.0f;
    b->spareFloat2 = -1.0f;
    for (float& v : b->spareBandValues2) v = -1.0f;
    b->distanceCap = -1.0f;
    b->trimMargin = -1;
    b->minQuietRun = -1;
    b->chunkLength = -1;
    for (float& t : b->quietThresholds) t = -1.0f;
    b->quietVotes = -1;
    for (float& m : b->activeMargins) m = -1.0f;
    b->activeRun = -1;
    // TasAutoWaypoints reads these two as its offset limits. Being non-negative they win over its
    // own fallbacks of 200 and 100: a pair's start is accepted when its offset from the expected
    // one lies strictly between -100 and 100 frames.
    b->autoWaypointLimits[0] = 100;
    b->autoWaypointLimits[1] = 100;
    b->autoWaypointFactors[0] = 1.0f;
    b->autoWaypointFactors[1] = 2.0f;
}

// Holds only what varies between the beam presets; ApplyBeamPreset sets the shared values itself.
// The rows for 6 and 10 differ in name alone, and their opposite behaviour comes from the
// step-cost overrides.
struct BeamPreset {
    const char* name;
    int32_t step;
    float beamWidth;
    float pinWeight;
    float stepCostWeight;
    int32_t maxLead;
    uint8_t statisticsFile;
};

// Presets 6..10.
constexpr BeamPreset kBeamPresets[5] = {
    {"Roda Max Compression", 4, 20000.0f, 50.0f, 150.0f, 10000, 0},
    {"Roda Low Flexibility", 2, 15000.0f, 20.0f, 250.0f, 400, 1},
    {"Roda Normal Flexibility", 3, 30000.0f, 20.0f, 150.0f, 10000, 0},
    {"Roda High Flexibility", 5, 30000.0f, 70.0f, 130.0f, 10000, 0},
    {"Roda Max Expansion", 4, 20000.0f, 50.0f, 150.0f, 10000, 0},
};

// Expects a block already filled by LoadDefaults and a preset in 6..10, since the table row is
// preset - 6: preset 8 reads row 2, "Roda Normal Flexibility".
void ApplyBeamPreset(TAS_parameter_block* b, TASPreset preset) {
    const BeamPreset& p = kBeamPresets[preset - 6];
    // Copies at most 63 characters; the terminating NUL is there because LoadDefaults zeroed the
    // field.
    std::strncpy(b->name, p.name, sizeof(b->name) - 1);
    b->beamSearch = 1;
    b->candidatePositions = 2000;
    b->bandsUsed = 4;
    b->meanLevelAnalysis = 0.0f;
    b->distanceCap = 100000.0f;
    // This is also the switch AlignWaypoints tests, so without it no waypoints would be proposed.
    b->waypointOffsets = 1;
    b->trimMargin = 60;
    // TasAutoWaypoints uses this value too, as the quiet run that separates voice blocks, in place
    // of its fallback of 20.
    b->minQuietRun = 25;
    b->distanceWeight = 3.5f;
    b->maxDubStep = p.step;
    b->maxGuideStep = p.step;
    b->beamWidth = p.beamWidth;
    b->pinWeight = p.pinWeight;
    b->stepCostWeight = p.stepCostWeight;
    b->maxLead = p.maxLead;
    b->writeStatisticsFile = p.statisticsFile;

    if (preset == 6) {
        // Max Compression: slow Dub movement (holding the Dub back) costs more.
        SetOverride(b, 0, 1, 2, 6.0f);
        // The cost grows by 6 for each further Guide frame spanned by a single Dub frame: 6, 12,
        // 18.
        SetOverride(b, 0, 1, 3, 12.0f);
        SetOverride(b, 0, 1, 4, 18.0f);
        SetOverride(b, 0, 3, 2, 5.0f);
        // The other three class tables share one set of costs, half of table 0's for the (1, l)
        // steps: 3, 6, 9.
        for (int t = 1; t <= 3; ++t) {
            SetOverride(b, t, 1, 2, 3.0f);
            SetOverride(b, t, 1, 3, 6.0f);
            SetOverride(b, t, 1, 4, 9.0f);
            SetOverride(b, t, 2, 3, 4.0f);
        }
    } else if (preset == 10) {
        // Max Expansion: fast Dub movement (skipping Dub frames) costs more.
        SetOverride(b, 0, 2, 1, 6.0f);
        SetOverride(b, 0, 2, 3, 5.0f);
        SetOverride(b, 0, 3, 1, 12.0f);
        SetOverride(b, 0, 4, 1, 18.0f);
        // Mirrors the Max Compression loop with m and l exchanged, so the same costs now fall on
        // steps where the Dub advances further than the Guide.
        for (int t = 1; t <= 3; ++t) {
            SetOverride(b, t, 2, 1, 3.0f);
            SetOverride(b, t, 3, 1, 6.0f);
            SetOverride(b, t, 3, 2, 4.0f);
            SetOverride(b, t, 4, 1, 9.0f);
        }
    }
}

// Two-pass presets 1..5: second and fourth derivative settings and the second pruning setting.
constexpr int32_t kTwoPassPresets[5][3] = {
    {150, 0, 1000}, {180, 150, 800}, {150, 100, 1000}, {80, 50, 800}, {0, 150, 1000}};

}  // namespace

int32_t LoadTasPreset(TASPreset preset, TAS_parameter_block* block) {
    LoadDefaults(block);
    if (preset >= 1 && preset <= 5) {
        // Preset 3 reads row 2, so derivative becomes {30, 150, 30, 100, 0} and pruning {100,
        // 1000}. A value outside 1..10 skips both branches and keeps 110, 80 and 800.
        block->derivative[1] = kTwoPassPresets[preset - 1][0];
        block->derivative[3] = kTwoPassPresets[preset - 1][1];
        block->pruning[1] = kTwoPassPresets[preset - 1][2];
    } else if (preset >= 6 && preset <= 10) {
        ApplyBeamPreset(block, preset);
    }
    return 0;
}

// Checks nothing: a null Guide or Dub store shows up only in tas, as kStatusFeaturesUnusable, and
// a null file name only in TasGenerateWaypoints. Each call replaces the whole set of pointers, so
// none carries over from an earlier alignment.
int32_t InitAlign(CFilterFile const* guide, CFilterFile const* dub, CPitchFile* guidePitch, CPitchFile* dubPitch,
                  CTransientFile* transients, CPathFile* path, CFileName* dubCopy, CFileName* guideCopy,
                  CRodaWaypoints* waypoints, CRodaAlignedRegions* regions, GuideMap const* guideMap) {
    context.guide = guide;
    context.dub = dub;
    context.guidePitch = guidePitch;
    context.dubPitch = dubPitch;
    context.transients = transients;
    context.transientSensitivity = kTransientSensitivity;
    context.path = path;
    context.dubCopy = dubCopy;
    context.guideCopy = guideCopy;
    context.waypoints = waypoints;
    context.regions = regions;
    context.guideMap = guideMap;
    return 0;
}

int32_t Align(TASPreset preset, unsigned sampleRate, int guideStart, int guideEnd, int dubStart, int dubEnd) {
    LoadTasPreset(preset, &context.block);
    unsigned auxiliary = 0;
    // Must start at 0, because tas writes it only on its own failures and, after the two-pass
    // tracer, reads it to decide whether to save the path.
    unsigned status = 0;
    // The region list of the context is not handed to the algorithm.
    tas(&context.block, sampleRate / ds::kFramesPerSecond, sampleRate, guideStart, guideEnd, dubStart, dubEnd, context.guide,
        context.dub, context.guidePitch, context.dubPitch, context.transients, context.transientSensitivity,
        context.path, &auxiliary, context.waypoints, nullptr, &status);
    return static_cast<int32_t>(status);
}

// Works without a preceding Align, as it loads the preset itself. Align hands the same waypoint
// list to the beam search, so call this first if the proposals are to guide it.
int32_t AlignWaypoints(TASPreset preset, unsigned /*sampleRate*/, int guideStart, int guideEnd, int dubStart,
                       int dubEnd) {
    LoadTasPreset(preset, &context.block);
    if (!context.block.waypointOffsets) return 0;
    // The finder takes start and length, Dub before Guide, so the end frames are exclusive: 100 to
    // 600 becomes a length of 500.
    return TasGenerateWaypoints(&context.block, context.dubCopy, context.guideCopy, dubStart, guideStart,
                                dubEnd - dubStart, guideEnd - guideStart, context.guideMap, context.waypoints);
}

int32_t checkabort() { return 0; }

// The finder stays in force for all later calls; passing null restores TasAutoWaypoints.
void SetTasAutoWaypointsFunction(TasAutoWaypointsFunction finder) { autoWaypointFinder = finder; }

int32_t TasGenerateWaypoints(TAS_parameter_block* block, CFileName* dubAudio, CFileName* guideAudio, int dubStart,
                             int guideStart, int dubLength, int guideLength, GuideMap const* guideMap,
                             CRodaWaypoints* waypoints) {
    if (!dubAudio || !guideAudio) return kStatusAudioFileUnavailable;
    std::unique_ptr<CAudioFile> dub(CAudioFile::CreateFromFile(*dubAudio, nullptr, false));
    std::unique_ptr<CAudioFile> guide(CAudioFile::CreateFromFile(*guideAudio, nullptr, false));
    int32_t status = 0;
    if (!dub || !guide) {
        status = kStatusAudioFileUnavailable;
    } else {
        // The Guide's rate converts the Dub positions as well, so both copies must share one
        // sample rate. At 48000 Hz and 100 frames per second a frame is 480 samples, and start
        // frame 250 becomes sample 120000.
        const long samplesPerFrame = guide->GetSampleRate() / ds::kFramesPerSecond;
        TasAutoWaypointsFunction finder = autoWaypointFinder ? autoWaypointFinder : &TasAutoWaypoints;
        status = finder(block, dub.get(), guide.get(), dubStart * samplesPerFrame,
                                    guideStart * samplesPerFrame, dubLength * samplesPerFrame,
                                    guideLength * samplesPerFrame, guideMap, waypoints);
    }
    // Reached also when only one of the two files opened, hence the separate tests. The objects
    // themselves are deleted on return.
    if (dub) dub->Close(0);
    if (guide) guide->Close(0);
    return status;
}

namespace {

// Digital silence gives every band of every frame one and the same value (the bottom of the level
// range, wherever the store's normalisation puts it).  A selection in which no frame rises above
// that has nothing to align: placing the Dub against it would report success for a meaningless
// result.  which: 1 Guide, 2 Dub.
bool HasActiveFrame(int2Vector& features, int bands, int frames, int which) {
    if (frames <= 0 || bands <= 0) return false;
    // Frames and bands count from 1. fb_index is not given the band count, so init_fb_index must
    // have run before.
    int lowest = features[fb_index(1, 1, which)];
    bool varies = false;
    for (int f = 1; f <= frames; ++f)
        for (int b = 1; b <= bands; ++b) {
            const int v = features[fb_index(f, b, which)];
            if (v != lowest) varies = true;
            if (v < lowest) lowest = v;
        }
    // True as soon as one value differs from the first, in any band or frame: 5, 5, 5 gives false,
    // while 5, 5, 9 and 5, 5, 3 give true.
    return varies;
}

}  // namespace

// Buffers are locked in stages, and each early return unlocks exactly those locked so far. A new
// exit must do the same.
void tas(TAS_parameter_block* block, unsigned samplesPerFrame, unsigned sampleRate, int /*guideStart*/,
         int /*guideEnd*/, int /*dubStart*/, int /*dubEnd*/, CFilterFile const* guide, CFilterFile const* dub,
         CPitchFile const* guidePitch, CPitchFile const* dubPitch, CTransientFile const* transients,
         float transientSensitivity, CPathFile* path, unsigned* auxiliary, CRodaWaypoints* waypoints,
         CRodaAlignedRegions* regions, unsigned* status) {
    if (!guide || !dub) {
        *status = kStatusFeaturesUnusable;
        return;
    }
    int2Vector features(1, kFeatureBufferSize);
    if (!features.Lock()) {
        *status = ds::kStatusNoMemory;
        return;
    }
    int bands = 0;
    int guideFrames = 0;
    int dubFrames = 0;
    int32_t result = LoadFilterBuffer(&features, guide, dub, &bands, &guideFrames, &dubFrames);
    if (result != 0) {
        features.Unlock();
        *status = static_cast<unsigned>(result);
        return;
    }
    // Has to follow LoadFilterBuffer, which supplies the band count, and precede HasActiveFrame,
    // which indexes through fb_index.
    init_fb_index(bands);
    // Kept in a variable because it also picks the error code: when both takes are silent, the
    // Guide is the one reported.
    const bool guideActive = HasActiveFrame(features, bands, guideFrames, 1);
    if (!guideActive || !HasActiveFrame(features, bands, dubFrames, 2)) {
        features.Unlock();
        *status = guideActive ? ds::kStatusNoDubSignal : ds::kStatusNoGuideSignal;
        return;
    }
    // LoadDefaults sets the switch to 0 and no preset raises it, so a transient file given to
    // InitAlign is dropped here for every alignment started by Align.
    if (block->useTransients == 0) transients = nullptr;

    if (block->beamSearch) {
        init_dump_path(0, dubFrames);
        // Takes the Dub count before the Guide count, the reverse of init_tas_data and itwp. It
        // writes path and status itself, so nothing is saved afterwards.
        align_using_roda(block, sampleRate, bands, dubFrames, guideFrames, &features, transientSensitivity, path,
                         guidePitch, dubPitch, transients, auxiliary, waypoints, regions, status);
        features.Unlock();
        return;
    }

    int2Vector pathBuffer(0, kPathBufferSize);
    int2Space3 space(1, 150, 1, 4, 1, 2);
    if (!pathBuffer.Lock()) {
        features.Unlock();
        *status = ds::kStatusNoMemory;
        return;
    }
    if (!space.Lock()) {
        pathBuffer.Unlock();
        features.Unlock();
        *status = ds::kStatusNoMemory;
        return;
    }
    // itwp receives neither the block nor the work space, so this call must come before it, and
    // space must stay locked until itwp has returned.
    init_tas_data(block, samplesPerFrame, sampleRate, &space, bands, block->distanceMeasure, guideFrames, dubFrames,
                  auxiliary);
    // The tracer fills the path buffer; only a complete path reaches the path file.
    itwp(&features, &pathBuffer, transients, guideFrames, dubFrames, status);
    // A tracer failure is kept as it is; otherwise the result of saving becomes the status, so a
    // path that could not be stored is reported too.
    if (*status == 0) *status = static_cast<unsigned>(SaveWarpPath(&pathBuffer, path, dubFrames));
    space.Unlock();
    pathBuffer.Unlock();
    features.Unlock();
}

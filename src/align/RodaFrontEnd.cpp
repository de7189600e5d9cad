// The beam-search front end: prepares the signal records of both signals, trims their leading
// silence, drives the search in chunks of Guide frames and writes the warp path.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "align/FilterBuffer.h"
#include "align/Roda.h"
#include "lists/RodaLists.h"
#include "align/SignalTracks.h"
#include "align/Tas.h"
#include "core/Progress.h"
#include "core/ErrorCodes.h"
#include "lists/PathFile.h"
#include "utils/Containers.h"

namespace {

using camalg::roda_signal;

std::atomic<bool> gLevelThreads{true};

// Working values of one run, from the parameter block or their defaults.
struct FrontEndSettings {
    int bandsUsed = 4;
    int chunk = 200;
    int quietVotes = 2;
    int minQuietRun = 100;
    int activeRun = 5;
    int trimMargin = 50;
    int quietThresholds[4] = {1, 2, 3, 4};
    float activeMargins[4] = {3.0f, 3.0f, 3.0f, 3.0f};
    bool meanLevelAnalysis = false;
};

FrontEndSettings ReadSettings(const TAS_parameter_block& b, int bands) {
    FrontEndSettings s;
    s.bandsUsed = b.bandsUsed >= 0 ? std::min(bands, b.bandsUsed) : bands;
    if (b.chunkLength >= 0) s.chunk = static_cast<int>(std::min<int64_t>(b.chunkLength, 1 << 30));
    if (b.quietVotes >= 0) s.quietVotes = b.quietVotes;
    if (b.minQuietRun >= 0) s.minQuietRun = b.minQuietRun;
    if (b.activeRun >= 0) s.activeRun = b.activeRun;
    if (b.trimMargin >= 0) s.trimMargin = static_cast<int>(std::min<int64_t>(b.trimMargin, 1 << 30));
    for (int i = 0; i < 4; ++i) {
        if (b.quietThresholds[i] >= 0) s.quietThresholds[i] = static_cast<int>(b.quietThresholds[i]);
        if (b.activeMargins[i] >= 0) s.activeMargins[i] = b.activeMargins[i];
    }
    s.meanLevelAnalysis = b.meanLevelAnalysis > 0;
    return s;
}

// Copies every block field that is not negative into the search parameters.
void ApplyBlockToParameters(const TAS_parameter_block& b, int bandsUsed, camalg::params& p) {
    if (b.beamWidth >= 0) p.beam_width = b.beamWidth;
    if (b.maxHypotheses >= 0) p.max_hypotheses = b.maxHypotheses;
    camalg::apply_step_overrides(p, b.stepCostOverrides);
    p.hard_pins = b.hardPins != 0;
    if (b.pinWeight >= 0) p.pin_weight = b.pinWeight;
    if (b.distanceWeight >= 0) p.distance_weight = b.distanceWeight;
    if (b.maxLead >= 0) p.max_lead = b.maxLead;
    p.penalise_beyond_lead = b.penaliseBeyondLead != 0;
    if (b.stepCostWeight >= 0) p.step_cost_weight = b.stepCostWeight;
    p.bands_compared = bandsUsed;
    if (b.spareInteger >= 0) p.spare_integer = b.spareInteger;
    if (b.meanLevelAnalysis >= 0) p.mean_level_analysis = b.meanLevelAnalysis;
    if (b.classMismatchPenalty >= 0) p.class_mismatch_penalty = b.classMismatchPenalty;
    if (b.spareFloat1 >= 0) p.spare_float1 = b.spareFloat1;
    for (int i = 0; i < 4; ++i) {
        if (b.bandWeights[i] >= 0) p.band_weights[i] = b.bandWeights[i];
        if (b.spareBandValues1[i] >= 0) p.spare_band_values1[i] = b.spareBandValues1[i];
        if (b.spareBandValues2[i] >= 0) p.spare_band_values2[i] = b.spareBandValues2[i];
    }
    if (b.spareFloat2 >= 0) p.spare_float2 = b.spareFloat2;
    if (b.distanceCap >= 0) p.distance_cap = b.distanceCap;
    p.record_statistics = b.recordStatistics != 0;
    p.write_dump = b.writeSearchDump != 0;
    p.write_statistics = b.writeStatisticsFile != 0;
}

// Band values and mean level of every frame of one stream of the interleaved buffer.
void FillRecords(std::vector<roda_signal>& records, const int2Vector& features, int which, int bandsUsed) {
    for (size_t f = 0; f < records.size(); ++f) {
        roda_signal& r = records[f];
        int sum = 0;
        for (int b = 0; b < bandsUsed; ++b) {
            const int v = features[fb_index(static_cast<int>(f) + 1, b + 1, which)];
            r.value[b] = static_cast<int16_t>(v);
            sum += v;
        }
        r.mean_level = static_cast<int16_t>(bandsUsed > 0 ? sum / bandsUsed : 0);
        r.pitch = 0.0f;
    }
}

// One sequence whose noise floor and signal level are measured: the mean level (band -1) or a
// band of one take's records.
struct LevelTask {
    std::vector<roda_signal>* records = nullptr;
    int band = -1;
    std::vector<int> floors, levels;
    int failed = 0;
    std::exception_ptr error;

    void Measure() {
        try {
            std::vector<int> values(records->size());
            for (size_t f = 0; f < values.size(); ++f)
                values[f] = band < 0 ? int((*records)[f].mean_level) : int((*records)[f].value[band]);
            failed = signal_tracks::FloorAndSignalLevel(values, &floors, &levels);
        } catch (...) {
            error = std::current_exception();
        }
    }
    void Store() const {
        for (size_t f = 0; f < records->size(); ++f) {
            roda_signal& r = (*records)[f];
            if (band < 0) {
                r.mean_floor = static_cast<int16_t>(floors[f]);
                r.mean_siglev = static_cast<int16_t>(levels[f]);
            } else {
                r.floor[band] = static_cast<int16_t>(floors[f]);
                r.siglev[band] = static_cast<int16_t>(levels[f]);
            }
        }
    }
};

// Noise floors and signal levels of every band (and of the mean level when asked) of the Dub and
// the Guide.  Each sequence is measured on its own, so all of them are measured at the same time,
// each on a thread (the first on the calling one); the results are stored and checked in the
// order of one thread: the Dub before the Guide, the mean level before the bands, the first
// failure being the result.
int32_t MeasureLevels(std::vector<roda_signal>& dub, std::vector<roda_signal>& guide, const FrontEndSettings& s) {
    std::vector<LevelTask> tasks;
    for (auto* records : {&dub, &guide}) {
        if (s.meanLevelAnalysis) tasks.push_back(LevelTask{records, -1, {}, {}, 0, nullptr});
        for (int b = 0; b < s.bandsUsed; ++b) tasks.push_back(LevelTask{records, b, {}, {}, 0, nullptr});
    }
    std::vector<std::thread> threads;
    for (size_t i = 1; gLevelThreads && i < tasks.size(); ++i) {
        try {
            threads.emplace_back([&tasks, i] { tasks[i].Measure(); });
        } catch (const std::system_error&) {
            break;  // the rest on this thread
        }
    }
    tasks.empty() ? void() : tasks[0].Measure();
    for (size_t i = threads.size() + 1; i < tasks.size(); ++i) tasks[i].Measure();
    for (std::thread& t : threads) t.join();
    for (const LevelTask& t : tasks) {
        if (t.error) std::rethrow_exception(t.error);
        if (t.failed == 1) return ds::kStatusNoDubSignal;   // 2807
        if (t.failed == 2) return ds::kStatusNoDubSignal2;  // 2809
        t.Store();
    }
    return 0;
}

void ClassifyRecords(std::vector<roda_signal>& records, const FrontEndSettings& s) {
    std::vector<uint8_t> quiet(records.size());
    for (size_t f = 0; f < records.size(); ++f) {
        const roda_signal& r = records[f];
        int count = r.pitch == 0.0f ? 1 : 0;
        for (int b = 0; b < s.bandsUsed; ++b)
            if (r.value[b] < r.floor[b] + s.quietThresholds[b]) ++count;
        quiet[f] = count >= s.quietVotes;
    }
    const std::vector<int32_t> classes = signal_tracks::ClassifyFrames(quiet, s.minQuietRun);
    for (size_t f = 0; f < records.size(); ++f) records[f].cls = classes[f];
}

// First frame before the first run of active frames (at least 0), or -1 without such a run.
int StartEstimate(const std::vector<roda_signal>& records, const FrontEndSettings& s) {
    std::vector<uint8_t> active(records.size());
    for (size_t f = 0; f < records.size(); ++f) {
        int bandsActive = 0;
        for (int b = 0; b < s.bandsUsed; ++b)
            if (records[f].value[b] > records[f].floor[b] + s.activeMargins[b]) ++bandsActive;
        active[f] = bandsActive >= 2;
    }
    const int first = signal_tracks::FirstActiveRun(active, s.activeRun);
    return first < 0 ? -1 : std::max(0, first - 1);
}

int32_t SearchFailure(int result) {
    const int flags = -result;
    if (flags & camalg::kRodaFlagNoLiveHypothesis) return ds::kStatusNoPath;  // 2815
    if (flags & camalg::kRodaFlagPoolExhausted) return kStatusPoolExhausted;   // 2816
    return kStatusSearchFailed;                                                // 2920
}

// Appends the emitted Dub positions (relative to the Dub trim) as signed path entries.
class PathWriter {
public:
    PathWriter(CPathFile* path, const std::vector<roda_signal>& dub, int dubTrim)
        : m_path(path), m_dub(dub), m_trim(dubTrim), m_next(path->GetEntries()) {}

    void WriteLeading(int count) {
        std::vector<int> entries(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) entries[static_cast<size_t>(i)] = -(i + 1);
        Append(entries.data(), count);
    }
    void WritePositions(std::vector<int>& positions, int count) {
        for (int i = 0; i < count; ++i) {
            const int frame = positions[static_cast<size_t>(i)] + m_trim;
            const bool silent = frame >= 0 && frame < static_cast<int>(m_dub.size()) && m_dub[static_cast<size_t>(frame)].cls <= 3;
            positions[static_cast<size_t>(i)] = silent ? -(frame + 1) : frame + 1;
        }
        Append(positions.data(), count);
    }
    void Append(const int* values, int count) {
        if (count <= 0) return;
        m_path->Write(m_next, count, values);
        m_next += count;
    }
    int Entries() const { return m_next; }

private:
    CPathFile* m_path;
    const std::vector<roda_signal>& m_dub;
    int m_trim;
    int m_next;
};

RodaRunFigures lastFigures;
std::vector<uint8_t> lastDubSilence;

}  // namespace

const RodaRunFigures& LastRodaRunFigures() { return lastFigures; }
void SetRodaLevelThreads(bool on) { gLevelThreads = on; }
const std::vector<uint8_t>& LastRodaDubSilence() { return lastDubSilence; }

namespace {

// The signal records of both takes, classified, and where their signals start.
struct RodaTakes {
    std::vector<roda_signal> guide, dub;
    int guideEstimate = 0, dubEstimate = 0;  // signal starts, frames
    int guideTrim = 0, dubTrim = 0;          // leading frames left out of the search
};

// Step 0: the search object, with every block setting that is not left at -1.  0 or a status.
int32_t OpenSearch(const TAS_parameter_block& block, const FrontEndSettings& s, camalg::CRoda& roda) {
    const auto orDefault = [](int64_t value, int fallback) {
        return value >= 0 ? static_cast<int>(std::min<int64_t>(value, 1 << 30)) : fallback;
    };
    const int32_t result = roda.init(orDefault(block.candidatePositions, 1000), orDefault(block.maxDubStep, 4),
                                     orDefault(block.maxGuideStep, 4), orDefault(block.nodePool, 3500000));
    if (result != 0) return result;
    ApplyBlockToParameters(block, s.bandsUsed, roda.parameters());
    return 0;
}

// The figures of the run that the starts give (read back by the tests and the benchmarks).
void RecordStarts(const RodaTakes& takes, int guideFrames, int dubFrames) {
    lastFigures.guideFrames = guideFrames;
    lastFigures.dubFrames = dubFrames;
    lastFigures.dubTrim = takes.dubTrim;
    lastFigures.guideTrim = takes.guideTrim;
    lastFigures.guideStartEstimate = takes.guideEstimate;
    lastFigures.dubStartEstimate = takes.dubEstimate;
}

// Step 1: signal records, band statistics (the Dub first), frame classes and protection flags
// (in the lists' own frame numbers; no transient files exist in this system).  0 or a status.
int32_t PrepareTakes(const FrontEndSettings& s, const int2Vector& features, int guideFrames, int dubFrames,
                     CRodaAlignedRegions* regions, RodaTakes& takes) {
    takes.guide.resize(static_cast<size_t>(guideFrames));
    takes.dub.resize(static_cast<size_t>(dubFrames));
    std::memset(takes.guide.data(), 0, takes.guide.size() * sizeof(roda_signal));
    std::memset(takes.dub.data(), 0, takes.dub.size() * sizeof(roda_signal));
    FillRecords(takes.guide, features, kGuideStream, s.bandsUsed);
    FillRecords(takes.dub, features, kDubStream, s.bandsUsed);
    const int32_t result = MeasureLevels(takes.dub, takes.guide, s);
    if (result != 0) return result;
    ClassifyRecords(takes.dub, s);
    ClassifyRecords(takes.guide, s);
    if (regions)
        for (int f = 0; f < dubFrames; ++f) takes.dub[static_cast<size_t>(f)].is_protected = !regions->CheckDub(f);
    return 0;
}

// Step 2: the signal starts and the leading trims.  0, or 2804 when the Dub has no start.
int32_t FindStarts(const FrontEndSettings& s, const CRodaAlignedRegions* regions, RodaTakes& takes) {
    takes.guideEstimate = std::max(0, StartEstimate(takes.guide, s));
    takes.dubEstimate = 0;
    if (!regions || !regions->HasAlignedRegions()) {
        takes.dubEstimate = StartEstimate(takes.dub, s);
        if (takes.dubEstimate < 0) return ds::kStatusNoDubStart;  // 2804
    }
    takes.dubTrim = std::max(0, takes.dubEstimate - s.trimMargin);
    takes.guideTrim = std::min(std::max(0, takes.guideEstimate - s.trimMargin), takes.dubTrim);
    return 0;
}

// Step 3: the search over the trimmed takes, chunk by chunk with a cancellation check before
// each, then what the search still holds.  0 or a status.
unsigned RunSearch(camalg::CRoda& roda, const FrontEndSettings& s, const RodaTakes& takes, int guideFrames,
                   PathWriter& writer) {
    std::vector<int> out(static_cast<size_t>(s.chunk));
    AppProgress.SetSteps(guideFrames);
    for (int r = takes.guideTrim; r < guideFrames;) {
        if (AppProgress.IsCancel(r)) return ds::kStatusCancelled;
        int done = 0;
        int written = 0;
        const int flags = roda.proc_frames(takes.guide.data() + r, std::min(s.chunk, guideFrames - r), done,
                                           out.data(), s.chunk, written);
        if (flags < 0) return static_cast<unsigned>(SearchFailure(flags));
        writer.WritePositions(out, written);
        r += done;
        if (flags & camalg::kRodaFlagSearchOver) break;
        if (done <= 0) return kStatusSearchFailed;  // a search that makes no progress would never end
    }
    for (;;) {
        int written = 0;
        const int flushed = roda.flush(out.data(), s.chunk, written);
        if (flushed < 0) return static_cast<unsigned>(SearchFailure(flushed));
        writer.WritePositions(out, written);
        if (flushed != 2) break;
    }
    return 0;
}

// Step 4: the Dub's tail past the path's last frame, unwarped and voiced.
void AppendDubTail(CPathFile* path, PathWriter& writer, int dubFrames) {
    int last = 0;
    if (writer.Entries() > 0 && path->Read(writer.Entries() - 1, 1, &last) == 1) last = std::abs(last);
    if (last < dubFrames) {
        std::vector<int> tail(static_cast<size_t>(dubFrames - last));
        for (size_t j = 0; j < tail.size(); ++j) tail[j] = last + 1 + static_cast<int>(j);
        writer.Append(tail.data(), static_cast<int>(tail.size()));
    }
}

// Step 5, the plausibility of the start: with much more lead-in before the Guide than before the
// Dub, true when the path reaches voiced Dub frames well before the Guide's voice begins.
bool StartLooksEarly(const RodaTakes& takes, CPathFile* path, const PathWriter& writer, int guideFrames) {
    if (!(takes.guideEstimate - takes.dubEstimate > std::min(4 * takes.dubEstimate, 150))) return false;
    std::vector<int> entries(static_cast<size_t>(writer.Entries()));
    path->Read(0, writer.Entries(), entries.data());
    int firstVoiced = 0;
    for (size_t k = 1; k < entries.size(); ++k)
        if (entries[k] > 0 && entries[k - 1] > 0) {
            firstVoiced = static_cast<int>(k);
            break;
        }
    int firstGuideVoice = 0;
    for (int f = 0; f < guideFrames; ++f)
        if (takes.guide[static_cast<size_t>(f)].cls > 3) {
            firstGuideVoice = f;
            break;
        }
    return firstGuideVoice - firstVoiced >= 50;
}

}  // namespace

void align_using_roda(TAS_parameter_block* block, unsigned sampleRate, int bands, int dubFrames, int guideFrames,
                      int2Vector* features, float /*transientSensitivity*/, CPathFile* path,
                      CPitchFile const* /*guidePitch*/, CPitchFile const* /*dubPitch*/,
                      CTransientFile const* /*transients*/, unsigned* aux, CRodaWaypoints* waypoints,
                      CRodaAlignedRegions* regions, unsigned* status) {
    lastFigures = RodaRunFigures{};
    lastDubSilence.clear();
    const FrontEndSettings s = ReadSettings(*block, bands);
    const int32_t featureCount = features ? features->Size() : 0;
    if (dubFrames <= 0 || guideFrames <= 0 || sampleRate == 0 || s.bandsUsed < 1 || s.bandsUsed > 4 || !aux ||
        !path || featureCount < std::max(dubFrames, guideFrames) || s.chunk < 1) {
        *status = kStatusBadAlignArguments;
        return;
    }
    *aux = 0;
    *status = 0;
    if (!features->Lock()) {
        *status = ds::kStatusNoMemory;
        return;
    }
    struct Unlocker {
        int2Vector* v;
        ~Unlocker() { v->Unlock(); }
    } unlocker{features};

    camalg::CRoda roda;
    int32_t result = OpenSearch(*block, s, roda);
    if (result != 0) {
        *status = static_cast<unsigned>(result);
        return;
    }
    RodaTakes takes;
    result = PrepareTakes(s, *features, guideFrames, dubFrames, regions, takes);
    if (result != 0) {
        *status = static_cast<unsigned>(result);
        return;
    }
    lastDubSilence.resize(takes.dub.size());
    for (size_t f = 0; f < takes.dub.size(); ++f) lastDubSilence[f] = takes.dub[f].cls <= 3;
    result = FindStarts(s, regions, takes);
    if (result != 0) {
        *status = static_cast<unsigned>(result);
        return;
    }
    RecordStarts(takes, guideFrames, dubFrames);

    // The lists answer in trimmed frame numbers from here on.
    if (regions) regions->SetOffsets(takes.dubTrim, takes.guideTrim);
    if (waypoints && block->waypointOffsets) waypoints->SetOffsets(takes.dubTrim, takes.guideTrim);

    // Start the search over the trimmed Dub.
    int searchFrames = 0;
    result = roda.reset(takes.dub.data() + takes.dubTrim, dubFrames - takes.dubTrim, searchFrames, waypoints, regions);
    if (result != 0 || searchFrames != dubFrames - takes.dubTrim) {
        *status = kStatusSearchFailed;
        return;
    }

    // The trimmed Guide frames hear the first Dub frames, as silence.
    PathWriter writer(path, takes.dub, takes.dubTrim);
    writer.WriteLeading(takes.guideTrim);
    if (const unsigned searched = RunSearch(roda, s, takes, guideFrames, writer)) {
        *status = searched;
        return;
    }
    lastFigures.framesProcessed = roda.frames_processed();
    lastFigures.maxLiveHypotheses = roda.max_live_hypotheses();
    lastFigures.medianLiveHypotheses = roda.median_live_hypotheses();
    lastFigures.maxNodesInUse = roda.max_nodes_in_use();
    AppendDubTail(path, writer, dubFrames);
    if (StartLooksEarly(takes, path, writer, guideFrames)) *status = ds::kStatusAlignWarning;  // 2916
    roda.roda_free();
}

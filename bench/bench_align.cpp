// Preset 8 (beam search) and the basic presets 1..5 (two-pass tracer) on Guide / Dub pairs of
// speech-like audio of 60 s and about 5 minutes (295 s: the engine takes at most 30000 frames of
// each signal).  The signals are synthesised and analysed once per length, outside the timed
// loop; each iteration is one Align.
//
// Counters: live hypotheses per Guide frame (largest, median; for the tracer the widest live
// window), the engine's peak resident memory
// during one Align (VmHWM after resetting it; Linux only, 0 elsewhere), and the path error against
// the known time map as a sanity check.  BM_RefinePreset8 measures the optional refinement pass on
// top of preset 8's path.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "align/Align.h"
#include "align/AutoWaypoints.h"
#include "align/PathRefiner.h"
#include "lists/RodaLists.h"
#include "align/Tas.h"
#include "align/TwoPassTracer.h"
#include "align/speech_fixture.h"
#include "analysis/CFilterFile.h"
#include "common/test_wav.h"
#include "fileio/CFileName.h"
#include "lists/PathFile.h"

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

// Live heap bytes of this program's C++ allocations and their peak, so that the memory a stage
// needs on top of what is already held can be measured exactly (resident-set figures would hide it
// behind memory the allocator reuses).  The replacements pair malloc with free behind operator new
// and delete; the compiler sees both sides inlined and would warn about a mismatch that is not one.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace heap {
std::atomic<int64_t> live{0};
std::atomic<int64_t> peak{0};
void Add(void* p) {
    if (!p) return;
    const int64_t now = live += static_cast<int64_t>(malloc_usable_size(p));
    int64_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
}
void Remove(void* p) {
    if (p) live -= static_cast<int64_t>(malloc_usable_size(p));
}
}  // namespace heap

void* operator new(size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    heap::Add(p);
    return p;
}
void operator delete(void* p) noexcept {
    heap::Remove(p);
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    heap::Remove(p);
    std::free(p);
}

namespace {

using namespace alignfix;

constexpr int kRate = 32000;  // a whole number of samples per 10 ms frame

struct BenchPair {
    Timing guideTiming, dubTiming;
    CFilterFile guide{48000}, dub{48000};
    std::string guideWav, dubWav;  // the rendered audio, as the process object's copies hold it
    ~BenchPair() {
        if (!guideWav.empty()) ::unlink(guideWav.c_str());
        if (!dubWav.empty()) ::unlink(dubWav.c_str());
    }
};

// Writes 24-bit mono samples to a new temporary file; returns its name.
std::string WriteTemporaryWav(const std::vector<int>& samples) {
    const char* folder = std::getenv("TMPDIR");
    std::string name = std::string(folder && *folder ? folder : "/tmp") + "/bench_align.XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return "";
    ::close(fd);
    dstest::PcmWav wav;
    wav.rate = kRate;
    wav.bits = 24;
    wav.samples.assign(samples.begin(), samples.end());
    return dstest::WritePcmWav(name, wav) ? name : "";
}

// A pair whose Guide lasts about `seconds` (the Dub is stretched and squeezed word by word).
BenchPair* MakePair(double seconds) {
    static std::map<int, std::unique_ptr<BenchPair>> cache;
    auto& slot = cache[static_cast<int>(seconds)];
    if (slot) return slot.get();
    slot = std::make_unique<BenchPair>();
    std::vector<Word> script = MakeScript(static_cast<int>(seconds * 1.2) + 10, 5);
    Timing guide = GuideTiming(script, 0.45, 6);
    while (!guide.start.empty() && guide.start.back() + guide.duration.back() + 0.3 > seconds) {
        script.pop_back();
        guide = GuideTiming(script, 0.45, 6);
    }
    guide.total = std::min(guide.total, seconds);
    slot->guideTiming = guide;
    slot->dubTiming = DubTiming(guide, 0.8, {1.0, 1.3, 0.75, 1.15, 0.85, 1.4, 0.7}, {1.0, 1.5, 0.6, 1.2, 0.8, 0.9}, 0.4);
    const std::vector<int> guideSamples = Render(script, slot->guideTiming, kRate);
    const std::vector<int> dubSamples = Render(script, slot->dubTiming, kRate);
    Analyse(guideSamples, kRate, &slot->guide);
    Analyse(dubSamples, kRate, &slot->dub);
    slot->guideWav = WriteTemporaryWav(guideSamples);
    slot->dubWav = WriteTemporaryWav(dubSamples);
    return slot.get();
}

void ResetPeakMemory() {
    std::ofstream clear("/proc/self/clear_refs");
    if (clear) clear << "5";
}

double StatusMB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0) return std::stod(line.substr(n)) / 1024.0;
    return 0.0;
}

double PeakMemoryMB() { return StatusMB("VmHWM:"); }

void BM_AlignPreset8(benchmark::State& state) {
    BenchPair* pair = MakePair(static_cast<double>(state.range(0)));
    const int guideFrames = pair->guide.GetFrames();
    const int dubFrames = pair->dub.GetFrames();
    std::vector<int> path;
    int32_t status = 0;
    ResetPeakMemory();
    for (auto _ : state) {
        CPathFile file(12000);
        file.OpenReadWrite(nullptr);
        InitAlign(&pair->guide, &pair->dub, nullptr, nullptr, nullptr, &file, nullptr, nullptr, nullptr, nullptr,
                  nullptr);
        status = Align(8, kRate, 0, guideFrames, 0, dubFrames);
        state.PauseTiming();
        path.resize(static_cast<size_t>(file.GetEntries()));
        if (!path.empty()) file.Read(0, file.GetEntries(), path.data());
        state.ResumeTiming();
    }
    const RodaRunFigures& f = LastRodaRunFigures();
    const PathErrors e = MeasurePath(path, pair->guideTiming, pair->dubTiming, guideFrames);
    state.counters["status"] = status;
    state.counters["guide_frames"] = guideFrames;
    state.counters["max_live"] = f.maxLiveHypotheses;
    state.counters["median_live"] = f.medianLiveHypotheses;
    state.counters["max_nodes"] = f.maxNodesInUse;
    state.counters["peak_MB"] = PeakMemoryMB();
    state.counters["err_median"] = e.median;
    state.counters["err_p95"] = e.p95;
    state.counters["err_worst"] = e.worst;
}

// Proposing the automatic waypoints of a pair as the process object does: AlignWaypoints with
// preset 8 on the two audio copies (both files opened, voice detection, block shapes, the block
// matching from both ends, the proposals).  peak_MB is the process's peak resident memory from the
// first iteration on (run the 295 s case alone to see the finder's own figure); extra_MB is the
// peak of live heap memory during one proposal above what was live before it.  The proposals'
// own errors against the known time map: near_share (within 100 ms) and worst_ms.
void BM_AutoWaypoints(benchmark::State& state) {
    BenchPair* pair = MakePair(static_cast<double>(state.range(0)));
    const int guideFrames = pair->guide.GetFrames();
    const int dubFrames = pair->dub.GetFrames();
    CFileName guideCopy(pair->guideWav.c_str()), dubCopy(pair->dubWav.c_str());
    CRodaWaypoints waypoints;
    int32_t status = 0;
    int64_t extra = 0;
    ResetPeakMemory();
    for (auto _ : state) {
        state.PauseTiming();
        const int64_t before = heap::live.load();
        heap::peak = before;
        state.ResumeTiming();
        CPathFile file(12000);
        InitAlign(&pair->guide, &pair->dub, nullptr, nullptr, nullptr, &file, &dubCopy, &guideCopy, &waypoints,
                  nullptr, nullptr);
        status = AlignWaypoints(8, 0, 0, guideFrames, 0, dubFrames);
        state.PauseTiming();
        extra = std::max(extra, heap::peak.load() - before);
        state.ResumeTiming();
    }
    const AutoWaypointFigures& f = LastAutoWaypointFigures();
    int near = 0;
    double worst = 0.0;
    for (unsigned i = 0; i < waypoints.GetCount(); ++i) {
        int d = -1, g = -1;
        waypoints.GetRawWaypoint(i, &d, &g);
        const double error = std::abs(d / 100.0 - MapGuideToDub(pair->guideTiming, pair->dubTiming, g / 100.0));
        if (error <= 0.1) ++near;
        worst = std::max(worst, error * 1000.0);
    }
    state.counters["status"] = status;
    state.counters["guide_blocks"] = f.guideBlocks;
    state.counters["dub_blocks"] = f.dubBlocks;
    state.counters["matches"] = f.matches;
    state.counters["waypoints"] = static_cast<double>(waypoints.GetCount());
    state.counters["near_share"] = waypoints.GetCount() ? static_cast<double>(near) / waypoints.GetCount() : 1.0;
    state.counters["worst_ms"] = worst;
    state.counters["peak_MB"] = PeakMemoryMB();
    state.counters["extra_MB"] = static_cast<double>(extra) / (1024.0 * 1024.0);
}

// The precision aligner as the process object runs it, on top of preset 8's path (computed once,
// outside the timed loop): both selections read from the audio copies, features, the coarse-to-fine
// search, the path rewritten.  extra_MB is the peak of live heap memory during the refinement above what
// was live before it.
// range(0): seconds; range(1): 1 with the preset's step limit inside words (--refine-slope-limit).
void BM_RefinePreset8(benchmark::State& state) {
    BenchPair* pair = MakePair(static_cast<double>(state.range(0)));
    refine::RefineSettings settings;
    if (state.range(1) != 0) settings.maxStep = 3;  // preset 8's longest step
    const int guideFrames = pair->guide.GetFrames();
    const int dubFrames = pair->dub.GetFrames();
    CPathFile file(12000);
    file.OpenReadWrite(nullptr);
    InitAlign(&pair->guide, &pair->dub, nullptr, nullptr, nullptr, &file, nullptr, nullptr, nullptr, nullptr, nullptr);
    const int32_t alignStatus = Align(8, kRate, 0, guideFrames, 0, dubFrames);
    std::vector<int> presetPath(static_cast<size_t>(file.GetEntries()));
    if (!presetPath.empty()) file.Read(0, file.GetEntries(), presetPath.data());
    CFileName guideCopy(pair->guideWav.c_str()), dubCopy(pair->dubWav.c_str());
    const refine::RefineSource guideSource{&guideCopy, 0, guideFrames}, dubSource{&dubCopy, 0, dubFrames};
    refine::RefineReport report;
    int32_t status = 0;
    int64_t extra = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CPathFile path(12000);
        path.OpenReadWrite(nullptr);
        path.Write(0, static_cast<int>(presetPath.size()), presetPath.data());
        const int64_t before = heap::live.load();
        heap::peak = before;
        state.ResumeTiming();
        status = refine::RefineAlignment(guideSource, dubSource, &path, nullptr, nullptr, settings, &report);
        state.PauseTiming();
        extra = std::max(extra, heap::peak.load() - before);
        file.Delete();
        file.OpenReadWrite(nullptr);
        std::vector<int> refined(static_cast<size_t>(path.GetEntries()));
        if (!refined.empty()) path.Read(0, path.GetEntries(), refined.data());
        if (state.iterations() == 0) {
            const BoundaryFigures b =
                SummariseBoundaries(BoundaryErrorsMs(presetPath, pair->guideTiming, pair->dubTiming, guideFrames));
            const BoundaryFigures a =
                SummariseBoundaries(BoundaryErrorsMs(refined, pair->guideTiming, pair->dubTiming, guideFrames));
            state.counters["p8_within20"] = b.within20;
            state.counters["ref_within20"] = a.within20;
            state.counters["p8_worst_ms"] = b.worst;
            state.counters["ref_worst_ms"] = a.worst;
        }
        state.ResumeTiming();
    }
    state.counters["status"] = status;
    state.counters["align_status"] = alignStatus;
    state.counters["guide_frames"] = guideFrames;
    state.counters["extra_MB"] = static_cast<double>(extra) / (1024.0 * 1024.0);
    state.counters["global_factor"] = report.globalFactor;
    state.counters["speaker_warp"] = report.speakerWarp;
    state.counters["cells_M"] = static_cast<double>(report.cells) / 1e6;
}

// range(0): preset 1..5, range(1): seconds.
void BM_AlignBasicPreset(benchmark::State& state) {
    const int preset = static_cast<int>(state.range(0));
    BenchPair* pair = MakePair(static_cast<double>(state.range(1)));
    const int guideFrames = pair->guide.GetFrames();
    const int dubFrames = pair->dub.GetFrames();
    std::vector<int> path;
    int32_t status = 0;
    ResetPeakMemory();
    for (auto _ : state) {
        CPathFile file(12000);
        file.OpenReadWrite(nullptr);
        InitAlign(&pair->guide, &pair->dub, nullptr, nullptr, nullptr, &file, nullptr, nullptr, nullptr, nullptr,
                  nullptr);
        status = Align(preset, kRate, 0, guideFrames, 0, dubFrames);
        state.PauseTiming();
        path.resize(static_cast<size_t>(file.GetEntries()));
        if (!path.empty()) file.Read(0, file.GetEntries(), path.data());
        state.ResumeTiming();
    }
    const twopass::TwoPassRunFigures& f = twopass::LastTwoPassRunFigures();
    const PathErrors e = MeasurePath(path, pair->guideTiming, pair->dubTiming, guideFrames);
    state.counters["status"] = status;
    state.counters["guide_frames"] = guideFrames;
    state.counters["max_live"] = f.maxLive;
    state.counters["forced"] = f.forcedDecisions;
    state.counters["steps_per_frame"] = f.tracedFrames > 0 ? double(f.positionSteps) / f.tracedFrames : 0.0;
    state.counters["copies_per_frame"] = f.tracedFrames > 0 ? double(f.copiedEntries) / f.tracedFrames : 0.0;
    state.counters["peak_MB"] = PeakMemoryMB();
    state.counters["err_median"] = e.median;
    state.counters["err_p95"] = e.p95;
    state.counters["err_worst"] = e.worst;
}

}  // namespace

BENCHMARK(BM_AlignBasicPreset)
    ->ArgsProduct({{1, 2, 3, 4, 5}, {60, 295}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

BENCHMARK(BM_RefinePreset8)
    ->ArgsProduct({{60, 295}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_AutoWaypoints)->Arg(60)->Arg(295)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_AlignPreset8)->Arg(60)->Arg(295)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

BENCHMARK_MAIN();

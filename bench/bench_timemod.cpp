// Rendering 60 s of 48 kHz 24-bit audio along a warp path that alternately stretches and
// squeezes by 20 % (sections of half a second), mono and stereo, through TimeModEntry (the
// time-domain method) and CHarmonicTimeMod (the harmonic method); and, in the same run, the
// SoundTouch and Rubber Band command-line tools on the same input (Rubber Band with its default
// engine and with its finer engine, -3).
//
// The counter x_realtime is seconds of input rendered per second of wall time.  Peers are timed
// as whole processes (start-up, reading and writing the files), like the editor, which also
// reads and writes WAV files.  soundstretch has no tempo map: it is timed once at tempo +25 %
// (the squeeze, 0.8 x duration) and once at -16.7 % (the stretch, 1.2 x), each over the whole
// minute, and the benchmark reports their mean.  rubberband follows the same path through its
// key-frame map (--timemap), with its default engine and with its finer engine.
//
// The harmonic method is also timed stage by stage (BM_HarmonicSplit: the share of FFT,
// partial tracking, pitch estimation and synthesis), and its peak memory is measured as a whole
// process: this program re-runs itself with --render-harmonic IN OUT PATH and reads the child's
// peak resident size (BM_HarmonicPeakMemory).  BM_Ratios, last, reports the harmonic method's
// speed against both Rubber Band engines from the times measured above in the same run.  A peer
// that is not installed is skipped with a message.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "common/test_wav.h"
#include "timemod/time_mod_fixtures.h"
#include "fileio/CFileName.h"
#include "core/VAudioRegion.h"
#include "timemod/HarmonicTimeMod.h"
#include "lists/PathFile.h"
#include "timemod/TMAudio.h"
#include "timemod/TimeMod.h"

namespace {

constexpr int kRate = 48000;
constexpr int kSeconds = 60;
constexpr int kFrame = kRate / 100;
constexpr int kFrames = kSeconds * 100;

// Voiced material: a harmonic tone with vibrato whose fundamental glides between 110 and 260 Hz,
// in syllable-like bursts of about 200 ms separated by short pauses of low noise.
std::vector<double> Material() {
    const long n = static_cast<long>(kRate) * kSeconds;
    std::vector<double> x(n);
    double phase = 0.0;
    uint32_t seed = 12345;
    for (long i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double f0 = 185.0 + 75.0 * std::sin(2 * M_PI * 0.13 * t) + 6.0 * std::sin(2 * M_PI * 5.5 * t);
        phase += 2 * M_PI * f0 / kRate;
        double s = 0.0;
        for (int k = 1; k <= 8; ++k) s += std::sin(k * phase) / k;
        const double syllable = std::fmod(t, 0.25);
        const double envelope = syllable < 0.2 ? std::sin(M_PI * syllable / 0.2) : 0.0;
        seed = seed * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 2000.0;
        x[i] = 2.2e6 * envelope * s + noise;
    }
    return x;
}

struct Inputs {
    dstest::TempDir dir;
    std::string mono;
    std::string stereo;
    std::string timemap;
    std::string pathText;  // the path, one entry per line, for the child render
    std::vector<int> path;
    double outSeconds = 0.0;

    Inputs() {
        const auto x = dstest::ToPcm(Material(), 24);
        dstest::PcmWav w;
        w.rate = kRate;
        w.bits = 24;
        w.channels = 1;
        w.samples = x;
        mono = dir.file("mono.wav");
        dstest::WritePcmWav(mono, w);
        w.channels = 2;
        w.samples.clear();
        for (size_t i = 0; i < x.size(); ++i) {
            w.samples.push_back(x[i]);
            w.samples.push_back(x[(i + 4000) % x.size()] / 2);
        }
        stereo = dir.file("stereo.wav");
        dstest::WritePcmWav(stereo, w);
        path = tmtest::StretchSqueezePath(kFrames);
        outSeconds = (path.size() - 2) / 100.0;
        // Rubber Band key frames: input sample -> output sample at each section boundary.
        timemap = dir.file("timemap.txt");
        std::ofstream m(timemap);
        for (size_t k = 0; k + 2 < path.size(); k += 50)
            m << static_cast<long>(path[k] - 1) * kFrame << " " << static_cast<long>(k) * kFrame << "\n";
        pathText = dir.file("path.txt");
        std::ofstream pt(pathText);
        for (int e : path) pt << e << "\n";
    }
};

Inputs& Shared() {
    static Inputs inputs;
    return inputs;
}

void Render(benchmark::State& state, const std::string& input) {
    Inputs& in = Shared();
    const std::string out = in.dir.file("out.wav");
    CPathFile path(12000);
    path.OpenReadWrite(nullptr);
    path.Write(0, static_cast<int>(in.path.size()), in.path.data());
    for (auto _ : state) {
        CFileName inName(input);
        CFileName outName(out);
        CTMAudio audio(true);
        audio.AddInputFileName(&inName);
        audio.AddOutputFileName(&outName);
        audio.SetMasterFileName(&inName);
        VAudioRegion region;
        region.end = 1e12;
        const int32_t status = TimeModEntry(&audio, &region, -1.0f, &path);
        if (status != 0) state.SkipWithError("TimeModEntry failed");
    }
    state.counters["x_realtime"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}

void BM_TimeModMono(benchmark::State& state) { Render(state, Shared().mono); }
void BM_TimeModStereo(benchmark::State& state) { Render(state, Shared().stereo); }

// Seconds per iteration of the benchmarks the ratios compare, as measured in this run.
double gHarmonicMono = 0, gHarmonicStereo = 0, gFinerMono = 0, gFinerStereo = 0, gDefaultMono = 0, gDefaultStereo = 0;

int32_t RenderHarmonicFile(const std::string& input, const std::string& output, const std::vector<int>& entries) {
    CPathFile path(12000);
    path.OpenReadWrite(nullptr);
    path.Write(0, static_cast<int>(entries.size()), entries.data());
    CFileName inName(input);
    CFileName outName(output);
    VAudioRegion region;
    region.end = 1e12;
    CHarmonicTimeMod modifier(1, nullptr, nullptr, &region, -1.0f, 1.0f, &path);
    modifier.AddInputFileName(&inName);
    modifier.SetMasterFileName(&inName);
    modifier.AddOutputFileName(&outName);
    int32_t status = modifier.InitializeAlignment(-1, false);
    if (status == 0) status = modifier.DoTimeModToFile();
    return status;
}

void Harmonic(benchmark::State& state, const std::string& input, double* seconds) {
    Inputs& in = Shared();
    const std::string out = in.dir.file("harmonic.wav");
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (RenderHarmonicFile(input, out, in.path) != 0) state.SkipWithError("CHarmonicTimeMod failed");
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (state.iterations() > 0) *seconds = elapsed / static_cast<double>(state.iterations());
    state.counters["x_realtime"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
void BM_HarmonicMono(benchmark::State& state) { Harmonic(state, Shared().mono, &gHarmonicMono); }
void BM_HarmonicStereo(benchmark::State& state) { Harmonic(state, Shared().stereo, &gHarmonicStereo); }

// The share of each stage in one mono render (timing switched on only here).
void BM_HarmonicSplit(benchmark::State& state) {
    Inputs& in = Shared();
    CHarmonicShifter2::ResetTiming();
    CHarmonicShifter2::EnableTiming(true);
    double total = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (RenderHarmonicFile(in.mono, in.dir.file("harmonic.wav"), in.path) != 0) state.SkipWithError("render failed");
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    CHarmonicShifter2::EnableTiming(false);
    const CHarmonicShifter2::Timing t = CHarmonicShifter2::GetTiming();
    const double rest = total - t.fft - t.tracking - t.pitch - t.synthesis;
    state.counters["fft_pct"] = 100.0 * t.fft / total;
    state.counters["tracking_pct"] = 100.0 * t.tracking / total;
    state.counters["pitch_pct"] = 100.0 * t.pitch / total;
    state.counters["synthesis_pct"] = 100.0 * t.synthesis / total;
    state.counters["io_other_pct"] = 100.0 * rest / total;
}

// Peak resident memory of a whole process that renders the mono (or stereo) minute.
void HarmonicPeakMemory(benchmark::State& state, const std::string& input) {
    Inputs& in = Shared();
    long peakKb = 0;
    for (auto _ : state) {
        const pid_t child = fork();
        if (child == 0) {
            execl("/proc/self/exe", "bench_timemod", "--render-harmonic", input.c_str(),
                  in.dir.file("child.wav").c_str(), in.pathText.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        struct rusage usage {};
        if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("child render failed");
            return;
        }
        peakKb = std::max(peakKb, static_cast<long>(usage.ru_maxrss));
    }
    state.counters["peak_MB"] = static_cast<double>(peakKb) / 1024.0;
}
void BM_HarmonicPeakMemoryMono(benchmark::State& state) { HarmonicPeakMemory(state, Shared().mono); }
void BM_HarmonicPeakMemoryStereo(benchmark::State& state) { HarmonicPeakMemory(state, Shared().stereo); }

void RunPeer(benchmark::State& state, const std::vector<std::vector<std::string>>& commands, const char* tool,
             double* seconds = nullptr) {
    if (!dstest::HaveProgram(tool)) {
        state.SkipWithError((std::string(tool) + " is not installed (scripts/install-deps installs it); peer skipped").c_str());
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (const auto& c : commands) {
            const auto r = dstest::RunCommand(c);
            if (r.status != 0) state.SkipWithError(("peer failed: " + r.err).c_str());
        }
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds && state.iterations() > 0) *seconds = elapsed / static_cast<double>(state.iterations());
    // Each command processes the whole minute; the rate is per command.
    state.counters["x_realtime"] = benchmark::Counter(
        kSeconds * static_cast<double>(state.iterations() * commands.size()), benchmark::Counter::kIsRate);
}

void SoundStretch(benchmark::State& state, const std::string& input) {
    const std::string out = Shared().dir.file("peer.wav");
    RunPeer(state, {{"soundstretch", input, out, "-tempo=25"}, {"soundstretch", input, out, "-tempo=-16.667"}},
            "soundstretch");
}
void BM_SoundStretchMono(benchmark::State& state) { SoundStretch(state, Shared().mono); }
void BM_SoundStretchStereo(benchmark::State& state) { SoundStretch(state, Shared().stereo); }

void RubberBand(benchmark::State& state, const std::string& input, bool finer, double* seconds) {
    Inputs& in = Shared();
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.3f", in.outSeconds);
    std::vector<std::string> command{"rubberband", "-q"};
    if (finer) command.push_back("-3");
    command.insert(command.end(), {"-D", duration, "-M", in.timemap, input, in.dir.file("peer.wav")});
    RunPeer(state, {command}, "rubberband", seconds);
}
void BM_RubberBandMono(benchmark::State& state) { RubberBand(state, Shared().mono, false, &gDefaultMono); }
void BM_RubberBandStereo(benchmark::State& state) { RubberBand(state, Shared().stereo, false, &gDefaultStereo); }
void BM_RubberBandFinerMono(benchmark::State& state) { RubberBand(state, Shared().mono, true, &gFinerMono); }
void BM_RubberBandFinerStereo(benchmark::State& state) { RubberBand(state, Shared().stereo, true, &gFinerStereo); }

// How many times faster the harmonic method is than each Rubber Band engine (peer time /
// harmonic time), from the times above.
void BM_Ratios(benchmark::State& state) {
    for (auto _ : state) {
    }
    if (gHarmonicMono <= 0 || gHarmonicStereo <= 0) {
        state.SkipWithError("the harmonic benchmarks did not run");
        return;
    }
    if (gFinerMono <= 0 || gFinerStereo <= 0) {
        state.SkipWithError("rubberband did not run; no ratios");
        return;
    }
    state.counters["vs_finer_mono"] = gFinerMono / gHarmonicMono;
    state.counters["vs_finer_stereo"] = gFinerStereo / gHarmonicStereo;
    if (gDefaultMono > 0) state.counters["vs_default_mono"] = gDefaultMono / gHarmonicMono;
    if (gDefaultStereo > 0) state.counters["vs_default_stereo"] = gDefaultStereo / gHarmonicStereo;
}

}  // namespace

BENCHMARK(BM_TimeModMono)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_TimeModStereo)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SoundStretchMono)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SoundStretchStereo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RubberBandMono)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_RubberBandStereo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_HarmonicMono)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_HarmonicStereo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_HarmonicSplit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_HarmonicPeakMemoryMono)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_HarmonicPeakMemoryStereo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_RubberBandFinerMono)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_RubberBandFinerStereo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Ratios)->Iterations(1);

// --render-harmonic IN OUT PATH renders one file and exits (the peak-memory child); otherwise
// the benchmarks run.
int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--render-harmonic") {
        std::vector<int> entries;
        std::ifstream p(argv[4]);
        for (int e = 0; p >> e;) entries.push_back(e);
        return RenderHarmonicFile(argv[2], argv[3], entries) == 0 ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

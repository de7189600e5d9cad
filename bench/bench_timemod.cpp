// Rendering 60 s of 48 kHz 24-bit audio along a warp path that alternately stretches and
// squeezes by 20 % (sections of half a second), mono and stereo, through TimeModEntry; and, in
// the same run, the SoundTouch and Rubber Band command-line tools on the same input.
//
// The counter x_realtime is seconds of input rendered per second of wall time.  Peers are timed
// as whole processes (start-up, reading and writing the files), like the editor, which also
// reads and writes WAV files.  soundstretch has no tempo map: it is timed once at tempo +25 %
// (the squeeze, 0.8 x duration) and once at -16.7 % (the stretch, 1.2 x), each over the whole
// minute, and the benchmark reports their mean.  rubberband follows the same path through its
// key-frame map (--timemap), with its default engine.
#include <benchmark/benchmark.h>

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
#include "timemod/PathFile.h"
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

void RunPeer(benchmark::State& state, const std::vector<std::vector<std::string>>& commands, const char* tool) {
    if (!dstest::HaveProgram(tool)) {
        state.SkipWithError("peer tool not installed");
        return;
    }
    for (auto _ : state) {
        for (const auto& c : commands) {
            const auto r = dstest::RunCommand(c);
            if (r.status != 0) state.SkipWithError(("peer failed: " + r.err).c_str());
        }
    }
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

void RubberBand(benchmark::State& state, const std::string& input) {
    Inputs& in = Shared();
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.3f", in.outSeconds);
    RunPeer(state, {{"rubberband", "-q", "-D", duration, "-M", in.timemap, input, in.dir.file("peer.wav")}},
            "rubberband");
}
void BM_RubberBandMono(benchmark::State& state) { RubberBand(state, Shared().mono); }
void BM_RubberBandStereo(benchmark::State& state) { RubberBand(state, Shared().stereo); }

}  // namespace

BENCHMARK(BM_TimeModMono)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_TimeModStereo)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SoundStretchMono)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SoundStretchStereo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RubberBandMono)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_RubberBandStereo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();

// Speed of the feature analysis, WAV reading included.
//
//   BM_AnalyseSpeech60s   60 s of 48 kHz 24-bit mono speech-like audio, file to feature store
//   BM_AnalyseSpeechThenSilence600s   30 s of the same, then 570 s of digital silence
//   BM_ReadOnly...        the same files read block by block without filtering (the reading share)
//   BM_FilterOnly60s      the filter bank alone over the samples in memory
//
// The "xRealTime" counter is seconds of audio analysed per second of wall time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "analysis/CFilterFile.h"
#include "analysis/FilterBank.h"
#include "fileio/CAudioFile.h"
#include "fileio/CWaveFile.h"

namespace {

constexpr int kRate = 48000;
constexpr double kPi = 3.14159265358979323846;

// Voiced bursts with a wandering pitch and three formant-like bumps, separated by pauses.
std::vector<int> SpeechLike(int64_t samples, double peak) {
    // The fixed seed gives the same signal on each run of a build, so timings can be compared
    // between runs. Bursts and pauses alternate until the requested count is filled, and both
    // inner loops also test n, so the last one is cut short rather than running past the buffer.
    std::vector<int> out(static_cast<size_t>(samples), 0);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> hiss(0.0, 30.0);  // a low noise floor between words
    int64_t n = 0;
    while (n < samples) {
        // 0.15 to 0.40 s, that is 7200 to 19200 samples at 48 kHz.
        const int64_t burst = static_cast<int64_t>((0.15 + 0.25 * u(rng)) * kRate);
        const double f0 = 100.0 + 120.0 * u(rng);
        const double formants[3] = {500.0 + 400.0 * u(rng), 1200.0 + 800.0 * u(rng), 2500.0 + 500.0 * u(rng)};
        double phase = 0.0;
        for (int64_t i = 0; i < burst && n < samples; ++i, ++n) {
            // Half a sine over the burst: it starts at zero and fades out again, so no burst
            // begins or ends with a click.
            const double env = std::sin(kPi * static_cast<double>(i) / static_cast<double>(burst));
            // The pitch swings by 10 percent three times a second. Adding up the phase step by
            // step keeps the wave continuous while the pitch moves, and the harmonics, taken as
            // multiples of this phase, stay locked to it.
            phase += 2.0 * kPi * f0 * (1.0 + 0.1 * std::sin(2.0 * kPi * 3.0 * i / kRate)) / kRate;
            double s = 0.0;
            // Harmonics stop below 4500 Hz: a pitch of 100 Hz gets 44 of them, one of 220 Hz gets
            // 20.
            for (int h = 1; h * f0 < 4500.0; ++h) {
                double w = 0.05;
                // Each harmonic keeps a floor of 0.05 and gains up to 1 from a formant it sits on;
                // 200 Hz away the gain has dropped to about 0.37.
                for (double f : formants) w += std::exp(-std::pow((h * f0 - f) / 200.0, 2.0));
                s += w * std::sin(h * phase) / std::sqrt(static_cast<double>(h));
            }
            // The harmonics can add up to more than the peak, so the sum is clamped; with the
            // 8.0e6 used below it stays inside the 24-bit limit of 8388607.
            out[static_cast<size_t>(n)] = static_cast<int>(std::fmax(-peak, std::fmin(peak, 0.25 * peak * env * s)));
        }
        const int64_t pause = static_cast<int64_t>((0.05 + 0.15 * u(rng)) * kRate);
        for (int64_t i = 0; i < pause && n < samples; ++i, ++n) out[static_cast<size_t>(n)] = static_cast<int>(hiss(rng));
    }
    return out;
}

// A 24-bit mono WAV file in the temporary folder, written once per process and removed at exit.
struct BenchFile {
    BenchFile(const char* tag, double speechSeconds, double totalSeconds) {
        const char* tmp = std::getenv("TMPDIR");
        // The process id keeps two runs at the same time from writing to the same file.
        path = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_analysis_" + tag + "_" + std::to_string(getpid()) + ".wav";
        samples = SpeechLike(static_cast<int64_t>(speechSeconds * kRate), 8.0e6);
        // Pads with digital silence: 30 s of speech in a 600 s file grows from 1440000 to 28800000
        // samples. With equal lengths nothing changes.
        samples.resize(static_cast<size_t>(totalSeconds * kRate), 0);
        CWaveFile wav;
        const CFileName name(path);
        if (wav.OpenWrite(name, 3, kRate, 1, 0) != 0) std::abort();
        const int chunk = 1 << 16;
        for (size_t s = 0; s < samples.size(); s += chunk) {
            // The last chunk is the remainder: 2880000 samples make 43 full chunks and one of
            // 61952.
            const int n = static_cast<int>(std::min<size_t>(chunk, samples.size() - s));
            int written = 0;
            if (wav.Write(0, static_cast<long>(s), n, samples.data() + s, &written) != 0 || written != n) std::abort();
        }
        if (wav.Close(0) != 0) std::abort();
        seconds = totalSeconds;
    }
    ~BenchFile() { std::remove(path.c_str()); }
    std::string path;
    // Kept after the file is written, because the filter-only benchmark takes its input from here.
    std::vector<int> samples;
    double seconds = 0;
};

BenchFile& Speech60() {
    // Built on the first call, which the benchmarks make before their timed loop, so synthesis and
    // writing are not measured. Later benchmarks share the same file.
    static BenchFile f("speech60", 60.0, 60.0);
    return f;
}
BenchFile& SpeechSilence600() {
    static BenchFile f("silence600", 30.0, 600.0);
    return f;
}

void Analyse(benchmark::State& state, BenchFile& file) {
    CFilterFile store(48000);
    const CFileName name(file.path);
    for (auto _ : state) {
        const int32_t status = FilterAudioFileChannel(name, kRate, &store);
        if (status != 0) state.SkipWithError("analysis failed");
        benchmark::DoNotOptimize(store.GetFrames());
    }
    // As a rate, this total is divided by the measured time: 10 iterations over 60 s of audio in 5
    // s give 120.
    state.counters["xRealTime"] = benchmark::Counter(file.seconds * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
    state.counters["frames"] = store.GetFrames();
}

// Opening and reading the file in frame-sized blocks exactly as the analysis does, without filtering.
void ReadOnly(benchmark::State& state, BenchFile& file) {
    const CFileName name(file.path);
    std::vector<int> buffer(kRate / 100);
    for (auto _ : state) {
        std::unique_ptr<CAudioFile> audio(CAudioFile::CreateFromFile(name, nullptr, false));
        if (!audio) {
            state.SkipWithError("cannot open");
            // Leaves the loop before the null pointer is used below.
            break;
        }
        const long length = audio->GetSamples();
        const int hop = kRate / 100;
        int64_t sum = 0;
        for (long s = 0; s < length; s += hop) {
            int got = 0;
            audio->Read(0, s, static_cast<int>(std::min<long>(hop, length - s)), buffer.data(), &got, 0);
            // Using one sample of each block, with the sum handed to DoNotOptimize, gives the
            // reads a visible result.
            sum += buffer[0];
        }
        benchmark::DoNotOptimize(sum);
        audio->Close(0);
    }
    state.counters["xRealTime"] = benchmark::Counter(file.seconds * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}

void BM_AnalyseSpeech60s(benchmark::State& state) { Analyse(state, Speech60()); }
void BM_AnalyseSpeechThenSilence600s(benchmark::State& state) { Analyse(state, SpeechSilence600()); }
void BM_ReadOnlySpeech60s(benchmark::State& state) { ReadOnly(state, Speech60()); }
void BM_ReadOnlySpeechThenSilence600s(benchmark::State& state) { ReadOnly(state, SpeechSilence600()); }

void BM_FilterOnly60s(benchmark::State& state) {
    BenchFile& file = Speech60();
    CFilterFile store(48000);
    for (auto _ : state) {
        // A new analysis for each iteration, so no filter state carries over from the previous
        // pass; its preparation is part of the measured time.
        CFilterAnalysis analysis;
        if (analysis.Prepare(kRate, &store) != 0) state.SkipWithError("prepare failed");
        const int hop = analysis.m_nFrameStep;
        // Whole blocks only: a remainder shorter than one step is not analysed, and AnalyseBlock
        // is not handed a pointer with less than a step behind it.
        for (size_t s = 0; s + hop <= file.samples.size(); s += static_cast<size_t>(hop))
            analysis.AnalyseBlock(file.samples.data() + s, &store);
        benchmark::DoNotOptimize(store.GetFrames());
    }
    state.counters["xRealTime"] = benchmark::Counter(file.seconds * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_AnalyseSpeech60s)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ReadOnlySpeech60s)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FilterOnly60s)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_AnalyseSpeechThenSilence600s)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadOnlySpeechThenSilence600s)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();

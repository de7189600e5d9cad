// One 'QXAS' capture of 60 s of 48 kHz audio through the host protocol: the capture file is
// read once, brought to the 24-bit scale, analysed into feature frames and copied to a mono
// 24-bit temporary file.  Arguments: sample format of the capture (16-bit, 24-bit, float) and
// channel count (a stereo Dub gets two copies).  The capture is a synthetic speech-like signal
// written once into a temporary folder.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "common/test_wav.h"
#include "gui/CDubsmithView.h"
#include "gui/UpdateContext.h"
#include "host/CDubsmithProcess.h"
#include "gui/DubsmithBundle.h"
#include "bridge/DubsmithPro_View.h"
#include "bridge/DubsmithPro_ViewController.h"
#include "core/ErrorReporting.h"

namespace {

constexpr int kRate = 48000;
constexpr int kSeconds = 60;

// A minute of syllable-like voiced bursts over a little noise, the second channel at -6 dB.
std::string WriteCapture(const std::string& folder, int bits, int channels) {
    const int64_t n = int64_t(kRate) * kSeconds;
    std::vector<std::vector<double>> data(static_cast<size_t>(channels), std::vector<double>(static_cast<size_t>(n)));
    uint32_t seed = 1;
    for (int64_t i = 0; i < n; ++i) {
        const double t = double(i) / kRate;
        const double syllable = std::fmod(t, 0.45);
        const double env = syllable < 0.3 ? std::sin(M_PI * syllable / 0.3) : 0.0;
        double v = 0;
        for (int h = 1; h <= 8; ++h) v += std::sin(2 * M_PI * (120.0 + 20 * std::sin(t)) * h * t) / h;
        seed = seed * 1664525u + 1013904223u;
        v = 0.15 * env * v + 0.001 * (double(seed >> 8) / 8388608.0 - 1.0);
        for (int c = 0; c < channels; ++c) data[size_t(c)][size_t(i)] = v * (c == 0 ? 1.0 : 0.5);
    }
    const std::string path = folder + "/capture_" + std::to_string(bits) + "_" + std::to_string(channels) + ".wav";
    const dstest::SampleFormat format = bits == 32   ? dstest::SampleFormat::Float32
                                        : bits == 24 ? dstest::SampleFormat::Int24
                                                     : dstest::SampleFormat::Int16;
    if (!dstest::WriteWav(path, data, kRate, format)) std::abort();
    return path;
}

dstest::TempDir& BenchFolder() {
    static dstest::TempDir folder;
    return folder;
}

void BM_Capture(benchmark::State& state) {
    const int bits = int(state.range(0));
    const int channels = int(state.range(1));
    const std::string capture = WriteCapture(BenchFolder().path(), bits, channels);
    ds::RecordingAlertSink alerts;
    ds::ScopedAlertSink sink(&alerts);
    DubsmithBundle bundle;
    DubsmithPro_ViewControllerFactory factory;
    paramPostAnalyze p{};
    std::snprintf(p.fileName, sizeof p.fileName, "%s", capture.c_str());
    p.region = VAudioRegion{0, double(kRate) * kSeconds, 0, double(kRate) * kSeconds, 0};
    p.sampleRate = kRate;
    // A stereo capture is taken as a Dub (two copies); with no Guide its immediate render stops
    // at once, so the figure is the capture step alone.
    const bool asGuide = channels == 1;
    for (auto _ : state) {
        auto controller = factory.viewControllerFromBundle(&bundle, nullptr, nullptr);
        CUpdateContext context(controller->view());
        controller->view()->GetView()->SelectCaptureTarget(&context, asGuide);
        controller->NotificationReceived(kNotifyPostAnalyze, &p, sizeof p);
        if (controller->view()->GetView()->GetProcessState() != (asGuide ? 1 : 2))
            state.SkipWithError("the capture failed");
    }
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MB"] = double(usage.ru_maxrss) / 1024.0;
    state.counters["audio_s"] = benchmark::Counter(double(kSeconds) * (channels > 1 ? 2 : 1),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_Capture)->Args({16, 1})->Args({24, 1})->Args({32, 1})->Args({24, 2})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

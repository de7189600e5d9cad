// Synthetic test signals for the analysis tests: tones of known amplitude and a speech-like
// signal (voiced bursts with a wandering pitch and formant-like partials, separated by pauses).
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace analysis_signals {

constexpr double kPi = 3.14159265358979323846;

inline std::vector<int> Sine(double frequency, double amplitude, int64_t samples, int rate, double phase = 0.0) {
    std::vector<int> out(static_cast<size_t>(samples));
    for (int64_t n = 0; n < samples; ++n)
        out[static_cast<size_t>(n)] =
            static_cast<int>(std::lround(amplitude * std::sin(2.0 * kPi * frequency * n / rate + phase)));
    return out;
}

// Bursts of 150..400 ms of a harmonic tone (pitch 100..220 Hz, partials weighted by three formant
// bumps) with 50..200 ms pauses, peak about `peak`.
inline std::vector<int> SpeechLike(int64_t samples, int rate, double peak, uint32_t seed = 7) {
    std::vector<int> out(static_cast<size_t>(samples), 0);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    int64_t n = 0;
    while (n < samples) {
        const int64_t burst = static_cast<int64_t>((0.15 + 0.25 * u(rng)) * rate);
        const double f0 = 100.0 + 120.0 * u(rng);
        const double formants[3] = {500.0 + 400.0 * u(rng), 1200.0 + 800.0 * u(rng), 2500.0 + 500.0 * u(rng)};
        double phase = 0.0;
        for (int64_t i = 0; i < burst && n < samples; ++i, ++n) {
            const double env = std::sin(kPi * static_cast<double>(i) / static_cast<double>(burst));
            const double pitch = f0 * (1.0 + 0.1 * std::sin(2.0 * kPi * 3.0 * i / rate));
            phase += 2.0 * kPi * pitch / rate;
            double s = 0.0;
            for (int h = 1; h * pitch < 4500.0; ++h) {
                double w = 0.0;
                for (double f : formants) w += std::exp(-std::pow((h * pitch - f) / 200.0, 2.0));
                s += (0.05 + w) * std::sin(h * phase) / std::sqrt(static_cast<double>(h));
            }
            out[static_cast<size_t>(n)] = static_cast<int>(std::clamp(peak * 0.25 * env * s, -peak, peak));
        }
        n += static_cast<int64_t>((0.05 + 0.15 * u(rng)) * rate);
    }
    out.resize(static_cast<size_t>(samples));
    return out;
}

}  // namespace analysis_signals

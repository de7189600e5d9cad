// What the output writer's tests feed it: speech-like takes at 48 kHz, the sample formats it
// writes, and the bytes of the files it writes.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "timemod/OutputPlacement.h"

namespace output_test {

constexpr int kRate = 48000;

inline std::vector<char> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Speech-like noise bursts over a quiet floor, a little over full scale in places (a 16-bit
// output then clips some samples).
inline std::vector<double> Take(uint32_t seed, int frames) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<double> v(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        const double envelope = 0.002 + 0.35 * std::pow(std::sin(M_PI * i / 9000.0), 2.0);
        v[size_t(i)] = envelope * noise(rng);
    }
    return v;
}

// The output's sample formats: 24-bit (the default), dithered 16-bit, and 32-bit float with a gain
// (a float Dub's headroom undone).
inline std::vector<std::pair<const char*, OutputFormat>> Formats() {
    OutputFormat f24, f16, f32;
    f16.bits = 16;
    f32.bits = 32;
    f32.isFloat = true;
    f32.gain = 1.7;
    return {{"24-bit", f24}, {"16-bit", f16}, {"32-bit float", f32}};
}

}  // namespace output_test

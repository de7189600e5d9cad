// The facts every layer shares, each written once: the feature frame rate, the default
// flexibility preset and the ranges of the sample formats.
#pragma once

#include <cstdint>

namespace ds {

// Feature frames per second: the analysis, the warp path and every mark count in frames of
// 1/100 s (441 samples at 44.1 kHz, 480 at 48 kHz).
constexpr int kFramesPerSecond = 100;

// The flexibility preset a new window and the command line start with (an advanced one).
constexpr int kDefaultPreset = 8;
constexpr int kFirstPreset = 1;
constexpr int kLastPreset = 10;
constexpr int kLastBasicPreset = 5;

// Sample ranges of the integer formats.
constexpr int32_t kMax16 = (1 << 15) - 1;
constexpr int32_t kMin16 = -(1 << 15);
constexpr int32_t kMax24 = (1 << 23) - 1;
constexpr int32_t kMin24 = -(1 << 23);
// Full scale of the 24-bit format, as a float sample of 1.0 maps to it.
constexpr double kFullScale24 = 8388608.0;

}  // namespace ds

// Fixtures of the time-domain editor's tests: WAV inputs, warp paths and a one-call render.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "common/test_wav.h"

namespace tmtest {

// Deterministic pseudo-random samples in [-range, range).
std::vector<int32_t> RandomSamples(size_t count, int32_t range, uint32_t seed = 7);

// Writes a mono (or interleaved multi-channel) PCM WAV.
void WriteWav(const std::string& path, int rate, int channels, int bits, const std::vector<int32_t>& samples);
dstest::PcmWav ReadWav(const std::string& path);

// A path that plays Dub frames 1..frames in order.
std::vector<int> IdentityPath(int frames);
// A path over `frames` Dub frames whose local speed alternates every `section` Aligned frames
// between 1 / 1.2 (stretch by 20 %) and 1 / 0.8 (squeeze by 20 %), ending on the last Dub frame,
// plus the two closing entries that are never used as frames.
std::vector<int> StretchSqueezePath(int frames, int section = 50);

struct RenderResult {
    int32_t status = -1;
    bool outputExists = false;
    dstest::PcmWav output;
};

// Renders `input` (a WAV file) along `path` (path entries, written to a path held in memory)
// into `output` through TimeModEntry, over the whole file or the given region.
RenderResult Render(const std::string& input, const std::string& output, const std::vector<int>& path,
                    double regionStart = 0.0, double regionEnd = -1.0);
// The same with a constant ratio instead of a path.
RenderResult RenderRatio(const std::string& input, const std::string& output, float ratio);

// Largest |x[n+1] - x[n]|.
int32_t LargestStep(const std::vector<int32_t>& x);

}  // namespace tmtest

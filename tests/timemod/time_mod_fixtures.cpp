/*
 * Prepares sample data and warp paths, runs the time modifier on them and collects what it wrote.
 * Samples travel through WAV files, so an input must be written before a render names it. Both
 * render helpers pass file names and a region to TimeModEntry, then share one step that turns the
 * status and output file into a RenderResult. The helpers keep no state between calls.
 */
#include "time_mod_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "fileio/CFileName.h"
#include "core/VAudioRegion.h"
#include "lists/PathFile.h"
#include "timemod/TMAudio.h"
#include "timemod/TimeMod.h"

namespace tmtest {

std::vector<int32_t> RandomSamples(size_t count, int32_t range, uint32_t seed) {
    std::vector<int32_t> x(count);
    uint32_t s = seed;
    for (auto& v : x) {
        s = s * 1664525u + 1013904223u;
        // Drops the low 8 bits, which repeat quickly in a generator modulo 2^32. With range 12000
        // the remainder 0..23999 becomes -12000..11999; range must be positive.
        v = static_cast<int32_t>((s >> 8) % static_cast<uint32_t>(2 * range)) - range;
    }
    return x;
}

void WriteWav(const std::string& path, int rate, int channels, int bits, const std::vector<int32_t>& samples) {
    dstest::PcmWav w;
    w.rate = rate;
    w.channels = channels;
    w.bits = bits;
    w.samples = samples;
    ASSERT_TRUE(dstest::WritePcmWav(path, w)) << path;
}

dstest::PcmWav ReadWav(const std::string& path) {
    dstest::PcmWav w;
    EXPECT_TRUE(dstest::ReadPcmWav(path, &w)) << path;
    return w;
}

std::vector<int> IdentityPath(int frames) {
    std::vector<int> p;
    for (int i = 1; i <= frames; ++i) p.push_back(i);
    return p;
}

// Needs frames >= 1 and a nonzero section. Stretching advances 0.833 Dub frames per entry, so a
// path starts 1, 1, 2, 3, 4; squeezing advances 1.25 and skips some frames.
std::vector<int> StretchSqueezePath(int frames, int section) {
    std::vector<int> p;
    double pos = 0.0;
    for (int k = 0;; ++k) {
        const int frame = 1 + static_cast<int>(pos);
        if (frame > frames) break;
        p.push_back(frame);
        pos += ((k / section) % 2 == 0) ? 1.0 / 1.2 : 1.0 / 0.8;
    }
    // A squeeze step can jump past the last frame, so it is added here if missing.
    if (p.back() != frames) p.push_back(frames);
    p.push_back(frames);
    p.push_back(-1);
    return p;
}

namespace {

RenderResult Finish(int32_t status, const std::string& output) {
    RenderResult r;
    r.status = status;
    r.outputExists = dstest::FileExists(output);
    // After a failure the samples stay empty, while outputExists still tells whether a file was
    // left behind.
    if (r.outputExists && status == 0) r.output = ReadWav(output);
    return r;
}

}  // namespace

RenderResult Render(const std::string& input, const std::string& output, const std::vector<int>& entries,
                    double regionStart, double regionEnd) {
    CFileName inName(input);
    CFileName outName(output);
    CTMAudio audio(true);
    audio.AddInputFileName(&inName);
    audio.AddOutputFileName(&outName);
    audio.SetMasterFileName(&inName);
    CPathFile path(12000);
    path.OpenReadWrite(nullptr);
    if (!entries.empty()) path.Write(0, static_cast<int>(entries.size()), entries.data());
    VAudioRegion region;
    region.start = regionStart;
    region.end = regionEnd >= 0 ? regionEnd : 1e12;
    // The negative ratio selects path mode.
    const int32_t status = TimeModEntry(&audio, &region, -1.0f, &path);
    return Finish(status, output);
}

RenderResult RenderRatio(const std::string& input, const std::string& output, float ratio) {
    CFileName inName(input);
    CFileName outName(output);
    CTMAudio audio(true);
    audio.AddInputFileName(&inName);
    audio.AddOutputFileName(&outName);
    VAudioRegion region;
    region.end = 1e12;
    const int32_t status = TimeModEntry(&audio, &region, ratio, nullptr);
    return Finish(status, output);
}

// Returns 0 for fewer than two samples.
int32_t LargestStep(const std::vector<int32_t>& x) {
    int32_t m = 0;
    for (size_t i = 1; i < x.size(); ++i) m = std::max(m, std::abs(x[i] - x[i - 1]));
    return m;
}

}  // namespace tmtest

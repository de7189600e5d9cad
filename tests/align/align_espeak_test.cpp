// Real speech: an espeak-ng sentence as the Guide; the Dub made from it by sox (tempo 1.15
// without pitch change, 0.8 s more lead-in, 4.4 dB quieter, its own background noise).  Both WAV
// files are analysed by the filter bank as the process controller does, then aligned with every
// advanced preset against the map Dub time = 0.8 s + Guide time / 1.15.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "align/Align.h"
#include "analysis/CFilterFile.h"
#include "analysis/FilterBank.h"
#include "common/test_support.h"
#include "fileio/CFileName.h"
#include "lists/PathFile.h"

namespace {

// Runs one synthetic sentence through the whole alignment chain and measures, in frames of 10 ms,
// how far the path lies from a known straight-line map. Pair() builds the Guide and Dub stores and
// the mask of voiced frames on first use, and the runs for the five presets share that one result.
// Each run registers the stores with InitAlign, calls Align, reads the path back and compares only
// voiced frames. Where a tool is missing or a step fails, pair.ok stays false and the runs skip.
constexpr double kTempo = 1.15;
// Repeats the pad length given to sox as text in Pair(), just as kTempo repeats its tempo
// argument; changing one without the other shifts the expected frames.
constexpr double kDubLead = 0.8;

struct EspeakPair {
    bool ok = false;
    CFilterFile guide, dub;
    std::vector<uint8_t> voiced;  // per Guide frame
};

// Marks the pair as made before doing the work, so a failed attempt is not repeated for the next
// preset; it comes back with ok still false.
EspeakPair& Pair() {
    static EspeakPair pair;
    static bool made = false;
    if (made) return pair;
    made = true;
    if (!dstest::HaveProgram("espeak-ng") || !dstest::HaveProgram("sox")) return pair;
    dstest::TempDir dir;
    const std::string raw = dir.file("raw.wav"), speech = dir.file("speech.wav"), noise1 = dir.file("n1.wav"),
                      noise2 = dir.file("n2.wav"), guide = dir.file("guide.wav"), dub = dir.file("dub.wav"),
                      stretched = dir.file("stretched.wav");
    const char* text = "The quick brown fox jumps over the lazy dog. Then it runs away into the forest, "
                       "and nobody sees it again.";
    auto run = [](std::vector<std::string> argv) { return dstest::RunCommand(argv).status == 0; };
    if (!run({"espeak-ng", "-w", raw, text})) return pair;
    // The 0.4 s of leading silence keeps speech out of the first 30 frames, from which the
    // background level is taken below. -R makes sox's dither and noise repeat from run to run.
    if (!run({"sox", "-R", raw, "-r", "44100", "-b", "24", speech, "pad", "0.4", "0.3"})) return pair;
    if (!run({"sox", "-R", "-n", "-r", "44100", "-b", "24", "-c", "1", noise1, "synth", "8", "pinknoise", "vol", "0.004"}))
        return pair;
    if (!run({"sox", "-R", "-n", "-r", "44100", "-b", "24", "-c", "1", noise2, "synth", "8", "brownnoise", "vol", "0.006"}))
        return pair;
    if (!run({"sox", "-R", "-m", speech, noise1, guide, "trim", "0", "6.9"})) return pair;
    // Padding follows the tempo change, so the added lead stays 0.8 s; padded first, it would
    // shrink to 0.8 / 1.15 = 0.70 s.
    if (!run({"sox", "-R", speech, stretched, "tempo", "-s", "1.15", "pad", "0.8", "0", "vol", "0.6"})) return pair;
    if (!run({"sox", "-R", "-m", stretched, noise2, dub, "trim", "0", "7.0"})) return pair;
    if (FilterAudioFileChannel(CFileName(guide), 44100, &pair.guide) != 0) return pair;
    if (FilterAudioFileChannel(CFileName(dub), 44100, &pair.dub) != 0) return pair;

    // Voiced Guide frames: well above the background in at least two bands.
    const int frames = pair.guide.GetFrames();
    int2Vector band(0, frames - 1);
    std::vector<std::vector<int>> levels(4, std::vector<int>(static_cast<size_t>(frames)));
    band.Lock();
    for (int b = 0; b < 4; ++b) {
        pair.guide.ReadSamples(0, b, frames, &band);
        for (int f = 0; f < frames; ++f) levels[static_cast<size_t>(b)][static_cast<size_t>(f)] = band[f];
    }
    band.Unlock();
    pair.voiced.assign(static_cast<size_t>(frames), 0);
    for (int f = 0; f < frames; ++f) {
        int loud = 0;
        for (int b = 0; b < 4; ++b) {
            // The first 0.3 s are background only.
            int background = 0;
            for (int k = 0; k < 30; ++k) background = std::max(background, levels[static_cast<size_t>(b)][static_cast<size_t>(k)]);
            loud += levels[static_cast<size_t>(b)][static_cast<size_t>(f)] > background + 15;
        }
        pair.voiced[static_cast<size_t>(f)] = loud >= 2;
    }
    pair.ok = true;
    return pair;
}

class EspeakPresets : public ::testing::TestWithParam<TASPreset> {};

TEST_P(EspeakPresets, PathFollowsTheTempoChange) {
    EspeakPair& pair = Pair();
    if (!pair.ok) GTEST_SKIP() << "espeak-ng or sox not available";
    CPathFile path(12000);
    path.OpenReadWrite(nullptr);
    InitAlign(&pair.guide, &pair.dub, nullptr, nullptr, nullptr, &path, nullptr, nullptr, nullptr, nullptr, nullptr);
    const int guideFrames = pair.guide.GetFrames();
    const int32_t status = Align(GetParam(), 44100, 0, guideFrames, 0, pair.dub.GetFrames());
    ASSERT_TRUE(status == 0 || status == 2916) << status;
    std::vector<int> entries(static_cast<size_t>(path.GetEntries()));
    path.Read(0, path.GetEntries(), entries.data());

    std::vector<double> errors;
    const int frames = std::min(guideFrames, static_cast<int>(entries.size()));
    for (int k = 0; k < frames; ++k) {
        if (!pair.voiced[static_cast<size_t>(k)]) continue;
        // Takes the middle of Guide frame k: for k = 100, 1.005 / 1.15 + 0.8 = 1.674 s, so Dub
        // frame 167. The path stores that frame as 168 or -168, hence the absolute value and the -
        // 1 below.
        const double expected = std::floor((kDubLead + (k + 0.5) / 100.0 / kTempo) * 100.0);
        errors.push_back(std::abs(std::abs(entries[static_cast<size_t>(k)]) - 1 - expected));
    }
    // Also keeps the median and percentile lookups below from indexing an empty vector.
    ASSERT_GT(errors.size(), 200u);
    std::sort(errors.begin(), errors.end());
    const double median = errors[errors.size() / 2];
    const double p95 = errors[static_cast<size_t>(0.95 * static_cast<double>(errors.size()))];
    std::printf("[ figures  ] espeak-ng, preset %d: voiced frames %zu, median %.0f, p95 %.0f, worst %.0f\n", GetParam(),
                errors.size(), median, p95, errors.back());
    // Presets 6 and 10 are not held to the median limit; for them only the status and the number
    // of voiced frames are checked.
    if (GetParam() >= 7 && GetParam() <= 9) {
        EXPECT_LE(median, 2.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Align, EspeakPresets, ::testing::Values(6, 7, 8, 9, 10));

}  // namespace

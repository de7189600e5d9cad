// Fixtures of the end-to-end tests: speech pairs made by espeak-ng and sox, reading WAV files back
// through sox (an independent reader), word onsets, and running the dubsmith program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/test_support.h"

namespace e2e {

// Runs the dubsmith program with `args`, with $TMPDIR pointing at `tmpdir` (when not empty).
dstest::CommandResult RunDubsmith(const std::vector<std::string>& args, const std::string& tmpdir = "");

// Runs sox with `args`; true on success.
bool Sox(const std::vector<std::string>& args);

// Speech from espeak-ng (SSML text) at `wordsPerMinute` into `path` (22050 Hz, 16-bit mono).
bool Speak(const std::string& ssml, int wordsPerMinute, int pitch, const std::string& path);

// A Guide and a Dub: the same words, the Dub slower, with longer pauses in other places, a later
// start and a little noise.  Written as 22050 Hz 16-bit mono originals into `folder`:
// "guide-src.wav", "dub-src.wav".  Speech only, no conversions.
bool MakeSpeechPair(const std::string& folder);

// A plainer re-take: the same words spoken more slowly, with the pauses where the Guide has them
// (longer or shorter), a lead-in close to the Guide's and a little noise.  Written into `folder`
// as "retake-guide-src.wav" and "retake-dub-src.wav" (22050 Hz, 16-bit mono).
bool MakeRetakePair(const std::string& folder);

// Converts `source` with sox to the given rate, bits, encoding ("signed-integer" or
// "floating-point") and channel count.  For 2 channels the second is the first at -6 dB with a
// little noise of its own, so that the two channels differ.
bool Convert(const std::string& source, const std::string& target, int rate, int bits, const std::string& encoding,
             int channels);

// The header facts sox reports.
struct WavFacts {
    int rate = 0;
    int channels = 0;
    int bits = 0;
    int64_t samples = 0;       // frames
    std::string encoding;      // soxi -e, e.g. "Signed Integer PCM"
};
bool ReadFacts(const std::string& path, WavFacts& facts);

// The 'bext' TimeReference of a WAV file (its own chunk walk), or -1 without one.
int64_t BextTimeReference(const std::string& path);

// One channel (0-based) as floats, full scale 1.0, read by sox.
std::vector<float> ReadChannel(const std::string& path, int channel);

// Word onsets in seconds: 10 ms frames whose RMS rises above `thresholdDb` below the loudest frame
// after at least `gapMs` of frames below it.
std::vector<double> Onsets(const std::vector<float>& samples, int rate, double thresholdDb = -26.0,
                           double gapMs = 120.0);

// For each reference onset, the distance to the nearest onset of `other`, seconds.
std::vector<double> OnsetErrors(const std::vector<double>& reference, const std::vector<double>& other);

// Every entry of the folder (names), for "nothing left behind" checks.
std::vector<std::string> Entries(const std::string& folder);

// A suite's speech pair ("guide-src.wav", "dub-src.wav" of MakeSpeechPair), made once per suite;
// every test skips, saying why, when espeak-ng or sox is missing.
class SpeechPairSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    static std::string GuideSource() { return s_pairDir->file("guide-src.wav"); }
    static std::string DubSource() { return s_pairDir->file("dub-src.wav"); }

    static dstest::TempDir* s_pairDir;
    static bool s_havePair;
};

}  // namespace e2e

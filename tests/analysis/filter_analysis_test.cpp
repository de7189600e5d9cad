// The analysis loop over real WAV files: frame counts, padding of the last block, the block hook,
// failures, and agreement with the block-wise core.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "analysis/analysis_signals.h"
#include "analysis/CFilterFile.h"
#include "analysis/FilterBank.h"
#include "common/test_support.h"
#include "fileio/CAudioFile.h"
#include "fileio/CWaveFile.h"

namespace {

// Writes a mono WAV file of `bytes` bytes per sample through the project's writer.
void WriteWav(const std::string& path, const std::vector<int>& samples, int rate, int bytes = 3) {
    CWaveFile wav;
    ASSERT_EQ(wav.OpenWrite(CFileName(path), bytes, rate, 1, 0), 0);
    int written = 0;
    if (!samples.empty()) {
        ASSERT_EQ(wav.Write(0, 0, static_cast<int>(samples.size()), samples.data(), &written), 0);
        ASSERT_EQ(written, static_cast<int>(samples.size()));
    }
    ASSERT_EQ(wav.Close(0), 0);
}

std::vector<int> AllValues(const CFilterFile& store) {
    const int frames = store.GetFrames();
    std::vector<int> result;
    if (frames == 0) return result;
    int2Vector out(0, frames * store.GetBands() - 1);
    EXPECT_EQ(store.ReadFrames(0, frames, 0, 1, &out), frames);
    out.Lock();
    for (int i = 0; i < frames * store.GetBands(); ++i) result.push_back(out[i]);
    out.Unlock();
    return result;
}

// The frames of `samples` computed block by block in memory (the last block padded with zeros).
std::vector<int> InMemory(const std::vector<int>& samples, int rate) {
    CFilterFile store(48000);
    CFilterAnalysis analysis;
    EXPECT_EQ(analysis.Prepare(rate, &store), 0);
    const size_t hop = static_cast<size_t>(analysis.m_nFrameStep);
    std::vector<int> block(hop);
    for (size_t s = 0; s < samples.size(); s += hop) {
        for (size_t i = 0; i < hop; ++i) block[i] = s + i < samples.size() ? samples[s + i] : 0;
        EXPECT_EQ(analysis.AnalyseBlock(block.data(), &store), 0);
    }
    return AllValues(store);
}

}  // namespace

// L samples give ceil(L / hop) frames, whatever the remainder, and equal the block-wise core.
TEST(FilterAnalysis, FrameCountsAndPaddingThroughWavFiles) {
    dstest::TempDir dir;
    struct Case {
        int rate;
        int samples;
        int frames;
    } cases[] = {
        {48000, 100, 1},     {48000, 480, 1},     {48000, 481, 2},  {48000, 4800, 10},
        {44100, 4410 + 17, 11}, {22050, 22050, 101}, {96000, 959, 1},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file("in.wav");
        const std::vector<int> samples = analysis_signals::Sine(1000.0, 1 << 22, c.samples, c.rate);
        WriteWav(path, samples, c.rate);
        CFilterFile store(48000);
        ASSERT_EQ(FilterAudioFileChannel(CFileName(path), c.rate, &store), 0);
        EXPECT_EQ(store.GetFrames(), c.frames) << c.rate << " " << c.samples;
        EXPECT_EQ(store.GetBands(), 4);
        EXPECT_EQ(store.GetdBScaled(), 144);
        EXPECT_EQ(store.GetdBOriginal(), 144);
        EXPECT_EQ(store.GetFrameRate(), 100);
        EXPECT_EQ(AllValues(store), InMemory(samples, c.rate)) << c.rate << " " << c.samples;
    }
}

TEST(FilterAnalysis, AllZeroFileGivesOneEverywhereAndEmptyFileNoFrames) {
    dstest::TempDir dir;
    const std::string path = dir.file("zero.wav");
    WriteWav(path, std::vector<int>(48000, 0), 48000);
    CFilterFile store(48000);
    ASSERT_EQ(FilterAudioFileChannel(CFileName(path), 48000, &store), 0);
    ASSERT_EQ(store.GetFrames(), 100);
    for (int v : AllValues(store)) EXPECT_EQ(v, 1);

    const std::string empty = dir.file("empty.wav");
    WriteWav(empty, {}, 48000);
    ASSERT_EQ(FilterAudioFileChannel(CFileName(empty), 48000, &store), 0);
    EXPECT_EQ(store.GetFrames(), 0);
    EXPECT_TRUE(store.HasData());  // analysed, even if there was nothing to analyse
}

// The hook sees every block after its frame: position, delivered count, the zero-padded samples.
// A non-zero result ends the loop with that status, after the frame of that block.
TEST(FilterAnalysis, BlockHookSeesEveryBlockAndCanStopTheLoop) {
    dstest::TempDir dir;
    const std::string path = dir.file("in.wav");
    const int rate = 44100, length = 441 * 5 + 100;
    const std::vector<int> samples = analysis_signals::Sine(700.0, 3e6, length, rate);
    WriteWav(path, samples, rate);

    std::unique_ptr<CAudioFile> audio(CAudioFile::CreateFromFile(CFileName(path), nullptr, false));
    ASSERT_NE(audio, nullptr);
    CFilterFile store(48000);
    CFilterAnalysis analysis;
    ASSERT_EQ(analysis.Prepare(rate, &store), 0);
    std::vector<int> copy;
    int blocks = 0;
    ASSERT_EQ(analysis.Run(*audio, 0, &store,
                           [&](const FilterBlockInfo& info) {
                               EXPECT_EQ(info.frame, blocks);
                               EXPECT_EQ(info.start, blocks * 441);
                               EXPECT_EQ(info.frameStep, 441);
                               EXPECT_EQ(info.delivered, blocks < 5 ? 441 : 100);
                               EXPECT_EQ(store.GetFrames(), blocks + 1);  // written before the hook
                               copy.insert(copy.end(), info.samples, info.samples + info.frameStep);
                               ++blocks;
                               return 0;
                           }),
              0);
    EXPECT_EQ(blocks, 6);
    std::vector<int> padded = samples;
    padded.resize(441 * 6, 0);
    EXPECT_EQ(copy, padded);
    EXPECT_EQ(analysis.m_nFrameCounter, 6);

    // A second analysis starts from a fresh store and a fresh bank; the hook's failure ends it.
    ASSERT_EQ(analysis.Prepare(rate, &store), 0);
    EXPECT_EQ(store.GetFrames(), 0);
    EXPECT_EQ(analysis.Run(*audio, 0, &store, [](const FilterBlockInfo& info) { return info.frame == 2 ? 3006 : 0; }),
              3006);
    EXPECT_EQ(store.GetFrames(), 3);
    analysis.Release();
    EXPECT_FALSE(analysis.IsPrepared());
    EXPECT_EQ(analysis.m_FilterMemory.envelopes, nullptr);
    audio->Close(0);
}

TEST(FilterAnalysis, UnreadableCaptureGives3008AndNoFrames) {
    dstest::TempDir dir;
    CFilterFile store(48000);
    EXPECT_EQ(FilterAudioFileChannel(CFileName(dir.file("missing.wav")), 48000, &store), 3008);
    EXPECT_EQ(store.GetFrames(), 0);
    const std::string text = dir.file("text.wav");
    dstest::WriteFileBytes(text, {'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v'});
    EXPECT_EQ(FilterAudioFileChannel(CFileName(text), 48000, &store), 3008);
    EXPECT_EQ(dstest::ReadFileBytes(text).size(), 9u);
}

TEST(FilterAnalysis, InvalidRateIsRejectedBeforeAnything) {
    CFilterFile store(48000);
    CFilterAnalysis analysis;
    EXPECT_EQ(analysis.Prepare(6000, &store), 2733);  // the 4000 Hz top edge is above 3000 Hz
    EXPECT_FALSE(analysis.IsPrepared());
    EXPECT_EQ(analysis.Prepare(400, &store), 2732);
}

// 16-bit samples arrive on their own scale: a sox-written 16-bit tone reads about 20 log10 of its
// 16-bit amplitude plus 2, and the same tone at 24 bits reads 48 dB higher.
TEST(FilterAnalysis, NativeIntegerScaleOfSoxFiles) {
    if (!dstest::HaveProgram("sox")) GTEST_SKIP() << "sox not installed";
    dstest::TempDir dir;
    const double centre = 1000.0 * std::sqrt(2.0);  // band 2
    int values[2] = {0, 0};
    const char* bits[2] = {"16", "24"};
    for (int i = 0; i < 2; ++i) {
        const std::string path = dir.file(std::string("tone") + bits[i] + ".wav");
        const auto r = dstest::RunCommand({"sox", "-R", "-n", "-r", "48000", "-b", bits[i], "-c", "1", path, "synth", "0.5",
                                           "sine", std::to_string(centre), "gain", "-6.0206"});
        ASSERT_EQ(r.status, 0) << r.err;
        CFilterFile store(48000);
        ASSERT_EQ(FilterAudioFileChannel(CFileName(path), 48000, &store), 0);
        ASSERT_EQ(store.GetFrames(), 50);
        int2Vector out(0, 19);
        ASSERT_EQ(store.ReadSamples(30, 2, 20, &out), 20);
        out.Lock();
        double sum = 0;
        for (int f = 0; f < 20; ++f) sum += out[f];
        out.Unlock();
        values[i] = static_cast<int>(std::lround(sum / 20));
    }
    EXPECT_NEAR(values[0], 20 * std::log10(16384.0) + 2, 1.5);
    EXPECT_NEAR(values[1] - values[0], 48, 1);
}

// Real speech from espeak-ng, at 48 kHz 24 bits through sox: the words stand well above the
// silence around them, and the same speech 20 dB quieter reads about 20 lower in every band.
TEST(FilterAnalysis, SpeechLevelsFollowTheGain) {
    if (!dstest::HaveProgram("espeak-ng") || !dstest::HaveProgram("sox")) GTEST_SKIP() << "espeak-ng or sox missing";
    dstest::TempDir dir;
    const std::string raw = dir.file("speech.wav");
    auto r = dstest::RunCommand({"espeak-ng", "-w", raw, "Seven silver swans swam silently seaward."});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<int> frames[2];
    for (int i = 0; i < 2; ++i) {
        const std::string path = dir.file("speech" + std::to_string(i) + ".wav");
        r = dstest::RunCommand({"sox", raw, "-r", "48000", "-b", "24", path, "pad", "0.3", "0.3", "gain",
                                i == 0 ? "0" : "-20"});
        ASSERT_EQ(r.status, 0) << r.err;
        CFilterFile store(48000);
        ASSERT_EQ(FilterAudioFileChannel(CFileName(path), 48000, &store), 0);
        frames[i] = AllValues(store);
    }
    ASSERT_EQ(frames[0].size(), frames[1].size());
    const size_t count = frames[0].size() / 4;
    ASSERT_GT(count, 150u);
    // Loud frames: the upper half of band 1 (500..1000 Hz) values.
    int peak = 0;
    for (size_t f = 0; f < count; ++f) peak = std::max(peak, frames[0][f * 4 + 1]);
    EXPECT_GT(peak, 100);
    double diff = 0;
    int used = 0;
    for (size_t f = 0; f < count; ++f)
        for (int b = 0; b < 4; ++b)
            if (frames[0][f * 4 + b] > peak - 25) {
                diff += frames[0][f * 4 + b] - frames[1][f * 4 + b];
                ++used;
            }
    ASSERT_GT(used, 50);
    EXPECT_NEAR(diff / used, 20.0, 1.0);
    // The padded silence at the start reads far below the words.
    for (int b = 0; b < 4; ++b) EXPECT_LT(frames[0][10 * 4 + b], peak - 60) << b;
}

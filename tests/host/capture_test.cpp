// Captures: the mono 24-bit copies, their levels for every capture format, the regions in
// frames, stereo Dubs, failing captures, and the temporary files' lifetime.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "fileio/CWaveFile.h"
#include "host_harness.h"
#include "utils/Containers.h"

using namespace hosttest;

namespace {

// The fixed numbers below assume this rate with a frame step of 480 samples, so one second is 100
// frames.
constexpr int kRate = 48000;

// Returns the largest magnitude, or 0 for an empty vector. A full-scale negative sample gives
// 8388608, one more than the largest positive 24-bit value.
double Peak(const std::vector<int32_t>& v) {
    int64_t m = 0;
    for (int32_t x : v) m = std::max<int64_t>(m, std::llabs(x));
    return (double)m;
}

}  // namespace

// Every supported format gives the copy (and so the analysis and the Aligned audio) the same
// level on the 24-bit scale.
TEST(HostCapture, EveryFormatReachesTheCopyAtTheSameLevel) {
    struct Case {
        SampleFormat format;
        double tolerance;  // in 24-bit units: the format's own quantisation
    };
    // One step of an 8-bit sample is 2^24 / 2^8 = 65536 units on the 24-bit scale, and one of a
    // 16-bit sample is 256. The extra 1 % leaves room for rounding at the edge of a step.
    const Case cases[] = {
        {SampleFormat::Int8, 65536.0 * 1.01},
        {SampleFormat::Int16, 256.0 * 1.01},
        {SampleFormat::Int24, 1.0},
        {SampleFormat::Int32, 1.0},
        {SampleFormat::Float32, 1.0},
    };
    // 9600 samples are exactly 20 frame steps, so the copy has no padding and the 20 frames read
    // below are the whole signal.
    const auto tone = dstest::Sine(1000.0, 0.5, kRate, 9600);
    std::vector<int> firstBands;
    for (const Case& c : cases) {
        HostHarness h;
        h.Capture(true, {tone}, kRate, c.format);
        ASSERT_EQ(h.editor().GetProcessState(), 1);
        std::vector<int32_t> copy = ReadWav24(h.AudioFiles().guideFile);
        ASSERT_EQ(copy.size(), 9600u);
        // The tone repeats after 48 samples and 37 shares no factor with 48, so the stride visits
        // all phases of the wave, peaks and zero crossings included.
        for (size_t i = 0; i < copy.size(); i += 37)
            ASSERT_NEAR(copy[i], tone[i] * 8388608.0, c.tolerance) << "sample " << i << " format " << int(c.format);

        // The analysis sees the same level: band values of the 1 kHz band agree across formats.
        int2Vector v(0, 4 * 20);
        v.Lock();
        ASSERT_EQ(h.process().GetGuideStore()->ReadFrames(0, 20, 0, 1, &v), 20);
        std::vector<int> bands;
        // 20 frames of 4 bands each make the 80 values.
        for (int i = 0; i < 80; ++i) bands.push_back(v[i]);
        v.Unlock();
        // The first case, the coarse 8-bit one, becomes the baseline. The finer formats may differ
        // from it by one level per band value.
        if (firstBands.empty()) {
            firstBands = bands;
        } else {
            for (size_t i = 0; i < bands.size(); ++i) ASSERT_NEAR(bands[i], firstBands[i], 1) << i;
        }
    }
}

// A 24-bit capture's copies hold its own stored bytes, channel by channel, padded with zeros to
// whole frame steps, with the analysis threads on and off.
TEST(HostCapture, TwentyFourBitCopiesHoldTheCapturesOwnBytes) {
    // The raw bytes of one channel of a WAV file.
    auto channelBytes = [](const std::string& path, int channel) {
        // EXPECT is used here because ASSERT needs a function that returns void, and this lambda
        // returns the bytes.
        CWaveFile wave;
        EXPECT_EQ(wave.OpenRead(CFileName(path)), 0) << path;
        std::vector<unsigned char> bytes(size_t(wave.GetSamples()) * size_t(wave.GetSampleSize()));
        int got = 0;
        EXPECT_EQ(wave.Read(channel, 0, int(wave.GetSamples()), static_cast<void*>(bytes.data()), &got, 0), 0);
        // Cut to what was really read, so that a short read shows up as a size mismatch in the
        // caller instead of as trailing zeros that look like padding.
        bytes.resize(size_t(got) * size_t(wave.GetSampleSize()));
        return bytes;
    };
    // Longer than the longest case (130 frame steps and a part block).
    const auto voice = Bursts(kRate, 1.4, {{0.2, 0.4}, {0.8, 0.3}}, 11);
    std::vector<double> second(voice.size());
    // Inverted, scaled and rotated by 13 samples, the second channel cannot pass for the first, so
    // swapped or duplicated copies fail the comparison. The modulo wraps the last 13 samples round
    // to the start.
    for (size_t i = 0; i < voice.size(); ++i) second[i] = -0.7 * voice[(i + 13) % voice.size()];
    struct Case {
        const char* what;
        size_t frames;  // samples per channel
        int channels;
    } cases[] = {
        {"mono, whole frame steps", 480 * 130, 1},
        {"mono, a part block at the end", 480 * 130 + 7, 1},
        {"stereo, a part block at the end", 480 * 71 + 301, 2},
        {"one sample", 1, 1},
    };
    for (const Case& c : cases) {
        for (const bool threads : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (threads ? ", threads on" : ", threads off"));
            HostHarness h;
            std::vector<std::vector<double>> channels = {std::vector<double>(voice.begin(), voice.begin() + long(c.frames))};
            if (c.channels == 2) channels.emplace_back(second.begin(), second.begin() + long(c.frames));
            const std::string capture = h.dir().file("capture.wav");
            ASSERT_TRUE(WriteWav(capture, channels, kRate, SampleFormat::Int24));
            // The switch belongs to the class and not to this harness, so it outlives the test. It
            // is set back right after the capture, before any ASSERT could return early and leave
            // the threads off for later tests.
            CDubsmithProcess::SetThreads(threads);
            h.CaptureFile(false, capture, kRate, int64_t(c.frames));
            CDubsmithProcess::SetThreads(true);
            const paramGetAudioFiles files = h.AudioFiles();
            // Rounds up to whole frame steps, then to bytes at 3 per sample: 62407 samples give
            // 131 steps, 62880 samples and 188640 bytes; a single sample gives 1440 bytes.
            const size_t padded = (c.frames + 479) / 480 * 480 * 3;
            for (int k = 0; k < c.channels; ++k) {
                // Channel k of the capture is compared with channel 0 of the k-th copy, because
                // each copy is a mono file of its own.
                std::vector<unsigned char> want = channelBytes(capture, k);
                // Checked before the resize, which would otherwise hide a short read by filling it
                // with zeros.
                ASSERT_EQ(want.size(), c.frames * 3);
                want.resize(padded, 0);
                EXPECT_EQ(channelBytes(k == 0 ? files.dubFile : files.dubFile2, 0), want) << "channel " << k;
            }
        }
    }
}

TEST(HostCapture, SamplesBeyondTheRangeAreClipped) {
    HostHarness h;
    // Float beyond full scale, and a 32-bit integer capture at full scale.
    h.Capture(true, {dstest::Sine(500.0, 1.5, kRate, 4800)}, kRate, SampleFormat::Float32);
    std::vector<int32_t> copy = ReadWav24(h.AudioFiles().guideFile);
    // The peak comes from the negative side, which reaches -2^23; the positive side ends one
    // lower, as the count below checks.
    EXPECT_EQ(Peak(copy), 8388608.0);
    int clippedHigh = 0;
    for (int32_t x : copy) clippedHigh += x == 8388607;
    // A period is 96 samples and about a quarter of them lie above full scale, so over 50 periods
    // far more than 10 samples sit at the limit.
    EXPECT_GT(clippedHigh, 10) << "the positive peaks stop at 2^23 - 1 instead of wrapping";
    for (int32_t x : copy) ASSERT_TRUE(x >= -8388608 && x <= 8388607);

    h.Capture(true, {dstest::Sine(500.0, 0.999, kRate, 4800)}, kRate, SampleFormat::Int32);
    copy = ReadWav24(h.AudioFiles().guideFile);
    EXPECT_NEAR(Peak(copy), 0.999 * 8388608.0, 2.0);
}

TEST(HostCapture, CopiesHoldWholeFramesPaddedWithZeros) {
    HostHarness h;
    h.Capture(true, {std::vector<double>{0.5}}, kRate, SampleFormat::Int16);  // one sample
    ASSERT_EQ(h.editor().GetProcessState(), 1);
    EXPECT_EQ(h.process().GetGuideStore()->GetFrames(), 1);
    std::vector<int32_t> copy = ReadWav24(h.AudioFiles().guideFile);
    ASSERT_EQ(copy.size(), 480u);
    // 0.5 is 16384 as a 16-bit sample; times 256 it is 4194304, half of 2^23.
    EXPECT_EQ(copy[0], 16384 * 256);
    for (size_t i = 1; i < copy.size(); ++i) ASSERT_EQ(copy[i], 0);

    // 1000 samples fill two steps and part of a third: 3 frames, 1440 samples.
    h.Capture(true, {dstest::Sine(300.0, 0.1, kRate, 1000)}, kRate);
    EXPECT_EQ(h.process().GetGuideStore()->GetFrames(), 3);
    EXPECT_EQ(ReadWav24(h.AudioFiles().guideFile).size(), 1440u);
}

TEST(HostCapture, RegionsInFramesFollowTheCapture) {
    HostHarness h;
    // The last argument is the position on the time line in samples. The filter region counts
    // frames: 96000 / 480 = 200 for the offset and 48000 / 480 = 100 for the length.
    h.Capture(true, {dstest::Sine(300.0, 0.1, kRate, 48000)}, kRate, SampleFormat::Int24, 96000.0);
    const VAudioRegion& f = h.process().GetGuideFilterRegion();
    EXPECT_DOUBLE_EQ(f.offset, 200.0);
    EXPECT_DOUBLE_EQ(f.length, 100.0);
    EXPECT_DOUBLE_EQ(f.start, 0.0);
    EXPECT_DOUBLE_EQ(f.end, 100.0);

    // The Dub is placed on the Guide's time line: its selection starts where the Guide's does.
    h.Capture(false, {dstest::Sine(300.0, 0.1, kRate, 24000)}, kRate, SampleFormat::Int24, 480000.0);
    // This region is in samples. The 480000 passed with the capture does not survive: the offset
    // is the Guide's 96000.
    const VAudioRegion dub = h.DubRegion();
    EXPECT_DOUBLE_EQ(dub.offset, 96000.0);
    EXPECT_DOUBLE_EQ(dub.length, 24000.0);
    EXPECT_NEAR(dub.start, 0.0, 1e-6);
    EXPECT_NEAR(dub.end, 24000.0, 1e-6);
    paramGetEstimatedOutput e = h.Estimated();
    EXPECT_EQ(e.start, 96000);

    // Moving the Dub along the time line in the graph reaches its audio region; a moved Guide
    // selection edge moves the output's start.
    CUpdateContext ctx = h.context();
    VAudioRegion d;
    h.editor().GetGraph().GetWaveform(kDubTrace, &d);
    // The graph works in frames, so 50 here is 24000 samples and the audio region's offset should
    // become 120000.
    h.editor().GetGraph().MoveDub(&ctx, d.offset + 50);
    EXPECT_DOUBLE_EQ(h.DubRegion().offset, 96000.0);  // not carried over until the regions are fetched
    // Fetching the estimate is what carries the graph's regions over to the audio regions, so it
    // has to come before the checks that follow.
    e = h.Estimated();
    EXPECT_NEAR(h.DubRegion().offset, 96000.0 + 50 * 480, 1e-6);
    EXPECT_NEAR(h.DubRegion().start, 0.0, 1e-6);
    // The output starts at the Guide's selection, so moving the Dub leaves it alone.
    EXPECT_EQ(e.start, 96000);
    h.editor().GetGraph().SetSelection(&ctx, kGuideTrace, 10, 90);
    e = h.Estimated();
    // Start is the Guide's offset plus its selection edge, 96000 + 4800 = 100800. The region's end
    // is relative to the offset, so 90 frames are 43200.
    EXPECT_EQ(e.start, 96000 + 10 * 480);
    EXPECT_NEAR(h.GuideRegion().end, 90 * 480, 1e-6);
}

TEST(HostCapture, StereoDubGetsTwoCopiesAndMonoOne) {
    HostHarness h;
    // Different amplitudes tell the channels apart by peak alone: 0.2 must land in the first copy
    // and 0.1 in the second. The third channel, at 0.3, gets no copy.
    const auto left = dstest::Sine(300.0, 0.2, kRate, 9600);
    const auto right = dstest::Sine(600.0, 0.1, kRate, 9600);
    const auto third = dstest::Sine(900.0, 0.3, kRate, 9600);
    h.Capture(false, {left, right, third}, kRate);
    paramGetAudioFiles files = h.AudioFiles();
    ASSERT_TRUE(dstest::FileExists(files.dubFile));
    ASSERT_TRUE(dstest::FileExists(files.dubFile2));
    std::vector<int32_t> c1 = ReadWav24(files.dubFile), c2 = ReadWav24(files.dubFile2);
    ASSERT_EQ(c1.size(), 9600u);
    ASSERT_EQ(c2.size(), 9600u);
    EXPECT_NEAR(Peak(c1), 0.2 * 8388608, 2);
    EXPECT_NEAR(Peak(c2), 0.1 * 8388608, 2);

    // Kept as a string of its own because files is overwritten after the next capture.
    const std::string secondCopy = files.dubFile2;
    h.Capture(false, {left}, kRate);
    files = h.AudioFiles();
    EXPECT_TRUE(dstest::FileExists(files.dubFile));
    EXPECT_EQ(files.dubFile2[0], '\0');
    EXPECT_FALSE(dstest::FileExists(secondCopy)) << "the old second copy is deleted";
}

TEST(HostCapture, AFailedCaptureLeavesTheSignalUnanalysedAndNoCopy) {
    HostHarness h;
    struct Case {
        const char* name;
        // The size also selects how the file is made: several bytes are written as they are, while
        // a single byte is just a flag for a valid WAV file at the case's low rate.
        std::vector<uint8_t> bytes;  // empty: the file does not exist
        int rate;
    };
    const Case cases[] = {
        {"missing.wav", {}, kRate},
        {"garbage.wav", std::vector<uint8_t>(100, 0x42), kRate},
        {"lowrate.wav", {1}, 4000},  // the filter bank's top edge needs 8000 Hz
    };
    // The cases share one harness, so anything a failed capture left behind would also show in the
    // next case.
    for (const Case& c : cases) {
        const std::string path = h.dir().file(c.name);
        if (c.bytes.size() > 1) dstest::WriteFileBytes(path, c.bytes);
        if (c.bytes.size() == 1) WriteWav(path, {dstest::Sine(300.0, 0.1, c.rate, 4000)}, c.rate, SampleFormat::Int16);
        h.CaptureFile(true, path, c.rate, 4000);
        EXPECT_EQ(h.editor().GetProcessState(), 0) << c.name;
        EXPECT_FALSE(h.process().IsGuideAnalysed()) << c.name;
        EXPECT_EQ(h.AudioFiles().guideFile[0], '\0') << c.name;
        EXPECT_TRUE(h.TemporaryFiles().empty()) << c.name;
    }
    EXPECT_TRUE(h.alerts().alerts.empty()) << "analysis failures are not shown as messages";
}

TEST(HostCapture, TemporaryFilesGoWithTheProcessObject) {
    HostHarness h;
    h.Capture(true, {dstest::Sine(300.0, 0.1, kRate, 9600)}, kRate);
    h.Capture(false, {dstest::Sine(300.0, 0.1, kRate, 9600), dstest::Sine(200.0, 0.1, kRate, 9600)}, kRate);
    h.Capture(true, {dstest::Sine(300.0, 0.1, kRate, 9600)}, kRate);  // replaces the first copy
    // One Guide copy and two Dub copies are in use at this point.
    EXPECT_GE(h.TemporaryFiles().size(), 3u);
    paramGetAudioFiles files = h.AudioFiles();
    for (const char* f : {files.guideFile, files.dubFile, files.dubFile2}) EXPECT_TRUE(dstest::FileExists(f)) << f;
    h.Close();
    EXPECT_TRUE(h.TemporaryFiles().empty());
}

TEST(HostCapture, CapturesRemoveWaypointsAndADubRemovesProtectedBlocks) {
    HostHarness h;
    // 96000 samples are 200 frames, which leaves room for the waypoint at 50 and 60 and the block
    // from 100 to 120.
    const auto tone = dstest::Sine(300.0, 0.1, kRate, 96000);
    h.Capture(true, {tone}, kRate);
    h.Capture(false, {tone}, kRate);
    ASSERT_TRUE(h.process().IsDubAnalysed());
    CUpdateContext ctx = h.context();
    ASSERT_TRUE(h.editor().AddWaypoint(&ctx, 50, 60));
    ASSERT_TRUE(h.editor().AddProtectedBlock(&ctx, 100, 120));
    EXPECT_EQ(h.process().GetWaypoints().GetCount(), 1);
    EXPECT_EQ(h.process().GetWaypoints()[0].GetSample(Guide), 50u);
    EXPECT_EQ(h.process().GetWaypoints()[0].GetSample(Dub), 60u);

    // A waypoint ties a Guide position to a Dub position, so a new Guide makes it meaningless.
    // Protected blocks mark Dub frames alone and stay until the Dub is replaced.
    h.Capture(true, {tone}, kRate);
    EXPECT_EQ(h.process().GetWaypoints().GetCount(), 0);
    EXPECT_EQ(h.process().GetProtectedBlocks().GetCount(), 1) << "a Guide capture keeps the blocks";
    h.Capture(false, {tone}, kRate);
    EXPECT_EQ(h.process().GetProtectedBlocks().GetCount(), 0);
}

TEST(HostCapture, AFailedCaptureKeepsTheOtherSignalsRegions) {
    HostHarness h;
    h.Capture(true, {dstest::Sine(300.0, 0.1, kRate, 48000)}, kRate, SampleFormat::Int24, 96000.0);
    const VAudioRegion guide = h.GuideRegion();
    const paramGetEstimatedOutput before = h.Estimated();
    h.CaptureFile(false, h.dir().file("missing.wav"), 0, 1000);  // a bogus rate and no file
    // Still the state after a lone Guide capture: the failed Dub neither advances nor resets it.
    EXPECT_EQ(h.editor().GetProcessState(), 1);
    EXPECT_EQ(h.GuideRegion(), guide);
    EXPECT_EQ(h.Estimated().start, before.start);
    // The rate of 0 that came with the failed capture must not replace the Guide's.
    EXPECT_EQ(h.process().GetSampleRate(), kRate);
}

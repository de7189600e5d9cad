// The segment writer: look-ahead, crossfade formulas, short buffers, gain, flushing with the kept
// tail, clipping, and the failure close of CTMAudio.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "time_mod_fixtures.h"
#include "fileio/CAudioChannel.h"
#include "fileio/CAudioFile.h"
#include "fileio/CFileName.h"
#include "timemod/TMAudio.h"

namespace {

using tmtest::RandomSamples;

// Sample rate of the rig's WAV files, also passed to the writer calls; the literal lengths below,
// such as kL, hold at this rate only.
constexpr int kRate = 44100;
constexpr long kL = 132;  // 3 ms at 44100 Hz
// The writer runs this far past the end of a segment, so that a crossfade can be centred on the
// join; hence the kHalf in most expected sizes.
constexpr long kHalf = kL / 2;

// One input WAV and one output WAV wired into a CTMAudio, as the editor does it.
class WriterRig {
public:
    // The WAV has to be on disk before CreateFromFile opens it. The raw pointers made here are
    // handed to m_audio and never deleted by the rig. Failures are reported with EXPECT because
    // gtest's fatal ASSERT macros cannot be used in a constructor.
    WriterRig(const std::vector<int32_t>& input, int inBits = 16, int outBits = 16)
        : m_in(m_dir.file("in.wav")), m_out(m_dir.file("out.wav")), m_audio(true) {
        tmtest::WriteWav(m_in.GetFullPath(), kRate, 1, inBits, input);
        CAudioFile* in = CAudioFile::CreateFromFile(m_in, nullptr, false);
        EXPECT_NE(in, nullptr);
        m_audio.AddInputFile(in);
        CAudioFile* out = in->CreateSimilar();
        EXPECT_EQ(out->OpenWrite(m_out, outBits / 8, kRate, 1, 0), 0);
        m_audio.AddOutputFile(out);
        auto* ic = new CAudioChannel;
        auto* oc = new CAudioChannel;
        m_audio.AddInputChannel(ic);
        m_audio.AddOutputChannel(oc);
        EXPECT_EQ(ic->Attach(static_cast<const CAudioFile*>(in), 0, 16384, 0), 0);
        EXPECT_EQ(oc->Attach(out, 0, 16384, 0), 0);
        m_audio.SetOrigLength(static_cast<long>(input.size()));
    }

    CTMAudio& audio() { return m_audio; }
    CAudioChannel* output() { return m_audio.GetOutputChannel(0); }
    std::string outputPath() const { return m_out.GetFullPath(); }
    std::string inputPath() const { return m_in.GetFullPath(); }

    // Channels are detached before the files they are attached to are closed, and the output is
    // read back only after the close. With `failed` set there is no output left to read, so the
    // result is empty.
    std::vector<int32_t> Finish(bool failed = false) {
        m_audio.DetachAndDeleteAllChannels();
        EXPECT_EQ(m_audio.CloseAndDeleteAllFiles(failed), 0);
        if (failed) return {};
        return tmtest::ReadWav(m_out.GetFullPath()).samples;
    }

private:
    // Order matters: m_in and m_out are initialised from m_dir, and destruction in reverse order
    // ends m_audio before the directory.
    dstest::TempDir m_dir;
    CFileName m_in;
    CFileName m_out;
    CTMAudio m_audio;
};

// Expected value of blended sample k of x, for k from 0 to x - 1. The weights (x - k) and (k + 1)
// add up to x + 1, so neither side ever reaches zero weight. The cast truncates towards zero: old
// 100, new 200, x 132, k 65 gives 19900 / 133 = 149.6, so 149.
int32_t Blend(int32_t oldSample, int32_t newSample, long x, long k) {
    return static_cast<int32_t>((static_cast<double>(oldSample) * (x - k) + static_cast<double>(newSample) * (k + 1)) /
                                (x + 1));
}

// The first call leaves samples 0 to 1065 in the output, 66 past its end. The second must
// therefore start at input 1066 rather than 1000, or those 66 samples would be heard twice.
TEST(SegmentWriter, SegmentsWithoutCrossfadeContinueAfterTheLookAhead) {
    const auto input = RandomSamples(4000, 20000);
    WriterRig rig(input);
    CTMAudioWrite writer(&rig.audio(), kL);
    ASSERT_EQ(writer.WriteSegment(&rig.audio(), 0, 1000, 1.0f, 0, false, kRate), 0);
    ASSERT_EQ(writer.WriteSegment(&rig.audio(), 1000, 1000, 1.0f, 0, false, kRate), 0);
    ASSERT_EQ(writer.CloseWriteSegment(&rig.audio()), 0);
    const auto out = rig.Finish();
    ASSERT_EQ(out.size(), 2000u + kHalf);  // samples 0 .. 2065
    EXPECT_EQ(out, std::vector<int32_t>(input.begin(), input.begin() + 2000 + kHalf));
}

// With the last flag set, the requested length of 1000 does not end the output: it runs on to
// sample 3934 of 4000, which is the input less kHalf.
TEST(SegmentWriter, LastSegmentDropsTheLookAheadAndCopiesTheRestOfTheInput) {
    const auto input = RandomSamples(4000, 20000);
    WriterRig rig(input);
    CTMAudioWrite writer(&rig.audio(), kL);
    ASSERT_EQ(writer.WriteSegment(&rig.audio(), 0, 1000, 1.0f, 0, false, kRate), 0);
    ASSERT_EQ(writer.WriteSegment(&rig.audio(), 1000, 1000, 1.0f, 0, true, kRate), 0);
    ASSERT_EQ(writer.CloseWriteSegment(&rig.audio()), 0);
    const auto out = rig.Finish();
    EXPECT_EQ(out, std::vector<int32_t>(input.begin(), input.end() - kHalf));
}

// The crossfade flag is 1, but nothing has been written to blend with. The output must start
// exactly at input 100, not at 34, where a crossfaded segment would begin reading.
TEST(SegmentWriter, FirstSegmentNeverCrossfades) {
    const auto input = RandomSamples(3000, 20000);
    WriterRig rig(input);
    CTMAudioWrite writer(&rig.audio(), kL);
    ASSERT_EQ(writer.WriteSegment(&rig.audio(), 100, 1000, 1.0f, 1, false, kRate), 0);
    ASSERT_EQ(writer.CloseWriteSegment(&rig.audio()), 0);
    const auto out = rig.Finish();
    EXPECT_EQ(out, std::vector<int32_t>(input.begin() + 100, input.begin() + 1100 + kHalf));
}

TEST(SegmentWriter, CrossfadeBlendsOverLSamplesCentredOnTheJoin) {
    const auto input = RandomSamples(5000, 20000);
    WriterRig rig(input);
    CTMAudioWrite writer(&rig.audio(), kL);
    ASSERT_EQ(writer.WriteSegment(&rig.audio(), 0, 1000, 1.0f, 0, false, kRate), 0);
    ASSERT_EQ(writer.WriteSegment(&rig.audio(), 3000, 500, 1.0f, 1, false, kRate), 0);
    ASSERT_EQ(writer.CloseWriteSegment(&rig.audio()), 0);
    const auto out = rig.Finish();
    ASSERT_EQ(out.size(), 1500u + kHalf);
    // The output already holds 1066 samples here, so the blend rewrites the last 132 of them, 934
    // to 1065, and its middle falls on the join at 1000.
    const long join = 1000 - kHalf;  // first blended output sample
    for (long i = 0; i < join; ++i) ASSERT_EQ(out[i], input[i]) << i;
    for (long k = 0; k < kL; ++k)
        ASSERT_EQ(out[join + k], Blend(input[join + k], input[3000 - kHalf + k], kL, k)) << k;
    // First and last blended samples: (old * 132 + new) / 133 and (old + new * 132) / 133.
    EXPECT_EQ(out[join], static_cast<int32_t>((input[join] * 132.0 + input[3000 - kHalf]) / 133.0));
    EXPECT_EQ(out[join + kL - 1],
              static_cast<int32_t>((input[join + kL - 1] + input[3000 + kHalf - 1] * 132.0) / 133.0));
    // Past the blend the new segment plays alone, from out[1066] = input[3066], with no sample
    // skipped or repeated.
    for (long i = join + kL; i < static_cast<long>(out.size()); ++i)
        ASSERT_EQ(out[i], input[3000 + kHalf + (i - join - kL)]) << i;
}

TEST(SegmentWriter, CrossfadeIntoFiftySamplesBlendsFiftyAndDropsTheRest) {
    const auto a = RandomSamples(50, 20000, 1);
    auto b = RandomSamples(200, 20000, 2);
    // The rig's own input is irrelevant here, since AudioWrite is given its samples directly and
    // adds no look-ahead.
    WriterRig rig(RandomSamples(10, 100));
    CTMAudioWrite writer(&rig.audio(), kL);
    std::vector<int> a1(a.begin(), a.end());
    std::vector<int> b1(b.begin(), b.end());
    ASSERT_EQ(writer.AudioWrite(0, rig.output(), 50, a1.data(), 0, kRate), 0);
    ASSERT_EQ(writer.AudioWrite(0, rig.output(), 200, b1.data(), 1, kRate), 0);
    ASSERT_EQ(writer.CloseWriteSegment(&rig.audio()), 0);
    const auto out = rig.Finish();
    // Only 50 old samples exist for a 132-sample crossfade. The first 82 new samples are dropped,
    // 82 to 131 are blended, and the remaining 68 follow, which makes 118 in all.
    ASSERT_EQ(out.size(), 50u + (200u - kL));
    for (long k = 0; k < 50; ++k) ASSERT_EQ(out[k], Blend(a[k], b[kL - 50 + k], 50, k)) << k;
    for (long i = 50; i < static_cast<long>(out.size()); ++i) ASSERT_EQ(out[i], b[kL + i - 50]) << i;
}

// The gain is applied and truncated to an integer first, and the blend then works on that result.
// The expected values truncate twice in the same order; a single rounding at the end could differ
// by one.
TEST(SegmentWriter, GainScalesTheSegmentBeforeTheCrossfade) {
    const auto input = RandomSamples(5000, 20000);
    WriterRig rig(input);
    CTMAudioWrite writer(&rig.audio(), kL);
    ASSERT_EQ(writer.WriteSegment(&rig.audio(), 0, 1000, 0.25f, 0, false, kRate), 0);
    ASSERT_EQ(writer.WriteSegment(&rig.audio(), 2000, 1000, 1.0f, 1, false, kRate), 0);
    ASSERT_EQ(writer.CloseWriteSegment(&rig.audio()), 0);
    const auto out = rig.Finish();
    const long join = 1000 - kHalf;
    // The look-ahead carries the old segment's gain too, so the old side of the blend below is
    // also scaled by 0.25.
    for (long i = 0; i < join; ++i) ASSERT_EQ(out[i], static_cast<int32_t>(input[i] * 0.25)) << i;
    for (long k = 0; k < kL; ++k)
        ASSERT_EQ(out[join + k], Blend(static_cast<int32_t>(input[join + k] * 0.25), input[2000 - kHalf + k], kL, k));
}

TEST(SegmentWriter, FlushesKeepTheTailForTheNextCrossfade) {
    // A first segment longer than the 16384-sample buffer is appended in chunks of 16384 - 512;
    // the crossfade after it still blends into the last samples written.
    const auto input = RandomSamples(60000, 20000);
    WriterRig rig(input);
    CTMAudioWrite writer(&rig.audio(), kL);
    ASSERT_EQ(writer.WriteSegment(&rig.audio(), 0, 40000, 1.0f, 0, false, kRate), 0);
    // The segment and its look-ahead make 40066 samples. Two chunks of 15872 leave 8322 in the
    // buffer, so the 132 samples the next crossfade changes have not been appended yet.
    EXPECT_EQ(writer.GetWritten(0), 2 * (16384 - 512));
    ASSERT_EQ(writer.WriteSegment(&rig.audio(), 45000, 10000, 1.0f, 1, false, kRate), 0);
    ASSERT_EQ(writer.CloseWriteSegment(&rig.audio()), 0);
    const auto out = rig.Finish();
    ASSERT_EQ(out.size(), 50000u + kHalf);
    const long join = 40000 - kHalf;
    for (long i = 0; i < join; ++i) ASSERT_EQ(out[i], input[i]) << i;
    for (long k = 0; k < kL; ++k) ASSERT_EQ(out[join + k], Blend(input[join + k], input[45000 - kHalf + k], kL, k));
    for (long i = join + kL; i < static_cast<long>(out.size()); ++i)
        ASSERT_EQ(out[i], input[45000 + kHalf + (i - join - kL)]) << i;
}

TEST(SegmentWriter, BlendedSamplesAreClippedToTheOutputRange) {
    // 24-bit input near full scale into a 16-bit output: the blend is clipped to
    // [1 - 2^15, 2^15 - 1].
    std::vector<int32_t> input(4000, 8000000);
    // The first segment reads only positive samples and the second only negative ones, so the two
    // ends of the blend test the upper and the lower limit.
    for (size_t i = 2000; i < input.size(); ++i) input[i] = -8000000;
    WriterRig rig(input, 24, 16);
    CTMAudioWrite writer(&rig.audio(), kL);
    ASSERT_EQ(writer.WriteSegment(&rig.audio(), 0, 1000, 1.0f, 0, false, kRate), 0);
    ASSERT_EQ(writer.WriteSegment(&rig.audio(), 3000, 500, 1.0f, 1, false, kRate), 0);
    ASSERT_EQ(writer.CloseWriteSegment(&rig.audio()), 0);
    const auto out = rig.Finish();
    const long join = 1000 - kHalf;
    // The first blended value is about 7879699, far above the 16-bit range. The limit is reached
    // because values are not rescaled between the bit depths: divided by 256, the input would be
    // 31250 and would fit.
    EXPECT_EQ(out[join], 32767);
    EXPECT_EQ(out[join + kL - 1], -32767);
}

// The length is 512 for each whole multiple of 48000 in the rate, and at least 512. So 95999 still
// gives 512, 96000 gives 1024, and 176400 (3.675 times) gives 1536.
TEST(SegmentWriter, KeptTailLength) {
    struct Case {
        long rate, expected;
    };
    for (const Case& c : {Case{22050, 512}, Case{44100, 512}, Case{48000, 512}, Case{88200, 512}, Case{95999, 512},
                          Case{96000, 1024}, Case{176400, 1536}, Case{192000, 2048}})
        EXPECT_EQ(CTMAudioWrite::EnqMaxCrossFadeLen(c.rate), c.expected) << c.rate;
}

TEST(SegmentWriter, FailedCloseRemovesTheOutputsAndKeepsTheInputs) {
    const auto input = RandomSamples(3000, 20000);
    WriterRig rig(input);
    {
        // The segment is written and closed without error, so the removal checked below comes from
        // the failed flag alone, not from a write error.
        CTMAudioWrite writer(&rig.audio(), kL);
        ASSERT_EQ(writer.WriteSegment(&rig.audio(), 0, 1000, 1.0f, 0, false, kRate), 0);
        ASSERT_EQ(writer.CloseWriteSegment(&rig.audio()), 0);
    }
    rig.Finish(true);
    EXPECT_FALSE(dstest::FileExists(rig.outputPath()));
    EXPECT_TRUE(dstest::FileExists(rig.inputPath()));
}

TEST(TMAudioBag, MissingIndicesGiveNullAndZero) {
    CTMAudio audio(true);
    CFileName a("/tmp/a.wav");
    audio.AddInputFileName(&a);
    // The same address comes back, so the bag holds the caller's pointer and not a copy; `a` stays
    // owned by the test.
    EXPECT_EQ(audio.GetInputFileName(0), &a);
    EXPECT_EQ(audio.GetInputFileName(1), nullptr);
    EXPECT_EQ(audio.GetInputFileName(-1), nullptr);
    EXPECT_EQ(audio.GetOutputFileName(0), nullptr);
    EXPECT_EQ(audio.GetInputChannel(0), nullptr);
    EXPECT_EQ(audio.GetOutputChannel(3), nullptr);
    EXPECT_EQ(audio.GetNewLength(0), 0);
    audio.SetOrigLength(77);
    // Setting the length without an index fills entry 0 only; entry 1 still reads as zero.
    EXPECT_EQ(audio.GetOrigLength(0), 77);
    EXPECT_EQ(audio.GetOrigLength(1), 0);
    EXPECT_EQ(audio.GetNumberOfInputFileNames(), 1);
}

}  // namespace

// CAudioChannel windows and the per-channel overview of CAudioFile.
#include <gtest/gtest.h>

#include "fileio/CAudioChannel.h"
#include "fileio/CAudioFile.h"
#include "fileio/CWaveFile.h"
#include "wave_test_support.h"

using namespace fileio_test;

namespace {

// A mono 24-bit file holding `samples`, opened for reading.
std::unique_ptr<CAudioFile> Make24(const TempDir& dir, const std::string& name, const std::vector<int32_t>& samples,
                                   int channels = 1) {
    const std::string path = dir.File(name);
    CWaveFile out;
    EXPECT_EQ(out.OpenWrite(CFileName(path), 3, 48000, channels, 0), 0);
    // Each channel gets the same samples from position 0, so a two-channel file made here has
    // identical channels, and a test may compare either one with `samples`.
    for (int c = 0; c < channels; ++c) {
        int written = 0;
        out.Write(c, 0, int(samples.size()), samples.data(), &written);
    }
    EXPECT_EQ(out.Close(0), 0);
    return std::unique_ptr<CAudioFile>(CAudioFile::CreateFromFile(CFileName(path), nullptr, true));
}

// Element i is start + i * step, so Ramp(1000, 0, 1) makes a sample's value equal to its index in
// the file, and a value read back tells where it came from. The sum is plain int arithmetic and
// must fit 32 bits for the last element too.
std::vector<int32_t> Ramp(int n, int32_t start, int32_t step) {
    std::vector<int32_t> s(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) s[size_t(i)] = start + i * step;
    return s;
}

}  // namespace

// The channel is attached with a capacity of 64 and an offset of 100 into a file of 1000 samples,
// which leaves it 900 positions. Positions passed to Read and Sample count from that offset, not
// from the start of the file.
TEST(AudioChannel, ReadsAWindowAtAnOffset) {
    TempDir dir;
    auto file = Make24(dir, "a.wav", Ramp(1000, 0, 1));
    ASSERT_NE(file, nullptr);
    CAudioChannel ch;
    // Before Attach the channel answers -1 for the rate and 0 for the bits. The rate goes back to
    // -1 after Detach, as checked at the end.
    EXPECT_EQ(ch.GetSamplingRate(), -1);
    EXPECT_EQ(ch.GetRangeBits(), 0);
    ASSERT_EQ(ch.Attach(static_cast<const CAudioFile*>(file.get()), 0, 64, 100), 0);
    EXPECT_EQ(ch.GetSamplingRate(), 48000);
    EXPECT_EQ(ch.GetRangeBits(), 24);
    EXPECT_EQ(ch.Read(10, 64), 64);
    EXPECT_EQ(ch.GetBufferStart(), 10);
    ASSERT_NE(ch.Sample(10), nullptr);
    EXPECT_EQ(*ch.Sample(10), 110);  // file sample offset + position
    // Reading 64 samples from position 10 fills positions 10 to 73, and the last one holds 100 +
    // 73 = 173.
    EXPECT_EQ(*ch.Sample(73), 173);
    EXPECT_EQ(ch.Sample(9), nullptr);
    EXPECT_EQ(ch.Sample(74), nullptr);  // one past the capacity
    EXPECT_TRUE(ch.IsValid(ch.Sample(73)));
    EXPECT_FALSE(ch.IsValid(ch.Sample(73) + 1));
    // More than the buffer holds: 0, nothing changed.
    EXPECT_EQ(ch.Read(500, 65), 0);
    EXPECT_EQ(ch.GetBufferStart(), 10);
    EXPECT_EQ(*ch.Sample(10), 110);
    // Near the end: only what exists.
    EXPECT_EQ(ch.Read(880, 64), 20);
    // Position 880 is file sample 980, so 20 of the 64 requested samples exist. The last is
    // position 899, file sample 999, and a read starting at 900 gives 0.
    EXPECT_EQ(*ch.Sample(899), 999);
    EXPECT_EQ(ch.Read(900, 64), 0);
    ch.Detach();
    EXPECT_EQ(ch.Sample(0), nullptr);
    EXPECT_EQ(ch.GetSamplingRate(), -1);
    EXPECT_EQ(ch.Read(0, 1), 0);
}

// With ScaleTo16 set, samples come back in the 16-bit range whatever integer width of 1 to 3 bytes
// is stored. A 24-bit value loses its low 8 bits (8388607 / 256 gives 32767), an 8-bit one is
// multiplied by 256 (127 gives 32512), and a 16-bit one is unchanged.
TEST(AudioChannel, ScaleTo16ByRange) {
    TempDir dir;
    struct Case {
        int bytes;
        int32_t stored;
        int32_t read;
    } cases[] = {
        {3, -8388608, -32768},
        {3, 8388607, 32767},
        {1, 127, 32512},
        {1, -128, -32768},
        {2, -32768, -32768},
        {4, INT32_MIN, INT32_MIN},  // 32-bit integers are not rescaled
    };
    int i = 0;
    for (const Case& c : cases) {
        const std::string path = dir.File("s" + std::to_string(i++) + ".wav");
        {
            // The writer lives in its own block, so it is closed and destroyed before the same
            // path is opened for reading.
            CWaveFile out;
            ASSERT_EQ(out.OpenWrite(CFileName(path), c.bytes, 8000, 1, 0), 0);
            int w;
            out.Write(0, 0, 1, &c.stored, &w);
            out.Close(0);
        }
        std::unique_ptr<CAudioFile> f(CAudioFile::CreateFromFile(CFileName(path), nullptr, false));
        ASSERT_NE(f, nullptr);
        CAudioChannel ch;
        ch.ScaleTo16();
        ASSERT_EQ(ch.Attach(static_cast<const CAudioFile*>(f.get()), 0, 4, 0), 0);
        ch.Detach();  // the setting survives
        ASSERT_EQ(ch.Attach(static_cast<const CAudioFile*>(f.get()), 0, 4, 0), 0);
        ASSERT_EQ(ch.Read(0, 1), 1);
        EXPECT_EQ(*ch.Sample(0), c.read) << c.bytes << " bytes";
    }
}

// Two channels write into one stereo file, each keeping its own position in GetBufferStart.
// AppendWrite continues at that position, while Write takes an explicit start and can only move
// the position forward.
TEST(AudioChannel, AppendAndPositionedWrites) {
    TempDir dir;
    const std::string path = dir.File("w.wav");
    CWaveFile out;
    ASSERT_EQ(out.OpenWrite(CFileName(path), 2, 8000, 2, 0), 0);
    CAudioChannel left, right;
    // Passing the file through a non-const pointer gives an attachment that can write. The const
    // cast further down gives the read-only kind.
    ASSERT_EQ(left.Attach(&out, 0, 16, 0), 0);
    ASSERT_EQ(right.Attach(&out, 1, 16, 0), 0);
    int w = 0;
    const int a[3] = {1, 2, 3};
    EXPECT_EQ(left.AppendWrite(a, 3, &w), 0);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(left.GetBufferStart(), 3);
    // The second append starts at 3, where the first ended, so the left channel becomes 1 2 3 1 2
    // and the position moves to 5.
    EXPECT_EQ(left.AppendWrite(a, 2, &w), 0);
    EXPECT_EQ(left.GetBufferStart(), 5);
    EXPECT_EQ(right.Write(a, 2, 3, &w), 0);
    EXPECT_EQ(right.GetBufferStart(), 5);
    // This write ends at 0 + 1 = 1, behind the position 5 reached by the write before it, so the
    // position stays.
    EXPECT_EQ(right.Write(a, 0, 1, &w), 0);
    EXPECT_EQ(right.GetBufferStart(), 5);  // max of itself and start + written
    left.Detach();
    right.Detach();
    ASSERT_EQ(out.Close(0), 0);
    std::unique_ptr<CAudioFile> in(CAudioFile::CreateFromFile(CFileName(path), nullptr, false));
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(ReadChannel(*in, 0), (std::vector<int32_t>{1, 2, 3, 1, 2}));
    // Sample 0 comes from the second write and samples 2 to 4 from the first. Sample 1 was not
    // written on this channel and reads as 0.
    EXPECT_EQ(ReadChannel(*in, 1), (std::vector<int32_t>{1, 0, 1, 2, 3}));
    // A read-only attachment does not write.
    CAudioChannel ro;
    ASSERT_EQ(ro.Attach(static_cast<const CAudioFile*>(in.get()), 0, 4, 0), 0);
    EXPECT_NE(ro.AppendWrite(a, 1, &w), 0);
    EXPECT_EQ(w, 0);
}

// A buffer of -5 samples cannot be provided, so Attach returns 2031 and leaves the channel with no
// source and a capacity of 0.
TEST(AudioChannel, AttachFailsCleanlyWithoutMemory) {
    CAudioChannel ch;
    EXPECT_EQ(ch.Attach(static_cast<const CAudioFile*>(nullptr), 0, -5, 0), 2031);
    EXPECT_EQ(ch.GetSource(), nullptr);
    EXPECT_EQ(ch.GetCapacity(), 0);
}

TEST(AudioOverview, BlocksOfOneHundredSamples) {
    TempDir dir;
    // 250 samples: block 0 all positive, block 1 all negative, block 2 a partial block of 50.
    std::vector<int32_t> s(250);
    // The values run from 10 to 109. The overview pair is the maximum followed by the minimum, and
    // both start from zero, so this block gives 109 and 0 although its lowest sample is 10.
    for (int i = 0; i < 100; ++i) s[size_t(i)] = 10 + i;
    for (int i = 100; i < 200; ++i) s[size_t(i)] = -i;
    for (int i = 200; i < 250; ++i) s[size_t(i)] = (i % 2) ? 7000 : -9000;
    auto file = Make24(dir, "o.wav", s, 2);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetOverviewBlock(), 100);
    EXPECT_TRUE(file->OverviewOpen());
    int out[16];
    int pairs = 0;
    ASSERT_EQ(file->ReadOverview(1, 0, 500, out, &pairs, 0), 0);
    ASSERT_EQ(pairs, 5);
    // Blocks 0 to 2 give (109, 0), (0, -199) and (7000, -9000), the last from only 50 samples. The
    // request for 500 samples covers five blocks, and the two beyond the end of the audio are
    // reported as zeros.
    EXPECT_EQ(std::vector<int>(out, out + 10), (std::vector<int>{109, 0, 0, -199, 7000, -9000, 0, 0, 0, 0}));
    // Less than a block still gives one pair; a cached block is reported again.
    ASSERT_EQ(file->ReadOverview(0, 150, 50, out, &pairs, 0), 0);
    // Sample 150 lies in block 1, so the single pair is that block's 0 and -199.
    ASSERT_EQ(pairs, 1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], -199);
    ASSERT_EQ(file->ReadOverview(0, 0, 0, out, &pairs, 0), 0);
    EXPECT_EQ(pairs, 0);

    // A write clears the cache: the next request sees the new audio.
    const int loud = 5000000;
    int w = 0;
    ASSERT_EQ(file->Write(0, 5, 1, &loud, &w), 0);
    ASSERT_EQ(file->ReadOverview(0, 0, 100, out, &pairs, 0), 0);
    // The new sample at position 5 replaces the old maximum of 109. The minimum stays 0 because
    // the block still has no negative sample.
    EXPECT_EQ(out[0], loud);
    EXPECT_EQ(out[1], 0);
}

TEST(AudioOverview, AFileWithoutChannels) {
    CWaveFile closed;
    int out[2];
    int pairs = -1;
    EXPECT_EQ(closed.ReadOverview(0, 0, 100, out, &pairs, 0), 3005);
}

TEST(AudioOverview, ArithmeticOfEntries) {
    AudioOverview o{10, -4};
    // Negation swaps the two ends as well as their signs, so the larger value stays first: {10,
    // -4} becomes {4, -10}.
    EXPECT_EQ(-o, (AudioOverview{4, -10}));
    EXPECT_EQ(o * int64_t(3), (AudioOverview{30, -12}));
    // Scaling by a fraction cuts toward zero on both sides: 5.5 becomes 5 and -2.2 becomes -2.
    EXPECT_EQ(o * 0.55, (AudioOverview{5, -2}));
}

TEST(AudioFileBase, UnsupportedOperationsOfTheBase) {
    // The base behaviour seen through a file type that overrides only what it must.
    struct Minimal : CAudioFile {
        int32_t Read(int, long, int, int*, int* got, unsigned char) const override {
            *got = 0;
            return 0;
        }
        long GetSamples() const override { return 0; }
    } m;
    CFileName n("x.wav");
    EXPECT_EQ(m.OpenRead(n), 2032);
    EXPECT_EQ(m.OpenReadWrite(n), 2032);
    EXPECT_EQ(m.OpenWrite(n, 2, 8000, 1, 0), 2032);
    // The three start at 1, so a sum of 0 after the failed call shows that the outputs were
    // cleared and not left alone.
    int a = 1, b = 1, c = 1;
    EXPECT_EQ(m.GetInformation(&a, &b, &c), 2032);
    EXPECT_EQ(a + b + c, 0);
    int written = 7;
    const int v = 0;
    EXPECT_EQ(m.Write(0, 0, 1, &v, &written), 2032);
    short s;
    int got = 5;
    EXPECT_EQ(m.ReadWave(0, 0, 1, 1, &s, &got, 0), 2032);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(m.Close(0), 0);
    EXPECT_FALSE(m.IsOpen());
    EXPECT_TRUE(m.GetChannelMap().empty());
    // The base creates a CWaveFile as its similar file, and the caller owns the result.
    std::unique_ptr<CAudioFile> similar(m.CreateSimilar());
    EXPECT_NE(dynamic_cast<CWaveFile*>(similar.get()), nullptr);
}

// Writing WAV files: round trips, multi-channel read-modify-write, host regions, deletion.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "fileio/CAudioFile.h"
#include "fileio/CWaveFile.h"
#include "wave_test_support.h"

using namespace fileio_test;

namespace {

// The seed fixes the sequence, so a failing run can be repeated with the same samples. Values span
// the whole signed range of the width, and the first two are then replaced by its extremes, which
// random draws would seldom hit. For 8 bits these are 127 and -128.
std::vector<int32_t> Signal(int n, int bits, unsigned seed) {
    std::mt19937 rng(seed);
    // Computed in 64 bits because a width of 32 shifts by 31, too far for a positive int: hi
    // becomes 2147483647 and lo -2147483648.
    const int64_t hi = (int64_t(1) << (bits - 1)) - 1, lo = -(int64_t(1) << (bits - 1));
    std::vector<int32_t> s(static_cast<size_t>(n));
    for (auto& v : s) v = int32_t(std::uniform_int_distribution<int64_t>(lo, hi)(rng));
    if (n >= 2) {
        s[0] = int32_t(hi);
        s[1] = int32_t(lo);
    }
    return s;
}

// Uses EXPECT because the ASSERT macros need a function returning void. The count starts at -1, so
// a Write that leaves it untouched cannot pass for one that wrote nothing. It goes back to the
// caller, since a shortened write still reports status 0.
int WriteAll(CAudioFile& file, int channel, long start, const std::vector<int32_t>& s) {
    int written = -1;
    EXPECT_EQ(file.Write(channel, start, int(s.size()), s.data(), &written), 0);
    return written;
}

}  // namespace

// Each file is closed and then read through a second object, so the values compared can only come
// from the disk. When SoX is available, its decoder gives a second opinion that does not depend on
// this library's reader.
TEST(WaveWrite, RoundTripsEveryIntegerWidthInOursAndInSox) {
    TempDir dir;
    for (int bytes = 1; bytes <= 4; ++bytes) {
        for (int channels = 1; channels <= 2; ++channels) {
            const std::string path = dir.File("rt" + std::to_string(bytes) + "_" + std::to_string(channels) + ".wav");
            const int n = 1001;  // odd, so 8-bit mono data needs a pad byte
            std::vector<std::vector<int32_t>> signals;
            {
                CWaveFile out;
                ASSERT_EQ(out.OpenWrite(CFileName(path), bytes, 44100, channels, 0), 0);
                EXPECT_TRUE(out.IsWritable());
                for (int c = 0; c < channels; ++c) {
                    signals.push_back(Signal(n, 8 * bytes, unsigned(bytes * 10 + c)));
                    // Channel 0 appends, later channels fill in the existing frames.
                    EXPECT_EQ(WriteAll(out, c, 0, signals.back()), n);
                    // GetSamples counts frames: filling in the second channel must leave it at
                    // 1001, not 2002.
                    EXPECT_EQ(out.GetSamples(), n);
                }
                ASSERT_EQ(out.Close(0), 0);
                EXPECT_FALSE(out.IsOpen());
            }
            std::unique_ptr<CAudioFile> in(CAudioFile::CreateFromFile(CFileName(path), nullptr, false));
            ASSERT_NE(in, nullptr) << path;
            int b = 0, rate = 0, ch = 0;
            EXPECT_EQ(in->GetInformation(&b, &rate, &ch), 0);
            EXPECT_EQ(b, bytes);
            EXPECT_EQ(rate, 44100);
            EXPECT_EQ(ch, channels);
            EXPECT_EQ(in->GetRangeBits(), 8 * bytes);
            EXPECT_EQ(in->GetSamples(), n);
            for (int c = 0; c < channels; ++c) EXPECT_EQ(ReadChannel(*in, c), signals[size_t(c)]) << path;
            EXPECT_EQ(dynamic_cast<CWaveFile&>(*in).GetFormat().bytesPerSecond, uint32_t(44100 * bytes * channels));

            if (HaveSox()) {
                bool ok = false;
                std::vector<int32_t> sox = SoxDecode(path, &ok);
                ASSERT_TRUE(ok) << path;
                ASSERT_EQ(sox.size(), size_t(n) * channels);
                // SoX delivers interleaved 32-bit samples with the value in the top bits, so a
                // 16-bit 1 is expected as 65536 and an 8-bit -128 as INT32_MIN. The shift is
                // unsigned to avoid shifting a negative int.
                for (int f = 0; f < n; ++f)
                    for (int c = 0; c < channels; ++c)
                        ASSERT_EQ(sox[size_t(f) * channels + c], int32_t(uint32_t(signals[size_t(c)][size_t(f)]) << (32 - 8 * bytes)))
                            << path << " frame " << f;
            }
        }
    }
}

// Out-of-range values lose their high bytes instead of being clipped: 70000 is 0x11170, so two
// bytes keep 0x1170, stored low byte first. One-byte samples are offset by 128 before the cut,
// which puts -128 at 0x00 and 127 at 0xFF.
TEST(WaveWrite, ValuesAreTruncatedToTheContainer) {
    TempDir dir;
    struct Case {
        int bytes;
        int32_t value;
        Bytes stored;
    } cases[] = {
        {1, -128, {0x00}},
        {1, 127, {0xFF}},
        {1, 300, {0xAC}},  // (300 + 128) & 0xFF
        {2, 70000, {0x70, 0x11}},
        {3, -1, {0xFF, 0xFF, 0xFF}},
        {3, 0x12345678, {0x78, 0x56, 0x34}},
        {4, INT32_MIN, {0, 0, 0, 0x80}},
    };
    int i = 0;
    for (const Case& c : cases) {
        const std::string path = dir.File("t" + std::to_string(i++) + ".wav");
        CWaveFile out;
        ASSERT_EQ(out.OpenWrite(CFileName(path), c.bytes, 8000, 1, 0), 0);
        int written = 0;
        ASSERT_EQ(out.Write(0, 0, 1, &c.value, &written), 0);
        ASSERT_EQ(written, 1);
        const uint32_t dataStart = out.GetDataStart();
        ASSERT_EQ(out.Close(0), 0);
        Bytes file = ReadFileBytes(path);
        // Checked before iterators are formed past the data start. The file may be longer than the
        // sample, because one or three data bytes are followed by a pad byte.
        ASSERT_GE(file.size(), dataStart + c.stored.size());
        EXPECT_EQ(Bytes(file.begin() + dataStart, file.begin() + dataStart + long(c.stored.size())), c.stored)
            << c.bytes << " bytes, value " << c.value;
    }
}

TEST(WaveWrite, BlockTransfersOfEveryLengthMatchSampleBySample) {
    // Writes and reads in pieces of 1 .. 9 samples (every remainder of the block converters),
    // with values beyond the container (truncated on writing), against a byte-by-byte reference.
    TempDir dir;
    std::mt19937 rng(7);
    for (int bytes = 1; bytes <= 4; ++bytes) {
        for (int channels = 1; channels <= 2; ++channels) {
            SCOPED_TRACE(std::to_string(bytes) + " bytes, " + std::to_string(channels) + " channels");
            const std::string path = dir.File("b" + std::to_string(bytes) + "_" + std::to_string(channels) + ".wav");
            const int n = 200;
            std::vector<std::vector<int32_t>> signals(static_cast<size_t>(channels));
            for (auto& sig : signals)
                for (int i = 0; i < n; ++i) sig.push_back(int32_t(rng()));
            {
                CWaveFile out;
                ASSERT_EQ(out.OpenWrite(CFileName(path), bytes, 8000, channels, 0), 0);
                for (int c = 0; c < channels; ++c) {
                    // Lengths run from 1 to 9 and start over, 45 samples per round. Four rounds
                    // reach 180, lengths 1 to 5 reach 195, and the piece of 6 is cut to the 5
                    // samples left.
                    for (int at = 0, len = 1; at < n; at += len, len = len % 9 + 1) {
                        const int count = std::min(len, n - at);
                        int written = 0;
                        ASSERT_EQ(out.Write(c, at, count, signals[size_t(c)].data() + at, &written), 0);
                        ASSERT_EQ(written, count);
                    }
                }
                ASSERT_EQ(out.Close(0), 0);
            }
            // The stored bytes: each value's low bytes, low byte first (8-bit: value + 128).
            Bytes expect;
            // Frames are the outer loop because channels are interleaved in the file. The writer
            // finishes one channel before the next, so its second pass must leave the first
            // channel's bytes alone.
            for (int f = 0; f < n; ++f) {
                for (int c = 0; c < channels; ++c) {
                    uint32_t v = uint32_t(signals[size_t(c)][size_t(f)]);
                    if (bytes == 1) v += 128u;
                    for (int k = 0; k < bytes; ++k) expect.push_back(uint8_t(v >> (8 * k)));
                }
            }
            const Bytes file = ReadFileBytes(path);
            // 44 is the 12-byte RIFF header, the 24-byte 'fmt ' chunk and the 8-byte 'data'
            // header.
            ASSERT_GE(file.size(), 44 + expect.size());
            EXPECT_EQ(Bytes(file.begin() + 44, file.begin() + 44 + long(expect.size())), expect);

            // Reading back in pieces gives the truncated values, sign-extended.
            std::unique_ptr<CAudioFile> in(CAudioFile::CreateFromFile(CFileName(path), nullptr, false));
            ASSERT_NE(in, nullptr);
            for (int c = 0; c < channels; ++c) {
                // Lengths now run down from 9 to 1, so the reads do not simply repeat the cuts
                // made on writing.
                for (int at = 0, len = 9; at < n; at += len, len = len == 1 ? 9 : len - 1) {
                    const int count = std::min(len, n - at);
                    // The fill value lies outside the 8-, 16- and 24-bit ranges, so at those
                    // widths a slot counted as delivered but not filled fails the comparison.
                    std::vector<int32_t> got(size_t(count), 0x55555555);
                    int delivered = 0;
                    ASSERT_EQ(in->Read(c, at, count, got.data(), &delivered, 0), 0);
                    ASSERT_EQ(delivered, count);
                    for (int i = 0; i < count; ++i) {
                        const uint32_t v = uint32_t(signals[size_t(c)][size_t(at + i)]);
                        // Shifting up and back down copies the container's top bit into the upper
                        // bits: in 16 bits 70000 comes back as 4464. One byte has its offset
                        // removed instead, so 300 is stored as 172 and comes back as 44.
                        const int32_t want = bytes == 1   ? int32_t(uint8_t(v + 128u)) - 128
                                             : bytes == 4 ? int32_t(v)
                                                          : int32_t(v << (32 - 8 * bytes)) >> (32 - 8 * bytes);
                        ASSERT_EQ(got[size_t(i)], want) << "channel " << c << " sample " << at + i;
                    }
                }
            }
        }
    }
}

// The whole file is compared, which pins down chunk order, sizes and padding. It comes to 54
// bytes: 12 for the RIFF header, 24 for 'fmt ', 8 for the 'data' header, 9 of samples and the pad
// byte.
TEST(WaveWrite, HeaderLayoutOfAWrittenFile) {
    TempDir dir;
    const std::string path = dir.File("h.wav");
    CWaveFile out;
    ASSERT_EQ(out.OpenWrite(CFileName(path), 3, 48000, 1, 0), 0);
    std::vector<int32_t> s = {1, -1, 2};
    WriteAll(out, 0, 0, s);
    ASSERT_EQ(out.Close(0), 0);
    Bytes expect = Chunk("fmt ", FmtPayload(1, 1, 48000, 3, 24));
    Append(expect, Chunk("data", Bytes{1, 0, 0, 0xFF, 0xFF, 0xFF, 2, 0, 0}));
    EXPECT_EQ(ReadFileBytes(path), Wave(expect));  // 9 data bytes: size 9, one pad byte
}

// A write on one channel must keep the other channel's samples in the frames it touches, and the
// frames it adds must be silent there. The first reads go through the still open writer, so
// changes have to be visible before Close.
TEST(WaveWrite, StereoAppendsAndReadModifyWrite) {
    TempDir dir;
    const std::string path = dir.File("st.wav");
    CWaveFile out;
    ASSERT_EQ(out.OpenWrite(CFileName(path), 2, 8000, 2, 0), 0);
    // Channel 1 first, at the end: appends frames whose channel 0 is silent.
    EXPECT_EQ(WriteAll(out, 1, 0, {11, 12, 13}), 3);
    EXPECT_EQ(out.GetSamples(), 3);
    EXPECT_EQ(ReadChannel(out, 0), (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(ReadChannel(out, 1), (std::vector<int32_t>{11, 12, 13}));
    // Channel 0 over the existing frames and past the end in one call.
    EXPECT_EQ(WriteAll(out, 0, 1, {-2, -3, -4, -5}), 4);
    // Frames 1 and 2 existed and 3 and 4 were added, so the count grows from 3 to 5 although 4
    // samples were written.
    EXPECT_EQ(out.GetSamples(), 5);
    EXPECT_EQ(ReadChannel(out, 0), (std::vector<int32_t>{0, -2, -3, -4, -5}));
    EXPECT_EQ(ReadChannel(out, 1), (std::vector<int32_t>{11, 12, 13, 0, 0}));
    // Appending on channel 1 exactly at the end.
    EXPECT_EQ(WriteAll(out, 1, 5, {16}), 1);
    // Rewrite an early frame last: Close still measures the data to its end.
    EXPECT_EQ(WriteAll(out, 1, 0, {-11}), 1);
    ASSERT_EQ(out.Close(0), 0);

    std::unique_ptr<CAudioFile> in(CAudioFile::CreateFromFile(CFileName(path), nullptr, false));
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->GetSamples(), 6);
    EXPECT_EQ(ReadChannel(*in, 0), (std::vector<int32_t>{0, -2, -3, -4, -5, 0}));
    EXPECT_EQ(ReadChannel(*in, 1), (std::vector<int32_t>{-11, 12, 13, 0, 0, 16}));
}

// 8-bit samples are stored with an offset of 128, so silence is the byte 0x80. Frames filled with
// zero bytes would read back as -128 here.
TEST(WaveWrite, EightBitAppendsAreSilentInTheOtherChannel) {
    TempDir dir;
    const std::string path = dir.File("u8.wav");
    CWaveFile out;
    ASSERT_EQ(out.OpenWrite(CFileName(path), 1, 8000, 2, 0), 0);
    WriteAll(out, 1, 0, {5, -5});
    EXPECT_EQ(ReadChannel(out, 0), (std::vector<int32_t>{0, 0}));
    ASSERT_EQ(out.Close(0), 0);
}

TEST(WaveWrite, LargeMultiChannelTransfersThroughTheCache) {
    // More frames than one block of the reader and one window of the cache, three channels,
    // read-write opened so the 64 KiB cache is in use.
    TempDir dir;
    const std::string path = dir.File("big.wav");
    // A frame is 9 bytes, which does not divide 65536, so some frames straddle two stretches of 64
    // KiB.
    const int n = 70000, channels = 3;
    std::vector<std::vector<int32_t>> s;
    {
        CWaveFile out;
        ASSERT_EQ(out.OpenWrite(CFileName(path), 3, 48000, channels, 0), 0);
        for (int c = 0; c < channels; ++c) {
            s.push_back(Signal(n, 24, unsigned(c + 1)));
            EXPECT_EQ(WriteAll(out, c, 0, s.back()), n);
        }
        ASSERT_EQ(out.Close(0), 0);
    }
    std::unique_ptr<CAudioFile> rw(CAudioFile::CreateFromFile(CFileName(path), nullptr, true));
    ASSERT_NE(rw, nullptr);
    // Rewrite a stretch of channel 1 through the cache, then read everything back.
    std::vector<int32_t> patch = Signal(5000, 24, 99);
    EXPECT_EQ(WriteAll(*rw, 1, 30000, patch), 5000);
    std::copy(patch.begin(), patch.end(), s[1].begin() + 30000);
    for (int c = 0; c < channels; ++c) EXPECT_EQ(ReadChannel(*rw, c), s[size_t(c)]) << c;
    // Positioned short reads agree with the whole.
    int buf[7];
    int got = 0;
    // Only frames 69995 to 69999 are left, so a request for 7 succeeds with 5, and the last two
    // slots of buf are not looked at.
    ASSERT_EQ(rw->Read(2, 69995, 7, buf, &got, 0), 0);
    ASSERT_EQ(got, 5);
    EXPECT_TRUE(std::equal(buf, buf + 5, s[2].begin() + 69995));
    ASSERT_EQ(rw->Close(0), 0);
    // Reading through a new object after Close shows that the patch reached the file and not just
    // the cache.
    std::unique_ptr<CAudioFile> in(CAudioFile::CreateFromFile(CFileName(path), nullptr, false));
    ASSERT_NE(in, nullptr);
    for (int c = 0; c < channels; ++c) EXPECT_EQ(ReadChannel(*in, c), s[size_t(c)]) << c;
}

// An existing file can grow only while nothing follows 'data'. The first half appends at the end,
// and the second tries the same with a chunk in the way.
TEST(WaveWrite, ReadWriteAppendUpdatesTheSizes) {
    TempDir dir;
    const std::string path = dir.File("rw.wav");
    WriteFileBytes(path, SimpleWave(1, 1, 8000, 2, 16, Bytes{1, 0, 2, 0}));
    {
        std::unique_ptr<CAudioFile> rw(CAudioFile::CreateFromFile(CFileName(path), nullptr, true));
        ASSERT_NE(rw, nullptr);
        EXPECT_EQ(WriteAll(*rw, 0, 2, {3, 4, 5}), 3);
        EXPECT_EQ(rw->Close(0), 0);
    }
    std::unique_ptr<CAudioFile> in(CAudioFile::CreateFromFile(CFileName(path), nullptr, false));
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(ReadChannel(*in, 0), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    // The byte comparison covers both size fields: 'data' grows from 4 to 10 and RIFF from 40 to
    // 46.
    EXPECT_EQ(ReadFileBytes(path), SimpleWave(1, 1, 8000, 2, 16, Bytes{1, 0, 2, 0, 3, 0, 4, 0, 5, 0}));

    // With a chunk after 'data', appending would overwrite it: only existing frames are written.
    Bytes sub = Chunk("fmt ", FmtPayload(1, 1, 8000, 2, 16));
    Append(sub, Chunk("data", Bytes{1, 0, 2, 0}));
    Append(sub, Chunk("tail", Bytes{7, 7, 7, 7}));
    WriteFileBytes(path, Wave(sub));
    std::unique_ptr<CAudioFile> rw(CAudioFile::CreateFromFile(CFileName(path), nullptr, true));
    ASSERT_NE(rw, nullptr);
    // Of frames 1 to 3 only frame 1 exists. The write still reports status 0, so the count is the
    // only sign that two samples were dropped.
    EXPECT_EQ(WriteAll(*rw, 0, 1, {9, 9, 9}), 1);
    EXPECT_EQ(rw->Close(0), 0);
    Bytes expect = Chunk("fmt ", FmtPayload(1, 1, 8000, 2, 16));
    Append(expect, Chunk("data", Bytes{1, 0, 9, 0}));
    Append(expect, Chunk("tail", Bytes{7, 7, 7, 7}));
    EXPECT_EQ(ReadFileBytes(path), Wave(expect));
}

TEST(WaveWrite, ReadOnlyAndFloatFilesAreNotWritten) {
    TempDir dir;
    const std::string path = dir.File("ro.wav");
    const Bytes original = SimpleWave(1, 2, 8000, 4, 16, Bytes{1, 0, 2, 0});
    WriteFileBytes(path, original);
    std::unique_ptr<CAudioFile> ro(CAudioFile::CreateFromFile(CFileName(path), nullptr, false));
    ASSERT_NE(ro, nullptr);
    int written = -1;
    const int v = 5;
    EXPECT_EQ(ro->Write(0, 0, 1, &v, &written), 2032);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(ro->Close(1), 0);  // the delete flag never removes a file opened for reading
    EXPECT_EQ(ReadFileBytes(path), original);

    const std::string fpath = dir.File("f.wav");
    WriteFileBytes(fpath, SimpleWave(3, 1, 8000, 4, 32, Bytes{0, 0, 0, 0}));
    // Format tag 3 is IEEE float. The file is opened with the write flag, so the refusal comes
    // from the sample format and not from the open mode.
    std::unique_ptr<CAudioFile> f(CAudioFile::CreateFromFile(CFileName(fpath), nullptr, true));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Write(0, 0, 1, &v, &written), 2032);
}

// The regions are handed over before OpenWrite, as their chunk stands ahead of the samples. The
// stored bytes are inspected first, then the regions are read back through a new object.
TEST(WaveWrite, HostRegionsAreWrittenAndReadBack) {
    TempDir dir;
    const std::string path = dir.File("regn.wav");
    CWaveFile out;
    out.AddPTRegion(PTRegion(10, 20, 3, 1000, 1001, "Take 1", 66, 77));
    out.AddPTRegion(PTRegion(0, 5, 0, 0, 0, std::string(40, 'L').c_str(), 0, 0));
    ASSERT_EQ(out.OpenWrite(CFileName(path), 2, 8000, 1, 0), 0);
    WriteAll(out, 0, 0, {1, 2, 3});
    ASSERT_EQ(out.Close(0), 0);

    // 'fmt ', 'regn', 'data' in that order.
    Bytes file = ReadFileBytes(path);
    ASSERT_GT(file.size(), 44u);
    EXPECT_EQ(std::string(file.begin() + 36, file.begin() + 40), "regn");
    EXPECT_EQ(file[36 + 8] | (file[36 + 9] << 8), 2);  // region count
    // Entries start after the 8-byte chunk header and 4 more bytes, and take 88 bytes apiece. The
    // name length is at offset 56 of an entry, which leaves 31 bytes for the characters.
    EXPECT_EQ(file[36 + 12 + 56], 6);                    // first name length
    EXPECT_EQ(file[36 + 12 + 88 + 56], 40);              // second: 40, only 31 bytes stored

    CWaveFile in;
    ASSERT_EQ(in.OpenRead(CFileName(path)), 0);
    ASSERT_EQ(in.GetNumberOfPTRegions(), 2);
    PTRegion r;
    ASSERT_TRUE(in.GetPTRegionAt(0, &r));
    // Equality holds although the expected region has no name and ends in zeros, so it ignores
    // those three fields; they are compared one by one below.
    EXPECT_EQ(r, PTRegion(10, 20, 3, 1000, 1001, nullptr, 0, 0));
    EXPECT_EQ(r.m_strName, "Take 1");
    EXPECT_EQ(r.m_nSixth, 66);
    EXPECT_EQ(r.m_nSeventh, 77);
    ASSERT_TRUE(in.GetPTRegionAt(1, &r));
    // Reading must limit the stored length of 40 to the 31 characters present, or it would run on
    // past the entry.
    EXPECT_EQ(r.m_strName, std::string(31, 'L'));
    EXPECT_EQ(ReadChannel(in, 0), (std::vector<int32_t>{1, 2, 3}));

    // A similar file starts without host regions, and with the same format.
    std::unique_ptr<CAudioFile> similar(in.CreateSimilar());
    EXPECT_FALSE(similar->IsOpen());
    EXPECT_EQ(similar->GetNumberOfPTRegions(), 0);
    EXPECT_EQ(dynamic_cast<CWaveFile&>(*similar).GetFormat().sampleRate, 8000u);
}

// A nonzero argument makes Close discard the finished file. The object must also return to its
// unopened state, with no sample count left over from the deleted file.
TEST(WaveWrite, CloseWithDeleteRemovesTheOutput) {
    TempDir dir;
    const std::string path = dir.File("gone.wav");
    CWaveFile out;
    ASSERT_EQ(out.OpenWrite(CFileName(path), 3, 8000, 1, 0), 0);
    WriteAll(out, 0, 0, {1, 2, 3});
    EXPECT_EQ(out.Close(1), 0);
    EXPECT_FALSE(CFileName(path).Exists());
    EXPECT_FALSE(out.IsOpen());
    EXPECT_EQ(out.GetSamples(), 0);
}

// Both failures come back as a status and not as an exception. The same object is used for the
// second attempt, so a failed open must leave it usable.
TEST(WaveWrite, OpenWriteFailures) {
    TempDir dir;
    CWaveFile out;
    EXPECT_EQ(out.OpenWrite(CFileName(dir.File("no/such/folder.wav")), 2, 8000, 1, 0), 3008);
    EXPECT_FALSE(out.IsOpen());
    EXPECT_EQ(out.OpenWrite(CFileName(dir.File("x.wav")), 5, 8000, 1, 0), 4102);
    EXPECT_FALSE(CFileName(dir.File("x.wav")).Exists());
}

// The DeathTest suffix makes GoogleTest run this suite ahead of ordinary ones. Each block runs in
// a child process that must die, and the second argument is matched against its stderr, so the
// wording of the checks matters.
TEST(WaveFileDeathTest, BrokenContractsStop) {
    TempDir dir;
    const std::string path = dir.File("a.wav");
    WriteFileBytes(path, SimpleWave(1, 1, 8000, 2, 16, Bytes{1, 0}));
    EXPECT_DEATH(
        {
            CWaveFile w;
            w.OpenRead(CFileName(path));
            w.OpenRead(CFileName(path));
        },
        "IsOpen");
    // Channels count from 0, so channel 1 is out of range in a mono file.
    EXPECT_DEATH(
        {
            CWaveFile w;
            w.OpenRead(CFileName(path));
            int s[1];
            int got;
            w.Read(1, 0, 1, s, &got, 0);
        },
        "channel");
}

TEST(WaveWrite, AFailingDeviceIsReportedNotRemoved) {
    // /dev/full fails every write that reaches it: the failure must come back as a status, from
    // OpenWrite (its header positioning) or from Close, and the delete flag must not remove it.
    if (!CFileName("/dev/full").Exists()) GTEST_SKIP() << "no /dev/full";
    CWaveFile out;
    int32_t status = out.OpenWrite(CFileName("/dev/full"), 2, 8000, 1, 0);
    if (status == 0) {
        std::vector<int32_t> s(20000, 1);
        int written = 0;
        // Write may throw once buffered data goes to the device. The exception is swallowed
        // because Close must still run and report the failure.
        try {
            out.Write(0, 0, int(s.size()), s.data(), &written);
        } catch (const CFileIOException&) {
        }
        status = out.Close(1);
    }
    // Which step fails first depends on buffering: 3006 stands for writing, 3009 for closing and
    // 3010 for positioning.
    EXPECT_TRUE(status == 3006 || status == 3009 || status == 3010) << status;
    EXPECT_FALSE(out.IsOpen());
    EXPECT_TRUE(CFileName("/dev/full").Exists());
}

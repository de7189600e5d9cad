// Reading WAV files: sox-written files in every encoding, hand-built headers, region chunks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "fileio/CAudioFile.h"
#include "fileio/CWaveFile.h"
#include "wave_test_support.h"

using namespace fileio_test;

namespace {

// Copies each value's bit pattern through memcpy into an integer, so NaN and values beyond full
// scale reach the file exactly as given instead of being converted.
Bytes FloatBytes(std::initializer_list<float> values) {
    Bytes b;
    for (float f : values) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        PutU32(b, u);
    }
    return b;
}

}  // namespace

// Every WAV encoding sox writes, plain and extensible, 1 to 3 channels, read back sample-exactly
// as sox itself decodes the file.
TEST(WaveReadSox, EveryEncodingMatchesSoxDecoding) {
    if (!HaveSox()) GTEST_SKIP() << "sox not installed";
    TempDir dir;
    struct Encoding {
        const char* args;
        int rangeBits;
        int bytes;
        int type;
    } encodings[] = {
        {"-e unsigned-integer -b 8", 8, 1, CWaveFile::kUnsigned8},
        {"-e signed-integer -b 16", 16, 2, CWaveFile::kSigned16},
        {"-e signed-integer -b 24", 24, 3, CWaveFile::kSigned24},
        {"-e signed-integer -b 32", 32, 4, CWaveFile::kSigned32},
        {"-e floating-point -b 32", 24, 4, CWaveFile::kFloat32},
    };
    const int frames = 777;
    // The fixed seed gives the same source samples on each run, so a mismatch reported by path,
    // channel and frame can be reproduced.
    std::mt19937 rng(7);
    int extensibleSeen = 0;
    for (int channels = 1; channels <= 3; ++channels) {
        // Source samples on the 24-bit grid (so that float files hold them exactly), with the extremes.
        std::vector<int32_t> source(size_t(frames) * channels);
        // Multiplying by 256 leaves the low eight bits zero. The lowest draw, -8388608, becomes
        // exactly INT32_MIN, so the product never overflows.
        for (auto& s : source) s = int32_t(std::uniform_int_distribution<int32_t>(-(1 << 23), (1 << 23) - 1)(rng) * 256);
        // The largest value on that grid is 8388607 * 256. 0x7FFFFFFF would need 31 significant
        // bits, which a 32-bit float cannot hold.
        source[0] = int32_t(0x7FFFFF00);
        source[1 % source.size()] = int32_t(0x80000000);
        source[2 % source.size()] = 0;
        const std::string raw = dir.File("src.raw");
        // Writes the samples in the host's byte order while the sox command reads them with -L, so
        // the test needs a little-endian host.
        WriteFileBytes(raw, Bytes(reinterpret_cast<unsigned char*>(source.data()),
                                  reinterpret_cast<unsigned char*>(source.data() + source.size())));
        for (const Encoding& e : encodings) {
            // With "wavpcm" sox keeps the plain header where "wav" may choose the extensible one,
            // so the same samples are read through both kinds of header.
            for (const char* container : {"wav", "wavpcm"}) {
                const std::string path = dir.File(std::string(container) + std::to_string(channels) + "_" +
                                                  std::to_string(e.bytes) + "_" + std::to_string(e.type) + ".wav");
                // -D turns off sox's dither, which would add noise at the narrower widths. The
                // trailing 2>&1 puts sox's error text into the output that the assertion prints.
                const std::string cmd = "sox -D -t raw -e signed-integer -b 32 -L -r 48000 -c " +
                                        std::to_string(channels) + " " + Quote(raw) + " -t " + container + " " + e.args +
                                        " " + Quote(path) + " 2>&1";
                std::string output;
                ASSERT_EQ(RunCommand(cmd, &output), 0) << cmd << "\n" << output;
                const Bytes header = ReadFileBytes(path);
                // The RIFF header takes 12 bytes and the first chunk header 8, so with 'fmt '
                // first the format tag sits at bytes 20 and 21. FE FF is the little-endian form of
                // 0xFFFE, the extensible tag.
                const bool extensible = header.size() > 21 && header[20] == 0xFE && header[21] == 0xFF;
                if (extensible) ++extensibleSeen;
                bool ok = false;
                // The reference is sox's decoding of the written file, not the source, because the
                // 8-bit and 16-bit files have already lost the lower bits.
                std::vector<int32_t> expect = SoxDecode(path, &ok);
                ASSERT_TRUE(ok) << path;
                ASSERT_EQ(expect.size(), size_t(frames) * channels) << path;

                std::unique_ptr<CAudioFile> file(CAudioFile::CreateFromFile(CFileName(path), nullptr, false));
                ASSERT_NE(file, nullptr) << path;
                // The factory returns the base type. The cast shows that it picked the WAV reader
                // and gives access to the members that only this class has.
                auto* wave = dynamic_cast<CWaveFile*>(file.get());
                ASSERT_NE(wave, nullptr);
                // The tag must be 1 or 3 for extensible files too, so the reader has to replace
                // 0xFFFE with the tag taken from the sub-format.
                EXPECT_EQ(wave->GetFormat().formatTag, e.type == CWaveFile::kFloat32 ? 3 : 1) << path;
                EXPECT_EQ(wave->IsExtensible(), extensible) << path;
                EXPECT_EQ(file->GetNumberOfChannels(), channels) << path;
                EXPECT_EQ(file->GetSampleRate(), 48000);
                // Range bits and stored bits differ for float: samples are delivered on a 24-bit
                // scale although each one takes 32 bits in the file.
                EXPECT_EQ(file->GetRangeBits(), e.rangeBits) << path;
                EXPECT_EQ(file->GetSampleBits(), 8 * e.bytes);
                EXPECT_EQ(wave->GetSampleType(), e.type) << path;
                EXPECT_EQ(file->GetSamples(), frames) << path;
                for (int c = 0; c < channels; ++c) {
                    std::vector<int32_t> ours = ReadChannel(*file, c);
                    ASSERT_EQ(ours.size(), size_t(frames)) << path;
                    for (int f = 0; f < frames; ++f) {
                        const int32_t sox = expect[size_t(f) * channels + c];
                        // Sox's samples are left-justified in 32 bits, so ours are shifted up to
                        // match: an 8-bit 127 moves by 24 to 0x7F000000. The shift is done
                        // unsigned because shifting a negative signed value left is not defined in
                        // older C++ standards.
                        const int32_t scaled = int32_t(uint32_t(ours[size_t(f)]) << (32 - e.rangeBits));
                        ASSERT_EQ(scaled, sox) << path << " channel " << c << " frame " << f;
                    }
                }
            }
        }
    }
    // Without at least one extensible file, the IsExtensible comparison above would only have been
    // tested for false.
    EXPECT_GT(extensibleSeen, 0) << "no extensible file was produced";
}

// Byte-built headers that sox does not write, with the status each must give.
TEST(WaveReadHeaders, HandBuiltFormatsOpenOrFailWithTheRightStatus) {
    TempDir dir;
    const Bytes pcm16 = {1, 0, 2, 0, 0xFF, 0x7F, 0x00, 0x80};  // 1, 2, 32767, -32768
    // Here the samples come before their description, so the reader has to note where 'data' lies
    // and interpret it only after the chunk walk has found 'fmt '.
    Bytes fmtAfterData;
    Append(fmtAfterData, Chunk("data", pcm16));
    Append(fmtAfterData, Chunk("fmt ", FmtPayload(1, 1, 8000, 2, 16)));
    Bytes chunksBetween;
    Append(chunksBetween, Chunk("fmt ", FmtPayload(1, 1, 8000, 2, 16)));
    Append(chunksBetween, Chunk("junk", Bytes{1, 2, 3, 4, 5}));  // odd: padded
    Append(chunksBetween, Chunk("odd ", Bytes{9}));
    Append(chunksBetween, List("LIST", "INFO", Chunk("ISFT", Bytes{'x', 0, 'y'})));
    Append(chunksBetween, Chunk("data", pcm16));
    Append(chunksBetween, Chunk("tail", Bytes{1}));
    Bytes noFmt = Chunk("data", pcm16);
    Bytes noData = Chunk("fmt ", FmtPayload(1, 1, 8000, 2, 16));
    // Varies the format payload alone and keeps the same four samples, so a difference in status
    // between these cases comes from 'fmt '.
    auto withFmt = [&](const Bytes& fmtPayload) {
        Bytes b = Chunk("fmt ", fmtPayload);
        Append(b, Chunk("data", pcm16));
        return b;
    };
    Bytes dataTooLong = Chunk("fmt ", FmtPayload(1, 1, 8000, 2, 16));
    // The third argument is the size written into the chunk header in place of the payload's real
    // 8 bytes.
    Append(dataTooLong, Chunk("data", pcm16, 1000000));  // the file ends after 4 samples
    // Eight bytes hold the tag 1, one channel and the rate 0x1F40 = 8000, then stop before the
    // block align and bits fields.
    Bytes shortFmt = Chunk("fmt ", Bytes{1, 0, 1, 0, 0x40, 0x1F, 0, 0});
    Append(shortFmt, Chunk("data", pcm16));
    Bytes notWave = List("RIFF", "AVI ", withFmt(FmtPayload(1, 1, 8000, 2, 16)));

    // The quick format check and the open answer different questions. The check accepts a RIFF
    // WAVE that has both 'fmt ' and 'data', even if the open then refuses it, as with ADPCM. The
    // open gives 3004 for another RIFF type or a lacking 'fmt ', 3012 for an unsupported format or
    // lacking 'data', and 7532 for format fields that describe no usable frame, such as block
    // align 2 shared by 4 channels.
    struct Case {
        const char* what;
        Bytes file;
        int32_t status;
        bool correctFormat;
        std::vector<int32_t> channel0;
    } cases[] = {
        {"fmt after data", Wave(fmtAfterData), 0, true, {1, 2, 32767, -32768}},
        {"chunks with pad bytes between", Wave(chunksBetween), 0, true, {1, 2, 32767, -32768}},
        {"RIFF size past the end", Wave(withFmt(FmtPayload(1, 1, 8000, 2, 16)), 100000), 0, true, {1, 2, 32767, -32768}},
        {"data size larger than the file", Wave(dataTooLong), 0, true, {1, 2, 32767, -32768}},
        {"extensible PCM", Wave(withFmt(FmtExtensiblePayload(1, 8000, 2, 16, 1))), 0, true, {1, 2, 32767, -32768}},
        {"extensible unknown sub-format", Wave(withFmt(FmtExtensiblePayload(1, 8000, 2, 16, 2))), 3012, true, {}},
        {"extensible without its extension", Wave(withFmt(FmtPayload(0xFFFE, 1, 8000, 2, 16))), 3012, true, {}},
        {"ADPCM tag", Wave(withFmt(FmtPayload(2, 1, 8000, 2, 16))), 3012, true, {}},
        {"no fmt chunk", Wave(noFmt), 3004, false, {}},
        {"no data chunk", Wave(noData), 3012, false, {}},
        {"RIFF of another type", notWave, 3004, false, {}},
        {"channel count 0", Wave(withFmt(FmtPayload(1, 0, 8000, 2, 16))), 7532, true, {}},
        {"block align below channels", Wave(withFmt(FmtPayload(1, 4, 8000, 2, 16))), 7532, true, {}},
        {"block align 0", Wave(withFmt(FmtPayload(1, 1, 8000, 0, 16))), 7532, true, {}},
        {"sample size above 4 bytes", Wave(withFmt(FmtPayload(3, 1, 8000, 8, 64))), 7532, true, {}},
        {"fmt shorter than 16 bytes", Wave(shortFmt), 7532, true, {}},
    };
    int i = 0;
    for (const Case& c : cases) {
        const std::string path = dir.File("h" + std::to_string(i++) + ".wav");
        WriteFileBytes(path, c.file);
        // Taken before the format check, both opens and the failure description, so the comparison
        // at the end of the loop covers each of them.
        const Bytes before = ReadFileBytes(path);
        EXPECT_EQ(CWaveFile::IsCorrectFormat(CFileName(path)), c.correctFormat) << c.what;
        CWaveFile wave;
        EXPECT_EQ(OpenStatus(wave, path), c.status) << c.what;
        if (c.status == 0) {
            EXPECT_EQ(ReadChannel(wave, 0), c.channel0) << c.what;
            EXPECT_EQ(wave.GetSamples(), long(c.channel0.size())) << c.what;
        } else {
            EXPECT_FALSE(wave.IsOpen()) << c.what;  // a failed open leaves the object closed
        }
        std::unique_ptr<CAudioFile> created(CAudioFile::CreateFromFile(CFileName(path), nullptr, false));
        // The factory reports failure only as a null pointer, so it must return an object exactly
        // when the direct open gave status 0.
        EXPECT_EQ(created != nullptr, c.status == 0) << c.what;
        if (c.status != 0) {
            EXPECT_FALSE(CWaveFile::DescribeOpenFailure(CFileName(path)).empty()) << c.what;
        }
        EXPECT_EQ(ReadFileBytes(path), before) << c.what << ": input modified";
    }
}

// Failures reach the caller in two ways: a file that does not begin with RIFF makes OpenRead
// throw, while a file that does not exist makes it return status 3008. The factory turns both into
// null.
TEST(WaveReadHeaders, NotRiffAtAll) {
    TempDir dir;
    const std::string path = dir.File("x.wav");
    WriteFileBytes(path, Bytes{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'});
    EXPECT_FALSE(CWaveFile::IsCorrectFormat(CFileName(path)));
    EXPECT_EQ(CAudioFile::CreateFromFile(CFileName(path), nullptr, false), nullptr);
    CWaveFile wave;
    EXPECT_THROW(wave.OpenRead(CFileName(path)), CRiffFile::Exception);
    EXPECT_FALSE(wave.IsOpen());
    EXPECT_EQ(CAudioFile::CreateFromFile(CFileName(dir.File("missing.wav")), nullptr, false), nullptr);
    CWaveFile missing;
    EXPECT_EQ(missing.OpenRead(CFileName(dir.File("missing.wav"))), 3008);
}

// Integer samples keep their own width. Unsigned 8-bit is re-centred by subtracting 128, so 0, 128
// and 255 give -128, 0 and 127. Wider types are little-endian and signed, so the bytes 1, 2, 3
// give 0x030201.
TEST(WaveReadSamples, ConversionsOfEachSampleType) {
    TempDir dir;
    struct Case {
        const char* what;
        Bytes file;
        int type;
        int rangeBits;
        // Float samples are multiplied by 2^23 and cut toward zero: 0.5 gives 4194304, and
        // -0.0000002 gives about -1.68 and so -1. Values out of range stop at the limits of the
        // 32-bit integer, not of the 24-bit range, and NaN gives 0. The type for 32-bit PCM marked
        // 24 holds floats already on the integer scale, so 1000.75 gives 1000 without multiplying.
        std::vector<int32_t> samples;
    } cases[] = {
        {"8-bit unsigned", SimpleWave(1, 1, 8000, 1, 8, Bytes{0, 128, 255, 1}), CWaveFile::kUnsigned8, 8,
         {-128, 0, 127, -127}},
        {"16-bit", SimpleWave(1, 1, 8000, 2, 16, Bytes{0x70, 0x11, 0xFF, 0xFF}), CWaveFile::kSigned16, 16, {0x1170, -1}},
        {"24-bit", SimpleWave(1, 1, 8000, 3, 24, Bytes{0, 0, 0x80, 0xFF, 0xFF, 0x7F, 1, 2, 3}), CWaveFile::kSigned24,
         24, {-8388608, 8388607, 0x030201}},
        {"32-bit", SimpleWave(1, 1, 8000, 4, 32, Bytes{0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0x7F}), CWaveFile::kSigned32,
         32, {INT32_MIN, INT32_MAX}},
        {"float", SimpleWave(3, 1, 8000, 4, 32, FloatBytes({0.5f, -1.0f, 0.0000001f, -0.0000002f})),
         CWaveFile::kFloat32, 24, {4194304, -8388608, 0, -1}},
        {"float out of range saturates", SimpleWave(3, 1, 8000, 4, 32, FloatBytes({1e30f, -1e30f, NAN})),
         CWaveFile::kFloat32, 24, {INT32_MAX, INT32_MIN, 0}},
        {"32-bit PCM with a 24 in the bits field", SimpleWave(1, 1, 8000, 4, 24, FloatBytes({1000.75f, -5.9f})),
         CWaveFile::kFloat24Scale, 24, {1000, -5}},
        {"extensible float", [] {
             // Sub-format 3 must lead to the same conversion as the plain float tag: 0.25 *
             // 8388608 = 2097152.
             Bytes sub = Chunk("fmt ", FmtExtensiblePayload(1, 8000, 4, 32, 3));
             Append(sub, Chunk("data", FloatBytes({0.25f})));
             return Wave(sub);
         }(),
         CWaveFile::kFloat32, 24, {2097152}},
    };
    int i = 0;
    for (const Case& c : cases) {
        const std::string path = dir.File("s" + std::to_string(i++) + ".wav");
        WriteFileBytes(path, c.file);
        CWaveFile wave;
        ASSERT_EQ(OpenStatus(wave, path), 0) << c.what;
        EXPECT_EQ(wave.GetSampleType(), c.type) << c.what;
        EXPECT_EQ(wave.GetRangeBits(), c.rangeBits) << c.what;
        EXPECT_EQ(ReadChannel(wave, 0), c.samples) << c.what;
    }
}

// The samples of ReadWithStored are those of the 32-bit Read and its bytes those of the raw Read,
// over runs of every length around the four-sample groups, tails past the end and mapped channels.
TEST(WaveReadSamples, ReadWithStoredGivesTheSamplesAndTheBytesTheyCameFrom) {
    TempDir dir;
    std::mt19937 random(30);
    struct Case {
        const char* what;
        int channels;
        int frames;
        // A map may name a channel the file does not have: in the last case channel 1 is mapped to
        // 5 of a three-channel file. The combined read must then still agree with the two separate
        // reads.
        CAudioChannelMap map;  // empty: the file's own
    } cases[] = {
        {"mono", 1, 37, {}},
        {"mono, one frame", 1, 1, {}},
        {"stereo", 2, 29, {}},
        {"stereo, channels swapped", 2, 29, {1, 0}},
        {"three channels, one beyond the file's", 3, 13, {2, 5, 0}},
    };
    int file = 0;
    for (const Case& c : cases) {
        Bytes data(size_t(c.frames) * size_t(c.channels) * 3);
        for (auto& b : data) b = uint8_t(random());
        const std::string path = dir.File("w" + std::to_string(file++) + ".wav");
        WriteFileBytes(path, SimpleWave(1, uint16_t(c.channels), 48000, uint16_t(3 * c.channels), 24, data));
        CWaveFile wave;
        ASSERT_EQ(OpenStatus(wave, path), 0) << c.what;
        // The map is applied after the open, and the loop below asks the object for its channel
        // count, so the reads go through the mapped channels.
        if (!c.map.empty()) wave.ApplyChannelMap(c.map);
        ASSERT_TRUE(wave.StoresLittle24()) << c.what;
        for (int channel = 0; channel < wave.GetNumberOfChannels(); ++channel) {
            // Starting at 0 to 6 puts the first frame at each offset within a group of four. The
            // one-frame file stops at start 1, which is already its end.
            for (int start = 0; start <= std::min(c.frames, 6); ++start) {
                // Runs reach three frames past the end. With 37 frames and start 6 the count goes
                // up to 34 while only 31 frames remain.
                for (int count = 1; count <= c.frames + 3 - start; ++count) {
                    const std::string where = std::string(c.what) + " channel " + std::to_string(channel) +
                                              " from " + std::to_string(start) + " x " + std::to_string(count);
                    std::vector<int> want(size_t(count) + 1, 0), samples(size_t(count) + 1, 0);
                    std::vector<unsigned char> raw(size_t(count) * 3 + 1, 0), stored(size_t(count) * 3 + 1, 0);
                    // The counts begin at -1, a value no successful read delivers, so a read that
                    // forgets to set its count is noticed.
                    int wantGot = -1, rawGot = -1, got = -1;
                    ASSERT_EQ(wave.Read(channel, start, count, want.data(), &wantGot, 0), 0) << where;
                    // The cast to void* selects the overload that returns stored bytes. An int*
                    // would select the converting one used on the line before.
                    ASSERT_EQ(wave.Read(channel, start, count, static_cast<void*>(raw.data()), &rawGot, 0), 0) << where;
                    ASSERT_EQ(wave.ReadWithStored(channel, start, count, samples.data(), stored.data(), &got), 0)
                        << where;
                    ASSERT_EQ(got, wantGot) << where;
                    ASSERT_EQ(got, rawGot) << where;
                    // Each buffer is cut to the delivered count before comparing, so what a short
                    // read leaves in the rest of a buffer is not part of the check.
                    samples.resize(size_t(got));
                    want.resize(size_t(got));
                    stored.resize(size_t(got) * 3);
                    raw.resize(size_t(got) * 3);
                    EXPECT_EQ(samples, want) << where;
                    EXPECT_EQ(stored, raw) << where;
                }
            }
        }
    }
    // Only 24-bit little-endian integers come with their stored bytes.
    struct Other {
        const char* what;
        Bytes file;
    } others[] = {
        {"16-bit", SimpleWave(1, 1, 8000, 2, 16, Bytes{1, 2})},
        {"32-bit", SimpleWave(1, 1, 8000, 4, 32, Bytes{1, 2, 3, 4})},
        {"32-bit PCM with a 24 in the bits field", SimpleWave(1, 1, 8000, 4, 24, Bytes{1, 2, 3, 4})},
        {"float", SimpleWave(3, 1, 8000, 4, 32, FloatBytes({0.5f}))},
    };
    for (const Other& o : others) {
        const std::string path = dir.File("o" + std::to_string(file++) + ".wav");
        WriteFileBytes(path, o.file);
        CWaveFile wave;
        ASSERT_EQ(OpenStatus(wave, path), 0) << o.what;
        EXPECT_FALSE(wave.StoresLittle24()) << o.what;
    }
    // The query must also work on an object that was never opened, where there is no format to
    // look at.
    CWaveFile closed;
    EXPECT_FALSE(closed.StoresLittle24());
}

TEST(WaveReadSamples, ReadsStopAtTheEndOfTheData) {
    TempDir dir;
    // Stereo 16-bit, 3 frames, then another chunk whose bytes must never be read as samples.
    Bytes data;
    // Channel 0 holds 10, 11, 12 and channel 1 holds -20, -21, -22, so a wrong channel shows in
    // the sign and a wrong frame in the last digit.
    for (int f = 0; f < 3; ++f) {
        PutU16(data, uint16_t(10 + f));
        PutU16(data, uint16_t(uint16_t(-(20 + f))));
    }
    Bytes sub = Chunk("fmt ", FmtPayload(1, 2, 8000, 4, 16));
    Append(sub, Chunk("data", data));
    // Read as 16-bit samples these bytes would give 0x5555 = 21845, far from any real sample here.
    Append(sub, Chunk("junk", Bytes(16, 0x55)));
    const std::string stereo = dir.File("st.wav");
    WriteFileBytes(stereo, Wave(sub));
    CWaveFile wave;
    ASSERT_EQ(OpenStatus(wave, stereo), 0);
    int buf[8];
    int got = -1;
    // Eight frames are asked for from frame 1 of 3, so two are delivered. A short read is a
    // success with a smaller count, not an error.
    EXPECT_EQ(wave.Read(1, 1, 8, buf, &got, 0), 0);
    EXPECT_EQ(got, 2);
    EXPECT_EQ(buf[0], -21);
    EXPECT_EQ(buf[1], -22);
    // Starting exactly at the end is allowed and delivers nothing, again with status 0.
    EXPECT_EQ(wave.Read(0, 3, 8, buf, &got, 0), 0);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(wave.Read(0, -1, 2, buf, &got, 0), 0);  // before the data: nothing
    EXPECT_EQ(got, 0);
    // Raw bytes of one channel.
    unsigned char raw[16];
    // The raw read also separates the channels: 3 frames of 2 bytes give 6 consecutive bytes of
    // channel 0, with nothing of channel 1 between them.
    EXPECT_EQ(wave.Read(0, 0, 8, static_cast<void*>(raw), &got, 0), 0);
    EXPECT_EQ(got, 3);
    EXPECT_EQ(Bytes(raw, raw + 6), (Bytes{10, 0, 11, 0, 12, 0}));
    // A channel map swaps the channels.
    wave.ApplyChannelMap({1, 0});
    EXPECT_EQ(ReadChannel(wave, 0), (std::vector<int32_t>{-20, -21, -22}));
    EXPECT_EQ(wave.GetChannelMap(), (CAudioChannelMap{1, 0}));

    // Mono: asking for more frames than remain returns only those.
    const std::string mono = dir.File("mono.wav");
    Bytes monoSub = Chunk("fmt ", FmtPayload(1, 1, 8000, 2, 16));
    Append(monoSub, Chunk("data", Bytes{1, 0, 2, 0, 3, 0}));
    Append(monoSub, Chunk("junk", Bytes(16, 0x55)));
    WriteFileBytes(mono, Wave(monoSub));
    CWaveFile m;
    ASSERT_EQ(OpenStatus(m, mono), 0);
    int mb[10];
    // The filler 99 keeps an element the read never wrote from passing as one of the expected
    // samples.
    std::fill(mb, mb + 10, 99);
    EXPECT_EQ(m.Read(0, 1, 10, mb, &got, 0), 0);
    EXPECT_EQ(got, 2);
    EXPECT_EQ(mb[0], 2);
    EXPECT_EQ(mb[1], 3);
}

TEST(WaveReadRegions, CueAssociatedDataAndHostRegions) {
    TempDir dir;
    Bytes cue;
    PutU32(cue, 3);
    // Appends one 24-byte cue record. The position goes into both the second and the last field,
    // so these records do not show which of the two the reader uses.
    auto cuePoint = [&](uint32_t id, uint32_t position, const char* chunk) {
        PutU32(cue, id);
        PutU32(cue, position);
        PutText(cue, chunk);
        PutU32(cue, 0);
        PutU32(cue, 0);
        PutU32(cue, position);
    };
    cuePoint(1, 100, "data");
    cuePoint(2, 300, "slnt");  // not in 'data': not used
    cuePoint(3, 500, "data");
    Bytes adtl;
    Bytes labl1;
    PutU32(labl1, 1);
    PutText(labl1, "Intro");
    labl1.push_back(0);  // 10 bytes
    Append(adtl, Chunk("labl", labl1));
    Bytes note1;
    PutU32(note1, 1);
    PutText(note1, "odd");  // 7 bytes: padded, text still "odd"
    Append(adtl, Chunk("note", note1));
    // No cue point has the identifier 99, so this label must neither create a region nor attach
    // itself to another one.
    Bytes unknown;
    PutU32(unknown, 99);
    PutText(unknown, "ghost");
    Append(adtl, Chunk("labl", unknown));
    Append(adtl, Chunk("labl", Bytes{3, 0}));  // shorter than its identifier: skipped
    // The fixed part is 20 bytes: identifier, length, purpose and four 16-bit values. The text
    // follows it and becomes the region's label, and the length sets the end: 500 + 250 = 750.
    Bytes ltxt;
    PutU32(ltxt, 3);
    PutU32(ltxt, 250);  // sample length
    PutText(ltxt, "rgn ");
    PutU16(ltxt, 0);
    PutU16(ltxt, 0);
    PutU16(ltxt, 0);
    PutU16(ltxt, 0);
    PutText(ltxt, "Chorus");
    Append(adtl, Chunk("ltxt", ltxt));
    Append(adtl, Chunk("ltxt", Bytes(12, 3)));  // shorter than 20: skipped
    Append(adtl, Chunk("file", Bytes{1, 2, 3}));  // other sub-chunks are skipped

    Bytes regn;
    // The two records take 2 * 88 bytes after the count, so the reader has to limit the claimed 7
    // by the space in the chunk.
    PutU32(regn, 7);  // claims 7; the chunk holds 2
    // Appends one 88-byte host record: seven 64-bit values (56 bytes), a length byte and a name
    // field of 31 bytes. The sixth and seventh members come first in the file, ahead of the start.
    auto record = [&](int64_t start, int64_t end, int64_t third, int64_t timeline, const std::string& name,
                      uint8_t length) {
        PutI64(regn, 66);  // sixth
        PutI64(regn, 77);  // seventh
        PutI64(regn, start);
        PutI64(regn, end);
        PutI64(regn, third);
        PutI64(regn, timeline);
        PutI64(regn, timeline);
        regn.push_back(length);
        Bytes field(31, 0);
        // Copies at most 31 bytes and leaves the rest zero, so the field keeps its fixed size and
        // the next record starts where the reader expects it.
        std::memcpy(field.data(), name.data(), std::min<size_t>(31, name.size()));
        Append(regn, field);
    };
    record(10, 20, 3, -1000, "Take 1", 6);
    const std::string longName(40, 'N');
    // The length byte says 40 but the field holds 31, so the reader must cut the name at 31 or it
    // would run into the following bytes.
    record(30, 40, 0, 5000, longName, 40);

    Bytes sub = Chunk("fmt ", FmtPayload(1, 1, 8000, 2, 16));
    Append(sub, Chunk("cue ", cue));
    Append(sub, List("LIST", "adtl", adtl));
    Append(sub, Chunk("regn", regn));
    Append(sub, Chunk("data", Bytes(2000, 0)));
    const std::string path = dir.File("r.wav");
    WriteFileBytes(path, Wave(sub));

    CWaveFile wave;
    ASSERT_EQ(OpenStatus(wave, path), 0);
    ASSERT_EQ(wave.GetNumberOfRegions(), 2);
    // Identifiers stand in the same order as the regions, and the skipped 'slnt' point takes a
    // place in neither list. Label 3 therefore belongs to region 1.
    EXPECT_EQ(wave.GetCueIdentifiers(), (std::vector<int32_t>{1, 3}));
    const CAudioFile::Region& r0 = wave.GetRegionAt(0);
    EXPECT_EQ(r0.start, 100);
    // Without an 'ltxt' length a cue point is a region of no extent, so its end equals its start.
    EXPECT_EQ(r0.end, 100);
    EXPECT_EQ(r0.label, "Intro");
    EXPECT_EQ(r0.note, "odd");
    const CAudioFile::Region& r1 = wave.GetRegionAt(1);
    EXPECT_EQ(r1.start, 500);
    EXPECT_EQ(r1.end, 750);
    EXPECT_EQ(r1.label, "Chorus");
    CAudioFile::Region found;
    EXPECT_TRUE(wave.GetRegion("Chorus", &found));
    EXPECT_EQ(found.start, 500);
    // Looking up the orphan's text must fail, which shows that the label was dropped and not kept
    // on some region.
    EXPECT_FALSE(wave.GetRegion("ghost", &found));

    ASSERT_EQ(wave.GetNumberOfPTRegions(), 2);
    PTRegion p;
    ASSERT_TRUE(wave.GetPTRegionAt(0, &p));
    EXPECT_EQ(p.m_strName, "Take 1");
    EXPECT_EQ(p.m_nRegionStart, 10);
    EXPECT_EQ(p.m_nRegionEnd, 20);
    EXPECT_EQ(p.m_nThird, 3);
    EXPECT_EQ(p.m_nTimeline, 1000);  // absolute value
    EXPECT_EQ(p.m_nTimeline2, 1000);
    EXPECT_EQ(p.m_nSixth, 66);
    EXPECT_EQ(p.m_nSeventh, 77);
    ASSERT_TRUE(wave.GetPTRegionAt(1, &p));
    EXPECT_EQ(p.m_strName, std::string(31, 'N'));
    // The index one past the last and a negative index return false instead of reading outside the
    // list.
    EXPECT_FALSE(wave.GetPTRegionAt(2, &p));
    EXPECT_FALSE(wave.GetPTRegionAt(-1, &p));
    EXPECT_TRUE(wave.GetPTRegion("Take 1", &p));
    EXPECT_EQ(p.m_nRegionStart, 10);

    // Close empties the lists.
    wave.Close(0);
    EXPECT_EQ(wave.GetNumberOfRegions(), 0);
    EXPECT_EQ(wave.GetNumberOfPTRegions(), 0);
}

TEST(WaveReadRegions, CountsAreBoundedByTheChunkAndTheFile) {
    TempDir dir;
    struct Case {
        const char* what;
        Bytes sub;
        int regions;
        int hostRegions;
    };
    auto base = [] {
        Bytes b = Chunk("fmt ", FmtPayload(1, 1, 8000, 2, 16));
        Append(b, Chunk("data", Bytes{1, 0}));
        return b;
    };
    Bytes hugeCue = base();
    {
        Bytes cue;
        // The chunk holds 28 bytes, 4 for the count and 24 for one record, so only one of the
        // 4294967295 claimed points can exist.
        PutU32(cue, 0xFFFFFFFF);
        PutU32(cue, 1);
        PutU32(cue, 0);
        PutText(cue, "data");
        PutU32(cue, 0);
        PutU32(cue, 0);
        PutU32(cue, 0);
        Append(hugeCue, Chunk("cue ", cue));
    }
    Bytes cueSizeBeyondFile = base();
    {
        Bytes cue;
        // A million records of 24 bytes would fit within the claimed chunk size, so limiting the
        // count by that size is not enough here. Only the real end of the file stops the reader
        // after the first record.
        PutU32(cue, 1000000);
        PutU32(cue, 1);
        PutU32(cue, 0);
        PutText(cue, "data");
        for (int i = 0; i < 3; ++i) PutU32(cue, 0);
        Append(cueSizeBeyondFile, Chunk("cue ", cue, 0x7FFFFFF0));  // the file ends after one record
    }
    Bytes hugeRegn = base();
    {
        Bytes regn;
        PutU32(regn, 0xFFFFFFFF);
        // 88 zero bytes make exactly one complete host record, while both the count and the chunk
        // size claim far more.
        Append(regn, Bytes(88, 0));
        Append(hugeRegn, Chunk("regn", regn, 0xFFFFFFF0));
    }
    Bytes tinyChunks = base();
    // Both chunks are shorter than the 4-byte count they should begin with, so the count itself
    // cannot be read and the lists stay empty.
    Append(tinyChunks, Chunk("cue ", Bytes{1, 0}));
    Append(tinyChunks, Chunk("regn", Bytes{1}));
    Bytes adtlWithoutCue = base();
    Append(adtlWithoutCue, List("LIST", "adtl", Chunk("labl", Bytes{1, 0, 0, 0, 'a', 0})));
    Case cases[] = {
        {"cue count far beyond its chunk", hugeCue, 1, 0},
        {"cue size beyond the file", cueSizeBeyondFile, 1, 0},
        {"regn count and size beyond the file", hugeRegn, 0, 1},
        {"chunks too small for their counts", tinyChunks, 0, 0},
        {"adtl without cue", adtlWithoutCue, 0, 0},
    };
    int i = 0;
    for (const Case& c : cases) {
        const std::string path = dir.File("b" + std::to_string(i++) + ".wav");
        WriteFileBytes(path, Wave(c.sub));
        CWaveFile wave;
        // Bad region chunks must not make the open fail: the audio stays readable and only the
        // lists are shortened.
        ASSERT_EQ(OpenStatus(wave, path), 0) << c.what;
        EXPECT_EQ(wave.GetNumberOfRegions(), c.regions) << c.what;
        EXPECT_EQ(wave.GetNumberOfPTRegions(), c.hostRegions) << c.what;
    }
}

TEST(WaveRegions, ConversionsWithTheSharedRegionRecord) {
    PTRegion r(100, 900, 7, 48100, 48100, "n", 0, 0);
    // The offset is the timeline position less the start, 48100 - 100 = 48000. The length is the
    // caller's second argument unchanged, and the third value travels in spare.
    VAudioRegion v = PTRegionToAudioRegion(r, 12345.0);
    EXPECT_EQ(v.start, 100.0);
    EXPECT_EQ(v.end, 900.0);
    EXPECT_EQ(v.offset, 48000.0);
    EXPECT_EQ(v.length, 12345.0);
    EXPECT_EQ(v.spare, 7.0);
    VAudioRegion in;
    in.start = 10.0;
    in.end = 20.0;
    in.offset = 5.7;
    in.spare = 3.0;
    // The way back adds the start to the offset and drops the fraction: 10 + 5.7 = 15.7 gives 15,
    // which goes into both timeline values.
    PTRegion back = AudioRegionToPTRegion(in);
    EXPECT_EQ(back, PTRegion(10, 20, 3, 15, 15, nullptr, 0, 0));
    EXPECT_TRUE(back.m_strName.empty());
    // Equality ignores the name and the last two values.
    EXPECT_EQ(PTRegion(1, 2, 3, 4, 5, "a", 6, 7), PTRegion(1, 2, 3, 4, 5, "b", 8, 9));
    // Only the fifth value differs here, so equality does cover the second timeline value.
    EXPECT_NE(PTRegion(1, 2, 3, 4, 5, "a", 6, 7), PTRegion(1, 2, 3, 4, 6, "a", 6, 7));
}

TEST(WaveReadSamples, TransfersOnAClosedFileFailAsFileClosed) {
    CWaveFile closed;
    int buf[4];
    int got = -1;
    // The exception is caught by hand because the status it carries is checked as well. FAIL is
    // reached only if the read returns normally.
    try {
        closed.Read(0, 0, 4, buf, &got, 0);
        FAIL() << "no exception";
    } catch (const CFileIOException& e) {
        EXPECT_EQ(e.GetStatus(), 3015);
    }
    EXPECT_THROW(closed.Write(0, 0, 4, buf, &got), CFileIOException);
}

// A failed open must not leave cue identifiers behind: they index the region list of the next
// file opened on the same object, and a stale one would send its label past the list's end.
TEST(WaveReadRegions, AFailedOpenLeavesNoCueIdentifiersForTheNextOpen) {
    TempDir dir;
    // Builds the same file for either container type, so the refused file carries cue and label
    // chunks as complete as those of the good one.
    auto withCue = [](const char* type, uint32_t id, const char* label) {
        Bytes cue;
        PutU32(cue, 1);
        PutU32(cue, id);
        // Only the second field holds the position, and the fields after the chunk name are zero.
        // The start of 40 expected below therefore shows that the reader takes it from the second
        // field.
        PutU32(cue, 40);
        PutText(cue, "data");
        for (int i = 0; i < 3; ++i) PutU32(cue, 0);
        Bytes labl;
        PutU32(labl, id);
        PutText(labl, label);
        labl.push_back(0);
        Bytes sub = Chunk("fmt ", FmtPayload(1, 1, 8000, 2, 16));
        Append(sub, Chunk("cue ", cue));
        Append(sub, List("LIST", "adtl", Chunk("labl", labl)));
        Append(sub, Chunk("data", Bytes(200, 0)));
        return List("RIFF", type, sub);
    };
    const std::string notWave = dir.File("n.avi");
    const std::string wave = dir.File("w.wav");
    WriteFileBytes(notWave, withCue("AVI ", 7, "stale"));
    WriteFileBytes(wave, withCue("WAVE", 9, "Verse"));
    CWaveFile file;
    // The same object is used for both opens on purpose: only then can something kept from the
    // refused file reach the next one.
    ASSERT_EQ(OpenStatus(file, notWave), 3004);
    EXPECT_TRUE(file.GetCueIdentifiers().empty());
    ASSERT_EQ(OpenStatus(file, wave), 0);
    // Had 7 stayed in front of 9, the label for 9 would be looked up at index 1 of a list that
    // holds one region.
    EXPECT_EQ(file.GetCueIdentifiers(), (std::vector<int32_t>{9}));
    ASSERT_EQ(file.GetNumberOfRegions(), 1);
    EXPECT_EQ(file.GetRegionAt(0).label, "Verse");
    EXPECT_EQ(file.GetRegionAt(0).start, 40);
}

// The bits field of 'fmt ' is bounded by the container: a field wider than the container (or 0)
// reads as the container's width, so the data range never shifts by more than the container.
TEST(WaveReadHeaders, BitsFieldOutsideTheContainerReadsAsTheContainer) {
    TempDir dir;
    struct Case {
        uint16_t blockAlign;
        uint16_t bits;
        int rangeBits;
        int64_t dataRange;
    } cases[] = {
        {2, 80, 16, 32767}, {2, 17, 16, 32767}, {2, 0, 16, 32767}, {2, 12, 12, 2047},
        {1, 200, 8, 127},   {1, 9, 8, 127},     {1, 8, 8, 127},
    };
    int i = 0;
    // The files are mono, so the block align is the container size in bytes. Two bytes give 16
    // bits: a field of 17 falls back to 16 and the range 2^15 - 1 = 32767, while 12 fits and gives
    // 2^11 - 1 = 2047.
    for (const Case& c : cases) {
        const std::string path = dir.File("bits" + std::to_string(i++) + ".wav");
        WriteFileBytes(path, SimpleWave(1, 1, 8000, c.blockAlign, c.bits, Bytes(8, 0)));
        CWaveFile wave;
        ASSERT_EQ(OpenStatus(wave, path), 0) << "bits " << c.bits;
        EXPECT_EQ(wave.GetRangeBits(), c.rangeBits) << "bits " << c.bits;
        EXPECT_EQ(wave.GetDataRange(), c.dataRange) << "bits " << c.bits;
    }
}

// A host region whose timeline position and start lie more than 2^63 apart converts without
// overflow: the offset is their difference in floating point.
TEST(WaveRegions, ExtremeHostRegionValuesConvertWithoutOverflow) {
    const int64_t big = std::numeric_limits<int64_t>::max();
    const int64_t small = std::numeric_limits<int64_t>::min();
    VAudioRegion v = PTRegionToAudioRegion(PTRegion(-1000, 5, 0, big, big, nullptr, 0, 0), 10.0);
    // In 64-bit integers, subtracting -1000 from the largest value would overflow. The expected
    // result is therefore formed in double too.
    EXPECT_DOUBLE_EQ(v.offset, double(big) + 1000.0);
    v = PTRegionToAudioRegion(PTRegion(big, big, 0, 0, 0, nullptr, 0, 0), 10.0);
    EXPECT_DOUBLE_EQ(v.offset, -double(big));
    v = PTRegionToAudioRegion(PTRegion(small, 0, 0, big, big, nullptr, 0, 0), 10.0);
    // The difference of the two limits is close to 2^64, about 1.845e19, which no 64-bit integer
    // can hold.
    EXPECT_GT(v.offset, 1.8e19);

    // And back: shared region records beyond the 64-bit range saturate, NaN gives 0.
    VAudioRegion huge;
    // The start saturates to the largest value and the end to the smallest. Start plus offset is
    // 2e300, so both timeline values saturate too.
    huge.start = 1e300;
    huge.end = -1e300;
    huge.offset = 1e300;
    huge.spare = std::nan("");
    EXPECT_EQ(AudioRegionToPTRegion(huge), PTRegion(big, small, 0, big, big, nullptr, 0, 0));
    // -9.3e18 lies below -2^63, about -9.22e18, so the sum with the offset must stop at the
    // smallest value.
    huge.start = -9.3e18;
    huge.offset = -1.0;
    EXPECT_EQ(AudioRegionToPTRegion(huge).m_nTimeline, small);

    // The same values read from a 'regn' chunk (the last two are read as their absolute values).
    TempDir dir;
    Bytes sub = Chunk("fmt ", FmtPayload(1, 1, 8000, 2, 16));
    Append(sub, Chunk("data", Bytes{1, 0}));
    Bytes regn;
    PutU32(regn, 1);
    // The values follow the file order, so the third one is the start and the last two are the
    // timeline positions. The absolute value of small + 1 is exactly the largest integer, while
    // that of small has no 64-bit counterpart and needs separate care in the reader.
    for (int64_t value : {int64_t(0), int64_t(0), small, int64_t(0), int64_t(0), small + 1, small})
        PutI64(regn, value);
    // A zero length byte and an empty 31-byte name field complete the 88-byte record. Without them
    // the record would be too short to be counted.
    Append(regn, Bytes(32, 0));
    Append(sub, Chunk("regn", regn));
    const std::string path = dir.File("regn.wav");
    WriteFileBytes(path, Wave(sub));
    CWaveFile wave;
    ASSERT_EQ(OpenStatus(wave, path), 0);
    PTRegion r;
    ASSERT_TRUE(wave.GetPTRegionAt(0, &r));
    EXPECT_EQ(r.m_nTimeline, big);
    v = PTRegionToAudioRegion(r, double(wave.GetSamples()));
    EXPECT_GT(v.offset, 1.8e19);
}

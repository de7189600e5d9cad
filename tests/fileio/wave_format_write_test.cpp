// CWaveFile::OpenWrite with a whole 'fmt ' record: the header holds exactly the tag, container
// size and bits field given (a capture of a selection shows what the user's file holds), the
// frames go in as stored bytes, an odd 'data' chunk is padded, and the file reads back in sox.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "fileio/CFileName.h"
#include "fileio/CWaveFile.h"

namespace {

uint32_t U32(const std::vector<uint8_t>& b, size_t p) {
    return uint32_t(b[p]) | uint32_t(b[p + 1]) << 8 | uint32_t(b[p + 2]) << 16 | uint32_t(b[p + 3]) << 24;
}
uint16_t U16(const std::vector<uint8_t>& b, size_t p) { return uint16_t(b[p] | b[p + 1] << 8); }

}  // namespace

TEST(WaveFormatWrite, TheHeaderIsTheFormatGivenAndTheFramesAreCopiedAsStored) {
    struct Case {
        uint16_t tag, channels, container, bits;
        long frames;
    };
    const Case cases[] = {
        {1, 1, 1, 8, 3},    // 3 data bytes: padded to 4
        {1, 2, 2, 16, 5},
        {1, 1, 3, 24, 7},   // odd again
        {1, 2, 4, 24, 4},   // 24 bits in a 32-bit container
        {3, 1, 4, 32, 6},   // IEEE float
        {1, 3, 2, 16, 2},
    };
    dstest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tag) + "/" + std::to_string(c.channels) + "/" + std::to_string(c.container) + "/" +
                     std::to_string(c.bits));
        CWaveFile::Format format;
        format.formatTag = c.tag;
        format.channels = c.channels;
        format.sampleRate = 22050;
        format.blockAlign = uint16_t(c.container * c.channels);
        format.bytesPerSecond = 22050u * format.blockAlign;
        format.bitsPerSample = c.bits;
        const std::string path = dir.file("capture.wav");
        std::vector<uint8_t> frames(size_t(c.frames) * format.blockAlign);
        for (size_t i = 0; i < frames.size(); ++i) frames[i] = uint8_t(i * 37 + 11);
        CWaveFile out(nullptr);
        ASSERT_EQ(out.OpenWrite(CFileName(path), format), 0);
        // Two appends: the frames follow each other.
        const long first = c.frames / 2;
        ASSERT_EQ(out.AppendFrames(frames.data(), first), 0);
        ASSERT_EQ(out.AppendFrames(frames.data() + size_t(first) * format.blockAlign, c.frames - first), 0);
        ASSERT_EQ(out.Close(0), 0);

        const std::vector<uint8_t> b = dstest::ReadFileBytes(path);
        const size_t data = frames.size(), pad = data & 1;
        ASSERT_EQ(b.size(), 44 + data + pad);
        EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
        EXPECT_EQ(U32(b, 4), 36 + data + pad);
        EXPECT_EQ(std::memcmp(b.data() + 8, "WAVEfmt ", 8), 0);
        EXPECT_EQ(U32(b, 16), 16u);
        EXPECT_EQ(U16(b, 20), c.tag);
        EXPECT_EQ(U16(b, 22), c.channels);
        EXPECT_EQ(U32(b, 24), 22050u);
        EXPECT_EQ(U32(b, 28), format.bytesPerSecond);
        EXPECT_EQ(U16(b, 32), format.blockAlign);
        EXPECT_EQ(U16(b, 34), c.bits);
        EXPECT_EQ(std::memcmp(b.data() + 36, "data", 4), 0);
        EXPECT_EQ(U32(b, 40), data);
        EXPECT_EQ(std::vector<uint8_t>(b.begin() + 44, b.begin() + 44 + long(data)), frames);
        if (pad) {
            EXPECT_EQ(b.back(), 0);
        }
        // An independent reader takes it (sox counts a plain 'fmt ' by its bits field, so only
        // where the bits fill the container).
        if (c.bits != 8 * c.container) continue;
        const dstest::CommandResult soxi = dstest::RunCommand({"soxi", "-s", path});
        EXPECT_EQ(soxi.status, 0) << soxi.err;
        EXPECT_EQ(std::stol(soxi.out.empty() ? "0" : soxi.out), c.frames);
    }
}

TEST(WaveFormatWrite, AContainerThatIsNotWholeSamplesIsRefused) {
    dstest::TempDir dir;
    CWaveFile::Format format;
    format.formatTag = 1;
    format.channels = 2;
    format.sampleRate = 8000;
    format.blockAlign = 3;  // not a whole container per channel
    format.bitsPerSample = 8;
    CWaveFile out(nullptr);
    EXPECT_NE(out.OpenWrite(CFileName(dir.file("x.wav")), format), 0);
    EXPECT_FALSE(dstest::FileExists(dir.file("x.wav")));
}

// The interleaved feature buffer and the warp-path output helpers.
#include <gtest/gtest.h>

#include <vector>

#include "align/FilterBuffer.h"
#include "align/WarpPathOutput.h"
#include "align/speech_fixture.h"
#include "analysis/CFilterFile.h"
#include "lists/PathFile.h"
#include "utils/Containers.h"

namespace {

// Checks the code on either side of the path search: how two feature stores are merged into one
// buffer, and how path values are written out. FillStore gives each level a value that tells its
// frame and band, so a misplaced element shows up. Both halves rest on state set beforehand:
// init_fb_index fixes the band count that fb_index uses, and init_dump_path with SetDumpPath
// prepares the limit and position for DumpPath.
void FillStore(CFilterFile& store, int frames, int bands, int base) {
    store.OpenMemory(0, bands, 144, 144);
    for (int f = 0; f < frames; ++f) {
        std::vector<int> frame(static_cast<size_t>(bands));
        for (int b = 0; b < bands; ++b) frame[static_cast<size_t>(b)] = base + 10 * f + b;
        store.WriteFrames(-1, 1, frame.data());
    }
}

// The index is 1-based, with the band count setting the stride: (frame - 1) * 2 * bands + (band -
// 1) * 2 + stream. With 4 bands, frame 2, band 4, stream 2 gives 8 + 6 + 2 = 16; with 3 bands,
// frame 2 starts at 7.
TEST(FeatureBuffer, IndexExamples) {
    init_fb_index(4);
    EXPECT_EQ(fb_index(1, 1, 1), 1);
    EXPECT_EQ(fb_index(1, 1, 2), 2);
    EXPECT_EQ(fb_index(2, 1, 1), 9);
    EXPECT_EQ(fb_index(2, 4, 2), 16);
    init_fb_index(3);
    EXPECT_EQ(fb_index(2, 1, 1), 7);
}

TEST(FeatureBuffer, InterleavesBothStoresThroughTheirAccessMasks) {
    CFilterFile guide, dub;
    FillStore(guide, 6, 4, 1);
    FillStore(dub, 9, 4, 3);
    dub.SetAccessMask(2, 7);  // the Dub selection: stored frames 2..6
    int2Vector buffer(1, kFeatureBufferSize);
    ASSERT_TRUE(buffer.Lock());
    int bands = 0, guideFrames = 0, dubFrames = 0;
    ASSERT_EQ(LoadFilterBuffer(&buffer, &guide, &dub, &bands, &guideFrames, &dubFrames), 0);
    EXPECT_EQ(bands, 4);
    EXPECT_EQ(guideFrames, 6);
    EXPECT_EQ(dubFrames, 5);
    init_fb_index(bands);
    for (int f = 1; f <= 5; ++f)
        for (int b = 1; b <= 4; ++b) {
            EXPECT_EQ(buffer[fb_index(f, b, kGuideStream)], 1 + 10 * (f - 1) + (b - 1));
            // Buffer frame 1 is stored frame 2, the first the mask lets through, so its band 1
            // holds 3 + 10 * 2 = 23.
            EXPECT_EQ(buffer[fb_index(f, b, kDubStream)], 3 + 10 * (f + 1) + (b - 1));
        }
    buffer.Unlock();
}

TEST(FeatureBuffer, UnusableStoresGive2801) {
    int2Vector buffer(1, kFeatureBufferSize);
    ASSERT_TRUE(buffer.Lock());
    int bands, gf, df;
    CFilterFile three, four, empty;
    FillStore(three, 5, 3, 1);
    FillStore(four, 5, 4, 1);
    empty.OpenMemory(0, 4, 144, 144);
    EXPECT_EQ(LoadFilterBuffer(&buffer, &three, &four, &bands, &gf, &df), 2801);
    EXPECT_EQ(LoadFilterBuffer(&buffer, &four, &empty, &bands, &gf, &df), 2801);
    EXPECT_EQ(LoadFilterBuffer(&buffer, &empty, &four, &bands, &gf, &df), 2801);
    buffer.Unlock();
}

TEST(FeatureBuffer, FrameCountsAreLimitedToTheBuffer) {
    CFilterFile guide, dub;
    FillStore(guide, 30010, 4, 1);
    FillStore(dub, 20, 4, 1);
    int2Vector buffer(1, kFeatureBufferSize);
    ASSERT_TRUE(buffer.Lock());
    int bands, gf, df;
    ASSERT_EQ(LoadFilterBuffer(&buffer, &guide, &dub, &bands, &gf, &df), 0);
    EXPECT_EQ(gf, 30000);
    EXPECT_EQ(df, 20);
    buffer.Unlock();
}

// The tail starts one past the magnitude of the last entry: after -7 with 10 Dub frames come 8, 9,
// 10. A path already at the last Dub frame gets no tail, and an empty one becomes the whole Dub, 1
// to 3.
TEST(WarpPathOutput, SaveWarpPathAppendsTheDubTailAndTheEndMarker) {
    const struct {
        std::vector<int> buffer;  // elements 1.. (then -1)
        int dubFrames;
        std::vector<int> expected;
    } cases[] = {
        {{5, 6, 7, -1}, 10, {5, 6, 7, 8, 9, 10, -1}},
        {{5, 6, -7, -1}, 10, {5, 6, -7, 8, 9, 10, -1}},  // |v| continues the tail
        {{3, 4, 10, -1}, 10, {3, 4, 10, -1}},
        {{-1}, 3, {1, 2, 3, -1}},
    };
    for (const auto& c : cases) {
        int2Vector buffer(0, kPathBufferSize);
        ASSERT_TRUE(buffer.Lock());
        for (size_t i = 0; i < c.buffer.size(); ++i) buffer[static_cast<int32_t>(i + 1)] = c.buffer[i];
        buffer.Unlock();
        CPathFile path(100);
        path.OpenReadWrite(nullptr);
        EXPECT_EQ(SaveWarpPath(&buffer, &path, c.dubFrames), 0);
        EXPECT_EQ(alignfix::PathEntries(path), c.expected);
    }
}

TEST(WarpPathOutput, DumpPathStoresFramesFromZeroAndFlagsThePastEnd) {
    int2Vector buffer(0, kPathBufferSize);
    ASSERT_TRUE(buffer.Lock());
    init_dump_path(0, 10);
    SetDumpPath();
    int counter = 5;
    EXPECT_EQ(DumpPath(3, &counter, &buffer), 0);
    EXPECT_EQ(DumpPath(-4, &counter, &buffer), 0);  // the sign is dropped
    // A value below the limit is stored less one (3 as 2), while one that reaches it is stored
    // unchanged and flagged. -1 is kept as the end marker, not read as frame 1 with a sign.
    EXPECT_EQ(DumpPath(10, &counter, &buffer), kStatusPathPastDub);
    EXPECT_EQ(DumpPath(-1, &counter, &buffer), 0);
    EXPECT_EQ(counter, 1);
    EXPECT_EQ(buffer[1], 2);
    EXPECT_EQ(buffer[2], 3);
    EXPECT_EQ(buffer[3], 10);
    EXPECT_EQ(buffer[4], -1);
    EXPECT_EQ(buffer[0], 4);

    EXPECT_EQ(ZeroDumpPath(3, &counter, &buffer), 0);
    EXPECT_EQ(buffer[1], -1);
    EXPECT_EQ(buffer[3], -1);
    // With a limit of 0 even the value 0 reaches it, so the zeros are stored as 0 and flagged;
    // under the limit of 10 they went in as 0 - 1 = -1.
    init_dump_path(0, 0);
    EXPECT_EQ(ZeroDumpPath(2, &counter, &buffer), kStatusPathPastDub);
    EXPECT_EQ(buffer[1], 0);
    EXPECT_EQ(buffer[2], 0);
    buffer.Unlock();
}

TEST(WarpPathOutput, DumpPathWrapsAroundTheBuffer) {
    int2Vector buffer(0, kPathBufferSize);
    ASSERT_TRUE(buffer.Lock());
    init_dump_path(0, 100);
    SetDumpPath();
    int counter = 0;
    for (int i = 0; i < kPathBufferSize; ++i) DumpPath(5, &counter, &buffer);
    // One write more than the buffer has path elements lands in element 1 again: 8 is stored there
    // as 7, and the last element keeps its 5 - 1 = 4.
    DumpPath(8, &counter, &buffer);
    EXPECT_EQ(buffer[1], 7);
    EXPECT_EQ(buffer[kPathBufferSize], 4);
    buffer.Unlock();
}

}  // namespace

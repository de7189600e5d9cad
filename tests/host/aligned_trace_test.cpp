// The Aligned trace: the Dub's band values read back through a stored warp path.
#include <gtest/gtest.h>

#include <cstdint>

#include "analysis/CFilterFile.h"
#include "core/ErrorCodes.h"
#include "gui/AlignedTrace.h"
#include "lists/AreaMarkers.h"
#include "lists/PathFile.h"
#include "utils/Containers.h"

namespace {

void FillStore(CFilterFile& store, int frames, int bands, int base) {
    store.OpenMemory(0, bands, 144, 144);
    for (int f = 0; f < frames; ++f) {
        std::vector<int> frame(static_cast<size_t>(bands));
        for (int b = 0; b < bands; ++b) frame[static_cast<size_t>(b)] = base + 10 * f + b;
        store.WriteFrames(-1, 1, frame.data());
    }
}

TEST(WarpPathOutput, LoadWarpPathReadsTheDubThroughThePath) {
    CFilterFile dub;
    FillStore(dub, 5, 4, 1);  // band 2 of frame f: 3 + 10 f
    CPathFile path(100);
    path.OpenReadWrite(nullptr);
    const int entries[] = {1, -2, 0, 5, 6, -9, 3};
    path.Write(0, 7, entries);

    int2Vector values(0, 9), flags(0, 9);
    CProtectedAreaMarkers markers;
    markers.AddMarker(102, 104, nullptr);  // Dub frames 2 and 3 at offset 100
    int done = 0;
    ASSERT_EQ(LoadWarpPath(&path, &dub, 2, &markers, 100, 0, 7, &values, &flags, &done), 0);
    EXPECT_EQ(done, 7);
    ASSERT_TRUE(values.Lock());
    ASSERT_TRUE(flags.Lock());
    const int expectedValues[] = {3, 13, 0, 43, 0, 0, 23};
    const int expectedFlags[] = {0, 0, 0, 0, 0, 0, 1};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(values[i], expectedValues[i]) << i;
        EXPECT_EQ(flags[i], expectedFlags[i]) << i;
    }
    values.Unlock();
    flags.Unlock();

    // Past the path's end only what exists is produced; an empty path gives 120.
    ASSERT_EQ(LoadWarpPath(&path, &dub, 0, nullptr, 0, 5, 10, &values, nullptr, &done), 0);
    EXPECT_EQ(done, 2);
    EXPECT_EQ(LoadWarpPath(&path, &dub, 0, nullptr, 0, 7, 3, &values, nullptr, &done), kStatusNoPathData);
    EXPECT_EQ(done, 0);
    CPathFile empty(10);
    empty.OpenReadWrite(nullptr);
    EXPECT_EQ(LoadWarpPath(&empty, &dub, 0, nullptr, 0, 0, 3, &values, nullptr, &done), kStatusNoPathData);
}

// Entries at the ends of the 32-bit range (a damaged or hostile path) map to frames far outside
// the store: value 0, not protected, and no overflow on the way (the most negative entry cannot
// be negated).
TEST(WarpPathOutput, LoadWarpPathTakesExtremeEntries) {
    CFilterFile dub;
    FillStore(dub, 5, 4, 1);
    CPathFile path(100);
    path.OpenReadWrite(nullptr);
    const int entries[] = {INT32_MIN, INT32_MIN + 1, INT32_MAX, 2};
    path.Write(0, 4, entries);
    int2Vector values(0, 9), flags(0, 9);
    CProtectedAreaMarkers markers;
    markers.AddMarker(0, 1000, nullptr);
    int done = 0;
    ASSERT_EQ(LoadWarpPath(&path, &dub, 1, &markers, -100, 0, 4, &values, &flags, &done), 0);
    EXPECT_EQ(done, 4);
    ASSERT_TRUE(values.Lock());
    ASSERT_TRUE(flags.Lock());
    const int expectedValues[] = {0, 0, 0, 12};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(values[i], expectedValues[i]) << i;
        EXPECT_EQ(flags[i], 0) << i;  // frame 1 at offset -100 lies before the block
    }
    values.Unlock();
    flags.Unlock();
}

}  // namespace

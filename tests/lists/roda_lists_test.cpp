// The engine's constraint lists: reads, offsets and queries.
#include <gtest/gtest.h>

#include "lists/RodaLists.h"

namespace {

TEST(RodaWaypoints, AdjustedAndRawReads) {
    CRodaWaypoints list;
    list.AddWaypoint(-5, 3);
    list.AddWaypoint(12, -2);
    list.AddWaypoint(40, 30);
    ASSERT_EQ(list.GetCount(), 3u);

    struct Case {
        unsigned index;
        int dub, guide, rawDub, rawGuide;
    } cases[] = {
        {0, -1, 3, -5, 3},   // Dub below -1 is raised to -1
        {1, 12, -1, 12, -2}, // negative Guide becomes -1
        {2, 40, 30, 40, 30},
        {3, -1, -1, -1, -1}, // out of range
        {1000, -1, -1, -1, -1},
    };
    for (const Case& c : cases) {
        int d = 0, g = 0;
        list.GetWaypoint(c.index, &d, &g);
        EXPECT_EQ(d, c.dub) << c.index;
        EXPECT_EQ(g, c.guide) << c.index;
        list.GetRawWaypoint(c.index, &d, &g);
        EXPECT_EQ(d, c.rawDub) << c.index;
        EXPECT_EQ(g, c.rawGuide) << c.index;
    }
}

TEST(RodaWaypoints, OffsetsAffectAdjustedReadsOnly) {
    CRodaWaypoints list;
    list.AddWaypoint(40, 30);
    list.AddWaypoint(5, 8);
    list.SetOffsets(10, 20);
    int d = 0, g = 0;
    list.GetWaypoint(0, &d, &g);
    EXPECT_EQ(d, 30);
    EXPECT_EQ(g, 10);
    list.GetWaypoint(1, &d, &g);  // both fall before the trimmed starts
    EXPECT_EQ(d, -1);
    EXPECT_EQ(g, -1);
    list.GetRawWaypoint(0, &d, &g);
    EXPECT_EQ(d, 40);
    EXPECT_EQ(g, 30);
}

TEST(RodaWaypoints, ClearEmptiesAndKeepsInsertionOrder) {
    CRodaWaypoints list;
    list.AddWaypoint(9, 9);
    list.AddWaypoint(1, 1);  // no sorting
    list.AddWaypoint(1, 1);  // no duplicate check
    EXPECT_EQ(list.GetCount(), 3u);
    int d = 0, g = 0;
    list.GetRawWaypoint(1, &d, &g);
    EXPECT_EQ(d, 1);
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0u);
    list.GetRawWaypoint(0, &d, &g);
    EXPECT_EQ(d, -1);
}

TEST(RodaAlignedRegions, ProtectedRegionBlocksItsFramesOnly) {
    CRodaAlignedRegions list;
    EXPECT_TRUE(list.CheckDub(0));  // empty list: everything is free
    list.AddProtectedRegion(10, 20);
    EXPECT_FALSE(list.HasAlignedRegions());
    for (auto [frame, free] : {std::pair{9, true}, {10, false}, {19, false}, {20, true}, {-1, true}})
        EXPECT_EQ(list.CheckDub(frame), free) << frame;

    int a = 0, b = 0, c = 0, d = 0;
    list.GetRawRegion(0, &a, &b, &c, &d);
    EXPECT_EQ(a, 10);
    EXPECT_EQ(b, 20);
    EXPECT_EQ(c, -1);
    EXPECT_EQ(d, -1);
    EXPECT_EQ(list.GetRegionKind(0), CRodaAlignedRegions::kProtectedRegion);
    // Protected regions pin no Guide frame.
    EXPECT_EQ(list.CheckGuideForStartorEndOfRegion(0), -1);
    EXPECT_EQ(list.CheckGuideForStartorEndOfRegion(10), -1);
}

TEST(RodaAlignedRegions, AlignedRegionRestrictsAndPins) {
    CRodaAlignedRegions list;
    list.AddAlignedRegion(0, 50, 0, 40);
    EXPECT_TRUE(list.HasAlignedRegions());
    EXPECT_TRUE(list.CheckDub(0));
    EXPECT_TRUE(list.CheckDub(49));
    EXPECT_FALSE(list.CheckDub(50));
    EXPECT_FALSE(list.CheckDub(60));  // outside every aligned region
    EXPECT_EQ(list.CheckGuideForStartorEndOfRegion(0), 0);
    EXPECT_EQ(list.CheckGuideForStartorEndOfRegion(40), 50);
    EXPECT_EQ(list.CheckGuideForStartorEndOfRegion(20), -1);

    // The flag stays after Clear: only frames inside aligned regions would be free.
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_FALSE(list.CheckDub(10));
}

TEST(RodaAlignedRegions, FirstOverlappingRegionDecides) {
    CRodaAlignedRegions protectedFirst;
    protectedFirst.AddProtectedRegion(10, 30);
    protectedFirst.AddAlignedRegion(0, 50, 0, 40);
    EXPECT_FALSE(protectedFirst.CheckDub(20));
    EXPECT_TRUE(protectedFirst.CheckDub(5));
    EXPECT_FALSE(protectedFirst.CheckDub(55));

    CRodaAlignedRegions alignedFirst;
    alignedFirst.AddAlignedRegion(0, 50, 0, 40);
    alignedFirst.AddProtectedRegion(10, 30);
    EXPECT_TRUE(alignedFirst.CheckDub(20));

    // For pins too: the first record in insertion order wins.
    CRodaAlignedRegions pins;
    pins.AddAlignedRegion(100, 200, 10, 20);
    pins.AddAlignedRegion(300, 400, 20, 30);
    EXPECT_EQ(pins.CheckGuideForStartorEndOfRegion(20), 200);  // end of the first before start of the second
    EXPECT_EQ(pins.CheckGuideForStartorEndOfRegion(30), 400);
}

TEST(RodaAlignedRegions, NegativeOffersArePassedOver) {
    CRodaAlignedRegions list;
    list.AddAlignedRegion(-1, 5, 7, 9);  // offers -1 for Guide 7
    list.AddAlignedRegion(60, 70, 7, 8);
    EXPECT_EQ(list.CheckGuideForStartorEndOfRegion(7), 60);
}

TEST(RodaAlignedRegions, OffsetsShiftQueriesAndReads) {
    CRodaAlignedRegions list;
    list.AddProtectedRegion(10, 20);
    list.AddAlignedRegion(100, 150, 50, 90);
    list.SetOffsets(5, 30);
    // Queries add the offset to the asked frame.
    EXPECT_FALSE(list.CheckDub(5));  // 10 in absolute frames
    EXPECT_TRUE(list.CheckDub(95));   // 100: inside the aligned region
    EXPECT_FALSE(list.CheckDub(4));  // 9: outside every aligned region
    // ... and subtract it from the returned Dub frame.
    EXPECT_EQ(list.CheckGuideForStartorEndOfRegion(20), 95);   // Guide 50 -> Dub 100
    EXPECT_EQ(list.CheckGuideForStartorEndOfRegion(60), 145);  // Guide 90 -> Dub 150

    int ds = 0, de = 0, gs = 0, ge = 0;
    list.GetAlignedRegion(0, &ds, &de, &gs, &ge);  // negatives raised to 0
    EXPECT_EQ(ds, 5);
    EXPECT_EQ(de, 15);
    EXPECT_EQ(gs, 0);
    EXPECT_EQ(ge, 0);
    list.GetAlignedRegion(1, &ds, &de, &gs, &ge);
    EXPECT_EQ(ds, 95);
    EXPECT_EQ(de, 145);
    EXPECT_EQ(gs, 20);
    EXPECT_EQ(ge, 60);
    list.GetRawRegion(1, &ds, &de, &gs, &ge);
    EXPECT_EQ(ds, 100);
    EXPECT_EQ(ge, 90);
    list.GetAlignedRegion(2, &ds, &de, &gs, &ge);
    EXPECT_EQ(ds, -1);
    EXPECT_EQ(de, -1);
    EXPECT_EQ(gs, -1);
    EXPECT_EQ(ge, -1);
    list.GetRawRegion(2, &ds, &de, &gs, &ge);
    EXPECT_EQ(ge, -1);
    EXPECT_EQ(list.GetRegionKind(2), -1);
}

TEST(RodaProtectedRegions, ReadsAndCheck) {
    CRodaProtectedRegions list;
    list.AddRegion(10, 20);
    list.AddRegion(-4, 3);
    EXPECT_TRUE(list.CheckDub(10));
    EXPECT_TRUE(list.CheckDub(19));
    EXPECT_FALSE(list.CheckDub(20));
    EXPECT_TRUE(list.CheckDub(-4));

    int s = 0, e = 0;
    list.GetRawRegion(1, &s, &e);  // negatives raised to 0
    EXPECT_EQ(s, 0);
    EXPECT_EQ(e, 3);
    list.SetDubOffset(12);
    list.GetProtectedRegion(0, &s, &e);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(e, 8);
    EXPECT_TRUE(list.CheckDub(0));  // 12
    EXPECT_FALSE(list.CheckDub(8));
    list.GetProtectedRegion(2, &s, &e);
    EXPECT_EQ(s, -1);
    EXPECT_EQ(e, -1);
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_FALSE(list.CheckDub(0));
}

}  // namespace

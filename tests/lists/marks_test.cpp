// The editor's marks: scales, waypoints and span marks.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

#include "lists/RodaLists.h"
#include "lists/AreaMarkers.h"
#include "lists/MarkScales.h"
#include "lists/Waypoints.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Scales

// Trace offset 10, view 100..300 over 400 pixels from pixel 50: pixel = 50 + 2 (p - 90).
TEST(MarkScale, ToPixel) {
    // Position 0 gives 50 + 2 (0 - 90) = -130, so places left of the view get negative pixels
    // instead of being stopped at the edge.
    const CWaypointScale s(10.0, 100.0, 50, 200.0, 400.0);
    EXPECT_EQ(s.ToPixel(uint64_t{90}), 50);
    EXPECT_EQ(s.ToPixel(uint64_t{100}), 70);
    EXPECT_EQ(s.ToPixel(uint64_t{0}), -130);
    // Results are held to the signed 16-bit range. Position 1000000000 would otherwise map to
    // about two thousand million, and UINT64_MAX must not wrap round to a small or negative pixel.
    EXPECT_EQ(s.ToPixel(uint64_t{1000000000}), 32767);  // far beyond the view
    EXPECT_EQ(s.ToPixel(UINT64_MAX), 32767);

    const CPlayAreaScale play(10.0, 100.0, 50, 200.0, 400.0);
    // The signed scale shows the low end of the same range, -32768. A position of -20 is still
    // inside it: 50 + 2 (-20 - 90) = -170.
    EXPECT_EQ(play.ToPixel(int64_t{-1000000000}), -32768);
    EXPECT_EQ(play.ToPixel(int64_t{-20}), -170);

    // Truncation: 4/3 pixel per frame.
    const CWaypointScale third(0.0, 0.0, 0, 300.0, 400.0);
    // Positions 1, 2 and 3 fall at 1.33, 2.67 and 4 pixels. Position 2 is the telling one:
    // rounding to nearest would give 3.
    EXPECT_EQ(third.ToPixel(uint64_t{1}), 1);
    EXPECT_EQ(third.ToPixel(uint64_t{2}), 2);
    EXPECT_EQ(third.ToPixel(uint64_t{3}), 4);
}

// The inverse mapping is p = 90 + (pixel - 50) / 2, with the fraction dropped. The three scales
// share this arithmetic and differ only where the result is below 0.
TEST(MarkScale, ToSampleSignedAndUnsigned) {
    const CWaypointScale wp(10.0, 100.0, 50, 200.0, 400.0);
    const CProtectedAreaScale pr(10.0, 100.0, 50, 200.0, 400.0);
    const CPlayAreaScale play(10.0, 100.0, 50, 200.0, 400.0);
    struct Case {
        // For pixel -200 the formula gives 90 - 125 = -35. The waypoint and protected scales
        // return 0 there, while the play scale keeps the sign. Pixel 32767 gives 16448.5, stored
        // as 16448.
        int32_t pixel;
        uint64_t unsignedPos;
        int64_t signedPos;
    } cases[] = {
        {70, 100, 100},
        {71, 100, 100},  // 100.5 truncated
        {50, 90, 90},
        {-130, 0, 0},
        {-200, 0, -35},  // left of frame 0: unsigned positions stop at 0
        {32767, 16448, 16448},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wp.ToSample(c.pixel), c.unsignedPos) << c.pixel;
        EXPECT_EQ(pr.ToSample(c.pixel), c.unsignedPos) << c.pixel;
        EXPECT_EQ(play.ToSample(c.pixel), c.signedPos) << c.pixel;
    }
}

// A default-constructed scale has no view to divide by, so both directions must return 0 for
// whatever they are given. Lists can then be asked for pixels before a view exists.
TEST(MarkScale, UnsetScaleGivesOriginAndZero) {
    const CWaypointScale unset;
    EXPECT_EQ(unset.ToPixel(uint64_t{0}), 0);
    EXPECT_EQ(unset.ToPixel(uint64_t{5}), 0);
    EXPECT_EQ(unset.ToSample(10), 0u);
    const CPlayAreaScale play;
    EXPECT_EQ(play.ToSample(10), 0);
}

// The two tracks get different zoom factors, 1 and 2 pixels per frame, so mixing them up would
// show. Dub pixel 61 is frame 30.5, truncated to 30.
TEST(WaypointScales, PerTrack) {
    CWaypointScales scales;
    scales.SetTrack(Guide, CWaypointScale(0.0, 0.0, 0, 100.0, 100.0));
    scales.SetTrack(Dub, CWaypointScale(0.0, 0.0, 0, 100.0, 200.0));
    EXPECT_EQ(scales.ToPixel(Guide, 30), 30);
    EXPECT_EQ(scales.ToPixel(Dub, 30), 60);
    EXPECT_EQ(scales.ToSample(Dub, 61), 30u);
}

TEST(WaypointScalesDeathTest, InvalidTrack) {
    CWaypointScales scales;
    // The value 2 names neither track and must stop the program on the assertion. The pattern is a
    // regular expression matched against the error output, hence the escaped bars.
    EXPECT_DEATH(scales.ToPixel(static_cast<WaypointTrack>(2), 0), "nTrack == Guide \\|\\| nTrack == Dub");
}

// ---------------------------------------------------------------------------------------------
// Waypoints

struct GD {
    // Guide comes first here, as it does in the pairs returned by Positions. The raw waypoint list
    // takes Dub first, so MakeWaypoints has to swap the two.
    uint64_t guide, dub;
};

// A list holding the waypoints as given (appended in order, as the aligner's proposals are).
CWaypoints MakeWaypoints(const std::vector<GD>& points) {
    CWaypoints list;
    CRodaWaypoints raw;
    // The raw list stores int, so the test positions must fit in one. The arguments are in Dub,
    // Guide order.
    for (const GD& p : points) raw.AddWaypoint(static_cast<int>(p.dub), static_cast<int>(p.guide));
    // Proposals are taken relative to the low limits. The list is fresh and has none set, so the
    // positions arrive unchanged.
    list.AddWaypoints(&raw, nullptr);
    return list;
}

std::vector<std::pair<uint64_t, uint64_t>> Positions(const CWaypoints& list) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (int i = 0; i < list.GetCount(); ++i) out.emplace_back(list[i].GetSample(Guide), list[i].GetSample(Dub));
    return out;
}

// The alternate flag depends on the index alone: 1 at even places, 0 at odd ones. Whatever shifts
// indices has to renumber the flags, which is why many tests end with this check.
void ExpectAlternation(const CWaypoints& list) {
    for (int i = 0; i < list.GetCount(); ++i) EXPECT_EQ(list[i].GetAlternate(), i % 2 == 0 ? 1 : 0) << i;
}

// The clicked track gets the click, clipped to that track's limits. The other track starts from
// the same value and is then clipped to its own limits and to the neighbours. With {100, 120} and
// {200, 130} present, a Guide click at 150 would put Dub at 150, but the next waypoint caps it at
// 130.
TEST(Waypoints, InsertionRules) {
    struct Case {
        const char* what;
        std::vector<GD> before;
        WaypointTrack track;
        uint64_t position;
        uint64_t dubLow, dubHigh;
        // A click equal to an existing position lands before it when the list holds one waypoint,
        // but after it when the list holds several. The two groups of cases pin both behaviours,
        // so one search rule for all sizes would fail here.
        int index;  // where the new waypoint lands
        GD added;
    } cases[] = {
        {"empty list: other track follows", {}, Guide, 500, 0, 1000, 0, {500, 500}},
        {"empty list: other track clipped", {}, Guide, 500, 600, 800, 0, {500, 600}},
        {"one: equal goes before", {{100, 120}}, Guide, 100, 0, 1000, 0, {100, 100}},
        {"one: equal goes before, low limit", {{100, 120}}, Guide, 100, 110, 1000, 0, {100, 110}},
        {"one: before, capped by its Dub", {{100, 40}}, Guide, 50, 0, 1000, 0, {50, 40}},
        {"one: before", {{100, 120}}, Guide, 50, 0, 1000, 0, {50, 50}},
        {"one: after", {{100, 120}}, Guide, 150, 0, 1000, 1, {150, 150}},
        {"one: after, raised to its Dub", {{100, 300}}, Guide, 200, 0, 1000, 1, {200, 300}},
        {"one: after, high limit", {{100, 120}}, Guide, 950, 0, 900, 1, {950, 900}},
        {"one: on the Dub track", {{100, 120}}, Dub, 80, 0, 1000, 0, {80, 80}},
        {"one: on the Dub, equal goes before", {{100, 120}}, Dub, 120, 0, 1000, 0, {100, 120}},
        {"several: equal goes after", {{100, 120}, {200, 260}}, Guide, 200, 0, 1000, 2, {200, 260}},
        {"several: equal to first goes after it", {{100, 120}, {200, 260}}, Guide, 100, 0, 1000, 1, {100, 120}},
        {"several: between", {{100, 120}, {200, 260}}, Guide, 150, 0, 1000, 1, {150, 150}},
        {"several: between, capped by next", {{100, 120}, {200, 130}}, Guide, 150, 0, 1000, 1, {150, 130}},
        {"several: before all", {{100, 120}, {200, 260}}, Guide, 50, 0, 1000, 0, {50, 50}},
        {"several: after all, raised", {{100, 120}, {200, 260}}, Guide, 220, 0, 1000, 2, {220, 260}},
        {"several: beyond the high limit", {{100, 120}, {200, 260}}, Guide, 5000, 0, 1000, 2, {1000, 1000}},
        {"several: Dub beyond its high limit", {{100, 120}, {200, 260}}, Dub, 5000, 0, 900, 2, {900, 900}},
        {"several: Dub between", {{100, 120}, {200, 260}}, Dub, 200, 0, 1000, 1, {200, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CWaypoints list = MakeWaypoints(c.before);
        // The limits are set after the list is filled. Set earlier, the low limits would be added
        // to the starting waypoints: Dub 120 with a low limit of 110 would become 230.
        list.SetLimits(Guide, 0, 1000);
        list.SetLimits(Dub, c.dubLow, c.dubHigh);
        EXPECT_TRUE(list.AddWaypoint(c.track, c.position, nullptr));
        // This must be a fatal check, because the lines below index the list and erase from a
        // vector of the same length.
        ASSERT_EQ(list.GetCount(), static_cast<int>(c.before.size()) + 1);
        EXPECT_EQ(list[c.index].GetSample(Guide), c.added.guide);
        EXPECT_EQ(list[c.index].GetSample(Dub), c.added.dub);
        // The others keep their order and values.
        std::vector<std::pair<uint64_t, uint64_t>> rest = Positions(list);
        // Taking the new waypoint out must leave exactly the starting list, so an insertion may
        // not push or clip its neighbours.
        rest.erase(rest.begin() + c.index);
        std::vector<std::pair<uint64_t, uint64_t>> expected;
        for (const GD& p : c.before) expected.emplace_back(p.guide, p.dub);
        EXPECT_EQ(rest, expected);
        // An insertion in front of other waypoints moves them up one place, so their flags must
        // have flipped.
        ExpectAlternation(list);
    }
}

TEST(Waypoints, NeverCrossNeighboursOnEitherTrack) {
    CWaypoints list;
    list.SetLimits(Guide, 10, 990);
    list.SetLimits(Dub, 20, 980);
    // A deterministic scatter of clicks on both tracks.
    uint32_t seed = 12345;
    for (int i = 0; i < 200; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every platform and
        // a failure can be repeated.
        seed = seed * 1103515245u + 12345u;
        const WaypointTrack t = (seed >> 16) & 1 ? Dub : Guide;
        // Positions run from 0 to 1099, beyond the limits of both tracks at either end, so
        // clipping is exercised along with ordering.
        list.AddWaypoint(t, (seed >> 4) % 1100, nullptr);
    }
    ASSERT_EQ(list.GetCount(), 200);
    // Neighbours may share a position but may not be reversed. Both tracks are checked, since a
    // click orders one track directly and the other only through the clamping.
    for (int i = 1; i < list.GetCount(); ++i) {
        EXPECT_LE(list[i - 1].GetSample(Guide), list[i].GetSample(Guide)) << i;
        EXPECT_LE(list[i - 1].GetSample(Dub), list[i].GetSample(Dub)) << i;
    }
    for (int i = 0; i < list.GetCount(); ++i) {
        EXPECT_GE(list[i].GetSample(Guide), 10u);
        EXPECT_LE(list[i].GetSample(Guide), 990u);
        EXPECT_GE(list[i].GetSample(Dub), 20u);
        EXPECT_LE(list[i].GetSample(Dub), 980u);
    }
    ExpectAlternation(list);
}

TEST(Waypoints, PixelsFromScalesAndRescale) {
    CWaypointScales scales;
    scales.SetTrack(Guide, CWaypointScale(0.0, 0.0, 5, 100.0, 100.0));
    scales.SetTrack(Dub, CWaypointScale(0.0, 0.0, 0, 100.0, 200.0));
    CWaypoints list;
    // The Dub position follows the click, so it is 40 too. The pixels come from each track's own
    // scale: 5 + 40 = 45 on the Guide and 2 * 40 = 80 on the Dub.
    list.AddWaypoint(Guide, 40, &scales);
    EXPECT_EQ(list[0].GetPixel(Guide), 45);
    EXPECT_EQ(list[0].GetPixel(Dub), 80);
    list.AddWaypoint(Dub, 70, nullptr);  // without scales both pixels are 0
    EXPECT_EQ(list[1].GetPixel(Guide), 0);
    EXPECT_EQ(list[1].GetPixel(Dub), 0);
    // Rescale recomputes pixels from the stored positions, so a waypoint added without scales gets
    // correct ones afterwards: 5 + 70 = 75 and 2 * 70 = 140. Passing null sets them back to 0.
    list.Rescale(&scales);
    EXPECT_EQ(list[1].GetPixel(Guide), 75);
    EXPECT_EQ(list[1].GetPixel(Dub), 140);
    list.Rescale(nullptr);
    EXPECT_EQ(list[0].GetPixel(Guide), 0);

    // SetPixel moves the position under the pixel.
    CWaypoint w;
    // Here the pixel is the input and the position is derived from it: Dub pixel 100 at 2 pixels
    // per frame is frame 50.
    w.SetPixel(Dub, 100, &scales);
    EXPECT_EQ(w.GetSample(Dub), 50u);
    EXPECT_EQ(w.GetPixel(Dub), 100);
}

TEST(Waypoints, DeleteRenumbersAlternation) {
    CWaypoints list = MakeWaypoints({{10, 10}, {20, 20}, {30, 30}, {40, 40}});
    ExpectAlternation(list);
    // Removing the first waypoint moves the others down one index, so the flags have to be
    // assigned again. The former second waypoint changes from 0 to 1.
    list.DeleteWaypoint(0);
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list[0].GetSample(Guide), 20u);
    ExpectAlternation(list);
    list.DeleteWaypoint(7);  // out of range: nothing happens
    list.DeleteWaypoint(-1);
    EXPECT_EQ(list.GetCount(), 3);
    list.RemoveAll();
    EXPECT_TRUE(list.IsEmpty());
}

TEST(Waypoints, AddWaypointsFromTheAligner) {
    CWaypoints list;
    list.SetLimits(Dub, 100, 1000);
    list.SetLimits(Guide, 200, 900);
    CRodaWaypoints proposals;
    // Arguments are Dub, Guide, and each is added to its track's low limit: Dub 100 + 10 = 110,
    // Guide 200 + 5 = 205.
    proposals.AddWaypoint(10, 5);
    proposals.AddWaypoint(-1, 7);   // skipped
    proposals.AddWaypoint(20, -3);  // skipped
    // Dub 100 + 2000 = 2100 is beyond the high limit and is clipped to 1000, not skipped.
    // MergeProposals treats such a waypoint differently and drops it.
    proposals.AddWaypoint(2000, 15);
    proposals.SetOffsets(50, 50);  // raw values are used
    EXPECT_TRUE(list.AddWaypoints(&proposals, nullptr));
    EXPECT_EQ(Positions(list), (std::vector<std::pair<uint64_t, uint64_t>>{{205, 110}, {215, 1000}}));
    ExpectAlternation(list);

    // With no usable proposal, or no list at all, the call returns false and the waypoints already
    // present stay.
    CRodaWaypoints none;
    none.AddWaypoint(-3, 4);
    EXPECT_FALSE(list.AddWaypoints(&none, nullptr));
    EXPECT_FALSE(list.AddWaypoints(nullptr, nullptr));
    EXPECT_EQ(list.GetCount(), 2);

    // A sum that overflows keeps the low limit.
    CWaypoints top;
    // Adding 10 to UINT64_MAX - 5 wraps round to 4, which would land far below the low limit.
    top.SetLimits(Dub, UINT64_MAX - 5, UINT64_MAX);
    CRodaWaypoints one;
    one.AddWaypoint(10, 1);
    EXPECT_TRUE(top.AddWaypoints(&one, nullptr));
    EXPECT_EQ(top[0].GetSample(Dub), UINT64_MAX - 5);
}

TEST(Waypoints, MergedProposalsKeepTheUsersOwnAndNeverCrossThem) {
    CWaypoints list;
    list.SetLimits(Dub, 100, 1000);
    list.SetLimits(Guide, 200, 900);
    list.AddWaypoint(Guide, 400, nullptr);  // the user's own at Guide 400, Dub 400
    CRodaWaypoints proposals;                // (Dub, Guide) relative to the low limits
    proposals.AddWaypoint(50, 50);    // Guide 250 / Dub 150: before the user's
    proposals.AddWaypoint(250, 150);  // Guide 350 / Dub 350
    proposals.AddWaypoint(350, 180);  // Guide 380 / Dub 450: crosses the user's (Dub 400), dropped
    proposals.AddWaypoint(400, 200);  // Guide 400: the user's Guide position, dropped
    proposals.AddWaypoint(-1, 300);   // negative, dropped
    proposals.AddWaypoint(500, 400);  // Guide 600 / Dub 600
    proposals.AddWaypoint(950, 600);  // Dub 1050: beyond the Dub's high limit, dropped
    // The return value counts the proposals that were kept, here three of seven. The list stays
    // ordered on both tracks, with the user's waypoint at index 2 between the accepted ones.
    EXPECT_EQ(list.MergeProposals(&proposals, nullptr), 3);
    EXPECT_EQ(Positions(list),
              (std::vector<std::pair<uint64_t, uint64_t>>{{250, 150}, {350, 350}, {400, 400}, {600, 600}}));
    ExpectAlternation(list);
    EXPECT_EQ(list.CountAutomatic(), 3);
    // Merging marks the added waypoints as automatic and leaves the user's own unmarked.
    // RemoveAutomatic relies on that mark below.
    EXPECT_FALSE(list[2].IsAutomatic());
    // Automatic or not, a waypoint compares by its positions.
    CWaypoints copy = list;
    copy[0].SetAutomatic(false);
    EXPECT_FALSE(copy != list);

    // This undoes the merge: the three accepted proposals go and the user's waypoint stays. It
    // moves from index 2 to 0, and its flag must suit the new place.
    list.RemoveAutomatic();
    EXPECT_EQ(Positions(list), (std::vector<std::pair<uint64_t, uint64_t>>{{400, 400}}));
    ExpectAlternation(list);
    // A null list merges nothing and reports 0.
    EXPECT_EQ(list.MergeProposals(nullptr, nullptr), 0);
}

TEST(Waypoints, UpdateRodaWaypointsRelativeToLowLimits) {
    // The low limits set next, 50 and 30, exclude the first waypoint by its Guide and the second
    // by its Dub. Being below on one track is enough to be left out.
    CWaypoints list = MakeWaypoints({{40, 100}, {60, 20}, {80, 130}, {95, 200}});
    list.SetLimits(Guide, 50, 1000);
    list.SetLimits(Dub, 30, 1000);
    CRodaWaypoints engine;
    engine.AddWaypoint(1, 1);  // replaced
    list.UpdateRodaWaypoints(&engine);
    ASSERT_EQ(engine.GetCount(), 2u);  // Guide 40 and Dub 20 fall below the low limits
    int d = 0, g = 0;
    // The engine receives positions with the low limits subtracted, the reverse of AddWaypoints:
    // Dub 130 - 30 = 100 and Guide 80 - 50 = 30.
    engine.GetRawWaypoint(0, &d, &g);
    EXPECT_EQ(d, 100);
    EXPECT_EQ(g, 30);
    engine.GetRawWaypoint(1, &d, &g);
    EXPECT_EQ(d, 170);
    EXPECT_EQ(g, 45);

    // A waypoint exactly at both low limits maps to frame 0.
    CWaypoints atLow = MakeWaypoints({{50, 30}});
    atLow.SetLimits(Guide, 50, 1000);
    atLow.SetLimits(Dub, 30, 1000);
    // The same engine list is used again, so the count of 1 also shows that its two earlier
    // entries were cleared.
    atLow.UpdateRodaWaypoints(&engine);
    ASSERT_EQ(engine.GetCount(), 1u);
    engine.GetRawWaypoint(0, &d, &g);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(g, 0);
}

TEST(Waypoints, GetWaypointByPixel) {
    CWaypointScales scales;
    scales.SetTrack(Guide, CWaypointScale(0.0, 0.0, 0, 100.0, 100.0));
    scales.SetTrack(Dub, CWaypointScale(0.0, 0.0, 0, 100.0, 100.0));
    CWaypoints list = MakeWaypoints({{10, 15}, {20, 25}, {30, 35}});
    // MakeWaypoints passes no scales, so the pixels are 0 until this call. The lookups below
    // search by pixel and depend on it.
    list.Rescale(&scales);

    // The lookup finds the last waypoint at or left of the pixel, and next receives the pixel of
    // the one after it. Pixel 19 gives index 0 and next 20; from the last waypoint on, next is
    // INT32_MAX.
    struct Case {
        int32_t pixel;
        int index;
        int32_t next;
    } cases[] = {{5, -1, 10}, {10, 0, 20}, {19, 0, 20}, {25, 1, 30}, {30, 2, INT32_MAX}, {500, 2, INT32_MAX}};
    for (const Case& c : cases) {
        int32_t next = -5;
        const CWaypoint* w = list.GetWaypoint(Guide, c.pixel, &next);
        EXPECT_EQ(list.GetWaypointIndex(Guide, c.pixel, &next), c.index) << c.pixel;
        EXPECT_EQ(next, c.next) << c.pixel;
        if (c.index < 0)
            EXPECT_EQ(w, nullptr);
        else
            EXPECT_EQ(w, &list[c.index]);
    }
    int32_t next = 0;
    // The Dub pixels are 15, 25 and 35, so 14 lies before the first waypoint, although it is past
    // the first one on the Guide.
    EXPECT_EQ(list.GetWaypointIndex(Dub, 14, &next), -1);
    EXPECT_EQ(next, 15);

    // With nothing to find, the pointer is null and next still gets a value, so a caller can use
    // it without checking the result first.
    const CWaypoints empty;
    EXPECT_EQ(empty.GetWaypoint(Guide, 0, &next), nullptr);
    EXPECT_EQ(next, INT32_MAX);
}

TEST(Waypoints, RemoveFromProtectedBlocks) {
    // Blocks are compared with the Dub position. The Guide values 1 to 6 only serve as labels
    // showing which waypoints survive.
    CWaypoints list = MakeWaypoints({{1, 99}, {2, 100}, {3, 150}, {4, 200}, {5, 250}, {6, 300}});
    CProtectedAreaMarkers blocks;
    blocks.AddMarker(100, 200, nullptr);
    blocks.AddMarker(250, 260, nullptr);
    list.RemoveFromProtectedBlocks(&blocks);
    // A waypoint at a block's start goes, one at its end stays.
    EXPECT_EQ(Positions(list), (std::vector<std::pair<uint64_t, uint64_t>>{{1, 99}, {4, 200}, {6, 300}}));
    ExpectAlternation(list);
    list.RemoveFromProtectedBlocks(nullptr);
    EXPECT_EQ(list.GetCount(), 3);
}

TEST(Waypoints, SwapExchangesTracks) {
    CWaypoints list = MakeWaypoints({{10, 70}});
    // The limits change sides together with the positions. Four different values make a limit that
    // stayed behind visible, and setting them does not move the waypoint already in the list.
    list.SetLimits(Guide, 1, 2);
    list.SetLimits(Dub, 3, 4);
    list.Swap();
    EXPECT_EQ(list.GetLowLimit(Guide), 3u);
    EXPECT_EQ(list.GetHighLimit(Dub), 2u);
    EXPECT_EQ(list[0].GetSample(Guide), 70u);
    EXPECT_EQ(list[0].GetSample(Dub), 10u);
}

TEST(Waypoints, EqualityAndCopy) {
    CWaypoints a = MakeWaypoints({{10, 70}, {20, 80}});
    CWaypoints b;
    b = a;
    EXPECT_FALSE(a != b);
    b.Rescale(nullptr);  // pixels do not count
    CWaypointScales scales;
    // One pixel per frame on the Guide gives b the pixels 10 and 20 while those of a remain 0, so
    // the comparison really meets different pixels.
    scales.SetTrack(Guide, CWaypointScale(0.0, 0.0, 0, 1.0, 1.0));
    b.Rescale(&scales);
    EXPECT_FALSE(a != b);

    // From here each step changes one property of a fresh copy: a limit, a position, an alternate
    // flag, the count. Any one of them must make the lists differ.
    b.SetLimits(Dub, 0, 500);
    EXPECT_TRUE(a != b);
    b = a;
    b[1].SetSample(Dub, 81, nullptr);
    EXPECT_TRUE(a != b);
    b = a;
    b[1].SetAlternate(1);
    EXPECT_TRUE(a != b);
    b = a;
    b.DeleteWaypoint(1);
    EXPECT_TRUE(a != b);
}

// ---------------------------------------------------------------------------------------------
// Protected blocks and playback ranges

std::vector<std::pair<uint64_t, uint64_t>> Spans(const CProtectedAreaMarkers& list) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (int i = 0; i < list.GetCount(); ++i) out.emplace_back(list[i].GetStart(), list[i].GetEnd());
    return out;
}

// AddMarker returns the index where the mark landed. Edges given in reverse are put in order, both
// are clipped to the limits, and the mark goes in front of the first one that starts after its
// end.
TEST(AreaMarkers, AddMarkerOrdersAndClips) {
    CProtectedAreaMarkers list;
    list.SetLimits(5, 1000);
    EXPECT_EQ(list.AddMarker(50, 10, nullptr), 0);  // stored 10..50
    EXPECT_EQ(list.AddMarker(200, 300, nullptr), 1);
    EXPECT_EQ(list.AddMarker(100, 150, nullptr), 1);
    EXPECT_EQ(list.AddMarker(0, 8, nullptr), 0);     // both edges clipped up: 5..8
    EXPECT_EQ(list.AddMarker(900, 5000, nullptr), 4);  // 900..1000
    EXPECT_EQ(Spans(list), (std::vector<std::pair<uint64_t, uint64_t>>{
                               {5, 8}, {10, 50}, {100, 150}, {200, 300}, {900, 1000}}));
    // A mark whose end equals a later start goes after it.
    EXPECT_EQ(list.AddMarker(60, 100, nullptr), 3);
    EXPECT_EQ(list.Clip(3), 5u);
    EXPECT_EQ(list.Clip(3000), 1000u);
    list.DeleteMarker(0);
    list.DeleteMarker(99);
    EXPECT_EQ(list.GetCount(), 5);
    EXPECT_EQ(list[0].GetStart(), 10u);

    CPlayAreaMarkers play;
    play.SetLimits(-100, 100);
    // Play positions are signed, so the low limit can lie before frame 0. The edges 50 and -500
    // become -100..50.
    EXPECT_EQ(play.AddMarker(50, -500, nullptr), 0);
    EXPECT_EQ(play[0].GetStart(), -100);
    EXPECT_EQ(play[0].GetEnd(), 50);
}

TEST(AreaMarkers, PixelAndPositionQueries) {
    // Offset 0 and 100 frames over 100 pixels make pixel and position equal, so one table can
    // check both kinds of query.
    const CProtectedAreaScale identity(0.0, 0.0, 0, 100.0, 100.0);
    CProtectedAreaMarkers list;
    list.AddMarker(10, 50, &identity);
    list.AddMarker(100, 150, &identity);
    list.AddMarker(200, 300, &identity);
    EXPECT_EQ(list[1].GetStartPixel(), 100);
    EXPECT_EQ(list[1].GetEndPixel(), 150);

    // A mark contains its start but not its end: 10 and 49 are inside 10..50, 50 is not.
    struct InCase {
        int32_t at;
        int index;
    } inCases[] = {{9, -1}, {10, 0}, {49, 0}, {50, -1}, {150, -1}, {299, 2}};
    for (const InCase& c : inCases) {
        EXPECT_EQ(list.InMarker(c.at), c.index) << c.at;
        EXPECT_EQ(list.InMarkerSample(static_cast<uint64_t>(c.at)), c.index) << c.at;
    }

    // FirstMarker gives the first mark that ends after the pixel, whether the pixel is inside it
    // or before it. Pixel 50 has reached the end of the first mark and so gives index 1.
    struct FirstCase {
        int32_t pixel;
        int index;
    } firstCases[] = {{0, 0}, {49, 0}, {50, 1}, {120, 1}, {150, 2}, {299, 2}, {300, -1}};
    for (const FirstCase& c : firstCases) EXPECT_EQ(list.FirstMarker(c.pixel), c.index) << c.pixel;

    // The low value is the nearest mark end at or before the pixel, the high value the nearest
    // mark start at or after it. Pixel 120 lies inside 100..150, so that mark sets neither and the
    // result is 50..200.
    struct LimitCase {
        int32_t pixel, low, high;
    } limitCases[] = {{5, 0, 10}, {75, 50, 100}, {50, 50, 100}, {100, 50, 100}, {120, 50, 200}, {400, 300, INT32_MAX}};
    for (const LimitCase& c : limitCases) {
        int32_t low = -1, high = -1;
        list.GetWaypointLimits(c.pixel, &low, &high);
        EXPECT_EQ(low, c.low) << c.pixel;
        EXPECT_EQ(high, c.high) << c.pixel;
    }

    // Without marks the whole range is open, from 0 to INT32_MAX, and the index queries return -1.
    const CProtectedAreaMarkers empty;
    int32_t low = -1, high = -1;
    empty.GetWaypointLimits(10, &low, &high);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, INT32_MAX);
    EXPECT_EQ(empty.InMarker(0), -1);
    EXPECT_EQ(empty.InMarkerSample(0), -1);
    EXPECT_EQ(empty.FirstMarker(0), -1);
}

TEST(AreaMarkers, OverlapsPixelQueryTakesLastPositionQueryFirst) {
    const CProtectedAreaScale identity(0.0, 0.0, 0, 100.0, 100.0);
    CProtectedAreaMarkers list;
    list.AddMarker(10, 50, &identity);
    list.AddMarker(20, 40, &identity);
    // Position 30 lies in both marks. The pixel query returns the last match, the inner mark
    // 20..40, and the position query returns the first, so the two are not interchangeable when
    // marks overlap.
    EXPECT_EQ(list.InMarker(30), 1);
    EXPECT_EQ(list.InMarkerSample(30), 0);
}

TEST(AreaMarkers, RescaleAndEquality) {
    CPlayAreaMarkers a;
    a.SetLimits(0, 500);
    a.AddMarker(10, 20, nullptr);
    EXPECT_EQ(a[0].GetStartPixel(), 0);
    const CPlayAreaScale doubled(0.0, 0.0, 3, 100.0, 200.0);
    CPlayAreaMarkers b = a;
    // The scale gives 3 + 2p, so the mark 10..20 lands on pixels 23 and 43.
    b.Rescale(&doubled);
    EXPECT_EQ(b[0].GetStartPixel(), 23);
    EXPECT_EQ(b[0].GetEndPixel(), 43);
    EXPECT_FALSE(a != b);  // pixels do not count

    // Passing false moves the end edge. Pixel 63 is position (63 - 3) / 2 = 30, and a changed
    // position, unlike a changed pixel, counts in the comparison.
    b[0].SetPixel(false, 63, &doubled);
    EXPECT_EQ(b[0].GetEnd(), 30);
    EXPECT_TRUE(a != b);
    b = a;
    b.SetLimits(0, 400);
    EXPECT_TRUE(a != b);
    b = a;
    b.RemoveAll();
    EXPECT_TRUE(a != b);
}

}  // namespace

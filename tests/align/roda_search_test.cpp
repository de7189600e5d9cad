// The frame-synchronous search: paths on signals with a known time map, pins, protection, lead
// limits, pruning, path emission and the object's states.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "align/Roda.h"
#include "lists/RodaLists.h"

using namespace camalg;

namespace {

// A smooth, speech-like band-level contour: a few sinusoids per band with periods of 6 to 23
// frames, so that neighbouring frames differ by a few dB and distant ones by tens.
int16_t Contour(int band, double x) {
    static const double kPeriods[4][3] = {{7.0, 13.0, 23.0}, {6.0, 11.0, 19.0}, {9.0, 14.0, 21.0}, {8.0, 12.0, 17.0}};
    static const double kPhases[4][3] = {{0.3, 1.9, 4.0}, {2.2, 0.7, 5.1}, {4.4, 3.3, 0.1}, {1.1, 5.9, 2.6}};
    double v = 85.0;
    for (int k = 0; k < 3; ++k) v += (12.0 - 3.0 * k) * std::sin(2.0 * M_PI * x / kPeriods[band][k] + kPhases[band][k]);
    return static_cast<int16_t>(std::lround(v));
}

roda_signal Voiced(double x) {
    roda_signal s{};
    s.cls = 4;
    for (int b = 0; b < 4; ++b) {
        s.value[b] = Contour(b, x);
        s.siglev[b] = 110;
        s.floor[b] = 33;
    }
    return s;
}

roda_signal Silent() {
    roda_signal s{};
    s.cls = 0;
    for (int b = 0; b < 4; ++b) {
        s.value[b] = 30;
        s.siglev[b] = 110;
        s.floor[b] = 33;
    }
    return s;
}

std::vector<roda_signal> Contour(int frames) {
    std::vector<roda_signal> v;
    for (int t = 0; t < frames; ++t) v.push_back(Voiced(t));
    return v;
}

// A monotone piecewise-linear map from Guide frames to Dub positions through the knots.
struct TimeMap {
    std::vector<std::pair<double, double>> knots;  // (Guide frame, Dub position)
    double dubAt(double t) const {
        for (size_t i = 1; i < knots.size(); ++i)
            if (t <= knots[i].first) {
                const auto [g0, d0] = knots[i - 1];
                const auto [g1, d1] = knots[i];
                return d0 + (d1 - d0) * (t - g0) / (g1 - g0);
            }
        return knots.back().second;
    }
    double guideAt(double d) const {
        for (size_t i = 1; i < knots.size(); ++i)
            if (d <= knots[i].second) {
                const auto [g0, d0] = knots[i - 1];
                const auto [g1, d1] = knots[i];
                return d1 == d0 ? g0 : g0 + (g1 - g0) * (d - d0) / (d1 - d0);
            }
        return knots.back().first;
    }
};

// A Dub whose frame j carries the Guide's contour at Guide time map.guideAt(j).
std::vector<roda_signal> WarpedDub(const TimeMap& map, int dubFrames) {
    std::vector<roda_signal> v;
    for (int j = 0; j < dubFrames; ++j) v.push_back(Voiced(map.guideAt(j)));
    return v;
}

struct SearchSetup {
    int candidates = 1000, maxDubStep = 4, maxGuideStep = 4, nodes = 3500000;
    int chunk = 200;
    std::function<void(params&)> tune;
    CRodaWaypoints* waypoints = nullptr;
    CRodaAlignedRegions* regions = nullptr;
};

struct SearchRun {
    int initStatus = 0, resetStatus = 0;
    int lastResult = 0;       // last proc_frames result
    int flushResult = 0;      // last flush result
    int framesProcessed = 0;  // Guide frames the search consumed
    int writtenWhileRunning = 0;
    bool searchOver = false;
    std::vector<int> path;
    int maxLive = 0, medianLive = 0;
};

SearchRun RunSearch(const std::vector<roda_signal>& guide, const std::vector<roda_signal>& dub, const SearchSetup& s = SearchSetup()) {
    SearchRun run;
    CRoda roda;
    run.initStatus = roda.init(s.candidates, s.maxDubStep, s.maxGuideStep, s.nodes);
    if (run.initStatus != 0) return run;
    roda.parameters().beam_width = 30000.0f;
    roda.parameters().distance_weight = 3.5f;
    roda.parameters().step_cost_weight = 150.0f;
    roda.parameters().penalise_beyond_lead = false;
    if (s.tune) s.tune(roda.parameters());
    int frames = -1;
    run.resetStatus = roda.reset(dub.data(), static_cast<int>(dub.size()), frames, s.waypoints, s.regions);
    if (run.resetStatus != 0) return run;
    EXPECT_EQ(frames, static_cast<int>(dub.size()));
    std::vector<int> out(static_cast<size_t>(s.chunk));
    int R = 0;
    const int N = static_cast<int>(guide.size());
    while (R < N) {
        int done = 0, written = 0;
        const int r = roda.proc_frames(guide.data() + R, std::min(s.chunk, N - R), done, out.data(), s.chunk, written);
        run.lastResult = r;
        run.path.insert(run.path.end(), out.begin(), out.begin() + written);
        run.writtenWhileRunning += written;
        R += done;
        if (r < 0) return run;
        if (r & kRodaFlagSearchOver) {
            run.searchOver = true;
            break;
        }
        if (done == 0) break;
    }
    run.framesProcessed = R;
    for (;;) {
        int written = 0;
        run.flushResult = roda.flush(out.data(), s.chunk, written);
        run.path.insert(run.path.end(), out.begin(), out.begin() + std::max(written, 0));
        if (run.flushResult != 2) break;
    }
    EXPECT_EQ(roda.frames_processed(), run.framesProcessed);
    run.maxLive = roda.max_live_hypotheses();
    run.medianLive = roda.median_live_hypotheses();
    if (run.flushResult == 0) {
        EXPECT_EQ(roda.state(), kRodaFinished);
    }
    return run;
}

struct ErrorFigures {
    double median = 0, worst = 0;
};

ErrorFigures Errors(const std::vector<int>& path, const TimeMap& map, int from = 0) {
    std::vector<double> e;
    for (size_t t = static_cast<size_t>(from); t < path.size(); ++t)
        e.push_back(std::fabs(path[t] - map.dubAt(static_cast<double>(t))));
    ErrorFigures f;
    if (e.empty()) return f;
    std::sort(e.begin(), e.end());
    f.median = e[e.size() / 2];
    f.worst = e.back();
    return f;
}

bool NonDecreasing(const std::vector<int>& path) {
    return std::is_sorted(path.begin(), path.end());
}

}  // namespace

TEST(RodaSearch, IdenticalSignalsGiveTheDiagonal) {
    const auto g = Contour(300);
    const SearchRun run = RunSearch(g, g);
    ASSERT_EQ(run.initStatus, 0);
    ASSERT_EQ(run.resetStatus, 0);
    ASSERT_GE(run.lastResult, 0);
    ASSERT_EQ(run.flushResult, 0);
    ASSERT_EQ(run.path.size(), 300u);
    for (int t = 0; t < 300; ++t) ASSERT_EQ(run.path[static_cast<size_t>(t)], t) << t;
    // The best hypothesis reaches the last Dub frame with the last Guide frame.
    EXPECT_TRUE(run.searchOver);
    EXPECT_GE(run.maxLive, run.medianLive);
    EXPECT_GE(run.medianLive, 1);
}

TEST(RodaSearch, FollowsAKnownTimeMap) {
    // Stretches and squeezes within what steps of up to 4 frames can follow (ratios 0.5 to 2).
    struct Case {
        const char* what;
        int maxStep;
        TimeMap map;
    };
    const Case cases[] = {
        {"Dub slower then faster", 4, {{{0, 0}, {80, 120}, {160, 170}, {260, 230}, {400, 370}}}},
        {"Dub faster then slower", 3, {{{0, 0}, {60, 40}, {150, 170}, {250, 240}, {400, 390}}}},
        {"steady 1.25", 5, {{{0, 0}, {400, 500}}}},
        {"steady 0.8", 2, {{{0, 0}, {400, 320}}}},
    };
    for (const Case& c : cases) {
        const auto guide = Contour(400);
        const int dubFrames = static_cast<int>(c.map.knots.back().second) + 1;
        const auto dub = WarpedDub(c.map, dubFrames);
        SearchSetup s;
        s.maxDubStep = s.maxGuideStep = c.maxStep;
        const SearchRun run = RunSearch(guide, dub, s);
        ASSERT_GE(run.lastResult, 0) << c.what;
        ASSERT_EQ(run.flushResult, 0) << c.what;
        ASSERT_GE(run.path.size(), 390u) << c.what;
        EXPECT_TRUE(NonDecreasing(run.path)) << c.what;
        const ErrorFigures e = Errors(run.path, c.map);
        EXPECT_LE(e.median, 1.0) << c.what;
        EXPECT_LE(e.worst, 4.0) << c.what;
    }
}

TEST(RodaSearch, ANarrowCandidateWindowStillGivesAPath) {
    // With few candidate positions the diagonal continuation of the previous best can fall
    // outside a frame's window; the frame's best is then the cheapest position it did reach.
    const TimeMap map{{{0, 0}, {80, 120}, {160, 170}, {260, 230}, {400, 370}}};
    const auto guide = Contour(400);
    const auto dub = WarpedDub(map, 371);
    for (int candidates : {8, 10, 12, 16}) {
        SCOPED_TRACE(testing::Message() << candidates << " candidates");
        SearchSetup s;
        s.candidates = candidates;
        const SearchRun run = RunSearch(guide, dub, s);
        ASSERT_GE(run.lastResult, 0);
        ASSERT_EQ(run.flushResult, 0);
        ASSERT_EQ(static_cast<int>(run.path.size()), run.framesProcessed);
        EXPECT_TRUE(NonDecreasing(run.path));
    }
}

TEST(RodaSearch, GuideLongerThanDubEndsTheSearchEarly) {
    const auto guide = Contour(300);
    const std::vector<roda_signal> dub(guide.begin(), guide.begin() + 200);
    const SearchRun run = RunSearch(guide, dub);
    ASSERT_GE(run.lastResult, 0);
    EXPECT_TRUE(run.searchOver);
    EXPECT_LT(run.framesProcessed, 300);
    ASSERT_EQ(run.path.size(), static_cast<size_t>(run.framesProcessed));
    EXPECT_EQ(run.path.back(), 199);
}

TEST(RodaSearch, HeldAndSkippedFramesAndSkippedDubSilence) {
    // Guide frames 40..42 all match Dub frame 40: only the step (1, 3) from (39, 39) places them
    // there, and it emits p, p, p.
    {
        std::vector<roda_signal> guide, dub;
        for (int j = 0; j < 120; ++j) dub.push_back(Voiced(j * 5));  // distinct neighbours
        for (int j = 0; j < 120; ++j) {
            guide.push_back(dub[static_cast<size_t>(j)]);
            if (j == 40)
                for (int k = 0; k < 2; ++k) guide.push_back(dub[40]);  // Guide 40, 41, 42 all Dub 40
        }
        const SearchRun run = RunSearch(guide, dub);
        ASSERT_GE(run.lastResult, 0);
        ASSERT_GE(run.path.size(), 100u);
        EXPECT_EQ(run.path[39], 39);
        EXPECT_EQ(run.path[40], 40);
        EXPECT_EQ(run.path[41], 40);
        EXPECT_EQ(run.path[42], 40);
        EXPECT_EQ(run.path[43], 41);
    }
    // Dub frame 42 left out of the Guide: Guide 41 and 42 go to Dub 41 and 43 (a step (3, 2) with
    // shape 2, 0 from (40, 40), or a diagonal and a step (2, 1)).
    {
        std::vector<roda_signal> guide, dub;
        for (int j = 0; j < 120; ++j) dub.push_back(Voiced(j * 5));
        for (int j = 0; j < 120; ++j)
            if (j != 42) guide.push_back(dub[static_cast<size_t>(j)]);
        const SearchRun run = RunSearch(guide, dub);
        ASSERT_GE(run.lastResult, 0);
        ASSERT_GE(run.path.size(), 100u);
        EXPECT_EQ(run.path[40], 40);
        EXPECT_EQ(run.path[41], 41);
        EXPECT_EQ(run.path[42], 43);
        EXPECT_EQ(run.path[43], 44);
    }
    // A Dub pause longer than the Guide's, with the silent step table reduced to steps along the
    // Dub alone (l = 0): the extra Dub frames are taken by a silent Guide frame without advancing
    // the Guide.
    {
        std::vector<roda_signal> guide, dub;
        for (int t = 0; t < 100; ++t) guide.push_back(Voiced(t)), dub.push_back(Voiced(t));
        for (int k = 0; k < 10; ++k) guide.push_back(Silent());
        for (int k = 0; k < 25; ++k) dub.push_back(Silent());
        for (int t = 100; t < 200; ++t) guide.push_back(Voiced(t)), dub.push_back(Voiced(t));
        SearchSetup s;
        s.tune = [](params& p) {
            for (auto& row : p.step[3])
                for (float& e : row) e = kRodaDisallowed;
            p.step[3][1][0] = 1.25f;
        };
        const SearchRun run = RunSearch(guide, dub, s);
        ASSERT_GE(run.lastResult, 0);
        ASSERT_GE(run.path.size(), 150u);
        EXPECT_EQ(run.path[99], 99);
        for (int t = 100; t < 110; ++t) {
            EXPECT_GE(run.path[static_cast<size_t>(t)], 100);
            EXPECT_LT(run.path[static_cast<size_t>(t)], 125);
        }
        EXPECT_EQ(run.path[110], 125);
        EXPECT_EQ(run.path[150], 165);
        EXPECT_TRUE(NonDecreasing(run.path));
    }
}

TEST(RodaSearch, HardPinsMeetTheirWaypointsExactly) {
    const auto g = Contour(200);
    struct Case {
        int dub, guide;
    };
    for (const Case c : {Case{40, 10}, Case{70, 90}, Case{150, 120}}) {
        CRodaWaypoints wp;
        wp.AddWaypoint(c.dub, c.guide);
        SearchSetup s;
        s.waypoints = &wp;
        s.tune = [](params& p) { p.hard_pins = true; };
        const SearchRun run = RunSearch(g, g, s);
        ASSERT_GE(run.lastResult, 0) << c.dub << " " << c.guide;
        ASSERT_EQ(run.flushResult, 0);
        ASSERT_GT(run.path.size(), static_cast<size_t>(c.guide));
        EXPECT_EQ(run.path[static_cast<size_t>(c.guide)], c.dub);
        EXPECT_TRUE(NonDecreasing(run.path));
    }
    // A pin out of reach (Dub 100 by Guide frame 5 needs steps of 20) leaves no live hypothesis.
    CRodaWaypoints wp;
    wp.AddWaypoint(100, 5);
    SearchSetup s;
    s.waypoints = &wp;
    s.tune = [](params& p) { p.hard_pins = true; };
    const SearchRun run = RunSearch(g, g, s);
    ASSERT_LT(run.lastResult, 0);
    EXPECT_TRUE((-run.lastResult) & kRodaFlagNoLiveHypothesis);
}

TEST(RodaSearch, TheFirstPinOfAGuideFrameWinsAndRegionPinsComeFirst) {
    const auto g = Contour(200);
    CRodaWaypoints wp;
    wp.AddWaypoint(30, 20);
    wp.AddWaypoint(10, 20);  // second waypoint on the same Guide frame: ignored
    SearchSetup s;
    s.waypoints = &wp;
    s.tune = [](params& p) { p.hard_pins = true; };
    SearchRun run = RunSearch(g, g, s);
    ASSERT_GE(run.lastResult, 0);
    EXPECT_EQ(run.path[20], 30);

    // An aligned region pinning Guide 20 to Dub 25 takes precedence over the waypoint.
    CRodaAlignedRegions regions;
    regions.AddAlignedRegion(25, 199, 20, 190);
    s.regions = &regions;
    run = RunSearch(g, g, s);
    ASSERT_GE(run.lastResult, 0);
    EXPECT_EQ(run.path[20], 25);
}

TEST(RodaSearch, SoftPinsPull) {
    const auto g = Contour(200);
    auto pathAt10 = [&](float weight) {
        CRodaWaypoints wp;
        wp.AddWaypoint(40, 10);
        SearchSetup s;
        s.waypoints = &wp;
        s.tune = [weight](params& p) { p.pin_weight = weight; };
        const SearchRun run = RunSearch(g, g, s);
        EXPECT_GE(run.lastResult, 0);
        return run.path.size() > 10 ? run.path[10] : -1;
    };
    const int none = pathAt10(0.0f);
    const int light = pathAt10(20.0f);
    const int heavy = pathAt10(2000.0f);
    EXPECT_EQ(none, 10);
    EXPECT_GT(light, none);
    EXPECT_GE(heavy, light);
    EXPECT_LT(light, 40);
    EXPECT_NEAR(heavy, 40, 1);
}

// The best accumulated cost of the last Guide frame (read from the statistics stream) and the
// path of a search with the settings RunSearch uses.
struct CostedRun {
    std::vector<int> path;
    int lastBestPos = -1;
    double lastBestCost = -1.0;
};

CostedRun RunWithStatistics(const std::vector<roda_signal>& guide, const std::vector<roda_signal>& dub,
                            const std::function<void(params&)>& tune) {
    CostedRun run;
    FILE* stats = std::tmpfile();
    EXPECT_NE(stats, nullptr);
    if (!stats) return run;
    CRoda roda;
    EXPECT_EQ(roda.init(1000, 4, 4, 3500000), 0);
    roda.parameters().beam_width = 30000.0f;
    roda.parameters().distance_weight = 3.5f;
    roda.parameters().step_cost_weight = 150.0f;
    roda.parameters().penalise_beyond_lead = false;
    roda.parameters().write_statistics = true;
    tune(roda.parameters());
    roda.set_diagnostic_streams(stats, nullptr);
    int frames = 0, done = 0, written = 0, more = 0;
    EXPECT_EQ(roda.reset(dub.data(), static_cast<int>(dub.size()), frames, nullptr, nullptr), 0);
    std::vector<int> out(guide.size() + dub.size());
    const int r = roda.proc_frames(guide.data(), static_cast<int>(guide.size()), done, out.data(),
                                   static_cast<int>(out.size()), written);
    EXPECT_GE(r, 0);
    EXPECT_EQ(roda.flush(out.data() + written, static_cast<int>(out.size()) - written, more), 0);
    run.path.assign(out.begin(), out.begin() + written + more);
    // One line per Guide frame: frame, best position, best accumulated cost, ...
    std::rewind(stats);
    int t = 0, pos = 0;
    double cost = 0.0;
    char rest[256];
    while (std::fscanf(stats, "%d %d %lf", &t, &pos, &cost) == 3) {
        run.lastBestPos = pos;
        run.lastBestCost = cost;
        if (!std::fgets(rest, sizeof rest, stats)) break;
    }
    std::fclose(stats);
    return run;
}

TEST(RodaSearch, ALongStepCostsTheDistancesWhereItPlacesItsFrames) {
    // Identical frames cost nothing, so a path that matches every Guide frame with its own Dub
    // frame costs exactly its step-table entries.  With the voiced table reduced to one long step,
    // that step must price its intermediate Guide frames where it emits them: (3, 2) places Guide
    // frame t - 1 two Dub frames before its end, (2, 3) places Guide frame t - 2 one before it.
    struct Case {
        int m, l;
        int droppedDub;   // Dub frame missing from the Guide (-1: none)
        int repeatedDub;  // Dub frame the Guide holds for an extra frame (-1: none)
        std::vector<std::pair<int, int>> expected;  // (Guide frame, Dub position)
    };
    const Case cases[] = {
        {3, 2, 42, -1, {{40, 40}, {41, 41}, {42, 43}, {43, 44}}},
        {2, 3, -1, 40, {{39, 39}, {40, 40}, {41, 40}, {42, 41}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "step (" << c.m << ", " << c.l << ")");
        std::vector<roda_signal> guide, dub;
        for (int j = 0; j < 120; ++j) dub.push_back(Voiced(j * 5));  // distinct neighbours
        for (int j = 0; j < 120; ++j) {
            if (j == c.droppedDub) continue;
            guide.push_back(dub[static_cast<size_t>(j)]);
            if (j == c.repeatedDub) guide.push_back(dub[static_cast<size_t>(j)]);
        }
        const CostedRun run = RunWithStatistics(guide, dub, [&](params& p) {
            for (auto& row : p.step[0])
                for (float& e : row) e = kRodaDisallowed;
            p.step[0][c.m][c.l] = 1.25f;
        });
        ASSERT_GE(run.path.size(), 100u);
        for (const auto& [g, d] : c.expected) EXPECT_EQ(run.path[static_cast<size_t>(g)], d) << "Guide " << g;
        EXPECT_EQ(run.lastBestPos, 119);
        EXPECT_DOUBLE_EQ(run.lastBestCost, 1.25 * 150.0);  // the one step, no distance
    }
}

TEST(RodaSearch, StepsAlongTheDubAloneCountTheirFrameOnce) {
    // The Guide leaves out Dub frame 50 (one step (3, 2): 1.25 x 150), then crosses a Dub pause 15
    // frames longer than its own with the silent table reduced to the step (1, 0): each of those
    // steps adds its table cost and the (zero) distance of its own position to the accumulated
    // cost of the earlier position, nothing more.
    std::vector<roda_signal> guide, dub;
    for (int t = 0; t < 100; ++t) {
        dub.push_back(Voiced(t * 5));  // distinct neighbours
        if (t != 50) guide.push_back(dub.back());
    }
    for (int k = 0; k < 10; ++k) guide.push_back(Silent());
    for (int k = 0; k < 25; ++k) dub.push_back(Silent());
    for (int t = 100; t < 200; ++t) guide.push_back(Voiced(t * 5)), dub.push_back(Voiced(t * 5));
    const CostedRun run = RunWithStatistics(guide, dub, [](params& p) {
        for (auto& row : p.step[3])
            for (float& e : row) e = kRodaDisallowed;
        p.step[3][1][0] = 1.25f;
    });
    ASSERT_GE(run.path.size(), 150u);
    EXPECT_EQ(run.path[49], 49);
    EXPECT_EQ(run.path[50], 51);
    EXPECT_EQ(run.path[109], 125);  // the first voiced Guide frame after the pause
    EXPECT_EQ(run.lastBestPos, 224);
    EXPECT_DOUBLE_EQ(run.lastBestCost, 16 * 1.25 * 150.0);
}

TEST(RodaSearch, ProtectedDubFramesAreNotWarped) {
    // The Dub squeezes Guide 100..160 into Dub 100..130; Dub 105..124 is protected.
    const TimeMap map{{{0, 0}, {100, 100}, {160, 130}, {300, 270}}};
    const auto guide = Contour(300);
    auto dub = WarpedDub(map, 271);
    auto protectedFrame = [](int p) { return p >= 105 && p < 125; };

    // Unprotected, the path follows the squeeze inside the block.
    SearchRun run = RunSearch(guide, dub);
    ASSERT_GE(run.lastResult, 0);
    int repeats = 0;
    for (size_t t = 1; t < run.path.size(); ++t)
        if (protectedFrame(run.path[t]) && run.path[t] == run.path[t - 1]) ++repeats;
    EXPECT_GT(repeats, 5);

    CRodaAlignedRegions regions;
    regions.AddProtectedRegion(105, 125);
    for (int p = 0; p < 271; ++p) dub[static_cast<size_t>(p)].is_protected = !regions.CheckDub(p);
    SearchSetup s;
    s.regions = &regions;
    run = RunSearch(guide, dub, s);
    ASSERT_GE(run.lastResult, 0);
    ASSERT_EQ(run.flushResult, 0);
    EXPECT_TRUE(NonDecreasing(run.path));
    int inside = 0;
    for (size_t t = 1; t < run.path.size(); ++t)
        if (protectedFrame(run.path[t])) {
            ++inside;
            EXPECT_EQ(run.path[t] - run.path[t - 1], 1) << "Guide frame " << t;
        }
    EXPECT_GE(inside, 18);
    // The Guide frames the block cannot take are absorbed around it.
    EXPECT_NEAR(run.path[200], map.dubAt(200), 2);
}

TEST(RodaSearch, TransientDubFramesAreEnteredByTheDiagonalOnly) {
    const TimeMap map{{{0, 0}, {200, 260}}};
    const auto guide = Contour(200);
    auto dub = WarpedDub(map, 261);
    for (int p = 50; p < 70; ++p) dub[static_cast<size_t>(p)].transient = 1;
    const SearchRun run = RunSearch(guide, dub);
    ASSERT_GE(run.lastResult, 0);
    for (size_t t = 1; t < run.path.size(); ++t)
        if (run.path[t] >= 50 && run.path[t] < 70 && run.path[t] != run.path[t - 1]) {
            EXPECT_EQ(run.path[t] - run.path[t - 1], 1) << "Guide frame " << t;
        }
}

TEST(RodaSearch, LowFlexibilityLeadLimitHolds) {
    // The Dub runs 1.5 times slower than the Guide, so that by the end it is 500 frames behind;
    // the lead limit of 400 forbids following it that far.
    const TimeMap map{{{0, 0}, {1000, 1500}}};
    const auto guide = Contour(1000);
    const auto dub = WarpedDub(map, 1501);
    SearchSetup s;
    s.candidates = 2000;
    s.maxDubStep = s.maxGuideStep = 2;
    auto lowFlexibility = [](params& p) {
        p.beam_width = 15000.0f;
        p.pin_weight = 20.0f;
        p.step_cost_weight = 250.0f;
        p.distance_weight = 3.5f;
        p.max_lead = 400;
        p.penalise_beyond_lead = false;
        p.class_mismatch_penalty = 40.0f;
        p.distance_cap = 100000.0f;
    };
    s.tune = lowFlexibility;
    SearchRun run = RunSearch(guide, dub, s);
    ASSERT_GE(run.lastResult, 0);
    ASSERT_EQ(run.flushResult, 0);
    ASSERT_FALSE(run.path.empty());
    int largest = 0;
    for (size_t t = 0; t < run.path.size(); ++t) largest = std::max(largest, std::abs(run.path[t] - static_cast<int>(t)));
    EXPECT_LE(largest, 400);

    // Without the limit the same search follows the Dub beyond 400 frames of lead.
    s.tune = [&](params& p) {
        lowFlexibility(p);
        p.max_lead = 20000;
    };
    run = RunSearch(guide, dub, s);
    ASSERT_GE(run.lastResult, 0);
    EXPECT_LE(Errors(run.path, map).median, 1.0);
    largest = 0;
    for (size_t t = 0; t < run.path.size(); ++t) largest = std::max(largest, std::abs(run.path[t] - static_cast<int>(t)));
    EXPECT_GT(largest, 400);
}

TEST(RodaSearch, HistogramPruningKeepsTheCheapest) {
    const TimeMap map{{{0, 0}, {80, 120}, {160, 170}, {300, 280}}};
    const auto guide = Contour(300);
    const auto dub = WarpedDub(map, 281);
    SearchSetup s;
    s.tune = [](params& p) { p.max_hypotheses = 12; };
    const SearchRun run = RunSearch(guide, dub, s);
    ASSERT_GE(run.lastResult, 0);
    EXPECT_LE(run.maxLive, 12);
    EXPECT_LE(Errors(run.path, map).median, 1.0);
}

TEST(RodaSearch, PathIsEmittedWhileTheSearchRunsAndFlushResumes) {
    const TimeMap map{{{0, 0}, {500, 600}, {1000, 1100}}};
    const auto guide = Contour(1000);
    const auto dub = WarpedDub(map, 1101);
    const SearchRun whole = RunSearch(guide, dub);
    ASSERT_GE(whole.lastResult, 0);
    ASSERT_EQ(whole.path.size(), 1000u);
    EXPECT_GT(whole.writtenWhileRunning, 900);  // only the unsettled tail waits for flush

    // Small output buffers give the same path: proc_frames keeps what does not fit for later and
    // flush asks to be called again.
    SearchSetup s;
    s.chunk = 3;
    const SearchRun small = RunSearch(guide, dub, s);
    ASSERT_GE(small.lastResult, 0);
    EXPECT_EQ(small.path, whole.path);
}

TEST(RodaSearch, FlushWithoutCapacityAsksAgain) {
    const auto g = Contour(50);
    CRoda roda;
    ASSERT_EQ(roda.init(100, 4, 4, 100000), 0);
    int frames = 0;
    ASSERT_EQ(roda.reset(g.data(), 50, frames, nullptr, nullptr), 0);
    int done = 0, written = 0;
    std::vector<int> out(50);
    ASSERT_GE(roda.proc_frames(g.data(), 50, done, out.data(), 0, written), 0);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(done, 50);
    EXPECT_EQ(roda.flush(out.data(), 0, written), 2);
    EXPECT_EQ(roda.state(), kRodaFlushing);
    EXPECT_EQ(roda.flush(out.data(), 50, written), 0);
    EXPECT_EQ(written, 50);
    EXPECT_EQ(out[49], 49);
    EXPECT_EQ(roda.state(), kRodaFinished);
    EXPECT_EQ(roda.flush(out.data(), 50, written), 0);
    EXPECT_EQ(written, 0);
}

TEST(RodaSearch, NodePoolExhaustion) {
    const auto g = Contour(300);
    SearchSetup s;
    s.nodes = 200;
    const SearchRun run = RunSearch(g, g, s);
    ASSERT_LT(run.lastResult, 0);
    EXPECT_TRUE((-run.lastResult) & kRodaFlagPoolExhausted);
    EXPECT_FALSE((-run.lastResult) & kRodaFlagNoLiveHypothesis);
}

TEST(RodaSearch, NodesAreRecycled) {
    // A long search needs far fewer nodes than frames x hypotheses.
    const auto g = Contour(3000);
    CRoda roda;
    ASSERT_EQ(roda.init(1000, 4, 4, 3500000), 0);
    roda.parameters().beam_width = 30000.0f;
    int frames = 0;
    ASSERT_EQ(roda.reset(g.data(), 3000, frames, nullptr, nullptr), 0);
    EXPECT_EQ(roda.nodes_in_use(), 1);  // the root
    std::vector<int> out(3000);
    int done = 0, written = 0;
    ASSERT_GE(roda.proc_frames(g.data(), 3000, done, out.data(), 3000, written), 0);
    EXPECT_LT(roda.max_nodes_in_use(), 50 * roda.max_live_hypotheses() + 1000);
    EXPECT_LT(roda.max_nodes_in_use(), static_cast<int>(roda.total_live_hypotheses() / 4));
}

TEST(RodaLifecycle, StatesAndArgumentChecks) {
    CRoda roda;
    EXPECT_EQ(roda.state(), kRodaInvalid);
    const auto g = Contour(20);
    int frames = 0, done = 0, written = 0;
    std::vector<int> out(20);

    EXPECT_EQ(roda.reset(g.data(), 20, frames, nullptr, nullptr), kStatusRodaWrongState);
    for (auto args : {std::vector<int>{0, 4, 4, 10}, {10, 0, 4, 10}, {10, 4, 0, 10}, {10, 4, 4, 0}, {10, 6, 4, 10}}) {
        EXPECT_EQ(roda.init(args[0], args[1], args[2], args[3]), kStatusRodaBadArgument);
        EXPECT_EQ(roda.state(), kRodaInvalid);
    }
    ASSERT_EQ(roda.init(50, 4, 4, 1000), 0);
    EXPECT_EQ(roda.state(), kRodaInitialised);
    // A second init is refused, and like every failure it leaves the object invalid.
    EXPECT_EQ(roda.init(50, 4, 4, 1000), kStatusRodaWrongState);
    EXPECT_EQ(roda.status(), kStatusRodaWrongState);
    EXPECT_EQ(roda.state(), kRodaInvalid);

    // proc_frames needs a reset first; the failure leaves the object invalid.
    ASSERT_EQ(roda.init(50, 4, 4, 1000), 0);
    EXPECT_LT(roda.proc_frames(g.data(), 20, done, out.data(), 20, written), 0);
    EXPECT_EQ(roda.status(), kStatusRodaWrongState);
    EXPECT_EQ(roda.state(), kRodaInvalid);

    ASSERT_EQ(roda.init(50, 4, 4, 1000), 0);
    EXPECT_EQ(roda.reset(g.data(), -1, frames, nullptr, nullptr), kStatusRodaBadArgument);
    EXPECT_EQ(roda.state(), kRodaInvalid);

    ASSERT_EQ(roda.init(50, 4, 4, 1000), 0);
    ASSERT_EQ(roda.reset(g.data(), 20, frames, nullptr, nullptr), 0);
    EXPECT_EQ(roda.state(), kRodaReset);
    EXPECT_EQ(frames, 20);
    EXPECT_EQ(roda.reset(g.data(), 20, frames, nullptr, nullptr), 0);  // reset again is fine
    const int r = roda.proc_frames(g.data(), 10, done, out.data(), 20, written);
    EXPECT_GE(r, 0);
    EXPECT_EQ(roda.state(), kRodaRunning);
    EXPECT_EQ(roda.reset(g.data(), 20, frames, nullptr, nullptr), kStatusRodaWrongState);  // not while running

    ASSERT_EQ(roda.init(50, 4, 4, 1000), 0);
    ASSERT_EQ(roda.reset(g.data(), 20, frames, nullptr, nullptr), 0);
    ASSERT_GE(roda.proc_frames(g.data(), 20, done, out.data(), 20, written), 0);
    int more = 0;
    ASSERT_EQ(roda.flush(out.data() + written, 20 - written, more), 0);
    EXPECT_EQ(roda.state(), kRodaFinished);
    EXPECT_EQ(written + more, 20);
    EXPECT_EQ(roda.reset(g.data(), 20, frames, nullptr, nullptr), 0);  // a finished search may be reset

    roda.roda_free();
    EXPECT_EQ(roda.state(), kRodaInvalid);
    EXPECT_EQ(roda.init(50, 4, 4, 1000), 0);
    roda.abort();
    EXPECT_EQ(roda.state(), kRodaInvalid);
}

TEST(RodaLifecycle, ParametersTakeEffectAtReset) {
    CRoda roda;
    ASSERT_EQ(roda.init(100, 2, 3, 1000), 0);
    EXPECT_EQ(roda.parameters().beam_width, 10000.0f);
    EXPECT_EQ(roda.parameters().bands_compared, 4);
    EXPECT_EQ(roda.parameters().pin_weight, 10.0f);
    EXPECT_EQ(roda.parameters().pitch_ratio_weight, 5.0f);
    EXPECT_EQ(roda.parameters().max_hypotheses, 0);
}

TEST(RodaLifecycle, DiagnosticStreams) {
    const auto g = Contour(120);
    FILE* stats = std::tmpfile();
    FILE* dump = std::tmpfile();
    ASSERT_TRUE(stats && dump);
    CRoda roda;
    ASSERT_EQ(roda.init(200, 4, 4, 100000), 0);
    roda.parameters().write_statistics = true;
    roda.parameters().write_dump = true;
    roda.set_diagnostic_streams(stats, dump);
    int frames = 0, done = 0, written = 0, more = 0;
    ASSERT_EQ(roda.reset(g.data(), 120, frames, nullptr, nullptr), 0);
    std::vector<int> out(120);
    ASSERT_GE(roda.proc_frames(g.data(), 120, done, out.data(), 120, written), 0);
    ASSERT_EQ(roda.flush(out.data() + written, 120 - written, more), 0);

    // One statistics line per Guide frame.
    std::rewind(stats);
    int lines = 0;
    for (int c; (c = std::fgetc(stats)) != EOF;)
        if (c == '\n') ++lines;
    EXPECT_EQ(lines, done);
    // The dump ends with its end record.
    std::vector<unsigned char> bytes;
    std::rewind(dump);
    for (int c; (c = std::fgetc(dump)) != EOF;) bytes.push_back(static_cast<unsigned char>(c));
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(std::vector<unsigned char>(bytes.end() - 4, bytes.end()), (std::vector<unsigned char>{255, 'A', 'Z', 'P'}));
    std::fclose(stats);
    std::fclose(dump);
}

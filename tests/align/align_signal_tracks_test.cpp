// Running percentiles, step points, noise floors and frame classes of the beam-search front end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "align/SignalTracks.h"

namespace {

using namespace signal_tracks;

// The percentile rule applied to a plain set by sorting it from scratch.
void BrutePercentiles(std::vector<int> v, int* p10, int* p90) {
    for (int& x : v) x = std::max(x, 1);
    std::sort(v.begin(), v.end());
    const int size = static_cast<int>(v.size());
    const int e = static_cast<int>(std::upper_bound(v.begin(), v.end(), v.front()) - v.begin());
    const int top = static_cast<int>(std::lower_bound(v.begin(), v.end(), v.back()) - v.begin());
    const int n = std::max(0, top - e);
    *p10 = v[static_cast<size_t>(std::min(size - 1, e + static_cast<int>(std::floor(0.1 * n + 0.5))))];
    *p90 = v[static_cast<size_t>(std::min(size - 1, e + static_cast<int>(std::floor(0.9 * n + 0.5))))];
}

TEST(SignalTracks, PercentilesLeaveOutTheExtremes) {
    SortedWindow w(16);
    // 1 (min, twice), 2..11, 50 (max): n = 10 values 2..11 starting at index 2.
    for (int v : {50, 1, 5, 2, 3, 4, 1, 6, 7, 8, 9, 10, 11}) w.Insert(v);
    int p10, p90;
    w.Percentiles(&p10, &p90);
    EXPECT_EQ(p10, 3);   // element 2 + 1
    EXPECT_EQ(p90, 11);  // element 2 + 9
    w.Remove(50);        // now 11 is the maximum: values 2..10, n = 9
    w.Percentiles(&p10, &p90);
    EXPECT_EQ(p10, 3);
    EXPECT_EQ(p90, 10);
    SortedWindow low(4);
    low.Insert(-5);  // counts as 1
    low.Insert(0);
    low.Percentiles(&p10, &p90);
    EXPECT_EQ(p10, 1);
    EXPECT_EQ(p90, 1);
}

// Band values (the counted set), and values of which one in fifty lies past the counted limit (the
// set turns into a sorted vector part way through a signal).
TEST(SignalTracks, IncrementalTracksMatchSortingEachWindow) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> value(0, 144);
    std::uniform_int_distribution<int> large(SortedWindow::kCountedLimit - 2, 3 * SortedWindow::kCountedLimit);
    for (const bool someLarge : {false, true}) {
        SCOPED_TRACE(someLarge ? "some values past the counted limit" : "band values");
        for (int frames : {1, 7, 999, 1000, 1001, 2600}) {
            std::vector<int> values(static_cast<size_t>(frames));
            for (int& v : values) v = someLarge && value(rng) % 50 == 0 ? large(rng) : value(rng) / (1 + value(rng) % 3);
            PercentileTracks t;
            ComputePercentileTracks(values, &t);
            const int window = std::min(frames, 1000);
            auto slice = [&](int from, int to) {  // frames from..to, cut to the signal
                from = std::max(from, 0);
                to = std::min(to, frames - 1);
                return std::vector<int>(values.begin() + from, values.begin() + to + 1);
            };
            for (int j = 0; j < frames; j += std::max(1, frames / 97)) {
                int p10, p90;
                BrutePercentiles(slice(j - window + 1, j), &p10, &p90);
                EXPECT_EQ(t.left10[static_cast<size_t>(j)], p10) << frames << " " << j;
                EXPECT_EQ(t.left90[static_cast<size_t>(j)], p90) << frames << " " << j;
                BrutePercentiles(slice(j, j + window - 1), &p10, &p90);
                EXPECT_EQ(t.right10[static_cast<size_t>(j)], p10) << frames << " " << j;
                EXPECT_EQ(t.right90[static_cast<size_t>(j)], p90) << frames << " " << j;
                BrutePercentiles(slice(j - window / 2, j + window - 1 - window / 2), &p10, &p90);
                EXPECT_EQ(t.middle10[static_cast<size_t>(j)], p10) << frames << " " << j;
                EXPECT_EQ(t.middle90[static_cast<size_t>(j)], p90) << frames << " " << j;
            }
        }
    }
}

TEST(SignalTracks, StepPointsAreLocalMaximaOfTheJump) {
    // jump = |left - right|:       0  5  5  5  0  3  9  2  4  4  (a missing neighbour counts as 0)
    const std::vector<int> left{10, 15, 15, 15, 10, 13, 19, 12, 14, 14};
    const std::vector<int> right(10, 10);
    const std::vector<uint8_t> steps = FindStepPoints(left, right);
    const std::vector<uint8_t> expected{0, 1, 0, 1, 0, 0, 1, 0, 1, 1};
    EXPECT_EQ(steps, expected);
}

TEST(SignalTracks, NoiseFloorFollowsALevelChange) {
    // 3000 frames: noise at 10 with speech bursts up to 60, then noise at 30 with bursts.
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> jitter(0, 2);
    std::vector<int> values(3000);
    for (int j = 0; j < 3000; ++j) {
        const int floor = j < 1500 ? 10 : 30;
        const bool burst = (j / 40) % 3 == 1;
        values[static_cast<size_t>(j)] = floor + jitter(rng) + (burst ? 30 : 0);
    }
    std::vector<int> floors, levels;
    ASSERT_EQ(FloorAndSignalLevel(values, &floors, &levels), 0);
    for (int j : {100, 700, 1200}) {
        EXPECT_NEAR(floors[static_cast<size_t>(j)], 10 + 3, 2) << j;
        EXPECT_NEAR(levels[static_cast<size_t>(j)], 41, 2) << j;
    }
    // Within about a window of the change the segment rule may still mix both levels.
    for (int j : {2500, 2700, 2900}) {
        EXPECT_NEAR(floors[static_cast<size_t>(j)], 30 + 3, 2) << j;
        EXPECT_NEAR(levels[static_cast<size_t>(j)], 61, 2) << j;
    }
}

TEST(SignalTracks, FrameClasses) {
    const int a = 4;
    // Lead-in of 6 quiet frames, speech with a 2-frame gap, a pause of 5, speech, trailing quiet.
    //                      lead-in      speech  gap  speech  pause          speech   tail
    std::vector<uint8_t> quiet{1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1};
    const std::vector<int32_t> classes = ClassifyFrames(quiet, a);
    const std::vector<int32_t> expected{0, 0, 0, 0, 0, 0,  // lead-in reaches frame 0
                                        0,                 // first frame after a pause of a or more
                                        4, 4, 4, 4, 4, 4,  // speech and the short gap inside it
                                        0, 0, 0, 0, 0,     // pause of a or more
                                        0, 4, 4,           // speech (its first frame follows the pause)
                                        0, 0};             // the quiet run reaches the end
    EXPECT_EQ(classes, expected);

    // The three-frame majority removes single-frame flickers (not at the ends).
    std::vector<uint8_t> flicker{0, 0, 1, 0, 0, 0, 0, 0, 1};
    const std::vector<int32_t> smoothed = ClassifyFrames(flicker, 3);
    EXPECT_EQ(smoothed[2], 4);
    EXPECT_EQ(smoothed[8], 0);

    // Only the middle of a very long pause is class 3: d >= 12a, r >= 12a, d + r >= 72a.
    std::vector<uint8_t> longPause(400, 1);
    for (int j = 0; j < 20; ++j) longPause[static_cast<size_t>(j)] = 0;
    for (int j = 380; j < 400; ++j) longPause[static_cast<size_t>(j)] = 0;
    const std::vector<int32_t> c = ClassifyFrames(longPause, 5);  // 12a = 60, 72a = 360 = the pause
    EXPECT_EQ(c[19], 4);
    EXPECT_EQ(c[20 + 59], 0);
    EXPECT_EQ(c[20 + 60], 3);
    EXPECT_EQ(c[20 + 300], 3);
    EXPECT_EQ(c[20 + 301], 0);
}

TEST(SignalTracks, FirstActiveRun) {
    EXPECT_EQ(FirstActiveRun({0, 1, 1, 0, 1, 1, 1, 1, 1, 0}, 5), 4);
    EXPECT_EQ(FirstActiveRun({1, 1, 1, 1, 0, 1}, 5), -1);
    EXPECT_EQ(FirstActiveRun({1, 1, 1, 1, 1}, 5), 0);
}

}  // namespace

// CStretchFactor: factors from warp paths, the slope an analysis frame sees, silence flags; and
// the time modifier's limit on a constant ratio.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "timemod/HarmonicTimeMod.h"
#include "lists/PathFile.h"
#include "timemod/StretchFactor.h"

namespace {

CStretchFactor FromEntries(const std::vector<int>& entries, int frame = 441, int hop = 220) {
    CPathFile path(100);
    path.OpenReadWrite(nullptr);
    path.Write(0, static_cast<int>(entries.size()), entries.data());
    return CStretchFactor(&path, frame, hop);
}

std::vector<float> Factors(const CStretchFactor& s) {
    std::vector<float> f;
    for (int i = 0; i < s.GetCount(); ++i) f.push_back(s.GetFactor(i));
    return f;
}

TEST(StretchFactor, FactorsFromPaths) {
    struct Case {
        std::vector<int> path;
        std::vector<float> factors;
    };
    const std::vector<Case> cases{
        // Every Dub frame once: factor 1.
        {{1, 2, 3, 4, 5, 6}, {1, 1, 1, 1}},
        // Dub frame 5 lasts three Aligned frames.
        {{5, 5, 5, 6, 7, 8}, {3, 1}},
        // Two Dub frames per Aligned frame; the last entry never starts a step.
        {{10, 12, 14, 16}, {0.5f, 0.5f, 0.5f, 0.5f}},
        // A hold that ends with a step over two frames: the list stays one factor per Dub frame
        // and the factors of frames 5 .. 7 add up to the two Aligned frames before frame 8.
        {{5, 5, 8, 9, 10}, {1.0f + 1.0f / 3, 1.0f / 3, 1.0f / 3, 1}},
    };
    // Silent entries (negative), so that the voiced smoothing leaves the factors as made.
    for (const Case& c : cases) {
        std::vector<int> silent;
        for (int e : c.path) silent.push_back(-e);
        const auto f = Factors(FromEntries(silent));
        ASSERT_EQ(f.size(), c.factors.size()) << c.path[0];
        for (size_t i = 0; i < f.size(); ++i) EXPECT_FLOAT_EQ(f[i], c.factors[i]) << c.path[0] << " " << i;
    }
}

// Neighbouring voiced factors that differ are averaged pairwise; silent ones are left alone.
TEST(StretchFactor, VoicedStepsAreSmoothedPairwise) {
    EXPECT_EQ(Factors(FromEntries({1, 1, 2, 3, 4, 5})), (std::vector<float>{1.5f, 1.5f, 1}));
    EXPECT_EQ(Factors(FromEntries({-1, -1, -2, -3, -4, -5})), (std::vector<float>{2, 1, 1}));
}

TEST(StretchFactor, SlopeAndSilenceAtAnAnalysisFrame) {
    // Factors 2 (frames 1), 1 (frame 2), then 0.5, 0.5 ... at 441 samples per frame, hop 220.
    const CStretchFactor s = FromEntries({-1, -1, 2, 3, 5, 7, 9, 11, 13, 15});
    ASSERT_GE(s.GetCount(), 6);
    // Analysis frame 0 lies inside Dub frame 0 (samples 0 .. 219).
    EXPECT_FLOAT_EQ(s.GetSlope(0), s.GetFactor(0));
    EXPECT_TRUE(s.IsSilentFrame(0, 220));
    // Frame 2 starts at sample 440: one sample of Dub frame 0 left, then frame 1.
    const float w = 1.0f / 220.0f;
    EXPECT_FLOAT_EQ(s.GetSlope(2), s.GetFactor(0) * w + s.GetFactor(1) * (1 - w));
    // Near and past the end of the list the slope is 1, and no frame is silent.
    const int last = (s.GetCount() - 2) * 441 / 220 + 1;
    EXPECT_FLOAT_EQ(s.GetSlope(last), 1.0f);
    EXPECT_FLOAT_EQ(s.GetSlope(100000), 1.0f);
    EXPECT_FALSE(s.IsSilentFrame(100000, 220));
    EXPECT_FALSE(s.IsSilentFrame(-1, 220));
}

TEST(HarmonicTimeMod, AConstantRatioIsLimitedTo4AndDropsThePath) {
    CPathFile path(10);
    EXPECT_FLOAT_EQ(CHarmonicTimeMod(1, nullptr, nullptr, nullptr, 6.0f, 1.0f, &path).GetTimeRatio(), 4.0f);
    EXPECT_FLOAT_EQ(CHarmonicTimeMod(1, nullptr, nullptr, nullptr, -1.0f, 1.0f, nullptr).GetTimeRatio(), 1.0f);
}

}  // namespace

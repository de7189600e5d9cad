// The editor window's preview mix, without a window or an audio device.
#include <gtest/gtest.h>

#include "Playback.h"

using editor_host::MixPreview;
using editor_host::PreviewSignal;
using editor_host::Resample;

TEST(PreviewMix, SignalsStartTogetherAtHalfLevelEachOverTheirRanges) {
    struct Case {
        const char* name;
        std::vector<PreviewSignal> signals;
        std::vector<float> expected;
    };
    // Two signals are halved before they are added: (1.0 + 0.5) / 2 = 0.75 for the first sample,
    // then 1.0 / 2 = 0.5 once the shorter one has ended, so the longer one gets no louder when it
    // plays on alone.
    const Case cases[] = {
        {"one signal, full level", {{{0.5f, -0.5f, 1.0f}}}, {0.5f, -0.5f, 1.0f}},
        {"two signals, the longer sets the length",
         {{{1.0f, 1.0f, 1.0f}}, {{0.5f}}},
         {0.75f, 0.5f, 0.5f}},
        {"a range plays from its start", {{{0.1f, 0.2f, 0.3f, 0.4f}, 1, 3}}, {0.2f, 0.3f}},
        {"a range past the end is clamped", {{{0.1f, 0.2f}, 1, 100}}, {0.2f}},
        {"a range outside the signal plays nothing", {{{0.1f, 0.2f}, 5, 9}}, {}},
        {"no signals", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> mix = MixPreview(c.signals);
        // ASSERT rather than EXPECT, because the loop below indexes expected by the size of mix.
        ASSERT_EQ(mix.size(), c.expected.size());
        for (size_t i = 0; i < mix.size(); ++i) EXPECT_FLOAT_EQ(mix[i], c.expected[i]) << i;
    }
}

TEST(PreviewMix, ResamplingKeepsTheDurationAndInterpolates) {
    const std::vector<float> ramp = {0.0f, 1.0f, 2.0f, 3.0f};
    const std::vector<float> up = Resample(ramp, 24000, 48000);
    // Output sample i reads the ramp at i * 24000 / 48000, so up[1] falls halfway between 0 and 1,
    // and up[6] exactly on the fourth sample.
    ASSERT_EQ(up.size(), 8u);
    EXPECT_FLOAT_EQ(up[1], 0.5f);
    EXPECT_FLOAT_EQ(up[6], 3.0f);
    const std::vector<float> down = Resample(ramp, 48000, 24000);
    ASSERT_EQ(down.size(), 2u);
    // Halving the rate reads every second sample, so down[1] comes from position 2.
    EXPECT_FLOAT_EQ(down[1], 2.0f);
    EXPECT_EQ(Resample(ramp, 48000, 48000), ramp);
    EXPECT_TRUE(Resample({}, 48000, 44100).empty());
}

// The per-block filtering: decimation schedule, equivalence with a literal rendering of the rule,
// silence, range, and the band values as level measurements.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "analysis/CFilterFile.h"
#include "analysis/FilterBank.h"
#include "analysis/analysis_signals.h"
#include "analysis/reference_filter_bank.h"

namespace {

using analysis_signals::Sine;

// A prepared analysis with its in-memory store.
struct Analysis {
    explicit Analysis(int rate) : store(48000) { EXPECT_EQ(analysis.Prepare(rate, &store), 0); }

    // Analyses `samples` block by block (the last block padded with zeros) and returns the frames.
    std::vector<std::vector<int>> Run(const std::vector<int>& samples) {
        const int hop = analysis.m_nFrameStep;
        std::vector<int> block(static_cast<size_t>(hop));
        for (size_t s = 0; s < samples.size(); s += static_cast<size_t>(hop)) {
            for (int i = 0; i < hop; ++i) block[i] = s + i < samples.size() ? samples[s + i] : 0;
            EXPECT_EQ(analysis.AnalyseBlock(block.data(), &store), 0);
        }
        return Frames();
    }
    std::vector<std::vector<int>> Frames() {
        const int frames = store.GetFrames();
        int2Vector out(0, frames * 4);
        EXPECT_EQ(store.ReadFrames(0, frames, 0, 1, &out), frames);
        out.Lock();
        std::vector<std::vector<int>> result(static_cast<size_t>(frames));
        for (int f = 0; f < frames; ++f)
            for (int b = 0; b < 4; ++b) result[f].push_back(out[f * 4 + b]);
        out.Unlock();
        return result;
    }

    CFilterFile store;
    CFilterAnalysis analysis;
};

// Replaces the designed bank by pass-through stages (no feedback, numerator 1) and summing
// envelopes (coefficient 1), so that each envelope counts its band's updates for unit input.
void MakeCounting(fad_data_block* block) {
    for (int k = 0; k <= 4; ++k)
        for (int t = 0; t <= 4; ++t) {
            (*block->denominators)[k][t] = t == 0 ? 1.0 : 0.0;
            (*block->lowPassNumerators)[k][t] = t == 0 ? 1.0 : 0.0;
            (*block->highPassNumerators)[k][t] = t == 0 ? 1.0 : 0.0;
        }
    for (int k = 0; k < 4; ++k) (*block->smoothingCoefficients)[k] = 1.0;
}

double Db(double x) { return 20.0 * std::log10(x); }

double MeanBand(const std::vector<std::vector<int>>& frames, int band, size_t from) {
    double sum = 0;
    for (size_t f = from; f < frames.size(); ++f) sum += frames[f][band];
    return sum / static_cast<double>(frames.size() - from);
}

}  // namespace

// The decimation cycle restarts with every block and the stage-2 update due after a block's last
// sample is skipped: per 480-sample block band 0 is updated 14 times (not 15), band 1 29, band 2 59,
// band 3 120; per 441-sample block (13 whole cycles and 25 samples) 13, 27, 55 and 110.
TEST(FrameFilter, DecimationScheduleCountsUpdatesPerBlock) {
    struct Case {
        int hop;
        double updates[4];
    } cases[] = {
        {480, {14, 29, 59, 120}}, {441, {13, 27, 55, 110}}, {220, {6, 13, 27, 55}},
        {32, {0, 1, 3, 8}},       {33, {1, 2, 4, 8}},       {7, {0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        fad_data_block block;
        ASSERT_EQ(AllocFilterMemory(4, 4, &block), 0);
        MakeCounting(&block);
        int2Vector values(0, 4);
        values.Lock();
        std::vector<int> ones(static_cast<size_t>(c.hop), 1);
        for (int repeat = 1; repeat <= 2; ++repeat) {
            FrameFilter(ones.data(), c.hop, &values, &block, 1.0);
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ((*block.envelopes)[k], repeat * c.updates[k]) << "hop " << c.hop << " band " << k;
        }
        values.Unlock();
        FreeFilterMemory(&block);
    }
}

// The optimised filter against the literal rendering, over blocks of several sizes, including the
// ring positions it leaves behind.
TEST(FrameFilter, MatchesLiteralRuleAcrossBlocks) {
    for (int rate : {22050, 44100, 48000}) {
        Analysis a(rate);
        ReferenceFilterBank ref(a.analysis.m_FilterMemory);
        std::mt19937 rng(rate);
        std::normal_distribution<double> noise(0.0, 1e5);
        const int hop = a.analysis.m_nFrameStep;
        std::vector<int> block(static_cast<size_t>(hop));
        // Blocks of the hop, then a few short ones of every length around the four-sample groups
        // the filter works in and the 32-sample cycle.
        std::vector<int> lengths(60, hop);
        for (int n : {1, 2, 3, 4, 5, 7, 8, 9, 31, 32, 33}) lengths.push_back(n);
        for (int frame = 0; frame < static_cast<int>(lengths.size()); ++frame) {
            const int count = lengths[static_cast<size_t>(frame)];
            // Silence from the start (the tree at rest), then sound, a silent block, sound again.
            for (int i = 0; i < count; ++i)
                block[i] = frame < 5 || frame == 30 ? 0
                                                    : static_cast<int>(noise(rng) * (1.0 + std::sin(frame * 0.3))) +
                                                          static_cast<int>(3e5 * std::sin(0.07 * (frame * hop + i)));
            ref.Block(block.data(), count);
            FrameFilter(block.data(), count, a.analysis.m_pBandValues, &a.analysis.m_FilterMemory, 1.0);
            for (int k = 0; k < 4; ++k) {
                ASSERT_EQ((*a.analysis.m_pBandValues)[k], ref.values[k]) << rate << " frame " << frame;
                ASSERT_EQ((*a.analysis.m_FilterMemory.envelopes)[k], ref.env[k]);
            }
            for (int k = 0; k <= 4; ++k) {
                ASSERT_EQ((*a.analysis.m_FilterMemory.ringPositions)[k], ref.pos[k]) << rate << " stage " << k;
                for (int t = 0; t < 4; ++t) ASSERT_EQ((*a.analysis.m_FilterMemory.delayRings)[k][t], ref.ring[k][t]);
            }
        }
    }
}

TEST(FrameFilter, AllZeroInputGivesOneEverywhere) {
    Analysis a(44100);
    const auto frames = a.Run(std::vector<int>(44100 / 2, 0));
    ASSERT_EQ(frames.size(), 50u);
    for (const auto& f : frames)
        for (int v : f) EXPECT_EQ(v, 1);
}

TEST(FrameFilter, ValuesStayWithinOneTo144) {
    Analysis a(48000);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> full(INT32_MIN, INT32_MAX);
    std::vector<int> samples;
    for (int i = 0; i < 48000 / 4; ++i) samples.push_back(full(rng));                  // 32-bit full-scale noise
    for (int i = 0; i < 48000 / 4; ++i) samples.push_back(i % 2 ? INT32_MAX : INT32_MIN);  // full-scale Nyquist
    for (int i = 0; i < 48000 / 4; ++i) samples.push_back(i % 97 == 0 ? 1 : 0);          // barely above silence
    const auto frames = a.Run(samples);
    bool saw144 = false, saw1 = false;
    for (const auto& f : frames)
        for (int v : f) {
            EXPECT_GE(v, 1);
            EXPECT_LE(v, 144);
            saw144 |= v == 144;
            saw1 |= v == 1;
        }
    EXPECT_TRUE(saw144);
    EXPECT_TRUE(saw1);
}

// A sine at the geometric centre of band k reads 20 log10(amplitude) plus about 2 dB (rectified
// mean 2/pi against the 1/4 of the normalisation) in band k, and at least 9 below that elsewhere.
TEST(FrameFilter, SineAtBandCentreReadsItsLevelInItsOwnBand) {
    for (int rate : {22050, 44100, 48000, 96000}) {
        for (int band = 0; band < 4; ++band) {
            const double centre = 250.0 * std::pow(2.0, band) * std::sqrt(2.0);
            const double amplitude = 1 << 20;
            Analysis a(rate);
            const auto frames = a.Run(Sine(centre, amplitude, rate / 2, rate));
            const double own = MeanBand(frames, band, 20);
            EXPECT_NEAR(own, Db(amplitude) + 2.1, 1.5) << rate << " band " << band;
            for (int other = 0; other < 4; ++other) {
                if (other == band) continue;
                EXPECT_LT(MeanBand(frames, other, 20), own - 9.0) << rate << " band " << band << " other " << other;
            }
        }
    }
}

TEST(FrameFilter, TwentyDecibelStepMovesTheBandByTwenty) {
    const int rate = 44100;
    for (int band = 0; band < 4; ++band) {
        const double centre = 250.0 * std::pow(2.0, band) * std::sqrt(2.0);
        for (double loud : {8e6, 1e5}) {
            Analysis a(rate);
            std::vector<int> samples = Sine(centre, loud, rate / 2, rate);
            const std::vector<int> quiet = Sine(centre, loud / 10.0, rate / 2, rate);
            samples.insert(samples.end(), quiet.begin(), quiet.end());
            const auto frames = a.Run(samples);
            std::vector<std::vector<int>> first(frames.begin(), frames.begin() + 50);
            std::vector<std::vector<int>> second(frames.begin() + 50, frames.end());
            EXPECT_NEAR(MeanBand(first, band, 20) - MeanBand(second, band, 20), 20.0, 1.0) << band << " " << loud;
        }
    }
}

// Digital silence after sound decays the tree into subnormal numbers unless they are flushed, and
// the flushed tree comes to rest; neither may change a single band value or ring position (the
// literal rendering runs without either), and once sound is back the states agree bit for bit.
TEST(FrameFilter, FlushingSubnormalsAndRestingInSilenceChangeNoBandValue) {
    const int rate = 22050;
    Analysis a(rate);
    ReferenceFilterBank ref(a.analysis.m_FilterMemory);
    std::vector<int> samples = analysis_signals::SpeechLike(rate, rate, 8e6);
    samples.resize(samples.size() + 9 * rate, 0);
    const std::vector<int> more = analysis_signals::SpeechLike(rate / 2, rate, 8e6, 11);
    samples.insert(samples.end(), more.begin(), more.end());

    const int hop = a.analysis.m_nFrameStep;
    bool subnormal = false, rested = false;
    for (size_t s = 0; s + hop <= samples.size(); s += hop) {
        ref.Block(samples.data() + s, hop);
        subnormal |= ref.HasSubnormalState();
        FrameFilter(samples.data() + s, hop, a.analysis.m_pBandValues, &a.analysis.m_FilterMemory, 1.0);
        for (int k = 0; k < 4; ++k) ASSERT_EQ((*a.analysis.m_pBandValues)[k], ref.values[k]) << "sample " << s;
        bool zero = true;
        for (int k = 0; k <= 4; ++k)
            for (int t = 0; t < 4; ++t) zero &= (*a.analysis.m_FilterMemory.delayRings)[k][t] == 0.0;
        rested |= zero && s > static_cast<size_t>(rate);
        for (int k = 0; k <= 4; ++k) ASSERT_EQ((*a.analysis.m_FilterMemory.ringPositions)[k], ref.pos[k]);
    }
    EXPECT_TRUE(rested) << "the flushed tree never came to rest in the silence";
    EXPECT_TRUE(subnormal) << "the silence was too short to reach subnormal numbers";
    // Once sound is back, the flushed state has caught up with the exact one bit for bit.
    for (int k = 0; k < 4; ++k) EXPECT_EQ((*a.analysis.m_FilterMemory.envelopes)[k], ref.env[k]) << k;
    for (int k = 0; k <= 4; ++k) {
        EXPECT_EQ((*a.analysis.m_FilterMemory.ringPositions)[k], ref.pos[k]) << k;
        for (int t = 0; t < 4; ++t) EXPECT_EQ((*a.analysis.m_FilterMemory.delayRings)[k][t], ref.ring[k][t]) << k;
    }
    // The caller's floating-point mode is left as it was: subnormals still arise here.
    volatile double tiny = 1e-300;
    EXPECT_GT(tiny * 1e-10, 0.0);
}

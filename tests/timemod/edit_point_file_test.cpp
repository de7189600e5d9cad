// FindEditPoint on real files: unvoiced pseudo-periods, zero-crossing joins in noise, whole
// periods in voiced sound.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "time_mod_fixtures.h"
#include "fileio/CAudioChannel.h"
#include "fileio/CAudioFile.h"
#include "fileio/CFileName.h"
#include "timemod/EditPoint.h"

namespace {

// The finder set up over channel 0 of one file, as the editor sets it up.
class FinderRig {
public:
    FinderRig(const std::vector<int32_t>& samples, int rate) : m_rate(rate), m_samples(samples) {
        const std::string path = m_dir.file("in.wav");
        tmtest::WriteWav(path, rate, 1, 16, samples);
        m_file.reset(CAudioFile::CreateFromFile(CFileName(path), nullptr, false));
        EXPECT_NE(m_file, nullptr);
        m_channel.ScaleTo16();
        EXPECT_EQ(m_channel.Attach(static_cast<const CAudioFile*>(m_file.get()), 0, 16384, 0), 0);
        int b = 0, m = 0, h = 0;
        FilterCoef* table = nullptr;
        EXPECT_EQ(InitLPFVars(rate, &b, &m, &h, &table), 0);
        const int f = rate / 100;
        int32_t status = 0;
        InitFindEditPoint(30.0 * f, 250.0 * f, 2 * f, f, rate / 1000, 35, table->decimation, 0, b, m, h, 50, table,
                          &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(InitSetAnalysis(&m_channel), static_cast<long>(samples.size()));
        InitZcrs(f, rate * 10 / 4000);
    }
    ~FinderRig() {
        FreeFindEditPoint();
        m_channel.Detach();
        m_file->Close(false);
    }

    int frame() const { return m_rate / 100; }
    int32_t at(long i) const { return m_samples[static_cast<size_t>(i)]; }

private:
    dstest::TempDir m_dir;
    int m_rate;
    std::vector<int32_t> m_samples;
    std::unique_ptr<CAudioFile> m_file;
    CAudioChannel m_channel;
};

inline int SignOf(int32_t x) { return x >= 0 ? 1 : -1; }

TEST(FindEditPoint, SilenceAlternatesThePseudoPeriodsLowFirst) {
    FinderRig rig(std::vector<int32_t>(44100, 0), 44100);
    // F = 441: pseudo-periods 383 and 515; a wanted -F rounds to -383 or -515, and with no
    // crossing in digital silence the jump is N - 1.
    const int expected[] = {-384, -516, -384, -516};
    for (int e : expected) {
        int cut = 99, jump = 99;
        int32_t status = 0;
        FindEditPoint(-441, 20000, &cut, &jump, &status);
        EXPECT_EQ(cut, 0);
        EXPECT_EQ(jump, e);
    }
}

TEST(FindEditPoint, QuietNoiseIsUnvoicedAndJoinsMatchingCrossings) {
    // Mean level ~150 (16-bit scale): above the silence level, below the noise level, with far
    // more than 50 crossings per frame.
    const auto x = dstest::ToPcm(dstest::Noise(188.0, 44100 * 2, 3), 16);
    FinderRig rig(x, 44100);
    for (int i = 0; i < 12; ++i) {
        const int v = 10000 + i * 5000;
        const int w = (i % 2) ? 441 : -441;
        int cut = 0, jump = 0;
        int32_t status = 0;
        FindEditPoint(w, v, &cut, &jump, &status);
        SCOPED_TRACE(v);
        ASSERT_NE(jump, 0);
        // Pseudo-periods 383 / 515 rounded to the nearest multiple, then moved to a crossing.
        EXPECT_LE(std::abs(jump), 515 + 441 / 4 + 110 + 1);
        EXPECT_GE(std::abs(jump), 383 - 441 / 4 - 110 - 1);
        // The cut is just after a crossing, and the landing is just after a crossing of the same
        // direction: the join keeps the sign pattern.
        const long c = v + cut;
        const long land = c + jump;
        EXPECT_NE(SignOf(rig.at(c - 1)), SignOf(rig.at(c)));
        EXPECT_EQ(SignOf(rig.at(land)), SignOf(rig.at(c)));
        EXPECT_NE(SignOf(rig.at(land - 1)), SignOf(rig.at(land)));
    }
}

// RMS of x[a + k] - x[b + k] over |k| < half, relative to the RMS of x around a.
double JoinMismatch(const std::vector<double>& x, long a, long b, long half) {
    double d = 0.0, e = 0.0;
    for (long k = -half; k < half; ++k) {
        d += (x[a + k] - x[b + k]) * (x[a + k] - x[b + k]);
        e += x[a + k] * x[a + k];
    }
    return std::sqrt(d / e);
}

TEST(FindEditPoint, VoicedJumpsAreWholePeriodsAtEveryRate) {
    for (int rate : {22050, 32000, 44100, 48000, 96000, 192000}) {
        SCOPED_TRACE(rate);
        // A harmonic tone around 160 Hz with a vibrato of one semitone.
        const auto xd = dstest::HarmonicTone(160.0, 12000.0, rate, rate * 2, 6, 1.0, 5.0);
        FinderRig rig(dstest::ToPcm(xd, 16), rate);
        const int f = rate / 100;
        for (int i = 0; i < 10; ++i) {
            const int v = rate / 4 + i * (rate / 8);
            const int w = (i % 2) ? f : -f;
            int cut = 0, jump = 0;
            int32_t status = 0;
            FindEditPoint(w, v, &cut, &jump, &status);
            EXPECT_EQ(cut, 0);
            ASSERT_NE(jump, 0);
            // A whole number of periods near one frame: the waveform after the landing continues
            // the waveform at the cut.  The lag is found on the decimated signal, so it may be off
            // the true period by up to D / 2 samples, which costs up to about 0.2 here; a jump off
            // the period by a quarter period gives about 1.
            EXPECT_LT(JoinMismatch(xd, v, v + jump, rate / 1000 * 3 / 2), 0.25) << "v " << v << " jump " << jump;
            EXPECT_LE(std::abs(jump), 2 * f);
            EXPECT_GE(std::abs(jump), f / 2);
        }
    }
}

TEST(FindEditPoint, SmallWantedJumpsMakeNoEdit) {
    const auto xd = dstest::HarmonicTone(160.0, 12000.0, 44100, 44100, 6);
    FinderRig rig(dstest::ToPcm(xd, 16), 44100);
    int cut = 5, jump = 5;
    int32_t status = 0;
    FindEditPoint(60, 20000, &cut, &jump, &status);  // well under half a period (276)
    EXPECT_EQ(cut, 0);
    EXPECT_EQ(jump, 0);
}

TEST(FindEditPoint, NonZeroStatusLeavesTheOutputsAlone) {
    FinderRig rig(std::vector<int32_t>(44100, 0), 44100);
    int cut = 123, jump = 456;
    int32_t status = 2033;
    FindEditPoint(-441, 20000, &cut, &jump, &status);
    EXPECT_EQ(cut, 123);
    EXPECT_EQ(jump, 456);
    EXPECT_EQ(status, 2033);
}

TEST(FindEditPoint, EditsNearTheEdgesOfTheAudioStayInside) {
    // Positions near the start and the end clamp the window; the result is still a valid edit.
    const auto x = dstest::ToPcm(dstest::Noise(188.0, 4410, 5), 16);
    FinderRig rig(x, 44100);
    for (int v : {0, 10, 441, 4000, 4409}) {
        for (int w : {-882, 882}) {
            int cut = 0, jump = 0;
            int32_t status = 0;
            FindEditPoint(w, v, &cut, &jump, &status);
            EXPECT_LE(std::abs(cut), 441 / 4);
            EXPECT_LE(std::abs(jump), 2 * 882);
        }
    }
}

}  // namespace

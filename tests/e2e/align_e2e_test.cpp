// `dubsmith align` end to end: the real program on speech pairs made by espeak-ng and sox, the
// output read back by sox.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "common/test_support.h"
#include "e2e/e2e_support.h"

namespace {

using dstest::CommandResult;
using dstest::TempDir;

// One speech pair for the whole suite; conversions are made per test.
class AlignE2E : public e2e::SpeechPairSuite {
protected:


    // A fresh $TMPDIR for the program, checked empty at the end of each test.
    TempDir work;
    TempDir tmp;

    std::string In(const std::string& name) const { return work.file(name); }

    void ExpectNothingLeft(const std::vector<std::string>& expectedInWork) const {
        EXPECT_EQ(e2e::Entries(tmp.path()), std::vector<std::string>{}) << "temporary files left in $TMPDIR";
        std::vector<std::string> expected = expectedInWork;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(e2e::Entries(work.path()), expected) << "unexpected files in the output folder";
    }

};


// The largest distance between a Guide onset and the nearest output onset, and the same for the
// unaligned Dub (which must be clearly worse, or the test would prove nothing).
void ExpectOnsetsFollowGuide(const std::vector<float>& guide, int guideRate, const std::vector<float>& out,
                             int outRate, double from = 0.0) {
    std::vector<double> g = e2e::Onsets(guide, guideRate);
    g.erase(std::remove_if(g.begin(), g.end(), [&](double t) { return t < from; }), g.end());
    const std::vector<double> o = e2e::Onsets(out, outRate);
    ASSERT_GE(g.size(), 3u) << "the Guide should have several words separated by pauses";
    const std::vector<double> errors = e2e::OnsetErrors(g, o);
    int close = 0;
    for (double e : errors) close += e <= 0.06 ? 1 : 0;
    // Every onset of the Guide but at most one is matched within 60 ms.
    EXPECT_GE(close, int(g.size()) - 1) << "Guide onsets: " << ::testing::PrintToString(g)
                                        << "\noutput onsets: " << ::testing::PrintToString(o);
}

double Peak(const std::vector<float>& samples) {
    double peak = 1e-9;
    for (float v : samples) peak = std::max(peak, double(std::fabs(v)));
    return peak;
}

struct FormatCase {
    const char* name;
    int rate;  // the Dub's rate, and the output's
    int guideRate;
    int guideBits;
    const char* guideEncoding;
    int dubBits;
    const char* dubEncoding;
    int dubChannels;
    const char* method = "time";  // --method
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class AlignFormats : public AlignE2E, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(AlignFormats, OutputFollowsTheGuide) {
    const FormatCase& c = GetParam();
    const std::string guide = In("guide.wav"), dub = In("dub.wav"), out = In("out.wav");
    ASSERT_TRUE(e2e::Convert(GuideSource(), guide, c.guideRate, c.guideBits, c.guideEncoding, 1));
    ASSERT_TRUE(e2e::Convert(DubSource(), dub, c.rate, c.dubBits, c.dubEncoding, c.dubChannels));

    const CommandResult r = e2e::RunDubsmith({"align", guide, dub, "-o", out, "--method", c.method}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;

    e2e::WavFacts facts, guideFacts;
    ASSERT_TRUE(e2e::ReadFacts(out, facts));
    ASSERT_TRUE(e2e::ReadFacts(guide, guideFacts));
    EXPECT_EQ(facts.rate, c.rate);
    EXPECT_EQ(facts.channels, c.dubChannels);
    EXPECT_EQ(facts.bits, 24);
    EXPECT_EQ(facts.encoding, "Signed Integer PCM");
    // On the Guide's time line: at least as long as the Guide (where the Dub outlasts the Guide the
    // warp path copies the Dub's tail, so the Aligned audio may run on past the Guide's end).
    e2e::WavFacts dubFacts;
    ASSERT_TRUE(e2e::ReadFacts(dub, dubFacts));
    const int64_t guideLength = guideFacts.samples * c.rate / c.guideRate;  // at the output's rate
    EXPECT_GE(facts.samples, guideLength);
    EXPECT_LE(facts.samples, std::max(guideLength, dubFacts.samples) + c.rate / 100);

    const std::vector<float> g = e2e::ReadChannel(guide, 0);
    for (int ch = 0; ch < c.dubChannels; ++ch) {
        SCOPED_TRACE("output channel " + std::to_string(ch));
        const std::vector<float> o = e2e::ReadChannel(out, ch);
        ExpectOnsetsFollowGuide(g, c.guideRate, o, c.rate);
        // Whatever the input format, the Aligned audio keeps the Dub's level.
        const std::vector<float> d = e2e::ReadChannel(dub, ch);
        EXPECT_NEAR(20.0 * std::log10(Peak(o) / Peak(d)), 0.0, 3.0);
    }
    // The unaligned Dub does not follow the Guide: the test above means something.
    const std::vector<double> dubErrors =
        e2e::OnsetErrors(e2e::Onsets(g, c.guideRate), e2e::Onsets(e2e::ReadChannel(dub, 0), c.rate));
    EXPECT_GT(*std::max_element(dubErrors.begin(), dubErrors.end()), 0.2);

    // Nothing but the inputs and the output.
    ExpectNothingLeft({"guide.wav", "dub.wav", "out.wav"});
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, AlignFormats,
    ::testing::Values(FormatCase{"mono16at44100", 44100, 44100, 16, "signed-integer", 16, "signed-integer", 1},
                      FormatCase{"mono24at48000", 48000, 48000, 24, "signed-integer", 24, "signed-integer", 1},
                      FormatCase{"stereoFloatAt48000", 48000, 48000, 32, "floating-point", 32, "floating-point", 2},
                      FormatCase{"stereo24Guide16At44100", 44100, 44100, 16, "signed-integer", 24, "signed-integer", 2},
                      FormatCase{"monoFloatDub16Guide48000", 48000, 48000, 16, "signed-integer", 32, "floating-point", 1},
                      // The output is at the Dub's rate and placed by time on the Guide's time line.
                      FormatCase{"guide44100dub48000", 48000, 44100, 16, "signed-integer", 24, "signed-integer", 1},
                      // The harmonic method, mono and stereo, at both common rates.
                      FormatCase{"harmonicMono44100", 44100, 44100, 16, "signed-integer", 16, "signed-integer", 1, "harmonic"},
                      FormatCase{"harmonicMono48000", 48000, 48000, 24, "signed-integer", 24, "signed-integer", 1, "harmonic"},
                      FormatCase{"harmonicStereo44100", 44100, 44100, 16, "signed-integer", 24, "signed-integer", 2, "harmonic"},
                      FormatCase{"harmonicStereo48000", 48000, 48000, 24, "signed-integer", 32, "floating-point", 2, "harmonic"}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// A Dub of three channels: the first two are aligned, and the user is told the third is not.
TEST_F(AlignE2E, ThreeChannelDubAlignsTheFirstTwoAndSaysSo) {
    const std::string guide = In("guide.wav"), dub = In("dub.wav"), dub3 = In("dub3.wav"), out = In("out.wav");
    ASSERT_TRUE(e2e::Convert(GuideSource(), guide, 48000, 16, "signed-integer", 1));
    ASSERT_TRUE(e2e::Convert(DubSource(), dub, 48000, 16, "signed-integer", 1));
    ASSERT_TRUE(e2e::Sox({"-M", dub, dub, dub, dub3}));
    const CommandResult r = e2e::RunDubsmith({"align", guide, dub3, "-o", out, "--quiet"}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("the Dub has 3 channels; only the first two are aligned"), std::string::npos) << r.err;
    e2e::WavFacts facts;
    ASSERT_TRUE(e2e::ReadFacts(out, facts));
    EXPECT_EQ(facts.channels, 2);
}

// Only a late part of the Guide is selected.  By default the output covers exactly that
// selection, its first sample with the selection's first, and says so in its 'bext' time
// reference; with --full-length it lies on the whole Guide file's time line, silent before the
// selection.  Its words follow the Guide's inside the selection either way.  The warp path is
// written too.
TEST_F(AlignE2E, GuideSelectionIsPlacedOnTheGuidesTimeLine) {
    const int rate = 48000;
    const std::string guide = In("guide.wav"), dub = In("dub.wav"), out = In("out.wav"), path = In("path.txt"),
                      full = In("full.wav");
    ASSERT_TRUE(e2e::Convert(GuideSource(), guide, rate, 24, "signed-integer", 1));
    ASSERT_TRUE(e2e::Convert(DubSource(), dub, rate, 24, "signed-integer", 1));
    const double from = 1.0;  // seconds: the Guide selection starts here

    CommandResult r = e2e::RunDubsmith(
        {"align", guide, dub, "-o", out, "--guide-range", "1.0:", "--dub-range", "1.4:", "--path-out", path},
        tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    r = e2e::RunDubsmith({"align", guide, dub, "-o", full, "--guide-range", "1.0:", "--dub-range", "1.4:", "--full-length"},
                         tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;

    const std::vector<float> g = e2e::ReadChannel(guide, 0);
    const size_t lead = size_t(from * rate);
    // The selection alone: as long as the selection, and the same samples as the full layout's.
    const std::vector<float> o = e2e::ReadChannel(out, 0);
    const std::vector<float> f = e2e::ReadChannel(full, 0);
    EXPECT_EQ(o.size(), g.size() - lead);
    ASSERT_EQ(f.size(), g.size());
    EXPECT_TRUE(std::equal(o.begin(), o.end(), f.begin() + long(lead)));
    EXPECT_TRUE(std::all_of(f.begin(), f.begin() + long(lead), [](float v) { return v == 0.0f; }))
        << "the full-length output must be silent before the Guide selection";
    EXPECT_TRUE(std::any_of(o.begin(), o.end(), [](float v) { return v != 0.0f; }));
    ExpectOnsetsFollowGuide(g, rate, f, rate, from + 0.05);
    EXPECT_EQ(e2e::BextTimeReference(out), int64_t(lead));
    EXPECT_EQ(e2e::BextTimeReference(full), 0);

    // One signed integer per line, magnitudes never decreasing, about one per Guide frame.
    std::ifstream in(path);
    std::vector<long> entries;
    for (long v; in >> v;) entries.push_back(v);
    const double guideFrames = (double(g.size()) / rate - from) * 100.0;
    EXPECT_NEAR(double(entries.size()), guideFrames, 0.1 * guideFrames);
    for (size_t i = 1; i + 2 < entries.size(); ++i) EXPECT_GE(std::labs(entries[i]), std::labs(entries[i - 1]));
    ExpectNothingLeft({"guide.wav", "dub.wav", "out.wav", "path.txt", "full.wav"});
}

// The longest run of samples that are exactly zero in x[from, to).
size_t LongestZeroRun(const std::vector<float>& x, size_t from, size_t to) {
    size_t run = 0, longest = 0;
    for (size_t i = from; i < std::min(to, x.size()); ++i) {
        run = x[i] == 0.0f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

double RmsOf(const std::vector<float>& x, size_t from, size_t to) {
    double s = 0.0;
    for (size_t i = from; i < to; ++i) s += double(x[i]) * double(x[i]);
    return std::sqrt(s / double(to - from));
}

// The Aligned audio covers the Guide selection exactly, whether the Dub ends well before the
// Guide does (the rest is the Dub's room tone, not digital zero) or runs on well past it (its
// tail is dropped); --keep-tail keeps the tail.
TEST_F(AlignE2E, OutputCoversTheGuideSelectionExactly) {
    const int rate = 48000;
    const std::string guideLong = In("guide-long.wav"), guide = In("guide.wav"), dub = In("dub.wav");
    const std::string dubLong = In("dub-long.wav"), tail = In("tail.wav");
    // A Guide with 1.2 s more after its last word; a Dub with 1.3 s more of its own room tone
    // (its lead-in, twice).
    ASSERT_TRUE(e2e::Sox({GuideSource(), "-r", "48000", "-b", "24", guideLong, "pad", "0", "1.2"}));
    ASSERT_TRUE(e2e::Convert(GuideSource(), guide, rate, 24, "signed-integer", 1));
    ASSERT_TRUE(e2e::Convert(DubSource(), dub, rate, 24, "signed-integer", 1));
    ASSERT_TRUE(e2e::Sox({dub, tail, "trim", "0.05", "0.65"}));
    ASSERT_TRUE(e2e::Sox({dub, tail, tail, dubLong}));
    const std::vector<float> noise = e2e::ReadChannel(tail, 0);
    const double roomTone = RmsOf(noise, 0, noise.size());

    struct Case {
        const char* name;
        std::string guide, dub;
        bool keepTail;
    };
    const Case cases[] = {{"Dub ends early", guideLong, dub, false},
                          {"Dub ends late", guide, dubLong, false},
                          {"Dub ends late, tail kept", guide, dubLong, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = In("out.wav");
        std::vector<std::string> args{"align", c.guide, c.dub, "-o", out, "--quiet"};
        if (c.keepTail) args.push_back("--keep-tail");
        const CommandResult r = e2e::RunDubsmith(args, tmp.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<float> g = e2e::ReadChannel(c.guide, 0);
        const std::vector<float> o = e2e::ReadChannel(out, 0);
        if (c.keepTail) {
            EXPECT_GT(o.size(), g.size() + size_t(rate));
        } else {
            EXPECT_EQ(o.size(), g.size());
        }
        // The checks stop 20 ms before the selection's end: the last 10 ms fade out by design.
        const size_t end = g.size() - size_t(rate / 50);
        // The Dub's noise never stops inside the selection (its own zero runs are a few samples).
        EXPECT_LE(LongestZeroRun(o, 0, end), 8u);
        ExpectOnsetsFollowGuide(g, rate, o, rate);
        // Where the Guide's last second has no speech the output is the Dub's room tone, at its
        // level.
        EXPECT_NEAR(20.0 * std::log10(RmsOf(o, end - size_t(rate) / 2, end) / roomTone), 0.0, 3.0);
        ASSERT_EQ(std::remove(out.c_str()), 0);
    }
    ExpectNothingLeft({"guide-long.wav", "guide.wav", "dub.wav", "dub-long.wav", "tail.wav"});
}

// A range whose end lies far past the file (however many seconds) runs to the file's end.
TEST_F(AlignE2E, RangeEndsPastTheFileMeanItsEnd) {
    const std::string guide = In("guide.wav"), dub = In("dub.wav"), out = In("out.wav");
    ASSERT_TRUE(e2e::Convert(GuideSource(), guide, 44100, 16, "signed-integer", 1));
    ASSERT_TRUE(e2e::Convert(DubSource(), dub, 44100, 16, "signed-integer", 1));
    const CommandResult r = e2e::RunDubsmith(
        {"align", guide, dub, "-o", out, "--quiet", "--guide-range", "0:1e300", "--dub-range", ":1e20"}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    e2e::WavFacts g, o;
    ASSERT_TRUE(e2e::ReadFacts(guide, g));
    ASSERT_TRUE(e2e::ReadFacts(out, o));
    EXPECT_GE(o.samples, g.samples);
    ExpectNothingLeft({"guide.wav", "dub.wav", "out.wav"});
}

// Waypoints, protected blocks and automatic waypoints are accepted; the given marks still give a
// good result.  The automatic ones are proposed, but on this pair they do not: the Dub speaks 26 %
// slower and its pauses move, so its voice blocks drift by more than the finder's fixed expected
// offset allows, and the block matching lags by a block from the third on (Guide "Nobody waved"
// at 3.49 s is proposed onto the Dub's "past the harbour" at 3.54 s).  The accuracy of the
// automatic waypoints is measured on pairs with known maps in tests/align.
TEST_F(AlignE2E, MarksAreAccepted) {
    const int rate = 44100;
    const std::string guide = In("guide.wav"), dub = In("dub.wav"), out = In("out.wav");
    ASSERT_TRUE(e2e::Convert(GuideSource(), guide, rate, 16, "signed-integer", 1));
    ASSERT_TRUE(e2e::Convert(DubSource(), dub, rate, 16, "signed-integer", 1));
    const std::vector<float> g = e2e::ReadChannel(guide, 0);
    const std::vector<float> d = e2e::ReadChannel(dub, 0);
    const std::vector<double> go = e2e::Onsets(g, rate), dubOnsets = e2e::Onsets(d, rate);
    ASSERT_GE(go.size(), 2u);
    ASSERT_GE(dubOnsets.size(), 2u);
    // The first words' onsets pinned to each other; the Dub's lead-in protected.
    const std::string waypoint = std::to_string(go[0]) + ":" + std::to_string(dubOnsets[0]);
    const std::string protect = "0.05:" + std::to_string(std::max(0.1, dubOnsets[0] - 0.2));
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{"--waypoint", waypoint, "--protect", protect},
          std::vector<std::string>{"--auto-waypoints"}}) {
        SCOPED_TRACE(::testing::PrintToString(extra));
        std::vector<std::string> args{"align", guide, dub, "-o", out, "--quiet"};
        args.insert(args.end(), extra.begin(), extra.end());
        const CommandResult r = e2e::RunDubsmith(args, tmp.path());
        ASSERT_EQ(r.status, 0) << r.err;
        if (extra[0] == "--auto-waypoints") {
            EXPECT_NE(r.err.find("waypoints were proposed automatically"), std::string::npos) << r.err;
            EXPECT_GE(e2e::ReadChannel(out, 0).size(), g.size());
        } else {
            ExpectOnsetsFollowGuide(g, rate, e2e::ReadChannel(out, 0), rate);
        }
        ExpectNothingLeft({"guide.wav", "dub.wav", "out.wav"});
    }
}

// Automatic waypoints with --waypoints-out: the count is printed, every waypoint used (the
// given one and the proposed ones) is written as "GUIDE DUB" seconds of the files, in order and
// inside both selections, and the file reads back through --waypoint.
TEST_F(AlignE2E, AutomaticWaypointsAreWrittenInsideTheSelections) {
    const std::string guide = In("guide.wav"), dub = In("dub.wav"), out = In("out.wav"), list = In("w.txt");
    ASSERT_TRUE(e2e::Convert(GuideSource(), guide, 44100, 16, "signed-integer", 1));
    ASSERT_TRUE(e2e::Convert(DubSource(), dub, 44100, 16, "signed-integer", 1));
    e2e::WavFacts gf, df;
    ASSERT_TRUE(e2e::ReadFacts(guide, gf));
    ASSERT_TRUE(e2e::ReadFacts(dub, df));
    const double guideEnd = double(gf.samples) / gf.rate, dubEnd = double(df.samples) / df.rate;
    const double g0 = 0.2, g1 = guideEnd - 0.1, d0 = 0.3, d1 = dubEnd - 0.1;
    const std::string given = "0.25:0.35";  // just inside both selections, before any word
    CommandResult r = e2e::RunDubsmith({"align", guide, dub, "-o", out, "--quiet", "--auto-waypoints",
                                        "--waypoint", given, "--guide-range", std::to_string(g0) + ":" + std::to_string(g1),
                                        "--dub-range", std::to_string(d0) + ":" + std::to_string(d1),
                                        "--waypoints-out", list},
                                       tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("proposed automatically"), std::string::npos) << r.err;
    std::ifstream in(list);
    std::vector<std::pair<double, double>> pairs;
    double g = 0, d = 0;
    while (in >> g >> d) pairs.emplace_back(g, d);
    ASSERT_GE(pairs.size(), 3u) << "the given waypoint and at least two proposals";
    EXPECT_NEAR(pairs[0].first, 0.25, 0.006);
    EXPECT_NEAR(pairs[0].second, 0.35, 0.006);
    for (size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_GE(pairs[i].first, g0 - 1e-6) << i;
        EXPECT_LE(pairs[i].first, g1 + 1e-6) << i;
        EXPECT_GE(pairs[i].second, d0 - 1e-6) << i;
        EXPECT_LE(pairs[i].second, d1 + 1e-6) << i;
        if (i > 0) {
            EXPECT_GT(pairs[i].first, pairs[i - 1].first) << i;
            EXPECT_GT(pairs[i].second, pairs[i - 1].second) << i;
        }
    }
    ExpectNothingLeft({"guide.wav", "dub.wav", "out.wav", "w.txt"});

    // Passed back as --waypoint options, the same waypoints are used and written again.
    std::vector<std::string> args{"align", guide, dub, "-o", out, "--quiet", "--waypoints-out", In("w2.txt"),
                                  "--guide-range", std::to_string(g0) + ":" + std::to_string(g1),
                                  "--dub-range", std::to_string(d0) + ":" + std::to_string(d1)};
    for (const auto& [pg, pd] : pairs) {
        args.push_back("--waypoint");
        args.push_back(std::to_string(pg) + ":" + std::to_string(pd));
    }
    r = e2e::RunDubsmith(args, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream again(In("w2.txt"));
    std::vector<std::pair<double, double>> back;
    while (again >> g >> d) back.emplace_back(g, d);
    ASSERT_EQ(back.size(), pairs.size());
    for (size_t i = 0; i < back.size(); ++i) {
        EXPECT_NEAR(back[i].first, pairs[i].first, 1e-5) << i;
        EXPECT_NEAR(back[i].second, pairs[i].second, 1e-5) << i;
    }
}

// --refine: the path still meets the waypoint exactly and plays the protected block one Dub frame
// per Guide frame; --verbose says what the refinement did.
TEST_F(AlignE2E, RefineKeepsWaypointsAndProtectedBlocks) {
    const int rate = 44100;
    const std::string guide = In("guide.wav"), dub = In("dub.wav"), out = In("out.wav"), path = In("path.txt");
    ASSERT_TRUE(e2e::Convert(GuideSource(), guide, rate, 16, "signed-integer", 1));
    ASSERT_TRUE(e2e::Convert(DubSource(), dub, rate, 16, "signed-integer", 1));
    const std::vector<float> g = e2e::ReadChannel(guide, 0);
    const std::vector<double> go = e2e::Onsets(g, rate), dubOnsets = e2e::Onsets(e2e::ReadChannel(dub, 0), rate);
    ASSERT_GE(go.size(), 3u);
    ASSERT_GE(dubOnsets.size(), 3u);
    const double protectStart = dubOnsets[2] + 0.05, protectEnd = dubOnsets[2] + 0.3;
    const CommandResult r = e2e::RunDubsmith(
        {"align", guide, dub, "-o", out, "--quiet", "--refine", "--verbose", "--path-out", path, "--waypoint",
         std::to_string(go[1]) + ":" + std::to_string(dubOnsets[1]), "--protect",
         std::to_string(protectStart) + ":" + std::to_string(protectEnd)},
        tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("refinement: "), std::string::npos) << r.err;
    ExpectOnsetsFollowGuide(g, rate, e2e::ReadChannel(out, 0), rate);

    std::vector<int> entries;
    {
        std::ifstream listing(path);
        int v = 0;
        while (listing >> v) entries.push_back(v);
    }
    const size_t waypointFrame = size_t(std::lround(go[1] * 100.0));
    ASSERT_LT(waypointFrame, entries.size());
    EXPECT_EQ(std::abs(entries[waypointFrame]) - 1, int(std::lround(dubOnsets[1] * 100.0)));
    const int first = int(std::lround(protectStart * 100.0)), end = int(std::lround(protectEnd * 100.0));
    int heard = 0;
    for (size_t k = 1; k < entries.size(); ++k) {
        const int here = std::abs(entries[k]) - 1;
        if (here > first && here < end) {
            ++heard;
            EXPECT_EQ(here, std::abs(entries[k - 1])) << "Guide frame " << k;  // the previous frame + 1
        }
    }
    EXPECT_EQ(heard, end - first - 1);
}

// --refine from a basic preset: accepted, and on the suite's own pair (whose Dub moves a pause and
// starts 0.5 s later, where the tracer alone is not held to the onsets) the output's words start
// with the Guide's, whatever the preset; --verbose says how the search was bounded.
TEST_F(AlignE2E, RefineFromEveryPresetFollowsTheGuide) {
    const int rate = 44100;
    const std::string guide = In("guide.wav"), dub = In("dub.wav");
    ASSERT_TRUE(e2e::Convert(GuideSource(), guide, rate, 16, "signed-integer", 1));
    ASSERT_TRUE(e2e::Convert(DubSource(), dub, rate, 16, "signed-integer", 1));
    const std::vector<float> g = e2e::ReadChannel(guide, 0);
    for (const char* preset : {"1", "3", "7"}) {
        const std::string out = In(std::string("out") + preset + ".wav");
        const CommandResult r = e2e::RunDubsmith(
            {"align", guide, dub, "-o", out, "--quiet", "--preset", preset, "--refine", "--verbose"}, tmp.path());
        ASSERT_EQ(r.status, 0) << preset << ": " << r.err;
        EXPECT_NE(r.err.find("refinement: global search at"), std::string::npos) << r.err;
        ExpectOnsetsFollowGuide(g, rate, e2e::ReadChannel(out, 0), rate);
    }
    // With the preset's step limit inside words (preset 7 steps at most 2 frames; preset 3 takes
    // its advanced pair's, 8: 3 frames): the words still start with the Guide's.
    for (const auto& [preset, limit] : {std::pair{"7", "2"}, std::pair{"3", "3"}}) {
        const std::string out = In(std::string("limited") + preset + ".wav");
        const CommandResult r = e2e::RunDubsmith({"align", guide, dub, "-o", out, "--quiet", "--preset", preset,
                                                  "--refine", "--refine-slope-limit", "--verbose"},
                                                 tmp.path());
        ASSERT_EQ(r.status, 0) << preset << ": " << r.err;
        EXPECT_NE(r.err.find(std::string("inside words the Dub moves 1/") + limit + " to " + limit), std::string::npos)
            << r.err;
        ExpectOnsetsFollowGuide(g, rate, e2e::ReadChannel(out, 0), rate);
    }
}

// A basic preset (the two-pass tracer) through the program.  On a plain re-take (the same line
// spoken more slowly, pauses where the Guide has them) the output's words start with the Guide's.
// On the suite's own pair, whose Dub moves a pause to another place and starts 0.5 s later, the
// tracer runs to the end but its onsets are only reported: the figures go into the log.
TEST_F(AlignE2E, BasicPresetFollowsAPlainRetake) {
    const int rate = 44100;
    ASSERT_TRUE(e2e::MakeRetakePair(work.path()));
    const std::string guide = In("guide.wav"), dub = In("dub.wav"), out = In("out.wav"), path = In("path.txt");
    ASSERT_TRUE(e2e::Convert(In("retake-guide-src.wav"), guide, rate, 16, "signed-integer", 1));
    ASSERT_TRUE(e2e::Convert(In("retake-dub-src.wav"), dub, rate, 16, "signed-integer", 1));
    for (const char* name : {"retake-guide-speech.wav", "retake-dub-speech.wav", "retake-dub-clean.wav",
                             "retake-dub-noise.wav", "retake-guide-src.wav", "retake-dub-src.wav"})
        std::remove(In(name).c_str());

    const CommandResult r =
        e2e::RunDubsmith({"align", guide, dub, "-o", out, "--preset", "3", "--path-out", path, "--quiet"}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<float> g = e2e::ReadChannel(guide, 0);
    const std::vector<float> o = e2e::ReadChannel(out, 0);
    ExpectOnsetsFollowGuide(g, rate, o, rate);
    std::printf("[ figures  ] preset 3 on the re-take, onset errors (s): %s\n",
                ::testing::PrintToString(e2e::OnsetErrors(e2e::Onsets(g, rate), e2e::Onsets(o, rate))).c_str());
    const std::vector<double> dubErrors =
        e2e::OnsetErrors(e2e::Onsets(g, rate), e2e::Onsets(e2e::ReadChannel(dub, 0), rate));
    EXPECT_GT(*std::max_element(dubErrors.begin(), dubErrors.end()), 0.2);
    // The tracer's path: positive, never decreasing, closed by -1.
    std::ifstream in(path);
    std::vector<long> entries;
    for (long v; in >> v;) entries.push_back(v);
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries.back(), -1);
    for (size_t i = 0; i + 1 < entries.size(); ++i) EXPECT_GT(entries[i], 0) << i;
    for (size_t i = 1; i + 1 < entries.size(); ++i) EXPECT_GE(entries[i], entries[i - 1]) << i;
    ExpectNothingLeft({"guide.wav", "dub.wav", "out.wav", "path.txt"});

    // The suite's pair: a complete run; the onset errors are figures, not a bound.
    ASSERT_TRUE(e2e::Convert(GuideSource(), guide, rate, 16, "signed-integer", 1));
    ASSERT_TRUE(e2e::Convert(DubSource(), dub, rate, 16, "signed-integer", 1));
    const CommandResult s = e2e::RunDubsmith({"align", guide, dub, "-o", out, "--preset", "3", "--quiet"}, tmp.path());
    ASSERT_EQ(s.status, 0) << s.err;
    const std::vector<float> g2 = e2e::ReadChannel(guide, 0);
    const std::vector<double> errors =
        e2e::OnsetErrors(e2e::Onsets(g2, rate), e2e::Onsets(e2e::ReadChannel(out, 0), rate));
    std::printf("[ figures  ] preset 3 on the suite's pair, onset errors (s): %s\n",
                ::testing::PrintToString(errors).c_str());
    ExpectNothingLeft({"guide.wav", "dub.wav", "out.wav", "path.txt"});
}

// Failures of the inputs: the right message, a failure status, no output and no temporary file.
TEST_F(AlignE2E, FailuresLeaveNothingBehind) {
    const std::string guide = In("guide.wav"), dub = In("dub.wav"), out = In("out.wav");
    ASSERT_TRUE(e2e::Convert(GuideSource(), guide, 44100, 16, "signed-integer", 1));
    ASSERT_TRUE(e2e::Convert(DubSource(), dub, 44100, 16, "signed-integer", 1));
    // A Dub whose 'fmt ' chunk is damaged, a pair at a rate the time-domain editor lacks.
    std::vector<uint8_t> bytes = dstest::ReadFileBytes(dub);
    ASSERT_GT(bytes.size(), 44u);
    std::memcpy(&bytes[12], "fmX ", 4);
    dstest::WriteFileBytes(In("damaged.wav"), bytes);
    // 16 kHz takes are aligned through resampled copies; 50 kHz is a rate no editing method supports.
    ASSERT_TRUE(e2e::Convert(GuideSource(), In("guide16k.wav"), 50000, 16, "signed-integer", 1));
    ASSERT_TRUE(e2e::Convert(DubSource(), In("dub16k.wav"), 50000, 16, "signed-integer", 1));
    // Digital silence: nothing to align against.
    ASSERT_TRUE(e2e::Sox({"-D", "-n", "-r", "44100", "-b", "16", "-c", "1", In("silence.wav"), "trim", "0", "3"}));
    const std::vector<std::string> inputs{"guide.wav", "dub.wav", "damaged.wav", "guide16k.wav", "dub16k.wav",
                                          "silence.wav"};

    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"damaged Dub", {"align", guide, In("damaged.wav"), "-o", out}, "cannot read the Dub file"},
        {"missing Guide", {"align", In("nothing.wav"), dub, "-o", out}, "No such file or directory"},
        {"unsupported rate", {"align", In("guide16k.wav"), In("dub16k.wav"), "-o", out},
         "the Dub's sample rate, 50000 Hz, is not supported by the time-domain editing method"},
        {"silent Guide", {"align", In("silence.wav"), dub, "-o", out}, "No signal was detected in the guide audio."},
        {"silent Dub", {"align", guide, In("silence.wav"), "-o", out}, "No signal was detected in the dub audio."},
        {"Dub selection too short", {"align", guide, dub, "-o", out, "--dub-range", "1:1.2"},
         "The selected Dub signal must be longer than 0.25 seconds."},
        {"Guide selection too short", {"align", guide, dub, "-o", out, "--guide-range", "1:1.1"},
         "The selected Guide signal must be longer than 0.25 seconds."},
        {"silent Dub with a basic preset", {"align", guide, In("silence.wav"), "-o", out, "--preset", "3"},
         "No signal was detected in the dub audio."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandResult r = e2e::RunDubsmith(c.args, tmp.path());
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        ExpectNothingLeft(inputs);
        if (std::string(c.name) == "unsupported rate") {
            // The cause is named first and alone: no analysis ran.
            EXPECT_EQ(r.err.find("Cannot find start"), std::string::npos) << r.err;
        }
    }
}

// Usage errors exit 2, print what is wrong, and touch nothing; the inputs are never overwritten.
TEST_F(AlignE2E, UsageErrorsExit2) {
    const std::string guide = In("guide.wav"), dub = In("dub.wav"), out = In("out.wav");
    ASSERT_TRUE(e2e::Convert(GuideSource(), guide, 44100, 16, "signed-integer", 1));
    ASSERT_TRUE(e2e::Convert(DubSource(), dub, 44100, 16, "signed-integer", 1));
    const std::vector<uint8_t> guideBytes = dstest::ReadFileBytes(guide);
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{"align"}, "missing"},
        {{"align", guide, dub}, "-o"},
        {{"align", guide, dub, "-o", guide}, "one of the input files"},
        {{"align", guide, dub, "-o", work.path() + "/./guide.wav"}, "one of the input files"},
        {{"align", guide, dub, "-o", out, "--path-out", dub}, "one of the input files"},
        {{"align", guide, dub, "-o", out, "--preset", "11"}, "--preset"},
        {{"align", guide, dub, "-o", out, "--preset", "x"}, "--preset"},
        {{"align", guide, dub, "-o", out, "--method", "fast"}, "--method"},
        {{"align", guide, dub, "-o", out, "--guide-range", "3:1"}, "--guide-range"},
        {{"align", guide, dub, "-o", out, "--guide-range", "100:"}, "after the end"},
        {{"align", guide, dub, "-o", out, "--preset", "3", "--waypoint", "1:1"}, "advanced preset"},
        {{"align", guide, dub, "-o", out, "--refine=1"}, "takes no value"},
        {{"align", guide, dub, "-o", out, "--refine-slope-limit"}, "needs --refine"},
        {{"align", guide, dub, "-o", out, "--guide-range", "1e20:"}, "after the end"},
        {{"align", guide, dub, "-o", out, "--dub-range", "1e300:1e301"}, "after the end"},
        {{"align", guide, dub, "-o", out, "--waypoint", "1:1", "--waypoint", "2:0.5"}, "cross"},
        {{"align", guide, dub, "-o", out, "--waypoint", "1:50"}, "outside the Dub selection"},
        {{"align", guide, dub, "-o", out, "--protect", "0.5:2", "--waypoint", "1:1"}, "protected block"},
        {{"align", guide, dub, "-o", out, "--frobnicate"}, "unknown option"},
        {{"align", guide, dub, "-o", out, "--waypoints-out", guide}, "one of the input files"},
        {{"align", guide, dub, "-o", out, "--waypoints-out", out}, "name the same file"},
        {{"align", guide, dub, "-o", out, "--preset", "2", "--waypoints-out", In("w.txt")}, "advanced preset"},
        {{"align", guide, dub, "-o", out, "--waypoints-out"}, "needs a value"},
        {{"align", guide, dub, "-o", out, "--keep-tail=yes"}, "takes no value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const CommandResult r = e2e::RunDubsmith(c.args, tmp.path());
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        ExpectNothingLeft({"guide.wav", "dub.wav"});
    }
    EXPECT_EQ(dstest::ReadFileBytes(guide), guideBytes);

    const CommandResult help = e2e::RunDubsmith({"align", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--guide-range"), std::string::npos);
    const CommandResult version = e2e::RunDubsmith({"align", "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.out.find("dubsmith "), std::string::npos);
}

// The command line neither reads nor writes the editor's settings: stored settings that would
// choose the harmonic method and a basic preset change nothing, and the file stays as it was.
TEST_F(AlignE2E, EditorSettingsAreNeitherReadNorWritten) {
    const std::string guide = In("guide.wav"), dub = In("dub.wav"), out = In("out.wav");
    ASSERT_TRUE(e2e::Convert(GuideSource(), guide, 48000, 24, "signed-integer", 1));
    ASSERT_TRUE(e2e::Convert(DubSource(), dub, 48000, 24, "signed-integer", 1));
    TempDir config;
    ASSERT_EQ(dstest::RunCommand({"mkdir", "-p", config.file("com.dubsmith.pro")}).status, 0);
    const std::string prefs = config.file("com.dubsmith.pro/preferences");
    const std::vector<uint8_t> stored{'P', 'r', 'e', 's', 'e', 't', '=', '3', '\n', 'T', 'i', 'm', 'e', 'M', 'o', 'd', '=', '1', '\n'};
    dstest::WriteFileBytes(prefs, stored);

    const CommandResult r = dstest::RunCommand({"env", "TMPDIR=" + tmp.path(), "DUBSMITH_CONFIG_DIR=" + config.path(),
                                               "XDG_CONFIG_HOME=" + config.path(), DUBSMITH_BIN, "align", guide, dub,
                                               "-o", out, "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dstest::ReadFileBytes(prefs), stored);
    EXPECT_EQ(e2e::Entries(config.file("com.dubsmith.pro")), std::vector<std::string>{"preferences"});
    ExpectNothingLeft({"guide.wav", "dub.wav", "out.wav"});
}

// Ctrl-C while the Dub is rendered: exit 130 and nothing left, neither in $TMPDIR nor next to
// the output.  The moment is found by watching $TMPDIR: the render names its Aligned output
// there, a third file of the system's next to its two mono copies.
TEST_F(AlignE2E, InterruptDuringRenderExits130) {
    const std::string out = In("out.wav");
    // About 40 s: the pair repeated, so that the render lasts long enough to be interrupted.
    std::vector<std::string> g{GuideSource()}, d{DubSource()};
    for (int i = 0; i < 6; ++i) {
        g.push_back(GuideSource());
        d.push_back(DubSource());
    }
    g.insert(g.end(), {"-r", "48000", "-b", "24", In("guide-long.wav")});
    d.insert(d.end(), {"-r", "48000", "-b", "24", In("dub-long.wav")});
    ASSERT_TRUE(e2e::Sox(g));
    ASSERT_TRUE(e2e::Sox(d));

    const std::string tmpdir = tmp.path();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("TMPDIR", tmpdir.c_str(), 1);
        const std::string gl = In("guide-long.wav"), dl = In("dub-long.wav");
        execl(DUBSMITH_BIN, DUBSMITH_BIN, "align", gl.c_str(), dl.c_str(), "-o", out.c_str(), "--quiet",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    bool signalled = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (!signalled) {
            int systemFiles = 0;
            for (const std::string& name : e2e::Entries(tmpdir)) systemFiles += name.rfind("VoxmorphPro.", 0) == 0;
            if (systemFiles >= 3) {
                kill(pid, SIGINT);
                signalled = true;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!signalled) kill(pid, SIGKILL), waitpid(pid, &status, 0);
    ASSERT_TRUE(signalled) << "the render was never seen";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    ExpectNothingLeft({"guide-long.wav", "dub-long.wav"});
}

// On a terminal the program shows a progress bar; with --quiet it does not.
TEST_F(AlignE2E, ProgressBarOnATerminal) {
    const std::string guide = In("guide.wav"), dub = In("dub.wav"), out = In("out.wav");
    ASSERT_TRUE(e2e::Convert(GuideSource(), guide, 48000, 24, "signed-integer", 1));
    ASSERT_TRUE(e2e::Convert(DubSource(), dub, 48000, 24, "signed-integer", 1));
    for (bool quiet : {false, true}) {
        int master = -1;
        const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("TMPDIR", tmp.path().c_str(), 1);
            if (quiet)
                execl(DUBSMITH_BIN, DUBSMITH_BIN, "align", guide.c_str(), dub.c_str(), "-o", out.c_str(), "--quiet",
                      static_cast<char*>(nullptr));
            else
                execl(DUBSMITH_BIN, DUBSMITH_BIN, "align", guide.c_str(), dub.c_str(), "-o", out.c_str(),
                      static_cast<char*>(nullptr));
            _exit(127);
        }
        std::string seen;
        char buffer[4096];
        for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) seen.append(buffer, size_t(n));
        close(master);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << seen;
        if (quiet)
            EXPECT_EQ(seen.find('%'), std::string::npos) << seen;
        else
            EXPECT_NE(seen.find('%'), std::string::npos) << "no progress bar: " << seen;
    }
}

}  // namespace

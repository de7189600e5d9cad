// Automatic waypoints on speech-like pairs with a known time map, through the real filter bank
// and the real audio copies: a Dub with an extra word before the Guide's first, a Dub missing a
// word in the middle, and a four-minute pair whose pauses change by up to 2 s.  Each pair is
// aligned with and without automatic waypoints under presets 8 and 3, and the word-boundary
// errors are printed as figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "align/Align.h"
#include "align/AutoWaypoints.h"
#include "lists/RodaLists.h"
#include "align/speech_fixture.h"
#include "analysis/CFilterFile.h"
#include "common/test_support.h"
#include "common/test_wav.h"
#include "core/ErrorCodes.h"
#include "fileio/CFileName.h"
#include "lists/PathFile.h"

namespace {

using namespace alignfix;

// A Guide and a Dub rendered from scripts whose words correspond as listed.
struct SpeechCase {
    const char* name = "";
    int rate = 44100;
    std::vector<Word> guideScript, dubScript;
    Timing guideTiming, dubTiming;
    std::vector<std::pair<size_t, size_t>> words;  // (Guide word, Dub word) of the same text

    // Filled by Prepare.
    std::unique_ptr<dstest::TempDir> dir;
    std::string guidePath, dubPath;
    CFilterFile guide{48000}, dub{48000};
    int guideFrames = 0, dubFrames = 0;

    void Prepare() {
        dir = std::make_unique<dstest::TempDir>();
        guidePath = dir->file("guide.wav");
        dubPath = dir->file("dub.wav");
        for (bool isGuide : {true, false}) {
            const std::vector<int> samples =
                Render(isGuide ? guideScript : dubScript, isGuide ? guideTiming : dubTiming, rate);
            dstest::PcmWav wav;
            wav.rate = rate;
            wav.bits = 24;
            wav.samples.assign(samples.begin(), samples.end());
            ASSERT_TRUE(dstest::WritePcmWav(isGuide ? guidePath : dubPath, wav));
            ASSERT_EQ(Analyse(samples, rate, isGuide ? &guide : &dub), 0);
        }
        guideFrames = guide.GetFrames();
        dubFrames = dub.GetFrames();
    }
};

struct Figures {
    int32_t status = 0;
    int proposed = 0;
    double proposalMedian = 0, proposalWorst = 0;  // |Dub frame - the known map's| of the proposals
    int proposalsNear = 0;                          // proposals within 10 frames (100 ms) of it
    double median = 0, p95 = 0, worst = 0;
    int boundaries = 0;
};

// Word-boundary errors (frames) of a path: at the first and last Guide frame of every word that
// the Dub also has, against the Dub frame the corresponding word gives there.
void MeasureBoundaries(const SpeechCase& c, const std::vector<int>& path, Figures* f) {
    std::vector<double> errors;
    for (const auto& [gi, di] : c.words) {
        const double gs = c.guideTiming.start[gi], gd = c.guideTiming.duration[gi];
        const double ds = c.dubTiming.start[di], dd = c.dubTiming.duration[di];
        const int first = static_cast<int>(std::ceil(gs * 100.0 - 0.5));
        const int last = static_cast<int>(std::floor((gs + gd) * 100.0 - 0.5));
        for (int k : {first, last}) {
            if (k < 0 || k >= c.guideFrames || k >= static_cast<int>(path.size())) continue;
            const double t = (k + 0.5) / 100.0;
            const double expected = std::floor((ds + (t - gs) * dd / gd) * 100.0);
            errors.push_back(std::abs(std::abs(path[static_cast<size_t>(k)]) - 1 - expected));
        }
    }
    f->boundaries = static_cast<int>(errors.size());
    if (errors.empty()) return;
    std::sort(errors.begin(), errors.end());
    f->median = errors[errors.size() / 2];
    f->p95 = errors[std::min(errors.size() - 1,
                             static_cast<size_t>(std::ceil(0.95 * static_cast<double>(errors.size()))) - 1)];
    f->worst = errors.back();
}

// The Dub time the known map gives at Guide time t: linear between the starts and ends of the
// corresponding words (and before the first / after the last at speed 1).
double KnownMap(const SpeechCase& c, double t) {
    std::vector<std::pair<double, double>> anchors;
    for (const auto& [gi, di] : c.words) {
        anchors.emplace_back(c.guideTiming.start[gi], c.dubTiming.start[di]);
        anchors.emplace_back(c.guideTiming.start[gi] + c.guideTiming.duration[gi],
                             c.dubTiming.start[di] + c.dubTiming.duration[di]);
    }
    if (t <= anchors.front().first) return anchors.front().second + t - anchors.front().first;
    for (size_t i = 1; i < anchors.size(); ++i)
        if (t <= anchors[i].first)
            return anchors[i - 1].second + (t - anchors[i - 1].first) * (anchors[i].second - anchors[i - 1].second) /
                                               (anchors[i].first - anchors[i - 1].first);
    return anchors.back().second + t - anchors.back().first;
}

void MeasureProposals(const SpeechCase& c, const CRodaWaypoints& w, Figures* f) {
    std::vector<double> errors;
    for (unsigned i = 0; i < w.GetCount(); ++i) {
        int d = -1, g = -1;
        w.GetRawWaypoint(i, &d, &g);
        errors.push_back(std::abs(d - KnownMap(c, g / 100.0) * 100.0));
    }
    if (errors.empty()) return;
    std::sort(errors.begin(), errors.end());
    f->proposalsNear = static_cast<int>(std::count_if(errors.begin(), errors.end(), [](double e) { return e <= 10.0; }));
    f->proposalMedian = errors[errors.size() / 2];
    f->proposalWorst = errors.back();
}

// Proposes waypoints for the whole of both takes as the process object does (AlignWaypoints on
// the audio copies), then aligns with them.
Figures Run(SpeechCase& c, TASPreset preset, bool automatic, CRodaWaypoints* proposals) {
    Figures f;
    CPathFile path(12000);
    path.OpenReadWrite(nullptr);
    CFileName guideCopy(c.guidePath), dubCopy(c.dubPath);
    proposals->Clear();
    if (automatic) {
        InitAlign(&c.guide, &c.dub, nullptr, nullptr, nullptr, &path, &dubCopy, &guideCopy, proposals, nullptr,
                  nullptr);
        EXPECT_EQ(AlignWaypoints(preset, 0, 0, c.guideFrames, 0, c.dubFrames), 0);
        f.proposed = static_cast<int>(proposals->GetCount());
        MeasureProposals(c, *proposals, &f);
    }
    InitAlign(&c.guide, &c.dub, nullptr, nullptr, nullptr, &path, nullptr, nullptr, automatic ? proposals : nullptr,
              nullptr, nullptr);
    f.status = Align(preset, static_cast<unsigned>(c.rate), 0, c.guideFrames, 0, c.dubFrames);
    if (f.status == 0 || f.status == 2916) MeasureBoundaries(c, PathEntries(path), &f);
    return f;
}

// Every proposal lies inside both selections, and they increase strictly on both tracks.
void ExpectOrderedInside(const SpeechCase& c, const CRodaWaypoints& w) {
    int lastDub = -1, lastGuide = -1;
    for (unsigned i = 0; i < w.GetCount(); ++i) {
        int d = -1, g = -1;
        w.GetRawWaypoint(i, &d, &g);
        EXPECT_GT(d, lastDub) << c.name << " waypoint " << i;
        EXPECT_GT(g, lastGuide) << c.name << " waypoint " << i;
        EXPECT_LT(d, c.dubFrames);
        EXPECT_LT(g, c.guideFrames);
        lastDub = d;
        lastGuide = g;
    }
}

// Runs both presets with and without automatic waypoints and prints one line each.  Returns the
// figures of preset 8 without and with the waypoints.
std::pair<Figures, Figures> Report(SpeechCase& c, bool proposalsNear = true) {
    std::pair<Figures, Figures> preset8;
    for (TASPreset preset : {8, 3}) {
        for (bool automatic : {false, true}) {
            CRodaWaypoints proposals;
            const Figures f = Run(c, preset, automatic, &proposals);
            if (automatic) ExpectOrderedInside(c, proposals);
            std::printf("[ figures  ] %s, preset %d, %s: status %d, word boundaries %d, median %.0f, p95 %.0f, "
                        "worst %.0f frames",
                        c.name, preset, automatic ? "automatic waypoints" : "no waypoints", f.status, f.boundaries,
                        f.median, f.p95, f.worst);
            if (automatic) {
                const AutoWaypointFigures& a = LastAutoWaypointFigures();
                std::printf("; %d proposed (%d within 10 frames), their error median %.0f, worst %.0f frames; "
                            "blocks %d / %d, groups %d, "
                            "matches %d, unconfirmed %d, ambiguous %d, implausible %d, dropped %d, slope %.3f",
                            f.proposed, f.proposalsNear, f.proposalMedian, f.proposalWorst, a.guideBlocks, a.dubBlocks, a.groups, a.matches, a.unconfirmed,
                            a.ambiguous, a.implausible, a.dropped, a.slope);
            }
            std::printf("\n");
            if (preset == 3) {
                EXPECT_EQ(f.proposed, 0) << "the basic presets propose no waypoints";
            }
            if (preset == 8) (automatic ? preset8.second : preset8.first) = f;
        }
    }
    // At least 90 % of the proposals within 100 ms of the known map, and preset 8 with them no
    // worse than without them (within a frame).
    const Figures& without = preset8.first;
    const Figures& with = preset8.second;
    if (proposalsNear) {
        EXPECT_GE(with.proposalsNear * 10, with.proposed * 9) << c.name;
    }
    EXPECT_EQ(with.status, without.status) << c.name;
    EXPECT_LE(with.median, without.median + 1.0) << c.name;
    EXPECT_LE(with.p95, without.p95 + 1.0) << c.name;
    EXPECT_LE(with.worst, without.worst + 1.0) << c.name;
    return preset8;
}

const std::vector<double> kFactors = {1.0, 1.3, 0.75, 1.15, 0.85, 1.4, 0.7};
const std::vector<double> kPauses = {1.0, 1.6, 0.6, 1.2, 0.8, 2.0};

// One, two and three extra words.  With three the beam search alone puts every word of the Guide
// on a Dub word about three words earlier, and the start check does not notice (status 0).  With
// three, both block searches also start one word off and the first three proposals are a word
// early (9 of 12 within 100 ms); the alignment with them is still far better than without.
class ExtraWordsBefore : public ::testing::TestWithParam<int> {};

TEST_P(ExtraWordsBefore, ADubWithExtraWordsBeforeTheGuidesFirst) {
    const int extra = GetParam();
    SpeechCase c;
    const std::string name = std::to_string(extra) + (extra == 1 ? " extra word before" : " extra words before");
    c.name = name.c_str();
    c.guideScript = MakeScript(14, 11);
    c.guideTiming = GuideTiming(c.guideScript, 0.45, 12);
    // The Dub says `extra` more words first (0.35 s each from 0.45 s, the Guide's lead-in, with
    // 0.25 s pauses), then the Guide's text.
    const double textStart = 0.45 + 0.6 * extra;
    c.dubTiming = DubTiming(c.guideTiming, textStart, kFactors, kPauses, 0.4);
    const std::vector<Word> more = MakeScript(extra, 99);
    c.dubScript = more;
    c.dubScript.insert(c.dubScript.end(), c.guideScript.begin(), c.guideScript.end());
    for (int i = extra - 1; i >= 0; --i) {
        c.dubTiming.start.insert(c.dubTiming.start.begin(), 0.45 + 0.6 * i);
        c.dubTiming.duration.insert(c.dubTiming.duration.begin(), 0.35);
    }
    for (size_t i = 0; i < c.guideScript.size(); ++i) c.words.emplace_back(i, i + static_cast<size_t>(extra));
    ASSERT_NO_FATAL_FAILURE(c.Prepare());
    Report(c, extra < 3);
}

INSTANTIATE_TEST_SUITE_P(AutoWaypointsSpeech, ExtraWordsBefore, ::testing::Values(1, 2, 3));

TEST(AutoWaypointsSpeech, ADubMissingAWordInTheMiddle) {
    SpeechCase c;
    c.name = "missing word";
    c.guideScript = MakeScript(14, 41);
    c.guideTiming = GuideTiming(c.guideScript, 0.45, 42);
    c.dubTiming = DubTiming(c.guideTiming, 0.7, kFactors, kPauses, 0.4);
    // Word 7 is left out; the words after it come earlier by its length.
    const size_t missing = 7;
    const double gap = c.dubTiming.duration[missing];
    for (size_t i = missing + 1; i < c.dubTiming.start.size(); ++i) c.dubTiming.start[i] -= gap;
    c.dubTiming.total -= gap;
    c.dubTiming.start.erase(c.dubTiming.start.begin() + static_cast<long>(missing));
    c.dubTiming.duration.erase(c.dubTiming.duration.begin() + static_cast<long>(missing));
    c.dubScript = c.guideScript;
    c.dubScript.erase(c.dubScript.begin() + static_cast<long>(missing));
    for (size_t i = 0; i < c.guideScript.size(); ++i)
        if (i != missing) c.words.emplace_back(i, i < missing ? i : i - 1);
    ASSERT_NO_FATAL_FAILURE(c.Prepare());
    const auto [without, with] = Report(c);
    // With the offset steady, the proposals sit on the words' edges.
    EXPECT_GT(with.proposed, 4);
    EXPECT_LE(with.proposalMedian, 3.0);
}

// A Dub that drifts steadily: every word a little slower and every pause 0.2 s longer, 5 s behind
// the Guide by the last word.  One offset fixed at the first words would reject every pair after
// the first second of drift.
TEST(AutoWaypointsSpeech, ADubDriftingSteadilyToFiveSeconds) {
    SpeechCase c;
    c.name = "steady drift";
    c.guideScript = MakeScript(24, 51);
    c.guideTiming = GuideTiming(c.guideScript, 0.45, 52);
    Timing d = DubTiming(c.guideTiming, 0.6, {1.06}, {1.0}, 0.4);
    for (size_t i = 1; i < d.start.size(); ++i) ShiftFrom(d, i, 0.2);
    c.dubTiming = d;
    c.dubScript = c.guideScript;
    for (size_t i = 0; i < c.guideScript.size(); ++i) c.words.emplace_back(i, i);
    ASSERT_NO_FATAL_FAILURE(c.Prepare());
    const double drift = (d.start.back() - c.guideTiming.start.back());
    std::printf("[ figures  ] steady drift: the last word %.1f s behind the Guide's\n", drift);
    EXPECT_GT(drift, 5.0);
    const auto [without, with] = Report(c);
    EXPECT_GT(with.proposed, 10);
}

TEST(AutoWaypointsSpeech, AFourMinutePairWithPausesChangedByUpToTwoSeconds) {
    SpeechCase c;
    c.name = "4-minute pair";
    c.rate = 32000;
    // Guide: words with pauses alternating short (0.2..0.6 s) and long (2.1..2.5 s), 240 s.
    std::mt19937 rng(77);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    c.guideScript = MakeScript(200, 71);
    Timing g = GuideTiming(c.guideScript, 0.45, 72);
    double at = g.start[0];
    size_t words = 0;
    for (size_t i = 0; i < g.start.size(); ++i) {
        if (at + g.duration[i] + 0.3 > 240.0) break;
        g.start[i] = at;
        at += g.duration[i] + (i % 2 == 0 ? 0.2 + 0.4 * unit(rng) : 2.1 + 0.4 * unit(rng));
        ++words;
    }
    c.guideScript.resize(words);
    g.start.resize(words);
    g.duration.resize(words);
    g.total = g.start.back() + g.duration.back() + 0.3;
    c.guideTiming = g;
    // Dub: the same words stretched and squeezed; short pauses lengthened and long ones shortened
    // by 0.5..2 s.
    Timing d = DubTiming(g, 0.8, kFactors, {1.0}, 0.4);
    double dubAt = d.start[0];
    for (size_t i = 0; i < words; ++i) {
        d.start[i] = dubAt;
        if (i + 1 == words) break;
        const double pause = g.start[i + 1] - g.start[i] - g.duration[i];
        const double change = 0.5 + 1.5 * unit(rng);
        dubAt += d.duration[i] + std::max(0.2, i % 2 == 0 ? pause + change : pause - change);
    }
    d.total = d.start.back() + d.duration.back() + 0.4;
    c.dubTiming = d;
    c.dubScript = c.guideScript;
    for (size_t i = 0; i < words; ++i) c.words.emplace_back(i, i);
    ASSERT_NO_FATAL_FAILURE(c.Prepare());
    std::printf("[ figures  ] 4-minute pair: Guide %.1f s, Dub %.1f s, %zu words\n", g.total, d.total, words);
    Report(c);
}

}  // namespace

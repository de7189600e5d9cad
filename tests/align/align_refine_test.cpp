// The refinement pass on known-time-map pairs: harder cases than the beam-search tests (long
// pauses changed by seconds, breaths before words, a noisy reverberant Guide, a Dub two words late
// at its start, a different voice), each aligned with preset 8 and then refined; and the
// constraints the pass must keep (waypoints met exactly, protected Dub frames not warped).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "align/Align.h"
#include "align/PathRefiner.h"
#include "lists/RodaLists.h"
#include "align/Tas.h"
#include "align/speech_fixture.h"
#include "analysis/CFilterFile.h"
#include "lists/PathFile.h"

namespace {

using namespace alignfix;

// One pair of the table: how its Guide and Dub timings and signals are made.
struct PairRecipe {
    const char* name;
    int rate;
    int words;
    uint32_t seed;
    std::function<void(Timing& guide, Timing& dub)> timing;             // after the default timings
    std::function<void(std::vector<int>& guide, std::vector<int>& dub, int rate, const Timing& guideTiming,
                       const Timing& dubTiming)>
        signals;  // may be empty
};

struct RefinePair {
    std::string name;
    int rate = 44100;
    std::vector<Word> script;
    Timing guideTiming, dubTiming;
    std::vector<float> guideSamples, dubSamples;
    CFilterFile guide, dub;
    int guideFrames = 0, dubFrames = 0;
    std::vector<int> presetPath;            // preset 8's path
    std::vector<uint8_t> dubSilent;        // its Dub silence flags
    int32_t alignStatus = -1;
};

std::vector<float> ToFloat(const std::vector<int>& samples) {
    std::vector<float> f(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) f[i] = static_cast<float>(samples[i] / 8388608.0);
    return f;
}

std::unique_ptr<RefinePair> Build(const PairRecipe& r) {
    auto pair = std::make_unique<RefinePair>();
    pair->name = r.name;
    pair->rate = r.rate;
    pair->script = MakeScript(r.words, r.seed);
    pair->guideTiming = GuideTiming(pair->script, 0.45, r.seed + 1);
    pair->dubTiming = DubTiming(pair->guideTiming, 0.8, {1.0, 1.25, 0.8, 1.15, 0.85, 1.35, 0.75},
                                {1.0, 1.5, 0.7, 1.2, 0.8, 1.8}, 0.4);
    if (r.timing) r.timing(pair->guideTiming, pair->dubTiming);
    std::vector<int> g = Render(pair->script, pair->guideTiming, r.rate);
    std::vector<int> d = Render(pair->script, pair->dubTiming, r.rate);
    if (r.signals) r.signals(g, d, r.rate, pair->guideTiming, pair->dubTiming);
    EXPECT_EQ(Analyse(g, r.rate, &pair->guide), 0);
    EXPECT_EQ(Analyse(d, r.rate, &pair->dub), 0);
    pair->guideFrames = pair->guide.GetFrames();
    pair->dubFrames = pair->dub.GetFrames();
    pair->guideSamples = ToFloat(g);
    pair->dubSamples = ToFloat(d);

    CPathFile path(12000);
    path.OpenReadWrite(nullptr);
    InitAlign(&pair->guide, &pair->dub, nullptr, nullptr, nullptr, &path, nullptr, nullptr, nullptr, nullptr, nullptr);
    pair->alignStatus = Align(8, static_cast<unsigned>(r.rate), 0, pair->guideFrames, 0, pair->dubFrames);
    pair->presetPath = PathEntries(path);
    pair->dubSilent = LastRodaDubSilence();
    return pair;
}

// Each word's last `seconds` (at most 40 % of it) decay by 45 dB, evenly in dB, to its end: a soft
// word end whose quiet part lies below the bands' floor.
void FadeWordEnds(std::vector<int>& samples, int rate, const Timing& t, double seconds) {
    for (size_t w = 0; w < t.start.size(); ++w) {
        const double fade = std::min(seconds, 0.4 * t.duration[w]), end = t.start[w] + t.duration[w];
        const long first = std::lround((end - fade) * rate), last = std::lround(end * rate);
        for (long i = std::max(0L, first); i < std::min(long(samples.size()), last); ++i) {
            const double db = -45.0 * double(i - first) / double(last - first);
            samples[size_t(i)] = int(std::lround(samples[size_t(i)] * std::pow(10.0, db / 20.0)));
        }
    }
}

// Each word's last `seconds` (at most 40 % of it) an aperiodic tail: the voice drops 22 dB within
// 10 ms and fades out over the next 50 ms while noise takes over, 26 dB under the word's level and
// falling 8 dB to the word's end (a word ending in a soft fricative or an aspirated release, its
// last loud voiced frame a few frames before the noise alone).
void AperiodicWordTails(std::vector<int>& samples, int rate, const Timing& t, double seconds, uint32_t seed) {
    uint32_t state = seed * 2654435761u + 1u;
    const auto uniform = [&state] {
        state = state * 1664525u + 1013904223u;
        return double(state >> 8) / double(1u << 24) * 2.0 - 1.0;
    };
    for (size_t w = 0; w < t.start.size(); ++w) {
        const double tail = std::min(seconds, 0.4 * t.duration[w]), end = t.start[w] + t.duration[w];
        const long first = std::lround((end - tail) * rate);
        const long last = std::min(long(samples.size()), std::lround(end * rate));
        const long from = std::max(0L, std::lround(t.start[w] * rate));
        double energy = 0;
        for (long i = from; i < first; ++i) energy += double(samples[size_t(i)]) * samples[size_t(i)];
        const double rms = std::sqrt(energy / double(std::max(1L, first - from)));
        const long drop = std::lround(0.01 * rate), fade = std::lround(0.06 * rate);
        for (long i = std::max(0L, first); i < last; ++i) {
            const double x = double(i - first);
            const double voiceDb =
                i - first < drop ? -22.0 * x / double(drop) : -22.0 - 18.0 * (x - double(drop)) / double(fade - drop);
            const double voice = i - first < fade ? std::pow(10.0, voiceDb / 20.0) : 0.0;
            const double noiseDb = -26.0 - 8.0 * double(i - first) / double(last - first);
            const double noise = rms * std::pow(10.0, noiseDb / 20.0) * std::sqrt(3.0) * uniform();
            samples[size_t(i)] = int(std::lround(samples[size_t(i)] * voice + noise));
        }
    }
}

// Words 2, 4, 6, 8 and 10 follow the word before them across a stop's closure only (`closure`
// seconds), and open with its release: a burst, then `aspiration` seconds of noise at `levelDb`
// under the word's own level, then the word's voice.
void CloseUpTo(Timing& t, double closure) {
    for (size_t w = 2; w < t.start.size(); w += 2)
        ShiftFrom(t, w, t.start[w - 1] + t.duration[w - 1] + closure - t.start[w]);
}

void AspiratedOnsets(std::vector<int>& samples, int rate, const Timing& t, double aspiration, double levelDb,
                     uint32_t seed) {
    uint32_t state = seed * 2654435761u + 1u;
    const auto uniform = [&state] {
        state = state * 1664525u + 1013904223u;
        return double(state >> 8) / double(1u << 24) * 2.0 - 1.0;
    };
    for (size_t w = 2; w < t.start.size(); w += 2) {
        const long first = std::lround(t.start[w] * rate);
        const long last = std::min(long(samples.size()), std::lround((t.start[w] + t.duration[w]) * rate));
        const long voice = std::min(last, first + std::lround(aspiration * rate));
        double energy = 0;
        for (long i = voice; i < last; ++i) energy += double(samples[size_t(i)]) * samples[size_t(i)];
        const double rms = std::sqrt(energy / double(std::max(1L, last - voice)));
        const long burst = std::lround(0.008 * rate);
        double previous = 0;
        for (long i = first; i < voice; ++i) {
            // High-passed noise (a first difference): an aspiration's hiss.
            const double x = uniform(), hiss = x - previous;
            previous = x;
            const double db = i - first < burst ? -6.0 : levelDb;
            samples[size_t(i)] = int(std::lround(rms * std::pow(10.0, db / 20.0) * std::sqrt(1.5) * hiss));
        }
    }
}

const std::vector<PairRecipe>& Recipes() {
    static const std::vector<PairRecipe> recipes = {
        {"stretched words", 44100, 14, 11, nullptr, nullptr},
        {"long pauses", 44100, 12, 31,
         [](Timing& g, Timing& d) {
             // Two long Guide pauses; in the Dub one grows by 2 s, one shrinks by 1.2 s, two short
             // pauses grow by 0.5 and 0.8 s.
             ShiftFrom(g, 3, 1.0);
             ShiftFrom(g, 7, 1.5);
             d = DubTiming(g, 0.8, {1.0, 1.2, 0.85}, {1.0}, 0.4);
             ShiftFrom(d, 3, 2.0);
             ShiftFrom(d, 5, 0.8);
             ShiftFrom(d, 7, -1.2);
             ShiftFrom(d, 10, 0.5);
         },
         nullptr},
        {"breaths", 44100, 12, 41,
         [](Timing& g, Timing& d) {
             for (size_t w : {2u, 4u, 6u, 9u, 11u}) InsertBreath(d, w, 0.3 + 0.02 * w, 0.08);
             InsertBreath(g, 6, 0.3, 0.1);
         },
         nullptr},
        {"noisy reverberant guide", 96000, 12, 51, nullptr,
         [](std::vector<int>& g, std::vector<int>&, int rate, const Timing&, const Timing&) {
             AddRoom(g, rate, 0.6, 0.5, 50.0, 0.002, 0.003, 5);
         }},
        {"dub two words late", 44100, 12, 61,
         [](Timing& g, Timing& d) {
             // The Dub starts two words late and catches up over its first pauses.
             const double late = g.start[2] - g.start[0];
             d = DubTiming(g, 0.45 + late, {1.0, 1.1, 0.9}, {0.35, 0.35, 0.35, 0.35, 0.35, 0.35, 1.0, 1.0, 1.0, 1.0, 1.0},
                           0.4);
         },
         nullptr},
        {"different voice", 48000, 12, 71,
         [](Timing&, Timing& d) {
             d.f0Scale = 1.7;
             d.formantScale = 1.17;
         },
         nullptr},
        {"quiet reverberant guide", 48000, 12, 91,
         [](Timing& g, Timing& d) { g.noiseRms = d.noiseRms = 0.00005; },
         [](std::vector<int>& g, std::vector<int>&, int rate, const Timing&, const Timing&) {
             AddRoom(g, rate, 1.2, 0.8, 50.0, 0.0, 0.00005, 9);
         }},
        // Other voices at other rates: an octave higher (formants 18 % higher), and a lower voice.
        {"an octave higher and retimed", 48000, 14, 101,
         [](Timing& g, Timing& d) {
             d = DubTiming(g, 0.6, {1.25, 0.8, 1.1, 0.9, 1.3}, {1.0, 0.7, 1.4}, 0.4);
             d.f0Scale = 2.0;
             d.formantScale = 1.18;
         },
         nullptr},
        {"a lower voice retimed", 44100, 14, 111,
         [](Timing& g, Timing& d) {
             d = DubTiming(g, 0.5, {0.85, 1.2, 1.0, 1.3}, {1.2, 0.8}, 0.4);
             d.f0Scale = 0.55;
             d.formantScale = 0.86;
         },
         nullptr},
        {"aperiodic word tails", 44100, 12, 121,
         [](Timing& g, Timing& d) { g.noiseRms = d.noiseRms = 0.00005; },
         [](std::vector<int>& g, std::vector<int>& d, int rate, const Timing& gt, const Timing& dt) {
             AperiodicWordTails(g, rate, gt, 0.15, 5);
             AperiodicWordTails(d, rate, dt, 0.2, 6);
         }},
        {"aspirated stops", 44100, 12, 131,
         [](Timing& g, Timing& d) {
             // The Guide's closures last 15 ms, the Dub's 35 ms; the Dub's room is noisier.
             g.noiseRms = 0.00005;
             d.noiseRms = 0.0006;
             CloseUpTo(g, 0.015);
             CloseUpTo(d, 0.035);
         },
         [](std::vector<int>& g, std::vector<int>& d, int rate, const Timing& gt, const Timing& dt) {
             // The Guide aspirates loudly and briefly, the Dub weakly (near its noise) and long.
             AspiratedOnsets(g, rate, gt, 0.035, -10.0, 7);
             AspiratedOnsets(d, rate, dt, 0.08, -34.0, 8);
         }},
        {"another voice fading", 48000, 12, 81,
         [](Timing& g, Timing& d) {
             // Quiet rooms: the decays are heard down to 45 dB.
             g.noiseRms = d.noiseRms = 0.00005;
             d.f0Scale = 1.6;
             d.formantScale = 1.15;
         },
         [](std::vector<int>& g, std::vector<int>& d, int rate, const Timing& gt, const Timing& dt) {
             FadeWordEnds(g, rate, gt, 0.1);
             FadeWordEnds(d, rate, dt, 0.25);
         }},
    };
    return recipes;
}

RefinePair& PairNamed(const std::string& name) {
    static std::map<std::string, std::unique_ptr<RefinePair>> built;
    auto& slot = built[name];
    if (!slot)
        for (const PairRecipe& r : Recipes())
            if (name == r.name) slot = Build(r);
    return *slot;
}

std::vector<int> Refined(RefinePair& pair, const refine::RefineConstraints& constraints = {},
                         refine::RefineReport* report = nullptr, int32_t* status = nullptr,
                         const refine::RefineSettings& settings = {}) {
    std::vector<int> out;
    const int32_t s = refine::RefineWarpPath(pair.guideSamples, pair.rate, pair.dubSamples, pair.rate,
                                             pair.guideFrames, pair.dubFrames, pair.presetPath, pair.dubSilent,
                                             constraints, settings, &out, report);
    if (status) *status = s;
    return out;
}

void Print(const char* label, const std::string& name, const BoundaryFigures& f) {
    std::printf("[ figures  ] %-24s %-8s median %5.1f ms, p95 %6.1f ms, worst %6.1f ms, within 20 ms %5.1f %%, "
                "within 50 ms %5.1f %% (%d boundaries)\n",
                name.c_str(), label, f.median, f.p95, f.worst, f.within20, f.within50, f.count);
}

class RefineFixtures : public ::testing::TestWithParam<std::string> {};

// The refined path is a warp path of the usual form and never worse than preset 8's by more than
// a frame (10 ms) in median, 95th percentile or worst boundary error.
TEST_P(RefineFixtures, NeverWorseThanThePresetPath) {
    RefinePair& pair = PairNamed(GetParam());
    ASSERT_TRUE(pair.alignStatus == 0 || pair.alignStatus == 2916) << pair.alignStatus;
    refine::RefineReport report;
    int32_t status = -1;
    const std::vector<int> path = Refined(pair, {}, &report, &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(report.refined);
    ASSERT_GE(static_cast<int>(path.size()), pair.guideFrames);
    for (size_t k = 1; k < path.size(); ++k) ASSERT_GE(std::abs(path[k]), std::abs(path[k - 1])) << k;
    EXPECT_GE(std::abs(path.front()), 1);
    EXPECT_EQ(std::abs(path.back()), pair.dubFrames);
    for (size_t k = static_cast<size_t>(pair.guideFrames); k < path.size(); ++k) EXPECT_GT(path[k], 0);

    const BoundaryFigures before =
        SummariseBoundaries(BoundaryErrorsMs(pair.presetPath, pair.guideTiming, pair.dubTiming, pair.guideFrames));
    const BoundaryFigures after =
        SummariseBoundaries(BoundaryErrorsMs(path, pair.guideTiming, pair.dubTiming, pair.guideFrames));
    Print("preset 8", pair.name, before);
    Print("refined", pair.name, after);
    std::printf("[ figures  ] %-24s %s\n", pair.name.c_str(), report.note.c_str());
    EXPECT_LE(after.median, before.median + 10.0);
    EXPECT_LE(after.p95, before.p95 + 10.0);
    EXPECT_LE(after.worst, before.worst + 10.0);
}

INSTANTIATE_TEST_SUITE_P(Refine, RefineFixtures,
                         ::testing::Values("stretched words", "long pauses", "breaths", "noisy reverberant guide",
                                           "dub two words late", "different voice",
                                           "quiet reverberant guide", "an octave higher and retimed",
                                           "a lower voice retimed"),
                         [](const auto& info) {
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), ' ', '_');
                             return n;
                         });

// Breaths before words and pauses changed by seconds: every refined boundary within 50 ms.
TEST(Refine, BreathsAndLongPausesStayUnder50Ms) {
    for (const char* name : {"breaths", "long pauses"}) {
        RefinePair& pair = PairNamed(name);
        const std::vector<int> path = Refined(pair);
        const BoundaryFigures f = SummariseBoundaries(BoundaryErrorsMs(path, pair.guideTiming, pair.dubTiming,
                                                                       pair.guideFrames));
        EXPECT_LT(f.worst, 50.0) << name;
    }
}

// All boundaries of all pairs together.
TEST(Refine, FiguresOverAllPairs) {
    std::vector<double> before, after;
    for (const PairRecipe& r : Recipes()) {
        RefinePair& pair = PairNamed(r.name);
        const std::vector<int> path = Refined(pair);
        for (double e : BoundaryErrorsMs(pair.presetPath, pair.guideTiming, pair.dubTiming, pair.guideFrames))
            before.push_back(e);
        for (double e : BoundaryErrorsMs(path, pair.guideTiming, pair.dubTiming, pair.guideFrames)) after.push_back(e);
    }
    const BoundaryFigures b = SummariseBoundaries(before), a = SummariseBoundaries(after);
    Print("preset 8", "all pairs", b);
    Print("refined", "all pairs", a);
    EXPECT_GE(a.within20, b.within20);
    EXPECT_GE(a.within50, b.within50);
}

// The pair's boundary figures refined with the default settings and with `without` (a feature
// switched off), both printed beside preset 8's.
std::pair<BoundaryFigures, BoundaryFigures> WithAndWithout(RefinePair& pair, const refine::RefineSettings& without,
                                                           const char* withName, const char* withoutName) {
    const auto figures = [&](const std::vector<int>& path) {
        return SummariseBoundaries(BoundaryErrorsMs(path, pair.guideTiming, pair.dubTiming, pair.guideFrames));
    };
    const BoundaryFigures on = figures(Refined(pair));
    const BoundaryFigures off = figures(Refined(pair, {}, nullptr, nullptr, without));
    Print("preset 8", pair.name, figures(pair.presetPath));
    Print(withName, pair.name, on);
    Print(withoutName, pair.name, off);
    return {on, off};
}

// Soft word ends of another voice in quiet rooms, the Dub's decays 2.5 times as long as the
// Guide's: the broadband level follows each word's decay below the bands' floor, so more word
// ends meet where the Guide's do than without it (preset 8's figures printed beside them).
TEST(Refine, FadingWordEndsOfAnotherVoiceEndTogether) {
    refine::RefineSettings noLevel;
    noLevel.levelWeight = 0.0f;
    const auto [with, without] = WithAndWithout(PairNamed("another voice fading"), noLevel, "level", "no level");
    EXPECT_GT(with.within20, without.within20);
    EXPECT_LT(with.p95, without.p95);
    EXPECT_LE(with.worst, without.worst);
}

// A stop's release and aspiration, loud and brief in the Guide, weak (near the room's noise) and
// long in the Dub after a longer closure: the frames right after a release in both takes are
// compared at half their distance, so the word opening there is found at the Dub's release, not
// at its voice's onset (the figures without it printed beside).
TEST(Refine, AWeakAspirationAfterAStopIsHeard) {
    refine::RefineSettings plain;
    plain.releaseDistanceFactor = 1.0f;
    const auto [with, without] = WithAndWithout(PairNamed("aspirated stops"), plain, "release", "plain");
    EXPECT_GE(with.within20, without.within20);
    EXPECT_GT(with.within50, without.within50);
    EXPECT_LE(with.worst, without.worst);
}

// Words that end in a quiet aperiodic tail after their voice has faded: the tails are part of the
// words in both takes, not breaths (which would be taken as silence in one take while the other's
// tail carries sound), so the word ends meet; the breaths of the breaths pair are still found.
TEST(Refine, AWordsAperiodicTailIsNoBreath) {
    RefinePair& pair = PairNamed("aperiodic word tails");
    refine::RefineReport report;
    const std::vector<int> path = Refined(pair, {}, &report);
    EXPECT_EQ(report.breathFrames[0], 0);
    EXPECT_EQ(report.breathFrames[1], 0);
    const BoundaryFigures f =
        SummariseBoundaries(BoundaryErrorsMs(path, pair.guideTiming, pair.dubTiming, pair.guideFrames));
    Print("refined", pair.name, f);
    EXPECT_LE(f.worst, 30.0);

    refine::RefineReport breaths;
    Refined(PairNamed("breaths"), {}, &breaths);
    EXPECT_GT(breaths.breathFrames[1], 5 * 8);
    EXPECT_GT(breaths.breathFrames[0], 8);
}

// A reverberant Guide in a quiet room is found so (a dry pair is not), and its bands' floor nearer
// its speech lets the words end where their direct sound does: the word edges as good or better
// than with the usual floor.
TEST(Refine, AReverberantTakeIsFoundAndItsWordsEndWithTheirDirectSound) {
    RefinePair& pair = PairNamed("quiet reverberant guide");
    refine::RefineReport report;
    const BoundaryFigures with = SummariseBoundaries(
        BoundaryErrorsMs(Refined(pair, {}, &report), pair.guideTiming, pair.dubTiming, pair.guideFrames));
    EXPECT_TRUE(report.reverberant[0]);
    EXPECT_FALSE(report.reverberant[1]);
    EXPECT_NE(report.note.find("the Guide reverberant"), std::string::npos) << report.note;
    refine::RefineSettings never;
    never.reverbDecaySeconds = 0;
    const BoundaryFigures without = SummariseBoundaries(BoundaryErrorsMs(
        Refined(pair, {}, nullptr, nullptr, never), pair.guideTiming, pair.dubTiming, pair.guideFrames));
    Print("preset 8", pair.name,
          SummariseBoundaries(BoundaryErrorsMs(pair.presetPath, pair.guideTiming, pair.dubTiming, pair.guideFrames)));
    Print("reverb", pair.name, with);
    Print("usual", pair.name, without);
    EXPECT_GE(with.within20, without.within20);
    EXPECT_LE(with.p95, without.p95);

    refine::RefineReport dry;
    Refined(PairNamed("stretched words"), {}, &dry);
    EXPECT_FALSE(dry.reverberant[0]);
    EXPECT_FALSE(dry.reverberant[1]);
}

// Waypoints are met exactly, even one placed 25 frames off the true map; a protected Dub block is
// played one frame per Guide frame from its first frame to its last.
TEST(Refine, WaypointsAreMetExactlyAndProtectedFramesAreNotWarped) {
    RefinePair& pair = PairNamed("stretched words");
    const auto truth = [&](int g) {
        return static_cast<int>(std::floor(MapGuideToDub(pair.guideTiming, pair.dubTiming, (g + 0.5) / 100.0) * 100.0));
    };
    const int g1 = static_cast<int>((pair.guideTiming.start[2] + 0.5 * pair.guideTiming.duration[2]) * 100);
    const int g2 = static_cast<int>((pair.guideTiming.start[9] + 0.3 * pair.guideTiming.duration[9]) * 100);
    // The Dub's stretched word 5 (factor 1.35), protected from inside its edges.
    const int first = static_cast<int>(pair.dubTiming.start[5] * 100) + 5;
    const int end = static_cast<int>((pair.dubTiming.start[5] + pair.dubTiming.duration[5]) * 100) - 5;
    refine::RefineConstraints constraints;
    // Any order; one at the first Guide frame and one at the last, far from where the path would go.
    constraints.waypoints = {{g2, truth(g2) - 8}, {g1, truth(g1) + 25}, {0, 30}, {pair.guideFrames - 1, pair.dubFrames - 40}};
    constraints.protectedSpans = {{first, end}};
    // The same with the preset's step limit inside words (preset 8: 3 frames).
    for (int maxStep : {0, 3}) {
        SCOPED_TRACE(maxStep);
        refine::RefineSettings settings;
        settings.maxStep = maxStep;
        refine::RefineReport report;
        int32_t status = -1;
        const std::vector<int> path = Refined(pair, constraints, &report, &status, settings);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(report.waypointsMet, 4);
        EXPECT_EQ(report.waypointsDropped, 0);
        EXPECT_EQ(std::abs(path.front()) - 1, 30);
        EXPECT_EQ(std::abs(path[static_cast<size_t>(pair.guideFrames - 1)]) - 1, pair.dubFrames - 40);
        EXPECT_EQ(std::abs(path[static_cast<size_t>(g1)]) - 1, truth(g1) + 25);
        EXPECT_EQ(std::abs(path[static_cast<size_t>(g2)]) - 1, truth(g2) - 8);
        std::vector<int> heard;  // Guide frames, in order, that hear a protected Dub frame
        for (int k = 0; k < pair.guideFrames; ++k) {
            const int here = std::abs(path[static_cast<size_t>(k)]) - 1;
            if (here >= first && here < end) heard.push_back(k);
        }
        ASSERT_EQ(static_cast<int>(heard.size()), end - first);
        for (size_t i = 0; i < heard.size(); ++i) {
            EXPECT_EQ(heard[i], heard[0] + static_cast<int>(i));
            EXPECT_EQ(std::abs(path[static_cast<size_t>(heard[i])]) - 1, first + static_cast<int>(i));
        }
    }
}

// Waypoints that cannot be honoured together or lie outside the selections are dropped and
// counted; the rest is met.  Inputs that do not fit give kStatusRefineFailed and no path.
TEST(Refine, UnusableWaypointsAreDroppedAndBadInputsFail) {
    RefinePair& pair = PairNamed("stretched words");
    refine::RefineConstraints constraints;
    constraints.waypoints = {{300, 400}, {500, 350}, {-3, 10}, {pair.guideFrames + 5, 10}, {200, pair.dubFrames}};
    refine::RefineReport report;
    int32_t status = -1;
    const std::vector<int> path = Refined(pair, constraints, &report, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(report.waypointsMet, 1);
    EXPECT_EQ(report.waypointsDropped, 4);
    EXPECT_EQ(std::abs(path[300]) - 1, 400);

    std::vector<int> out{7};
    const std::vector<float> none;
    EXPECT_EQ(refine::RefineWarpPath(none, pair.rate, pair.dubSamples, pair.rate, pair.guideFrames, pair.dubFrames,
                                     pair.presetPath, pair.dubSilent, {}, {}, &out, nullptr),
              kStatusRefineFailed);
    EXPECT_EQ(refine::RefineWarpPath(pair.guideSamples, pair.rate, pair.dubSamples, pair.rate, pair.guideFrames,
                                     pair.dubFrames, {}, pair.dubSilent, {}, {}, &out, nullptr),
              kStatusRefineFailed);
    // A Dub protected from end to end is played one frame per Guide frame, so a waypoint that asks
    // for a jump has no path.
    refine::RefineConstraints impossible;
    impossible.protectedSpans = {{0, pair.dubFrames}};
    impossible.waypoints = {{100, 400}};
    EXPECT_EQ(refine::RefineWarpPath(pair.guideSamples, pair.rate, pair.dubSamples, pair.rate, pair.guideFrames,
                                     pair.dubFrames, pair.presetPath, pair.dubSilent, impossible, {}, &out, nullptr),
              kStatusRefineFailed);
}

// Automatic waypoints are proposals: one that no path can meet with the protected blocks, or one
// far from the words, is dropped with a note (never a failure); one close to the words is met
// exactly, like the user's.
TEST(Refine, AutomaticWaypointsItCannotMeetAreDroppedWithANote) {
    RefinePair& pair = PairNamed("stretched words");
    const auto truth = [&](int g) {
        return static_cast<int>(std::floor(MapGuideToDub(pair.guideTiming, pair.dubTiming, (g + 0.5) / 100.0) * 100.0));
    };
    const int g1 = static_cast<int>((pair.guideTiming.start[3] + 0.5 * pair.guideTiming.duration[3]) * 100);
    const int g2 = static_cast<int>((pair.guideTiming.start[8] + 0.5 * pair.guideTiming.duration[8]) * 100);
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> waypoints;
        std::vector<uint8_t> automatic;
        std::vector<std::pair<int, int>> protectedSpans;
        int met, unmet, offWords;
    };
    const std::vector<Case> cases = {
        // The whole Dub protected: a waypoint asking for a jump has no path.
        {"no path", {{100, 400}}, {1}, {{0, pair.dubFrames}}, 0, 1, 0},
        // 1.5 s from where the words are.
        {"far from the words", {{g1, truth(g1) + 150}, {g2, truth(g2) + 2}}, {1, 1}, {}, 1, 0, 1},
        // 0.4 s off (a proposal on a reverberant Guide was 0.51 s off and forced a word 0.3 s wrong).
        {"0.4 s from the words", {{g1, truth(g1) - 40}, {g2, truth(g2) + 2}}, {1, 1}, {}, 1, 0, 1},
        // 0.2 s off: close enough to be met.
        {"near the words", {{g1, truth(g1) + 20}}, {1}, {}, 1, 0, 0},
        // The same far waypoint from the user: met.
        {"the user's", {{g1, truth(g1) + 150}}, {0}, {}, 1, 0, 0},
    };
    for (const Case& c : cases) {
        refine::RefineConstraints constraints;
        constraints.waypoints = c.waypoints;
        constraints.automatic = c.automatic;
        constraints.protectedSpans = c.protectedSpans;
        refine::RefineReport report;
        int32_t status = -1;
        const std::vector<int> path = Refined(pair, constraints, &report, &status);
        ASSERT_EQ(status, 0) << c.what;
        EXPECT_EQ(report.waypointsMet, c.met) << c.what;
        EXPECT_EQ(report.automaticDropped, c.unmet + c.offWords) << c.what;
        EXPECT_EQ(report.automaticOffWords, c.offWords) << c.what;
        EXPECT_EQ(report.note.find("no path meets") != std::string::npos, c.unmet > 0) << report.note;
        EXPECT_EQ(report.note.find("from where the search finds the words") != std::string::npos, c.offWords > 0)
            << report.note;
        for (size_t i = 0; i < c.waypoints.size(); ++i) {
            const bool dropped =
                c.automatic[i] && (c.unmet > 0 || std::abs(c.waypoints[i].second - truth(c.waypoints[i].first)) > 30);
            if (!dropped) {
                EXPECT_EQ(std::abs(path[static_cast<size_t>(c.waypoints[i].first)]) - 1, c.waypoints[i].second) << c.what;
            }
        }
    }
}

// The signs follow the given Dub silence flags; without flags, those the preset's path carries.
TEST(Refine, SignsFollowTheDubSilenceFlags) {
    RefinePair& pair = PairNamed("stretched words");
    ASSERT_EQ(static_cast<int>(pair.dubSilent.size()), pair.dubFrames);
    const std::vector<int> path = Refined(pair);
    for (int k = 0; k < pair.guideFrames; ++k) {
        const int v = path[static_cast<size_t>(k)];
        EXPECT_EQ(v < 0, pair.dubSilent[static_cast<size_t>(std::abs(v) - 1)] != 0) << k;
    }
    std::vector<int> unsigned_;
    const std::vector<uint8_t> noFlags;
    ASSERT_EQ(refine::RefineWarpPath(pair.guideSamples, pair.rate, pair.dubSamples, pair.rate, pair.guideFrames,
                                     pair.dubFrames, pair.presetPath, noFlags, {}, {}, &unsigned_, nullptr),
              0);
    int agree = 0;
    for (int k = 0; k < pair.guideFrames; ++k) agree += (unsigned_[static_cast<size_t>(k)] < 0) == (path[static_cast<size_t>(k)] < 0);
    EXPECT_GT(agree, pair.guideFrames * 95 / 100);
}

// The preset's step limit inside words: where a Guide frame well inside a word hears a Dub frame
// well inside a word, the Dub holds at most maxStep - 1 frames in a row and advances at most
// maxStep frames per Guide frame; the words stay where the unlimited search puts them (within
// a frame at the 95th percentile), and the note says what the limit was.
TEST(Refine, ThePresetsStepLimitHoldsInsideWords) {
    RefinePair& pair = PairNamed("stretched words");
    const auto inWord = [](const Timing& t, double s) {
        for (size_t w = 0; w < t.start.size(); ++w)
            if (s >= t.start[w] + 0.03 && s <= t.start[w] + t.duration[w] - 0.03) return true;
        return false;
    };
    std::vector<int> free;
    ASSERT_EQ(refine::RefineWarpPath(pair.guideSamples, pair.rate, pair.dubSamples, pair.rate, pair.guideFrames,
                                     pair.dubFrames, pair.presetPath, pair.dubSilent, {}, {}, &free, nullptr),
              0);
    const BoundaryFigures f = SummariseBoundaries(BoundaryErrorsMs(free, pair.guideTiming, pair.dubTiming, pair.guideFrames));
    for (int maxStep : {2, 3}) {
        refine::RefineSettings settings;
        settings.maxStep = maxStep;
        std::vector<int> out;
        refine::RefineReport report;
        ASSERT_EQ(refine::RefineWarpPath(pair.guideSamples, pair.rate, pair.dubSamples, pair.rate, pair.guideFrames,
                                         pair.dubFrames, pair.presetPath, pair.dubSilent, {}, settings, &out, &report),
                  0);
        const std::string limit = std::to_string(maxStep);
        EXPECT_NE(report.note.find("inside words the Dub moves 1/" + limit + " to " + limit), std::string::npos)
            << report.note;
        int held = 0, checked = 0;
        for (int g = 1; g < pair.guideFrames; ++g) {
            const int p = std::abs(out[size_t(g)]) - 1, before = std::abs(out[size_t(g - 1)]) - 1;
            held = p == before ? held + 1 : 0;
            if (!inWord(pair.guideTiming, (g + 0.5) / 100.0) || !inWord(pair.dubTiming, (p + 0.5) / 100.0) ||
                !inWord(pair.guideTiming, (g - 0.5) / 100.0) || !inWord(pair.dubTiming, (before + 0.5) / 100.0))
                continue;
            ++checked;
            EXPECT_LE(held, maxStep - 1) << "Guide frame " << g;
            EXPECT_LE(p - before, maxStep) << "Guide frame " << g;
        }
        EXPECT_GT(checked, pair.guideFrames / 3);
        const BoundaryFigures b = SummariseBoundaries(BoundaryErrorsMs(out, pair.guideTiming, pair.dubTiming, pair.guideFrames));
        EXPECT_LE(b.p95, f.p95 + 10.0) << maxStep;
        EXPECT_LE(b.median, f.median + 10.0) << maxStep;
    }
}

// The search covers the whole pair: a preset path moved 1.06 s late over 3 s, or one that is
// nothing but the diagonal, leads to the same words.  Without the prior the path is the same frame
// for frame; with it (the default) the words stay where they are (their boundaries as good, the
// worst no more than a frame worse), only some pause frames follow the given path (85 % of the
// frames within 30 ms).  The note says how the search was bounded.
TEST(Refine, ThePresetPathIsNoBound) {
    RefinePair& pair = PairNamed("stretched words");
    std::vector<int> late = pair.presetPath;
    for (size_t k = 200; k < 500; ++k) late[k] = std::min(pair.dubFrames, std::abs(late[k]) + 106);
    std::vector<int> diagonal(static_cast<size_t>(pair.guideFrames));
    for (int k = 0; k < pair.guideFrames; ++k) diagonal[static_cast<size_t>(k)] = std::min(k + 1, pair.dubFrames);
    std::vector<int> own;
    refine::RefineReport report;
    ASSERT_EQ(refine::RefineWarpPath(pair.guideSamples, pair.rate, pair.dubSamples, pair.rate, pair.guideFrames,
                                     pair.dubFrames, pair.presetPath, pair.dubSilent, {}, {}, &own, &report),
              0);
    EXPECT_NE(report.note.find("global search at 10 ms"), std::string::npos) << report.note;
    const BoundaryFigures f = SummariseBoundaries(BoundaryErrorsMs(own, pair.guideTiming, pair.dubTiming, pair.guideFrames));
    EXPECT_GE(f.within20, 90.0);
    refine::RefineSettings noPrior;
    noPrior.priorWeight = 0.0f;
    std::vector<int> ownAlone;
    ASSERT_EQ(refine::RefineWarpPath(pair.guideSamples, pair.rate, pair.dubSamples, pair.rate, pair.guideFrames,
                                     pair.dubFrames, pair.presetPath, pair.dubSilent, {}, noPrior, &ownAlone, nullptr),
              0);
    for (const std::vector<int>* given : {&late, &diagonal}) {
        std::vector<int> alone, out;
        ASSERT_EQ(refine::RefineWarpPath(pair.guideSamples, pair.rate, pair.dubSamples, pair.rate, pair.guideFrames,
                                         pair.dubFrames, *given, pair.dubSilent, {}, noPrior, &alone, nullptr),
                  0);
        ASSERT_EQ(alone.size(), ownAlone.size());
        for (size_t k = 0; k < alone.size(); ++k) EXPECT_EQ(std::abs(alone[k]), std::abs(ownAlone[k])) << k;
        ASSERT_EQ(refine::RefineWarpPath(pair.guideSamples, pair.rate, pair.dubSamples, pair.rate, pair.guideFrames,
                                         pair.dubFrames, *given, pair.dubSilent, {}, {}, &out, nullptr),
                  0);
        int close = 0;
        for (int k = 0; k < pair.guideFrames; ++k)
            close += std::abs(std::abs(out[size_t(k)]) - std::abs(own[size_t(k)])) <= 3;
        EXPECT_GE(close, pair.guideFrames * 85 / 100);
        const BoundaryFigures o = SummariseBoundaries(BoundaryErrorsMs(out, pair.guideTiming, pair.dubTiming, pair.guideFrames));
        EXPECT_GE(o.within20, f.within20 - 2.0);
        EXPECT_LE(o.worst, f.worst + 10.0);
    }

    // A coarser global level on a tighter budget, banded levels below it: still the words.
    refine::RefineSettings tight;
    tight.globalCells = 1.0e5;
    std::vector<int> coarse;
    ASSERT_EQ(refine::RefineWarpPath(pair.guideSamples, pair.rate, pair.dubSamples, pair.rate, pair.guideFrames,
                                     pair.dubFrames, late, pair.dubSilent, {}, tight, &coarse, &report),
              0);
    EXPECT_GE(report.globalFactor, 4);
    EXPECT_NE(report.note.find("then within"), std::string::npos) << report.note;
    const BoundaryFigures c = SummariseBoundaries(BoundaryErrorsMs(coarse, pair.guideTiming, pair.dubTiming, pair.guideFrames));
    EXPECT_GE(c.within20, f.within20 - 5.0);
}

}  // namespace


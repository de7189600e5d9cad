// Automatic waypoints on the project's demo pair, made as scripts/make-demo makes it (espeak-ng
// speaks one sentence twice, the Dub slower with its pauses elsewhere, a later start and a little
// noise; sox converts both to 48 kHz 24-bit mono).  The true time map comes from espeak-ng's own
// word events for the same texts and settings.  The real dubsmith program proposes the waypoints
// (--auto-waypoints, --waypoints-out), and the finder called in this process on the same files
// must propose the very same ones.
#include <gtest/gtest.h>
#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "align/Align.h"
#include "align/AutoWaypoints.h"
#include "lists/RodaLists.h"
#include "common/test_support.h"
#include "fileio/CAudioFile.h"
#include "fileio/CFileName.h"

namespace {

const char* const kGuideText =
    "<speak>The quick brown fox <break time=\"250ms\"/> jumps over the lazy dog. <break time=\"400ms\"/> Then it "
    "runs away into the forest, <break time=\"200ms\"/> and nobody sees it again.</speak>";
const char* const kDubText =
    "<speak>The quick brown fox jumps <break time=\"600ms\"/> over the lazy dog. <break time=\"900ms\"/> Then it "
    "runs away <break time=\"500ms\"/> into the forest, and nobody sees it again.</speak>";
constexpr double kGuideLead = 0.3, kDubLead = 0.7;

struct Spoken {
    std::vector<double> wordStarts;  // seconds from the start of the speech
    double seconds = 0.0;            // length of the speech
};

std::vector<double>* eventStarts = nullptr;
long eventSamples = 0;

int CollectWords(short* /*wav*/, int samples, espeak_EVENT* events) {
    eventSamples += samples;
    for (espeak_EVENT* e = events; e != nullptr && e->type != espeakEVENT_LIST_TERMINATED; ++e)
        if (e->type == espeakEVENT_WORD) eventStarts->push_back(e->audio_position / 1000.0);
    return 0;
}

// The word starts espeak-ng gives for `ssml` at the settings the demo uses (the program's own
// defaults otherwise, so that the timing is the timing of the file it writes).
bool SpeakTiming(const char* ssml, int wordsPerMinute, int pitch, Spoken* out) {
    static const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
    if (rate <= 0) return false;
    espeak_SetSynthCallback(&CollectWords);
    if (espeak_SetVoiceByName("en") != EE_OK) return false;
    espeak_SetParameter(espeakRATE, wordsPerMinute, 0);
    espeak_SetParameter(espeakPITCH, pitch, 0);
    out->wordStarts.clear();
    eventStarts = &out->wordStarts;
    eventSamples = 0;
    const std::string text(ssml);
    const espeak_ERROR e = espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0,
                                        espeakCHARS_AUTO | espeakSSML | espeakENDPAUSE, nullptr, nullptr);
    espeak_Synchronize();
    eventStarts = nullptr;
    out->seconds = static_cast<double>(eventSamples) / rate;
    return e == EE_OK && !out->wordStarts.empty();
}

bool Succeeds(const std::vector<std::string>& argv, std::string* error = nullptr) {
    const dstest::CommandResult r = dstest::RunCommand(argv);
    if (error) *error = r.err;
    return r.status == 0;
}

// The Dub time heard at Guide time t: linear between corresponding word starts (and from the
// last word to the end of the speech).
double TrueMap(const Spoken& guide, const Spoken& dub, double t) {
    std::vector<std::pair<double, double>> anchors;
    for (size_t k = 0; k < guide.wordStarts.size(); ++k)
        anchors.emplace_back(kGuideLead + guide.wordStarts[k], kDubLead + dub.wordStarts[k]);
    anchors.emplace_back(kGuideLead + guide.seconds, kDubLead + dub.seconds);
    if (t <= anchors.front().first) return anchors.front().second + t - anchors.front().first;
    for (size_t k = 1; k < anchors.size(); ++k)
        if (t <= anchors[k].first)
            return anchors[k - 1].second + (t - anchors[k - 1].first) * (anchors[k].second - anchors[k - 1].second) /
                                               (anchors[k].first - anchors[k - 1].first);
    return anchors.back().second + t - anchors.back().first;
}

std::vector<std::pair<double, double>> ReadPairs(const std::string& path) {
    std::vector<std::pair<double, double>> pairs;
    std::ifstream in(path);
    double g = 0, d = 0;
    while (in >> g >> d) pairs.emplace_back(g, d);
    return pairs;
}

std::vector<int> ReadPath(const std::string& path) {
    std::vector<int> entries;
    std::ifstream in(path);
    int v = 0;
    while (in >> v) entries.push_back(v);
    return entries;
}

struct Errors {
    double median = 0, p95 = 0, worst = 0;
};

// Word-start errors of a warp path (seconds): the Dub frame at each Guide word's first frame
// against the Dub word's start.
Errors WordStartErrors(const std::vector<int>& path, const Spoken& guide, const Spoken& dub) {
    std::vector<double> e;
    for (size_t k = 0; k < guide.wordStarts.size(); ++k) {
        const int frame = static_cast<int>(std::lround((kGuideLead + guide.wordStarts[k]) * 100.0));
        if (frame < 0 || frame >= static_cast<int>(path.size())) continue;
        const double heard = (std::abs(path[static_cast<size_t>(frame)]) - 1) / 100.0;
        e.push_back(std::fabs(heard - (kDubLead + dub.wordStarts[k])));
    }
    Errors out;
    if (e.empty()) return out;
    std::sort(e.begin(), e.end());
    out.median = e[e.size() / 2];
    out.p95 = e[std::min(e.size() - 1, static_cast<size_t>(std::ceil(0.95 * static_cast<double>(e.size()))) - 1)];
    out.worst = e.back();
    return out;
}

TEST(AutoWaypointsDemo, ProposalsLieOnTheTrueMapAndTheProgramAndTheFinderAgree) {
    for (const char* tool : {"espeak-ng", "sox", "soxi"})
        if (!dstest::HaveProgram(tool)) GTEST_SKIP() << tool << " is needed for the demo pair";
    dstest::TempDir dir;
    const std::string guide = dir.file("guide.wav"), dub = dir.file("dub.wav");
    std::string error;
    // As scripts/make-demo makes them (the noise with a fixed seed).
    ASSERT_TRUE(Succeeds({"espeak-ng", "-m", "-v", "en", "-s", "165", "-p", "45", "-w", dir.file("g.wav"), kGuideText}));
    ASSERT_TRUE(Succeeds({"espeak-ng", "-m", "-v", "en", "-s", "130", "-p", "52", "-w", dir.file("d.wav"), kDubText}));
    ASSERT_TRUE(Succeeds({"sox", "-q", dir.file("g.wav"), "-r", "48000", "-b", "24", "-c", "1", guide, "pad", "0.3", "0.3"}));
    ASSERT_TRUE(Succeeds({"sox", "-q", dir.file("d.wav"), "-r", "48000", "-b", "24", "-c", "1", dir.file("dc.wav"), "pad",
                     "0.7", "0.4"}));
    const dstest::CommandResult length = dstest::RunCommand({"soxi", "-D", dir.file("dc.wav")});
    ASSERT_EQ(length.status, 0);
    std::string seconds = length.out;
    seconds.erase(seconds.find_last_not_of(" \n\r\t") + 1);
    ASSERT_TRUE(Succeeds({"sox", "-R", "-q", "-n", "-r", "48000", "-b", "24", "-c", "1", dir.file("n.wav"), "synth",
                     seconds, "pinknoise", "vol", "0.006"}));
    ASSERT_TRUE(Succeeds({"sox", "-q", "-m", dir.file("dc.wav"), dir.file("n.wav"), "-b", "24", dub}));

    Spoken g, d;
    ASSERT_TRUE(SpeakTiming(kGuideText, 165, 45, &g));
    ASSERT_TRUE(SpeakTiming(kDubText, 130, 52, &d));
    ASSERT_EQ(g.wordStarts.size(), d.wordStarts.size());

    // The program: proposals written with --waypoints-out, and the warp paths of preset 8 with and
    // without them.
    const std::string list = dir.file("waypoints.txt");
    ASSERT_TRUE(Succeeds({DS_BINARY_DIR "/apps/dubsmith/dubsmith", "align", guide, dub, "-o", dir.file("a1.wav"), "--quiet",
                     "--preset", "8", "--auto-waypoints", "--waypoints-out", list, "--path-out", dir.file("p1.txt")},
                    &error))
        << error;
    ASSERT_TRUE(Succeeds({DS_BINARY_DIR "/apps/dubsmith/dubsmith", "align", guide, dub, "-o", dir.file("a0.wav"), "--quiet",
                     "--preset", "8", "--path-out", dir.file("p0.txt")},
                    &error))
        << error;
    const auto proposals = ReadPairs(list);
    ASSERT_FALSE(proposals.empty()) << "the demo pair has blocks both takes share";
    int near = 0;
    double worst = 0;
    for (const auto& [gs, ds] : proposals) {
        const double e = std::fabs(ds - TrueMap(g, d, gs));
        worst = std::max(worst, e);
        if (e <= 0.1) ++near;
        std::printf("[ figures  ] demo pair: proposal Guide %.2f s -> Dub %.2f s, %.0f ms from the true map\n", gs, ds,
                    e * 1000);
    }
    EXPECT_GE(near * 10, static_cast<int>(proposals.size()) * 9) << "at least 90 % within 100 ms";

    const Errors without = WordStartErrors(ReadPath(dir.file("p0.txt")), g, d);
    const Errors with = WordStartErrors(ReadPath(dir.file("p1.txt")), g, d);
    std::printf("[ figures  ] demo pair, preset 8, word starts: without waypoints median %.0f, p95 %.0f, worst %.0f ms; "
                "with %zu proposals median %.0f, p95 %.0f, worst %.0f ms\n",
                without.median * 1000, without.p95 * 1000, without.worst * 1000, proposals.size(), with.median * 1000,
                with.p95 * 1000, with.worst * 1000);
    // No worse, within one frame.
    EXPECT_LE(with.median, without.median + 0.0101);
    EXPECT_LE(with.p95, without.p95 + 0.0101);
    EXPECT_LE(with.worst, without.worst + 0.0101);

    // The finder in this process, on the same files as a whole: the same proposals.
    std::unique_ptr<CAudioFile> guideFile(CAudioFile::CreateFromFile(CFileName(guide), nullptr, false));
    std::unique_ptr<CAudioFile> dubFile(CAudioFile::CreateFromFile(CFileName(dub), nullptr, false));
    ASSERT_TRUE(guideFile && dubFile);
    TAS_parameter_block block;
    LoadTasPreset(8, &block);
    CRodaWaypoints waypoints;
    const long frame = guideFile->GetSampleRate() / 100;
    ASSERT_EQ(TasAutoWaypoints(&block, dubFile.get(), guideFile.get(), 0, 0, dubFile->GetSamples() / frame * frame,
                               guideFile->GetSamples() / frame * frame, nullptr, &waypoints),
              0);
    ASSERT_EQ(waypoints.GetCount(), proposals.size());
    for (unsigned i = 0; i < waypoints.GetCount(); ++i) {
        int dubFrame = -1, guideFrame = -1;
        waypoints.GetRawWaypoint(i, &dubFrame, &guideFrame);
        EXPECT_NEAR(guideFrame / 100.0, proposals[i].first, 0.0051) << i;
        EXPECT_NEAR(dubFrame / 100.0, proposals[i].second, 0.0051) << i;
    }
    guideFile->Close(0);
    dubFile->Close(0);
}

}  // namespace

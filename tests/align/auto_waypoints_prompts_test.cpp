// Automatic waypoints on human speech: recorded voice prompts (Debian's asterisk sound package,
// 8 kHz, upsampled by sox to 48 kHz 24-bit), strung together with pauses as the Guide, and as the
// Dub the same prompts each slowed or sped up by sox's tempo effect (the pitch kept) with pauses
// 0.5 to 2 s longer or shorter, so that the Dub drifts by several seconds.  The time map is known
// piece by piece: linear inside each prompt (the tempo factor) and inside each pause.  The real
// dubsmith program proposes the waypoints and aligns with preset 8, with and without them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/test_support.h"

namespace {

// The test takes the last folder in this list that holds vm-intro.wav, so a later entry wins over
// an earlier one.
const char* const kFolders[] = {"/usr/share/asterisk/sounds/en", "/usr/share/asterisk/sounds/en_US_f_Allison"};

struct Piece {
    const char* prompt;
    // Applies to the Dub's speech only: at 0.8 a 2 s prompt lasts about 2.5 s.
    double tempo;       // the Dub's tempo factor (above 1: faster)
    double guidePause;  // seconds after the prompt
    // Seconds after the prompt in the Dub, added once the tempo has been changed, so the factor
    // does not scale it.
    double dubPause;
};

// Prompts of different lengths; the Dub's pauses change by 0.5 to 2 s.
const Piece kPieces[] = {
    {"vm-intro", 0.9, 0.6, 1.4},          {"all-circuits-busy-now", 1.1, 1.2, 0.5},
    {"agent-loginok", 0.85, 0.5, 2.5},    {"conf-onlyperson", 1.05, 1.8, 0.6},
    {"vm-nomore", 0.8, 0.7, 2.0},         {"vm-undelete", 1.15, 1.5, 0.8},
    {"vm-password", 0.9, 0.6, 2.6},       {"agent-loginok", 1.0, 0.4, 0.4},
};

// Runs one command and reports whether it exited with 0. `out` receives standard output followed
// by standard error, and is filled on failure too, so the caller can print it.
bool Succeeds(const std::vector<std::string>& argv, std::string* out = nullptr) {
    const dstest::CommandResult r = dstest::RunCommand(argv);
    if (out) *out = r.out + r.err;
    return r.status == 0;
}

// Length of an audio file as soxi reports it, or -1 if soxi fails; the caller's check for positive
// lengths then stops the test.
double Seconds(const std::string& path) {
    std::string out;
    if (!Succeeds({"soxi", "-D", path}, &out)) return -1.0;
    return std::atof(out.c_str());
}

// Corresponding (Guide, Dub) times at every prompt's start and end.
struct Map {
    // Guide times must not decrease, and At needs at least one entry. The test appends each
    // prompt's start and then its end, so even indexes are starts and odd ones are ends.
    std::vector<std::pair<double, double>> anchors;
    // Interpolates between the two anchors around t and runs at speed 1 outside them: with the
    // first anchor at (0.5, 0.9), t = 0.2 gives 0.6. A segment is used only when t lies beyond its
    // left anchor and not beyond its right one, so the divisor is above zero.
    double At(double t) const {
        if (t <= anchors.front().first) return anchors.front().second + t - anchors.front().first;
        for (size_t k = 1; k < anchors.size(); ++k)
            if (t <= anchors[k].first)
                return anchors[k - 1].second + (t - anchors[k - 1].first) *
                                                   (anchors[k].second - anchors[k - 1].second) /
                                                   (anchors[k].first - anchors[k - 1].first);
        return anchors.back().second + t - anchors.back().first;
    }
};

std::vector<std::pair<double, double>> ReadPairs(const std::string& path) {
    std::vector<std::pair<double, double>> pairs;
    std::ifstream in(path);
    double g = 0, d = 0;
    while (in >> g >> d) pairs.emplace_back(g, d);
    return pairs;
}

// The position in the result is the Guide frame, at 100 frames a second. PathErrors takes the Dub
// frame as the entry's absolute value minus 1.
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

// Path errors (seconds) at the Guide frames inside the prompts, 0.1 s in from their edges.
Errors PathErrors(const std::vector<int>& path, const Map& map) {
    std::vector<double> e;
    // Steps by two to visit the prompts and skip the pauses between them, from an end anchor to
    // the next start.
    for (size_t k = 0; k + 1 < map.anchors.size(); k += 2) {
        const double from = map.anchors[k].first + 0.1, to = map.anchors[k + 1].first - 0.1;
        for (int f = static_cast<int>(std::ceil(from * 100)); f <= static_cast<int>(to * 100); ++f) {
            // A path shorter than the Guide just contributes fewer errors.
            if (f >= static_cast<int>(path.size())) break;
            // An entry of 141 or -141 means Dub frame 140, which starts at 1.40 s. The map is read
            // at the middle of the Guide frame, so with a steady offset of 0.4 s an exact path at
            // Guide frame 100 compares 1.40 with 1.405 and shows 5 ms.
            const double heard = (std::abs(path[static_cast<size_t>(f)]) - 1) / 100.0;
            e.push_back(std::fabs(heard - map.At((f + 0.5) / 100.0)));
        }
    }
    Errors out;
    if (e.empty()) return out;
    std::sort(e.begin(), e.end());
    // For an even count this is the upper of the two middle values.
    out.median = e[e.size() / 2];
    // Nearest rank: 30 errors give ceil(28.5) - 1, index 28. The list is not empty here, so the
    // subtraction cannot wrap below zero.
    out.p95 = e[std::min(e.size() - 1, static_cast<size_t>(std::ceil(0.95 * static_cast<double>(e.size()))) - 1)];
    out.worst = e.back();
    return out;
}

TEST(AutoWaypointsPrompts, HumanPromptsWithTheirPausesChangedAndTheirTempoVaried) {
    std::string folder;
    for (const char* f : kFolders)
        if (dstest::FileExists(std::string(f) + "/vm-intro.wav")) folder = f;
    if (folder.empty()) GTEST_SKIP() << "the asterisk prompts (asterisk-core-sounds-en-wav) are needed";
    if (!dstest::HaveProgram("sox") || !dstest::HaveProgram("soxi")) GTEST_SKIP() << "sox is needed";
    dstest::TempDir dir;
    // Two sox command lines that grow by one input per piece. Given several inputs and no
    // combining option, sox joins them in order, so the output name has to be pushed last.
    std::vector<std::string> guideParts = {"sox"}, dubParts = {"sox"};
    Map map;
    // Running start times of the next prompt in each take. The starting values must equal the
    // lengths of the two lead-in files made below, or every anchor would be shifted.
    double g = 0.5, d = 0.9;  // lead-ins
    ASSERT_TRUE(Succeeds({"sox", "-n", "-r", "48000", "-b", "24", "-c", "1", dir.file("g-lead.wav"), "trim", "0", "0.5"}));
    ASSERT_TRUE(Succeeds({"sox", "-n", "-r", "48000", "-b", "24", "-c", "1", dir.file("d-lead.wav"), "trim", "0", "0.9"}));
    guideParts.push_back(dir.file("g-lead.wav"));
    dubParts.push_back(dir.file("d-lead.wav"));
    int n = 0;
    for (const Piece& p : kPieces) {
        const std::string source = folder + "/" + p.prompt + ".wav";
        // Numbered rather than named after the prompt, because agent-loginok occurs twice in
        // kPieces.
        const std::string gp = dir.file("g" + std::to_string(n) + ".wav"), dp = dir.file("d" + std::to_string(n) + ".wav");
        char pause[32];
        std::snprintf(pause, sizeof pause, "%.3f", p.guidePause);
        ASSERT_TRUE(Succeeds({"sox", source, "-r", "48000", "-b", "24", "-c", "1", gp, "pad", "0", pause}));
        char tempo[32];
        std::snprintf(tempo, sizeof tempo, "%.3f", p.tempo);
        // t.wav is overwritten for every piece; the padded copy made from it is what goes into the
        // Dub.
        ASSERT_TRUE(Succeeds({"sox", source, "-r", "48000", "-b", "24", "-c", "1", dir.file("t.wav"), "tempo", "-s",
                              tempo}));
        std::snprintf(pause, sizeof pause, "%.3f", p.dubPause);
        ASSERT_TRUE(Succeeds({"sox", dir.file("t.wav"), dp, "pad", "0", pause}));
        // Measured on the written files instead of computed from the tempo factor, so the map
        // follows what sox really produced.
        const double gl = Seconds(gp) - p.guidePause, dl = Seconds(dp) - p.dubPause;
        ASSERT_GT(gl, 0.0);
        ASSERT_GT(dl, 0.0);
        // Both anchors are taken before g and d move on past the pause. If the first prompt lasted
        // 2 s in the Guide, its anchors would be at 0.5 and 2.5 and the next prompt would start at
        // 3.1.
        map.anchors.emplace_back(g, d);
        map.anchors.emplace_back(g + gl, d + dl);
        g += gl + p.guidePause;
        d += dl + p.dubPause;
        guideParts.push_back(gp);
        dubParts.push_back(dp);
        ++n;
    }
    const std::string guide = dir.file("guide.wav"), dub = dir.file("dub.wav");
    guideParts.push_back(guide);
    dubParts.push_back(dub);
    ASSERT_TRUE(Succeeds(guideParts));
    ASSERT_TRUE(Succeeds(dubParts));
    // How much the Dub's lag grew between the first prompt's start, where it is 0.4 s, and the
    // last prompt's end.
    const double drift = (map.anchors.back().second - map.anchors.back().first) -
                         (map.anchors.front().second - map.anchors.front().first);
    std::printf("[ figures  ] prompts: Guide %.1f s, Dub %.1f s, the Dub %.1f s further behind by the last prompt\n",
                Seconds(guide), Seconds(dub), drift);

    const std::string list = dir.file("waypoints.txt");
    std::string out;
    ASSERT_TRUE(Succeeds({DS_BINARY_DIR "/apps/dubsmith/dubsmith", "align", guide, dub, "-o", dir.file("a1.wav"),
                          "--quiet", "--preset", "8", "--auto-waypoints", "--waypoints-out", list, "--path-out",
                          dir.file("p1.txt")},
                         &out))
        << out;
    // The baseline: the same files and preset without the waypoint options, so the two paths
    // differ only through the proposals.
    ASSERT_TRUE(Succeeds({DS_BINARY_DIR "/apps/dubsmith/dubsmith", "align", guide, dub, "-o", dir.file("a0.wav"),
                          "--quiet", "--preset", "8", "--path-out", dir.file("p0.txt")},
                         &out))
        << out;
    const auto proposals = ReadPairs(list);
    int near = 0;
    double worst = 0.0;
    for (const auto& [gs, ds] : proposals) {
        const double e = std::fabs(ds - map.At(gs));
        worst = std::max(worst, e);
        if (e <= 0.1) ++near;
    }
    const Errors without = PathErrors(ReadPath(dir.file("p0.txt")), map);
    const Errors with = PathErrors(ReadPath(dir.file("p1.txt")), map);
    std::printf("[ figures  ] prompts: %zu proposals, %d within 100 ms, worst %.0f ms; preset 8 inside the prompts "
                "without them median %.0f, p95 %.0f, worst %.0f ms; with them median %.0f, p95 %.0f, worst %.0f ms\n",
                proposals.size(), near, worst * 1000, without.median * 1000, without.p95 * 1000, without.worst * 1000,
                with.median * 1000, with.p95 * 1000, with.worst * 1000);
    // The 90 % test in whole numbers: of 20 proposals 18 must be near (180 >= 180), while of 7 all
    // must be (60 < 63).
    EXPECT_GE(near * 10, static_cast<int>(proposals.size()) * 9) << "at least 90 % within 100 ms";
    // One 10 ms frame, plus 0.1 ms so that rounding does not fail a difference of exactly one
    // frame.
    EXPECT_LE(with.median, without.median + 0.0101);
    EXPECT_LE(with.p95, without.p95 + 0.0101);
    EXPECT_LE(with.worst, without.worst + 0.0101);
}

}  // namespace

// The time-domain editor follows its warp path on real speech.
//
// Between crossfades the output is a verbatim copy of the Dub, so every 10 ms block of the output
// can be found in the Dub and the place it came from compared with the place the path asks for.
// The Dubs are human and synthetic voices (a recorded prompt, a low male diphone voice and a
// creaky formant voice) over room tone with a 60 Hz hum, at four rates, mono and stereo, along
// paths with large skips and holds: stretches and squeezes of 30 to 50 %, pauses cut by 80 % or
// removed, syllables dropped, a Dub that starts a second later, and a word onset held as if it
// were silence.  Over the speech frames the realised position stays within 10 ms of the path's
// at the 95th percentile and within 30 ms everywhere; at most a few loud voiced joins per render
// correlate below 0.5 across the cut (see kRoughJoinsAllowed); and no run of joins replays one
// frame in a loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "time_mod_fixtures.h"
#include "timemod/EditPoint.h"
#include "timemod/TimeMod.h"

namespace {

constexpr const char* kPrompt = "/usr/share/asterisk/sounds/en_US_f_Allison/vm-options.wav";

// The voices, written once per run at each rate (16-bit mono, resampled with sox).
struct Voice {
    const char* name;
};
const Voice kVoices[] = {{"prompt"}, {"low"}, {"creaky"}};

class VoiceCache {
public:
    // The voice at `rate` as 16-bit samples, or empty when its tools are missing.
    const std::vector<int32_t>& Get(const std::string& voice, int rate) {
        const std::string key = voice + "@" + std::to_string(rate);
        auto it = m_cache.find(key);
        if (it != m_cache.end()) return it->second;
        std::vector<int32_t>& out = m_cache[key];
        const std::string source = m_dir.file(voice + ".wav");
        if (!dstest::FileExists(source) && !MakeSource(voice, source)) return out;
        const std::string resampled = m_dir.file(key + ".wav");
        const auto r = dstest::RunCommand({"sox", "-D", "-R", source, "-b", "16", "-c", "1", resampled, "rate", "-v",
                                           std::to_string(rate)});
        if (r.status != 0) return out;
        dstest::PcmWav w;
        if (dstest::ReadPcmWav(resampled, &w)) out = w.channel(0);
        return out;
    }

private:
    bool MakeSource(const std::string& voice, const std::string& path) {
        if (voice == "prompt") {
            if (!dstest::FileExists(kPrompt) || !dstest::HaveProgram("sox")) return false;
            return dstest::RunCommand({"sox", "-D", kPrompt, path, "trim", "0", "7"}).status == 0;
        }
        if (voice == "low") {
            if (!dstest::HaveProgram("text2wave")) return false;
            const std::string text = m_dir.file("low.txt");
            const std::string said = "Seven ravens waited on the old wall. Nobody came home before the evening rain.";
            dstest::WriteFileBytes(text, std::vector<uint8_t>(said.begin(), said.end()));
            return dstest::RunCommand({"text2wave", "-o", path, "-eval", "(voice_kal_diphone)", text}).status == 0 &&
                   dstest::FileExists(path);
        }
        if (!dstest::HaveProgram("espeak-ng")) return false;
        return dstest::RunCommand({"espeak-ng", "-v", "en+croak", "-p", "15", "-s", "150", "-w", path,
                                   "Marvin moved the heavy box. Then he rested for a while, and hummed."})
                   .status == 0;
    }

    dstest::TempDir m_dir;
    std::map<std::string, std::vector<int32_t>> m_cache;
};

VoiceCache& Voices() {
    static VoiceCache cache;
    return cache;
}

// The Dub: `lead` seconds of room tone, then the voice (peak at half of full scale), over room
// tone throughout: pink-ish noise and a 60 Hz hum with two harmonics.  The second channel of a
// stereo Dub is the first 2.5 dB down with its own noise.
struct Dub {
    int rate = 0;
    int channels = 1;
    std::vector<int32_t> left;
    std::vector<int32_t> right;
    std::vector<double> level;  // mean |sample| of each frame of the left channel
};

Dub MakeDub(const std::vector<int32_t>& voice, int rate, int channels, double lead) {
    Dub d;
    d.rate = rate;
    d.channels = channels;
    int32_t peak = 1;
    for (int32_t s : voice) peak = std::max(peak, std::abs(s));
    const long offset = static_cast<long>(lead * rate);
    const long n = offset + static_cast<long>(voice.size()) + rate / 4;
    const auto white = dstest::Noise(120.0, n, 3);
    const auto white2 = dstest::Noise(120.0, n, 4);
    std::vector<double> l(n), r(n);
    double y = 0.0, y2 = 0.0;
    for (long i = 0; i < n; ++i) {
        y = 0.7 * y + 0.3 * white[i];
        y2 = 0.7 * y2 + 0.3 * white2[i];
        const double t = static_cast<double>(i) / rate;
        const double hum = 90.0 * std::sin(2 * M_PI * 60.0 * t) + 30.0 * std::sin(2 * M_PI * 120.0 * t + 0.4) +
                           15.0 * std::sin(2 * M_PI * 180.0 * t + 1.1);
        const long k = i - offset;
        const double v = (k >= 0 && k < static_cast<long>(voice.size())) ? 16384.0 * voice[k] / peak : 0.0;
        l[i] = v + hum + y;
        r[i] = 0.75 * v + 0.8 * hum + y2;
    }
    d.left = dstest::ToPcm(l, 16);
    d.right = dstest::ToPcm(r, 16);
    const int f = rate / 100;
    for (long a = 0; a + f <= n; a += f) {
        double s = 0.0;
        for (long i = a; i < a + f; ++i) s += std::abs(static_cast<double>(d.left[i]));
        d.level.push_back(s / f);
    }
    return d;
}

// A frame is speech when it is well above the room tone (mean |sample| of about 100).
constexpr double kSpeechLevel = 600.0;

bool IsSpeech(const Dub& d, int frame) {  // frame numbered from 1
    return frame >= 1 && frame <= static_cast<int>(d.level.size()) && d.level[frame - 1] >= kSpeechLevel;
}

// The pauses of the Dub: runs of at least `shortest` frames that are not speech, as [first, last]
// frame numbers from 1.
std::vector<std::pair<int, int>> Pauses(const Dub& d, int shortest) {
    std::vector<std::pair<int, int>> p;
    const int frames = static_cast<int>(d.level.size());
    int start = 0;
    for (int k = 1; k <= frames + 1; ++k) {
        const bool quiet = k <= frames && !IsSpeech(d, k);
        if (quiet && start == 0) start = k;
        if (!quiet && start != 0) {
            if (k - start >= shortest) p.push_back({start, k - 1});
            start = 0;
        }
    }
    return p;
}

// Signs the path's frames as the aligner would (speech voiced, the rest silent) and closes it.
std::vector<int> Close(const Dub& d, std::vector<int> frames) {
    for (int& e : frames) e = IsSpeech(d, e) ? e : -e;
    frames.push_back(frames.back());
    frames.push_back(-1);
    return frames;
}

enum class PathKind { Stretch, PausesCut, PausesRemoved, SyllablesDropped, LateStart, OnsetHeld };

// A path over the Dub's frames 1 .. frames (unsigned; Close signs it).
std::vector<int> MakePath(const Dub& d, PathKind kind) {
    const int frames = static_cast<int>(d.level.size());
    std::vector<int> p;
    auto speeds = [&](int first, int last) {
        // Local speeds 1/1.3, 1/0.7, 1/1.5, 1/0.5 in sections of 37 Aligned frames.
        const double speed[] = {1 / 1.3, 1 / 0.7, 1 / 1.5, 1 / 0.5};
        double pos = first;
        for (int k = 0; pos <= last; ++k) {
            p.push_back(static_cast<int>(pos));
            pos += speed[(k / 37) % 4];
        }
    };
    switch (kind) {
        case PathKind::Stretch:
            speeds(1, frames);
            break;
        case PathKind::LateStart:
            // The Guide starts a second before the Dub's words: the path holds a frame of the
            // lead-in, then skips to the Dub's second one and follows it with stretches.
            for (int k = 0; k < 40; ++k) p.push_back(20);
            speeds(101, frames);
            break;
        case PathKind::PausesCut:
        case PathKind::PausesRemoved: {
            const auto pauses = Pauses(d, 12);
            int k = 1;
            for (const auto& [first, last] : pauses) {
                for (; k < first; ++k) p.push_back(k);
                const int length = last - first + 1;
                if (kind == PathKind::PausesCut) {
                    const int keep = std::max(1, length / 10);
                    for (int i = 0; i < keep; ++i) p.push_back(first + i);
                    k = last + 1 - keep;
                } else {
                    k = last + 1;
                }
            }
            for (; k <= frames; ++k) p.push_back(k);
            break;
        }
        case PathKind::SyllablesDropped: {
            // Every 45 frames of speech, 12 frames are dropped; each pause is held twice as long.
            const auto pauses = Pauses(d, 12);
            int k = 1;
            int run = 0;
            while (k <= frames) {
                const auto pause = std::find_if(pauses.begin(), pauses.end(),
                                                [&](const std::pair<int, int>& q) { return q.first == k; });
                if (pause != pauses.end()) {
                    const int middle = (pause->first + pause->second) / 2;
                    for (; k <= middle; ++k) p.push_back(k);
                    for (int i = 0; i < pause->second - pause->first; ++i) p.push_back(middle);
                    continue;
                }
                p.push_back(k++);
                if (IsSpeech(d, k) && ++run % 45 == 0) k += 12;
            }
            break;
        }
        case PathKind::OnsetHeld: {
            // The first frame of each word after a pause, marked silent, is held for 40 frames.
            const auto pauses = Pauses(d, 12);
            std::vector<int> held;
            for (const auto& q : pauses)
                if (q.second < frames) held.push_back(q.second + 1);
            for (int k = 1; k <= frames; ++k) {
                p.push_back(k);
                if (std::find(held.begin(), held.end(), k) != held.end())
                    for (int i = 0; i < 40; ++i) p.push_back(-k);
            }
            std::vector<int> signed_;
            for (size_t i = 0; i < p.size(); ++i) {
                const int e = p[i];
                if (e < 0) signed_.push_back(e);
                else signed_.push_back(IsSpeech(d, e) && (i + 1 >= p.size() || p[i + 1] != -e) ? e : -e);
            }
            signed_.push_back(signed_.back());
            signed_.push_back(-1);
            return signed_;
        }
    }
    return Close(d, p);
}

const char* Name(PathKind k) {
    switch (k) {
        case PathKind::Stretch: return "stretch";
        case PathKind::PausesCut: return "pausesCut";
        case PathKind::PausesRemoved: return "pausesRemoved";
        case PathKind::SyllablesDropped: return "syllablesDropped";
        case PathKind::LateStart: return "lateStart";
        case PathKind::OnsetHeld: return "onsetHeld";
    }
    return "?";
}

// Where each 10 ms block of the output came from in the Dub: the Dub position of the block's
// first sample, found through the first run of 32 samples in it that the Dub holds verbatim;
// -1 where no such run exists (a block inside crossfades, or played at a changed gain).
std::vector<long> RealisedPositions(const std::vector<int32_t>& dub, const std::vector<int32_t>& out, int f) {
    constexpr int kKey = 12;
    constexpr int kCheck = 32;
    auto hashAt = [](const std::vector<int32_t>& x, long i) {
        uint64_t h = 0xcbf29ce484222325ull;
        for (int k = 0; k < kKey; ++k) {
            h ^= static_cast<uint32_t>(x[i + k]);
            h *= 0x100000001b3ull;
        }
        return h;
    };
    std::unordered_map<uint64_t, long> index;
    index.reserve(dub.size());
    for (long i = 0; i + kCheck <= static_cast<long>(dub.size()); ++i) {
        auto [it, inserted] = index.emplace(hashAt(dub, i), i);
        if (!inserted) it->second = -1;  // ambiguous
    }
    std::vector<long> realised;
    for (long a = 0; a + f <= static_cast<long>(out.size()); a += f) {
        long found = -1;
        for (long o = 0; o + kCheck <= f && found < 0; o += 4) {
            auto it = index.find(hashAt(out, a + o));
            if (it == index.end() || it->second < 0) continue;
            if (std::equal(out.begin() + a + o, out.begin() + a + o + kCheck, dub.begin() + it->second))
                found = it->second - o;
        }
        realised.push_back(found);
    }
    return realised;
}

double Correlation(const std::vector<int32_t>& x, long a, long b, long n) {
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (long k = 0; k < n; ++k) {
        const double u = x[a + k], t = x[b + k];
        xy += u * t;
        xx += u * u;
        yy += t * t;
    }
    return (xx > 0.0 && yy > 0.0) ? xy / std::sqrt(xx * yy) : 0.0;
}

struct Figures {
    double p95Ms = 0.0;
    double maxMs = 0.0;
    int speechBlocks = 0;
    int unmatched = 0;
    int voicedJoins = 0;
    int roughJoins = 0;       // loud voiced joins correlating below 0.5 across the cut
    int looseJoins = 0;       // ... below 0.8
    int frameLoops = 0;       // runs of three or more joins each replaying the same frame
    long worstAt = -1;        // output block of the largest error
};

Figures Measure(const Dub& dub, const std::vector<int>& path, const std::vector<int32_t>& out,
                const std::vector<TimeModEdit>& log) {
    Figures fig;
    const int f = dub.rate / 100;
    const auto realised = RealisedPositions(dub.left, out, f);
    std::vector<double> errors;
    for (size_t k = 0; k < realised.size() && k + 2 < path.size(); ++k) {
        const int frame = std::abs(path[k]);
        if (path[k] <= 0 || !IsSpeech(dub, frame)) continue;
        ++fig.speechBlocks;
        if (realised[k] < 0) {
            ++fig.unmatched;
            continue;
        }
        // Where the path breaks, the join may fall a frame early or late: the block may also
        // continue the frame before it or lead into the frame after it.
        long error = std::labs(realised[k] - static_cast<long>(frame - 1) * f);
        if (k > 0) error = std::min(error, std::labs(realised[k] - static_cast<long>(std::abs(path[k - 1])) * f));
        if (k + 3 < path.size())
            error = std::min(error, std::labs(realised[k] - static_cast<long>(std::abs(path[k + 1]) - 2) * f));
        const double ms = static_cast<double>(error) * 1000.0 / dub.rate;
        if (ms > fig.maxMs) {
            fig.maxMs = ms;
            fig.worstAt = static_cast<long>(k);
        }
        errors.push_back(ms);
    }
    if (!errors.empty()) {
        std::sort(errors.begin(), errors.end());
        fig.p95Ms = errors[std::min(errors.size() - 1, static_cast<size_t>(0.95 * errors.size()))];
    }
    const long n = static_cast<long>(dub.left.size());
    for (const TimeModEdit& e : log) {
        if (e.jump == 0 || (e.kind != kEditVoiced && e.kind != kEditVoicedForced)) continue;
        const long period = std::max<long>(e.period, f / 4);
        const long c = e.input, land = e.input + e.jump;
        if (c < period || land < period || c + period >= n || land + period >= n) continue;
        double level = 0.0;
        for (long i = c - period / 2; i < c + period / 2; ++i) level += std::abs(static_cast<double>(dub.left[i]));
        if (level / period < kSpeechLevel) continue;
        ++fig.voicedJoins;
        const double r = Correlation(dub.left, c - period / 2, land - period / 2, period);
        if (r < 0.5) ++fig.roughJoins;
        if (r < 0.8) ++fig.looseJoins;
    }
    // A frame loop: consecutive joins that each jump back and land within a quarter frame of
    // where the one before landed, so that the output keeps replaying one stretch of the Dub.
    int run = 0;
    for (size_t i = 1; i < log.size(); ++i) {
        const TimeModEdit& a = log[i - 1];
        const TimeModEdit& b = log[i];
        const long landed = a.input + a.jump;
        const bool replay = a.jump < 0 && b.jump < 0 && b.input - landed <= f + f / 4 &&
                            std::labs((b.input + b.jump) - landed) <= f / 4;
        run = replay ? run + 1 : 0;
        if (run == 2) ++fig.frameLoops;
    }
    return fig;
}

// Where no join near a wanted skip of many frames matches (the landing lies in another sound), or
// where a squeeze leaves no matching whole-period candidate for a frame and a period, the best
// join found is made all the same: a few per render still correlate below 0.5.
constexpr int kRoughJoinsAllowed = 3;

struct Case {
    int rate;
    int channels;
};

class RealisedPosition : public ::testing::TestWithParam<Case> {};

TEST_P(RealisedPosition, FollowsThePathOnSpeech) {
    const Case c = GetParam();
    int rendered = 0;
    for (const Voice& voice : kVoices) {
        const auto& samples = Voices().Get(voice.name, c.rate);
        if (samples.empty()) continue;
        for (PathKind kind : {PathKind::Stretch, PathKind::PausesCut, PathKind::PausesRemoved, PathKind::SyllablesDropped,
                              PathKind::LateStart, PathKind::OnsetHeld}) {
            SCOPED_TRACE(std::string(voice.name) + " " + Name(kind));
            const Dub dub = MakeDub(samples, c.rate, c.channels, kind == PathKind::LateStart ? 1.3 : 0.3);
            const auto path = MakePath(dub, kind);
            dstest::TempDir dir;
            std::vector<int32_t> interleaved;
            for (size_t i = 0; i < dub.left.size(); ++i) {
                interleaved.push_back(dub.left[i]);
                if (c.channels == 2) interleaved.push_back(dub.right[i]);
            }
            tmtest::WriteWav(dir.file("dub.wav"), c.rate, c.channels, 16, interleaved);
            std::vector<TimeModEdit> log;
            SetTimeModEditLog(&log);
            const auto r = tmtest::Render(dir.file("dub.wav"), dir.file("out.wav"), path);
            SetTimeModEditLog(nullptr);
            ASSERT_EQ(r.status, 0);
            ASSERT_EQ(r.output.channels, c.channels);
            const auto left = r.output.channel(0);
            const Figures fig = Measure(dub, path, left, log);
            std::printf("[ figures  ] %d Hz %s %-7s %-17s p95 %5.1f ms max %5.1f ms (block %ld) speech %d unmatched %d"
                        " voiced joins %d below 0.8 %d below 0.5 %d loops %d\n",
                        c.rate, c.channels == 2 ? "stereo" : "mono", voice.name, Name(kind), fig.p95Ms, fig.maxMs,
                        fig.worstAt, fig.speechBlocks, fig.unmatched, fig.voicedJoins, fig.looseJoins, fig.roughJoins,
                        fig.frameLoops);
            EXPECT_LE(fig.p95Ms, 10.0);
            EXPECT_LE(fig.maxMs, 30.0);
            EXPECT_LT(fig.unmatched, fig.speechBlocks / 10 + 1);
            EXPECT_LE(fig.roughJoins, kRoughJoinsAllowed);
            EXPECT_EQ(fig.frameLoops, 0);
            if (c.channels == 2) {
                // Both channels are cut at the same places.
                const auto right = r.output.channel(1);
                const auto fromLeft = RealisedPositions(dub.left, left, c.rate / 100);
                const auto fromRight = RealisedPositions(dub.right, right, c.rate / 100);
                int same = 0, both = 0;
                for (size_t k = 0; k < std::min(fromLeft.size(), fromRight.size()); ++k) {
                    if (fromLeft[k] < 0 || fromRight[k] < 0) continue;
                    ++both;
                    same += fromLeft[k] == fromRight[k];
                }
                // (A block whose first verbatim run lies past a join in one channel only is
                // placed from the other side of the join.)
                EXPECT_GE(same, both * 98 / 100);
            }
            ++rendered;
        }
    }
    if (rendered == 0) GTEST_SKIP() << "no voice available (sox, festival, espeak-ng, asterisk sounds)";
}

INSTANTIATE_TEST_SUITE_P(Rates, RealisedPosition,
                         ::testing::Values(Case{22050, 1}, Case{44100, 1}, Case{48000, 1}, Case{96000, 1},
                                           Case{22050, 2}, Case{44100, 2}, Case{48000, 2}, Case{96000, 2}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::to_string(info.param.rate) + (info.param.channels == 2 ? "Stereo" : "Mono");
                         });

}  // namespace

// `dubsmith align` output, bit for bit: a few synthetic speech-like pairs in several formats, rates
// and presets, the program's OUT.wav and warp path hashed and compared with the values recorded
// in the table below.  Speed work must leave both unchanged; a change that alters the rendering
// on purpose updates the table (a failure prints the new values).
//
// The pairs are synthesised here, without espeak-ng or sox, so that the hashes depend on this
// program alone.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "common/test_wav.h"
#include "e2e/e2e_support.h"

namespace {

using dstest::CommandResult;
using dstest::TempDir;

// A small deterministic generator (no library state), uniform in [0, 1).
struct Lcg {
    uint64_t state;
    double Next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return double(state >> 11) * (1.0 / 9007199254740992.0);
    }
};

struct Syllable {
    double f0;          // Hz at the start; glides to f0 * glide
    double glide;
    double seconds;     // voiced length in the Guide
    double pause;       // silence after it in the Guide
    bool fricative;     // starts with a burst of noise
};

std::vector<Syllable> Words() {
    std::vector<Syllable> words;
    Lcg r{12345};
    for (int i = 0; i < 14; ++i) {
        Syllable s;
        s.f0 = 100.0 + 110.0 * r.Next();
        s.glide = 0.8 + 0.4 * r.Next();
        s.seconds = 0.18 + 0.30 * r.Next();
        s.pause = i % 3 == 2 ? 0.25 + 0.3 * r.Next() : 0.03 + 0.05 * r.Next();
        s.fricative = r.Next() < 0.35;
        words.push_back(s);
    }
    return words;
}

// The words spoken at `rate` Hz.  `stretch` scales each syllable by its own factor (the Dub speaks
// unevenly), `pauseScale` the pauses; `lead` is the silence before the first word; `noise` the
// RMS of a floor of white noise (full scale 1).
std::vector<double> Speech(int rate, uint64_t seed, bool stretch, double pauseScale, double lead, double noise) {
    const std::vector<Syllable> words = Words();
    Lcg r{seed};
    std::vector<double> x(size_t(lead * rate), 0.0);
    for (const Syllable& s : words) {
        const double factor = stretch ? 0.75 + 0.6 * r.Next() : 1.0;
        const int64_t n = int64_t(s.seconds * factor * rate);
        const int64_t burst = s.fricative ? int64_t(0.04 * rate) : 0;
        double phase = 0.0;
        for (int64_t i = 0; i < burst; ++i) {
            const double env = std::sin(M_PI * double(i) / double(burst));
            x.push_back(0.08 * env * (2.0 * r.Next() - 1.0));
        }
        for (int64_t i = 0; i < n; ++i) {
            const double t = double(i) / double(n);
            const double f = s.f0 * (1.0 + (s.glide - 1.0) * t);
            phase += 2.0 * M_PI * f / rate;
            const double env = std::min(1.0, 8.0 * t) * std::min(1.0, 5.0 * (1.0 - t));
            double v = 0.0;
            for (int k = 1; k <= 8; ++k) {
                // A formant-like bump near 700 Hz over 1/k partials.
                const double fk = f * k;
                const double formant = 1.0 / (1.0 + std::pow((fk - 700.0) / 500.0, 2.0));
                v += (0.6 / k + formant) * std::sin(k * phase);
            }
            x.push_back(0.18 * env * v);
        }
        x.insert(x.end(), size_t(s.pause * pauseScale * rate), 0.0);
    }
    x.insert(x.end(), size_t(0.3 * rate), 0.0);
    Lcg n{seed ^ 0x9e3779b97f4a7c15ull};
    for (double& v : x) v += noise * (2.0 * n.Next() - 1.0) * 1.7320508;
    return x;
}

bool WriteSpeech(const std::string& path, const std::vector<double>& mono, int rate, int bits, int channels) {
    dstest::PcmWav wav;
    wav.rate = rate;
    wav.bits = bits;
    wav.channels = channels;
    const double fullScale = std::ldexp(1.0, bits - 1);
    std::vector<double> scaled(mono), quieter(mono);
    Lcg n{777};
    for (size_t i = 0; i < mono.size(); ++i) {
        scaled[i] = fullScale * mono[i];
        quieter[i] = fullScale * (0.5 * mono[i] + 0.002 * (2.0 * n.Next() - 1.0));  // the second channel differs
    }
    const std::vector<int32_t> first = dstest::ToPcm(scaled, bits);
    const std::vector<int32_t> second = dstest::ToPcm(quieter, bits);
    for (size_t i = 0; i < first.size(); ++i) {
        wav.samples.push_back(first[i]);
        if (channels == 2) wav.samples.push_back(second[i]);
    }
    return dstest::WritePcmWav(path, wav);
}

// 64-bit FNV-1a of a file's bytes.
uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string Hex(uint64_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%016" PRIx64, v);
    return text;
}

struct ChecksumCase {
    const char* name;
    int guideRate, guideBits;
    int dubRate, dubBits, dubChannels;
    std::vector<std::string> options;  // added to the command line
    uint64_t output;                   // FNV-1a of OUT.wav
    uint64_t path;                     // FNV-1a of the --path-out file
};

void PrintTo(const ChecksumCase& c, std::ostream* os) { *os << c.name; }

// The 'fmt ' and 'data' chunks of a WAV file, headers included, in file order.
std::vector<uint8_t> FormatAndData(const std::vector<uint8_t>& file) {
    std::vector<uint8_t> out;
    for (size_t pos = 12; pos + 8 <= file.size();) {
        const uint32_t size = uint32_t(file[pos + 4]) | (uint32_t(file[pos + 5]) << 8) |
                              (uint32_t(file[pos + 6]) << 16) | (uint32_t(file[pos + 7]) << 24);
        const size_t end = std::min(file.size(), pos + 8 + size);
        if (std::memcmp(&file[pos], "fmt ", 4) == 0 || std::memcmp(&file[pos], "data", 4) == 0)
            out.insert(out.end(), file.begin() + long(pos), file.begin() + long(end));
        pos += 8 + size + (size & 1);
    }
    return out;
}

// The recorded results.  Rendering changes made on purpose update the `output` column (and
// alignment changes the `path` column) from the values the failing test prints.
const ChecksumCase kCases[] = {
    {"mono24at48000", 48000, 24, 48000, 24, 1, {}, 0x327a8bcebcb38693ull, 0x5c5c3cd96e6b9c0bull},
    {"mono16at44100Preset9", 44100, 16, 44100, 16, 1, {"--preset", "9"}, 0x8fa7fd478c4a72c8ull, 0xad1bf9cba21f1942ull},
    {"stereo24Guide16At48000", 48000, 16, 48000, 24, 2, {}, 0x3609cbeea1702287ull, 0x5c5c3cd96e6b9c0bull},
    {"mono16at22050Marks", 22050, 16, 22050, 16, 1, {"--waypoint", "2.0:2.4", "--protect", "4.0:4.5"},
     0xe2933b481585ba37ull, 0xfb7a83df585a01baull},
    {"stereo16at32000Ranges", 32000, 16, 32000, 16, 2, {"--guide-range", "0.5:7.5", "--dub-range", "0.4:9"},
     0xaa9d9c9385d8e733ull, 0xa54142af40b1eedfull},
    {"mono24at96000Auto", 96000, 24, 96000, 24, 1, {"--preset", "6", "--auto-waypoints"}, 0x7a158e80cb362adaull, 0x1eb34804b720585dull},
    {"mono8Dub44100Guide48000", 48000, 24, 44100, 8, 1, {"--preset", "10"}, 0xfd3e6c096f1febd9ull, 0x00f533e7eb84310aull},
};

class AlignChecksums : public ::testing::TestWithParam<ChecksumCase> {};

TEST_P(AlignChecksums, OutputIsBitIdentical) {
    const ChecksumCase& c = GetParam();
    TempDir work, tmp;
    const std::string guide = work.file("guide.wav"), dub = work.file("dub.wav"), out = work.file("out.wav"),
                      path = work.file("path.txt");
    ASSERT_TRUE(WriteSpeech(guide, Speech(c.guideRate, 1, false, 1.0, 0.3, 0.0005), c.guideRate, c.guideBits, 1));
    ASSERT_TRUE(WriteSpeech(dub, Speech(c.dubRate, 2, true, 1.8, 0.7, 0.002), c.dubRate, c.dubBits, c.dubChannels));

    std::vector<std::string> args = {"align", guide, dub, "-o", out, "--path-out", path, "--quiet"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CommandResult r = e2e::RunDubsmith(args, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;

    // The audio: the 'fmt ' and 'data' chunks (the 'bext' beside them carries the time stamp).
    const std::vector<uint8_t> output = FormatAndData(dstest::ReadFileBytes(out));
    ASSERT_GT(output.size(), 24u);
    EXPECT_EQ(Hex(Fnv1a(output)), Hex(c.output)) << "OUT.wav of " << c.name << " (" << output.size() << " bytes)";
    EXPECT_EQ(Hex(Fnv1a(dstest::ReadFileBytes(path))), Hex(c.path)) << "warp path of " << c.name;
}

INSTANTIATE_TEST_SUITE_P(Pairs, AlignChecksums, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ChecksumCase>& info) { return std::string(info.param.name); });

}  // namespace

/*
 * Drives espeak-ng, sox and soxi to make test recordings, runs the program under test, and
 * measures WAV files afterwards. Failures come back as a status, false, an empty vector or -1
 * instead of a test assertion, so callers must check each result. The pair makers work in stages,
 * each reading files the stage before it wrote, and stop at the first failure. Samples from
 * ReadChannel go through Onsets and then OnsetErrors, which are plain arithmetic. SpeechPairSuite
 * shares one recorded pair through static members that exist only between its suite set-up and
 * tear-down.
 */
#include "e2e/e2e_support.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace e2e {

dstest::CommandResult RunDubsmith(const std::vector<std::string>& args, const std::string& tmpdir) {
    // `env` sets $TMPDIR over any inherited value.
    std::vector<std::string> argv;
    // With an empty `tmpdir` no `env` prefix is added and the program is started directly.
    if (!tmpdir.empty()) {
        argv.push_back("env");
        argv.push_back("TMPDIR=" + tmpdir);
    }
    argv.push_back(DUBSMITH_BIN);
    argv.insert(argv.end(), args.begin(), args.end());
    return dstest::RunCommand(argv);
}

bool Sox(const std::vector<std::string>& args) {
    // -R: sox's noise and its dither (a conversion to fewer bits) from a fixed seed, so that every
    // run of a test aligns the same files.
    std::vector<std::string> argv{"sox", "-q", "-R"};
    // The caller's arguments go last because sox expects its global options, such as -q and -R,
    // ahead of the file names.
    argv.insert(argv.end(), args.begin(), args.end());
    return dstest::RunCommand(argv).status == 0;
}

bool Speak(const std::string& ssml, int wordsPerMinute, int pitch, const std::string& path) {
    // -m makes espeak-ng read the text as SSML, so the break tags become pauses instead of spoken
    // words.
    return dstest::RunCommand({"espeak-ng", "-m", "-v", "en", "-s", std::to_string(wordsPerMinute), "-p",
                               std::to_string(pitch), "-w", path, ssml})
               .status == 0;
}

bool MakeSpeechPair(const std::string& folder) {
    // The breaks fall after different words in the two texts: the Guide pauses after "boats", the
    // Dub after "sailed". One constant stretch therefore cannot map one recording onto the other.
    const std::string guideText =
        "<speak>Seven silver boats <break time=\"300ms\"/> sailed past the harbour. <break time=\"450ms\"/> "
        "Nobody waved <break time=\"250ms\"/> from the shore.</speak>";
    const std::string dubText =
        "<speak>Seven silver boats sailed <break time=\"700ms\"/> past the harbour. <break time=\"900ms\"/> "
        "Nobody <break time=\"500ms\"/> waved from the shore.</speak>";
    const std::string g = folder + "/guide-speech.wav";
    const std::string d = folder + "/dub-speech.wav";
    if (!Speak(guideText, 170, 45, g) || !Speak(dubText, 135, 55, d)) return false;
    // Guide: 0.3 s lead-in.  Dub: 0.8 s lead-in and noise about 50 dB below the speech.
    if (!Sox({g, folder + "/guide-src.wav", "pad", "0.3", "0.3"})) return false;
    if (!Sox({d, folder + "/dub-clean.wav", "pad", "0.8", "0.4"})) return false;
    // The noise has to last as long as the padded speech, so the length is measured after padding.
    // soxi ends its output with a newline, which must go before the text can serve as a sox
    // argument.
    dstest::CommandResult len = dstest::RunCommand({"soxi", "-D", folder + "/dub-clean.wav"});
    if (len.status != 0) return false;
    std::string seconds = len.out;
    while (!seconds.empty() && std::isspace((unsigned char)seconds.back())) seconds.pop_back();
    // An amplitude of 0.003 is 20 x log10(0.003), about -50 dB. Rate and channel count match the
    // speech because sox -m does not mix files of different rates.
    if (!Sox({"-n", "-r", "22050", "-b", "16", "-c", "1", folder + "/dub-noise.wav", "synth", seconds, "whitenoise",
              "vol", "0.003"}))
        return false;
    // Without explicit volumes sox -m scales both inputs by 1/2, so the distance between speech
    // and noise is kept.
    return Sox({"-m", folder + "/dub-clean.wav", folder + "/dub-noise.wav", folder + "/dub-src.wav"});
}

// Takes the same steps as MakeSpeechPair; the "retake-" prefix lets both pairs live in one folder.
bool MakeRetakePair(const std::string& folder) {
    const std::string guideText =
        "<speak>Seven silver boats <break time=\"300ms\"/> sailed past the harbour. <break time=\"450ms\"/> "
        "Nobody waved <break time=\"250ms\"/> from the shore.</speak>";
    // The breaks follow the same words as in the Guide and only their lengths change: 300 to 500
    // ms, 450 to 300 ms, 250 to 400 ms.
    const std::string dubText =
        "<speak>Seven silver boats <break time=\"500ms\"/> sailed past the harbour. <break time=\"300ms\"/> "
        "Nobody waved <break time=\"400ms\"/> from the shore.</speak>";
    const std::string g = folder + "/retake-guide-speech.wav";
    const std::string d = folder + "/retake-dub-speech.wav";
    if (!Speak(guideText, 170, 45, g) || !Speak(dubText, 140, 55, d)) return false;
    if (!Sox({g, folder + "/retake-guide-src.wav", "pad", "0.3", "0.3"})) return false;
    if (!Sox({d, folder + "/retake-dub-clean.wav", "pad", "0.35", "0.4"})) return false;
    dstest::CommandResult len = dstest::RunCommand({"soxi", "-D", folder + "/retake-dub-clean.wav"});
    if (len.status != 0) return false;
    std::string seconds = len.out;
    while (!seconds.empty() && std::isspace((unsigned char)seconds.back())) seconds.pop_back();
    if (!Sox({"-n", "-r", "22050", "-b", "16", "-c", "1", folder + "/retake-dub-noise.wav", "synth", seconds,
              "whitenoise", "vol", "0.003"}))
        return false;
    return Sox({"-m", folder + "/retake-dub-clean.wav", folder + "/retake-dub-noise.wav",
                folder + "/retake-dub-src.wav"});
}

bool Convert(const std::string& source, const std::string& target, int rate, int bits, const std::string& encoding,
             int channels) {
    // These options are placed between input and output, where sox applies them to the output
    // file.
    const std::vector<std::string> format{"-r", std::to_string(rate), "-b", std::to_string(bits), "-e", encoding};
    // Any count other than 1 gives a two-channel file.
    if (channels == 1) {
        std::vector<std::string> args{source};
        args.insert(args.end(), format.begin(), format.end());
        args.push_back(target);
        return Sox(args);
    }
    // Second channel: the first at -6 dB plus noise of its own.
    const std::string right = target + ".right.wav";
    const std::string noise = target + ".noise.wav";
    dstest::CommandResult len = dstest::RunCommand({"soxi", "-D", source});
    std::string seconds = len.out;
    while (!seconds.empty() && std::isspace((unsigned char)seconds.back())) seconds.pop_back();
    // The && chain runs no sox command once soxi or an earlier step has failed. The factor 0.5 is
    // the -6 dB, and giving -v for both inputs turns off sox's automatic scaling.
    bool ok = len.status == 0 &&
              Sox({"-n", "-r", "22050", "-b", "16", "-c", "1", noise, "synth", seconds, "whitenoise", "vol", "0.002"}) &&
              Sox({"-m", "-v", "0.5", source, "-v", "1", noise, right});
    if (ok) {
        // -M puts its inputs side by side as channels: `source` becomes the first, `right` the
        // second.
        std::vector<std::string> args{"-M", source, right};
        args.insert(args.end(), format.begin(), format.end());
        args.push_back(target);
        ok = Sox(args);
    }
    // Both helper files are removed on success and failure alike, so only `target` can remain in
    // the folder.
    std::remove(right.c_str());
    std::remove(noise.c_str());
    return ok;
}

bool ReadFacts(const std::string& path, WavFacts& facts) {
    auto query = [&](const char* flag, std::string& out) {
        dstest::CommandResult r = dstest::RunCommand({"soxi", flag, path});
        out = r.out;
        while (!out.empty() && std::isspace((unsigned char)out.back())) out.pop_back();
        return r.status == 0;
    };
    std::string r, c, b, s, e;
    // `facts` is filled only after all five queries succeed; a failure leaves it as the caller
    // passed it.
    if (!query("-r", r) || !query("-c", c) || !query("-b", b) || !query("-s", s) || !query("-e", e)) return false;
    facts.rate = std::atoi(r.c_str());
    facts.channels = std::atoi(c.c_str());
    facts.bits = std::atoi(b.c_str());
    facts.samples = std::atoll(s.c_str());
    facts.encoding = e;
    return true;
}

std::vector<float> ReadChannel(const std::string& path, int channel) {
    // sox numbers channels from 1, hence the + 1. An unreadable file or a missing channel gives an
    // empty vector.
    dstest::CommandResult r = dstest::RunCommand(
        {"sox", "-q", path, "-t", "raw", "-e", "floating-point", "-b", "32", "-", "remix", std::to_string(channel + 1)});
    std::vector<float> samples;
    if (r.status != 0) return samples;
    // The output is a string of raw bytes, four to a sample; copying them with memcpy avoids any
    // alignment requirement on the string.
    samples.resize(r.out.size() / sizeof(float));
    std::memcpy(samples.data(), r.out.data(), samples.size() * sizeof(float));
    return samples;
}

std::vector<double> Onsets(const std::vector<float>& samples, int rate, double thresholdDb, double gapMs) {
    // 44100 Hz gives 441 samples a frame. `rate` must be at least 100, since the loop below
    // advances by `hop`.
    const size_t hop = size_t(rate / 100);
    std::vector<double> level;
    // A last stretch shorter than one frame is left out.
    for (size_t i = 0; i + hop <= samples.size(); i += hop) {
        double sum = 0.0;
        for (size_t k = 0; k < hop; ++k) sum += double(samples[i + k]) * samples[i + k];
        // The 1e-20 keeps the logarithm finite: digital silence becomes -200 dB.
        level.push_back(10.0 * std::log10(sum / double(hop) + 1e-20));
    }
    std::vector<double> onsets;
    if (level.empty()) return onsets;
    // `thresholdDb` is negative: with -26 and a loudest frame at -12 dB, frames from -38 dB up
    // count as sound.
    const double threshold = *std::max_element(level.begin(), level.end()) + thresholdDb;
    const int gapFrames = int(gapMs / 10.0);
    int quiet = gapFrames;  // the file's start counts as a gap
    for (size_t f = 0; f < level.size(); ++f) {
        if (level[f] < threshold) {
            ++quiet;
        } else {
            // Each loud frame resets the count, so the quiet frames must be consecutive. With a
            // 120 ms gap, 11 quiet frames inside a word start no new onset and 12 do.
            if (quiet >= gapFrames) onsets.push_back(double(f) / 100.0);
            quiet = 0;
        }
    }
    return onsets;
}

std::vector<double> OnsetErrors(const std::vector<double>& reference, const std::vector<double>& other) {
    std::vector<double> errors;
    for (double t : reference) {
        // If `other` is empty the error stays 1e9, which fails any sensible limit. Two references
        // may match the same onset, and surplus onsets in `other` are not counted.
        double best = 1e9;
        for (double u : other) best = std::min(best, std::fabs(u - t));
        errors.push_back(best);
    }
    return errors;
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    // A folder that cannot be opened gives the same empty list as an empty folder.
    if (dir == nullptr) return names;
    while (dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    closedir(dir);
    // readdir promises no order; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

dstest::TempDir* SpeechPairSuite::s_pairDir = nullptr;
bool SpeechPairSuite::s_havePair = false;

void SpeechPairSuite::SetUpTestSuite() {
    s_havePair = false;
    // Returning here leaves `s_pairDir` null, so GuideSource and DubSource must not be called;
    // SetUp prevents that by skipping each test.
    if (!dstest::HaveProgram("espeak-ng") || !dstest::HaveProgram("sox") || !dstest::HaveProgram("soxi")) return;
    s_pairDir = new dstest::TempDir();
    s_havePair = MakeSpeechPair(s_pairDir->path());
}

void SpeechPairSuite::TearDownTestSuite() {
    delete s_pairDir;
    // Resetting the statics matters because every suite derived from this class shares them.
    s_pairDir = nullptr;
    s_havePair = false;
}

void SpeechPairSuite::SetUp() {
    if (!s_havePair) GTEST_SKIP() << "espeak-ng and sox are needed for the end-to-end tests";
}

int64_t BextTimeReference(const std::string& path) {
    const std::vector<uint8_t> b = dstest::ReadFileBytes(path);
    auto le32 = [&](size_t at) {
        return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
    };
    // The first chunk starts at byte 12, after "RIFF", the size and the form type.
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0) return -1;
    for (size_t pos = 12; pos + 8 <= b.size();) {
        const uint32_t size = le32(pos + 4);
        // TimeReference follows 256 + 32 + 32 + 10 + 8 = 338 bytes of text fields and takes 8
        // bytes itself, low half first, hence the 346.
        if (std::memcmp(b.data() + pos, "bext", 4) == 0 && pos + 8 + 346 <= b.size())
            return int64_t(uint64_t(le32(pos + 8 + 338)) | (uint64_t(le32(pos + 8 + 342)) << 32));
        // RIFF chunks are padded to an even length: a size of 5 advances 8 + 5 + 1 = 14 bytes.
        pos += 8 + size + (size & 1);
    }
    return -1;
}

}  // namespace e2e

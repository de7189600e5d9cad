// Faults injected into real runs of `dubsmith align`: outputs that cannot be written, a missing or
// closed temporary folder, an input that shrinks while it is read, too little memory, an input of
// absurd channel count.  Each ends with a clear message, exit status 1, the inputs unchanged and
// nothing left behind: no output, no temporary file in the output folder or in $TMPDIR.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "e2e/e2e_support.h"

namespace {

using dstest::CommandResult;
using dstest::TempDir;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

class FaultInjection : public e2e::SpeechPairSuite {
protected:
    static void SetUpTestSuite() {
        e2e::SpeechPairSuite::SetUpTestSuite();
        s_havePair = s_havePair &&
                     e2e::Convert(s_pairDir->file("guide-src.wav"), s_pairDir->file("guide.wav"), 44100, 16,
                                  "signed-integer", 1) &&
                     e2e::Convert(s_pairDir->file("dub-src.wav"), s_pairDir->file("dub.wav"), 44100, 16,
                                  "signed-integer", 2);
    }
    void SetUp() override {
        e2e::SpeechPairSuite::SetUp();
        if (IsSkipped()) return;
        guide = work.file("guide.wav");
        dub = work.file("dub.wav");
        dstest::WriteFileBytes(guide, dstest::ReadFileBytes(s_pairDir->file("guide.wav")));
        dstest::WriteFileBytes(dub, dstest::ReadFileBytes(s_pairDir->file("dub.wav")));
        guideBytes = dstest::ReadFileBytes(guide);
        dubBytes = dstest::ReadFileBytes(dub);
    }

    // Runs the program with `prefix` in front of it (a limit, a preload) and `env` added.
    CommandResult Run(const std::vector<std::string>& prefix, const std::vector<std::string>& args,
                      const std::string& tmpdir, const std::vector<std::string>& env = {}) const {
        std::vector<std::string> argv{"env", "TMPDIR=" + tmpdir};
        argv.insert(argv.end(), env.begin(), env.end());
        argv.insert(argv.end(), prefix.begin(), prefix.end());
        argv.push_back(DUBSMITH_BIN);
        argv.insert(argv.end(), args.begin(), args.end());
        return dstest::RunCommand(argv);
    }

    // As root, permissions do not bind: the program runs without the capabilities that override
    // them, as an ordinary user would.
    static std::vector<std::string> AsOrdinaryUser() {
        if (geteuid() != 0) return {};
        return {"setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"};
    }

    std::vector<std::string> Align(const std::string& out) const { return {"align", guide, dub, "-o", out, "--quiet"}; }

    void ExpectFailureLeavesNothing(const CommandResult& r, const char* message, const std::string& tmpdir,
                                    const std::string& outFolder = "") const {
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        if (!tmpdir.empty()) {
            EXPECT_EQ(e2e::Entries(tmpdir), std::vector<std::string>{}) << "left in $TMPDIR";
        }
        std::vector<std::string> inWork = e2e::Entries(work.path());
        inWork.erase(std::remove_if(inWork.begin(), inWork.end(),
                                    [](const std::string& n) { return n == "ro" || n == "shrinking.wav"; }),
                     inWork.end());
        EXPECT_EQ(inWork, (std::vector<std::string>{"dub.wav", "guide.wav"})) << "left in the output folder";
        if (!outFolder.empty()) {
            EXPECT_EQ(e2e::Entries(outFolder), std::vector<std::string>{}) << "left in " << outFolder;
        }
        EXPECT_EQ(dstest::ReadFileBytes(guide), guideBytes) << "the Guide was changed";
        EXPECT_EQ(dstest::ReadFileBytes(dub), dubBytes) << "the Dub was changed";
    }

    TempDir work;
    TempDir tmp;
    std::string guide, dub;
    std::vector<uint8_t> guideBytes, dubBytes;

};


TEST_F(FaultInjection, OutputFolderIsReadOnly) {
    const std::string ro = work.file("ro");
    ASSERT_EQ(mkdir(ro.c_str(), 0555), 0);
    const CommandResult r = Run(AsOrdinaryUser(), Align(ro + "/out.wav"), tmp.path());
    ExpectFailureLeavesNothing(r, "Permission denied", tmp.path(), ro);
    chmod(ro.c_str(), 0755);
}

// The file-size limit lies between the largest file the run writes before its output (the stereo
// Dub's capture and copies, the Aligned files) and the stereo output: it is reached in the middle
// of the output.  The program must not die of SIGXFSZ with its temporary files in place.
TEST_F(FaultInjection, FileSizeLimitReachedInTheOutput) {
    e2e::WavFacts g, d;
    ASSERT_TRUE(e2e::ReadFacts(guide, g));
    ASSERT_TRUE(e2e::ReadFacts(dub, d));
    const int64_t before = std::max<int64_t>(4 * d.samples, 3 * std::max(g.samples, d.samples)) + 4096;
    const int64_t output = 6 * g.samples + 44;  // 24-bit stereo, at least as long as the Guide
    ASSERT_LT(before, output) << "the Dub is too long for the limit to fall inside the output";
    const int64_t limit = (before + output) / 2;
    const CommandResult r = Run({"prlimit", "--fsize=" + std::to_string(limit)}, Align(work.file("out.wav")), tmp.path());
    ExpectFailureLeavesNothing(r, "File too large", tmp.path());
}

// The limit falls between the Guide's capture (16-bit) and the plug-in's own 24-bit copy of it:
// the copy's write fails inside the analysis, which must end as a failed capture, not abort.
TEST_F(FaultInjection, FileSizeLimitReachedInThePluginsCopy) {
    e2e::WavFacts g;
    ASSERT_TRUE(e2e::ReadFacts(guide, g));
    const int64_t limit = 5 * g.samples / 2;
    const CommandResult r = Run({"prlimit", "--fsize=" + std::to_string(limit)}, Align(work.file("out.wav")), tmp.path());
    ExpectFailureLeavesNothing(r, "could not be analysed", tmp.path());
}

TEST_F(FaultInjection, TemporaryFolderMissingOrClosed) {
    const CommandResult missing = Run({}, Align(work.file("out.wav")), tmp.file("none"));
    ExpectFailureLeavesNothing(missing, "No such file or directory", tmp.path());

    ASSERT_EQ(chmod(tmp.path().c_str(), 0555), 0);
    const CommandResult closed = Run(AsOrdinaryUser(), Align(work.file("out.wav")), tmp.path());
    chmod(tmp.path().c_str(), 0755);
    ExpectFailureLeavesNothing(closed, "Permission denied", tmp.path());
}

// The Dub is cut to half its length after the program has read its first 40000 bytes: while the
// selection is being captured (the inspection reads only the header).
TEST_F(FaultInjection, InputShrinksWhileItIsRead) {
    const std::string shrinking = work.file("shrinking.wav");
    dstest::WriteFileBytes(shrinking, dubBytes);
    const std::vector<std::string> env{"LD_PRELOAD=" DS_SHRINK_SHIM, "DS_SHRINK_FILE=" + shrinking,
                                       "DS_SHRINK_AFTER=40000", "DS_SHRINK_TO=" + std::to_string(dubBytes.size() / 2),
                                       "ASAN_OPTIONS=verify_asan_link_order=0"};
    const CommandResult r = Run({}, {"align", guide, shrinking, "-o", work.file("out.wav"), "--quiet"}, tmp.path(), env);
    EXPECT_EQ(dstest::FileSize(shrinking), int64_t(dubBytes.size() / 2)) << "the shim did not cut the file";
    ExpectFailureLeavesNothing(r, "ended early", tmp.path());
}

// Address-space limits from generous to tight: every run either succeeds or fails with a message
// and exit status 1, never a crash; where the analysis or alignment runs out, the message is the
// system's 2031.  (Not under AddressSanitizer, whose shadow memory needs the address space.)
TEST_F(FaultInjection, MemoryRunsShort) {
    if (kAddressSanitizer) GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
    bool sawNoMemory = false;
    for (int megabytes : {48, 40, 32, 28, 24, 20, 16, 12, 8, 6}) {
        SCOPED_TRACE(std::to_string(megabytes) + " MiB");
        const CommandResult r =
            Run({"prlimit", "--as=" + std::to_string(int64_t(megabytes) << 20)}, Align(work.file("out.wav")), tmp.path());
        // Too tight for the loader to map the program's libraries: the scan has gone far enough.
        if (r.status == 127 && r.err.find("error while loading shared libraries") != std::string::npos) break;
        ASSERT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status << "\n" << r.err;
        if (r.status == 0) {
            std::remove(work.file("out.wav").c_str());
            continue;
        }
        EXPECT_FALSE(r.err.empty());
        if (r.err.find("There is insufficient memory available.") != std::string::npos) sawNoMemory = true;
        ExpectFailureLeavesNothing(r, "", tmp.path());
    }
    EXPECT_TRUE(sawNoMemory) << "no limit made the analysis or alignment run out of memory";
}

// A small WAV (128 KiB) that declares 16383 channels: refused with a message, and the capture's
// buffers stay small (they used to take one block of frames per channel, about 512 MiB).
TEST_F(FaultInjection, ManyChannelsInASmallFile) {
    const int channels = 16383, frames = 4;
    std::vector<uint8_t> wav;
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) wav.push_back(uint8_t(v >> (8 * i)));
    };
    const uint32_t dataBytes = uint32_t(2 * channels * frames);
    wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
    put(36 + dataBytes, 4);
    wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(16, 4);
    put(1, 2);
    put(channels, 2);
    put(44100, 4);
    put(44100u * 2u * channels, 4);
    put(2 * channels, 2);
    put(16, 2);
    wav.insert(wav.end(), {'d', 'a', 't', 'a'});
    put(dataBytes, 4);
    wav.resize(wav.size() + dataBytes, 0);
    const std::string many = work.file("many.wav");
    dstest::WriteFileBytes(many, wav);
    const CommandResult r = Run({}, {"align", guide, many, "-o", work.file("out.wav"), "--quiet"}, tmp.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Dub"), std::string::npos) << r.err;
    EXPECT_LT(r.maxRssKiB, 256 * 1024) << "peak resident memory " << r.maxRssKiB << " KiB";
    EXPECT_EQ(e2e::Entries(tmp.path()), std::vector<std::string>{});
    EXPECT_FALSE(dstest::FileExists(work.file("out.wav")));
}

}  // namespace

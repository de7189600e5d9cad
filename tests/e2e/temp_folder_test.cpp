// The command line's default temporary folder: a folder in memory when the user has not set
// TMPDIR and it has room, else /tmp; a TMPDIR of the user's is never overridden.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/test_support.h"
#include "e2e/e2e_support.h"
#include "TempFolder.h"

namespace {

constexpr long kTmpfsMagic = 0x01021994;

bool OnTmpfs(const std::string& folder) {
    struct statfs fs {};
    return ::statfs(folder.c_str(), &fs) == 0 && long(fs.f_type) == kTmpfsMagic;
}

// A folder of the test's own under /dev/shm, removed at the end.
struct ShmFolder {
    ShmFolder() {
        char name[] = "/dev/shm/dstest-xdg.XXXXXX";
        if (::mkdtemp(name) != nullptr) path = name;
    }
    ~ShmFolder() {
        if (!path.empty()) dstest::RunCommand({"rm", "-rf", path});
    }
    std::string path;
};

// Sets or unsets an environment variable for the lifetime of the object.
struct EnvValue {
    EnvValue(const char* name, const char* value) : name(name) {
        if (const char* old = std::getenv(name)) had = true, previous = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~EnvValue() {
        if (had) ::setenv(name, previous.c_str(), 1);
        else ::unsetenv(name);
    }
    const char* name;
    bool had = false;
    std::string previous;
};

TEST(TemporaryFolder, InMemoryUnlessTheUserSetTmpdirOrThereIsNoRoom) {
    if (!OnTmpfs("/dev/shm")) GTEST_SKIP() << "/dev/shm is not a tmpfs here";
    ShmFolder runtime;
    ASSERT_FALSE(runtime.path.empty());
    dstest::TempDir disk;  // under $TMPDIR or /tmp; a disk folder unless that is tmpfs itself
    const bool diskIsMemory = OnTmpfs(disk.path());
    const std::vector<std::vector<std::string>> inputs = {{"/no/such/guide.wav", "/no/such/dub.wav"}};
    struct Case {
        const char* tmpdir;   // TMPDIR before (nullptr: unset)
        std::string runtime;  // XDG_RUNTIME_DIR (empty: unset)
        int runs;
        std::string expected;  // TMPDIR after (empty: unset)
    };
    const std::vector<Case> cases = {
        {"/my/own", runtime.path, 1, "/my/own"},                 // the user's choice stands
        {nullptr, runtime.path, 1, runtime.path},                // the runtime folder first
        {"", runtime.path, 1, runtime.path},                     // an empty TMPDIR is unset
        {nullptr, diskIsMemory ? std::string() : disk.path(), 1, "/dev/shm"},  // not in memory: /dev/shm
        {nullptr, "", 1, "/dev/shm"},
        {nullptr, runtime.path, 1000000, ""},                    // no room for a million runs: /tmp
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tmpdir ? c.tmpdir : "(unset)") + " " + c.runtime + " " + std::to_string(c.runs));
        EnvValue tmp("TMPDIR", c.tmpdir);
        EnvValue xdg("XDG_RUNTIME_DIR", c.runtime.empty() ? nullptr : c.runtime.c_str());
        align_cli::ChooseTemporaryFolder(inputs, c.runs);
        const char* now = std::getenv("TMPDIR");
        EXPECT_EQ(std::string(now ? now : ""), c.expected);
    }
}

// End to end: without TMPDIR the program works in the memory folder and leaves it empty, and
// its output is the one it writes with TMPDIR on disk.
class TemporaryFolderE2E : public e2e::SpeechPairSuite {};

TEST_F(TemporaryFolderE2E, AlignWithoutTmpdirWritesTheSameTake) {
    if (!OnTmpfs("/dev/shm")) GTEST_SKIP() << "/dev/shm is not a tmpfs here";
    ShmFolder runtime;
    dstest::TempDir work, tmp;
    ASSERT_TRUE(e2e::Convert(GuideSource(), work.file("g.wav"), 48000, 24, "signed-integer", 1));
    ASSERT_TRUE(e2e::Convert(DubSource(), work.file("d.wav"), 48000, 24, "signed-integer", 1));
    dstest::CommandResult r = e2e::RunDubsmith(
        {"align", work.file("g.wav"), work.file("d.wav"), "-o", work.file("disk.wav"), "--quiet"}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    r = dstest::RunCommand({"env", "-u", "TMPDIR", "XDG_RUNTIME_DIR=" + runtime.path, DUBSMITH_BIN, "align",
                            work.file("g.wav"), work.file("d.wav"), "-o", work.file("memory.wav"), "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dstest::ReadFileBytes(work.file("memory.wav")), dstest::ReadFileBytes(work.file("disk.wav")));
    EXPECT_EQ(e2e::Entries(runtime.path), std::vector<std::string>{});
}

}  // namespace

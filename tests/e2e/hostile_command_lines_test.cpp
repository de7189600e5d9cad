// Hostile and careless command lines against the real program, in a scratch folder: each case
// checks its exit status and message, that no input, device or foreign file changed, and that
// nothing is left behind (no output of a refused run, nothing new in $TMPDIR).  Device cases use a
// private node (mknod, as root) or a FIFO in the scratch folder, never /dev.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "common/test_support.h"
#include "e2e/e2e_support.h"

namespace {

using dstest::CommandResult;
using dstest::TempDir;

// What a folder holds, recursively: per path its type, size, time and, for small regular files,
// its bytes.
struct Entry {
    mode_t mode = 0;
    dev_t rdev = 0;
    off_t size = 0;
    long long mtime = 0;
    std::string bytes;
    bool operator==(const Entry&) const = default;
};
using Snapshot = std::map<std::string, Entry>;

void Walk(const std::string& folder, const std::string& prefix, Snapshot& s) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        Entry entry;
        entry.mode = st.st_mode;
        entry.rdev = st.st_rdev;
        // A folder is compared by what it holds: its own times change with every file made and
        // removed in it.
        if (!S_ISDIR(st.st_mode)) {
            entry.size = st.st_size;
            entry.mtime = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
        }
        // The bytes of small files; a big one is known by its size and time.
        if (S_ISREG(st.st_mode) && st.st_size <= (1 << 20)) {
            const std::vector<uint8_t> b = dstest::ReadFileBytes(path);
            entry.bytes.assign(b.begin(), b.end());
        }
        s[prefix + name] = entry;
        if (S_ISDIR(st.st_mode)) Walk(path, prefix + name + "/", s);
    }
    ::closedir(dir);
}

Snapshot Take(const std::string& folder) {
    Snapshot s;
    Walk(folder, "", s);
    return s;
}

// The names that differ between two snapshots (added, removed or changed).
std::vector<std::string> Changes(const Snapshot& before, const Snapshot& after) {
    std::vector<std::string> out;
    for (const auto& [name, entry] : before) {
        auto it = after.find(name);
        if (it == after.end()) out.push_back("-" + name);
        else if (!(it->second == entry)) out.push_back("~" + name);
    }
    for (const auto& [name, entry] : after)
        if (!before.count(name)) out.push_back("+" + name);
    return out;
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class HostileCommandLines : public e2e::SpeechPairSuite {
protected:
    void SetUp() override {
        e2e::SpeechPairSuite::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(e2e::Convert(GuideSource(), Path("in/guide.wav"), 22050, 16, "signed-integer", 1));
        ASSERT_TRUE(e2e::Convert(DubSource(), Path("in/dub.wav"), 22050, 16, "signed-integer", 1));
        WriteText(Path("tmp/foreign"), "someone else's file\n");
        WriteText(Path("out/foreign.wav"), "not ours\n");
        ASSERT_EQ(::mkfifo(Path("in/fifo").c_str(), 0600), 0);
        // A private zero device (endless NUL bytes), as root: a node the program must never
        // replace, nor read to its end.
        m_haveNode = ::mknod(Path("in/zero").c_str(), S_IFCHR | 0600, ::makedev(1, 5)) == 0;
    }

    std::string Path(const std::string& name) const {
        const size_t slash = name.find('/');
        if (slash != std::string::npos) ::mkdir(m_root.file(name.substr(0, slash)).c_str(), 0700);
        return m_root.file(name);
    }

    TempDir m_root;  // in/ inputs and lists, out/ OUTDIR, tmp/ $TMPDIR
    bool m_haveNode = false;
};

// Every case: the status, a part of the message, and the only files allowed to change.
TEST_F(HostileCommandLines, AreRefusedWithoutChangingAnything) {
    const std::string in = Path("in/"), out = Path("out");
    const std::string head = "guide,dub,output\n";
    const std::string line = "guide.wav,dub.wav,";
    WriteText(Path("in/nul-field.csv"), head + line + std::string("n1\0.wav\n", 8));
    WriteText(Path("in/nul-list.csv"), std::string(1 << 20, '\0'));
    WriteText(Path("in/chain.csv"), head + line + "x.wav\n" + "../out/x.wav,dub.wav,y.wav\n");
    WriteText(Path("out/x.wav"), "an earlier output, now an input\n");
    WriteText(Path("in/self.csv"), head + line + "guide.wav\n");
    WriteText(Path("out/list.csv"), head + "../in/guide.wav,../in/dub.wav,list.csv\n");
    WriteText(Path("in/long-field.csv"), head + line + std::string(70000, 'a') + ".wav\n");
    WriteText(Path("in/many-fields.csv"), head + line + "o.wav,,,,,,,,,,,\n");
    std::string lines = head;
    for (int i = 0; i <= 100000; ++i) lines += line + "o" + std::to_string(i) + ".wav\n";
    WriteText(Path("in/many-lines.csv"), lines);
    {
        std::ofstream big(Path("in/big.csv"), std::ios::binary);
        big << head;
        const std::string blank(1 << 20, '\n');
        for (int i = 0; i < 65; ++i) big << blank;
    }
    WriteText(Path("in/slash.csv"), head + line + "../escape.wav\n");
    WriteText(Path("in/missing.csv"), head + "guide.wav,none.wav,o.wav\n");

    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string message;
        bool needsNode = false;
    };
    const std::vector<Case> cases = {
        {"a NUL byte in a field", {"batch", in + "nul-field.csv", "-o", out}, 2, "line 2: a NUL byte"},
        {"a list of NUL bytes", {"batch", in + "nul-list.csv", "-o", out}, 2, "line 1: a NUL byte"},
        {"an endless device as the list", {"batch", in + "zero", "-o", out}, 2, "line 1: a NUL byte", true},
        {"an output that is another line's input",
         {"batch", in + "chain.csv", "-o", out},
         2,
         "the output of line 2 '" + out + "/x.wav' is one of the input files; it is never overwritten"},
        {"an output that is its own input", {"batch", in + "self.csv", "-o", in}, 2, "is one of the input files; it is never overwritten"},
        {"an output that is the list", {"batch", out + "/list.csv", "-o", out}, 2, "is one of the input files; it is never overwritten"},
        {"a field over 64 KiB", {"batch", in + "long-field.csv", "-o", out}, 2, "a field is longer than 65536 bytes"},
        {"more fields than columns", {"batch", in + "many-fields.csv", "-o", out}, 2, "more fields than the header has columns"},
        {"more than 100000 lines", {"batch", in + "many-lines.csv", "-o", out}, 2, "more than 100000 lines"},
        {"a list over 64 MiB", {"batch", in + "big.csv", "-o", out}, 2, "the list is larger than 64 MiB"},
        {"an output name leaving OUTDIR", {"batch", in + "slash.csv", "-o", out}, 2, "must be a file name"},
        {"align over its Guide",
         {"align", in + "guide.wav", in + "dub.wav", "-o", in + "guide.wav"},
         2,
         "is one of the input files"},
        {"align over its Dub, spelt otherwise",
         {"align", in + "guide.wav", in + "dub.wav", "-o", in + "../in/./dub.wav"},
         2,
         "is one of the input files"},
        {"align with a folder as the Guide", {"align", Path("in"), in + "dub.wav", "-o", out + "/o.wav"}, 1, "is a folder"},
        {"align with a missing Dub",
         {"align", in + "guide.wav", in + "none.wav", "-o", out + "/o.wav"},
         1,
         "No such file or directory"},
        {"a batch line with a missing input", {"batch", in + "missing.csv", "-o", out}, 2, "line 2: cannot read"},
        {"align with a FIFO as the Guide",
         {"align", in + "fifo", in + "dub.wav", "-o", out + "/o.wav"},
         1,
         "is not a regular file"},
        {"align with a device as the Dub",
         {"align", in + "guide.wav", in + "zero", "-o", out + "/o.wav"},
         1,
         "is not a regular file",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsNode && !m_haveNode) continue;  // not root: no private node
        const Snapshot before = Take(m_root.path());
        const CommandResult r = e2e::RunDubsmith(c.args, Path("tmp"));
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(Changes(before, Take(m_root.path())), std::vector<std::string>{});
    }
}

// A full $TMPDIR (a small tmpfs, as root): align and batch say that the folder is full, and leave
// nothing there or in the output folder.  Two sizes: no room for the system's 24-bit copy of the
// 16-bit Guide capture; room for both copies (the Dub is the Guide again, G samples each: 3G + 2G
// + 3G bytes at the Dub's capture) but not for the Aligned file beside them (3G + 3G + 3G).
TEST_F(HostileCommandLines, AFullTemporaryFolderIsNamedAsTheReason) {
    e2e::WavFacts g;
    ASSERT_TRUE(e2e::ReadFacts(Path("in/guide.wav"), g));
    ASSERT_EQ(g.bits, 16);
    dstest::WriteFileBytes(Path("in/same.wav"), dstest::ReadFileBytes(Path("in/guide.wav")));
    WriteText(Path("in/list.csv"), "guide,dub,output\nguide.wav,same.wav,o.wav\n");
    struct Case {
        const char* name;
        int64_t bytes;
        const char* reason;  // the start of the message before the folder's name
    } cases[] = {
        {"no room for a copy", g.samples * 2 + g.samples / 2 + 8192, "the Guide file"},
        {"no room for the Aligned file", g.samples * 8 + 40000, "the Aligned audio could not be rendered"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string full = Path(std::string("full-") + std::to_string(&c - cases));
        ::mkdir(full.c_str(), 0700);
        const std::string size = "size=" + std::to_string(c.bytes);
        if (::mount("tmpfs", full.c_str(), "tmpfs", 0, size.c_str()) != 0)
            GTEST_SKIP() << "a tmpfs cannot be mounted here (" << std::strerror(errno) << ")";
        struct Unmount {
            std::string path;
            ~Unmount() { ::umount(path.c_str()); }
        } unmount{full};
        const std::string because = "the temporary folder '" + full + "' is full (No space left on device)";
        const Snapshot before = Take(Path("in"));
        const CommandResult a =
            e2e::RunDubsmith({"align", Path("in/guide.wav"), Path("in/same.wav"), "-o", Path("out/a.wav")}, full);
        EXPECT_EQ(a.status, 1);
        EXPECT_NE(a.err.find(std::string(c.reason)), std::string::npos) << a.err;
        EXPECT_NE(a.err.find(because), std::string::npos) << a.err;
        const CommandResult b = e2e::RunDubsmith({"batch", Path("in/list.csv"), "-o", Path("out"), "--quiet"}, full);
        EXPECT_EQ(b.status, 1);
        EXPECT_NE(b.err.find("line 2: " + std::string(c.reason)), std::string::npos) << b.err;
        EXPECT_NE(b.err.find(because), std::string::npos) << b.err;
        EXPECT_EQ(e2e::Entries(full), std::vector<std::string>{});
        EXPECT_EQ(e2e::Entries(Path("out")), std::vector<std::string>{"foreign.wav"});
        EXPECT_EQ(Changes(before, Take(Path("in"))), std::vector<std::string>{});
    }
}

// What a killed run left: the files its journal lists go at the next run; a live run's journal
// and its files, and every other file, stay.
TEST_F(HostileCommandLines, ALaterRunRemovesOnlyWhatDeadRunsLeft) {
    const std::string tmp = Path("tmp");
    // A dead run: its journal is not locked.  A live one: the test holds its lock.
    WriteText(tmp + "/VoxmorphPro.dead01", std::string(4096, 'x'));
    WriteText(tmp + "/dubsmith-guide-capture.dead02", "capture");
    WriteText(Path("out/.o.wav.dead03"), "");
    WriteText(tmp + "/dubsmith-run.dead00", tmp + "/VoxmorphPro.dead01\n" + tmp + "/dubsmith-guide-capture.dead02\n" +
                                                Path("out/.o.wav.dead03") + "\n" + tmp + "/missing\n" + tmp +
                                                "/cut-by-the-kill");
    WriteText(tmp + "/VoxmorphPro.live01", "live");
    WriteText(tmp + "/dubsmith-run.live00", tmp + "/VoxmorphPro.live01\n");
    const int live = ::open((tmp + "/dubsmith-run.live00").c_str(), O_RDONLY);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    WriteText(tmp + "/cut-by-the-kill", "a path without its newline is never trusted");
    // A file no journal lists stays, whatever its name.
    WriteText(tmp + "/VoxmorphPro.unlisted", "not listed");

    const CommandResult r = e2e::RunDubsmith({"align", Path("in/guide.wav"), Path("in/dub.wav"), "-o", Path("out/o.wav"),
                                              "--quiet"},
                                             tmp);
    ASSERT_EQ(r.status, 0) << r.err;
    ::close(live);
    EXPECT_EQ(e2e::Entries(tmp), (std::vector<std::string>{"VoxmorphPro.live01", "VoxmorphPro.unlisted",
                                                            "cut-by-the-kill", "dubsmith-run.live00", "foreign"}));
    EXPECT_EQ(e2e::Entries(Path("out")), (std::vector<std::string>{"foreign.wav", "o.wav"}));
}

// SIGKILL of the batch alone: its worker ends with it (SIGTERM through the parent-death signal),
// writes no output, and leaves nothing in $TMPDIR or the output folder (where the batch itself
// never puts a file).  The worker stops itself
// (a test-only switch) before its line begins, so that the batch dies while it is alive.
TEST_F(HostileCommandLines, BatchWorkersEndWithTheirParent) {
    const std::string tmp = Path("tmp"), out = Path("out");
    WriteText(Path("in/list.csv"), "guide,dub,output\nguide.wav,dub.wav,o.wav\n");
    const pid_t batch = ::fork();
    ASSERT_GE(batch, 0);
    if (batch == 0) {
        ::setenv("TMPDIR", tmp.c_str(), 1);
        ::setenv("DUBSMITH_TEST_STOP_BATCH_WORKER", "1", 1);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, STDERR_FILENO);
        ::execl(DUBSMITH_BIN, DUBSMITH_BIN, "batch", Path("in/list.csv").c_str(), "-o", out.c_str(), "--quiet",
                nullptr);
        _exit(127);
    }
    // The worker, once it has stopped: the batch's child in state T.
    auto state = [](pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string id, name, s;
        stat >> id >> name >> s;  // the program's name has no blank
        return s;
    };
    pid_t worker = -1;
    while (worker < 0) {
        std::ifstream children("/proc/" + std::to_string(batch) + "/task/" + std::to_string(batch) + "/children");
        long pid = -1;
        if (children >> pid && state(pid_t(pid)) == "T") worker = pid_t(pid);
        else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The batch keeps its workers' rows and messages in memory: nothing of its own in $TMPDIR.
    EXPECT_EQ(e2e::Entries(tmp), std::vector<std::string>{"foreign"});
    ASSERT_EQ(::kill(batch, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(batch, &status, 0), batch);
    ASSERT_EQ(::kill(worker, SIGCONT), 0);
    // The worker is no child of the test: it is gone (or a zombie of init) when it has ended.
    while (::kill(worker, 0) == 0 && state(worker) != "Z" && !state(worker).empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(e2e::Entries(tmp), std::vector<std::string>{"foreign"});
    EXPECT_EQ(e2e::Entries(out), std::vector<std::string>{"foreign.wav"});
}

}  // namespace

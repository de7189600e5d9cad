// Every output of a run goes through one helper: a regular file through a temporary name and a
// rename, an existing FIFO or device written in place, never over an input or another output of
// the same run, every output's folder checked before any work.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/test_support.h"
#include "e2e_support.h"
#include "platform/FileSystem.h"
#include "platform/ReplacingFile.h"

namespace {

using dstest::TempDir;

class OutputFilesE2E : public e2e::SpeechPairSuite {
protected:
    TempDir work;
    TempDir tmp;
};

// Reads a FIFO to its end on a thread of its own: the open blocks until the writer opens it, so
// the test never races the program it watches.
class FifoReader {
public:
    explicit FifoReader(const std::string& path)
        : m_thread([this, path] {
              const int fd = ::open(path.c_str(), O_RDONLY);
              if (fd < 0) return;
              char buffer[65536];
              for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) m_bytes.insert(m_bytes.end(), buffer, buffer + n);
              ::close(fd);
          }) {}
    std::vector<uint8_t> Bytes() {
        m_thread.join();
        return m_bytes;
    }

private:
    std::vector<uint8_t> m_bytes;
    std::thread m_thread;
};

bool IsFifo(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace

// The helper alone: a regular target is replaced whole, a FIFO is written in place and stays a FIFO.
TEST(ReplacingFile, RegularTargetsAreRenamedOverAndFifosWrittenInPlace) {
    TempDir dir;
    const std::string target = dir.file("out.txt");
    dstest::WriteFileBytes(target, {'o', 'l', 'd'});
    {
        platform::ReplacingFile file(target);
        ASSERT_EQ(file.Open(), 0);
        EXPECT_FALSE(file.InPlace());
        std::ofstream(file.WritePath()) << "new";
        // Until the commit the target keeps its old contents; without it the temporary goes.
    }
    EXPECT_EQ(dstest::ReadFileBytes(target), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(dir.list(), std::vector<std::string>{"out.txt"});
    ASSERT_EQ(platform::ReplaceFileContents(target, "new"), 0);
    EXPECT_EQ(dstest::ReadFileBytes(target), (std::vector<uint8_t>{'n', 'e', 'w'}));

    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    FifoReader reader(fifo);
    ASSERT_EQ(platform::ReplaceFileContents(fifo, "through the pipe"), 0);
    const std::vector<uint8_t> got = reader.Bytes();
    EXPECT_EQ(std::string(got.begin(), got.end()), "through the pipe");
    EXPECT_TRUE(IsFifo(fifo));
    EXPECT_EQ(platform::ReplaceFileContents(dir.file("missing/out.txt"), "x"), ENOENT);
}

// align -o a FIFO: the reader gets exactly the bytes a regular -o gets; the FIFO stays a FIFO.
TEST_F(OutputFilesE2E, AlignWritesAFifoInPlace) {
    const std::string regular = work.file("out.wav"), fifo = work.file("out.fifo");
    auto r = e2e::RunDubsmith({"align", GuideSource(), DubSource(), "-o", regular, "--quiet"}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    FifoReader reader(fifo);
    r = e2e::RunDubsmith({"align", GuideSource(), DubSource(), "-o", fifo, "--quiet"}, tmp.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(reader.Bytes(), dstest::ReadFileBytes(regular));
    EXPECT_TRUE(IsFifo(fifo));
    EXPECT_EQ(e2e::Entries(tmp.path()), std::vector<std::string>{});
    EXPECT_EQ(e2e::Entries(work.path()), (std::vector<std::string>{"out.fifo", "out.wav"}));
}

// A character device of our own (the null device's numbers, made in the scratch folder) takes the
// report and the warp path in place and stays a device.  Needs the right to make device nodes.
TEST_F(OutputFilesE2E, AlignWritesADeviceNodeInPlace) {
    const std::string node = work.file("null");
    if (::mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) GTEST_SKIP() << "cannot make a device node here";
    const std::string out = work.file("out.wav");
    const auto r = e2e::RunDubsmith({"align", GuideSource(), DubSource(), "-o", out, "--report", node, "--quiet"},
                                    tmp.path());
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat(node.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_TRUE(dstest::FileExists(out));
    EXPECT_EQ(e2e::Entries(tmp.path()), std::vector<std::string>{});
}

// Every output option is checked against the inputs and the other outputs before any work; a
// missing folder of any output is found before any work too.  Nothing is written, inputs unchanged.
TEST_F(OutputFilesE2E, OutputsNeverNameAnInputOrEachOther) {
    const std::string g = GuideSource(), d = DubSource();
    const std::vector<uint8_t> guideBytes = dstest::ReadFileBytes(g);
    const std::string out = work.file("out.wav"), png = work.file("e.png"), missing = work.file("no/such/r.csv");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{"align", g, d, "-o", out, "--report", g}, 2, "the report '" },
        {{"align", g, d, "-o", out, "--report", out}, 2, "--report and -o name the same file"},
        {{"align", g, d, "-o", out, "--path-out", work.file("p.txt"), "--report", work.file("p.txt")}, 2,
         "--report and --path-out name the same file"},
        {{"align", g, d, "-o", out, "--editor-png", out}, 2, "--editor-png and -o name the same file"},
        {{"align", g, d, "-o", out, "--editor-png", d}, 2, "is one of the input files"},
        {{"align", g, d, "-o", out, "--report", work.path()}, 2, "is a folder"},
        {{"align", g, d, "-o", out, "--report", missing}, 1, "cannot create a file in the folder of the report"},
        {{"align", g, d, "-o", out, "--editor-png", work.file("no/e.png")}, 1, "the editor picture"},
        {{"view", g, d, "-o", work.file("no/v.png")}, 1, "cannot create a file in the folder of the picture"},
        {{"view", g, d, "-o", g}, 2, "is one of the input files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto r = e2e::RunDubsmith(c.args, tmp.path());
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Refused before any work: no analysis ran, so the engine said nothing.
        EXPECT_EQ(r.err.find("Cannot"), std::string::npos) << r.err;
        EXPECT_EQ(e2e::Entries(work.path()), std::vector<std::string>{});
        EXPECT_EQ(e2e::Entries(tmp.path()), std::vector<std::string>{});
    }
    EXPECT_EQ(dstest::ReadFileBytes(g), guideBytes);
}

// batch: the report is checked against the list, the lines' inputs and outputs, and its folder,
// before any line runs.
TEST_F(OutputFilesE2E, BatchReportIsCheckedBeforeAnyWork) {
    const std::string list = work.file("list.csv"), outdir = work.file("out");
    { std::ofstream(list) << "guide,dub,output\n" << GuideSource() << "," << DubSource() << ",line.wav\n"; }
    struct Case {
        std::string report;
        int status;
        const char* message;
    };
    const std::vector<Case> cases = {
        {list, 2, "the report '"},
        {GuideSource(), 2, "is one of the input files"},
        {outdir + "/line.wav", 2, "--report and the output of line 2 name the same file"},
        {work.file("no/r.csv"), 1, "cannot create a file in the folder of the report"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        const auto r = e2e::RunDubsmith({"batch", list, "-o", outdir, "--report", c.report, "--quiet"}, tmp.path());
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(dstest::FileExists(outdir));
        EXPECT_EQ(e2e::Entries(tmp.path()), std::vector<std::string>{});
    }
}

// Status codes of failing file operations, and plain CFileIO behaviour.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "fileio/CFileIO.h"
#include "fileio/CUniversalFile.h"
#include "fileio_test_support.h"

using namespace fileio_test;

namespace {

// Runs `op` and returns the kind and status of the CFileIOException it throws (0, 0 if none).
template <typename Op>
std::pair<int, int> Thrown(Op op) {
    // Only CFileIOException is turned into a pair. An exception of another type passes through and
    // makes the calling test fail.
    try {
        op();
    } catch (const CFileIOException& e) {
        return {int(e.GetKind()), int(e.GetStatus())};
    }
    return {0, 0};
}

}  // namespace

// The table runs in order on one CFileIO. The failed opens must leave it closed, because the
// position and length cases after them expect the closed-file kind and status 3015. The lambdas
// capture by reference, so `io` and the names have to outlive the loop.
TEST(FileIOErrors, EachFailingOperationThrowsItsKindAndStatus) {
    TempDir dir;
    CFileName missing(dir.File("missing.bin"));
    CFileName folder(dir.Path());
    CFileIO io;
    struct Case {
        const char* what;
        std::function<void()> op;
        int kind;
        int status;
    } cases[] = {
        {"open missing for reading", [&] { io.Open(&missing, false, false); }, feOpenFailed, 3008},
        {"open missing read-write", [&] { io.Open(&missing, true, false); }, feOpenFailed, 3008},
        {"create in a missing folder", [&] { CFileName f(dir.File("no/x")); io.Open(&f, true, true); }, feOpenFailed, 3008},
        {"open a folder for writing", [&] { io.Open(&folder, true, false); }, feOpenFailed, 3008},
        {"SetPosition on closed", [&] { io.SetPosition(0); }, feFileClosed, 3015},
        {"GetPosition on closed", [&] { io.GetPosition(); }, feFileClosed, 3015},
        {"GetLength on closed", [&] { io.GetLength(); }, feFileClosed, 3015},
    };
    for (const Case& c : cases) {
        auto [kind, status] = Thrown(c.op);
        // An operation that does not throw yields kind 0 and status 0, which fails here with the
        // name of the case.
        EXPECT_EQ(kind, c.kind) << c.what;
        EXPECT_EQ(status, c.status) << c.what;
    }
    EXPECT_FALSE(io.IsOpen());
}

TEST(FileIOErrors, ExceptionNamesTheFileAndSite) {
    TempDir dir;
    CFileName missing(dir.File("missing.bin"));
    CFileIO io;
    try {
        io.Open(&missing, false, false);
        // Without this an Open that succeeds would let the test pass with none of the checks in
        // the handler run.
        FAIL() << "no exception";
    } catch (const CFileIOException& e) {
        EXPECT_EQ(e.GetFileName(), missing.GetFullPath());
        EXPECT_STREQ(e.GetSourceFile(), "FileIO");
        EXPECT_EQ(e.GetOSError(), 1u);
        EXPECT_NE(e.GetDescription().find("open failed"), std::string::npos);
    }
}

TEST(FileIOErrors, SeekFailureOnAnUncachedFile) {
    TempDir dir;
    CFileName f(dir.File("a.bin"));
    WriteFileBytes(f.GetFullPath(), {1, 2, 3});
    CUniversalFile file;
    file.Open(&f, false, false);
    // An offset that does not fit the platform's file offset fails to seek.
    auto [kind, status] = Thrown([&] { file.SetPosition(~0ul); });
    // With all its bits set, ~0ul would turn into -1 as a signed file offset, which is not a valid
    // position.
    EXPECT_EQ(kind, feSetPosition);
    EXPECT_EQ(status, 3010);
}

TEST(FileIOErrors, TypedReadPastTheEndThrowsFileRead) {
    TempDir dir;
    CFileName f(dir.File("a.bin"));
    WriteFileBytes(f.GetFullPath(), {1, 2, 3});
    CUniversalFile file;
    file.Open(&f, false, false);
    // The bytes 1 and 2 are read low byte first, giving 0x0201. One byte is then left, too few for
    // the second 16-bit read, which throws where the raw Read in the test below returns a short
    // count.
    EXPECT_EQ(file.ReadUInt16(), 0x0201);
    auto [kind, status] = Thrown([&] { file.ReadUInt16(); });
    EXPECT_EQ(kind, feFileRead);
    EXPECT_EQ(status, 3005);
}

TEST(FileIO, ModesTransfersAndStrings) {
    TempDir dir;
    CFileName f(dir.File("a.txt"));
    CFileIO io;
    io.Open(&f, true, true);
    EXPECT_TRUE(io.IsOpen());
    EXPECT_EQ(io.GetPath(), f.GetFullPath());
    // With true the string is followed by CR LF, so "abc" takes 5 bytes. "de" is written bare and
    // brings the length to 7, and no terminator is stored in either case.
    EXPECT_EQ(io.WriteString("abc", true), 5u);
    EXPECT_EQ(io.WriteString("de", false), 2u);
    EXPECT_EQ(io.GetLength(), 7u);
    EXPECT_EQ(io.GetPosition(), 7u);
    io.SetPosition(1);
    unsigned char buf[8] = {};
    EXPECT_EQ(io.Read(8, buf), 6u);  // short at the end, no exception
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 6), "bc\r\nde");
    // A write straight after a read lands at the stream position.
    io.SetPosition(0);
    EXPECT_EQ(io.Read(1, buf), 1u);
    // The one-byte read above moved the position to 1, so X replaces the b and the file starts
    // with "aXc".
    EXPECT_EQ(io.Write(1, reinterpret_cast<const unsigned char*>("X")), 1u);
    // PreAllocate reports success but does not change the visible length: the file read back below
    // still has 7 bytes.
    EXPECT_EQ(io.PreAllocate(1000), 0);
    io.Close();
    EXPECT_FALSE(io.IsOpen());
    EXPECT_TRUE(io.GetPath().empty());
    EXPECT_EQ(io.Read(1, buf), 0u);  // closed: nothing, no exception
    EXPECT_EQ(ReadFileBytes(f.GetFullPath()), (Bytes{'a', 'X', 'c', '\r', '\n', 'd', 'e'}));

    // "r" cannot write; "w+" truncates.
    io.Open(&f, false, false);
    EXPECT_EQ(io.Write(1, buf), 0u);
    // The object is still open for reading here. Open may be called again without a Close, and the
    // new mode applies.
    io.Open(&f, true, true);
    EXPECT_EQ(io.GetLength(), 0u);
}

TEST(FileIOErrors, PositioningAStreamThatCannotSeek) {
    // A pipe opens like a file but has no position.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The read end of the pipe is opened by path through /proc. The write end stays open
    // meanwhile, since opening a pipe for reading otherwise waits for a writer.
    CFileName pipeName("/proc/self/fd/" + std::to_string(fds[0]));
    if (!pipeName.Exists()) GTEST_SKIP() << "no /proc";
    CFileIO io;
    io.Open(&pipeName, false, false);
    auto [getKind, getStatus] = Thrown([&] { io.GetPosition(); });
    EXPECT_EQ(getKind, feGetPosition);
    EXPECT_EQ(getStatus, 3010);
    auto [setKind, setStatus] = Thrown([&] { io.SetPosition(4); });
    EXPECT_EQ(setKind, feSetPosition);
    EXPECT_EQ(setStatus, 3010);
    auto [lenKind, lenStatus] = Thrown([&] { io.GetLength(); });
    // GetLength has no error kind of its own for this: a stream without a position reports
    // feGetPosition, the same as GetPosition.
    EXPECT_EQ(lenKind, feGetPosition);
    EXPECT_EQ(lenStatus, 3010);
    io.Close();
    ::close(fds[0]);
    ::close(fds[1]);
}

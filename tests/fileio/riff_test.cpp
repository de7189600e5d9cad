// CRiffFile: chunk navigation over hand-built bytes, bounded iteration, and the write stack.
#include <gtest/gtest.h>

#include "fileio/CRiffFile.h"
#include "fileio_test_support.h"

using namespace fileio_test;

namespace {

// Checks CRiffFile in both directions: walking and searching chunks in files built from raw bytes,
// and writing nested chunks whose sizes are filled in when they are closed. Reading tests open a
// file through OpenRiff, take its root chunk and step through the children with SubChunkIds or
// FindSubChunk. Writing tests start and stop chunks in nesting order, then compare the finished
// file with bytes assembled separately. RiffCode turns a thrown CRiffFile exception into its code,
// so refused calls can be checked in one line.
struct OpenRiff {
    explicit OpenRiff(const std::string& path) : name(path) { file.Open(&name, false, false); }
    // Declared before the file, so it is destroyed after it and the pointer given to Open stays
    // valid throughout.
    CFileName name;
    CRiffFile file;
};

std::vector<std::string> SubChunkIds(CRiffFile::Chunk& parent) {
    std::vector<std::string> ids;
    // Starts again at the first child, so the result does not depend on earlier searches through
    // the same chunk.
    parent.Rewind();
    CRiffFile::Chunk sub;
    while (parent.NextSubChunk(sub, nullptr)) {
        std::string id;
        // The first character of an id sits in its lowest byte, so shifting by 0, 8, 16 and 24
        // restores the reading order.
        for (int i = 0; i < 4; ++i) id += char(sub.GetID() >> (8 * i));
        ids.push_back(id);
        if (ids.size() > 100) break;  // a loop would show as a runaway list
    }
    return ids;
}

// Returns -1 when nothing was thrown, so a call that wrongly succeeds fails the comparison.
// Exceptions of other types pass through.
int RiffCode(const std::function<void()>& op) {
    try {
        op();
    } catch (const CRiffFile::Exception& e) {
        return e.GetCode();
    }
    return -1;
}

}  // namespace

TEST(RiffRead, FindsSubChunksInAnyOrderAndSkipsPadBytes) {
    TempDir dir;
    Bytes children;
    Append(children, Chunk("odd1", Bytes{1, 2, 3}));  // odd: one pad byte follows
    Append(children, Chunk("data", Bytes{9, 9}));
    Append(children, List("LIST", "adtl", Chunk("labl", Bytes{1, 0, 0, 0, 'x', 0})));
    Append(children, Chunk("fmt ", Bytes(16, 7)));
    WriteFileBytes(dir.File("a.riff"), List("RIFF", "WAVE", children));
    OpenRiff r(dir.File("a.riff"));
    CRiffFile::Chunk root = r.file.RootChunk(nullptr);
    EXPECT_EQ(root.GetListType(), RiffID("WAVE"));
    EXPECT_EQ(SubChunkIds(root), (std::vector<std::string>{"odd1", "data", "LIST", "fmt "}));

    CRiffFile::Chunk c;
    // The walk above ran to the end, and 'odd1' is sought after the last child: each search has to
    // begin at the first child again.
    ASSERT_TRUE(root.FindSubChunk(c, "fmt ", nullptr));
    EXPECT_EQ(c.GetSize(), 16u);
    // Root header 12, 'odd1' 8 + 3 + 1 pad, 'data' 8 + 2, the LIST 8 + 4 + 14, then the 8-byte
    // 'fmt ' header: 68.
    EXPECT_EQ(c.GetDataStart(), 12u + 12 + 10 + 26 + 8);
    ASSERT_TRUE(root.FindSubChunk(c, "odd1", nullptr));
    EXPECT_EQ(c.GetSize(), 3u);
    // The next position counts the pad byte, 12 + 8 + 4 = 24, though the size stays 3.
    EXPECT_EQ(c.GetNextPosition(), 12u + 8 + 4);
    // "adtl" finds the LIST by its list type; its own sub-chunks are not searched from the root.
    ASSERT_TRUE(root.FindSubChunk(c, "adtl", nullptr));
    EXPECT_EQ(c.GetID(), RiffID("LIST"));
    // 14 is the 'labl' chunk alone, 8 + 6; the 4 bytes of list type are not part of a list's
    // reported size.
    EXPECT_EQ(c.GetSize(), 14u);
    EXPECT_FALSE(root.FindSubChunk(c, "labl", nullptr));
    CRiffFile::Chunk list;
    ASSERT_TRUE(root.FindSubChunk(list, "adtl", nullptr));
    EXPECT_TRUE(list.FindSubChunk(c, "labl", nullptr));
    EXPECT_FALSE(list.FindSubChunk(c, "data", nullptr));
    // Seeking to a chunk's header and data.
    ASSERT_TRUE(root.FindSubChunk(c, "data", nullptr));
    c.SeekHeader();
    EXPECT_EQ(r.file.ReadID(), RiffID("data"));
    c.SeekData();
    // Both bytes are 9, so the value is the same in either byte order.
    EXPECT_EQ(r.file.ReadUInt16(), 0x0909);
    // A chunk that is not a list has no sub-chunks.
    EXPECT_EQ(RiffCode([&] { c.Rewind(); }), CRiffFile::Exception::kNotList);
}

TEST(RiffRead, DamagedSizesEndTheWalkWithoutLooping) {
    TempDir dir;
    struct Case {
        const char* what;
        Bytes bytes;
        std::vector<std::string> ids;
    };
    Bytes two;
    Append(two, Chunk("aaaa", Bytes{1, 2}));
    Append(two, Chunk("bbbb", Bytes{3, 4}));
    Bytes huge;
    Append(huge, Chunk("aaaa", Bytes{1, 2}));
    // Adding a header or a pad to this size overflows 32 bits; a wrapped position could send the
    // walk backwards.
    Append(huge, Chunk("big ", Bytes{3, 4}, 0xFFFFFFFF));  // claims far more than the file holds
    Append(huge, Chunk("cccc", Bytes{}));
    Bytes shortList;
    Append(shortList, Chunk("aaaa", Bytes{}));
    PutText(shortList, "LIST");
    // The type still takes 4 bytes in the file. The walk has to step over those 4, not 2, or it
    // would read a header starting at "tl" and miss 'dddd'.
    PutU32(shortList, 2);  // too small to hold even its list type
    PutText(shortList, "adtl");
    Append(shortList, Chunk("dddd", Bytes{}));
    Bytes truncated;
    Append(truncated, Chunk("aaaa", Bytes{1, 2}));
    PutText(truncated, "bb");  // half a header at the end
    // The extra argument of List replaces the true RIFF size. With 4 + 10 it covers the list type
    // and 'aaaa' (8 + 2), so 'bbbb' lies outside and is not listed. An oversized 'big ' is itself
    // listed but swallows 'cccc'.
    Case cases[] = {
        {"RIFF size past the end", List("RIFF", "WAVE", two, 1000), {"aaaa", "bbbb"}},
        {"RIFF size too small", List("RIFF", "WAVE", two, 4 + 10), {"aaaa"}},
        {"chunk size beyond the file", List("RIFF", "WAVE", huge), {"aaaa", "big "}},
        {"list shorter than its type", List("RIFF", "WAVE", shortList), {"aaaa", "LIST", "dddd"}},
        {"file ends inside a header", List("RIFF", "WAVE", truncated, 100), {"aaaa"}},
        {"RIFF claims the maximum", List("RIFF", "WAVE", two, 0xFFFFFFFF), {"aaaa", "bbbb"}},
    };
    int i = 0;
    for (const Case& c : cases) {
        std::string path = dir.File("c" + std::to_string(i++));
        WriteFileBytes(path, c.bytes);
        OpenRiff r(path);
        CRiffFile::Chunk root = r.file.RootChunk(nullptr);
        EXPECT_EQ(SubChunkIds(root), c.ids) << c.what;
        CRiffFile::Chunk sub;
        // The search has to end on the same damaged sizes as the walk.
        EXPECT_FALSE(root.FindSubChunk(sub, "none", nullptr)) << c.what;
    }
}

TEST(RiffRead, RootMustBeRiff) {
    TempDir dir;
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"LIST at the start", List("LIST", "WAVE", Bytes{})},
        {"RIFX (big-endian RIFF)", List("RIFX", "WAVE", Bytes{})},
        {"empty file", Bytes{}},
        {"three bytes", Bytes{'R', 'I', 'F'}},
    };
    int i = 0;
    for (const Case& c : cases) {
        std::string path = dir.File("r" + std::to_string(i++));
        WriteFileBytes(path, c.bytes);
        OpenRiff r(path);
        // Files too short for a header must give this same code, not a read error.
        EXPECT_EQ(RiffCode([&] { r.file.RootChunk(nullptr); }), CRiffFile::Exception::kNotRiff) << c.what;
    }
}

TEST(RiffRead, StreamErrorsReachTheReceiver) {
    struct Log : CFileErrorLogBase {
        void LogFileError(const CFileIOException& e) override { kinds.push_back(e.GetKind()); }
        std::vector<int> kinds;
    } log;
    TempDir dir;
    WriteFileBytes(dir.File("a"), Bytes{'a', 'b'});
    OpenRiff r(dir.File("a"));
    CRiffFile::Chunk c;
    // Two bytes cannot supply a 4-byte id. With a receiver passed, the failure is returned as a
    // code and logged once.
    EXPECT_EQ(r.file.ReadNextChunk(c, &log), 3005);
    EXPECT_EQ(log.kinds, (std::vector<int>{feFileRead}));
}

TEST(RiffWrite, NestedChunksGetTheirSizesAndPads) {
    TempDir dir;
    CFileName name(dir.File("w.riff"));
    {
        CRiffFile file;
        file.Open(&name, true, true);
        // The refused calls in this test must leave no bytes behind, since the finished file is
        // compared whole.
        EXPECT_EQ(RiffCode([&] { file.StartChunk("data"); }), CRiffFile::Exception::kNoOpenList);
        file.StartListChunk("WAVE");  // becomes 'RIFF'
        EXPECT_EQ(RiffCode([&] { file.StartChunk("LIST"); }), CRiffFile::Exception::kListViaStartChunk);
        EXPECT_EQ(RiffCode([&] { file.StartChunk("RIFF"); }), CRiffFile::Exception::kListViaStartChunk);
        file.StartChunk("odd ");
        const unsigned char three[3] = {1, 2, 3};
        file.Write(3, three);
        // While 'odd ' is open nothing can be nested in it; the innermost open chunk has to be a
        // list, even though the RIFF around it is still open.
        EXPECT_EQ(RiffCode([&] { file.StartListChunk("adtl"); }), CRiffFile::Exception::kParentNotList);
        EXPECT_EQ(RiffCode([&] { file.StartChunk("sub "); }), CRiffFile::Exception::kNoOpenList);
        file.StopChunk();
        file.StartListChunk("adtl");  // nested: 'LIST'
        file.StartChunk("labl");
        file.Write(1, three);
        // RIFF, LIST and 'labl'.
        EXPECT_EQ(file.GetOpenChunkCount(), 3u);
        file.StopChunk();
        EXPECT_EQ(file.GetOpenChunkCount(), 2u);
        file.Close();  // finishes the LIST and the RIFF at the same end
    }
    Bytes expect;
    Bytes children;
    Append(children, Chunk("odd ", Bytes{1, 2, 3}));
    // The single byte gets a pad, so the LIST size is 4 + 8 + 2 = 14 while 'labl' still says 1.
    Append(children, List("LIST", "adtl", Chunk("labl", Bytes{1})));
    expect = List("RIFF", "WAVE", children);
    EXPECT_EQ(ReadFileBytes(name.GetFullPath()), expect);

    // And it reads back.
    OpenRiff r(name.GetFullPath());
    CRiffFile::Chunk root = r.file.RootChunk(nullptr);
    EXPECT_EQ(SubChunkIds(root), (std::vector<std::string>{"odd ", "LIST"}));
}

TEST(RiffWrite, CloseWithTwoOpenChunksMeasuresBothToTheSameEnd) {
    TempDir dir;
    CFileName name(dir.File("w.riff"));
    {
        CRiffFile file;
        file.Open(&name, true, true);
        file.StartListChunk("WAVE");
        file.StartChunk("data");
        const unsigned char four[4] = {5, 6, 7, 8};
        file.Write(4, four);
    }  // the destructor closes
    // 'data' says 4 and RIFF says 4 + 8 + 4 = 16: filling in the inner size must not shift the end
    // used for the outer one.
    EXPECT_EQ(ReadFileBytes(name.GetFullPath()), List("RIFF", "WAVE", Chunk("data", Bytes{5, 6, 7, 8})));
}

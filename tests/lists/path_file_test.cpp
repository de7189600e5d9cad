// The warp path: growth, reads, the mirror file and Delete.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "lists/PathFile.h"
#include "utils/Containers.h"

namespace fs = std::filesystem;

namespace {

// Gives each test that touches the disk a folder of its own. Tests without files use the plain
// PathFile suite, since GoogleTest does not allow TEST and TEST_F under one suite name.
class PathFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place and creates the folder, so the template
        // has to be a writable string and is read back afterwards.
        std::string tmpl = (fs::temp_directory_path() / "pathfile.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        m_dir = tmpl;
    }
    // Runs after a failed test body as well, and removes subfolders too, which some tests put
    // where the mirror file belongs.
    void TearDown() override { fs::remove_all(m_dir); }

    CFileName Name(const char* leaf) const { return CFileName((m_dir / leaf).string()); }

    static std::vector<unsigned char> Bytes(const CFileName& name) {
        // Binary mode and a stream buffer iterator deliver the bytes untouched, with no whitespace
        // skipped. A file that cannot be opened yields an empty vector, which never equals a
        // mirror, as that has at least the four count bytes.
        std::ifstream in(name.GetFullPath(), std::ios::binary);
        return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
    }

    // The mirror format: N, then the N entries, 32-bit little-endian each.
    static std::vector<unsigned char> Mirror(const std::vector<int32_t>& entries) {
        std::vector<unsigned char> out;
        auto put = [&out](int32_t v) {
            // The lowest byte goes first. Converting to unsigned keeps the shift well defined for
            // negative entries: -3 becomes FD FF FF FF.
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * i)));
        };
        put(static_cast<int32_t>(entries.size()));
        for (int32_t v : entries) put(v);
        return out;
    }

    fs::path m_dir;
};

// With the default start the entry at index i is i + 1, so a value read back shows which index it
// came from.
std::vector<int32_t> Ramp(int n, int first = 1) {
    std::vector<int32_t> v(static_cast<size_t>(n));
    std::iota(v.begin(), v.end(), first);
    return v;
}

TEST(PathFile, ConstructedClosedAndEmpty) {
    CPathFile path(12000);
    EXPECT_FALSE(path.IsOpen());
    EXPECT_EQ(path.GetEntries(), 0);
    EXPECT_EQ(path.GetCapacity(), 12000);
    EXPECT_TRUE(path.GetFileName().Empty());
    EXPECT_EQ(CPathFile::GetFrameRate(), 100);
    // The value 77 is a marker: a read that returns 0 must leave the caller's buffer alone.
    int out = 77;
    EXPECT_EQ(path.Read(0, 1, &out), 0);
    EXPECT_EQ(out, 77);
}

// Capacity after one write into a fresh path of capacity 100.
TEST(PathFile, GrowthRule) {
    // The buffer grows as soon as index + count reaches the capacity, so one place stays spare.
    // The new capacity is the larger of capacity + 4096 and index + count + 1: for 4000 entries
    // max(4196, 4001) = 4196, for 5000 entries max(4196, 5001) = 5001.
    struct Case {
        int index, count, capacityAfter;
    } cases[] = {
        {0, 99, 100},         // ends one short of the capacity: no growth
        {0, 100, 4196},       // ends exactly at the capacity: grows by 4096
        {99, 1, 4196},        // the same, at the last index
        {0, 4000, 4196},      // overshoot smaller than 4096: still grows by 4096
        {0, 5000, 5001},      // larger overshoot: capacity becomes index + count + 1
        {4000, 1000, 5001},
    };
    for (const Case& c : cases) {
        // Each case needs a new path, because the growth of one would change the starting capacity
        // of the next.
        CPathFile path(100);
        ASSERT_EQ(path.OpenReadWrite(nullptr), 0);
        const std::vector<int32_t> values = Ramp(c.count);
        EXPECT_EQ(path.Write(c.index, c.count, values.data()), 0);
        EXPECT_EQ(path.GetCapacity(), c.capacityAfter) << c.index << "+" << c.count;
        // The entry count is the end of the furthest write. Writing 1000 entries at index 4000
        // gives 5000, although nothing was written below 4000.
        EXPECT_EQ(path.GetEntries(), c.index + c.count);
        std::vector<int32_t> back(static_cast<size_t>(c.count));
        EXPECT_EQ(path.Read(c.index, c.count, back.data()), c.count);
        EXPECT_EQ(back, values);
    }
}

TEST(PathFile, GrowthKeepsEarlierEntriesWhenAppendingOneAtATime) {
    CPathFile path(10);
    ASSERT_EQ(path.OpenReadWrite(nullptr), 0);
    for (int k = 0; k < 9000; ++k) {
        // Every seventh entry is negative, so a growth step that lost the sign or shifted the
        // entries would show.
        const int v = (k % 7 == 0) ? -(k + 1) : k + 1;
        ASSERT_EQ(path.Write(-1, 1, &v), 0);
    }
    EXPECT_EQ(path.GetEntries(), 9000);
    // The path grows when the count reaches 10, 4106 and 8202, which makes 12298. The next step
    // would come only at 12298 entries.
    EXPECT_EQ(path.GetCapacity(), 10 + 3 * 4096);
    std::vector<int32_t> all(9000);
    ASSERT_EQ(path.Read(0, 9000, all.data()), 9000);
    for (int k = 0; k < 9000; ++k) ASSERT_EQ(all[static_cast<size_t>(k)], (k % 7 == 0) ? -(k + 1) : k + 1);
}

TEST(PathFile, AppendAndOverwrite) {
    CPathFile path(12000);
    ASSERT_EQ(path.OpenReadWrite(nullptr), 0);
    const std::vector<int32_t> ten = Ramp(10);
    path.Write(0, 10, ten.data());
    const int v = -11;
    // Index -1 stands for the current end, so this entry lands at index 10.
    path.Write(-1, 1, &v);  // appends at the current end
    EXPECT_EQ(path.GetEntries(), 11);
    int out = 0;
    EXPECT_EQ(path.Read(10, 1, &out), 1);
    EXPECT_EQ(out, -11);

    // Overwriting inside the path changes no count.
    const int w = 42;
    path.Write(3, 1, &w);
    EXPECT_EQ(path.GetEntries(), 11);
    EXPECT_EQ(path.Read(3, 1, &out), 1);
    EXPECT_EQ(out, 42);
}

TEST(PathFile, ReadsAtAndPastTheEnd) {
    CPathFile path(100);
    ASSERT_EQ(path.OpenReadWrite(nullptr), 0);
    const std::vector<int32_t> values = Ramp(20);
    path.Write(0, 20, values.data());

    int out[5] = {-7, -7, -7, -7, -7};
    // A start at the end, past it or below 0, or a count of 0, reads nothing and returns 0, with
    // the buffer untouched.
    EXPECT_EQ(path.Read(20, 1, out), 0);
    EXPECT_EQ(out[0], -7);
    EXPECT_EQ(path.Read(25, 3, out), 0);
    EXPECT_EQ(path.Read(-1, 3, out), 0);
    EXPECT_EQ(path.Read(0, 0, out), 0);
    EXPECT_EQ(out[0], -7);

    // Only entries 18 and 19 exist, so a request for five returns 2. The caller must go by the
    // returned count, as the rest of the buffer keeps its old contents.
    EXPECT_EQ(path.Read(18, 5, out), 2);
    EXPECT_EQ(out[0], 19);
    EXPECT_EQ(out[1], 20);
    EXPECT_EQ(out[2], -7);
}

TEST(PathFile, ReadIntoVectorUsesItsOwnIndexNumbering) {
    CPathFile path(100);
    ASSERT_EQ(path.OpenReadWrite(nullptr), 0);
    const std::vector<int32_t> values = Ramp(20, 101);
    path.Write(0, 20, values.data());

    int2Vector vec(-3, 4);  // elements 0..4 receive entries; -3..-1 stay as they were
    // The elements are reached between Lock and Unlock. The vector is unlocked again before it is
    // handed to Read.
    ASSERT_TRUE(vec.Lock());
    for (int i = -3; i <= 4; ++i) vec[i] = -1;
    vec.Unlock();

    // Entries go to element 0 onwards, whatever the low index of the vector is. Entries 2 to 4
    // hold 103 to 105 and land in elements 0 to 2, so -1 and 3 keep their marker.
    EXPECT_EQ(path.Read(2, 3, &vec), 3);
    ASSERT_TRUE(vec.Lock());
    EXPECT_EQ(vec[-1], -1);
    EXPECT_EQ(vec[0], 103);
    EXPECT_EQ(vec[2], 105);
    EXPECT_EQ(vec[3], -1);
    vec.Unlock();

    // The copy stops at the vector's high index.
    EXPECT_EQ(path.Read(0, 20, &vec), 5);
    ASSERT_TRUE(vec.Lock());
    EXPECT_EQ(vec[4], 105);
    vec.Unlock();

    int2Vector fromOne(1, 10);  // has no element 0
    EXPECT_EQ(path.Read(0, 5, &fromOne), 0);
    EXPECT_EQ(path.Read(20, 1, &vec), 0);
}

TEST_F(PathFileTest, MirrorWrittenAtCloseByteExactly) {
    // An empty path still writes its count, giving a file of 4 bytes. With 5000 entries the buffer
    // has grown twice from 100, so the mirror is also checked after growth.
    for (int n : {0, 1, 3, 5000}) {
        const CFileName name = Name("path.bin");
        CPathFile path(100);
        ASSERT_EQ(path.OpenReadWrite(&name, 4), 0);
        EXPECT_TRUE(path.IsOnDisk());
        EXPECT_EQ(path.GetFileName(), name);
        EXPECT_TRUE(fs::exists(name.GetFullPath()));
        EXPECT_EQ(fs::file_size(name.GetFullPath()), 0u);  // created empty

        std::vector<int32_t> entries = Ramp(n);
        for (size_t i = 0; i < entries.size(); i += 4) entries[i] = -entries[i];
        if (n > 0) entries[0] = -2147483647;  // all four bytes in use
        // Entries stay in memory while the path is open. The file created at opening is filled by
        // Close.
        for (int32_t v : entries) path.Write(-1, 1, &v);

        EXPECT_EQ(path.Close(), 0);
        // Four bytes for the count and four for each entry: 16 bytes for 3 entries, 20004 for
        // 5000.
        EXPECT_EQ(fs::file_size(name.GetFullPath()), 4u + 4u * static_cast<unsigned>(n));
        EXPECT_EQ(Bytes(name), Mirror(entries)) << n;

        // Closing discards the path from memory.
        EXPECT_FALSE(path.IsOpen());
        EXPECT_EQ(path.GetEntries(), 0);
        EXPECT_TRUE(path.GetFileName().Empty());
        int out = 5;
        EXPECT_EQ(path.Read(0, 1, &out), 0);
        EXPECT_EQ(out, 5);
    }
}

TEST_F(PathFileTest, PathInMemoryWritesNoFile) {
    CPathFile path(100);
    ASSERT_EQ(path.OpenReadWrite(nullptr), 0);
    EXPECT_FALSE(path.IsOnDisk());
    const std::vector<int32_t> values = Ramp(30);
    path.Write(0, 30, values.data());
    EXPECT_EQ(path.Close(), 0);
    EXPECT_EQ(path.GetEntries(), 0);
    // Without a file name there is no mirror, so Close discards the entries and the folder stays
    // empty.
    EXPECT_TRUE(fs::is_empty(m_dir));
}

TEST_F(PathFileTest, OpenReplacesAnExistingFile) {
    const CFileName name = Name("old.bin");
    std::ofstream(name.GetFullPath()) << "stale contents of another run";
    CPathFile path(100);
    ASSERT_EQ(path.OpenReadWrite(&name), 0);
    // The old contents go at opening, not at closing, so a stale file is not left standing while
    // the path is being filled.
    EXPECT_EQ(fs::file_size(name.GetFullPath()), 0u);
    const int v = 9;
    path.Write(0, 1, &v);
    EXPECT_EQ(path.Close(), 0);
    EXPECT_EQ(Bytes(name), Mirror({9}));
}

TEST_F(PathFileTest, ReopeningWritesTheOldMirrorFirst) {
    const CFileName first = Name("first.bin");
    const CFileName second = Name("second.bin");
    CPathFile path(100);
    ASSERT_EQ(path.OpenReadWrite(&first), 0);
    const std::vector<int32_t> values = {1, 2, -3};
    path.Write(0, 3, values.data());

    // Opening a path that is still open closes it first. The first mirror is complete at this
    // point, and the path starts empty under the new name.
    ASSERT_EQ(path.OpenReadWrite(&second), 0);
    EXPECT_EQ(Bytes(first), Mirror(values));
    EXPECT_EQ(path.GetEntries(), 0);
    EXPECT_EQ(path.GetFileName(), second);

    // And the destructor writes the mirror of a path still open.
    const int v = 4;
    path.Write(-1, 1, &v);
    {
        // The inner block ends the life of this object without a call to Close, so the file can
        // only come from its destructor. It replaces the mirror written to the same name above.
        CPathFile other(10);
        ASSERT_EQ(other.OpenReadWrite(&first), 0);
        other.Write(-1, 1, &v);
    }
    EXPECT_EQ(Bytes(first), Mirror({4}));
}

TEST_F(PathFileTest, CreateFailureLeavesThePathClosed) {
    // The parent folder does not exist, so the file cannot be created. This is reported by
    // OpenReadWrite as 2710 and not put off until Close.
    const CFileName name((m_dir / "missing-folder" / "path.bin").string());
    CPathFile path(100);
    EXPECT_EQ(path.OpenReadWrite(&name), 2710);
    EXPECT_FALSE(path.IsOpen());
    EXPECT_FALSE(path.IsOnDisk());
    EXPECT_EQ(path.GetEntries(), 0);
    // The failed open left nothing to write, so closing is no error.
    EXPECT_EQ(path.Close(), 0);
    // A later open succeeds normally (no buffer was left behind).
    EXPECT_EQ(path.OpenReadWrite(nullptr), 0);
}

TEST_F(PathFileTest, MirrorThatCannotBeWrittenGives2713AndDiscardsThePath) {
    const CFileName name = Name("path.bin");
    CPathFile path(100);
    ASSERT_EQ(path.OpenReadWrite(&name), 0);
    const std::vector<int32_t> values = Ramp(8);
    path.Write(0, 8, values.data());
    // Something else takes the name: a folder cannot be opened as the mirror.
    fs::remove(name.GetFullPath());
    fs::create_directory(name.GetFullPath());

    // The entries are discarded even though they could not be written, so a caller that gets 2713
    // cannot simply call Close again to save them.
    EXPECT_EQ(path.Close(), 2713);
    EXPECT_FALSE(path.IsOpen());
    EXPECT_EQ(path.GetEntries(), 0);
    EXPECT_TRUE(fs::is_directory(name.GetFullPath()));  // not ours to remove
}

TEST_F(PathFileTest, DeleteRemovesTheMirror) {
    const CFileName name = Name("path.bin");
    CPathFile path(100);
    ASSERT_EQ(path.OpenReadWrite(&name), 0);
    const std::vector<int32_t> values = Ramp(8);
    path.Write(0, 8, values.data());
    // Delete drops the entries without writing them, removes the file and forgets the name. The
    // path is clean afterwards, so the Close below cannot bring the file back.
    EXPECT_EQ(path.Delete(), 0);
    EXPECT_FALSE(fs::exists(name.GetFullPath()));
    EXPECT_FALSE(path.IsOpen());
    EXPECT_FALSE(path.IsOnDisk());
    EXPECT_FALSE(path.IsDirty());
    EXPECT_EQ(path.GetEntries(), 0);
    // Nothing left to write at close.
    EXPECT_EQ(path.Close(), 0);
    EXPECT_FALSE(fs::exists(name.GetFullPath()));

    // Delete of a path in memory, and of a closed path, simply discards it.
    ASSERT_EQ(path.OpenReadWrite(nullptr), 0);
    path.Write(0, 8, values.data());
    EXPECT_EQ(path.Delete(), 0);
    EXPECT_EQ(path.GetEntries(), 0);
    // The path is already closed here, and a repeated Delete still succeeds.
    EXPECT_EQ(path.Delete(), 0);
}

TEST_F(PathFileTest, DeleteThatCannotRemoveTheFileGives3009) {
    const CFileName name = Name("path.bin");
    CPathFile path(100);
    ASSERT_EQ(path.OpenReadWrite(&name), 0);
    const int v = 1;
    path.Write(0, 1, &v);
    fs::remove(name.GetFullPath());
    fs::create_directory(name.GetFullPath());
    // The folder must not be empty, because an ordinary remove call would delete an empty one and
    // the failure would not occur.
    std::ofstream(name.GetFullPath() + "/keep") << "x";

    // As with a failed Close, the error concerns the file only. The path in memory is closed and
    // emptied all the same.
    EXPECT_EQ(path.Delete(), 3009);
    EXPECT_FALSE(path.IsOpen());
    EXPECT_EQ(path.GetEntries(), 0);
}

TEST(PathFile, WriteIntoANeverOpenedPathIsKept) {
    CPathFile path(4);
    const std::vector<int32_t> values = Ramp(3);
    // Write does not require an open path. Three entries stay below the capacity of 4, so no
    // growth is needed, and the entries can be read until Close discards them.
    EXPECT_EQ(path.Write(0, 3, values.data()), 0);
    EXPECT_EQ(path.GetEntries(), 3);
    int out[3] = {};
    EXPECT_EQ(path.Read(0, 3, out), 3);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(path.Close(), 0);
    EXPECT_EQ(path.GetEntries(), 0);
}

}  // namespace

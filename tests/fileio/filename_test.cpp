// Names, existence, removal and temporary files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "fileio/CFileName.h"
#include "fileio_test_support.h"

using namespace fileio_test;

// Each path is split at its last slash and then joined again. `joined` equals `full` in all the
// cases, including the root and a trailing slash, so splitting loses nothing.
TEST(FileName, SplitsAndJoinsPaths) {
    struct Case {
        const char* full;
        const char* folder;
        const char* name;
        const char* joined;
    } cases[] = {
        {"/a/b/c.wav", "/a/b", "c.wav", "/a/b/c.wav"},
        {"c.wav", "", "c.wav", "c.wav"},
        {"/c.wav", "/", "c.wav", "/c.wav"},  // under the root: still the absolute path
        {"/", "/", "", "/"},
        {"dir/", "dir", "", "dir/"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        CFileName name(c.full);
        EXPECT_EQ(name.GetFolder().GetPath(), c.folder) << c.full;
        EXPECT_EQ(name.GetName(), c.name) << c.full;
        EXPECT_EQ(name.GetFullPath(), c.joined) << c.full;
    }
    EXPECT_TRUE(CFileName().Empty());
    EXPECT_TRUE(CFileName("").Empty());
    EXPECT_FALSE(CFileName("x").Empty());
}

TEST(FileName, JoinsFolderWithoutDoublingTheSeparator) {
    EXPECT_EQ(CFileName(CDiskPath("/tmp/"), "x.wav").GetFullPath(), "/tmp/x.wav");
    EXPECT_EQ(CFileName(CDiskPath("/tmp"), "x.wav").GetFullPath(), "/tmp/x.wav");
    // An empty folder adds no separator, otherwise the relative name would turn into the absolute
    // path /x.wav.
    EXPECT_EQ(CFileName(CDiskPath(""), "x.wav").GetFullPath(), "x.wav");
}

TEST(FileName, EqualityIsByteExactAndCaseSensitive) {
    EXPECT_EQ(CFileName("/a/b.wav"), CFileName(CDiskPath("/a"), "b.wav"));
    EXPECT_NE(CFileName("/a/b.wav"), CFileName("/a/B.wav"));
    // The trailing slash makes "b.wav" part of the folder and leaves the name empty, so the two
    // differ. Folder paths are likewise compared as written, without dropping a slash at the end.
    EXPECT_NE(CFileName("/a/b.wav"), CFileName("/a/b.wav/"));
    EXPECT_EQ(CDiskPath("/a"), CDiskPath(std::string("/a")));
    EXPECT_NE(CDiskPath("/a"), CDiskPath("/a/"));
}

TEST(FileName, ExistsAndFileDelete) {
    TempDir dir;
    CFileName file(dir.File("f.bin"));
    EXPECT_FALSE(file.Exists());
    EXPECT_EQ(file.FileDelete(), 0);  // missing file: still 0
    WriteFileBytes(file.GetFullPath(), {1, 2, 3});
    EXPECT_TRUE(file.Exists());
    EXPECT_TRUE(CDiskPath(dir.Path()).Exists());
    EXPECT_TRUE(CFileName(dir.Path()).Exists());  // a folder counts as existing
    EXPECT_TRUE(CFileName("/tmp").Exists());        // an item directly under the root
    EXPECT_EQ(file.FileDelete(), 0);
    EXPECT_FALSE(file.Exists());
    // An empty name has nothing to delete and also returns 0.
    EXPECT_EQ(CFileName().FileDelete(), 0);
    file.SetCreatorType(FourCharCode("DOde"), FourCharCode("WAVE"));  // no codes here: no effect
}

// MakeTemporaryFileName creates the file as well as choosing its name. That is why stat finds it
// at once, and why the caller has to delete it.
TEST(FileName, TemporaryFilesAreNewEmptyAndPrivate) {
    TempDir dir;
    CDiskPath folder(dir.Path());
    CFileName a = CFileName::MakeTemporaryFileName(&folder);
    CFileName b = CFileName::MakeTemporaryFileName(&folder);
    ASSERT_FALSE(a.Empty());
    ASSERT_FALSE(b.Empty());
    EXPECT_NE(a, b);
    EXPECT_EQ(a.GetFolder().GetPath(), dir.Path());
    // rfind with position 0 tests for the prefix. The six characters after it vary, so only their
    // number is checked.
    EXPECT_EQ(a.GetName().rfind("VoxmorphPro.", 0), 0u);
    EXPECT_EQ(a.GetName().size(), std::string("VoxmorphPro.XXXXXX").size());
    struct stat st;
    ASSERT_EQ(::stat(a.GetFullPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    // The mask drops the file type bits. What remains must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    a.FileDelete();
    b.FileDelete();
}

TEST(FileName, TemporaryFolderChoice) {
    TempDir dir;
    // Null: the user's temporary folder from $TMPDIR.
    const char* old = std::getenv("TMPDIR");
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    std::string saved = old != nullptr ? old : "";
    ::setenv("TMPDIR", (dir.Path() + "/").c_str(), 1);
    CFileName t = CFileName::MakeTemporaryFileName(nullptr);
    // The variable is restored before the first ASSERT, which would leave the function on failure
    // and let later tests run with the changed TMPDIR. A variable that was not set is removed
    // again, since an empty value is not the same as none.
    if (old != nullptr)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    ASSERT_FALSE(t.Empty());
    // The slash appended to TMPDIR above does not show up in the resulting folder.
    EXPECT_EQ(t.GetFolder().GetPath(), dir.Path());
    t.FileDelete();

    // A given folder that does not exist: /tmp.
    CDiskPath missing(dir.File("missing"));
    CFileName m = CFileName::MakeTemporaryFileName(&missing);
    ASSERT_FALSE(m.Empty());
    EXPECT_EQ(m.GetFolder().GetPath(), "/tmp");
    // This file lies in /tmp, outside the scratch folder, so the cleanup of `dir` would not remove
    // it.
    m.FileDelete();
}

TEST(FileName, TemporaryFileFailureGivesEmptyName) {
    TempDir dir;
    // A "folder" that exists but is a plain file: nothing can be created inside it.
    WriteFileBytes(dir.File("plain"), {0});
    // Unlike the missing folder in the test above, this path exists, so /tmp is not used instead
    // and the failure shows as an empty name.
    CDiskPath folder(dir.File("plain"));
    EXPECT_TRUE(CFileName::MakeTemporaryFileName(&folder).Empty());
}

// Putting a written file in place of its target, and removals set aside until a scope ends.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "platform/FileSystem.h"
#include "platform/ReplacingFile.h"

namespace {

using dstest::TempDir;

std::string Contents(const std::string& path) {
    const std::vector<uint8_t> bytes = dstest::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

bool IsSymlink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

// Whatever stood at the target (nothing, a file, a file with a second name, a symbolic link), the
// commit leaves the new contents there as a new regular file with a new file's permissions, no
// temporary name behind, and every other name as a rename over the target leaves it: a second
// hard link keeps the old contents, a link's destination is untouched.  The same with the old
// contents removed aside.
TEST(ReplacingFile, ACommitLeavesWhatARenameOverTheTargetLeaves) {
    enum Before { kNothing, kFile, kFileWithSecondName, kSymlink };
    struct Case {
        Before before;
        bool aside;
        std::vector<std::string> names;  // the folder afterwards, sorted
    };
    const Case cases[] = {
        {kNothing, false, {"out.wav"}},
        {kFile, false, {"out.wav"}},
        {kFile, true, {"out.wav"}},
        {kFileWithSecondName, false, {"out.wav", "second.wav"}},
        {kFileWithSecondName, true, {"out.wav", "second.wav"}},
        {kSymlink, false, {"elsewhere.wav", "out.wav"}},
        {kSymlink, true, {"elsewhere.wav", "out.wav"}},
    };
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "before " << int(c.before) << (c.aside ? ", old contents aside" : ""));
        TempDir dir;
        const std::string target = dir.file("out.wav");
        if (c.before == kFile || c.before == kFileWithSecondName) Write(target, "old");
        if (c.before == kFileWithSecondName) {
            ASSERT_EQ(::link(target.c_str(), dir.file("second.wav").c_str()), 0);
        }
        if (c.before == kSymlink) {
            Write(dir.file("elsewhere.wav"), "kept");
            ASSERT_EQ(::symlink("elsewhere.wav", target.c_str()), 0);
        }
        if (c.aside) {
            platform::RemovalsAside aside;
            ASSERT_EQ(platform::ReplaceFileContents(target, "new"), 0);
        } else {
            ASSERT_EQ(platform::ReplaceFileContents(target, "new"), 0);
        }
        EXPECT_EQ(Contents(target), "new");
        EXPECT_FALSE(IsSymlink(target));
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(Sorted(dir.list()), c.names);
        if (c.before == kFileWithSecondName) {
            EXPECT_EQ(Contents(dir.file("second.wav")), "old");
        }
        if (c.before == kSymlink) {
            EXPECT_EQ(Contents(dir.file("elsewhere.wav")), "kept");
        }
    }
}

// A removal set aside is done once the outermost live scope has ended, however many were handed
// over and from however deep; without a live scope it is done before the call returns.
TEST(RemovalsAside, EveryRemovalHandedOverIsDoneWhenTheOutermostScopeEnds) {
    TempDir dir;
    const std::string alone = dir.file("alone");
    Write(alone, "x");
    platform::RemoveFileAside(alone);
    EXPECT_FALSE(platform::PathExists(alone));

    std::vector<std::string> files;
    for (int i = 0; i < 12; ++i) {
        files.push_back(dir.file("f" + std::to_string(i)));
        Write(files.back(), std::string(size_t(1) << 16, char('a' + i)));
    }
    {
        platform::RemovalsAside outer;
        for (int i = 0; i < 6; ++i) platform::RemoveFileAside(files[size_t(i)]);
        {
            platform::RemovalsAside inner;
            for (int i = 6; i < 12; ++i) platform::RemoveFileAside(files[size_t(i)]);
        }
        platform::RemoveFileAside(dir.file("never-there"));
    }
    EXPECT_TRUE(dir.list().empty());
}

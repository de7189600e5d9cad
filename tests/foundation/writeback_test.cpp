// Starting a file's writing to disk changes nothing in it, however often it is started while the
// file grows, and a path that cannot be opened makes it do nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "common/test_support.h"
#include "platform/FileSystem.h"

namespace {

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(Writeback, StartingItLeavesTheFileAsWritten) {
    dstest::TempDir dir;
    const std::string path = dir.file("growing.bin");
    std::string expected;
    {
        std::ofstream out(path, std::ios::binary);
        platform::Writeback writeback(path);
        for (int piece = 0; piece < 5; ++piece) {
            const std::string bytes(70000 + piece, char('a' + piece));
            out << bytes << std::flush;
            expected += bytes;
            writeback.Start();
        }
    }
    EXPECT_EQ(Contents(path), expected);
}

TEST(Writeback, APathThatCannotBeOpenedDoesNothing) {
    dstest::TempDir dir;
    platform::Writeback missing(dir.file("no-such-file"));
    missing.Start();
    EXPECT_FALSE(platform::PathExists(dir.file("no-such-file")));
}

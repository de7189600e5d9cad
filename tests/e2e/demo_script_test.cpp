// `make demo` runs scripts/make-demo: it must write every file it announces and nothing elsewhere.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "common/test_support.h"
#include "e2e/e2e_support.h"

namespace {

TEST(DemoScript, WritesEveryFileItAnnouncesAndNothingElse) {
    for (const char* tool : {"espeak-ng", "sox", "soxi"})
        if (!dstest::HaveProgram(tool)) GTEST_SKIP() << tool << " is needed for the demo";
    dstest::TempDir out, tmp;
    const dstest::CommandResult r =
        dstest::RunCommand({"env", "DEMO_OUT=" + out.path(), "DUBSMITH=" DUBSMITH_BIN, "TMPDIR=" + tmp.path(), "bash",
                            DS_SOURCE_DIR "/scripts/make-demo"});
    ASSERT_EQ(r.status, 0) << r.err;

    // Every file name the summary mentions.
    std::set<std::string> announced;
    const std::regex name(R"(([A-Za-z0-9+_-]+\.(wav|txt|png)))");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), name), end; it != end; ++it) announced.insert((*it)[1]);
    EXPECT_GE(announced.size(), 9u) << r.out;
    for (const std::string& file : announced) {
        EXPECT_GT(dstest::ReadFileBytes(out.path() + "/" + file).size(), 0u) << file << " announced but not written";
    }
    // The folder holds just those files, and the temporary folder is left empty.
    for (const std::string& entry : e2e::Entries(out.path())) EXPECT_TRUE(announced.count(entry)) << entry;
    EXPECT_TRUE(e2e::Entries(tmp.path()).empty());
}

}  // namespace

// A long-lived session leaks nothing: memory stays flat after the first cycles, descriptors
// return to their starting count, and the temporary folder holds nothing of ours afterwards.
// (A few cycles here; `make bench` runs 200.)
#include <gtest/gtest.h>

#include "common/test_support.h"
#include "e2e/long_session.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

TEST(LongSession, CyclesLeaveNoMemoryDescriptorsOrFilesBehind) {
    dstest::TempDir tmp;
    const e2e::LongSessionFigures f = e2e::RunLongSession(16, 6, tmp.path());
    EXPECT_EQ(f.renderAttempts, 32);
    EXPECT_GE(f.renders, 30) << "the pairs should align";
    // AddressSanitizer keeps freed memory in quarantine, so resident memory is only a figure
    // without it; descriptors and files count everywhere.
    if (!kAddressSanitizer) {
        EXPECT_LE(f.rssPeakAfterWarmupKiB - f.rssAfterWarmupKiB, 5 * 1024)
            << "resident memory grew from " << f.rssAfterWarmupKiB << " KiB to " << f.rssPeakAfterWarmupKiB << " KiB";
    }
    EXPECT_EQ(f.descriptorsEnd, f.descriptorsStart);
    EXPECT_LE(f.descriptorsPeak, f.descriptorsStart + 2) << "descriptors held open between cycles";
    EXPECT_EQ(f.leftInTmp, std::vector<std::string>{});
}

}  // namespace

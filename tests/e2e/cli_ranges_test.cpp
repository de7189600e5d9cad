// The command line's seconds ranges turned into samples of a file: every number of seconds the
// parser accepts lands inside the file or is refused, never overflows a sample count.
#include <gtest/gtest.h>

#include <string>

#include "AlignOptions.h"

namespace {

using align_cli::RangeFit;

TEST(CliRanges, SecondsBecomeSamplesInsideTheFile) {
    const double rate = 44100;
    const int64_t frames = 441000;  // 10 s
    struct Case {
        const char* text;
        RangeFit fit;
        int64_t start;
        int64_t end;
    } cases[] = {
        {"1:2", RangeFit::Fits, 44100, 88200},
        {"2.5:", RangeFit::Fits, 110250, frames},
        {":3", RangeFit::Fits, 0, 132300},
        {"0:1e300", RangeFit::Fits, 0, frames},  // an end past the file is the file's end
        {"9.9999:1e300", RangeFit::Fits, 440996, frames},
        {"1e-300:1e20", RangeFit::Fits, 0, frames},
        {"1e20:", RangeFit::StartsAfterEnd, 0, 0},  // seconds x rate would overflow 64 bits
        {"1e300:", RangeFit::StartsAfterEnd, 0, 0},
        {"10:", RangeFit::StartsAfterEnd, 0, 0},
        {"9.999999999:", RangeFit::StartsAfterEnd, 0, 0},  // rounds to the file's end
        {"0:0.00001", RangeFit::Empty, 0, 0},               // rounds to no sample
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        align_cli::SecondsRange range;
        ASSERT_TRUE(align_cli::ParseSecondsRange(c.text, range));
        int64_t start = -1, end = -1;
        EXPECT_EQ(align_cli::SecondsRangeToSamples(range, rate, frames, start, end), c.fit);
        if (c.fit == RangeFit::Fits) {
            EXPECT_EQ(start, c.start);
            EXPECT_EQ(end, c.end);
        }
        EXPECT_GE(start, 0);
        EXPECT_LE(end, frames);
    }
    // What the parser itself refuses: bad numbers, reversed and overflowing ends.
    for (const char* text : {"1e309:", "0:1e309", "-1:2", "3:1", "nan:", "inf:", "0x10:", " 1:2", ":"}) {
        align_cli::SecondsRange range;
        EXPECT_FALSE(align_cli::ParseSecondsRange(text, range)) << text;
    }
}

}  // namespace

// Time codes typed by a user: the frame rates, the counting of drop-frame 29.97, clock times,
// and what is refused.
#include <gtest/gtest.h>

#include "utils/TimeCode.h"

namespace {

// Each rate text is parsed first and the resulting TimeCodeRate drives ParseTimeCode, so a row
// checks both parsers together. Three fields, with or without a fraction, are a clock time; a
// fourth field counts frames.
TEST(TimeCodeParse, FrameRatesAndFramesGiveSeconds) {
    struct Case {
        const char* fps;
        const char* text;
        double seconds;
    };
    // The drop-frame rows skip frame numbers, not frames: 00:01:00;02 is nominally 60 * 30 + 2 =
    // 1802, less the 2 skipped numbers gives frame 1800, or 60.06 s. An hour is 6 * 17982 = 107892
    // frames.
    const Case cases[] = {
        {"25", "00:00:01:00", 1.0},
        {"25", "01:00:00:12", 3600.48},
        {"24", "00:00:00:23", 23.0 / 24.0},
        {"30", "00:10:00:00", 600.0},
        // Pulled-down rates: each frame lasts 1001/1000 of its nominal length.
        {"23.976", "00:00:01:00", 1.001},
        {"29.97", "00:01:00:00", 1800 * 1.001 / 30.0},
        // Drop-frame: one minute of time code holds 1798 frames, ten minutes 17982.
        {"29.97df", "00:01:00;02", 1800 * 1.001 / 30.0},
        {"29.97df", "00:10:00;00", 17982 * 1.001 / 30.0},
        {"29.97df", "01:00:00;00", 107892 * 1.001 / 30.0},
        // Clock times ignore the frame rate.
        {"25", "00:00:01.5", 1.5},
        {"29.97df", "10:00:00.250", 36000.25},
        {"24", "00:02:03", 123.0},
    };
    for (const Case& c : cases) {
        TimeCodeRate rate;
        ASSERT_TRUE(ParseTimeCodeRate(c.fps, rate)) << c.fps;
        // No row expects -1, so a parse that succeeds without writing its result fails the
        // comparison.
        double s = -1;
        ASSERT_TRUE(ParseTimeCode(c.text, rate, s)) << c.fps << " " << c.text;
        EXPECT_NEAR(s, c.seconds, 1e-9) << c.fps << " " << c.text;
    }
}

TEST(TimeCodeParse, RefusesWhatIsNotATimeCode) {
    TimeCodeRate rate;
    EXPECT_FALSE(ParseTimeCodeRate("26", rate));
    EXPECT_FALSE(ParseTimeCodeRate("", rate));
    ASSERT_TRUE(ParseTimeCodeRate("29.97df", rate));
    double s = 0;
    // At 29.97df frame numbers end at 29, and ;00 and ;01 do not exist at the start of minute 1.
    for (const char* text : {"", "1.5", "00:00", "00:60:00:00", "00:00:60:00", "00:00:01:30", "00:01:00;00",
                             "00:01:00;01", "00:00:01:0x", "aa:00:00:00", "00:00:01.", "00:00:01.5x"})
        EXPECT_FALSE(ParseTimeCode(text, rate, s)) << "'" << text << "'";
    ASSERT_TRUE(ParseTimeCodeRate("25", rate));
    EXPECT_FALSE(ParseTimeCode("00:00:00:25", rate, s));
}

}  // namespace

TEST(TimeCodeParse, FormatIsTheInverseForWholeFrames) {
    for (const char* fps : {"23.976", "24", "25", "29.97", "29.97df", "30"}) {
        TimeCodeRate rate;
        ASSERT_TRUE(ParseTimeCodeRate(fps, rate));
        // Every frame number is below 24 and minute 1 starts at frame 2, so each text is valid at
        // all six rates.
        for (const char* text : {"00:00:00:00", "00:00:59:01", "00:01:00:02", "00:09:59:10", "00:10:00:00",
                                 "01:23:45:12", "10:00:00:00", "23:59:59:20"}) {
            double s = 0;
            std::string want = text;
            // Index 8 is the separator before the frames, which FormatTimeCode writes as a
            // semicolon for drop-frame.
            if (rate.dropFrame) want[8] = ';';
            ASSERT_TRUE(ParseTimeCode(want.c_str(), rate, s)) << fps << " " << want;
            // The seconds are a rounded double, so formatting must still land on the same frame
            // when the value falls slightly short of it.
            EXPECT_EQ(FormatTimeCode(s, rate), want) << fps;
        }
    }
}

namespace {
// Checks characters only, so "1.2.3" would pass; an empty text does not.
bool PlainSeconds(const std::string& t) {
    return !t.empty() && t.find_first_not_of("0123456789.") == std::string::npos;
}
}  // namespace

TEST(TimeCodeParse, RangesOfTimeCodesSplitAtTheOneColonThatFits) {
    struct Case {
        const char* text;
        bool ok;
        const char* first;
        const char* second;
    };
    // Eight fields split at the fourth colon, since any other leaves a side with too many fields.
    // One side may be empty, but "1:2:3" has no colon with a valid text on both sides.
    const Case cases[] = {
        {"1.5:3", true, "1.5", "3"},
        {"2.5:", true, "2.5", ""},
        {":10", true, "", "10"},
        {"01:00:00:00:01:00:05:00", true, "01:00:00:00", "01:00:05:00"},
        {"01:00:00:00:01:00:05.5", true, "01:00:00:00", "01:00:05.5"},
        {"01:00:00.5:01:00:05:12", true, "01:00:00.5", "01:00:05:12"},
        {"10:00:01;02:", true, "10:00:01;02", ""},
        {":10:00:01:02", true, "", "10:00:01:02"},
        {"01:00:00:01:00:05", true, "01:00:00", "01:00:05"},  // two clock times
        {"12", false, "", ""},
        {"1:2:3", false, "", ""},
        {"a:b", false, "", ""},
    };
    for (const Case& c : cases) {
        // Starting from "x" shows that an empty side is really written as empty.
        std::string a = "x", b = "x";
        const bool ok = SplitTimePair(c.text, PlainSeconds, a, b);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (ok && c.ok) {
            EXPECT_EQ(a, c.first) << c.text;
            EXPECT_EQ(b, c.second) << c.text;
        }
    }
}

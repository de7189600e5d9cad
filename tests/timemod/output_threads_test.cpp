// The output writer makes the channels after the first on a thread of its own: the output's bytes
// and what the writer reports must be those of one thread, for one to three channels (one has no
// helper), every sample format, with and without the room-tone fill and the fade-out at the
// selection's end.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "common/test_wav.h"
#include "timemod/OutputPlacement.h"
#include "output_test_takes.h"

namespace {

using output_test::FileBytes;
using output_test::kRate;
using output_test::Take;

struct Written {
    int status = -1;
    std::vector<char> bytes;
    OutputReport report{};
};

Written Write(const std::vector<std::string>& aligned, const OutputPlacement& placement, const OutputFormat& format,
              const std::string& out, bool threads) {
    SetOutputThreads(threads);
    Written w;
    std::string error;
    w.status = WriteAlignedOutput(aligned, placement, kRate, out, nullptr, error, format, &w.report);
    SetOutputThreads(true);
    w.bytes = FileBytes(out);
    return w;
}

}  // namespace

TEST(OutputThreads, TheBytesAndTheReportAreThoseOfOneThread) {
    dstest::TempDir dir;
    const int frames = 3 * 16384 + 1234;  // blocks of the writer and a part block
    std::vector<std::string> aligned;
    for (uint32_t c = 0; c < 3; ++c) {
        aligned.push_back(dir.file("aligned" + std::to_string(c) + ".wav"));
        ASSERT_TRUE(dstest::WriteWav(aligned.back(), {Take(11 + c, frames)}, kRate, dstest::SampleFormat::Int24));
    }
    struct Layout {
        const char* what;
        OutputPlacement placement;
    };
    OutputPlacement plain;
    plain.lead = 700;
    plain.minimumLength = frames + 5000;
    OutputPlacement filled = plain;  // the selection is longer than the Aligned audio: room tone
    filled.selectionLength = frames + 20000;
    OutputPlacement cut = plain;  // shorter: the Aligned audio is cut and faded out
    cut.selectionLength = frames - 9000;
    const Layout layouts[] = {{"placed as it is", plain}, {"room tone fill", filled}, {"cut", cut}};
    const auto formats = output_test::Formats();
    for (size_t channels : {size_t(1), size_t(2), size_t(3)}) {
        const std::vector<std::string> files(aligned.begin(), aligned.begin() + long(channels));
        for (const Layout& l : layouts) {
            for (const auto& [name, format] : formats) {
                SCOPED_TRACE(std::to_string(channels) + " channel(s), " + l.what + ", " + name);
                const Written one = Write(files, l.placement, format, dir.file("one.wav"), false);
                const Written many = Write(files, l.placement, format, dir.file("many.wav"), true);
                ASSERT_EQ(one.status, 0);
                EXPECT_EQ(many.status, 0);
                ASSERT_GT(one.bytes.size(), size_t(frames));
                EXPECT_EQ(many.bytes, one.bytes);
                EXPECT_EQ(many.report.clipped, one.report.clipped);
                EXPECT_EQ(many.report.peak, one.report.peak);
            }
        }
    }
}

// A write that fails part way (a file-size limit) stops the output where one thread stops it:
// the same status and message with the frames appended on their own thread.
TEST(OutputThreads, AFailedWriteEndsTheOutputAsOnOneThread) {
    dstest::TempDir dir;
    const int frames = 6 * 16384 + 99;
    std::vector<std::string> aligned;
    for (uint32_t c = 0; c < 2; ++c) {
        aligned.push_back(dir.file("aligned" + std::to_string(c) + ".wav"));
        ASSERT_TRUE(dstest::WriteWav(aligned.back(), {Take(31 + c, frames)}, kRate, dstest::SampleFormat::Int24));
    }
    OutputPlacement placement;
    placement.minimumLength = frames;
    OutputFormat format;
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    for (size_t channels : {size_t(1), size_t(2)}) {
        SCOPED_TRACE(std::to_string(channels) + " channel(s)");
        const std::vector<std::string> files(aligned.begin(), aligned.begin() + long(channels));
        std::string errors[2];
        int statuses[2] = {-1, -1};
        for (const bool threads : {false, true}) {
            SetOutputThreads(threads);
            struct rlimit limited = saved;
            limited.rlim_cur = 2 * 16384 * 3 * channels + 5000;  // two blocks and part of the third
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
            statuses[threads] = WriteAlignedOutput(files, placement, kRate, dir.file("out.wav"), nullptr,
                                                   errors[threads], format, nullptr);
            setrlimit(RLIMIT_FSIZE, &saved);
            SetOutputThreads(true);
        }
        EXPECT_EQ(statuses[0], 1);
        EXPECT_EQ(statuses[1], statuses[0]);
        EXPECT_FALSE(errors[0].empty());
        EXPECT_EQ(errors[1], errors[0]);
    }
    std::signal(SIGXFSZ, previous);
}

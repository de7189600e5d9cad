// The output written while the render runs (StreamedAlignedOutput) must be, byte for byte, the one
// WriteAlignedOutput writes from the finished Aligned files: every placement (lead, skipped start,
// room-tone fill, cut, kept tail), sample format and channel count, with the blocks made on a
// thread of their own and on the caller's, whatever the size of the pieces the samples come in.
// When what came is not what the files hold, the output is written afresh, with the same bytes.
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

// The shared speech-like take as 24-bit samples.
std::vector<int32_t> Take(uint32_t seed, int frames) { return dstest::ToPcm(output_test::Take(seed, frames), 24); }

bool WriteAligned(const std::string& path, const std::vector<int32_t>& samples) {
    dstest::PcmWav wav;
    wav.rate = kRate;
    wav.channels = 1;
    wav.bits = 24;
    wav.samples = samples;
    return dstest::WritePcmWav(path, wav);
}

struct Written {
    int status = -1;
    std::string error;
    std::vector<char> bytes;
    OutputReport report{};
    int64_t streamed = 0;
};

// What the render would hand the sink: every channel in pieces of varying length (as the segment
// writer's flushes come), channel after channel for each piece.
enum class Feed { AsTheFiles, OneSampleShort, TwoEdits, Nothing };

Written Stream(const std::vector<std::string>& files, const std::vector<std::vector<int32_t>>& takes,
               const OutputPlacement& placement, const OutputFormat& format, const std::string& out, bool threads,
               Feed feed) {
    SetOutputThreads(threads);
    Written w;
    {
        StreamedAlignedOutput stream(placement, kRate, out, [&](int) { return format; });
        std::mt19937 rng(7);
        std::uniform_int_distribution<long> piece(1, 20000);
        const int channels = int(takes.size());
        if (feed != Feed::Nothing) stream.BeginAligned(channels);
        if (feed == Feed::TwoEdits) stream.BeginAligned(channels);
        const long frames = long(takes[0].size()) - (feed == Feed::OneSampleShort ? 1 : 0);
        for (long at = 0; feed != Feed::Nothing && at < frames;) {
            const long n = std::min(piece(rng), frames - at);
            for (int c = 0; c < channels; ++c) stream.AlignedSamples(c, takes[size_t(c)].data() + at, n);
            at += n;
        }
        w.status = stream.Finish(files, nullptr, w.error, &w.report);
        w.streamed = stream.StreamedFrames();
    }
    SetOutputThreads(true);
    w.bytes = FileBytes(out);
    return w;
}

Written WriteAfter(const std::vector<std::string>& files, const OutputPlacement& placement, const OutputFormat& format,
                   const std::string& out) {
    Written w;
    w.status = WriteAlignedOutput(files, placement, kRate, out, nullptr, w.error, format, &w.report);
    w.bytes = FileBytes(out);
    return w;
}

}  // namespace

TEST(StreamedOutput, TheBytesAndTheReportAreThoseWrittenAfterTheRender) {
    dstest::TempDir dir;
    const int frames = 9 * 16384 + 1234;  // blocks of the writer and a part block
    std::vector<std::string> aligned;
    std::vector<std::vector<int32_t>> takes;
    for (uint32_t c = 0; c < 3; ++c) {
        takes.push_back(Take(11 + c, frames));
        aligned.push_back(dir.file("aligned" + std::to_string(c) + ".wav"));
        ASSERT_TRUE(WriteAligned(aligned.back(), takes.back()));
    }
    struct Layout {
        const char* what;
        OutputPlacement placement;
    };
    OutputPlacement plain;
    plain.lead = 700;
    plain.minimumLength = frames + 5000;
    OutputPlacement longLead = plain;  // more than two blocks of silence first
    longLead.lead = 2 * 16384 + 321;
    OutputPlacement filled = plain;  // the selection is longer than the Aligned audio: room tone
    filled.selectionLength = frames + 60000;
    OutputPlacement cut = plain;  // shorter: the Aligned audio is cut and faded out
    cut.selectionLength = frames - 40000;
    OutputPlacement kept = cut;  // the tail past the selection kept
    kept.keepTail = true;
    OutputPlacement skipped;  // the Aligned audio starts before the output does
    skipped.skip = 20000;
    skipped.minimumLength = frames;
    skipped.selectionLength = frames - 25000;
    const Layout layouts[] = {{"placed as it is", plain}, {"a long lead", longLead}, {"room tone fill", filled},
                              {"cut", cut},                {"kept tail", kept},     {"skipped start", skipped}};
    const auto formats = output_test::Formats();
    for (size_t channels : {size_t(1), size_t(2), size_t(3)}) {
        const std::vector<std::string> files(aligned.begin(), aligned.begin() + long(channels));
        const std::vector<std::vector<int32_t>> given(takes.begin(), takes.begin() + long(channels));
        for (const Layout& l : layouts) {
            for (const auto& [name, format] : formats) {
                const Written after = WriteAfter(files, l.placement, format, dir.file("after.wav"));
                ASSERT_EQ(after.status, 0);
                ASSERT_GT(after.bytes.size(), size_t(frames));
                for (const bool threads : {false, true}) {
                    SCOPED_TRACE(std::to_string(channels) + " channel(s), " + l.what + ", " + name +
                                 (threads ? ", own thread" : ", caller's thread"));
                    const Written streamed =
                        Stream(files, given, l.placement, format, dir.file("streamed.wav"), threads, Feed::AsTheFiles);
                    EXPECT_EQ(streamed.status, 0) << streamed.error;
                    EXPECT_GE(streamed.streamed, 4 * 16384);  // most of it written as the samples came
                    EXPECT_EQ(streamed.bytes, after.bytes);
                    EXPECT_EQ(streamed.report.clipped, after.report.clipped);
                    EXPECT_EQ(streamed.report.peak, after.report.peak);
                }
            }
        }
    }
}

// Samples that are not the files' (one short), a second edit in the render, or none at all (a
// method that does not go through the segment writer): the output is written afresh from the
// files, with the bytes written after the render.
TEST(StreamedOutput, WhatDoesNotMatchTheFilesIsWrittenAfresh) {
    dstest::TempDir dir;
    const int frames = 5 * 16384 + 77;
    std::vector<std::string> aligned;
    std::vector<std::vector<int32_t>> takes;
    for (uint32_t c = 0; c < 2; ++c) {
        takes.push_back(Take(21 + c, frames));
        aligned.push_back(dir.file("aligned" + std::to_string(c) + ".wav"));
        ASSERT_TRUE(WriteAligned(aligned.back(), takes.back()));
    }
    OutputPlacement placement;
    placement.lead = 1000;
    placement.minimumLength = frames + 3000;
    placement.selectionLength = frames + 2000;
    const OutputFormat format;
    const Written after = WriteAfter(aligned, placement, format, dir.file("after.wav"));
    ASSERT_EQ(after.status, 0);
    const std::pair<const char*, Feed> feeds[] = {
        {"one sample short", Feed::OneSampleShort}, {"two edits", Feed::TwoEdits}, {"nothing", Feed::Nothing}};
    for (const auto& [what, feed] : feeds) {
        for (const bool threads : {false, true}) {
            SCOPED_TRACE(std::string(what) + (threads ? ", own thread" : ", caller's thread"));
            const Written streamed = Stream(aligned, takes, placement, format, dir.file("streamed.wav"), threads, feed);
            EXPECT_EQ(streamed.status, 0) << streamed.error;
            EXPECT_EQ(streamed.bytes, after.bytes);
            EXPECT_EQ(streamed.report.peak, after.report.peak);
        }
    }
}

// A write that fails part way (a file-size limit) ends the streamed output with the status and
// message of the output written after the render.
TEST(StreamedOutput, AFailedWriteEndsItAsAfterTheRender) {
    dstest::TempDir dir;
    const int frames = 6 * 16384 + 99;
    std::vector<std::string> aligned;
    std::vector<std::vector<int32_t>> takes;
    for (uint32_t c = 0; c < 2; ++c) {
        takes.push_back(Take(31 + c, frames));
        aligned.push_back(dir.file("aligned" + std::to_string(c) + ".wav"));
        ASSERT_TRUE(WriteAligned(aligned.back(), takes.back()));
    }
    OutputPlacement placement;
    placement.minimumLength = frames;
    const OutputFormat format;
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    for (size_t channels : {size_t(1), size_t(2)}) {
        const std::vector<std::string> files(aligned.begin(), aligned.begin() + long(channels));
        const std::vector<std::vector<int32_t>> given(takes.begin(), takes.begin() + long(channels));
        struct rlimit limited = saved;
        limited.rlim_cur = 2 * 16384 * 3 * channels + 5000;  // two blocks and part of the third
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        const Written after = WriteAfter(files, placement, format, dir.file("out.wav"));
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_EQ(after.status, 1);
        EXPECT_FALSE(after.error.empty());
        for (const bool threads : {false, true}) {
            SCOPED_TRACE(std::to_string(channels) + " channel(s)" + (threads ? ", own thread" : ", caller's thread"));
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
            const Written streamed =
                Stream(files, given, placement, format, dir.file("out.wav"), threads, Feed::AsTheFiles);
            setrlimit(RLIMIT_FSIZE, &saved);
            EXPECT_EQ(streamed.status, after.status);
            EXPECT_EQ(streamed.error, after.error);
        }
    }
    std::signal(SIGXFSZ, previous);
}

// The host protocol through NotificationReceived: codes, payload sizes, the answers before and
// after captures, and the notifications that must change nothing.
#include <gtest/gtest.h>

#include <cmath>

#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "host/HostRegion.h"
#include "host_harness.h"

using namespace hosttest;

namespace {

// Sends notifications through HostHarness and compares what comes back in the payload, then looks
// behind it at the editor's state, the alerts and the files on disk. The return value tells
// little, since an analysed capture, a refused one and an unknown code are alike answered with 0.
// The state number shows how far the job has come: 0 with nothing analysed, 1 with a Guide, 2 with
// a Dub but no Guide. Harnesses are not shared between tests, so alert counts and counters start
// afresh in each one, and a query may depend on a length or snapshot computed by an earlier call
// in the same test.
constexpr int kRate = 48000;

// The length is in samples, not seconds: 24000 gives half a second at kRate. The result is one
// channel, so callers wrap it in braces to make the channel list that Capture and WriteWav take.
std::vector<double> Tone(int64_t samples, double amplitude = 0.25) {
    return dstest::Sine(440.0, amplitude, kRate, samples);
}

}  // namespace

TEST(HostCodes, FourCharacterCodesArePackedBigEndian) {
    // The expected values are written out as numbers so that a change in the packing order cannot
    // move both sides together. The first character takes the highest byte: 'Q' is 0x51, 'X' 0x58,
    // 'A' 0x41 and 'S' 0x53. Case matters, as 'r' is 0x72 and 'R' is 0x52.
    EXPECT_EQ(kNotifyPostAnalyze, 0x51584153);  // 'QXAS'
    EXPECT_EQ(kNotifyDubRegion, 0x51584472);    // 'QXDr'
    EXPECT_EQ(kNotifyGuideRegion, 0x51584772);  // 'QXGr'
    EXPECT_EQ(kNotifyGetAudioFiles, 0x51584550);
    EXPECT_EQ(kNotifyEstimatedOutput, 0x51584553);
    EXPECT_EQ(kNotifyRenderSelected, 0x51585352);
    EXPECT_EQ(kNotifyPreviewAudio, 0x51585061);
    EXPECT_EQ(kNotifyPreviewing, 0x51585076);
    EXPECT_EQ(kNotifyUpdateCounter, 0x51585550);
}

TEST(HostProtocol, AnswersBeforeAnyCapture) {
    HostHarness h;
    paramGetAudioFiles files = h.AudioFiles();
    // These bytes must still hold 0x55 after the query, so a handler that cleared or filled the
    // whole structure would fail here.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(files.reserved[i], 0x55) << "the first 8 bytes are the host's";
    for (const char* field : {files.guideFile, files.dubFile, files.dubFile2, files.alignedFile, files.alignedFile2})
        EXPECT_EQ(field[0], '\0');

    EXPECT_EQ(h.GuideRegion(), VAudioRegion{});
    EXPECT_EQ(h.DubRegion(), VAudioRegion{});
    paramGetEstimatedOutput estimate = h.Estimated();
    EXPECT_EQ(estimate.start, 0);
    EXPECT_EQ(estimate.end, 0);
    EXPECT_EQ(h.Counter(), 0);

    // The default play mode is Guide and Aligned, playing everything.
    paramPreviewAudioControls preview = h.Preview();
    EXPECT_EQ(preview.playAligned, 1);
    EXPECT_EQ(preview.playDub, 0);
    EXPECT_EQ(preview.playGuide, 1);
    EXPECT_EQ(preview.playSelection, 0);
    for (int64_t v : {preview.guideStart, preview.guideEnd, preview.dubStart, preview.dubEnd}) EXPECT_EQ(v, kNoPlayRange);
    // The OR is zero only if each of the three bytes is zero, so no stray memory reaches the host
    // in the padding.
    EXPECT_EQ(preview.padding[0] | preview.padding[1] | preview.padding[2], 0);

    paramRenderSelectedRegion render = h.Render();
    EXPECT_EQ(render.rendered, 0);
    EXPECT_EQ(render.start, 0);
    EXPECT_EQ(render.end, 0);
    // The count covers the harness's whole life: the render request raised this one alert, and the
    // queries before it raised none. ASSERT stops the test before alerts[0] is read from an empty
    // list.
    ASSERT_EQ(h.alerts().alerts.size(), 1u);
    EXPECT_EQ(h.alerts().alerts[0].message, "The Guide audio file has not been loaded");
}

TEST(HostProtocol, UnknownCodesAreAnsweredZeroAndChangeNothing) {
    HostHarness h;
    h.Capture(true, {Tone(24000)}, kRate);
    const VAudioRegion before = h.GuideRegion();
    const int64_t counter = h.Counter();
    uint8_t payload[64];
    // Near misses are included on purpose: "QXAT" is one letter away from the capture code, "qxas"
    // differs from it only in case, and "QXSr" differs from the render code 0x51585352 only in the
    // case of its last letter.
    for (int32_t code : {0, DsFourCC("QXAT"), DsFourCC("qxas"), -1, DsFourCC("QXSr")}) {
        std::memset(payload, 0xA5, sizeof payload);
        for (uint32_t size : {0u, 1u, 8u, 40u, 64u}) {
            EXPECT_EQ(h.Notify(code, payload, size), 0);
            // The whole buffer is compared, not just the first `size` bytes, so a write beyond the
            // announced size is caught too.
            for (uint8_t b : payload) ASSERT_EQ(b, 0xA5);
        }
    }
    EXPECT_EQ(h.GuideRegion(), before);
    EXPECT_EQ(h.Counter(), counter);
    EXPECT_EQ(h.editor().GetProcessState(), 1);
}

TEST(HostProtocol, PayloadsOfTheWrongSizeAreNotProcessed) {
    HostHarness h;
    h.Capture(true, {Tone(24000)}, kRate);
    const int64_t counter = h.Counter();
    struct Case {
        int32_t code;
        uint32_t size;
    };
    // The sizes lie close to plausible ones, so a loose "at least" or "at most" check would let
    // some through. For example, 10240 is five names of 2048 bytes without the eight reserved
    // bytes in front of them, and 'QXUP' is tried both below and above the eight bytes of an
    // int64_t.
    const Case cases[] = {
        {kNotifyPostAnalyze, 2095},  {kNotifyPostAnalyze, 2104},  {kNotifyDubRegion, 39},
        {kNotifyGuideRegion, 48},    {kNotifyGetAudioFiles, 10240}, {kNotifyEstimatedOutput, 16},
        {kNotifyRenderSelected, 24}, {kNotifyPreviewAudio, 32},   {kNotifyPreviewing, 4},
        {kNotifyPreviewing, 0},      {kNotifyUpdateCounter, 4},   {kNotifyUpdateCounter, 16},
    };
    // Larger than the largest size in the table, so a handler that trusted the announced size
    // would still stay inside the buffer, and the loop below would see what it wrote.
    std::vector<uint8_t> payload(12000);
    for (const Case& c : cases) {
        std::memset(payload.data(), 0x01, payload.size());  // also a "previewing" byte of 1
        EXPECT_EQ(h.Notify(c.code, payload.data(), c.size), 0);
        for (size_t i = 0; i < payload.size(); ++i) ASSERT_EQ(payload[i], 0x01) << "code " << c.code << " byte " << i;
    }
    // Had a wrong-sized previewing payload been accepted, its byte of 1 would have switched the
    // flag on. The unchanged counter and state show that no capture or render slipped through
    // either.
    EXPECT_FALSE(h.process().IsPreviewing());
    EXPECT_EQ(h.Counter(), counter);
    EXPECT_EQ(h.editor().GetProcessState(), 1);
    EXPECT_TRUE(h.alerts().alerts.empty());
}

TEST(HostProtocol, GuideCaptureReportsItsRegionAndCopy) {
    HostHarness h;
    paramPostAnalyze p{};
    const std::string path = h.dir().file("guide.wav");
    WriteWav(path, {Tone(30000)}, kRate, SampleFormat::Int16);
    std::snprintf(p.fileName, sizeof p.fileName, "%s", path.c_str());
    // The host's region: the selection 1000..31000 of a file placed at 96000 on the time line;
    // the capture holds exactly the selection.
    p.region = VAudioRegion{96000.0, 30000.0, 1000.0, 31000.0, 7.0};
    p.sampleRate = kRate;
    EXPECT_EQ(h.Notify(kNotifyPostAnalyze, &p, sizeof p), 0);

    EXPECT_EQ(h.editor().GetProcessState(), 1);
    // The selection start is folded into the offset, 96000 + 1000 = 97000, and the selection then
    // counts from the start of the copy: 0 to 31000 - 1000 = 30000. The last field comes back as
    // 0, not as the 7.0 the host sent.
    EXPECT_EQ(h.GuideRegion(), (VAudioRegion{97000.0, 30000.0, 0.0, 30000.0, 0.0}));
    EXPECT_EQ(h.DubRegion(), VAudioRegion{});
    paramGetAudioFiles files = h.AudioFiles();
    EXPECT_TRUE(dstest::FileExists(files.guideFile));
    EXPECT_EQ(files.dubFile[0], '\0');
    EXPECT_EQ(files.alignedFile[0], '\0');
    EXPECT_NE(std::string(files.guideFile), path) << "the copy is the system's own file";
    EXPECT_EQ(h.editor().GetHelpTip(), "HelpTipEmpty");
    EXPECT_TRUE(h.alerts().alerts.empty());
}

// A host region that cannot describe its capture (not finite, a start past its end, a position
// beyond the samples a double holds exactly) is refused at the notification: nothing is analysed,
// the user is told, and an analysed Guide stays as it was.  Regions at the edge of the range are
// analysed, with answers that lie where the host put them.
TEST(HostProtocol, RegionsThatDoNotFitTheCaptureAreRefused) {
    // Leaves room for the 30000 samples of the capture, so that offset plus length lands exactly
    // on kLargestHostSample.
    const double edge = kLargestHostSample - 30000.0;
    struct Case {
        const char* name;
        VAudioRegion region;
        bool accepted;
    } cases[] = {
        {"offset 4.3e155", {4.3e155, 30000.0, 0.0, 30000.0, 0.0}, false},
        {"start 5e72", {0.0, 30000.0, 5e72, 30000.0, 0.0}, false},
        {"offset 1e300", {1e300, 30000.0, 0.0, 30000.0, 0.0}, false},
        {"offset -1e300", {-1e300, 30000.0, 0.0, 30000.0, 0.0}, false},
        {"offset 9.2e18", {9.2e18, 30000.0, 0.0, 30000.0, 0.0}, false},
        {"offset NaN", {std::nan(""), 30000.0, 0.0, 30000.0, 0.0}, false},
        {"length 1e56", {0.0, 1e56, 0.0, 1e56, 0.0}, false},
        {"length infinite", {0.0, INFINITY, 0.0, 30000.0, 0.0}, false},
        {"negative length", {0.0, -1.0, 0.0, 30000.0, 0.0}, false},
        {"negative start", {0.0, 30000.0, -5.0, 30000.0, 0.0}, false},
        {"start past end", {0.0, 30000.0, 20000.0, 10000.0, 0.0}, false},
        {"spare is never read", {0.0, 30000.0, 0.0, 30000.0, std::nan("")}, true},
        {"at the edge of the range", {edge, 30000.0, 0.0, 30000.0, 0.0}, true},
        {"negative offset", {-5000.0, 30000.0, 0.0, 30000.0, 0.0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness for each case, so that state 0 and the single alert can only come from the
        // region under test.
        HostHarness h;
        const std::string path = h.dir().file("guide.wav");
        WriteWav(path, {Tone(30000)}, kRate, SampleFormat::Int16);
        paramPostAnalyze p{};
        std::snprintf(p.fileName, sizeof p.fileName, "%s", path.c_str());
        p.region = c.region;
        p.sampleRate = kRate;
        EXPECT_EQ(h.Notify(kNotifyPostAnalyze, &p, sizeof p), 0);
        if (!c.accepted) {
            EXPECT_EQ(h.editor().GetProcessState(), 0);
            EXPECT_EQ(h.GuideRegion(), VAudioRegion{});
            EXPECT_EQ(h.AudioFiles().guideFile[0], '\0');
            ASSERT_EQ(h.alerts().alerts.size(), 1u);
            EXPECT_EQ(h.alerts().alerts[0].message, ds::StatusMessage(kStatusRegionOutsideCapture));
            continue;
        }
        EXPECT_TRUE(h.alerts().alerts.empty());
        ASSERT_EQ(h.editor().GetProcessState(), 1);
        h.process().GetEstimatedLength();  // the length that 'QXES' adds to the start
        const paramGetEstimatedOutput e = h.Estimated();
        // A negative offset is expected to be reported as 0: for -5000, max(0, -5000) = 0. The
        // wide tolerance allows for the rounding of very large positions.
        EXPECT_NEAR(double(e.start), std::max(0.0, c.region.offset), 1e5);  // through frames and back
        // Guards the sum of start and length at the edge of the range, where an overflow would put
        // the end before the start.
        EXPECT_GE(e.end, e.start);
    }

    // A refused Guide leaves the analysed one in place.
    HostHarness h;
    h.Capture(true, {Tone(30000)}, kRate, SampleFormat::Int16, 4800.0);
    ASSERT_EQ(h.editor().GetProcessState(), 1);
    const VAudioRegion before = h.GuideRegion();
    // Copied into a string because AudioFiles() returns its structure by value; a pointer into
    // that temporary would dangle after this statement.
    const std::string copy = h.AudioFiles().guideFile;
    const std::string path = h.dir().file("second.wav");
    WriteWav(path, {Tone(30000)}, kRate, SampleFormat::Int16);
    paramPostAnalyze p{};
    std::snprintf(p.fileName, sizeof p.fileName, "%s", path.c_str());
    p.region = VAudioRegion{4.3e155, 30000.0, 0.0, 30000.0, 0.0};
    p.sampleRate = kRate;
    // The second file itself is a valid capture, so the region alone is the reason for the
    // refusal.
    h.Notify(kNotifyPostAnalyze, &p, sizeof p);
    EXPECT_EQ(h.editor().GetProcessState(), 1);
    EXPECT_EQ(h.GuideRegion(), before);
    EXPECT_EQ(std::string(h.AudioFiles().guideFile), copy);
    EXPECT_TRUE(dstest::FileExists(copy));
}

TEST(HostProtocol, DubBeforeGuideEndsInState2WithoutAMessage) {
    HostHarness h;
    h.Capture(false, {Tone(48000)}, kRate);
    EXPECT_EQ(h.editor().GetProcessState(), 2);
    // The message is streamed only when the check fails, and the list then has an element 0.
    EXPECT_TRUE(h.alerts().alerts.empty()) << h.alerts().alerts[0].message;
    paramGetAudioFiles files = h.AudioFiles();
    EXPECT_TRUE(dstest::FileExists(files.dubFile));
    EXPECT_EQ(files.guideFile[0], '\0');
    EXPECT_EQ(files.alignedFile[0], '\0');

    // The failed immediate render, again: 5200 and no message.
    CUpdateContext ctx = h.context();
    // Called directly because the payload of a render request reports only whether it rendered,
    // not the status.
    EXPECT_EQ(h.process().MakeAligned(&ctx, false), 5200);
    EXPECT_TRUE(h.alerts().alerts.empty());
    paramRenderSelectedRegion render = h.Render();
    EXPECT_EQ(render.rendered, 0);
    EXPECT_EQ(render.start, 0);
    EXPECT_EQ(render.end, 0);
}

TEST(HostProtocol, EstimatedLengthBeforeRenderingFollowsTheSettingsMode) {
    HostHarness h;
    h.Capture(false, {Tone(48000)}, kRate, SampleFormat::Int16, 4800.0);
    ASSERT_TRUE(h.editor().IsAdvanced());
    paramGetEstimatedOutput e = h.Estimated();
    // Without a render the length is a multiple of the Dub's 48000 samples: twice in advanced
    // mode, 96000, and four times in basic mode, 192000.
    EXPECT_EQ(e.end - e.start, 96000);
    ASSERT_TRUE(h.Press(EditorControl::Basic));
    e = h.Estimated();
    EXPECT_EQ(e.end - e.start, 192000);
    EXPECT_EQ(e.start, 0) << "the output lies on the Guide's time line; there is no Guide";
}

TEST(HostProtocol, PreviewFlagAndPreviewLengthWithNothingToPlay) {
    HostHarness h;
    h.SetPreviewing(true);
    EXPECT_TRUE(h.process().IsPreviewing());
    paramGetEstimatedOutput e = h.Estimated();
    // With no capture to measure, previewing falls back to a fixed 16384 samples and the process
    // object remembers that it did. With previewing off the same query gives 0.
    EXPECT_EQ(e.end - e.start, 16384);
    EXPECT_TRUE(h.process().IsPreviewDefaulted());
    h.SetPreviewing(false);
    EXPECT_FALSE(h.process().IsPreviewing());
    e = h.Estimated();
    EXPECT_EQ(e.end - e.start, 0);
}

TEST(HostProtocol, PreviewLengthAndRangesOfTheCaptures) {
    HostHarness h;
    h.Capture(true, {Tone(24000)}, kRate);
    CUpdateContext ctx = h.context();
    ASSERT_TRUE(h.Press(EditorControl::PlayGuide));
    h.SetPreviewing(true);
    EXPECT_EQ(h.Estimated().end - h.Estimated().start, 24000);

    // A Guide playback range of frames 10..30; the snapshot is taken when the length is computed.
    ASSERT_TRUE(h.editor().AddPlayRange(&ctx, kGuideTrace, 10, 30));
    paramPreviewAudioControls p = h.Preview();
    EXPECT_EQ(p.guideStart, kNoPlayRange) << "ranges are reported from the last snapshot";
    ASSERT_TRUE(h.Press(EditorControl::PlaySelection));
    // This query also takes the snapshot that the next Preview() reports, so it must come first.
    // Frames are 480 samples at this rate: 10 to 30 becomes 4800 to 14400, a length of 9600.
    EXPECT_EQ(h.Estimated().end - h.Estimated().start, 20 * 480);
    p = h.Preview();
    EXPECT_EQ(p.playGuide, 1);
    EXPECT_EQ(p.playAligned, 0);
    EXPECT_EQ(p.playSelection, 1);
    EXPECT_EQ(p.previewSelection, 1);
    EXPECT_EQ(p.guideStart, 10 * 480);
    EXPECT_EQ(p.guideEnd, 30 * 480);
    EXPECT_EQ(p.dubStart, kNoPlayRange);
    EXPECT_EQ(p.dubEnd, kNoPlayRange);
    EXPECT_EQ(h.editor().GetHelpTip(), "HelpTipEmpty");

    // A Dub range reaches the host once a Dub exists and the length is computed again.
    h.Capture(false, {Tone(48000)}, kRate);
    ASSERT_TRUE(h.editor().AddPlayRange(&ctx, kDubTrace, 50, 5));
    // Called for its side effect, the new snapshot; the answer is not needed. The Dub range was
    // given backwards, 50 to 5, and must come out in order as 2400 to 24000.
    h.Estimated();
    p = h.Preview();
    EXPECT_EQ(p.dubStart, 5 * 480);
    EXPECT_EQ(p.dubEnd, 50 * 480);
    EXPECT_EQ(p.guideStart, 10 * 480);
}

TEST(HostProtocol, PlaySelectionWithoutRangesShowsItsTip) {
    HostHarness h;
    ASSERT_TRUE(h.Press(EditorControl::PlaySelection));
    EXPECT_EQ(h.editor().GetHelpTip(), "NoSelectedHelpTip");
    EXPECT_FALSE(h.Press(EditorControl::PlaySelection)) << "a radio button that is down refuses the click";
    ASSERT_TRUE(h.Press(EditorControl::PlayAll));
    EXPECT_EQ(h.editor().GetHelpTip(), "HelpTipEmpty");
}

TEST(HostProtocol, LongPathsAreCutAt2047Bytes) {
    dstest::TempDir deep;
    std::string folder = deep.path();
    // Each round adds 201 bytes. The path is built from nested folders because a single name of
    // this length would exceed the usual file name limit of 255 bytes.
    while (folder.size() < 2100) {
        folder += "/" + std::string(200, 'd');
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    }
    std::string full;
    {
        HostHarness h;
        // Declared after the harness, which has set TMPDIR itself, so that this folder wins.
        // Destruction runs in reverse, so each object puts back the value it found.
        ScopedTmpDir deeper(folder);  // the process object's temporary folder from now on
        h.Capture(true, {Tone(4800)}, kRate);
        paramGetAudioFiles files = h.AudioFiles();
        full = h.process().GetGuideCopy().GetFullPath();
        ASSERT_EQ(h.editor().GetProcessState(), 1);
        // Without this the test would prove nothing: a shorter path would fit into the answer
        // uncut.
        ASSERT_GT(full.size(), 2047u);
        EXPECT_EQ(std::strlen(files.guideFile), 2047u);
        EXPECT_EQ(std::string(files.guideFile), full.substr(0, 2047));
        // Destroying the process object must delete its copy by the full path; the cut name sent
        // to the host would not find the file. The folders can be removed only once the copy is
        // gone, as rmdir refuses a folder that is not empty.
        h.Close();
    }
    EXPECT_FALSE(dstest::FileExists(full));
    // Remove the nested folders from the inside out.
    while (folder.size() > deep.path().size()) {
        ::rmdir(folder.c_str());
        folder.resize(folder.rfind('/'));
    }
}

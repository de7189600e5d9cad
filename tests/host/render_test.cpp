// The whole job through the host protocol: a Guide and a Dub of the same sentence spoken at
// different rates, analysed, aligned and rendered, then queried, re-rendered and edited.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "host_harness.h"

using namespace hosttest;

namespace {

// Runs real speech through capture, analysis, alignment and rendering. Speech() makes the audio
// files with external programs, and the HostRender fixture skips its tests where those are
// missing. CaptureBoth sends the Guide and then the Dub, whose arrival starts the alignment and
// the render. The tests then change a setting, mark or capture and follow the process state: 5
// means rendered, 4 aligned with no current output, 3 both signals analysed but no path. A further
// render request brings the state back to 5 where rendering is possible.
constexpr int kRate = 48000;

// The folder object owns the files behind the three paths, so it has to live as long as they are
// used. `ok` stays false if a program is missing or a command fails, and the fixture then skips.
struct SpeechPair {
    std::unique_ptr<dstest::TempDir> dir;
    std::string guide, dub, dubStereo;
    int64_t guideFrames = 0, dubFrames = 0;
    bool ok = false;
};

// Asks soxi for the sample count and returns -1 if it fails, which the "> 0" checks in Speech()
// turn into a skip. stoll stops at the line break after the number.
int64_t Samples(const std::string& path) {
    dstest::CommandResult r = dstest::RunCommand({"soxi", "-s", path});
    return r.status == 0 ? std::stoll(r.out) : -1;
}

// Made once: espeak-ng speech at two rates, resampled to 48 kHz with different pauses.
const SpeechPair& Speech() {
    // The initialiser of a static local runs once, on the first call, so the tests share one set
    // of files. Nothing may write to them.
    static SpeechPair pair = [] {
        SpeechPair p;
        if (!dstest::HaveProgram("espeak-ng") || !dstest::HaveProgram("sox")) return p;
        p.dir = std::make_unique<dstest::TempDir>();
        const std::string text = "Seven silver swans swam slowly down the river";
        const std::string g22 = p.dir->file("g22.wav"), d22 = p.dir->file("d22.wav");
        p.guide = p.dir->file("guide.wav");
        p.dub = p.dir->file("dub.wav");
        p.dubStereo = p.dir->file("dub2.wav");
        // The chain stops at the first failing command. The Dub is spoken more slowly than the
        // Guide, 125 against 160 words a minute with longer gaps, and has other silences around
        // it, so the aligner has real work to do. The stereo file holds the same Dub twice, the
        // second channel at half amplitude, which the stereo tests look for in the output.
        bool ok = dstest::RunCommand({"espeak-ng", "-s", "160", "-w", g22, text}).status == 0 &&
                  dstest::RunCommand({"espeak-ng", "-s", "125", "-g", "6", "-w", d22, text}).status == 0 &&
                  dstest::RunCommand({"sox", "-D", g22, "-r", "48000", "-b", "24", p.guide, "pad", "0.4", "0.3"}).status == 0 &&
                  dstest::RunCommand({"sox", "-D", d22, "-r", "48000", "-b", "16", p.dub, "pad", "0.6", "0.2"}).status == 0 &&
                  dstest::RunCommand({"sox", "-D", "-M", p.dub, p.dub, p.dubStereo, "remix", "1", "2v0.5"}).status == 0;
        p.guideFrames = Samples(p.guide);
        p.dubFrames = Samples(p.dub);
        p.ok = ok && p.guideFrames > 0 && p.dubFrames > 0;
        return p;
    }();
    return pair;
}

class HostRender : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the tests need not check
        // Speech().ok themselves.
        if (!Speech().ok) GTEST_SKIP() << "espeak-ng and sox are needed for speech captures";
    }
    // The Guide lies at 48000 and the Dub at 480000, far enough apart to show whose position an
    // answer follows. The stereo file is as long as the mono one, so dubFrames serves both. A
    // failed ASSERT in here leaves only this helper, which is why the callers check for state 5
    // again.
    void CaptureBoth(HostHarness& h, bool stereo = false) {
        h.CaptureFile(true, Speech().guide, kRate, Speech().guideFrames, 48000.0);
        ASSERT_EQ(h.editor().GetProcessState(), 1);
        h.CaptureFile(false, stereo ? Speech().dubStereo : Speech().dub, kRate, Speech().dubFrames, 480000.0);
    }
};

}  // namespace

TEST_F(HostRender, ADubCaptureRendersAtOnce) {
    HostHarness h;
    CaptureBoth(h);
    // Reports the alert texts before the state check can end the test, so that the log shows why a
    // render failed.
    for (const auto& a : h.alerts().alerts) ADD_FAILURE() << a.message;
    ASSERT_EQ(h.editor().GetProcessState(), 5);

    paramGetAudioFiles files = h.AudioFiles();
    for (const char* f : {files.guideFile, files.dubFile, files.alignedFile}) EXPECT_TRUE(dstest::FileExists(f)) << f;
    EXPECT_EQ(files.dubFile2[0], '\0');
    EXPECT_EQ(files.alignedFile2[0], '\0');
    std::vector<int32_t> aligned = ReadWav24(files.alignedFile);
    EXPECT_EQ((int64_t)aligned.size(), h.process().GetAlignedLength());
    // The Aligned Dub follows the Guide: its length is near the Guide's, not the Dub's.
    EXPECT_NEAR((double)aligned.size(), (double)Speech().guideFrames, 0.15 * Speech().guideFrames);

    paramGetEstimatedOutput e = h.Estimated();
    EXPECT_EQ(e.start, 48000) << "the output starts where the Guide selection does";
    EXPECT_EQ(e.end - e.start, h.process().GetAlignedLength());
}

TEST_F(HostRender, RenderSelectedRegionReRendersAndCounts) {
    HostHarness h;
    CaptureBoth(h);
    ASSERT_EQ(h.editor().GetProcessState(), 5);
    const std::string firstOutput = h.AudioFiles().alignedFile;
    const int64_t before = h.Counter();
    paramRenderSelectedRegion r = h.Render();
    const int64_t after = h.Counter();
    // A lower bound: a render must move the counter by at least two steps, but the exact number is
    // left open.
    EXPECT_GE(after - before, 2);
    EXPECT_EQ(r.rendered, 1);
    EXPECT_EQ(r.start, 48000);
    EXPECT_EQ(r.end, 48000 + h.process().GetAlignedLength());
    EXPECT_EQ(h.editor().GetProcessState(), 5);
    EXPECT_FALSE(dstest::FileExists(firstOutput)) << "the previous output is discarded";
    EXPECT_TRUE(dstest::FileExists(h.AudioFiles().alignedFile));
}

TEST_F(HostRender, PreviewLengthWhilePreviewingAndAfter) {
    HostHarness h;
    CaptureBoth(h);
    ASSERT_EQ(h.editor().GetProcessState(), 5);
    const int64_t alignedLength = h.process().GetAlignedLength();
    h.SetPreviewing(true);
    // Play mode 3: the Guide and the Aligned audio, the longer of the two.
    paramGetEstimatedOutput e = h.Estimated();
    // Nothing has been pressed yet, so the default mode applies. After PlayDub only the Dub
    // counts, and once previewing ends the answer is the rendered length again.
    EXPECT_EQ(e.end - e.start, std::max<int64_t>(alignedLength, Speech().guideFrames));
    ASSERT_TRUE(h.Press(EditorControl::PlayDub));
    e = h.Estimated();
    EXPECT_EQ(e.end - e.start, Speech().dubFrames);
    h.SetPreviewing(false);
    e = h.Estimated();
    EXPECT_EQ(e.end - e.start, alignedLength);
}

TEST_F(HostRender, StereoDubGivesTwoAlignedOutputs) {
    HostHarness h;
    CaptureBoth(h, true);
    ASSERT_EQ(h.editor().GetProcessState(), 5);
    paramGetAudioFiles files = h.AudioFiles();
    ASSERT_TRUE(dstest::FileExists(files.alignedFile));
    ASSERT_TRUE(dstest::FileExists(files.alignedFile2));
    std::vector<int32_t> a1 = ReadWav24(files.alignedFile), a2 = ReadWav24(files.alignedFile2);
    // This check does not stop the test, so the loop below runs to the shorter of the two sizes
    // and stays inside both vectors.
    EXPECT_EQ(a1.size(), a2.size());
    // The channels are cut at the same places: the second stays half the first.
    for (size_t i = 0; i < std::min(a1.size(), a2.size()); i += 101) ASSERT_NEAR(a2[i], a1[i] * 0.5, 300.0 + std::abs(a1[i]) * 0.01) << i;  // 16-bit input, dithered
}

// The harmonic method renders a stereo Dub along the same (recomputed) path: two outputs of equal length,
// as long as the time-domain method's to within a frame, the second channel still half the
// first; the old output is discarded and the render counts as a change.
TEST_F(HostRender, HarmonicMethodRendersBothChannels) {
    HostHarness h;
    CaptureBoth(h, true);
    ASSERT_EQ(h.editor().GetProcessState(), 5);
    // Length and file name are taken before the method changes, as the next render replaces both.
    const int64_t timeDomainLength = h.process().GetAlignedLength();
    const std::string timeDomainOutput = h.AudioFiles().alignedFile;
    ASSERT_TRUE(h.Press(EditorControl::TimeModFrequency));
    // Drops what came before, so that the alerts listed below belong to this render.
    h.alerts().alerts.clear();
    const int64_t before = h.Counter();
    paramRenderSelectedRegion r = h.Render();
    for (const auto& a : h.alerts().alerts) ADD_FAILURE() << a.message;
    EXPECT_EQ(r.rendered, 1);
    EXPECT_EQ(r.start, 48000);
    EXPECT_EQ(r.end, 48000 + h.process().GetAlignedLength());
    EXPECT_GT(h.Counter(), before);
    EXPECT_EQ(h.editor().GetProcessState(), 5);
    EXPECT_FALSE(dstest::FileExists(timeDomainOutput));
    // 480 samples are one frame at 48 kHz, or 10 ms.
    EXPECT_NEAR((double)h.process().GetAlignedLength(), (double)timeDomainLength, 480.0);

    paramGetAudioFiles files = h.AudioFiles();
    ASSERT_TRUE(dstest::FileExists(files.alignedFile));
    ASSERT_TRUE(dstest::FileExists(files.alignedFile2));
    std::vector<int32_t> a1 = ReadWav24(files.alignedFile), a2 = ReadWav24(files.alignedFile2);
    EXPECT_EQ(a1.size(), a2.size());
    EXPECT_EQ((int64_t)a1.size(), h.process().GetAlignedLength());
    double e1 = 0, e2 = 0;
    for (size_t i = 0; i < std::min(a1.size(), a2.size()); ++i) {
        e1 += (double)a1[i] * a1[i];
        e2 += (double)a2[i] * a2[i];
    }
    ASSERT_GT(e1, 0.0);
    // Compares the energy of whole channels rather than single samples. Half the amplitude is a
    // quarter of the energy, and 10 * log10(0.25) = -6.02 dB.
    EXPECT_NEAR(10.0 * std::log10(e2 / e1), -6.02, 0.5) << "the second channel stays half the first";
}

TEST_F(HostRender, PathLockKeepsTheGuideAndThePath) {
    HostHarness h;
    CaptureBoth(h);
    ASSERT_EQ(h.editor().GetProcessState(), 5);
    ASSERT_TRUE(h.Press(EditorControl::PathLock));
    EXPECT_TRUE(h.editor().GetPathLock());
    // With the path locked, the controls that would align again or change the method, mode or
    // automatic waypoints must be disabled.
    for (EditorControl c : {EditorControl::Align, EditorControl::Basic, EditorControl::Advanced,
                            EditorControl::Settings, EditorControl::TimeMod, EditorControl::TimeModFrequency,
                            EditorControl::AutoWaypoints})
        EXPECT_FALSE(h.editor().IsControlEnabled(c)) << int(c);

    const VAudioRegion guide = h.GuideRegion();
    const std::string guideCopy = h.AudioFiles().guideFile;
    // A different signal, so an accepted Guide would show in the region or the copy. The locked
    // path belongs to the old Guide; the capture is refused with a tip and the finished render
    // stays valid.
    h.Capture(true, {dstest::Sine(200.0, 0.2, kRate, 48000)}, kRate);
    EXPECT_EQ(h.editor().GetHelpTip(), "HelpTip430");
    EXPECT_EQ(h.GuideRegion(), guide);
    EXPECT_EQ(std::string(h.AudioFiles().guideFile), guideCopy);
    EXPECT_EQ(h.editor().GetProcessState(), 5);

    // A Dub selection edited while locked keeps the path and rebuilds the Aligned trace.
    const int entries = h.process().GetPath()->GetEntries();
    CUpdateContext ctx = h.context();
    VAudioRegion dub;
    h.editor().GetGraph().GetWaveform(kDubTrace, &dub);
    // Moves the start of the Dub selection by 10 frames and leaves its end. The edit takes effect
    // with the button press that follows: the state falls to 4, not 3, because the path is kept
    // and only the output is out of date.
    h.editor().GetGraph().SetSelection(&ctx, kDubTrace, dub.start + 10, dub.end);
    ASSERT_TRUE(h.Press(EditorControl::PlayDub));
    EXPECT_EQ(h.editor().GetProcessState(), 4);
    EXPECT_TRUE(h.editor().GetGraph().IsAlignedAttached());
    EXPECT_FALSE(h.editor().GetGraph().GetChange(kDubTrace));
    EXPECT_EQ(h.process().GetPath()->GetEntries(), entries);
    EXPECT_EQ(h.Render().rendered, 1);
    EXPECT_EQ(h.editor().GetProcessState(), 5);

    // A new Dub renders along the kept path.
    h.CaptureFile(false, Speech().dub, kRate, Speech().dubFrames);
    EXPECT_EQ(h.editor().GetProcessState(), 5);
    // The same number of entries as before the edit shows that the new Dub did not cause a new
    // alignment.
    EXPECT_EQ(h.process().GetPath()->GetEntries(), entries);
}

TEST_F(HostRender, AWaypointDiscardsTheRenderUntilTheNext) {
    HostHarness h;
    CaptureBoth(h);
    ASSERT_EQ(h.editor().GetProcessState(), 5);
    const std::string output = h.AudioFiles().alignedFile;
    CUpdateContext ctx = h.context();
    // Guide frame 100 is tied to Dub frame 130. The old path was computed without this mark, so
    // path and output both go and the state drops to 3.
    ASSERT_TRUE(h.editor().AddWaypoint(&ctx, 100, 130));
    EXPECT_EQ(h.editor().GetProcessState(), 3);
    EXPECT_FALSE(dstest::FileExists(output));
    EXPECT_FALSE(h.process().HasPath());
    paramRenderSelectedRegion r = h.Render();
    EXPECT_EQ(r.rendered, 1);
    EXPECT_EQ(h.editor().GetProcessState(), 5);
    // The waypoints stored with the path must equal the current ones after a render; a difference
    // would mean that the path is stale.
    EXPECT_EQ(h.process().GetAlignedWaypoints(), h.process().GetWaypoints());
}

TEST_F(HostRender, AutomaticWaypointsInAdvancedMode) {
    HostHarness h;
    CaptureBoth(h);
    ASSERT_EQ(h.editor().GetProcessState(), 5);
    ASSERT_TRUE(h.Press(EditorControl::AutoWaypoints));
    const int count = h.process().GetWaypoints().GetCount();
    // How many waypoints are found depends on the speech. With none, the marks are unchanged and
    // the render stays valid at 5; with at least one, the path is discarded.
    EXPECT_EQ(h.editor().GetProcessState(), count > 0 ? 3 : 5);
    EXPECT_EQ(h.Render().rendered, 1);
    ASSERT_TRUE(h.Press(EditorControl::ClearWaypoint));
    EXPECT_EQ(h.process().GetWaypoints().GetCount(), 0);
}

TEST_F(HostRender, AnUnsupportedRateFailsTheEditWithAMessage) {
    HostHarness h;
    const std::string guide = h.dir().file("g16.wav"), dub = h.dir().file("d16.wav");
    ASSERT_EQ(dstest::RunCommand({"sox", "-D", Speech().guide, "-r", "16000", guide}).status, 0);
    ASSERT_EQ(dstest::RunCommand({"sox", "-D", Speech().dub, "-r", "16000", dub}).status, 0);
    // The frame counts are read again from the new files, because going from 48000 to 16000 Hz
    // leaves about a third of the samples.
    h.CaptureFile(true, guide, 16000, Samples(guide));
    h.CaptureFile(false, dub, 16000, Samples(dub));
    EXPECT_EQ(h.editor().GetProcessState(), 4) << "aligned, but not rendered";
    // One alert for the failed render that follows the Dub capture. The alignment itself
    // succeeded, hence state 4, and a later render request fails again.
    ASSERT_EQ(h.alerts().alerts.size(), 1u);
    EXPECT_EQ(h.alerts().alerts[0].message, ds::StatusMessage(117));
    EXPECT_EQ(h.AudioFiles().alignedFile[0], '\0');
    EXPECT_EQ(h.Render().rendered, 0);
}

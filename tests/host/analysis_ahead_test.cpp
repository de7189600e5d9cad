// A Dub capture announced ahead of its 'QXAS' is analysed on a thread of its own while the Guide's
// capture is analysed (a stereo Dub's second copy on one more).  What it gives (feature store, copies, regions, warp path, Aligned audio)
// must be, byte for byte, what the analysis in the Dub's 'QXAS' on the calling thread gives; an
// announcement that the next capture does not match is thrown away with its copies.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host_harness.h"

using namespace hosttest;

namespace {

constexpr int kRate = 48000;

std::vector<char> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> StoreBytes(CFilterFile* store) {
    long size = 0;
    void* data = nullptr;
    store->GetBuffer(&size, &data);
    if (data == nullptr || size <= 0) return {};
    const auto* p = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(p, p + size);
}

// Everything the Dub's analysis and the render leave in the process object.
struct Outcome {
    int state = 0;
    std::vector<uint8_t> dubStore;
    int dubCapacity = 0;
    std::vector<char> dubCopy, dubCopy2, aligned, aligned2;
    bool hasCopy2 = false;
    VAudioRegion dubAudio{}, dubFeature{};
    std::vector<int> path;
    int32_t frameStep = 0;
};

enum class Mode { InItsQxas, AnnouncedAhead, AnnouncedWithThreadsOff };

Outcome CaptureAndRender(Mode mode, const std::vector<std::vector<double>>& dub) {
    HostHarness h;
    const std::string dubPath = h.dir().file("dub.wav");
    EXPECT_TRUE(WriteWav(dubPath, dub, kRate, SampleFormat::Int24));
    if (mode == Mode::AnnouncedWithThreadsOff) CDubsmithProcess::SetThreads(false);
    if (mode != Mode::InItsQxas) h.session().AnnounceDubCapture(dubPath, kRate);
    h.Capture(true, {Bursts(kRate, 3.0, {{0.3, 0.4}, {1.0, 0.5}, {1.9, 0.6}}, 3)}, kRate);
    h.CaptureFile(false, dubPath, kRate, int64_t(dub[0].size()));
    CDubsmithProcess::SetThreads(true);

    Outcome o;
    CDubsmithProcess& p = h.process();
    o.state = h.editor().GetProcessState();
    o.dubStore = StoreBytes(p.GetDubStore());
    o.dubCapacity = p.GetDubStore()->GetCapacity();
    const paramGetAudioFiles files = h.AudioFiles();
    o.dubCopy = FileBytes(files.dubFile);
    o.hasCopy2 = files.dubFile2[0] != '\0';
    if (o.hasCopy2) o.dubCopy2 = FileBytes(files.dubFile2);
    o.aligned = FileBytes(files.alignedFile);
    if (files.alignedFile2[0] != '\0') o.aligned2 = FileBytes(files.alignedFile2);
    o.dubAudio = p.GetDubAudioRegion();
    o.dubFeature = p.GetDubFilterRegion();
    const CPathFile* path = p.GetPath();
    o.path.resize(size_t(path->GetEntries()));
    if (!o.path.empty()) path->Read(0, int(o.path.size()), o.path.data());
    o.frameStep = p.GetFrameStep();
    return o;
}

bool SameRegion(const VAudioRegion& a, const VAudioRegion& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(AnalysisAhead, GivesWhatTheAnalysisInItsQxasGives) {
    const auto voice = Bursts(kRate, 3.5, {{0.5, 0.5}, {1.4, 0.6}, {2.5, 0.7}}, 5);
    std::vector<double> second(voice.size());
    for (size_t i = 0; i < voice.size(); ++i) second[i] = 0.5 * voice[(i + 7) % voice.size()];
    // The second channel's copy is read and written on a thread of its own: a stereo Dub whose
    // length is not a whole number of frame steps too (the copies end with a part block).
    const std::vector<double> shortVoice(voice.begin(), voice.end() - 123);
    const std::vector<double> shortSecond(second.begin(), second.end() - 123);
    const std::vector<std::vector<double>> dubs[] = {{voice}, {voice, second}, {shortVoice, shortSecond}};
    for (const auto& dub : dubs) {
        SCOPED_TRACE(dub.size() == 1 ? "mono Dub"
                     : dub[0].size() == voice.size() ? "stereo Dub"
                                                     : "stereo Dub, a part block at the end");
        const Outcome one = CaptureAndRender(Mode::InItsQxas, dub);
        ASSERT_EQ(one.state, 5) << "the pair aligns and renders";
        ASSERT_FALSE(one.dubStore.empty());
        ASSERT_FALSE(one.aligned.empty());
        ASSERT_EQ(one.hasCopy2, dub.size() == 2);
        for (Mode mode : {Mode::AnnouncedAhead, Mode::AnnouncedWithThreadsOff}) {
            SCOPED_TRACE(mode == Mode::AnnouncedAhead ? "announced, threads on" : "announced, threads off");
            const Outcome o = CaptureAndRender(mode, dub);
            EXPECT_EQ(o.state, one.state);
            EXPECT_EQ(o.dubStore, one.dubStore);
            EXPECT_EQ(o.dubCapacity, one.dubCapacity);
            EXPECT_EQ(o.dubCopy, one.dubCopy);
            EXPECT_EQ(o.hasCopy2, one.hasCopy2);
            EXPECT_EQ(o.dubCopy2, one.dubCopy2);
            EXPECT_TRUE(SameRegion(o.dubAudio, one.dubAudio));
            EXPECT_TRUE(SameRegion(o.dubFeature, one.dubFeature));
            EXPECT_EQ(o.frameStep, one.frameStep);
            EXPECT_EQ(o.path, one.path);
            EXPECT_EQ(o.aligned, one.aligned);
            EXPECT_EQ(o.aligned2, one.aligned2);
        }
    }
}

// An announcement the next Dub capture does not match (another file, another rate), or one that
// no capture follows, leaves nothing behind: the capture is analysed in its 'QXAS' as usual and
// the temporary folder holds only the files of the captures that were posted.
TEST(AnalysisAhead, AnAnnouncementThatIsNotFollowedLeavesNothing) {
    const auto voice = Bursts(kRate, 3.5, {{0.5, 0.5}, {1.4, 0.6}, {2.5, 0.7}}, 5);
    const auto other = Bursts(kRate, 3.5, {{0.4, 0.6}, {1.5, 0.5}, {2.4, 0.8}}, 9);
    const Outcome expected = CaptureAndRender(Mode::InItsQxas, {voice});
    struct Case {
        const char* what;
        bool otherFile;
        int announcedRate;
    };
    for (const Case& c : {Case{"another file", true, kRate}, Case{"another rate", false, 44100}}) {
        SCOPED_TRACE(c.what);
        HostHarness h;
        const std::string dubPath = h.dir().file("dub.wav"), otherPath = h.dir().file("other.wav");
        ASSERT_TRUE(WriteWav(dubPath, {voice}, kRate, SampleFormat::Int24));
        ASSERT_TRUE(WriteWav(otherPath, {other, other}, kRate, SampleFormat::Int24));
        h.session().AnnounceDubCapture(c.otherFile ? otherPath : dubPath, c.announcedRate);
        h.Capture(true, {Bursts(kRate, 3.0, {{0.3, 0.4}, {1.0, 0.5}, {1.9, 0.6}}, 3)}, kRate);
        h.CaptureFile(false, dubPath, kRate, int64_t(voice.size()));
        ASSERT_EQ(h.editor().GetProcessState(), 5);
        EXPECT_EQ(StoreBytes(h.process().GetDubStore()), expected.dubStore);
        EXPECT_EQ(FileBytes(h.AudioFiles().dubFile), expected.dubCopy);
        EXPECT_EQ(FileBytes(h.AudioFiles().alignedFile), expected.aligned);
        // The Guide copy, the Dub copy and the Aligned file: nothing of the announced analysis.
        EXPECT_EQ(h.TemporaryFiles().size(), 3u);
        h.Close();
        EXPECT_TRUE(h.TemporaryFiles().empty());
    }
    {
        SCOPED_TRACE("no capture follows");
        HostHarness h;
        const std::string dubPath = h.dir().file("dub.wav");
        ASSERT_TRUE(WriteWav(dubPath, {voice}, kRate, SampleFormat::Int24));
        h.session().AnnounceDubCapture(dubPath, kRate);
        h.Capture(true, {Bursts(kRate, 3.0, {{0.3, 0.4}, {1.0, 0.5}, {1.9, 0.6}}, 3)}, kRate);
        EXPECT_FALSE(h.process().IsDubAnalysed());
        h.Close();
        EXPECT_TRUE(h.TemporaryFiles().empty());
    }
}

// Inputs of other containers read through the sound-file library, and captures that keep some
// channels or are resampled: every sample accounted for.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <string>
#include <vector>

#include "session/HostAudio.h"
#include "session/LibraryAudio.h"
#include "common/test_support.h"
#include "common/test_wav.h"

namespace {

using namespace host_session;

// Writes `frames` interleaved integer frames (left-justified 32-bit) through libsndfile.
void WriteWithLibrary(const std::string& path, int format, int rate, int channels, const std::vector<int>& frames) {
    // In write mode sf_open takes the rate, channel count and format from this struct.
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // A failed ASSERT leaves only this helper, not the test that called it; the caller goes on and
    // fails at its own checks.
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    // The library counts frames, not samples: 10000 integers in stereo are 5000 frames.
    ASSERT_EQ(sf_writef_int(f, frames.data(), sf_count_t(frames.size() / size_t(channels))),
              sf_count_t(frames.size() / size_t(channels)));
    // Closing completes the file on disk, so it has to happen before anything reads the path.
    sf_close(f);
}

// A stereo test signal on the 16-bit grid (so that every container stores it exactly).
std::vector<int> StereoFrames(int count) {
    std::vector<int> v;
    for (int i = 0; i < count; ++i) {
        // Multiplying by 65536 puts the 16-bit value in the upper half and leaves the lower half
        // zero; the peak, 12000 * 65536, still fits an int. The channels differ in level and
        // pitch, so a swap would show.
        v.push_back(int(std::lround(12000 * std::sin(0.013 * i))) * 65536);
        v.push_back(int(std::lround(-7000 * std::sin(0.031 * i + 1))) * 65536);
    }
    return v;
}

TEST(LibraryAudio, EveryContainerGoesInAndCapturesSampleExact) {
    struct Case {
        const char* name;
        int format;
        const char* container;
    };
    const Case cases[] = {
        {"take.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "FLAC"},
        {"take.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "AIFF"},
        {"take.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, "RF64"},
        {"take.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, "W64"},
        {"take.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, "CAF"},
    };
    dstest::TempDir dir;
    const std::vector<int> frames = StereoFrames(5000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        WriteWithLibrary(path, c.format, 48000, 2, frames);
        EXPECT_EQ(SniffContainer(path), c.container);
        InputAudio audio;
        std::string error;
        ASSERT_EQ(InspectInput(path, "Dub", audio, error), 0) << error;
        EXPECT_TRUE(audio.throughLibrary);
        EXPECT_EQ(audio.sampleRate, 48000);
        EXPECT_EQ(audio.channels, 2);
        EXPECT_EQ(audio.frames, 5000);
        EXPECT_EQ(audio.bitsField, 16);

        const std::string capture = dir.file(std::string(c.name) + ".capture.wav");
        // The selection is a start and a length in frames: 3000 frames from frame 1000.
        ASSERT_EQ(CaptureSelection(audio, 1000, 3000, capture, error), 0) << error;
        dstest::PcmWav wav;
        ASSERT_TRUE(dstest::ReadPcmWav(capture, &wav));
        EXPECT_EQ(wav.rate, 48000);
        EXPECT_EQ(wav.channels, 2);
        EXPECT_EQ(wav.bits, 16);
        ASSERT_EQ(wav.frames(), 3000);
        // Frame 1000 of a stereo signal begins at sample 2000. The division is exact because every
        // source value is a multiple of 65536.
        for (int i = 0; i < 3000 * 2; ++i) ASSERT_EQ(wav.samples[size_t(i)], frames[size_t(2000 + i)] / 65536) << i;
    }
}

TEST(LibraryAudio, FormatsItDoesNotReadAreNamed) {
    dstest::TempDir dir;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* named;
    };
    // Twelve bytes with the format's signature are enough for each case. The AVI one shows that a
    // RIFF tag alone does not make a file acceptable: the form type after the size counts too.
    const Case cases[] = {
        {"a.mp3", {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0, 0, 0}, "MP3 is not supported"},
        {"b.ogg", {'O', 'g', 'g', 'S', 0, 2, 0, 0, 0, 0, 0, 0}, "Ogg is not supported"},
        {"c.m4a", {0, 0, 0, 0x20, 'f', 't', 'y', 'p', 'M', '4', 'A', ' '}, "MP4/M4A is not supported"},
        {"d.avi", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '}, "a RIFF file that is not a WAVE file is not supported"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        dstest::WriteFileBytes(path, c.bytes);
        InputAudio audio;
        std::string error;
        EXPECT_EQ(InspectInput(path, "Guide", audio, error), 1);
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
        EXPECT_NE(error.find("use WAV, BWF, RF64"), std::string::npos) << error;
    }
}

TEST(LibraryAudio, ACaptureKeepsTheChosenChannelsInOrder) {
    dstest::TempDir dir;
    const std::string path = dir.file("poly.wav");
    std::vector<std::vector<double>> channels;
    // Each channel has its own pitch and level, from 200 Hz at 0.1 to 800 Hz at 0.4, so a wrong
    // pick or a wrong order cannot pass.
    for (int c = 0; c < 4; ++c) channels.push_back(dstest::Sine(200.0 * (c + 1), 0.1 * (c + 1), 48000, 4800));
    ASSERT_TRUE(dstest::WriteWav(path, channels, 48000, dstest::SampleFormat::Int24));
    InputAudio audio;
    std::string error;
    ASSERT_EQ(InspectInput(path, "Guide", audio, error), 0) << error;
    const std::string capture = dir.file("capture.wav");
    CaptureShape shape;
    // The order of this list is the order in the capture: source channel 2 becomes channel 0, and
    // source channel 0 becomes channel 1.
    shape.channels = {2, 0};
    ASSERT_EQ(CaptureThroughLibrary(audio, 0, audio.frames, shape, capture, error), 0) << error;
    dstest::PcmWav all, picked;
    ASSERT_TRUE(dstest::ReadPcmWav(path, &all));
    ASSERT_TRUE(dstest::ReadPcmWav(capture, &picked));
    EXPECT_EQ(picked.channels, 2);
    EXPECT_EQ(picked.bits, 24);
    EXPECT_EQ(picked.channel(0), all.channel(2));
    EXPECT_EQ(picked.channel(1), all.channel(0));

    // Indices count from 0, so 4 is one past the last of four channels. The message counts from 1
    // and therefore names channel 5.
    shape.channels = {4};
    EXPECT_EQ(CaptureThroughLibrary(audio, 0, audio.frames, shape, capture, error), 1);
    EXPECT_NE(error.find("no channel 5"), std::string::npos) << error;
}

// The low rates go up by a whole factor: 8000 by 3, 11025 by 4, 16000 by 2. The factor is not
// simply the smallest that reaches a rate kept as it is, since 11025 passes over 22050. 7000 does
// not divide its result, 48000, and rates such as 22050 come back unchanged.
TEST(LibraryAudio, LowRatesWorkAtAMultipleTheEditorTakes) {
    EXPECT_EQ(WorkingRateFor(8000), 24000);
    EXPECT_EQ(WorkingRateFor(11025), 44100);
    EXPECT_EQ(WorkingRateFor(16000), 32000);
    EXPECT_EQ(WorkingRateFor(12000), 24000);
    EXPECT_EQ(WorkingRateFor(7000), 48000);
    EXPECT_EQ(WorkingRateFor(22050), 22050);
    EXPECT_EQ(WorkingRateFor(48000), 48000);
}

TEST(LibraryAudio, AResampledCaptureKeepsLengthPitchAndLevel) {
    dstest::TempDir dir;
    const std::string path = dir.file("low.wav");
    const int rate = 8000, frames = 8000;
    ASSERT_TRUE(dstest::WriteWav(path, {dstest::Sine(440.0, 0.5, rate, frames)}, rate, dstest::SampleFormat::Int16));
    InputAudio audio;
    std::string error;
    ASSERT_EQ(InspectInput(path, "Guide", audio, error), 0) << error;
    CaptureShape shape;
    shape.sampleRate = WorkingRateFor(rate);
    const std::string capture = dir.file("capture.wav");
    // Start and length are in source frames, at the old rate. 4000 frames at 8000 Hz last half a
    // second, which makes 12000 frames at 24000 Hz.
    ASSERT_EQ(CaptureThroughLibrary(audio, 2000, 4000, shape, capture, error), 0) << error;

    SF_INFO info{};
    SNDFILE* f = sf_open(capture.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.samplerate, 24000);
    EXPECT_EQ(info.frames, 12000);
    // The resampled capture holds float samples although the source is 16-bit, so it is read back
    // as float through the library.
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
    std::vector<float> x(size_t(info.frames));
    ASSERT_EQ(sf_readf_float(f, x.data(), info.frames), info.frames);
    sf_close(f);
    // Compared with the tone itself, sample for sample in the middle (the resampler is linear-phase
    // and delay-compensated), at the new rate.
    double err = 0, ref = 0;
    // The first and last 1000 output frames are left out, so the edges of the selection do not
    // count in the error.
    for (size_t i = 1000; i < 11000; ++i) {
        // Output frame i lies i / 24000 s into the selection, which itself starts 2000 / 8000 =
        // 0.25 s into the tone.
        const double want = 0.5 * std::sin(2 * M_PI * 440.0 * (double(i) / 24000.0 + 2000.0 / 8000.0));
        err += (x[i] - want) * (x[i] - want);
        ref += want * want;
    }
    // The error energy must stay below a millionth of the tone's. A delay of a single output frame
    // would already give about -19 dB, so this checks timing as well as level.
    EXPECT_LT(10 * std::log10(err / ref), -60.0);
}

}  // namespace

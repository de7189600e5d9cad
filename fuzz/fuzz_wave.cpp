// Fuzz target: a WAV file opened and read completely through the classes a capture uses.
//
// The input is the file.  It is opened as the command line inspects a user's file, captured into
// a second file as a DAW would, and both are read as the process object reads a capture: every
// channel through CAudioChannel in frame-sized blocks (with and without the 16-bit scaling), the
// min/max overview, the cue regions with their labels and notes, the host regions and their
// conversion to the shared region record.  Properties: the capture holds exactly the samples of
// the file, and every count a reader reports stays within what was asked.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "AlignAudio.h"
#include "fileio/CAudioChannel.h"
#include "fileio/CAudioFile.h"
#include "fileio/CWaveFile.h"

namespace {

constexpr int kBlock = 441;  // a frame of audio at 44.1 kHz

struct Closer {
    void operator()(CAudioFile* f) const {
        if (f != nullptr) {
            f->Close(0);
            delete f;
        }
    }
};
using FilePtr = std::unique_ptr<CAudioFile, Closer>;

// Every channel of `file` through CAudioChannel; returns channel 0's samples.
std::vector<int> ReadEveryChannel(const CAudioFile& file) {
    std::vector<int> first;
    const long samples = file.GetSamples();
    fuzz::Check(samples >= 0, "GetSamples is not negative");
    for (int c = 0; c < file.GetNumberOfChannels(); ++c) {
        CAudioChannel channel;
        if (channel.Attach(&file, c, kBlock, 0) != 0) continue;
        if (c == 1) channel.ScaleTo16();
        for (long start = 0; start < samples; start += kBlock) {
            const long got = channel.Read(start, kBlock);
            fuzz::Check(got >= 0 && got <= kBlock, "CAudioChannel::Read stays within its buffer");
            if (c == 0)
                for (long i = 0; i < got; ++i) first.push_back(*channel.Sample(start + i));
            if (got < kBlock) break;
        }
    }
    return first;
}

void ReadRegionsAndOverview(const CAudioFile& file) {
    for (int i = 0; i < file.GetNumberOfRegions(); ++i) {
        const CAudioFile::Region& r = file.GetRegionAt(i);
        CAudioFile::Region found;
        fuzz::Check(file.GetRegion(r.label.c_str(), &found), "a region is found by its own label");
    }
    for (int i = 0; i < file.GetNumberOfPTRegions(); ++i) {
        PTRegion r;
        fuzz::Check(file.GetPTRegionAt(i, &r), "a host region below the count exists");
        const VAudioRegion v = PTRegionToAudioRegion(r, double(file.GetSamples()));
        (void)AudioRegionToPTRegion(v);
    }
    if (file.GetNumberOfChannels() > 0) {
        int pairs[2 * 8];
        int count = 0;
        const long samples = file.GetSamples();
        for (long start = 0; start < samples && start < 100 * 64; start += 800) {
            file.ReadOverview(0, start, 800, pairs, &count, 0);
            fuzz::Check(count >= 0 && count <= 8, "the overview reports at most the blocks asked for");
        }
    }
    (void)file.GetDataRange();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::WriteScratch("input.wav", data, size);
    const CFileName name(path);

    // The command line's inspection and capture of a user's file.
    align_cli::InputAudio audio;
    std::string error;
    if (align_cli::InspectInput(path, "Dub", audio, error) != 0) {
        fuzz::Check(!error.empty(), "a refused file is explained");
        return 0;
    }
    if (audio.throughLibrary) {
        // Another container (RF64, AIFF, FLAC, ...) read through the sound-file library: its
        // capture is a plain WAV file the system's reader opens, holding every frame.
        const std::string capturePath = fuzz::WriteScratch("capture.wav", nullptr, 0);
        if (align_cli::CaptureSelection(audio, 0, audio.frames, capturePath, error) != 0) return 0;
        FilePtr capture(CAudioFile::CreateFromFile(CFileName(capturePath), nullptr, false));
        fuzz::Check(capture != nullptr, "a capture of another container opens");
        fuzz::Check(capture->GetSamples() == audio.frames, "a capture of another container holds every frame");
        return 0;
    }
    FilePtr input(CAudioFile::CreateFromFile(name, nullptr, false));
    fuzz::Check(input != nullptr, "an inspected file opens again");
    ReadRegionsAndOverview(*input);
    const std::vector<int> original = ReadEveryChannel(*input);

    const std::string capturePath = fuzz::WriteScratch("capture.wav", nullptr, 0);
    if (align_cli::CaptureSelection(audio, 0, audio.frames, capturePath, error) != 0) return 0;
    FilePtr capture(CAudioFile::CreateFromFile(CFileName(capturePath), nullptr, false));
    fuzz::Check(capture != nullptr, "a capture opens");
    fuzz::Check(capture->GetSamples() == input->GetSamples(), "a capture holds every frame");
    fuzz::Check(capture->GetNumberOfChannels() == input->GetNumberOfChannels(), "a capture holds every channel");
    fuzz::Check(ReadEveryChannel(*capture) == original, "a capture holds the file's samples");
    return 0;
}

// The host side's own audio work: reading a user's WAV file, capturing a selection of it into a
// temporary WAV file as a DAW does before it hands the selection to the plug-in, and placing the
// Aligned audio on the Guide's time line in the output file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host_session {

class TempFiles;

// What a host needs to know of an input file.
struct InputAudio {
    std::string path;
    std::string role;          // "Guide" or "Dub", for messages
    uint16_t formatTag = 0;    // 1 integer PCM, 3 IEEE float (an extensible file's sub-format)
    uint16_t bitsField = 0;    // the 'fmt ' bits-per-sample field as stored
    int bytesPerSample = 0;
    int sampleRate = 0;
    int channels = 0;
    int64_t frames = 0;        // sample frames in the file

    double Seconds() const { return sampleRate > 0 ? double(frames) / double(sampleRate) : 0.0; }
};

// Opens `path` and describes it.  0 on success; otherwise 1 with `error` set to a sentence that
// names the file and the reason (missing, unreadable, not a WAV file, no audio).
int InspectInput(const std::string& path, const std::string& role, InputAudio& audio, std::string& error);

// Writes frames [startFrame, startFrame + frameCount) of every channel of `audio` into the
// existing file `capturePath` as a WAV file in the input's own sample format (tag, container
// size and bits field unchanged, so that the plug-in sees exactly what the user's file holds).
// 0 on success; otherwise 1 with `error` set.
int CaptureSelection(const InputAudio& audio, int64_t startFrame, int64_t frameCount, const std::string& capturePath,
                     std::string& error);

// The layout of the output on the Guide's time line, in samples at the output rate.
struct OutputPlacement {
    int64_t lead = 0;          // silent samples before the Aligned audio
    int64_t minimumLength = 0; // the output lasts at least this long (the Guide's duration)
    // The Guide selection's length: the Aligned audio covers exactly this much of the time line.
    // Negative: the Aligned audio is placed as it is, whatever its length.
    int64_t selectionLength = -1;
    // Keep the Aligned audio that runs on past the Guide selection (the Dub's tail).
    bool keepTail = false;
};

// Writes `outputPath` (an existing, empty temporary file) as 24-bit PCM at `sampleRate` with one
// channel per file of `alignedFiles` (mono 24-bit WAV files): `placement.lead` samples of silence,
// then the Aligned audio, then silence up to `placement.minimumLength`.
// With a selection length, the Aligned audio covers the selection exactly: audio past its end is
// dropped (unless keepTail) with a 10 ms fade-out at the end, and where the Aligned audio ends
// before the selection does, the rest is filled with the Dub's own room tone (the quietest 250 ms
// of the Aligned audio's last seconds, played in varying segments with equal-power crossfades),
// faded in from the Aligned audio's end and faded out at the selection's end.  `cancelled` is
// polled between blocks; a cancel stops the writing with status 2.  0 on success, 1 on failure
// with `error` set, 2 when cancelled.
int WriteAlignedOutput(const std::vector<std::string>& alignedFiles, const OutputPlacement& placement,
                       int sampleRate, const std::string& outputPath, bool (*cancelled)(), std::string& error);

// Reads the first channel of a WAV file as samples in -1..1 (a preview's signal).  0 on success;
// otherwise 1 with `error` set.
int ReadFirstChannel(const std::string& path, std::vector<float>& samples, int& sampleRate, std::string& error);

}  // namespace host_session

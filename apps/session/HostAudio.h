// The host side's own audio work: reading a user's WAV file and capturing a selection of it into
// a temporary WAV file as a DAW does before it hands the selection to the plug-in.  Placing the
// Aligned audio on the Guide's time line is the library's (timemod/OutputPlacement.h), reached
// through HostSession::WriteAligned.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host_session {

class TempFiles;

// What a host needs to know of an input file.
// A file's identity, size and last change, taken when it is inspected and compared after the
// system has read it as its own capture: a file that another program cuts or rewrites meanwhile is refused
// (a copy would have been refused as it was made).
struct FileStamp {
    bool valid = false;
    uint64_t device = 0, inode = 0;
    int64_t size = 0, changedSeconds = 0, changedNanoseconds = 0;
};
struct InputAudio {
    std::string path;
    std::string role;          // "Guide" or "Dub", for messages
    uint16_t formatTag = 0;    // 1 integer PCM, 3 IEEE float (an extensible file's sub-format)
    uint16_t bitsField = 0;    // the 'fmt ' bits-per-sample field as stored
    int bytesPerSample = 0;
    int sampleRate = 0;
    int channels = 0;
    int64_t frames = 0;        // sample frames in the file
    // The container found ("WAV", "RF64", "W64", "AIFF", "FLAC", "CAF").  Files other than a
    // plain RIFF/WAVE are read and captured through the sound-file library.
    std::string container = "WAV";
    bool throughLibrary = false;
    FileStamp stamp;           // the file as inspected

    double Seconds() const { return sampleRate > 0 ? double(frames) / double(sampleRate) : 0.0; }
};

// 0 when `audio` gives a sample rate and holds audio; otherwise 1 with `error` naming the file.
int CheckInputHoldsAudio(const InputAudio& audio, std::string& error);

// Opens `path` and describes it.  0 on success; otherwise 1 with `error` set to a sentence that
// names the file and the reason (missing, unreadable, not a WAV file, no audio).
int InspectInput(const std::string& path, const std::string& role, InputAudio& audio, std::string& error);

// True when the user's file, as it stands, is already the capture of frames [startFrame,
// startFrame + frameCount): a regular WAV file the system's own reader reads (the reader the
// capture is opened with), every frame of it selected.  The host then hands the file itself over
// instead of copying it; the system only reads a capture and never removes it.
bool InputIsItsOwnCapture(const InputAudio& audio, int64_t startFrame, int64_t frameCount);

FileStamp StampOf(const std::string& path);
// Empty when the file is as it was inspected (`audio.stamp`); otherwise the sentence that says
// what happened to it.
std::string ChangedSinceInspected(const InputAudio& audio);

// Writes frames [startFrame, startFrame + frameCount) of every channel of `audio` into the
// existing file `capturePath` as a WAV file in the input's own sample format (tag, container
// size and bits field unchanged, so that the plug-in sees exactly what the user's file holds).
// 0 on success; otherwise 1 with `error` set.
int CaptureSelection(const InputAudio& audio, int64_t startFrame, int64_t frameCount, const std::string& capturePath,
                     std::string& error);

// Reads the first channel of a WAV file as samples in -1..1 (a preview's signal).  0 on success;
// otherwise 1 with `error` set.
int ReadFirstChannel(const std::string& path, std::vector<float>& samples, int& sampleRate, std::string& error);

}  // namespace host_session

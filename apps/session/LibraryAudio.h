// Audio the system's own WAV reader does not take, and captures that are not a verbatim copy of
// the file: RF64, Wave64, AIFF/AIFC, FLAC and CAF files are read through libsndfile; a capture may
// keep only some channels or be resampled to a rate the analysis and the editor work at
// (libsoxr).  The system itself only ever sees the plain WAV captures it expects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "session/HostAudio.h"

namespace host_session {

// The container a file holds, named from its first bytes: "WAV", "RF64", "W64", "AIFF", "FLAC",
// "CAF", or a format this program does not read ("MP3", "Ogg", "MP4/M4A", "Opus", ...), or "" when
// the bytes name nothing known.
std::string SniffContainer(const std::string& path);

// True for the containers read through the library.
bool IsLibraryContainer(const std::string& container);

// The sentence for a container this program does not read.
std::string UnsupportedContainerText(const std::string& container);

// Describes a file of a library container (see InspectInput).  0 on success, 1 with `error` set.
int InspectThroughLibrary(const std::string& path, const std::string& role, const std::string& container,
                          InputAudio& audio, std::string& error);

// How a capture differs from the file as stored.
struct CaptureShape {
    std::vector<int> channels;  // 0-based channels to keep, in order; empty: all of them
    int sampleRate = 0;         // the capture's rate; 0: the file's own
    double gain = 1.0;          // other than 1: the samples are scaled (a float capture)
    bool Plain() const { return channels.empty() && sampleRate == 0 && gain == 1.0; }
};

// Writes frames [startFrame, startFrame + frameCount) of `audio` (at the file's rate) into the
// existing file `capturePath` as a plain WAV file: the chosen channels, integer samples at their
// own width (8-bit as 16) or 32-bit float as stored, or, when resampled, 32-bit float at the new
// rate.  0 on success, 1 with `error` set.
int CaptureThroughLibrary(const InputAudio& audio, int64_t startFrame, int64_t frameCount, const CaptureShape& shape,
                          const std::string& capturePath, std::string& error);

// The rate a capture is analysed and edited at: the file's own when the analysis works there
// (22050 Hz and up), otherwise the lowest supported rate of whole 10 ms frames that is a whole
// multiple of it (8000 -> 24000, 11025 -> 44100, 16000 -> 32000), else 48000.
int WorkingRateFor(int sampleRate);

// `samples` at rate `from` counted at rate `to` (rounded; unchanged when the rates are equal):
// the length of a resampled capture, a position on a resampled time line.
int64_t SamplesAtRate(int64_t samples, int from, int to);

// Resamples the WAV file `inputPath` (any channel count, as the system writes it) to `sampleRate`
// into the existing file `outputPath` as 24-bit PCM.  0 on success, 1 with `error` set.
int ResampleWave(const std::string& inputPath, int sampleRate, const std::string& outputPath, std::string& error);

// Peak and RMS level of one channel, in dB relative to full scale (-inf for digital silence).
struct ChannelLevel {
    double peakDb = 0.0;
    double rmsDb = 0.0;
    int64_t overs = 0;  // samples beyond full scale (float files only)
};

// The samples beyond full scale in frames [startFrame, startFrame + frameCount) of the chosen
// channels (0-based; empty: all) of a float file, and the largest magnitude (full scale 1.0).
bool MeasureOvers(const InputAudio& audio, int64_t startFrame, int64_t frameCount, const std::vector<int>& channels,
                  int64_t& overs, double& peak, std::string& error);

// The level of every channel of a file of any container this program reads.  True on success.
bool MeasureChannelLevels(const std::string& path, std::vector<ChannelLevel>& levels, std::string& error);

}  // namespace host_session

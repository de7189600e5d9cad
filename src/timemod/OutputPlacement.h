// Placing the Aligned audio on the Guide's time line in the output file: the selection's span,
// the Dub's room tone where the Aligned audio ends early, and the fades at the selection's ends.
//
// Units: samples at the output rate (the Dub's), the Guide file's first sample at time-line 0.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "timemod/TMAudio.h"

// The layout of the output on the Guide's time line, in samples at the output rate.
struct OutputPlacement {
    int64_t lead = 0;          // silent samples before the Aligned audio
    int64_t minimumLength = 0; // the output lasts at least this long (the Guide's duration)
    // The Guide selection's length: the Aligned audio covers exactly this much of the time line.
    // Negative: the Aligned audio is placed as it is, whatever its length.
    int64_t selectionLength = -1;
    // Keep the Aligned audio that runs on past the Guide selection (the Dub's tail).
    bool keepTail = false;
    // Aligned samples that lie before the output's first sample and are dropped (an Aligned take
    // that starts before the Guide selection, in an output that covers only the selection).
    int64_t skip = 0;
};

// The sample format of the output and what it carries besides the audio.
struct OutputFormat {
    int bits = 24;         // 16 or 24 (integer PCM), or 32 with isFloat
    bool isFloat = false;  // 32-bit IEEE float
    // The Aligned audio is multiplied by this on the way out (a Dub captured with headroom for its
    // overs gets its level back in a float output).
    double gain = 1.0;
    // Whole chunks stored between 'fmt ' and 'data' ('bext', 'iXML').
    std::vector<uint8_t> leadingChunks;
};

// What writing the output met.
struct OutputReport {
    int64_t clipped = 0;  // samples beyond the integer format's full scale, clipped
    double peak = 0.0;    // the largest magnitude written, full scale 1.0
};

// The placement for an output that covers only the Guide selection [guideSelectionStart,
// guideSelectionEnd) (Guide samples): its first sample plays with the selection's first sample.
OutputPlacement PlaceOnGuideSelection(int64_t alignedStart, int64_t guideSelectionStart, int64_t guideSelectionEnd,
                                      int guideRate, int dubRate, bool keepTail);

// The placement for a Guide of `guideFrames` samples at `guideRate` whose selection ends at
// `guideSelectionEnd` (Guide samples), an Aligned take at `dubRate` that starts at `alignedStart`
// on the time line ('QXES' start).
OutputPlacement PlaceOnGuideTimeline(int64_t alignedStart, int64_t guideFrames, int64_t guideSelectionEnd,
                                     int guideRate, int dubRate, bool keepTail);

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
// `format` chooses the sample format (16-bit output is dithered) and the chunks it carries;
// `report`, when given, receives the clipped count and the peak.
int WriteAlignedOutput(const std::vector<std::string>& alignedFiles, const OutputPlacement& placement,
                       int sampleRate, const std::string& outputPath, bool (*cancelled)(), std::string& error,
                       const OutputFormat& format = OutputFormat{}, OutputReport* report = nullptr);

// The channels after the first are made on a thread of their own (on by default; not for 16-bit
// output, whose dither runs through the channels in turn).  Off makes every channel on the calling
// thread, with the same bytes.
void SetOutputThreads(bool on);

// The output written while the time-domain editor makes the Aligned audio.  Installed as the
// segment writer's sink (SetAlignedSampleSink) for the render, it writes each block of the output
// as soon as the Aligned samples it holds are appended and nothing the end of the take decides
// (the cut, the room-tone fill, the fades, all within the last fade length of the Aligned audio
// or of the selection) can reach it; Finish then writes the rest from the Aligned files, exactly
// as WriteAlignedOutput would, continuing its blocks and encoders, so the bytes are the same.
// When the samples it was given are not those of the files Finish is handed (another edit, a
// method that does not use the segment writer, a second render), Finish writes the whole output
// afresh.  One render at a time; the sink may be called on the segment writer's threads, Finish
// after the render on any thread.
class StreamedAlignedOutput final : public AlignedSampleSink {
public:
    // `formatFor(channels)`: the output's format for a take of that many channels.
    StreamedAlignedOutput(const OutputPlacement& placement, int sampleRate, std::string outputPath,
                          std::function<OutputFormat(int channels)> formatFor);
    ~StreamedAlignedOutput() override;
    StreamedAlignedOutput(const StreamedAlignedOutput&) = delete;
    StreamedAlignedOutput& operator=(const StreamedAlignedOutput&) = delete;

    void BeginAligned(int channels) override;
    void AlignedSamples(int channel, const int* samples, long count) override;

    // Output frames written so far (for tests).
    int64_t StreamedFrames() const;

    // Completes the output from `alignedFiles`; the arguments and results of WriteAlignedOutput.
    int Finish(const std::vector<std::string>& alignedFiles, bool (*cancelled)(), std::string& error,
               OutputReport* report = nullptr);

private:
    struct State;
    std::unique_ptr<State> m;
};

// The host writes the output while the render runs (on by default).  Off, the output is written
// after the render alone, with the same bytes.
void SetOutputStreaming(bool on);
bool OutputStreaming();

// The audio of one edit, and the time-domain editor's segment writer.
//
// CTMAudio is the bag an editing method works on: the names of the input (Dub) and output
// (Aligned) files, the files once opened, one input and one output channel per audio channel
// (over all input files, in file order), the 16-bit scaled analysis channel of the master file,
// and the per-channel unedited and new lengths.  The caller (the process controller) adds the
// names; the editor opens the files, attaches the channels and, when it is done, detaches the
// channels and closes the files.  File names are never owned; files are always owned; channels
// are owned when the bag is constructed with ownsChannels = true.
//
// CTMAudioWrite copies segments of the inputs to the outputs, all channels alike, with a linear
// crossfade at each join.  It works inside the output channels' own buffers: each output keeps a
// tail of K = EnqMaxCrossFadeLen(rate) already written samples in its buffer, so the next
// crossfade can still blend into it, and appends to the file in chunks of (buffer length - K).
//
// Every segment reads half a crossfade (L/2) past its nominal end (the look-ahead); the next
// segment either continues exactly there or, with a crossfade, re-reads L samples centred on its
// own nominal start and blends them into the L samples last written.  The last segment has no
// look-ahead; when it ends before its input does, it copies the rest of the input except the
// final L/2 samples (so an unedited render is the input less its last L/2 samples).
//
// Lengths and positions are in samples of the channel (64-bit `long`); positions of the inputs
// count from the Dub region's start (the channels' offset).  Status codes: 0 success, else the
// channel layer's status, 3006 when a flush wrote fewer samples than asked.
#pragma once
#include <cstdint>
#include <vector>

class CFileName;
class CAudioFile;
class CAudioChannel;

class CTMAudio {
public:
    // ownsChannels: channels added to the bag are deleted when detached.
    explicit CTMAudio(bool ownsChannels);
    // Detaches (and, if owned, deletes) all channels, then closes and deletes all files that are
    // not kept, as after a successful edit.
    ~CTMAudio();
    CTMAudio(const CTMAudio&) = delete;
    CTMAudio& operator=(const CTMAudio&) = delete;

    // Names; not owned, they must outlive the bag.  Index i names input / output file i.  A
    // missing index gives null.
    void AddInputFileName(CFileName* name);
    void AddOutputFileName(CFileName* name);
    // The file whose channel 0 is analysed for edit points; may stay unset (then input name 0).
    void SetMasterFileName(CFileName* name) { m_pMasterFileName = name; }
    CFileName* GetInputFileName(int i) const;
    CFileName* GetOutputFileName(int i) const;
    CFileName* GetMasterFileName() const { return m_pMasterFileName; }
    int GetNumberOfInputFileNames() const { return static_cast<int>(m_inputFileNames.size()); }
    int GetNumberOfOutputFileNames() const { return static_cast<int>(m_outputFileNames.size()); }

    // Opened files; the bag takes ownership.  A missing index gives null.
    void AddInputFile(CAudioFile* file);
    void AddOutputFile(CAudioFile* file);
    void SetMasterFile(CAudioFile* file);
    CAudioFile* GetInputFile(int i) const;
    CAudioFile* GetOutputFile(int i) const;
    CAudioFile* GetMasterFile() const { return m_pMasterFile; }
    int GetNumberOfInputFiles() const { return static_cast<int>(m_inputFiles.size()); }
    int GetNumberOfOutputFiles() const { return static_cast<int>(m_outputFiles.size()); }

    // Channels, parallel lists: output channel i receives the edit of input channel i.
    void AddInputChannel(CAudioChannel* channel);
    void AddOutputChannel(CAudioChannel* channel);
    CAudioChannel* GetInputChannel(int i) const;
    CAudioChannel* GetOutputChannel(int i) const;
    int GetNumberOfInputChannels() const { return static_cast<int>(m_inputChannels.size()); }
    int GetNumberOfOutputChannels() const { return static_cast<int>(m_outputChannels.size()); }
    // The analysis channel (channel 0 of the master file, scaled to 16 bits); owned like the others.
    void SetAnalysisChannel(CAudioChannel* channel);
    CAudioChannel* GetAnalysisChannel() const { return m_pAnalysisChannel; }

    // Per-channel lengths, appended in channel order; a missing index gives 0.
    void SetNewLength(long length) { m_newLengths.push_back(length); }
    long GetNewLength(int i) const;
    // Unedited length of input channel i: samples from the region start to the end of its file.
    void SetOrigLength(long length) { m_origLengths.push_back(length); }
    long GetOrigLength(int i) const;

    bool OwnsChannels() const { return m_bOwnsChannels; }

    // When kept, CloseAndDeleteAllFiles leaves those files open and owned by the bag.
    void SetKeepInputFiles(bool keep) { m_bKeepInputFiles = keep; }
    void SetKeepOutputFiles(bool keep) { m_bKeepOutputFiles = keep; }

    // Detaches every input, output and the analysis channel, deleting each if the bag owns its
    // channels; the channel lists are emptied.  Call before CloseAndDeleteAllFiles.
    void DetachAndDeleteAllChannels();
    // Closes and deletes the files: inputs with Close(false), outputs with Close(failed), then
    // the master file; kept files are left alone.  When failed, every closed output file is also
    // removed from disk, so a failed edit leaves no partial output.  Empties the length lists.
    // Returns the first non-zero close status.
    int32_t CloseAndDeleteAllFiles(bool failed);

private:
    bool m_bOwnsChannels;
    bool m_bKeepInputFiles = false;
    bool m_bKeepOutputFiles = false;
    std::vector<CFileName*> m_inputFileNames;
    std::vector<CFileName*> m_outputFileNames;
    CFileName* m_pMasterFileName = nullptr;
    std::vector<CAudioFile*> m_inputFiles;
    CAudioFile* m_pMasterFile = nullptr;
    std::vector<CAudioFile*> m_outputFiles;
    std::vector<CAudioChannel*> m_inputChannels;
    std::vector<CAudioChannel*> m_outputChannels;
    CAudioChannel* m_pAnalysisChannel = nullptr;
    std::vector<long> m_newLengths;
    std::vector<long> m_origLengths;
};

// Receives the Aligned samples as the segment writer appends them to its output files, in file
// order per channel: what a reader of the files would find, as soon as it is there.  Called on the
// threads that write the segments (the edit loop's own, or the writer's, one per channel: two
// channels may report at the same time); one edit at a time.
class AlignedSampleSink {
public:
    virtual ~AlignedSampleSink() = default;
    // A segment writer starts, with this many output channels.
    virtual void BeginAligned(int channels) = 0;
    // `count` samples appended to output channel `channel` (24-bit scale).
    virtual void AlignedSamples(int channel, const int* samples, long count) = 0;
};

// The sink that every segment writer made from now on reports to (null: none).
void SetAlignedSampleSink(AlignedSampleSink* sink);

// Installs a sink for the life of the object (none for null), and removes it after.
class ScopedAlignedSampleSink {
public:
    explicit ScopedAlignedSampleSink(AlignedSampleSink* sink) { SetAlignedSampleSink(sink); }
    ~ScopedAlignedSampleSink() { SetAlignedSampleSink(nullptr); }
    ScopedAlignedSampleSink(const ScopedAlignedSampleSink&) = delete;
    ScopedAlignedSampleSink& operator=(const ScopedAlignedSampleSink&) = delete;
};

class CTMAudioWrite {
public:
    // Takes the output channels' buffers of `audio` (which must already be attached and must
    // stay attached while the writer lives) and the smallest buffer length as the chunk.
    // crossfadeLength L must not exceed EnqMaxCrossFadeLen(rate) of the edit.
    CTMAudioWrite(CTMAudio* audio, long crossfadeLength);
    CTMAudioWrite(const CTMAudioWrite&) = delete;
    CTMAudioWrite& operator=(const CTMAudioWrite&) = delete;

    // Copies input range [start, start + length) of every input channel to its output channel,
    // scaled by gain, plus the look-ahead of L/2 (see the file comment).  The first segment of the
    // writer never crossfades.  crossfade non-zero: blend the join over L samples.  last: no look-ahead,
    // and when the segment ends before the channel's unedited length, the rest of the input is
    // copied.  A start < 0 writes nothing.  Returns 0 or the first channel failure.
    int32_t WriteSegment(CTMAudio* audio, long start, long length, float gain, long crossfade,
                         bool last, long rate);
    // The same for output channel `channel` alone.  Each channel keeps its own buffer and state, so
    // different channels may be written at the same time on different threads; a segment written
    // channel by channel this way gives the bytes WriteSegment gives.
    int32_t WriteChannelSegment(CTMAudio* audio, int channel, long start, long length, float gain, long crossfade,
                                bool last, long rate);
    int Channels() const { return m_nChannels; }
    // Appends count samples to output `channel` through its buffer; with crossfade, the first
    // samples are first blended into the tail held in the buffer (X = min(held, L, count), even;
    // the first L - X samples are dropped).  Blended values are clipped to the channel's range
    // bits.  samples == null writes nothing and returns 0.
    int32_t AudioWrite(int channel, CAudioChannel* output, long count, int* samples, int crossfade, int rate);
    // Appends everything still held in the output buffers.  Call once, after the last segment.
    int32_t CloseWriteSegment(CTMAudio* audio);

    // The kept tail K: 512 * max(1, rate / 48000) samples; no crossfade is ever longer.
    static long EnqMaxCrossFadeLen(long rate);

    // Samples appended to output channel i so far (excluding what is still held).
    long GetWritten(int i) const;

private:
    int32_t Flush(int channel, CAudioChannel* output, long keep);

    AlignedSampleSink* m_pSink = nullptr;
    int32_t m_nCrossFadeLength;
    int32_t m_nHalfCrossFade;
    std::vector<char> m_firstSegment;  // per channel: no segment written yet
    int32_t m_nChannels;
    std::vector<int*> m_buffers;
    int32_t m_nChunk = 0;
    std::vector<int32_t> m_fill;
    std::vector<int64_t> m_written;
};

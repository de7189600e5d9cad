// The audio-file interface the rest of the system works with.
//
// Samples travel as 32-bit signed integers on the scale of the file's range bits
// (GetRangeBits): 8-bit files give -128..127, 16-bit files -32768..32767, 24-bit and float
// files -2^23..2^23-1, 32-bit integer files the full range.  Positions and counts are in
// sample frames (one sample of one channel per frame); channels are 0-based.
//
// Lifecycle: created closed (CreateSimilar, or inside CreateFromFile), opened once, used,
// Close(false), deleted by its one owner.  Operations a file type does not support return 2032.
// Errors of the stream while reading or writing samples propagate as CFileIOException.
// A min/max overview per channel in blocks of 100 samples is computed lazily and cleared by every
// write and by Close.
#pragma once
#include "core/ErrorCodes.h"
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fileio/CFileName.h"

class CFileErrorLogBase;
struct FSSpec;  // legacy file reference; never used


// Logical channel -> physical channel of a file.
using CAudioChannelMap = std::vector<uint32_t>;

// One entry of a channel overview: the largest and smallest sample of a block.
struct AudioOverview {
    int64_t max = 0;
    int64_t min = 0;

    AudioOverview operator-() const { return AudioOverview{-min, -max}; }
    AudioOverview operator*(int64_t factor) const { return AudioOverview{max * factor, min * factor}; }
    AudioOverview operator*(double factor) const {
        return AudioOverview{int64_t(double(max) * factor), int64_t(double(min) * factor)};
    }
    bool operator==(const AudioOverview& o) const { return max == o.max && min == o.min; }
};

// A region from the host's 'regn' chunk.  All values in samples except as noted.
class PTRegion {
public:
    PTRegion() = default;
    // `name` null means empty.
    PTRegion(int64_t regionStart, int64_t regionEnd, int64_t third, int64_t timeline, int64_t timeline2,
             const char* name, int64_t sixth, int64_t seventh)
        : m_nRegionStart(regionStart), m_nRegionEnd(regionEnd), m_nThird(third), m_nTimeline(timeline),
          m_nTimeline2(timeline2), m_nSixth(sixth), m_nSeventh(seventh), m_strName(name != nullptr ? name : "") {}

    // Compares the first five values only (not the name, sixth or seventh value).
    bool operator==(const PTRegion& o) const {
        return m_nRegionStart == o.m_nRegionStart && m_nRegionEnd == o.m_nRegionEnd && m_nThird == o.m_nThird &&
               m_nTimeline == o.m_nTimeline && m_nTimeline2 == o.m_nTimeline2;
    }
    bool operator!=(const PTRegion& o) const { return !(*this == o); }

    int64_t m_nRegionStart = 0;   // region start, samples
    int64_t m_nRegionEnd = 0;     // region end, samples
    int64_t m_nThird = 0;         // third value (VAudioRegion's spare)
    int64_t m_nTimeline = 0;      // timeline position (absolute value as read)
    int64_t m_nTimeline2 = 0;     // second timeline position (absolute value as read)
    int64_t m_nSixth = 0;
    int64_t m_nSeventh = 0;
    std::string m_strName;        // at most 31 bytes when read from a file
};

class CAudioFile {
public:
    // A cue-point region read from the file: start and end in samples, label and note texts.
    struct Region {
        int32_t start = 0;
        int32_t end = 0;
        std::string label;
        std::string note;
    };

    CAudioFile() = default;
    CAudioFile(const CAudioFile&);  // copies nothing of the open state: overview and regions empty
    CAudioFile& operator=(const CAudioFile&) = delete;

    // Opens `name` as a WAV file (read-only, or read-write when `readWrite`).  Null when the file
    // is missing or not a readable, supported WAV file.  The caller owns the result.
    static CAudioFile* CreateFromFile(const CFileName& name, CFileErrorLogBase* receiver, bool readWrite);

    // A new, closed file object of the same type and format.  Caller owns it.
    virtual CAudioFile* CreateSimilar() const;
    // Clears the overview cache and the region lists.
    virtual ~CAudioFile();

    // Opening and closing; status 0 on success.
    virtual int32_t OpenRead(const CFileName& name);
    virtual int32_t OpenReadWrite(const CFileName& name);
    // Creates (or truncates) `name` for writing `channels` channels of `bytesPerSample`-byte
    // integer samples at `sampleRate` Hz.  Only on a closed object, with channels >= 1.
    virtual int32_t OpenWrite(const CFileName& name, int bytesPerSample, int sampleRate, int channels,
                              unsigned char unused);
    virtual int32_t OpenRead(const FSSpec* legacy);                                          // 2032
    virtual int32_t OpenWrite(const FSSpec* legacy, int, unsigned char, int, int, int);      // 2032

    // Logical -> physical channel mapping for reads.
    virtual void ApplyChannelMap(const CAudioChannelMap& map);
    virtual CAudioChannelMap GetChannelMap() const;
    // Bytes per sample, sample rate (Hz), channel count; any pointer may be null.
    virtual int32_t GetInformation(int* bytesPerSample, int* sampleRate, int* channels) const;
    virtual int32_t PreAllocate(long samples);
    virtual bool IsWritable() const;
    // Closes the file; `fDelete` set also removes it (for a failed output).  Clears the overview
    // cache and the region lists.  Status 0, or the status of a stream failure while closing.
    virtual int32_t Close(unsigned char fDelete);
    virtual bool IsOpen() const;
    virtual bool IsOpenForAccess() const;  // the second open-state query; same answer as IsOpen
    virtual int GetSampleBits() const;     // container bits: 8 x bytes per sample
    virtual int GetSampleRate() const;     // Hz
    virtual int GetNumberOfChannels() const;
    virtual int GetRangeBits() const;      // significant bits of the 32-bit samples
    // Largest positive sample magnitude: base 2^(range bits - 1); the WAV file gives
    // 2^(range bits - 1) - 1 (1 when range bits < 2).
    virtual int64_t GetDataRange() const;

    // Reads `count` samples of `channel` from frame `start` into `samples`; *got = samples
    // delivered (short at the end of the data).  `backwards` must be 0.  Status 0 on success; a
    // short count with status 0 means the data ended.  `samples` must hold `count` ints.
    virtual int32_t Read(int channel, long start, int count, int* samples, int* got,
                         unsigned char backwards) const = 0;
    virtual int32_t Read(int channel, long start, int count, short* samples, int* got,
                         unsigned char backwards) const;                                     // 2032
    virtual int32_t ReadWave(int channel, long start, int count, int stride, short* samples, int* got,
                             unsigned char backwards) const;                                 // 2032
    // Writes `count` samples of `channel` at frame `start` (at most GetSamples(): writing at the
    // end appends).  *written = samples written.  Clears the overview cache.
    virtual int32_t Write(int channel, long start, int count, const int* samples, int* written);
    virtual int32_t Write(int channel, long start, int count, const float* samples, int* written,
                          float scale);                                                      // 2032
    // Length in sample frames.
    virtual long GetSamples() const = 0;

    // Min/max summary of `channel` over [start, start + count) in blocks of GetOverviewBlock()
    // samples: writes *pairs = max(1, count / 100) (0 when count is 0) pairs (max, min) to
    // `output`, which must hold 2 x that many ints.  Blocks past the end give (0, 0); every
    // summary includes 0.  3005 when the file has no channels.
    virtual int32_t ReadOverview(int channel, long start, int count, int* output, int* pairs,
                                 unsigned char backwards) const;
    virtual bool OverviewOpen() const;
    virtual long GetOverviewBlock() const;
    virtual void ClearOverviewCache() const;

    // Cue-point regions read from the file (emptied by Close).
    virtual int GetNumberOfRegions() const;
    // The region at `index`; the index must be below GetNumberOfRegions().
    virtual const Region& GetRegionAt(int index) const;
    // Copies the first region whose label equals `label` (byte comparison); false when none.
    virtual bool GetRegion(const char* label, Region* region) const;
    virtual void AddRegion(const Region& region);

    // Host regions read from the 'regn' chunk; written back by OpenWrite.
    virtual int GetNumberOfPTRegions() const;
    // Copies the host region at `index`; false when the index is outside the list.
    virtual bool GetPTRegionAt(int index, PTRegion* region) const;
    // Copies the first host region whose name equals `name`; false when none.
    virtual bool GetPTRegion(const char* name, PTRegion* region) const;
    virtual void AddPTRegion(const PTRegion& region);

    virtual void ReservedOperation1();
    virtual int32_t ReservedOperation2();

protected:
    // Empties both region lists.
    void ClearRegions();

    int32_t m_nReserved = 0;
    int64_t m_nOverviewBlock = 100;
    mutable int64_t m_nOverviewBlocks = 0;
    mutable std::vector<std::unique_ptr<AudioOverview[]>> m_pOverviews;
    std::vector<Region> m_regions;
    std::vector<PTRegion> m_ptRegions;
};

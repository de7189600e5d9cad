// RIFF/WAVE files: the only concrete CAudioFile.
//
// Reads 8-bit unsigned, 16/24/32-bit signed integer PCM and 32-bit IEEE float files, plain or
// extensible, and presents their samples as 32-bit integers (see CAudioFile for the scale).
// Writes integer PCM ('fmt ', an optional 'regn', then 'data').  Reads the region chunks 'cue ',
// LIST 'adtl' ('labl', 'note', 'ltxt') and 'regn', every count bounded by what the chunk and
// the file hold.  One mutex per file serialises positioned transfers, because the file position
// and the cache are shared by all channels.
//
// A file written through OpenWrite is a valid WAV file only after Close, which writes the sizes.
#pragma once
#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "fileio/CAudioFile.h"
#include "fileio/CRiffFile.h"
#include "core/VAudioRegion.h"
#include "core/CodeException.h"

class CWaveFile : public CAudioFile {
public:
    // Format errors while opening.  Source "WaveFile".
    class Exception : public CCodeException {
    public:
        enum Code : int32_t {
            kBadFormatTag = 1,   // the format tag is not PCM or float      -> 3012
            kNoFormatChunk = 2,  // no 'fmt ' chunk                         -> 3004
            kNoDataChunk = 3,    // no 'data' chunk                         -> 3012
            kNoSampleSize = 4,   // 'fmt ' gives no channels, or a sample size of 0 or > 4 bytes -> 7532
        };
        Exception(int32_t code, int line, const std::string& description);
        int32_t GetCode() const { return m_nCode; }
        // 0 and 2 -> 3004; 1 and 3 -> 3012; 4 -> 7532; anything else -> 0.
        int32_t GetStatus() const;

    private:
        int32_t m_nCode;
    };

    // Sample type codes: how stored samples convert to 32-bit integers.
    enum SampleType : int32_t {
        kUnsigned8 = 0,      // 128 = zero
        kSigned16 = 1,
        kSigned24 = 2,       // low byte first
        kSigned32 = 3,
        kFloat32 = 4,        // full scale +-1.0, read on the 24-bit scale
        kFloat24Scale = 6,   // tag 1 with 32-bit container and 24 in the bits field: float values on
                             // the 24-bit integer scale
    };

    // The six leading 'fmt ' fields.
    struct Format {
        uint16_t formatTag = 0;
        uint16_t channels = 0;
        uint32_t sampleRate = 0;
        uint32_t bytesPerSecond = 0;
        uint16_t blockAlign = 0;
        uint16_t bitsPerSample = 0;
    };

    // True only when `name` opens read-only as 'RIFF' 'WAVE' holding both a 'fmt ' and a 'data'
    // sub-chunk.  Any failure gives false.
    static bool IsCorrectFormat(const CFileName& name);
    // Null unless IsCorrectFormat; otherwise a new CWaveFile opened read-write (`readWrite`) or
    // read-only, or null when opening fails.  The caller owns the result.
    static CWaveFile* CreateFromFile(const CFileName& name, CFileErrorLogBase* receiver, bool readWrite);
    // Why `name` is not a readable, supported WAV file, in words ("" when it is).  For messages.
    static std::string DescribeOpenFailure(const CFileName& name);

    // A closed file.  `receiver` (not owned, may be null) is handed the file errors the RIFF
    // reader catches.
    explicit CWaveFile(CFileErrorLogBase* receiver = nullptr);
    // A closed file with the same receiver, format block and sample type.
    CWaveFile(const CWaveFile& other);
    ~CWaveFile() override;

    CAudioFile* CreateSimilar() const override;

    // Open an existing file.  0; 3004 (no 'fmt ', or not 'WAVE'); 3012 (unsupported tag, no
    // 'data'); 7532 (no channels or no usable sample size); or a stream failure's status.  A file
    // that is not RIFF at all throws CRiffFile::Exception (use CreateFromFile to avoid that).
    int32_t OpenRead(const CFileName& name) override;
    int32_t OpenReadWrite(const CFileName& name) override;
    // Creates or truncates `name` for `channels` channels of `bytesPerSample` (1..4) bytes at
    // `sampleRate` Hz; writes the header (with 'regn' when host regions were added) and opens
    // 'data'.  The last argument is ignored.  Only on a closed object with channels >= 1.
    int32_t OpenWrite(const CFileName& name, int bytesPerSample, int sampleRate, int channels,
                      unsigned char unused) override;
    // Creates `name` as a WAV file whose 'fmt ' holds exactly `format`: its format tag, channels,
    // rate, block align (the container size times the channels) and bits field as given, so that
    // a copy of a selection shows the plug-in what the user's file holds.  Frames are then added
    // with AppendFrames.  0, or the status of the failure.
    int32_t OpenWrite(const CFileName& name, const Format& format);
    // Whole chunks (ids, sizes, pad bytes) that a file made by the next OpenWrite stores between its
    // 'fmt ' (and regions) and its 'data': a Broadcast WAV 'bext', an 'iXML'.  Cleared by Close.
    void SetLeadingChunks(std::vector<uint8_t> chunks) { m_leadingChunks = std::move(chunks); }
    // Adds `frames` whole frames of stored bytes (format.blockAlign each) at the end of the
    // 'data' chunk of a file made by OpenWrite.  0, or the status of a stream failure.
    int32_t AppendFrames(const unsigned char* bytes, long frames);
    using CAudioFile::OpenRead;
    using CAudioFile::OpenWrite;
    // Finishes the chunks and closes; `fDelete` set also removes the file.  Clears regions and
    // overviews and resets the format.  0, or the status of a stream failure while closing.
    int32_t Close(unsigned char fDelete) override;

    int32_t GetInformation(int* bytesPerSample, int* sampleRate, int* channels) const override;
    int32_t PreAllocate(long samples) override;
    bool IsWritable() const override;
    bool IsOpen() const override;
    bool IsOpenForAccess() const override;
    int GetSampleBits() const override;
    int GetSampleRate() const override;
    int GetNumberOfChannels() const override;
    int GetRangeBits() const override;
    int64_t GetDataRange() const override;
    long GetSamples() const override;
    void ApplyChannelMap(const CAudioChannelMap& map) override;
    CAudioChannelMap GetChannelMap() const override;

    // 32-bit samples of one channel (see CAudioFile::Read).  Holds the file's lock.
    int32_t Read(int channel, long start, int count, int* samples, int* got,
                 unsigned char backwards) const override;
    using CAudioFile::Read;
    // 32-bit samples of one channel, truncated to the container (not clipped).  Holds the lock.
    int32_t Write(int channel, long start, int count, const int* samples, int* written) override;
    using CAudioFile::Write;

    // Raw stored bytes of one channel: GetSampleSize() bytes per sample, `bytes` must hold
    // count x that.  *got = whole samples delivered.  Holds the lock.
    virtual int32_t Read(int channel, long start, int count, void* bytes, int* got,
                         unsigned char backwards) const;
    // Whether the samples are stored as 24-bit little-endian integers, three bytes each; then
    // ReadWithStored can hand over the stored bytes beside the samples.
    bool StoresLittle24() const;
    // The samples of one channel as Read(int*) gives them, and in `stored` (count x 3 bytes) the
    // bytes they were read from.  Only for a file that StoresLittle24().  Holds the lock.
    int32_t ReadWithStored(int channel, long start, int count, int* samples, unsigned char* stored, int* got) const;
    // 16-bit writing is not supported: 2032.
    virtual int32_t Write(int channel, long start, int count, const short* samples, int* written);
    // Raw stored bytes of one channel.  Writing channel c of a multi-channel file at or beyond
    // the end appends frames whose other channels are silent; inside the data it rewrites
    // channel c of the existing frames.  Holds the lock.
    virtual int32_t Write(int channel, long start, int count, const void* bytes, int* written);
    virtual long GetSampleCount() const;  // the same as GetSamples
    virtual int GetSampleSize() const;    // bytes per sample
    virtual void ParseExtraChunks(CRiffFile::Chunk& root);
    virtual void ReadAssociatedData(CRiffFile::Chunk& list);
    virtual void ReadCuePoints(CRiffFile::Chunk& chunk);
    virtual void ReadFormat(CRiffFile::Chunk& root);
    virtual void WriteHeaderChunks();
    void ReadProToolsRegions(CRiffFile::Chunk& chunk);
    void WriteProToolsRegions();

    // Queries of the format as read or created.
    const Format& GetFormat() const { return m_format; }
    int32_t GetSampleType() const { return m_nSampleType; }
    // The file's 'fmt ' uses the extensible form (GetFormat() then holds the tag it maps to).
    bool IsExtensible() const { return m_bExtensible; }
    uint32_t GetDataStart() const { return m_nDataStart; }
    uint32_t GetDataBytes() const { return m_nDataBytes; }
    // Identifier of each cue region, index-aligned with the region list.
    const std::vector<int32_t>& GetCueIdentifiers() const { return m_cueIdentifiers; }
    // Words for the last failed open ("" after a successful one).
    const std::string& GetLastOpenError() const { return m_strLastOpenError; }

private:
    int32_t Open(const CFileName& name, bool write);
    void ResetFormatState();
    int32_t ReadRaw(int channel, long start, int count, unsigned char* bytes, int* got) const;
    // What a write transfers: stored bytes (`samples` null) or 32-bit samples to pack.
    struct WriteSource {
        const unsigned char* bytes = nullptr;
        const int* samples = nullptr;
        bool big = false;  // pack most significant byte first
    };
    int32_t WriteRaw(int channel, long start, int count, const WriteSource& source, int* written);

    mutable boost::mutex m_lock;
    CFileErrorLogBase* m_pReceiver = nullptr;
    mutable CRiffFile m_file;
    CFileName m_name;
    bool m_bWritable = false;
    bool m_bCreated = false;         // opened by OpenWrite: the 'data' chunk is open on the stack
    bool m_bExtensible = false;
    int32_t m_nSampleBits = 0;
    int32_t m_nRangeBits = 0;
    int32_t m_nSampleRate = 0;
    int32_t m_nChannels = 0;
    CAudioChannelMap m_channelMap;
    std::vector<int32_t> m_cueIdentifiers;
    std::vector<uint8_t> m_leadingChunks;
    uint32_t m_nDataBytes = 0;
    uint32_t m_nDataStart = 0;
    uint32_t m_nDataHeaderPos = 0;    // file offset of the 'data' chunk header
    uint32_t m_nDataBytesAtOpen = 0;  // for read-write opens: the size the header holds
    bool m_bDataIsLast = false;       // read-write opens: 'data' runs to the end of the file
    int32_t m_nSampleType = 0;
    Format m_format;
    mutable std::vector<unsigned char> m_scratch;  // frame blocks of multi-channel transfers
    std::vector<unsigned char> m_packed;           // samples packed for writing
    std::string m_strLastOpenError;
};

// Conversions between host regions and the shared region record.
// out.start/end = region start/end; out.offset = timeline - start; out.length = `length`;
// out.spare = third value.
VAudioRegion PTRegionToAudioRegion(const PTRegion& region, double length);
// start/end = its start/end; third = its spare; both timeline positions = floor(start + offset).
PTRegion AudioRegionToPTRegion(const VAudioRegion& region);

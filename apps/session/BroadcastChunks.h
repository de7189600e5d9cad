// The Broadcast WAV metadata a post-production Guide carries ('bext' with its time stamp, 'iXML'),
// read from the Guide and carried into the Aligned file so that a DAW spots the take to the
// Guide's time code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host_session {

struct BroadcastInfo {
    bool hasBext = false;
    std::vector<uint8_t> bext;  // the 'bext' chunk's body as stored (at least 602 bytes when present)
    bool hasIxml = false;
    std::string ixml;           // the 'iXML' chunk's body as stored

    // Fields of the 'bext' body (empty or 0 without one).
    std::string description;
    std::string originator;
    std::string originatorReference;
    std::string originationDate;
    std::string originationTime;
    uint64_t timeReference = 0;  // samples since midnight at the file's own rate
    std::string codingHistory;
};

// Reads the 'bext' and 'iXML' chunks of a RIFF/WAVE, RF64 or BW64 file, in whatever order and
// place they lie (JUNK or FLLR padding, before or after 'fmt ' or 'data').  A file of another
// container, or a WAV without them, gives an empty record and true.  False with `error` set only
// when the file cannot be opened or read.
bool ReadBroadcastInfo(const std::string& path, BroadcastInfo& info, std::string& error);

// What the Aligned file says of itself in its coding history.
struct AlignedFormat {
    int sampleRate = 48000;
    int channels = 1;
    int bits = 24;
    bool isFloat = false;
};

// The 'bext' and 'iXML' chunks of the Aligned file, whole (ids, sizes, pad bytes), to be stored
// before its 'data' chunk.  The Guide's description, originator, dates and iXML are kept; the
// time reference becomes `timeReference` (samples at the Aligned file's rate); a line for this
// program's step is appended to the coding history.  Without a Guide 'bext' the chunk is made
// afresh with only the time reference and the coding history.
std::vector<uint8_t> AlignedBroadcastChunks(const BroadcastInfo& guide, uint64_t timeReference,
                                           const AlignedFormat& format);

// The 'bext' layout: offsets and sizes of its fixed fields.
namespace bext {
constexpr size_t kDescription = 0, kDescriptionSize = 256;
constexpr size_t kOriginator = 256, kOriginatorSize = 32;
constexpr size_t kOriginatorReference = 288, kOriginatorReferenceSize = 32;
constexpr size_t kOriginationDate = 320, kOriginationDateSize = 10;
constexpr size_t kOriginationTime = 330, kOriginationTimeSize = 8;
constexpr size_t kTimeReferenceLow = 338, kTimeReferenceHigh = 342;
constexpr size_t kVersion = 346;
constexpr size_t kFixedSize = 602;  // the coding history follows
}  // namespace bext

}  // namespace host_session

/*
 * Walks the chunks of a WAVE-type file to collect its time stamp and production metadata, and
 * builds the matching chunks for a new file. Reading keeps the raw 'bext' body beside the fields
 * parsed from it. Writing starts from that raw body, overwrites the time reference and rebuilds
 * the coding history from the parsed text, so fixed fields that are not parsed here survive
 * unchanged. Both directions use the offsets in the bext namespace and little-endian helpers that
 * do not depend on the machine's byte order.
 */
#include "session/BroadcastChunks.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace host_session {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};

// The widening to 32 bits comes before each shift, so a top byte of 0x80 or more does not shift
// into a sign bit. The bytes 01 02 00 00 give 513.
uint32_t LE32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint64_t LE64(const unsigned char* p) { return uint64_t(LE32(p)) | (uint64_t(LE32(p + 4)) << 32); }

// The four bytes from `at` must already exist in the vector; nothing here grows it.
void PutLE32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + size_t(i)] = uint8_t((x >> (8 * i)) & 0xFF);
}

// A fixed-width text field: up to its first NUL.
std::string Field(const std::vector<uint8_t>& body, size_t at, size_t size) {
    const char* p = reinterpret_cast<const char*>(body.data() + at);
    // A field that fills its whole width has no terminating NUL, as with a 10-character date in
    // its 10 bytes, so the search is bounded by the width.
    return std::string(p, strnlen(p, size));
}

// Chunk bodies larger than this are not metadata a Guide carries; they are skipped.
constexpr uint64_t kMaxMetadataChunk = 16u << 20;

// The stored size leaves out the 8-byte header and the pad byte: a 5-byte body adds 14 bytes to
// `out` but records 5. The resize fills with zeros, which supplies the pad.
void AppendChunk(std::vector<uint8_t>& out, const char id[4], const uint8_t* body, size_t size) {
    const size_t at = out.size();
    out.resize(at + 8 + size + (size & 1), 0);
    std::memcpy(out.data() + at, id, 4);
    PutLE32(out, at + 4, uint32_t(size));
    if (size) std::memcpy(out.data() + at + 8, body, size);
}

}  // namespace

bool ReadBroadcastInfo(const std::string& path, BroadcastInfo& info, std::string& error) {
    // The record is cleared first, so an early return leaves nothing from a file read before.
    info = BroadcastInfo{};
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        error = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode)) return true;  // nothing to walk
    const uint64_t fileSize = uint64_t(st.st_size);
    unsigned char head[12];
    if (std::fread(head, 1, 12, f.get()) != 12) return true;
    const bool riff = std::memcmp(head, "RIFF", 4) == 0;
    const bool rf64 = std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0;
    if (!(riff || rf64) || std::memcmp(head + 8, "WAVE", 4) != 0) return true;

    // A bounded chunk walk: every step moves forward, sizes are clamped to the file.
    uint64_t pos = 12;
    uint64_t ds64Data = 0;
    while (pos + 8 <= fileSize) {
        unsigned char ch[8];
        if (fseeko(f.get(), off_t(pos), SEEK_SET) != 0 || std::fread(ch, 1, 8, f.get()) != 8) break;
        uint64_t size = LE32(ch + 4);
        const bool isData = std::memcmp(ch, "data", 4) == 0;
        // RF64 and BW64 put 0xFFFFFFFF in the 32-bit field of a large 'data' chunk and keep the
        // true size in 'ds64', which precedes it. Without this step the walk could not reach
        // chunks lying after the audio.
        if (rf64 && isData && size == 0xFFFFFFFFu) size = ds64Data;
        const uint64_t bodyStart = pos + 8;
        const uint64_t available = fileSize - bodyStart;
        // A chunk that claims more than the file holds is read only as far as the file goes, so a
        // false size cannot cause a huge allocation or a read error by itself.
        const uint64_t body = std::min(size, available);
        const bool wanted = std::memcmp(ch, "bext", 4) == 0 || std::memcmp(ch, "iXML", 4) == 0 ||
                            (rf64 && std::memcmp(ch, "ds64", 4) == 0);
        if (wanted && body <= kMaxMetadataChunk) {
            std::vector<uint8_t> bytes(static_cast<size_t>(body));
            if (body && std::fread(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) {
                error = "cannot read '" + path + "': it ended early";
                return false;
            }
            if (std::memcmp(ch, "ds64", 4) == 0) {
                // The first 8 bytes of 'ds64' are the RIFF size; the data size follows in the next
                // 8.
                if (bytes.size() >= 16) ds64Data = LE64(bytes.data() + 8);
            } else if (std::memcmp(ch, "bext", 4) == 0 && !info.hasBext) {
                info.hasBext = true;
                info.bext = bytes;
                // A short body is filled with zeros up to 602 bytes, which lets the field reads
                // below and AlignedBroadcastChunks use the fixed offsets without checking. Only
                // the first 'bext' counts.
                if (info.bext.size() < bext::kFixedSize) info.bext.resize(bext::kFixedSize, 0);
            } else if (std::memcmp(ch, "iXML", 4) == 0 && !info.hasIxml) {
                info.hasIxml = true;
                info.ixml.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                while (!info.ixml.empty() && info.ixml.back() == '\0') info.ixml.pop_back();
            }
        }
        // Bodies are padded to an even length, so a 5-byte chunk at 12 is followed by one at 26.
        // The step uses the declared size, not the clamped one; a sum that wraps round falls at or
        // below `pos` and ends the walk.
        const uint64_t next = bodyStart + size + (size & 1);
        if (next <= pos) break;
        pos = next;
    }
    if (info.hasBext) {
        const std::vector<uint8_t>& b = info.bext;
        info.description = Field(b, bext::kDescription, bext::kDescriptionSize);
        info.originator = Field(b, bext::kOriginator, bext::kOriginatorSize);
        info.originatorReference = Field(b, bext::kOriginatorReference, bext::kOriginatorReferenceSize);
        info.originationDate = Field(b, bext::kOriginationDate, bext::kOriginationDateSize);
        info.originationTime = Field(b, bext::kOriginationTime, bext::kOriginationTimeSize);
        info.timeReference = uint64_t(LE32(b.data() + bext::kTimeReferenceLow)) |
                             (uint64_t(LE32(b.data() + bext::kTimeReferenceHigh)) << 32);
        const char* history = reinterpret_cast<const char*>(b.data() + bext::kFixedSize);
        // What follows the fixed part may be empty, and then the bound is 0 and no byte is read.
        info.codingHistory.assign(history, strnlen(history, b.size() - bext::kFixedSize));
    }
    return true;
}

std::vector<uint8_t> AlignedBroadcastChunks(const BroadcastInfo& guide, uint64_t timeReference,
                                           const AlignedFormat& format) {
    std::vector<uint8_t> body(bext::kFixedSize, 0);
    // Only the fixed 602 bytes are copied; the Guide's history is added again below, together with
    // the new line.
    if (guide.hasBext) std::copy(guide.bext.begin(), guide.bext.begin() + long(bext::kFixedSize), body.begin());
    PutLE32(body, bext::kTimeReferenceLow, uint32_t(timeReference & 0xFFFFFFFFu));
    PutLE32(body, bext::kTimeReferenceHigh, uint32_t(timeReference >> 32));
    if (!guide.hasBext) {
        body[bext::kVersion] = 1;  // version 1: the UMID field is there, unused
    }
    std::string history = guide.codingHistory;
    // Each history entry ends in a line break, so an unfinished last entry is closed before the
    // new one is added.
    if (!history.empty() && history.back() != '\n') history += "\r\n";
    // A 24-bit stereo take at 48000 begins its line with A=PCM,F=48000,W=24,M=stereo.
    history += std::string("A=") + (format.isFloat ? "PCM_FLOAT" : "PCM") + ",F=" + std::to_string(format.sampleRate) +
               ",W=" + std::to_string(format.bits) + ",M=" + (format.channels == 1 ? "mono" : "stereo") +
               ",T=Dubsmith Pro aligned take\r\n";
    body.insert(body.end(), history.begin(), history.end());

    std::vector<uint8_t> out;
    AppendChunk(out, "bext", body.data(), body.size());
    if (guide.hasIxml)
        AppendChunk(out, "iXML", reinterpret_cast<const uint8_t*>(guide.ixml.data()), guide.ixml.size());
    return out;
}

}  // namespace host_session

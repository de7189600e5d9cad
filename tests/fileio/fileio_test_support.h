// Fixtures of the file-layer tests: a scratch folder, RIFF bytes built by hand, and sox as an
// independent reader and writer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/test_support.h"

namespace fileio_test {

using Bytes = std::vector<unsigned char>;

// The shared scratch folder (mkdtemp under $TMPDIR, removed with its contents), with the
// spelling these tests use.
class TempDir : public dstest::TempDir {
public:
    const std::string& Path() const { return path(); }
    std::string File(const std::string& name) const { return file(name); }
};

// Little-endian pieces.
void PutU16(Bytes& b, uint32_t v);
void PutU32(Bytes& b, uint32_t v);
void PutI64(Bytes& b, int64_t v);
void PutText(Bytes& b, const std::string& text);  // raw bytes, no terminator
void Append(Bytes& b, const Bytes& more);

// A chunk: identifier, size (the payload size unless `sizeOverride` >= 0), payload, pad byte.
Bytes Chunk(const std::string& id, const Bytes& payload, int64_t sizeOverride = -1);
// A 'LIST' (or 'RIFF' with `id`) holding `type` and the concatenated sub-chunks.
Bytes List(const std::string& id, const std::string& type, const Bytes& children, int64_t sizeOverride = -1);
// The 16-byte 'fmt ' payload.
Bytes FmtPayload(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t bits);
// The 40-byte extensible 'fmt ' payload with the given first byte of the sub-format GUID
// (1 PCM, 3 float) over the standard GUID tail.
Bytes FmtExtensiblePayload(uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t bits, uint8_t subFormat);

void WriteFileBytes(const std::string& path, const Bytes& bytes);
Bytes ReadFileBytes(const std::string& path);

// Runs a shell command; returns its exit status (-1 when it could not run).  Output to `out`.
int RunCommand(const std::string& command, std::string* out = nullptr);
bool HaveSox();
std::string Quote(const std::string& path);
// The samples of a file as sox decodes them: interleaved signed 32-bit.
std::vector<int32_t> SoxDecode(const std::string& path, bool* ok);

}  // namespace fileio_test

/*
 * Builds RIFF files byte by byte and runs external commands, so the file classes can be checked
 * against data they did not produce themselves. The Put functions append little-endian fields to a
 * byte vector. Chunk wraps a payload in a header, and List builds on Chunk, so nested files are
 * assembled from the inside out and then saved with WriteFileBytes. SoxDecode goes the other way,
 * passing a quoted path to sox through RunCommand and returning the decoded samples.
 */
#include "fileio_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/wait.h>

namespace fileio_test {

// Only the low 16 bits are stored and higher ones are dropped: 0x1234 becomes the bytes 34 12.
void PutU16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void PutU32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

void PutI64(Bytes& b, int64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(uint64_t(v) >> (8 * i)));
}

void PutText(Bytes& b, const std::string& text) { b.insert(b.end(), text.begin(), text.end()); }

void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// A 3-byte payload gives 8 + 3 + 1 = 12 bytes with 3 in the size field, as the pad byte is not
// counted. `sizeOverride` changes only that field, so a header can be made to disagree with its
// data. `id` should have four characters, because a shorter one is not filled up.
Bytes Chunk(const std::string& id, const Bytes& payload, int64_t sizeOverride) {
    Bytes b;
    PutText(b, id.substr(0, 4));
    PutU32(b, sizeOverride >= 0 ? uint32_t(sizeOverride) : uint32_t(payload.size()));
    Append(b, payload);
    if (payload.size() & 1u) b.push_back(0);
    return b;
}

Bytes List(const std::string& id, const std::string& type, const Bytes& children, int64_t sizeOverride) {
    Bytes payload;
    // The type is part of the payload, so the size of the list is 4 more than that of its
    // children.
    PutText(payload, type.substr(0, 4));
    Append(payload, children);
    return Chunk(id, payload, sizeOverride);
}

Bytes FmtPayload(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t bits) {
    Bytes b;
    PutU16(b, tag);
    PutU16(b, channels);
    PutU32(b, rate);
    // Bytes per second: 48000 frames of 6 bytes give 288000.
    PutU32(b, rate * blockAlign);
    PutU16(b, blockAlign);
    PutU16(b, bits);
    return b;
}

Bytes FmtExtensiblePayload(uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t bits, uint8_t subFormat) {
    Bytes b = FmtPayload(0xFFFE, channels, rate, blockAlign, bits);
    // The extension after this field has 2 + 4 + 16 = 22 bytes. With the 16 basic bytes and the
    // field itself the payload comes to 40.
    PutU16(b, 22);
    PutU16(b, bits);
    PutU32(b, 0);
    const unsigned char guid[16] = {subFormat, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                    0x80,      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    b.insert(b.end(), guid, guid + 16);
    return b;
}

void WriteFileBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes ReadFileBytes(const std::string& path) {
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int RunCommand(const std::string& command, std::string* out) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string text;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    int status = ::pclose(pipe);
    if (out != nullptr) *out = std::move(text);
    // A command ended by a signal also gives -1. Only standard output is captured, so callers
    // redirect the error stream themselves.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveSox() {
    // The static makes sox start once per process, and later calls reuse the answer.
    static const bool have = RunCommand("sox --version >/dev/null 2>&1") == 0;
    return have;
}

// Inside single quotes the shell treats only the quote itself specially, so each one closes the
// string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& path) {
    std::string q = "'";
    for (char c : path) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

std::vector<int32_t> SoxDecode(const std::string& path, bool* ok) {
    std::string raw;
    // -D turns dithering off, so the decoded values are exact and repeatable.
    int status = RunCommand("sox -D " + Quote(path) + " -t raw -e signed-integer -b 32 -L - 2>/dev/null", &raw);
    *ok = status == 0;
    std::vector<int32_t> samples(raw.size() / 4);
    if (!samples.empty()) std::memcpy(samples.data(), raw.data(), samples.size() * 4);
    return samples;
}

}  // namespace fileio_test

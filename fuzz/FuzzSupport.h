// Shared by the fuzz targets: a scratch folder of the process (the file layer reads named files),
// writing an input there, and a check that stops the run with a message when a property fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// A folder made once per process under $TMPDIR (else /tmp) and removed at exit.
const std::string& ScratchFolder();

// Writes `size` bytes to `name` in the scratch folder (replacing it) and returns its full path.
std::string WriteScratch(const std::string& name, const uint8_t* data, size_t size);

// Stops the process (so that libFuzzer records the input) when `condition` is false.
void Check(bool condition, const char* what);

// Little-endian reads from a byte stream that run dry into zeros.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    size_t Remaining() const { return m_size - m_pos; }
    const uint8_t* Here() const { return m_data + m_pos; }
    void Skip(size_t n) { m_pos += n < Remaining() ? n : Remaining(); }
    uint8_t U8();
    uint16_t U16();
    uint32_t U32();
    int32_t I32() { return int32_t(U32()); }
    double F64();

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

}  // namespace fuzz

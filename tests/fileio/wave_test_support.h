// WAV-specific fixtures: building WAV bytes by hand and reading whole channels back.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "fileio/CWaveFile.h"
#include "fileio_test_support.h"

namespace fileio_test {

// RIFF 'WAVE' around the given sub-chunks (already built with Chunk/List).
inline Bytes Wave(const Bytes& subChunks, int64_t riffSizeOverride = -1) {
    return List("RIFF", "WAVE", subChunks, riffSizeOverride);
}

// A plain WAV: 'fmt ' then 'data'.
inline Bytes SimpleWave(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t bits,
                        const Bytes& data) {
    Bytes sub = Chunk("fmt ", FmtPayload(tag, channels, rate, blockAlign, bits));
    Append(sub, Chunk("data", data));
    return Wave(sub);
}

// Every sample of one channel through the 32-bit Read.
inline std::vector<int32_t> ReadChannel(const CAudioFile& file, int channel, int* status = nullptr) {
    std::vector<int32_t> out(size_t(file.GetSamples()));
    int got = 0;
    int32_t s = file.Read(channel, 0, int(out.size()), out.data(), &got, 0);
    if (status != nullptr) *status = s;
    out.resize(size_t(got));
    return out;
}

// Opens with OpenRead and returns the status (the file stays open on success).
inline int32_t OpenStatus(CWaveFile& wave, const std::string& path) {
    try {
        return wave.OpenRead(CFileName(path));
    } catch (const CCodeException&) {
        return -1;
    }
}

}  // namespace fileio_test

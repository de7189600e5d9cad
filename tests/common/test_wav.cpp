/*
 * Writes WAV files with a 44-byte header, reads integer PCM back by walking the chunks, and
 * generates tones. WritePcmWav and WriteWav turn samples into little-endian bytes and pass them to
 * WriteWavBytes, which adds the header and padding. ReadPcmWav reverses the sample encoding, so
 * integers within the range of their bit depth survive a round trip. HarmonicTone yields doubles
 * on the scale of its amplitude, which ToPcm rounds to integers without rescaling.
 */
#include "common/test_wav.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace dstest {

namespace {

// Low byte first, as RIFF requires: 0x1234 is stored as 34 12. Bits above the sixteenth are
// dropped.
void Put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, v & 0xffff);
    Put16(b, v >> 16);
}
uint32_t Get16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | (Get16(p + 2) << 16); }

}  // namespace

// c must lie in 0..channels-1. In stereo, channel 1 takes samples 1, 3, 5 and so on; an incomplete
// last frame is left out because frames() rounds down.
std::vector<int32_t> PcmWav::channel(int c) const {
    std::vector<int32_t> out;
    out.reserve(static_cast<size_t>(frames()));
    for (int64_t i = 0; i < frames(); ++i) out.push_back(samples[static_cast<size_t>(i * channels + c)]);
    return out;
}

namespace {

// RIFF, a 16-byte 'fmt ' and 'data' around `data` (padded to an even size).
bool WriteWavBytes(const std::string& path, uint16_t tag, int channels, int rate, int bytes,
                   const std::vector<uint8_t>& data) {
    std::vector<uint8_t> b;
    b.reserve(44 + data.size() + 1);
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    // The 36 counts the header bytes after this field: 4 for WAVE, 24 for the format chunk and 8
    // for the data header. Three data bytes give 36 + 3 + 1 = 40, pad included.
    Put32(b, static_cast<uint32_t>(36 + data.size() + (data.size() & 1)));
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(b, 16);
    Put16(b, tag);
    Put16(b, static_cast<uint32_t>(channels));
    Put32(b, static_cast<uint32_t>(rate));
    Put32(b, static_cast<uint32_t>(rate * channels * bytes));
    Put16(b, static_cast<uint32_t>(channels * bytes));
    Put16(b, static_cast<uint32_t>(bytes * 8));
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    // Unlike the RIFF size, the chunk's own size leaves out the pad byte.
    Put32(b, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    if (data.size() & 1) b.push_back(0);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    // The file is closed even after a short write, and the result of closing counts too, since
    // buffered bytes may fail to reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

void PutSample(std::vector<uint8_t>& data, int32_t s, int bytes) {
    uint32_t u = static_cast<uint32_t>(s);
    // 8-bit WAV samples are unsigned around 128, so -128, 0 and 127 become 0, 128 and 255. Wider
    // samples are stored as two's complement.
    if (bytes == 1) u = static_cast<uint32_t>(s + 128);
    for (int k = 0; k < bytes; ++k) data.push_back(static_cast<uint8_t>(u >> (8 * k)));
}

int32_t ToInt(double v, int bits) {
    const double scale = std::ldexp(1.0, bits - 1);
    return static_cast<int32_t>(std::clamp(std::round(v * scale), -scale, scale - 1));
}

}  // namespace

// Samples must already fit wav.bits, a multiple of 8: nothing is clipped here, and PutSample keeps
// only the low bytes.
bool WritePcmWav(const std::string& path, const PcmWav& wav) {
    const int bytes = wav.bits / 8;
    std::vector<uint8_t> data;
    data.reserve(wav.samples.size() * static_cast<size_t>(bytes));
    for (int32_t s : wav.samples) PutSample(data, s, bytes);
    return WriteWavBytes(path, 1, wav.channels, wav.rate, bytes, data);
}

bool WriteWav(const std::string& path, const std::vector<std::vector<double>>& channels, int rate,
              SampleFormat format) {
    const int nch = static_cast<int>(channels.size());
    // The first channel sets the length; the others must be at least as long, as they are indexed
    // unchecked.
    const size_t frames = channels.empty() ? 0 : channels[0].size();
    const int bytes = format == SampleFormat::Int8    ? 1
                      : format == SampleFormat::Int16 ? 2
                      : format == SampleFormat::Int24 ? 3
                                                      : 4;
    std::vector<uint8_t> data;
    data.reserve(frames * static_cast<size_t>(nch * bytes));
    for (size_t f = 0; f < frames; ++f) {
        for (int c = 0; c < nch; ++c) {
            const double v = channels[static_cast<size_t>(c)][f];
            if (format == SampleFormat::Float32) {
                const float x = static_cast<float>(v);
                uint32_t u;
                // Copies the float's bit pattern unchanged, so values beyond full scale are kept.
                std::memcpy(&u, &x, 4);
                Put32(data, u);
            } else {
                PutSample(data, ToInt(v, bytes * 8), bytes);
            }
        }
    }
    return WriteWavBytes(path, format == SampleFormat::Float32 ? 3 : 1, nch, rate, bytes, data);
}

// The format fields of *wav are filled in as soon as the format chunk is read, so they may have
// changed even when the result is false. The data chunk counts only after a usable format chunk.
bool ReadPcmWav(const std::string& path, PcmWav* wav) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<uint8_t> b;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
    std::fclose(f);
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return false;
    size_t pos = 12;
    int bytes = 0;
    bool haveFmt = false;
    while (pos + 8 <= b.size()) {
        const uint32_t size = Get32(&b[pos + 4]);
        const uint8_t* body = &b[pos + 8];
        // Limits a chunk to the bytes present, so a data chunk cut short still yields its whole
        // samples.
        const size_t avail = std::min<size_t>(size, b.size() - pos - 8);
        if (std::memcmp(&b[pos], "fmt ", 4) == 0 && avail >= 16) {
            if (Get16(body) != 1 && Get16(body) != 0xFFFE) return false;
            wav->channels = static_cast<int>(Get16(body + 2));
            wav->rate = static_cast<int>(Get32(body + 4));
            // Bytes per frame divided by channels gives the stored sample width: 6 / 2 = 3 for
            // 24-bit stereo. The max avoids dividing by zero.
            bytes = static_cast<int>(Get16(body + 12)) / std::max(1, wav->channels);
            wav->bits = static_cast<int>(Get16(body + 14));
            haveFmt = true;
        } else if (std::memcmp(&b[pos], "data", 4) == 0 && haveFmt && bytes > 0) {
            wav->samples.clear();
            const size_t count = avail / bytes;
            wav->samples.reserve(count);
            for (size_t i = 0; i < count; ++i) {
                const uint8_t* p = body + i * bytes;
                uint32_t u = 0;
                for (int k = 0; k < bytes; ++k) u |= static_cast<uint32_t>(p[k]) << (8 * k);
                int32_t s;
                if (bytes == 1) {
                    s = static_cast<int32_t>(u) - 128;
                } else {
                    // Moves the sample's sign bit to bit 31 so that shifting back extends it:
                    // 24-bit 0xFFFFFE becomes 0xFFFFFE00, then -2.
                    const int shift = 32 - 8 * bytes;
                    s = static_cast<int32_t>(u << shift) >> shift;
                }
                wav->samples.push_back(s);
            }
            return true;
        }
        // Chunks start on even offsets, so a 5-byte body advances by 8 + 5 + 1 = 14.
        pos += 8 + size + (size & 1);
    }
    return false;
}

std::vector<double> HarmonicTone(double f0, double amplitude, double rate, int64_t count, int harmonics,
                                 double vibratoSemitones, double vibratoRate) {
    std::vector<double> x(static_cast<size_t>(count));
    double norm = 0.0;
    // Dividing by the sum of the partial amplitudes, 2.45 for six, keeps the tone within the given
    // amplitude.
    for (int k = 1; k <= harmonics; ++k) norm += 1.0 / k;
    double phase = 0.0;
    for (int64_t n = 0; n < count; ++n) {
        double s = 0.0;
        for (int k = 1; k <= harmonics; ++k) s += std::sin(k * phase) / k;
        x[static_cast<size_t>(n)] = amplitude * s / norm;
        const double f = f0 * std::pow(2.0, vibratoSemitones / 12.0 * std::sin(2.0 * M_PI * vibratoRate * n / rate));
        // The phase is accumulated because vibrato changes f at each sample; computing it from n
        // and the current f would make the waveform jump.
        phase += 2.0 * M_PI * f / rate;
    }
    return x;
}

// Input is already on the integer scale, unlike ToInt's: at 16 bits, 40000.0 clips to 32767 and
// 0.5 rounds to 1.
std::vector<int32_t> ToPcm(const std::vector<double>& x, int bits) {
    const double hi = std::ldexp(1.0, bits - 1) - 1.0;
    const double lo = -std::ldexp(1.0, bits - 1);
    std::vector<int32_t> out(x.size());
    for (size_t i = 0; i < x.size(); ++i) out[i] = static_cast<int32_t>(std::clamp(std::round(x[i]), lo, hi));
    return out;
}

}  // namespace dstest

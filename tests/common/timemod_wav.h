// Small, independent WAV reader and writer for the time-domain editor's tests (integer PCM,
// 8/16/24/32 bits, any channel count), and the test signals those tests use.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace dstest {

struct PcmWav {
    int rate = 0;
    int channels = 1;
    int bits = 16;
    std::vector<int32_t> samples;  // interleaved, on the scale of `bits`
    int64_t frames() const { return channels ? static_cast<int64_t>(samples.size()) / channels : 0; }
    // Channel c as its own vector.
    std::vector<int32_t> channel(int c) const;
};

bool WritePcmWav(const std::string& path, const PcmWav& wav);
// False when the file is missing or not plain integer PCM.
bool ReadPcmWav(const std::string& path, PcmWav* wav);

// A harmonic tone (fundamental f0, `harmonics` partials with 1/k amplitudes), peak near
// `amplitude`, optionally with vibrato (depth in semitones, rate in Hz).
std::vector<double> HarmonicTone(double f0, double amplitude, double rate, int64_t count, int harmonics = 6,
                                 double vibratoSemitones = 0.0, double vibratoRate = 5.0);

// Rounds and clips a signal to integers of `bits` bits.
std::vector<int32_t> ToPcm(const std::vector<double>& x, int bits);

}  // namespace dstest

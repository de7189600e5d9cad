// The tests' own WAV writer and reader, independent of the file layer under test (integer PCM of
// 8/16/24/32 bits and 32-bit float, any channel count), and test signals.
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

enum class SampleFormat { Int8, Int16, Int24, Int32, Float32 };

// Writes a plain PCM / IEEE float WAV file; `channels` holds one vector per channel, values in
// full scale units (1.0 = full scale; integers are rounded and clipped, float files keep values
// beyond it).
bool WriteWav(const std::string& path, const std::vector<std::vector<double>>& channels, int rate,
              SampleFormat format);
// False when the file is missing or not plain integer PCM.
bool ReadPcmWav(const std::string& path, PcmWav* wav);

// A harmonic tone (fundamental f0, `harmonics` partials with 1/k amplitudes), peak near
// `amplitude`, optionally with vibrato (depth in semitones, rate in Hz).
std::vector<double> HarmonicTone(double f0, double amplitude, double rate, int64_t count, int harmonics = 6,
                                 double vibratoSemitones = 0.0, double vibratoRate = 5.0);

// Rounds and clips a signal to integers of `bits` bits.
std::vector<int32_t> ToPcm(const std::vector<double>& x, int bits);

}  // namespace dstest

// Fixtures of the harmonic method's tests: a one-call render through CHarmonicTimeMod, paths of
// known local speed, and independent measurements of pitch and level.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "common/test_wav.h"

class CRealFFT4;

namespace hmtest {

// A path over `frames` Dub frames whose local speed alternates every `section` Aligned frames
// between 1 / (1 + x) (the Dub stretched by x) and 1 / (1 - x) (squeezed by x), ending on the
// last Dub frame, plus the two closing entries the aligner writes (repeat of the last frame, -1).
std::vector<int> AlternatingPath(int frames, double x, int section = 50);

struct HarmonicRender {
    int32_t status = -1;
    std::vector<dstest::PcmWav> outputs;  // one per input that exists after the render
    std::vector<bool> exists;
};

// Renders the inputs (WAV files, the first is the master) along `path` into outputs named after
// them, over the whole files (or up to regionEnd samples).
HarmonicRender RenderHarmonic(const dstest::TempDir& dir, const std::vector<std::string>& inputs,
                              const std::vector<int>& path, double regionEnd = -1.0);

// The fundamental of x[from, from + length) near `guess` Hz: the peak of a Hann-windowed DFT
// scanned from 0.8 to 1.25 times the guess, refined by a parabola.  0 for silence.
double MeasureF0(const std::vector<int32_t>& x, int64_t from, int64_t length, double rate, double guess);

double Rms(const std::vector<int32_t>& x, int64_t from, int64_t length);
double Rms(const std::vector<double>& x, int64_t from, int64_t length);

double Cents(double f, double reference);

// One analysis frame as the shifter takes it: x around `centre` under a zero-phase 3-term
// Blackman-Harris window of `windowLength` (odd) points summing to 1, transformed by `fft`
// (spectrum: fft size floats, packed), with the magnitudes of bins 0 .. size/2 - 2.
void AnalyseFrame(const std::vector<double>& x, int64_t centre, int windowLength, CRealFFT4& fft,
                  std::vector<float>& spectrum, std::vector<float>& magnitudes);

// Sum of sinusoids: each partial's frequency (Hz) and amplitude as functions of time (s).
struct Partial {
    double f0, f1;  // frequency glides linearly from f0 at `on` to f1 at `off`
    double amplitude;
    double on = 0.0, off = 1e9;  // seconds
};
std::vector<double> Sinusoids(const std::vector<Partial>& partials, double rate, int64_t count);

}  // namespace hmtest

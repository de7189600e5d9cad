// Fixtures of the harmonic method's tests.
#include "harmonic_fixtures.h"

#include <algorithm>
#include <cmath>

#include "core/VAudioRegion.h"
#include "fileio/CFileName.h"
#include "timemod/HarmonicTimeMod.h"
#include "lists/PathFile.h"
#include "timemod/RealFFT.h"

namespace hmtest {

// Steps through the Dub at the reciprocal of the local stretch, one entry per Aligned frame. With
// x = 0.5 the position moves 0.667 frames per entry while stretched and 2 while squeezed. x must
// stay below 1, and frames must be at least 1 or p.back() has no entry to read.
std::vector<int> AlternatingPath(int frames, double x, int section) {
    std::vector<int> p;
    double pos = 0.0;
    for (int k = 0;; ++k) {
        const int frame = 1 + static_cast<int>(pos);
        if (frame > frames) break;
        p.push_back(frame);
        pos += ((k / section) % 2 == 0) ? 1.0 / (1.0 + x) : 1.0 / (1.0 - x);
    }
    // Steps longer than one frame can jump over the last Dub frame: from 299 a step of 2 lands on
    // 301 and ends the loop.
    if (p.back() != frames) p.push_back(frames);
    p.push_back(frames);
    p.push_back(-1);
    return p;
}

HarmonicRender RenderHarmonic(const dstest::TempDir& dir, const std::vector<std::string>& inputs,
                              const std::vector<int>& path, double regionEnd) {
    HarmonicRender r;
    CPathFile pathFile(12000);
    pathFile.OpenReadWrite(nullptr);
    pathFile.Write(0, static_cast<int>(path.size()), path.data());
    std::vector<CFileName> inNames, outNames;
    inNames.reserve(inputs.size());
    outNames.reserve(inputs.size());
    std::vector<std::string> outPaths;
    for (size_t i = 0; i < inputs.size(); ++i) {
        inNames.emplace_back(inputs[i]);
        outPaths.push_back(dir.file("aligned" + std::to_string(i) + ".wav"));
        outNames.emplace_back(outPaths.back());
    }
    VAudioRegion dub;
    dub.start = 0;
    // A negative regionEnd means no limit, so the end is put far beyond the length of a test file.
    dub.end = regionEnd >= 0 ? regionEnd : 1e12;
    {
        // The modifier gets pointers to the region, path and names, which are declared outside
        // this block and so outlive it. It is destroyed before the outputs are looked for.
        CHarmonicTimeMod modifier(1, nullptr, nullptr, &dub, -1.0f, 1.0f, &pathFile);
        for (size_t i = 0; i < inputs.size(); ++i) {
            modifier.AddInputFileName(&inNames[i]);
            modifier.AddOutputFileName(&outNames[i]);
        }
        modifier.SetMasterFileName(&inNames[0]);
        r.status = modifier.InitializeAlignment(-1, false);
        if (r.status == 0) r.status = modifier.DoTimeModToFile();
    }
    for (const std::string& out : outPaths) {
        r.exists.push_back(dstest::FileExists(out));
        // A missing output still adds an empty entry, so outputs[i], exists[i] and inputs[i] stay
        // in step.
        dstest::PcmWav w;
        if (r.exists.back()) dstest::ReadPcmWav(out, &w);
        r.outputs.push_back(w);
    }
    return r;
}

double MeasureF0(const std::vector<int32_t>& x, int64_t from, int64_t length, double rate, double guess) {
    from = std::max<int64_t>(from, 0);
    length = std::min<int64_t>(length, static_cast<int64_t>(x.size()) - from);
    if (length <= 16) return 0.0;
    // Evaluates the DFT at an arbitrary frequency, so the scan isn't tied to the bin spacing of a
    // transform of this length.
    auto power = [&](double f) {
        double re = 0.0, im = 0.0;
        const double w = 2.0 * M_PI * f / rate;
        for (int64_t i = 0; i < length; ++i) {
            const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / (length - 1));
            const double v = hann * x[static_cast<size_t>(from + i)];
            re += v * std::cos(w * i);
            im -= v * std::sin(w * i);
        }
        return re * re + im * im;
    };
    double best = 0.0, bestF = 0.0;
    const double step = 0.5;
    for (double f = 0.8 * guess; f <= 1.25 * guess; f += step) {
        const double p = power(f);
        if (p > best) {
            best = p;
            bestF = f;
        }
    }
    if (best <= 0.0) return 0.0;
    // Fits the parabola to log power; 1e-30 keeps the logarithm finite when a neighbour is zero.
    // With logs 1, 3, 2 the curvature d is -3 and the peak moves up by 0.083 Hz.
    const double a = std::log(power(bestF - step) + 1e-30), b = std::log(best), c = std::log(power(bestF + step) + 1e-30);
    const double d = a - 2.0 * b + c;
    return d < 0.0 ? bestF + step * 0.5 * (a - c) / d : bestF;
}

// Averages over the samples actually present: from = -10 with length 30 uses samples 0 to 19. The
// squares are formed in double because those of 24-bit samples overflow 32 bits.
double Rms(const std::vector<int32_t>& x, int64_t from, int64_t length) {
    double s = 0.0;
    int64_t n = 0;
    for (int64_t i = std::max<int64_t>(from, 0); i < from + length && i < static_cast<int64_t>(x.size()); ++i, ++n)
        s += static_cast<double>(x[static_cast<size_t>(i)]) * x[static_cast<size_t>(i)];
    return n > 0 ? std::sqrt(s / n) : 0.0;
}

double Rms(const std::vector<double>& x, int64_t from, int64_t length) {
    double s = 0.0;
    int64_t n = 0;
    for (int64_t i = std::max<int64_t>(from, 0); i < from + length && i < static_cast<int64_t>(x.size()); ++i, ++n)
        s += x[static_cast<size_t>(i)] * x[static_cast<size_t>(i)];
    return n > 0 ? std::sqrt(s / n) : 0.0;
}

// 151 Hz against 150 Hz gives about 11.5. The 0 that MeasureF0 returns for silence becomes minus
// infinity, which fails a tolerance check.
double Cents(double f, double reference) { return 1200.0 * std::log2(f / reference); }

void AnalyseFrame(const std::vector<double>& x, int64_t centre, int windowLength, CRealFFT4& fft,
                  std::vector<float>& spectrum, std::vector<float>& magnitudes) {
    const int n = fft.GetSize();
    spectrum.assign(static_cast<size_t>(n), 0.0f);
    magnitudes.assign(static_cast<size_t>(n), 0.0f);
    const int half = windowLength / 2;
    std::vector<double> w(static_cast<size_t>(windowLength));
    double sum = 0.0;
    for (int i = 0; i < windowLength; ++i) {
        const double t = static_cast<double>(i) / (windowLength - 1);
        w[static_cast<size_t>(i)] = 0.42323 - 0.49755 * std::cos(2 * M_PI * t) + 0.07922 * std::cos(4 * M_PI * t);
        sum += w[static_cast<size_t>(i)];
    }
    auto at = [&](int64_t i) { return (i >= 0 && i < static_cast<int64_t>(x.size())) ? x[static_cast<size_t>(i)] : 0.0; };
    // Time zero goes to index 0 and negative offsets wrap to the end: with n = 4096 and 1543
    // points, i = -771 lands at 3325. An even windowLength would index one past the window, and
    // one above n would make the two halves overlap.
    for (int i = -half; i <= half; ++i) {
        const double v = at(centre + i) * w[static_cast<size_t>(i + half)] / sum;
        spectrum[static_cast<size_t>(i >= 0 ? i : n + i)] = static_cast<float>(v);
    }
    fft.do_fft(spectrum.data());
    CRealFFT4::GetSpectrum(n / 2, spectrum.data(), magnitudes.data());
}

std::vector<double> Sinusoids(const std::vector<Partial>& partials, double rate, int64_t count) {
    std::vector<double> x(static_cast<size_t>(count), 0.0);
    for (const Partial& p : partials) {
        double phase = 0.0;
        for (int64_t i = 0; i < count; ++i) {
            const double t = i / rate;
            if (t < p.on || t >= p.off) continue;
            // Capping the end at the signal's length lets a partial with the default off still
            // glide all the way to f1.
            const double span = std::min(p.off, count / rate) - p.on;
            const double f = p.f0 + (p.f1 - p.f0) * (span > 0 ? (t - p.on) / span : 0.0);
            // Summing the phase sample by sample keeps it continuous while the frequency glides.
            phase += 2 * M_PI * f / rate;
            // 5 ms raised-cosine ramps at the ends keep on and off from splattering.
            const double edge = std::min(t - p.on, p.off - t) / 0.005;
            // The ramp is 0.5 at 2.5 ms from either end. It uses the uncapped off, so a partial
            // outlasting the signal isn't faded at the end.
            const double ramp = edge >= 1.0 ? 1.0 : 0.5 - 0.5 * std::cos(M_PI * edge);
            x[static_cast<size_t>(i)] += ramp * p.amplitude * std::cos(phase);
        }
    }
    return x;
}

}  // namespace hmtest

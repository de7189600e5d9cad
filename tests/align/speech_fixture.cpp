/*
 * Builds synthetic speech whose timing is known exactly and scores alignment paths against it.
 * MakeScript draws the words, GuideTiming and DubTiming place them on two time lines, and Render
 * turns script plus timing into samples, which Analyse feeds to the filter bank. MapGuideToDub
 * derives the true time map from the same two Timing values, and MeasurePath and BoundaryErrorsMs
 * compare a path with it. Edits by ShiftFrom or InsertBreath must therefore come before Render, or
 * the map describes different audio. Random values come from seeded generators local to each
 * function, so no state passes between calls.
 */
#include "align/speech_fixture.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "analysis/CFilterFile.h"
#include "analysis/FilterBank.h"
#include "lists/PathFile.h"

namespace alignfix {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kFullScale = 8388608.0;

// First three formants (Hz) of five vowels.
constexpr double kFormants[5][3] = {
    {750, 1200, 2600}, {450, 1900, 2700}, {300, 2300, 3000}, {500, 900, 2500}, {350, 800, 2300}};

// Sums three resonance curves, each reaching its weight at the formant and half of it one
// bandwidth away: for vowel 0 at 840 Hz the first term has x = (840 - 750) / 90 = 1 and adds 0.5.
// `vowel` indexes kFormants unchecked, so it must be 0..4.
double FormantGain(int vowel, double f) {
    double g = 0.0;
    const double bandwidth[3] = {90, 120, 180};
    const double weight[3] = {1.0, 0.6, 0.35};
    for (int i = 0; i < 3; ++i) {
        const double x = (f - kFormants[vowel][i]) / bandwidth[i];
        g += weight[i] / (1.0 + x * x);
    }
    return g + 0.02;  // a little energy everywhere
}

}  // namespace

std::vector<Word> MakeScript(int words, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> syllableCount(1, 3), vowel(0, 4);
    std::uniform_real_distribution<double> f0(105.0, 175.0), glide(-25.0, 15.0), unit(0.0, 1.0);
    std::vector<Word> script(static_cast<size_t>(words));
    for (Word& w : script) {
        const int n = syllableCount(rng);
        double total = 0.0;
        for (int i = 0; i < n; ++i) {
            Syllable s;
            s.fraction = 0.7 + 0.6 * unit(rng);
            s.f0Start = f0(rng);
            s.f0End = s.f0Start + glide(rng);
            s.vowel = vowel(rng);
            // The second draw happens only when a burst is chosen, so syllables use differing
            // numbers of random values. Adding or reordering draws changes the scripts that
            // existing seeds produce.
            s.burst = unit(rng) < 0.5 ? 0.3 + 0.5 * unit(rng) : 0.0;
            total += s.fraction;
            w.syllables.push_back(s);
        }
        // The raw shares of 0.7..1.3 are scaled to sum to 1, because Render lays the syllables end
        // to end across the word: 0.8 and 1.2 become 0.4 and 0.6.
        for (Syllable& s : w.syllables) s.fraction /= total;
    }
    return script;
}

Timing GuideTiming(const std::vector<Word>& script, double leadIn, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Timing t;
    double at = leadIn;
    for (const Word& w : script) {
        // One syllable lasts 0.28..0.43 s, three last 0.64..0.79 s.
        const double duration = 0.18 * static_cast<double>(w.syllables.size()) + 0.1 + 0.15 * unit(rng);
        t.start.push_back(at);
        t.duration.push_back(duration);
        at += duration + 0.2 + 0.4 * unit(rng);
    }
    // `at` already includes a pause after the last word, so the recording runs on for 0.5..0.9 s
    // after it.
    t.total = at + 0.3;
    t.gain = 1.0;
    t.noiseRms = 0.0005;
    t.noiseSeed = seed + 17;
    return t;
}

// Both factor lists must be non-empty, since they are indexed modulo their size. Breaths and voice
// scales are not taken over from the Guide; the result has the defaults.
Timing DubTiming(const Timing& guide, double leadIn, const std::vector<double>& factors,
                 const std::vector<double>& pauseFactors, double tail) {
    Timing t;
    double at = leadIn;
    const size_t n = guide.start.size();
    for (size_t i = 0; i < n; ++i) {
        const double duration = guide.duration[i] * factors[i % factors.size()];
        t.start.push_back(at);
        t.duration.push_back(duration);
        if (i + 1 < n) {
            // A Guide word at 0.5 s lasting 0.4 s with the next at 1.2 s leaves a pause of 0.3 s.
            // With factors 1.5 and 0.5 and a lead-in of 0.2 s, the next Dub word starts at 0.2 +
            // 0.6 + 0.15 = 0.95 s.
            const double pause = guide.start[i + 1] - guide.start[i] - guide.duration[i];
            at += duration + pause * pauseFactors[i % pauseFactors.size()];
        } else {
            at += duration;
        }
    }
    t.total = at + tail;
    t.gain = 0.6;
    t.noiseRms = 0.0008;
    t.noiseSeed = guide.noiseSeed + 101;
    return t;
}

std::vector<int> Render(const std::vector<Word>& script, const Timing& timing, int rate) {
    const size_t count = static_cast<size_t>(timing.total * rate);
    std::vector<double> out(count, 0.0);
    // One generator serves the onset bursts, then the breaths, then the background, so adding a
    // breath also changes the background noise drawn after it.
    std::mt19937 rng(timing.noiseSeed);
    std::normal_distribution<double> gauss(0.0, 1.0);

    for (size_t w = 0; w < script.size() && w < timing.start.size(); ++w) {
        const double start = timing.start[w];
        const double duration = timing.duration[w];
        const size_t first = static_cast<size_t>(start * rate);
        const size_t length = static_cast<size_t>(duration * rate);
        // Running phase of each harmonic, kept across the syllables of a word. Adding up
        // per-sample steps keeps the wave continuous while f0 glides or jumps to the next
        // syllable's pitch.
        std::vector<double> phase(64, 0.0);
        double sylStart = 0.0;
        for (const Syllable& s : script[w].syllables) {
            const double sylLength = s.fraction * duration;
            const size_t a = first + static_cast<size_t>(sylStart * rate);
            const size_t b = std::min(first + length, first + static_cast<size_t>((sylStart + sylLength) * rate));
            for (size_t n = a; n < b && n < count; ++n) {
                const double u = static_cast<double>(n - a) / static_cast<double>(std::max<size_t>(1, b - a));
                // Attack over the first 15 %, release over the last 25 % of the syllable.
                double env = 1.0;
                if (u < 0.15) env = std::sin(0.5 * kPi * u / 0.15);
                if (u > 0.75) env = std::cos(0.5 * kPi * (u - 0.75) / 0.25);
                env *= env;
                const double f0 = (s.f0Start + (s.f0End - s.f0Start) * u) * timing.f0Scale;
                double v = 0.0;
                for (int h = 1; h < 64; ++h) {
                    const double f = h * f0;
                    if (f > 4800.0) break;
                    phase[static_cast<size_t>(h)] += 2.0 * kPi * f / rate;
                    // Dividing by formantScale moves the resonances without touching the pitch: at
                    // 1.1 the 750 Hz formant appears at 825 Hz.
                    v += FormantGain(s.vowel, f / timing.formantScale) * std::sin(phase[static_cast<size_t>(h)]) / std::sqrt(h);
                }
                double burst = 0.0;
                // The burst is added outside `env`, which starts at zero and would mute it at the
                // onset.
                if (s.burst > 0.0 && u < 0.12) burst = s.burst * gauss(rng) * (1.0 - u / 0.12);
                out[n] += 0.07 * (v * env + burst) * timing.gain;
            }
            sylStart += sylLength;
        }
    }
    // Breaths: noise through a gentle band-pass (two one-pole sections), a sin^2 envelope.
    for (size_t b = 0; b < timing.breathStart.size(); ++b) {
        const size_t first = static_cast<size_t>(timing.breathStart[b] * rate);
        const size_t length = static_cast<size_t>(timing.breathDuration[b] * rate);
        double low = 0.0, high = 0.0, previous = 0.0;
        const double aLow = std::exp(-2.0 * kPi * 3500.0 / rate), aHigh = std::exp(-2.0 * kPi * 500.0 / rate);
        for (size_t n = 0; n < length && first + n < count; ++n) {
            const double x = gauss(rng);
            low = (1.0 - aLow) * x + aLow * low;          // below about 3.5 kHz
            high = aHigh * (high + low - previous);       // above about 500 Hz
            previous = low;
            const double env = std::sin(kPi * static_cast<double>(n) / static_cast<double>(length));
            out[first + n] += 4.0 * timing.breathLevel * high * env * env * timing.gain;
        }
    }
    std::vector<int> samples(count);
    for (size_t n = 0; n < count; ++n) {
        const double x = (out[n] + timing.noiseRms * gauss(rng)) * kFullScale;
        // The upper limit is one below full scale because a signed 24-bit sample ends at 8388607.
        samples[n] = static_cast<int>(std::clamp(x, -kFullScale, kFullScale - 1.0));
    }
    return samples;
}

void ShiftFrom(Timing& timing, size_t word, double seconds) {
    // Breaths in the pause before the word move with it.
    const double after = word == 0 ? -1e9 : timing.start[word - 1] + timing.duration[word - 1];
    // For word 0 `after` lies far below any real time, so every breath moves. Otherwise those from
    // the previous word's end onward move, including breaths before later words.
    for (size_t b = 0; b < timing.breathStart.size(); ++b)
        if (timing.breathStart[b] >= after) timing.breathStart[b] += seconds;
    for (size_t i = word; i < timing.start.size(); ++i) timing.start[i] += seconds;
    timing.total += seconds;
}

void InsertBreath(Timing& timing, size_t word, double duration, double gap) {
    // Shift first, then add the breath, or it would be moved too. With a word at 2.0 s, duration
    // 0.3 and gap 0.1, the word moves to 2.4 s and the breath fills 2.0..2.3 s.
    ShiftFrom(timing, word, duration + gap);
    timing.breathStart.push_back(timing.start[word] - gap - duration);
    timing.breathDuration.push_back(duration);
}

void AddRoom(std::vector<int>& samples, int rate, double rt60, double wet, double humHz, double humLevel,
             double noiseRms, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    // A sparse late-reverberation tail: random taps on an exponential decay over rt60.
    const size_t taps = 400;
    const double tailLength = rt60 * rate;
    std::uniform_real_distribution<double> where(0.005 * rate, tailLength);
    std::vector<std::pair<size_t, double>> response;
    double energy = 0.0;
    for (size_t i = 0; i < taps; ++i) {
        const double at = where(rng);
        // The decay reaches 10^-3, which is -60 dB, at rt60; halfway there it is 10^-1.5, about
        // 0.032. The range of `where` needs rt60 to be at least 0.005 s.
        const double gain = gauss(rng) * std::pow(10.0, -3.0 * at / tailLength);
        response.emplace_back(static_cast<size_t>(at), gain);
        energy += gain * gain;
    }
    // Scaling by the root of the summed squares makes the tail's strength depend on `wet` and not
    // on the random gains drawn.
    const double norm = wet / std::sqrt(std::max(energy, 1e-12));
    // The taps read the dry input from `samples` while adding into this copy; working in place
    // would feed echoes back into themselves.
    std::vector<double> out(samples.begin(), samples.end());
    for (const auto& tap : response)
        for (size_t n = tap.first; n < samples.size(); ++n) out[n] += norm * tap.second * samples[n - tap.first];
    for (size_t n = 0; n < out.size(); ++n) {
        const double t = static_cast<double>(n) / rate;
        const double hum = humLevel * (std::sin(2.0 * kPi * humHz * t) + 0.5 * std::sin(6.0 * kPi * humHz * t));
        const double x = out[n] + (hum + noiseRms * gauss(rng)) * kFullScale;
        samples[n] = static_cast<int>(std::clamp(x, -kFullScale, kFullScale - 1.0));
    }
}

double MapGuideToDub(const Timing& guide, const Timing& dub, double t) {
    const size_t n = guide.start.size();
    // Anchor points: word starts and ends in both timings, plus both ends of the recordings.
    std::vector<double> g{0.0}, d{dub.start.empty() ? 0.0 : dub.start[0] - guide.start[0]};
    // The lead-in is mapped at slope one. If the Dub starts earlier, the anchor moves to where Dub
    // time is zero: starts of 0.5 and 0.3 s give g = 0.2, d = 0. Guide times before that map to
    // negative Dub times.
    if (d[0] < 0) {
        g[0] = -d[0];
        d[0] = 0.0;
    }
    for (size_t i = 0; i < n; ++i) {
        g.push_back(guide.start[i]);
        d.push_back(dub.start[i]);
        g.push_back(guide.start[i] + guide.duration[i]);
        d.push_back(dub.start[i] + dub.duration[i]);
    }
    if (t <= g.front()) return d.front() + (t - g.front());
    // Earlier tests guarantee t > g[i - 1] here, so a segment of zero width is never chosen and
    // the division is by a positive length.
    for (size_t i = 1; i < g.size(); ++i)
        if (t <= g[i]) return d[i - 1] + (t - g[i - 1]) * (d[i] - d[i - 1]) / (g[i] - g[i - 1]);
    return d.back() + (t - g.back());
}

bool InsideWord(const Timing& timing, double t, double margin) {
    for (size_t i = 0; i < timing.start.size(); ++i)
        if (t >= timing.start[i] + margin && t < timing.start[i] + timing.duration[i] - margin) return true;
    return false;
}

int32_t Analyse(const std::vector<int>& samples, int rate, CFilterFile* store) {
    CFilterAnalysis analysis;
    int32_t status = analysis.Prepare(rate, store);
    if (status != 0) return status;
    const size_t hop = static_cast<size_t>(analysis.m_nFrameStep);
    std::vector<int> block(hop);
    // The last block is padded with zeros, so a partial hop still yields a frame. The first
    // non-zero status ends the loop, and Release still runs.
    for (size_t at = 0; at < samples.size() && status == 0; at += hop) {
        const size_t n = std::min(hop, samples.size() - at);
        std::fill(block.begin(), block.end(), 0);
        std::copy(samples.begin() + static_cast<long>(at), samples.begin() + static_cast<long>(at + n), block.begin());
        status = analysis.AnalyseBlock(block.data(), store);
    }
    analysis.Release();
    return status;
}

PathErrors MeasurePath(const std::vector<int>& path, const Timing& guide, const Timing& dub, int guideFrames) {
    PathErrors e;
    auto errorAt = [&](int k) {
        // Frames are 10 ms long and judged at their centre. Path entries count from 1 and may be
        // negative, hence the abs and the -1; errors here are in whole frames.
        const double t = (k + 0.5) / 100.0;
        const double expected = std::floor(MapGuideToDub(guide, dub, t) * 100.0);
        const double actual = std::abs(path[static_cast<size_t>(k)]) - 1;
        return std::abs(actual - expected);
    };
    std::vector<double> errors;
    const int frames = std::min<int>(guideFrames, static_cast<int>(path.size()));
    for (int k = 0; k < frames; ++k)
        if (InsideWord(guide, (k + 0.5) / 100.0, 0.0)) errors.push_back(errorAt(k));
    for (size_t i = 0; i < guide.start.size(); ++i) {
        // First and last frames whose centres lie in the word: 1.234..1.5 s gives 123 (centre
        // 1.235) and 149 (centre 1.495).
        const int first = static_cast<int>(std::ceil(guide.start[i] * 100.0 - 0.5));
        const int last = static_cast<int>(std::floor((guide.start[i] + guide.duration[i]) * 100.0 - 0.5));
        for (int k : {first, last})
            if (k >= 0 && k < frames) e.worstBoundary = std::max(e.worstBoundary, errorAt(k));
    }
    e.voicedFrames = static_cast<int>(errors.size());
    // Without voiced frames the median, p95 and worst stay 0, though worstBoundary may already be
    // set.
    if (errors.empty()) return e;
    std::sort(errors.begin(), errors.end());
    e.median = errors[errors.size() / 2];
    e.p95 = errors[std::min(errors.size() - 1, static_cast<size_t>(0.95 * static_cast<double>(errors.size())))];
    e.worst = errors.back();
    return e;
}

std::vector<double> BoundaryErrorsMs(const std::vector<int>& path, const Timing& guide, const Timing& dub,
                                     int guideFrames) {
    std::vector<double> errors;
    const int frames = std::min<int>(guideFrames, static_cast<int>(path.size()));
    for (size_t i = 0; i < guide.start.size(); ++i) {
        for (double t : {guide.start[i], guide.start[i] + guide.duration[i]}) {
            // Takes the frame containing the boundary, held within the path. At least one frame is
            // required, as the clamp needs an upper limit of 0 or more.
            const int k = std::clamp(static_cast<int>(std::floor(t * 100.0)), 0, frames - 1);
            const double expected = MapGuideToDub(guide, dub, (k + 0.5) / 100.0) * 100.0;
            // Adding 0.5 gives the Dub frame's centre, compared with an unrounded expectation:
            // entry 124 means 123.5, and against 121.3 the error is 2.2 frames, or 22 ms.
            const double actual = std::abs(path[static_cast<size_t>(k)]) - 1 + 0.5;
            errors.push_back(std::abs(actual - expected) * 10.0);
        }
    }
    return errors;
}

BoundaryFigures SummariseBoundaries(std::vector<double> errors) {
    BoundaryFigures f;
    f.count = static_cast<int>(errors.size());
    if (errors.empty()) return f;
    std::sort(errors.begin(), errors.end());
    const size_t n = errors.size();
    f.median = errors[n / 2];
    // Nearest rank: 100 errors give index 94, where MeasurePath would take index 95.
    f.p95 = errors[std::min(n - 1, static_cast<size_t>(std::ceil(0.95 * static_cast<double>(n))) - 1)];
    f.worst = errors.back();
    for (double e : errors) {
        // Counts first, turned into percentages below. The small allowance keeps an error of 20 ms
        // inside the limit despite rounding.
        f.within20 += e <= 20.0 + 1e-9;
        f.within50 += e <= 50.0 + 1e-9;
    }
    f.within20 = 100.0 * f.within20 / static_cast<double>(n);
    f.within50 = 100.0 * f.within50 / static_cast<double>(n);
    return f;
}

std::vector<int> PathEntries(const CPathFile& path) {
    std::vector<int> v(static_cast<size_t>(path.GetEntries()));
    if (!v.empty()) path.Read(0, path.GetEntries(), v.data());
    return v;
}

}  // namespace alignfix

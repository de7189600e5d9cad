#include "timemod/OutputPlacement.h"

#include <emmintrin.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/CodeException.h"
#include "fileio/CWaveFile.h"
#include "core/Units.h"
#include "platform/FileSystem.h"

namespace {

constexpr int kBlockFrames = 16384;

// The channels after the first are made on a thread of their own unless this is off.
std::atomic<bool> gOutputThreads{true};

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

struct WaveCloser {
    void operator()(CAudioFile* f) const {
        if (f) {
            f->Close(false);
            delete f;
        }
    }
};
using WavePtr = std::unique_ptr<CAudioFile, WaveCloser>;

// Fades at the ends of the covered selection, and the room tone's source length.
constexpr double kFadeSeconds = 0.010;
constexpr double kRoomToneSeconds = 0.25;
// The room tone is looked for in the Aligned audio's last seconds: the Dub's end, after its last word.
constexpr double kRoomToneSearchSeconds = 4.0;

// std::lround (halves away from zero) without the library call for the values a block holds:
// below 2^31 the truncated value is exact, and so is the difference from it (both have the same
// sign and differ by less than one), so the comparison with one half decides as lround does.
// Anything else (NaN, huge values) goes to std::lround itself.
inline long RoundHalfAway(double v) {
    if (!(std::fabs(v) < 2147483648.0)) return std::lround(v);
    long i = static_cast<long>(v);
    const double rest = v - static_cast<double>(i);
    if (rest >= 0.5) ++i;
    else if (rest <= -0.5) --i;
    return i;
}

int32_t Clip24(double v) {
    return static_cast<int32_t>(std::clamp(RoundHalfAway(v), static_cast<long>(ds::kMin24), static_cast<long>(ds::kMax24)));
}

// An endless stretch of room tone made from a short recording of it: segments of varying length
// (half the source up to all of it) starting at varying places, each blended into the next with
// an equal-power crossfade (the segments are uncorrelated noise, so the level stays put).  The
// choices depend only on the seed and the source length, so every channel built with the same
// seed from sources of the same length is cut at the same places.
class RoomToneFill {
public:
    RoomToneFill(std::vector<int> tone, long fade, uint32_t seed) : m_tone(std::move(tone)), m_seed(seed) {
        const long n = static_cast<long>(m_tone.size());
        m_fade = std::min(fade, n / 4);
        if (m_fade < 1) return;  // too short to cut: Next() loops it
        // The crossfade's gains, the same for every join.
        m_out.resize(size_t(m_fade));
        m_in.resize(size_t(m_fade));
        for (long k = 0; k < m_fade; ++k) {
            const double theta = (static_cast<double>(k) + 0.5) / static_cast<double>(m_fade) * (M_PI / 2);
            m_out[size_t(k)] = std::cos(theta);
            m_in[size_t(k)] = std::sin(theta);
        }
        m_pos = 0;
        m_end = n;
        ChooseNext();
    }

    int32_t Next() {
        const long n = static_cast<long>(m_tone.size());
        if (n == 0) return 0;
        if (m_fade < 1) return m_tone[static_cast<size_t>(m_pos++ % n)];
        const long k = m_pos - (m_end - m_fade);
        if (k < 0) return m_tone[static_cast<size_t>(m_pos++)];
        // Inside the crossfade into the next segment.
        const double v = m_tone[static_cast<size_t>(m_pos)] * m_out[static_cast<size_t>(k)] +
                         m_tone[static_cast<size_t>(m_nextStart + k)] * m_in[static_cast<size_t>(k)];
        ++m_pos;
        if (m_pos == m_end) {
            m_pos = m_nextStart + m_fade;
            m_end = m_nextStart + m_nextLength;
            ChooseNext();
        }
        return Clip24(v);
    }

    // The next `n` samples, as `n` calls of Next() give them: the stretches outside the
    // crossfades are copied whole.
    void Take(int* out, long n) {
        while (n > 0) {
            const long plainEnd = m_end - m_fade;
            if (m_fade >= 1 && m_pos < plainEnd) {
                const long span = std::min(n, plainEnd - m_pos);
                std::memcpy(out, m_tone.data() + m_pos, size_t(span) * sizeof(int));
                m_pos += span;
                out += span;
                n -= span;
            } else {
                *out++ = Next();
                --n;
            }
        }
    }

private:
    uint32_t Random() {
        m_seed = m_seed * 1664525u + 1013904223u;
        return m_seed >> 8;
    }
    void ChooseNext() {
        const long n = static_cast<long>(m_tone.size());
        const long shortest = std::max(n / 2, 2 * m_fade + 1);
        m_nextLength = shortest + static_cast<long>(Random() % static_cast<uint32_t>(n - shortest + 1));
        m_nextStart = static_cast<long>(Random() % static_cast<uint32_t>(n - m_nextLength + 1));
    }

    std::vector<int> m_tone;
    std::vector<double> m_out, m_in;  // cos and sin of the crossfade's angle, per sample
    uint32_t m_seed;
    long m_fade = 0;
    long m_pos = 0;
    long m_end = 0;
    long m_nextStart = 0;
    long m_nextLength = 0;
};

// The quietest stretch of `length` samples (10 ms steps, not digital silence unless everything
// is) among the last `search` samples of channel 0 of the Aligned audio; returns its start.
bool FindRoomTone(CAudioFile* aligned, int64_t alignedLength, int64_t length, int64_t search, int step,
                  int64_t* start) {
    const int64_t from = std::max<int64_t>(0, alignedLength - search);
    std::vector<int> x(static_cast<size_t>(alignedLength - from));
    int got = 0;
    if (!x.empty() && (aligned->Read(0, long(from), int(x.size()), x.data(), &got, 0) != 0 || got != int(x.size())))
        return false;
    std::vector<double> energy(x.size() + 1, 0.0);
    for (size_t i = 0; i < x.size(); ++i) energy[i + 1] = energy[i] + double(x[i]) * double(x[i]);
    double best = -1.0;
    int64_t bestAt = from;
    for (int64_t a = 0; a + length <= int64_t(x.size()); a += step) {
        const double e = energy[size_t(a + length)] - energy[size_t(a)];
        if (e > 0.0 && (best < 0.0 || e < best)) {
            best = e;
            bestAt = from + a;
        }
    }
    *start = bestAt;
    return true;
}

// The smallest and largest of v[0..n), and 0 (where SampleEncoder::PutBlock starts them); four
// lanes at a time.
void MinMaxWithZero(const int* v, int n, int32_t* lo, int32_t* hi) {
    __m128i l = _mm_setzero_si128(), h = _mm_setzero_si128();
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
        const __m128i below = _mm_cmplt_epi32(x, l);
        l = _mm_or_si128(_mm_and_si128(below, x), _mm_andnot_si128(below, l));
        const __m128i above = _mm_cmpgt_epi32(x, h);
        h = _mm_or_si128(_mm_and_si128(above, x), _mm_andnot_si128(above, h));
    }
    alignas(16) int32_t ls[4], hs[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(ls), l);
    _mm_store_si128(reinterpret_cast<__m128i*>(hs), h);
    int32_t a = std::min({ls[0], ls[1], ls[2], ls[3]}), b = std::max({hs[0], hs[1], hs[2], hs[3]});
    for (; i < n; ++i) {
        a = std::min(a, v[i]);
        b = std::max(b, v[i]);
    }
    *lo = a;
    *hi = b;
}

// Turns samples on the 24-bit scale into the output's stored bytes: 24-bit as they are, 16-bit
// with triangular dither (a fixed seed, so a run is repeatable), float with the output's gain.
class SampleEncoder {
public:
    SampleEncoder(const OutputFormat& format, int bytes)
        : m_float(format.isFloat), m_bytes(bytes), m_gain(format.gain),
          m_plain24(!format.isFloat && bytes == 3 && format.gain == 1.0) {}

    void Put(int32_t v24, unsigned char* out) {
        if (m_plain24 && v24 >= ds::kMin24 && v24 <= ds::kMax24) {
            // 24-bit at unit gain: the sample is stored as it is (what rounding it would give),
            // and the peak kept as a whole number (its scaling by 2^-23 is exact).
            const uint32_t magnitude = uint32_t(v24 < 0 ? -int64_t(v24) : int64_t(v24));
            m_peakMagnitude = std::max(m_peakMagnitude, magnitude);
            const uint32_t u = uint32_t(v24);
            out[0] = uint8_t(u);
            out[1] = uint8_t(u >> 8);
            out[2] = uint8_t(u >> 16);
            return;
        }
        if (m_float) {
            const float f = float(double(v24) / 8388608.0 * m_gain);
            m_peak = std::max(m_peak, double(std::fabs(f)));
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            for (int i = 0; i < 4; ++i) out[i] = uint8_t(bits >> (8 * i));
            return;
        }
        double v = double(v24) * m_gain;
        if (m_bytes == 2) v = v / 256.0 + Dither();
        const double full = m_bytes == 2 ? 32768.0 : 8388608.0;
        m_peak = std::max(m_peak, std::fabs(v) / full);
        long q = std::lround(v);
        if (q > long(full) - 1 || q < -long(full)) {
            // A dithered 16-bit sample at the very top is not a clip of the audio.
            if (std::fabs(v) > full + 1.0) ++m_clipped;
            q = std::clamp(q, -long(full), long(full) - 1);
        }
        const uint32_t u = uint32_t(int32_t(q));
        for (int i = 0; i < m_bytes; ++i) out[i] = uint8_t(u >> (8 * i));
    }
    // `n` samples into frames `stride` bytes apart.
    void PutBlock(const int* v, int n, unsigned char* out, size_t stride) {
        if (!m_plain24) {
            for (int i = 0; i < n; ++i) Put(v[i], out + size_t(i) * stride);
            return;
        }
        // The block's extremes first (a loop without branches): the largest magnitude is the
        // larger of theirs, and a block inside the 24-bit range is stored without a test per sample.
        int32_t lo = 0, hi = 0;
        MinMaxWithZero(v, n, &lo, &hi);
        if (lo < ds::kMin24 || hi > ds::kMax24) {
            for (int i = 0; i < n; ++i) Put(v[i], out + size_t(i) * stride);
            return;
        }
        m_peakMagnitude = std::max({m_peakMagnitude, uint32_t(-int64_t(lo)), uint32_t(hi)});
        if (stride == 3 && n > 0 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
            // One channel: each sample's four low bytes, the fourth overwritten by the next
            // sample's first (the last sample: three bytes).
            for (int i = 0; i + 1 < n; ++i) {
                const uint32_t u = uint32_t(v[i]);
                std::memcpy(out + size_t(i) * 3, &u, 4);
            }
            const uint32_t u = uint32_t(v[n - 1]);
            unsigned char* o = out + size_t(n - 1) * 3;
            o[0] = uint8_t(u);
            o[1] = uint8_t(u >> 8);
            o[2] = uint8_t(u >> 16);
            return;
        }
        for (int i = 0; i < n; ++i) {
            const uint32_t u = uint32_t(v[i]);
            unsigned char* o = out + size_t(i) * stride;
            o[0] = uint8_t(u);
            o[1] = uint8_t(u >> 8);
            o[2] = uint8_t(u >> 16);
        }
    }
    int64_t Clipped() const { return m_clipped; }
    double Peak() const { return std::max(m_peak, double(m_peakMagnitude) / 8388608.0); }
    // 24-bit at unit gain, where a sample in range is stored as it is.
    bool Plain24() const { return m_plain24; }
    // A block of such samples, all between lo <= 0 and hi >= 0 and in range, that the caller
    // stored itself: what PutBlock would have noted of it.
    void NotePlain24Block(int32_t lo, int32_t hi) {
        m_peakMagnitude = std::max({m_peakMagnitude, uint32_t(-int64_t(lo)), uint32_t(hi)});
    }

private:
    // The sum of two uniform values in -0.5..0.5: triangular dither of one 16-bit step.
    double Dither() {
        auto uniform = [this] {
            m_seed = m_seed * 1664525u + 1013904223u;
            return double(m_seed >> 8) / double(1u << 24) - 0.5;
        };
        return uniform() + uniform();
    }

    bool m_float;
    int m_bytes;
    double m_gain;
    bool m_plain24;
    uint32_t m_peakMagnitude = 0;
    uint32_t m_seed = 0x1234567u;
    int64_t m_clipped = 0;
    double m_peak = 0.0;
};

}  // namespace

OutputPlacement PlaceOnGuideTimeline(int64_t alignedStart, int64_t guideFrames, int64_t guideSelectionEnd,
                                     int guideRate, int dubRate, bool keepTail) {
    const double ratio = double(dubRate) / double(guideRate);
    OutputPlacement placement;
    placement.lead = alignedStart;
    placement.minimumLength = std::llround(double(guideFrames) * ratio);
    // The Aligned audio covers the Guide selection exactly (room tone where the Dub ends early);
    // the Dub's tail past the selection's end stays only when asked for.
    placement.selectionLength = std::max<int64_t>(0, std::llround(double(guideSelectionEnd) * ratio) - placement.lead);
    placement.keepTail = keepTail;
    return placement;
}

OutputPlacement PlaceOnGuideSelection(int64_t alignedStart, int64_t guideSelectionStart, int64_t guideSelectionEnd,
                                      int guideRate, int dubRate, bool keepTail) {
    const double ratio = double(dubRate) / double(guideRate);
    const int64_t origin = std::llround(double(guideSelectionStart) * ratio);
    const int64_t end = std::llround(double(guideSelectionEnd) * ratio);
    OutputPlacement placement;
    placement.lead = alignedStart - origin;
    if (placement.lead < 0) {
        placement.skip = -placement.lead;
        placement.lead = 0;
    }
    placement.minimumLength = std::max<int64_t>(0, end - origin);
    placement.selectionLength = std::max<int64_t>(0, end - std::max(alignedStart, origin));
    placement.keepTail = keepTail;
    return placement;
}

namespace {

// Where the Aligned audio lies in the output and how its ends are treated, in output samples.
struct Layout {
    int64_t alignedLength = -1;  // samples of the shortest Aligned file
    int64_t lead = 0;            // silence before the Aligned audio
    int64_t covered = 0;         // time line the Aligned audio covers (from `lead`)
    bool cut = false;            // the Aligned audio runs past the selection and is cut there
    bool fill = false;           // the Aligned audio ends before the selection: room tone after it
    int64_t fade = 1;            // length of the fades
    int64_t total = 0;           // the output's length
    int64_t fillStart = 0;       // covered position where the room tone fades in
    int64_t fadeOutFrom = 0;     // covered position where the fade-out at the selection's end starts
    int64_t audioEnd = 0;        // Aligned samples placed
    int64_t skip = 0;            // Aligned samples before the output's start, not placed
    int64_t fileLength = 0;      // samples of the shortest Aligned file, skipped ones included

    // Gain of the fade-out that ends a cut or filled selection, at covered position a.
    double FadeOut(int64_t a) const {
        if (!(cut || fill) || a < fadeOutFrom) return 1.0;
        return 0.5 + 0.5 * std::cos(M_PI * (double(a - fadeOutFrom) + 0.5) / double(fade));
    }
};

// Step 1: every Aligned file open, and the length they all have.
bool OpenAlignedFiles(const std::vector<std::string>& alignedFiles, std::vector<WavePtr>& inputs,
                      int64_t& alignedLength, std::string& error) {
    if (alignedFiles.empty()) {
        error = "the plug-in reported no Aligned audio";
        return false;
    }
    alignedLength = -1;
    for (const std::string& path : alignedFiles) {
        WavePtr in(CAudioFile::CreateFromFile(CFileName(path), nullptr, false));
        if (!in) {
            error = "cannot read the Aligned audio " + Quoted(path);
            return false;
        }
        const int64_t n = in->GetSamples();
        alignedLength = alignedLength < 0 ? n : std::min(alignedLength, n);
        inputs.push_back(std::move(in));
    }
    return true;
}

// Step 2: the layout on the time line, from the placement and the Aligned audio's length.
Layout PlanLayout(const OutputPlacement& placement, int64_t fileLength, int sampleRate) {
    Layout l;
    l.fileLength = fileLength;
    l.skip = std::clamp<int64_t>(placement.skip, 0, fileLength);
    const int64_t alignedLength = fileLength - l.skip;
    l.alignedLength = alignedLength;
    l.lead = std::max<int64_t>(0, placement.lead);
    const int64_t selection = placement.selectionLength;
    l.covered = alignedLength;
    if (selection >= 0) {
        l.cut = !placement.keepTail && alignedLength > selection;
        l.fill = alignedLength < selection;
        l.covered = placement.keepTail ? std::max(alignedLength, selection) : selection;
    }
    l.fade = std::max<int64_t>(1, std::llround(kFadeSeconds * sampleRate));
    l.total = std::max(placement.minimumLength, l.lead + l.covered);
    l.fillStart = std::max<int64_t>(0, alignedLength - l.fade);
    l.fadeOutFrom = l.covered - l.fade;
    l.audioEnd = std::min(alignedLength, l.covered);
    return l;
}

// Step 3: the Dub's room tone for the fill, the same stretch of every channel.
bool PrepareRoomTone(const std::vector<WavePtr>& inputs, const std::vector<std::string>& alignedFiles,
                     const Layout& l, int sampleRate, std::vector<RoomToneFill>& tones, std::string& error) {
    if (!l.fill) return true;
    const int64_t toneLength = std::min<int64_t>(l.alignedLength, std::llround(kRoomToneSeconds * sampleRate));
    int64_t toneStart = 0;
    if (toneLength > 0 &&
        !FindRoomTone(inputs[0].get(), l.fileLength, toneLength, std::llround(kRoomToneSearchSeconds * sampleRate),
                      std::max(1, sampleRate / 100), &toneStart)) {
        error = "cannot read the Aligned audio " + Quoted(alignedFiles[0]);
        return false;
    }
    for (size_t c = 0; c < inputs.size(); ++c) {
        std::vector<int> tone(static_cast<size_t>(std::max<int64_t>(toneLength, 0)));
        int got = 0;
        if (!tone.empty() && (inputs[c]->Read(0, long(toneStart), int(tone.size()), tone.data(), &got, 0) != 0 ||
                              got != int(tone.size()))) {
            error = "cannot read the Aligned audio " + Quoted(alignedFiles[c]);
            return false;
        }
        tones.emplace_back(std::move(tone), long(l.fade), 0x2545F491u);
    }
    return true;
}

// Step 4: one channel's block of `n` output samples from time-line sample `pos`: the Aligned
// audio where it lies, then the room tone and the fade-out.  False when the Aligned file fails.
bool MakeBlock(CAudioFile* aligned, RoomToneFill* tone, const Layout& l, int64_t pos, int n, std::vector<int>& block) {
    // The part of this block that the Aligned audio covers; the rest is zero.
    const int64_t a0 = std::max(pos, l.lead);
    const int64_t a1 = std::min(pos + n, l.lead + l.audioEnd);
    if (a1 > a0) {
        std::fill(block.begin(), block.begin() + (a0 - pos), 0);
        std::fill(block.begin() + (a1 - pos), block.begin() + n, 0);
    } else {
        std::fill(block.begin(), block.begin() + n, 0);
    }
    if (a1 > a0) {
        int got = 0;
        const int32_t status =
            aligned->Read(0, long(a0 - l.lead + l.skip), int(a1 - a0), &block[size_t(a0 - pos)], &got, 0);
        if (status != 0 || got != int(a1 - a0)) return false;
    }
    if (!(l.cut || l.fill)) return true;
    // Room tone from fillStart on (blended into the Aligned audio's last `fade` samples), and the
    // fade-out at the end of the selection.  Samples before the first one the fill or the fade-out
    // changes keep their (24-bit) values, so the loop starts there.
    const int64_t touched = l.fill ? std::min(l.fillStart, l.fadeOutFrom) : l.fadeOutFrom;
    const int64_t b0 = std::max({pos, l.lead, l.lead + touched});
    const int64_t b1 = std::min(pos + n, l.lead + l.covered);
    for (int64_t t = b0; t < b1;) {
        const int64_t a = t - l.lead;
        // Past the Aligned audio and before the fade-out, the room tone as it is (its samples are
        // 24-bit already, and a gain of one keeps them).
        if (l.fill && a >= l.alignedLength && a >= l.fillStart && a < l.fadeOutFrom) {
            const int64_t run = std::min(b1, l.lead + l.fadeOutFrom) - t;
            tone->Take(&block[size_t(t - pos)], long(run));
            t += run;
            continue;
        }
        int& out = block[size_t(t - pos)];
        double v = out;
        if (l.fill && a >= l.fillStart) {
            const double toneSample = tone->Next();
            if (a < l.alignedLength) {
                const double theta =
                    (double(a - l.fillStart) + 0.5) / double(l.alignedLength - l.fillStart) * (M_PI / 2);
                v = v * std::cos(theta) + toneSample * std::sin(theta);
            } else {
                v = toneSample;
            }
        }
        out = Clip24(v * l.FadeOut(a));
        ++t;
    }
    return true;
}

// The channels after the first, made on a thread of its own block by block while the calling
// thread makes the first: each channel reads its own Aligned file, has its own room tone and
// encoder and fills its own bytes of the block's frames, so the bytes do not depend on it.
class ChannelHelper {
public:
    using MakeChannel =
        std::function<bool(int channel, int64_t pos, int n, std::vector<int>& block, unsigned char* frames)>;

    ChannelHelper(int channels, MakeChannel make) : m_channels(channels), m_make(std::move(make)) {}
    ~ChannelHelper() { Stop(); }
    ChannelHelper(const ChannelHelper&) = delete;
    ChannelHelper& operator=(const ChannelHelper&) = delete;

    bool Start() {
        try {
            m_thread = std::thread([this] { Work(); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }
    // Starts the block of `n` frames from `pos`, into `frames`.
    void Begin(int64_t pos, int n, unsigned char* frames) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pos = pos;
        m_n = n;
        m_frames = frames;
        ++m_asked;
        m_changed.notify_all();
    }
    // Waits for the block; the first channel that failed (its file could not be read), or -1.
    int Finish() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_done == m_asked; });
        if (m_error) std::rethrow_exception(std::exchange(m_error, nullptr));
        return m_failed;
    }
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
            m_changed.notify_all();
        }
        if (m_thread.joinable()) m_thread.join();
    }

private:
    void Work() {
        std::vector<int> block(kBlockFrames);
        for (;;) {
            int64_t pos = 0;
            int n = 0;
            unsigned char* frames = nullptr;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [this] { return m_asked > m_done || m_stop; });
                if (m_asked == m_done) return;
                pos = m_pos;
                n = m_n;
                frames = m_frames;
            }
            int failed = -1;
            std::exception_ptr error;
            try {
                for (int c = 1; c < m_channels && failed < 0; ++c)
                    if (!m_make(c, pos, n, block, frames)) failed = c;
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            m_failed = failed;
            m_error = error;
            m_done = m_asked;
            m_changed.notify_all();
        }
    }

    int m_channels;
    MakeChannel m_make;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int64_t m_asked = 0, m_done = 0;
    int64_t m_pos = 0;
    int m_n = 0;
    unsigned char* m_frames = nullptr;
    int m_failed = -1;
    std::exception_ptr m_error;
    bool m_stop = false;
};

}  // namespace

namespace {

// The sample format's encoders: one per channel, except for dithered 16-bit output, whose one
// dither sequence runs through the channels in turn (and which is therefore made on one thread).
struct Encoding {
    Encoding(const OutputFormat& format, int channelCount)
        : channels(channelCount),
          outBytes(format.isFloat ? 4 : format.bits / 8),
          ownEncoders(channelCount > 1 && !(!format.isFloat && outBytes == 2)),
          encoders(ownEncoders ? size_t(channelCount) : 1, SampleEncoder(format, outBytes)) {}

    // Channel c's `n` samples into its bytes of the frames.
    void Put(int c, const int* samples, int n, unsigned char* frames) {
        encoders[ownEncoders ? size_t(c) : 0].PutBlock(samples, n, frames + size_t(c) * size_t(outBytes),
                                                       size_t(channels) * size_t(outBytes));
    }
    size_t FrameBytes(int n) const { return size_t(n) * size_t(outBytes) * size_t(channels); }
    SampleEncoder& For(int c) { return encoders[ownEncoders ? size_t(c) : 0]; }

    int channels;
    int outBytes;
    bool ownEncoders;
    std::vector<SampleEncoder> encoders;
};

bool TooLongForWave(const Layout& layout, const Encoding& enc, const OutputFormat& format) {
    return uint64_t(layout.total) * uint64_t(enc.outBytes) * uint64_t(enc.channels) + 64 +
               format.leadingChunks.size() >
           0xFFFFFFFFull;
}

// Step 5 begins: the output file with its header, 'data' open.
int OpenOutput(CWaveFile& writer, const std::string& outputPath, const OutputFormat& format, const Encoding& enc,
               int sampleRate, std::string& error) {
    const CFileName outName(outputPath);
    CWaveFile::Format waveFormat;
    waveFormat.formatTag = format.isFloat ? 3 : 1;
    waveFormat.channels = uint16_t(enc.channels);
    waveFormat.sampleRate = uint32_t(sampleRate);
    waveFormat.blockAlign = uint16_t(enc.outBytes * enc.channels);
    waveFormat.bytesPerSecond = uint32_t(sampleRate) * waveFormat.blockAlign;
    waveFormat.bitsPerSample = uint16_t(8 * enc.outBytes);
    writer.SetLeadingChunks(format.leadingChunks);
    const int32_t status = writer.OpenWrite(outName, waveFormat);
    if (status != 0) {
        error = "cannot write " + Quoted(outputPath) + " (status " + std::to_string(status) + ")";
        return 1;
    }
    return 0;
}

// The reason a write of the output failed: the stream's errno (cleared before each write), else
// what the file layer said.
std::string WriteFailure(const std::string& outputPath, const char* otherwise) {
    return "cannot write " + Quoted(outputPath) + ": " + (errno != 0 ? std::strerror(errno) : otherwise);
}

// Step 5: the output's blocks from time-line sample `start` (a block boundary) on, block by block
// and channel by channel.  0, 1 with `error` set, 2 when cancelled.
int WriteBlocks(const std::vector<WavePtr>& inputs, const std::vector<std::string>& alignedFiles,
                const Layout& layout, std::vector<RoomToneFill>& tones, Encoding& enc, CWaveFile& writer,
                int64_t start, bool (*cancelled)(), const std::string& outputPath, std::string& error) {
    const int channels = enc.channels;
    std::vector<int> block(kBlockFrames);
    // Two blocks of frames: with the helper thread, it makes the next block's channels while this
    // thread appends the last one.
    std::vector<unsigned char> frameBuffers[2];
    for (auto& b : frameBuffers) b.resize(enc.FrameBytes(kBlockFrames));
    auto makeChannel = [&](int c, int64_t pos, int n, std::vector<int>& samples, unsigned char* frames) {
        if (!MakeBlock(inputs[size_t(c)].get(), tones.empty() ? nullptr : &tones[size_t(c)], layout, pos, n, samples))
            return false;
        enc.Put(c, samples.data(), n, frames);
        return true;
    };
    std::unique_ptr<ChannelHelper> helper;
    if (enc.ownEncoders && gOutputThreads && start < layout.total) {
        helper = std::make_unique<ChannelHelper>(channels, makeChannel);
        if (!helper->Start()) helper.reset();
    }
    auto blockLength = [&](int64_t pos) { return int(std::min<int64_t>(kBlockFrames, layout.total - pos)); };
    int result = 0;
    try {
        int current = 0;
        if (helper && layout.total > start) helper->Begin(start, blockLength(start), frameBuffers[0].data());
        for (int64_t pos = start; pos < layout.total && result == 0;) {
            if (cancelled && cancelled()) {
                result = 2;
                break;
            }
            const int n = blockLength(pos);
            unsigned char* frames = frameBuffers[current].data();
            int failed = -1;
            for (int c = 0; c < (helper ? 1 : channels) && failed < 0; ++c)
                if (!makeChannel(c, pos, n, block, frames)) failed = c;
            if (helper) {
                const int helperFailed = helper->Finish();
                if (failed < 0) failed = helperFailed;
            }
            if (failed >= 0) {
                error = "cannot read the Aligned audio " + Quoted(alignedFiles[size_t(failed)]);
                result = 1;
                break;
            }
            const int64_t next = pos + n;
            if (helper && next < layout.total) helper->Begin(next, blockLength(next), frameBuffers[current ^ 1].data());
            errno = 0;
            if (writer.AppendFrames(frames, n) != 0) {
                // A short write leaves the stream's reason in errno (a full disk, a size limit).
                error = WriteFailure(outputPath, "the disk may be full");
                result = 1;
            }
            pos = next;
            current ^= 1;
        }
    } catch (const CFileIOException& e) {
        // errno is cleared before each write, so it holds the stream's reason (a full disk, a size
        // limit) when the write's seek or flush throws.
        error = WriteFailure(outputPath, e.GetDescription().c_str());
        result = 1;
    }
    if (helper) helper->Stop();
    return result;
}

// Step 6: the report, then the sizes written by the close.  The last frames reach the file at the
// close: a full disk or a size limit shows there.
int CloseOutput(CWaveFile& writer, const Encoding& enc, int result, const std::string& outputPath, std::string& error,
                OutputReport* report) {
    if (report) {
        report->clipped = 0;
        report->peak = 0.0;
        for (const SampleEncoder& e : enc.encoders) {
            report->clipped += e.Clipped();
            report->peak = std::max(report->peak, e.Peak());
        }
    }
    errno = 0;
    const int32_t status = writer.Close(false);
    if (result == 0 && status != 0) {
        const int reason = errno;
        error = "cannot finish " + Quoted(outputPath) + ": " +
                (reason != 0 ? std::strerror(reason) : "status " + std::to_string(status));
        result = 1;
    }
    return result;
}

// Steps 1 to 3: the Aligned files open, the layout, the room tone.  0 or 1 with `error` set.
int PrepareOutput(const std::vector<std::string>& alignedFiles, const OutputPlacement& placement, int sampleRate,
                  const OutputFormat& format, std::vector<WavePtr>& inputs, Layout& layout,
                  std::vector<RoomToneFill>& tones, std::string& error) {
    int64_t alignedLength = -1;
    if (!OpenAlignedFiles(alignedFiles, inputs, alignedLength, error)) return 1;
    layout = PlanLayout(placement, alignedLength, sampleRate);
    if (TooLongForWave(layout, Encoding(format, int(inputs.size())), format)) {
        error = "the output would be too long for a WAV file";
        return 1;
    }
    if (!PrepareRoomTone(inputs, alignedFiles, layout, sampleRate, tones, error)) return 1;
    return 0;
}

std::atomic<bool> gOutputStreaming{true};

// Every channel's 24-bit samples into the frames, frame by frame: each sample's four low bytes
// are stored and the fourth is overwritten by the next sample's first, except for the block's
// last sample (a little-endian machine stores them in the file's order).
void PackPlain24(const std::vector<std::vector<int>>& blocks, int channels, int n, unsigned char* frames) {
    unsigned char* o = frames;
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < channels; ++c, o += 3) {
            const uint32_t u = uint32_t(blocks[size_t(c)][size_t(i)]);
            if (i + 1 == n && c + 1 == channels) {
                o[0] = uint8_t(u);
                o[1] = uint8_t(u >> 8);
                o[2] = uint8_t(u >> 16);
            } else {
                std::memcpy(o, &u, 4);
            }
        }
    }
}
// Blocks of the streamed output between two starts of its writing to disk.
constexpr int kWritebackBlocks = 16;
// Settled frames the streamed output's thread may have to write before the segment writer waits.
constexpr int64_t kBacklogFrames = 8 * int64_t(kBlockFrames);

}  // namespace

int WriteAlignedOutput(const std::vector<std::string>& alignedFiles, const OutputPlacement& placement,
                       int sampleRate, const std::string& outputPath, bool (*cancelled)(), std::string& error,
                       const OutputFormat& format, OutputReport* report) {
    std::vector<WavePtr> inputs;
    Layout layout;
    std::vector<RoomToneFill> tones;
    if (PrepareOutput(alignedFiles, placement, sampleRate, format, inputs, layout, tones, error) != 0) return 1;
    Encoding enc(format, int(inputs.size()));
    CWaveFile writer(nullptr);
    if (OpenOutput(writer, outputPath, format, enc, sampleRate, error) != 0) return 1;
    const int result = WriteBlocks(inputs, alignedFiles, layout, tones, enc, writer, 0, cancelled, outputPath, error);
    return CloseOutput(writer, enc, result, outputPath, error, report);
}

// ---------------------------------------------------------------------------------------------
// The output written during the render

struct StreamedAlignedOutput::State {
    enum class Mode {
        Waiting,    // no segment writer has started
        Streaming,  // blocks are written as the Aligned samples come
        Afresh,     // what came cannot be trusted to be the take: Finish writes it all
        Failed,     // the output could not be opened or written: Finish says so
    };

    OutputPlacement placement;
    int sampleRate = 0;
    std::string outputPath;
    std::function<OutputFormat(int)> formatFor;

    Mode mode = Mode::Waiting;
    bool opened = false;  // the writer was opened (and must be closed)
    int channels = 0;
    OutputFormat format;
    std::unique_ptr<Encoding> enc;
    CWaveFile writer{nullptr};
    std::string failure;  // the message of a failed open or write
    // The blocks written reach the disk as they come: the rename that puts the output in place
    // over an older file (which waits for its data to be on the way on some file systems) then
    // finds little left to start.
    std::unique_ptr<platform::Writeback> writeback;
    int blocksSinceWriteback = 0;

    int64_t lead = 0;  // as the layout will have them, whatever the Aligned audio's length
    int64_t skip = 0;
    int64_t fade = 1;
    // Aligned samples from index `base` on, per channel, not yet placed; and how many came.
    std::vector<std::vector<int>> pending;
    std::vector<int64_t> received;
    int64_t base = 0;
    int64_t pos = 0;  // the next block's first time-line sample
    // The block being made, channel by channel, and its frames.
    std::vector<std::vector<int>> blocks;
    std::vector<unsigned char> frames;

    // With a thread of its own, the blocks are made and written there; the segment writer only
    // hands the samples over.  Everything above from `mode` on is shared under the mutex, except
    // the writer, the encoders and the block, which only the thread touches until it ends (without
    // the thread, whoever holds the mutex writes).
    std::thread worker;
    std::mutex mutex;
    std::condition_variable changed;
    std::condition_variable drained;  // a block was written, or the thread stopped streaming
    bool closing = false;

    // The Aligned samples every block before time-line sample `limit` is made of are settled: they
    // have come on every channel, and no cut, fill or fade can reach them (those lie within the
    // last fade length of the Aligned audio or of the selection).
    int64_t Limit() const {
        int64_t least = received.empty() ? 0 : received[0];
        for (int64_t r : received) least = std::min(least, r);
        int64_t settled = least - skip - fade;
        if (placement.selectionLength >= 0) settled = std::min(settled, placement.selectionLength - fade);
        return lead + std::max<int64_t>(0, settled);
    }
    bool NextBlockSettled() const { return mode == Mode::Streaming && pos + kBlockFrames <= Limit(); }

    // The next block's samples, channel by channel: silence before the Aligned audio, then the
    // Aligned samples as they came.  What no later block needs is dropped.
    void TakeBlock() {
        const int n = kBlockFrames;
        const int zeros = int(std::clamp<int64_t>(lead - pos, 0, n));
        for (int c = 0; c < channels; ++c) {
            int* b = blocks[size_t(c)].data();
            std::fill(b, b + zeros, 0);
            if (zeros < n)
                std::memcpy(b + zeros, pending[size_t(c)].data() + (pos + zeros - lead + skip - base),
                            size_t(n - zeros) * sizeof(int));
        }
        const int64_t needed = std::max<int64_t>(0, pos + n - lead + skip);
        if (needed - base >= 4 * kBlockFrames) {
            for (auto& p : pending) p.erase(p.begin(), p.begin() + (needed - base));
            base = needed;
        }
    }

    // Encodes and appends the block taken: Streaming, or the mode a failure leads to.
    Mode WriteBlock() {
        const int n = kBlockFrames;
        if (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && enc->For(0).Plain24()) {
            // 24-bit at unit gain: the samples are stored as they are, all channels at once.
            for (int c = 0; c < channels; ++c) {
                int32_t lo = 0, hi = 0;
                MinMaxWithZero(blocks[size_t(c)].data(), n, &lo, &hi);
                if (lo < ds::kMin24 || hi > ds::kMax24) return Mode::Afresh;
                enc->For(c).NotePlain24Block(lo, hi);
            }
            PackPlain24(blocks, channels, n, frames.data());
            return Append();
        }
        for (int c = 0; c < channels; ++c) {
            const int* b = blocks[size_t(c)].data();
            // The files hold 24-bit samples: anything else would not read back as it is here.
            int lo = 0, hi = 0;
            for (int i = 0; i < n; ++i) {
                lo = std::min(lo, b[i]);
                hi = std::max(hi, b[i]);
            }
            if (lo < ds::kMin24 || hi > ds::kMax24) return Mode::Afresh;
            enc->Put(c, b, n, frames.data());
        }
        return Append();
    }

    // Appends the block's frames.
    Mode Append() {
        const int n = kBlockFrames;
        try {
            errno = 0;
            if (writer.AppendFrames(frames.data(), n) != 0) {
                failure = WriteFailure(outputPath, "the disk may be full");
                return Mode::Failed;
            }
        } catch (const CFileIOException& e) {
            failure = WriteFailure(outputPath, e.GetDescription().c_str());
            return Mode::Failed;
        }
        return Mode::Streaming;
    }

    // Without the thread: every settled block, at once.
    void WriteSettledBlocks() {
        while (NextBlockSettled()) {
            TakeBlock();
            mode = WriteBlock();
            if (mode == Mode::Streaming) pos += kBlockFrames;
        }
    }

    // The thread: every block as it settles, until the render is over.
    void Work() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return closing || NextBlockSettled(); });
            if (!NextBlockSettled()) return;  // closing, with nothing more to write
            TakeBlock();
            lock.unlock();
            const Mode result = WriteBlock();
            lock.lock();
            if (result != Mode::Streaming) {
                mode = result;
                drained.notify_all();
                return;
            }
            pos += kBlockFrames;
            drained.notify_all();
            if (writeback && ++blocksSinceWriteback == kWritebackBlocks) {
                blocksSinceWriteback = 0;
                lock.unlock();
                writeback->Start();
                lock.lock();
            }
        }
    }

    // Lets the thread write what has settled, and ends it.
    void Stop() {
        if (!worker.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            closing = true;
            changed.notify_all();
        }
        worker.join();
    }
};

StreamedAlignedOutput::StreamedAlignedOutput(const OutputPlacement& placement, int sampleRate, std::string outputPath,
                                             std::function<OutputFormat(int channels)> formatFor)
    : m(std::make_unique<State>()) {
    m->placement = placement;
    m->sampleRate = sampleRate;
    m->outputPath = std::move(outputPath);
    m->formatFor = std::move(formatFor);
    m->lead = std::max<int64_t>(0, placement.lead);
    m->skip = std::max<int64_t>(0, placement.skip);
    m->fade = std::max<int64_t>(1, std::llround(kFadeSeconds * sampleRate));
}

StreamedAlignedOutput::~StreamedAlignedOutput() {
    m->Stop();
    if (m->opened) m->writer.Close(false);
}

void StreamedAlignedOutput::BeginAligned(int channels) {
    {
        std::lock_guard<std::mutex> lock(m->mutex);
        if (m->mode != State::Mode::Waiting || channels < 1) {
            // A second edit in one render: the take is the last one, written afresh.
            if (m->mode != State::Mode::Failed) m->mode = State::Mode::Afresh;
            return;
        }
    }
    m->channels = channels;
    m->format = m->formatFor(channels);
    m->enc = std::make_unique<Encoding>(m->format, channels);
    m->pending.assign(size_t(channels), {});
    m->received.assign(size_t(channels), 0);
    m->blocks.assign(size_t(channels), std::vector<int>(kBlockFrames));
    m->frames.assign(m->enc->FrameBytes(kBlockFrames), 0);
    std::string error;
    if (OpenOutput(m->writer, m->outputPath, m->format, *m->enc, m->sampleRate, error) != 0) {
        m->failure = error;
        m->mode = State::Mode::Failed;
        return;
    }
    m->opened = true;
    m->mode = State::Mode::Streaming;
    if (gOutputThreads) {
        m->writeback = std::make_unique<platform::Writeback>(m->outputPath);
        try {
            m->worker = std::thread([s = m.get()] { s->Work(); });
        } catch (const std::system_error&) {
            // No thread: the blocks are written as the samples come, on the caller's.
        }
    }
}

void StreamedAlignedOutput::AlignedSamples(int channel, const int* samples, long count) {
    State& s = *m;
    if (channel < 0 || channel >= s.channels || count <= 0) return;
    // The channels may come from threads of their own.
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.mode != State::Mode::Streaming) return;
    std::vector<int>& p = s.pending[size_t(channel)];
    p.insert(p.end(), samples, samples + count);
    s.received[size_t(channel)] += count;
    if (s.worker.joinable()) {
        if (s.NextBlockSettled()) s.changed.notify_all();
        // Held back while the thread has more settled blocks to write than kBacklogFrames, so
        // that the samples waiting stay few whatever the thread's pace (it needs nothing more
        // to go on, so the wait always ends).
        s.drained.wait(lock, [&s] { return s.mode != State::Mode::Streaming || s.Limit() - s.pos <= kBacklogFrames; });
    } else {
        s.WriteSettledBlocks();
    }
}

int64_t StreamedAlignedOutput::StreamedFrames() const { return m->pos; }

int StreamedAlignedOutput::Finish(const std::vector<std::string>& alignedFiles, bool (*cancelled)(),
                                  std::string& error, OutputReport* report) {
    State& s = *m;
    s.Stop();
    auto afresh = [&] {
        if (s.opened) s.writer.Close(false);
        s.opened = false;
        return WriteAlignedOutput(alignedFiles, s.placement, s.sampleRate, s.outputPath, cancelled, error,
                                  s.formatFor(int(alignedFiles.size())), report);
    };
    if (s.mode == State::Mode::Waiting || s.mode == State::Mode::Afresh) return afresh();
    std::vector<WavePtr> inputs;
    Layout layout;
    std::vector<RoomToneFill> tones;
    if (PrepareOutput(alignedFiles, s.placement, s.sampleRate, s.format, inputs, layout, tones, error) != 0) return 1;
    // The files must hold exactly what came, channel for channel.
    bool same = int(inputs.size()) == s.channels;
    for (size_t c = 0; same && c < inputs.size(); ++c) same = int64_t(inputs[c]->GetSamples()) == s.received[c];
    if (!same) {
        inputs.clear();
        return afresh();
    }
    if (s.mode == State::Mode::Failed) {
        error = s.failure;
        if (!s.opened) return 1;
        s.opened = false;
        return CloseOutput(s.writer, *s.enc, 1, s.outputPath, error, report);
    }
    const int result =
        WriteBlocks(inputs, alignedFiles, layout, tones, *s.enc, s.writer, s.pos, cancelled, s.outputPath, error);
    s.opened = false;
    return CloseOutput(s.writer, *s.enc, result, s.outputPath, error, report);
}

void SetOutputStreaming(bool on) { gOutputStreaming = on; }
bool OutputStreaming() { return gOutputStreaming; }

void SetOutputThreads(bool on) { gOutputThreads = on; }

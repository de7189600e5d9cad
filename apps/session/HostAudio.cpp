#include "session/HostAudio.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "fileio/CWaveFile.h"
#include "core/CodeException.h"

namespace host_session {

namespace {

constexpr int kBlockFrames = 16384;
// The capture's frame buffer holds at most this many bytes whatever the channel count (a frame of
// the most channels a 'fmt ' chunk can declare is 64 KiB; 16384 of them would be 1 GiB).
constexpr uint64_t kBlockBytes = 1u << 20;

void PutLE16(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)(v & 0xFF);
    p[1] = (unsigned char)((v >> 8) & 0xFF);
}

void PutLE32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (unsigned char)((v >> (8 * i)) & 0xFF);
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};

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
constexpr int32_t kMax24 = (1 << 23) - 1;
constexpr int32_t kMin24 = -(1 << 23);

int32_t Clip24(double v) {
    return static_cast<int32_t>(std::clamp(std::lround(v), static_cast<long>(kMin24), static_cast<long>(kMax24)));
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
        const double theta = (static_cast<double>(k) + 0.5) / static_cast<double>(m_fade) * (M_PI / 2);
        const double v = m_tone[static_cast<size_t>(m_pos)] * std::cos(theta) +
                         m_tone[static_cast<size_t>(m_nextStart + k)] * std::sin(theta);
        ++m_pos;
        if (m_pos == m_end) {
            m_pos = m_nextStart + m_fade;
            m_end = m_nextStart + m_nextLength;
            ChooseNext();
        }
        return Clip24(v);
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

}  // namespace

int InspectInput(const std::string& path, const std::string& role, InputAudio& audio, std::string& error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = "cannot open the " + role + " file " + Quoted(path) + ": " + std::strerror(errno);
        return 1;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "the " + role + " file " + Quoted(path) + " is a folder";
        return 1;
    }
    // A WAV file is read in place, chunk by chunk: a FIFO or a device would block the open or
    // the reads (a FIFO without a writer never opens) rather than give a file.
    if (!S_ISREG(st.st_mode)) {
        error = "the " + role + " file " + Quoted(path) + " is not a regular file";
        return 1;
    }
    const CFileName name(path);
    CWaveFile* raw = CWaveFile::CreateFromFile(name, nullptr, false);
    if (raw == nullptr) {
        std::string why = CWaveFile::DescribeOpenFailure(name);
        if (why.empty()) why = "it is not a WAV file this program can read";
        error = "cannot read the " + role + " file " + Quoted(path) + ": " + why;
        return 1;
    }
    WavePtr wave(raw);
    const CWaveFile::Format& format = raw->GetFormat();
    audio = InputAudio{};
    audio.path = path;
    audio.role = role;
    audio.formatTag = raw->GetSampleType() == CWaveFile::kFloat32 ? 3 : 1;
    audio.bitsField = format.bitsPerSample;
    audio.bytesPerSample = raw->GetSampleSize();
    audio.sampleRate = raw->GetSampleRate();
    audio.channels = raw->GetNumberOfChannels();
    audio.frames = raw->GetSamples();
    if (audio.sampleRate <= 0) {
        error = "the " + role + " file " + Quoted(path) + " gives no sample rate";
        return 1;
    }
    if (audio.frames <= 0) {
        error = "the " + role + " file " + Quoted(path) + " holds no audio";
        return 1;
    }
    return 0;
}

int CaptureSelection(const InputAudio& audio, int64_t startFrame, int64_t frameCount, const std::string& capturePath,
                     std::string& error) {
    const int B = audio.bytesPerSample;
    const int C = audio.channels;
    const uint64_t frameBytes = uint64_t(B) * uint64_t(C);
    const uint64_t dataBytes = frameBytes * uint64_t(frameCount);
    if (startFrame < 0 || frameCount <= 0 || startFrame + frameCount > audio.frames) {
        error = "the " + audio.role + " selection lies outside the file";
        return 1;
    }
    if (dataBytes + 64 > 0xFFFFFFFFull) {
        error = "the " + audio.role + " selection is too long for a WAV file";
        return 1;
    }

    WavePtr wave(CWaveFile::CreateFromFile(CFileName(audio.path), nullptr, false));
    if (!wave) {
        error = "cannot read the " + audio.role + " file " + Quoted(audio.path);
        return 1;
    }
    CWaveFile* source = static_cast<CWaveFile*>(wave.get());

    std::unique_ptr<std::FILE, FileCloser> out(std::fopen(capturePath.c_str(), "wb"));
    if (!out) {
        error = "cannot write the capture " + Quoted(capturePath) + ": " + std::strerror(errno);
        return 1;
    }

    // A plain 16-byte 'fmt ' with the input's own fields, then 'data'.
    const bool pad = (dataBytes & 1) != 0;
    unsigned char header[44];
    std::memcpy(header, "RIFF", 4);
    PutLE32(header + 4, uint32_t(4 + 24 + 8 + dataBytes + (pad ? 1 : 0)));
    std::memcpy(header + 8, "WAVE", 4);
    std::memcpy(header + 12, "fmt ", 4);
    PutLE32(header + 16, 16);
    PutLE16(header + 20, audio.formatTag);
    PutLE16(header + 22, uint32_t(C));
    PutLE32(header + 24, uint32_t(audio.sampleRate));
    PutLE32(header + 28, uint32_t(uint64_t(audio.sampleRate) * frameBytes));
    PutLE16(header + 32, uint32_t(frameBytes));
    PutLE16(header + 34, audio.bitsField);
    std::memcpy(header + 36, "data", 4);
    PutLE32(header + 40, uint32_t(dataBytes));
    bool ok = std::fwrite(header, 1, sizeof header, out.get()) == sizeof header;

    // The selection's frames are copied as the file stores them, a block at a time: one read
    // of whole frames, not one pass over the file per channel.
    std::unique_ptr<std::FILE, FileCloser> in(std::fopen(audio.path.c_str(), "rb"));
    const uint64_t first = uint64_t(source->GetDataStart()) + uint64_t(startFrame) * frameBytes;
    if (!in || fseeko(in.get(), off_t(first), SEEK_SET) != 0) {
        error = "cannot read the " + audio.role + " file " + Quoted(audio.path) + ": " + std::strerror(errno);
        return 1;
    }
    const int blockFrames = int(std::clamp<uint64_t>(kBlockBytes / frameBytes, 1, kBlockFrames));
    std::vector<unsigned char> frames(size_t(blockFrames) * size_t(frameBytes));
    for (int64_t done = 0; ok && done < frameCount;) {
        const int n = int(std::min<int64_t>(blockFrames, frameCount - done));
        const size_t bytes = size_t(n) * frameBytes;
        if (std::fread(frames.data(), 1, bytes, in.get()) != bytes) {
            error = "cannot read the " + audio.role + " file " + Quoted(audio.path) + ": it ended early";
            return 1;
        }
        ok = std::fwrite(frames.data(), 1, bytes, out.get()) == bytes;
        done += n;
    }
    if (ok && pad) ok = std::fputc(0, out.get()) != EOF;
    if (ok) ok = std::fflush(out.get()) == 0;
    if (!ok) {
        error = "cannot write the capture " + Quoted(capturePath) + ": " + std::strerror(errno);
        return 1;
    }
    if (std::fclose(out.release()) != 0) {
        error = "cannot write the capture " + Quoted(capturePath) + ": " + std::strerror(errno);
        return 1;
    }
    return 0;
}

int WriteAlignedOutput(const std::vector<std::string>& alignedFiles, const OutputPlacement& placement,
                       int sampleRate, const std::string& outputPath, bool (*cancelled)(), std::string& error) {
    if (alignedFiles.empty()) {
        error = "the plug-in reported no Aligned audio";
        return 1;
    }
    std::vector<WavePtr> inputs;
    int64_t alignedLength = -1;
    for (const std::string& path : alignedFiles) {
        WavePtr in(CAudioFile::CreateFromFile(CFileName(path), nullptr, false));
        if (!in) {
            error = "cannot read the Aligned audio " + Quoted(path);
            return 1;
        }
        const int64_t n = in->GetSamples();
        alignedLength = alignedLength < 0 ? n : std::min(alignedLength, n);
        inputs.push_back(std::move(in));
    }
    const int channels = int(inputs.size());
    const int64_t lead = std::max<int64_t>(0, placement.lead);
    // How much of the time line the Aligned audio covers, and how.
    const int64_t selection = placement.selectionLength;
    int64_t covered = alignedLength;
    bool cut = false, fill = false;
    if (selection >= 0) {
        cut = !placement.keepTail && alignedLength > selection;
        fill = alignedLength < selection;
        covered = placement.keepTail ? std::max(alignedLength, selection) : selection;
    }
    const int64_t fade = std::max<int64_t>(1, std::llround(kFadeSeconds * sampleRate));
    const int64_t total = std::max(placement.minimumLength, lead + covered);
    if (uint64_t(total) * 3u * uint64_t(channels) + 64 > 0xFFFFFFFFull) {
        error = "the output would be too long for a WAV file";
        return 1;
    }

    // The Dub's room tone for the fill: the same stretch of every channel.
    std::vector<RoomToneFill> tones;
    const int64_t fillStart = std::max<int64_t>(0, alignedLength - fade);  // where the fill fades in
    if (fill) {
        const int64_t toneLength = std::min<int64_t>(alignedLength, std::llround(kRoomToneSeconds * sampleRate));
        int64_t toneStart = 0;
        if (toneLength > 0 && !FindRoomTone(inputs[0].get(), alignedLength, toneLength,
                                            std::llround(kRoomToneSearchSeconds * sampleRate),
                                            std::max(1, sampleRate / 100), &toneStart)) {
            error = "cannot read the Aligned audio " + Quoted(alignedFiles[0]);
            return 1;
        }
        for (int c = 0; c < channels; ++c) {
            std::vector<int> tone(static_cast<size_t>(std::max<int64_t>(toneLength, 0)));
            int got = 0;
            if (!tone.empty() && (inputs[size_t(c)]->Read(0, long(toneStart), int(tone.size()), tone.data(), &got, 0) != 0 ||
                                  got != int(tone.size()))) {
                error = "cannot read the Aligned audio " + Quoted(alignedFiles[size_t(c)]);
                return 1;
            }
            tones.emplace_back(std::move(tone), long(fade), 0x2545F491u);
        }
    }
    // Gain of the fade-out that ends a cut or filled selection, at covered position a.
    const int64_t fadeOutFrom = covered - fade;
    auto fadeOut = [&](int64_t a) {
        if (!(cut || fill) || a < fadeOutFrom) return 1.0;
        return 0.5 + 0.5 * std::cos(M_PI * (double(a - fadeOutFrom) + 0.5) / double(fade));
    };

    CWaveFile writer(nullptr);
    const CFileName outName(outputPath);
    int32_t status = writer.OpenWrite(outName, 3, sampleRate, channels, 0);
    if (status != 0) {
        error = "cannot write " + Quoted(outputPath) + " (status " + std::to_string(status) + ")";
        return 1;
    }
    std::vector<int> block(kBlockFrames);
    const int64_t audioEnd = std::min(alignedLength, covered);  // Aligned samples placed
    int result = 0;
    try {
        for (int64_t pos = 0; pos < total && result == 0;) {
            if (cancelled && cancelled()) {
                result = 2;
                break;
            }
            const int n = int(std::min<int64_t>(kBlockFrames, total - pos));
            for (int c = 0; c < channels && result == 0; ++c) {
                std::fill(block.begin(), block.begin() + n, 0);
                // The part of this block that the Aligned audio covers.
                const int64_t a0 = std::max(pos, lead);
                const int64_t a1 = std::min(pos + n, lead + audioEnd);
                if (a1 > a0) {
                    int got = 0;
                    status = inputs[size_t(c)]->Read(0, long(a0 - lead), int(a1 - a0), &block[size_t(a0 - pos)], &got, 0);
                    if (status != 0 || got != int(a1 - a0)) {
                        error = "cannot read the Aligned audio " + Quoted(alignedFiles[size_t(c)]);
                        result = 1;
                        break;
                    }
                }
                if (cut || fill) {
                    // Room tone from fillStart on (blended into the Aligned audio's last `fade`
                    // samples), and the fade-out at the end of the selection.
                    // Samples before the first one the fill or the fade-out changes keep their
                    // (24-bit) values, so the loop starts there.
                    const int64_t touched = fill ? std::min(fillStart, fadeOutFrom) : fadeOutFrom;
                    const int64_t b0 = std::max({pos, lead, lead + touched});
                    const int64_t b1 = std::min(pos + n, lead + covered);
                    for (int64_t t = b0; t < b1; ++t) {
                        const int64_t a = t - lead;
                        int& out = block[size_t(t - pos)];
                        double v = out;
                        if (fill && a >= fillStart) {
                            const double tone = tones[size_t(c)].Next();
                            if (a < alignedLength) {
                                const double theta =
                                    (double(a - fillStart) + 0.5) / double(alignedLength - fillStart) * (M_PI / 2);
                                v = v * std::cos(theta) + tone * std::sin(theta);
                            } else {
                                v = tone;
                            }
                        }
                        out = Clip24(v * fadeOut(a));
                    }
                }
                int written = 0;
                errno = 0;
                status = writer.Write(c, long(pos), n, block.data(), &written);
                if (status != 0 || written != n) {
                    // A short write leaves the stream's reason in errno (a full disk, a size limit).
                    error = "cannot write " + Quoted(outputPath) + ": " +
                            (errno != 0 ? std::strerror(errno) : "the disk may be full");
                    result = 1;
                }
            }
            pos += n;
        }
    } catch (const CFileIOException& e) {
        // errno is cleared before each write, so it holds the stream's reason (a full disk, a size
        // limit) when the write's seek or flush throws.
        const int reason = errno;
        error = "cannot write " + Quoted(outputPath) + ": " + (reason != 0 ? std::strerror(reason) : e.GetDescription());
        result = 1;
    }
    status = writer.Close(false);
    if (result == 0 && status != 0) {
        error = "cannot finish " + Quoted(outputPath) + " (status " + std::to_string(status) + ")";
        result = 1;
    }
    return result;
}

int ReadFirstChannel(const std::string& path, std::vector<float>& samples, int& sampleRate, std::string& error) {
    samples.clear();
    WavePtr wave(CWaveFile::CreateFromFile(CFileName(path), nullptr, false));
    if (!wave) {
        error = "cannot read " + Quoted(path);
        return 1;
    }
    sampleRate = wave->GetSampleRate();
    const long total = wave->GetSamples();
    const double scale = 1.0 / double(std::max<int64_t>(1, wave->GetDataRange()));
    samples.reserve(size_t(std::max(0L, total)));
    std::vector<int> block(kBlockFrames);
    try {
        for (long pos = 0; pos < total;) {
            const int n = int(std::min<long>(kBlockFrames, total - pos));
            int got = 0;
            if (wave->Read(0, pos, n, block.data(), &got, 0) != 0 || got <= 0) break;
            for (int i = 0; i < got; ++i) samples.push_back(float(double(block[size_t(i)]) * scale));
            pos += got;
        }
    } catch (const CCodeException&) {
        error = "cannot read " + Quoted(path);
        return 1;
    }
    return 0;
}

}  // namespace host_session

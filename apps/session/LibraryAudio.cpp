/*
 * Reads audio through libsndfile and writes WAV captures from it. A file's leading bytes name its
 * container, that name tells whether the library reads it, and InspectThroughLibrary fills the
 * InputAudio record that captures and MeasureOvers start from. CaptureInto does the copying for
 * both CaptureThroughLibrary and ResampleWave, which differ in the sample format they ask for when
 * the rate changes. Audio moves in blocks of kBlockFrames, so memory use does not grow with the
 * length of a file. Functions that open audio report failure by return value, with a sentence in
 * `error`.
 */
#include "session/LibraryAudio.h"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace host_session {

namespace {

constexpr int kBlockFrames = 8192;

// Closes the handle on each early return. CaptureInto releases its output before closing it,
// because a deleter would lose the result of sf_close.
struct SndCloser {
    void operator()(SNDFILE* f) const {
        if (f) sf_close(f);
    }
};
using SndPtr = std::unique_ptr<SNDFILE, SndCloser>;

struct SoxrCloser {
    void operator()(soxr_t s) const {
        if (s) soxr_delete(s);
    }
};

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// Why a file could not be opened, as " (reason)"; empty for a file that opened (and failed later).
std::string OpenFailure(SNDFILE* opened) {
    // libsndfile keeps the reason for a failed sf_open under the null handle, as there is no
    // handle to ask. It must be read before another open replaces it.
    return opened != nullptr ? std::string() : std::string(" (") + sf_strerror(nullptr) + ")";
}

bool IsFloatSubtype(int format) {
    // The mask drops the container and byte-order bits, so the same test works for each container.
    const int sub = format & SF_FORMAT_SUBMASK;
    return sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
}

// Integer bits of a PCM subtype; 0 for anything read as float.
int PcmBits(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return 8;
        case SF_FORMAT_PCM_16: return 16;
        case SF_FORMAT_PCM_24: return 24;
        case SF_FORMAT_PCM_32: return 32;
        default: return 0;
    }
}

// Widths other than 24 and 32 become 16-bit, 8-bit included. CaptureInto's size estimate counts at
// least 2 bytes a sample to match.
int WaveSubtypeForBits(int bits) {
    switch (bits) {
        case 24: return SF_FORMAT_PCM_24;
        case 32: return SF_FORMAT_PCM_32;
        default: return SF_FORMAT_PCM_16;
    }
}

// Returns null with `error` set when the file cannot be created. The PEAK switch has to come
// before the first samples are written, so it belongs here and not with the callers.
SndPtr OpenForWriting(const std::string& path, int rate, int channels, int subtype, std::string& error) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | subtype;
    SndPtr out(sf_open(path.c_str(), SFM_WRITE, &info));
    if (!out) {
        error = "cannot write the capture " + Quoted(path) + ": " + sf_strerror(nullptr);
        return out;
    }
    // A plain 'fmt ' and 'data', as a DAW's capture holds: no PEAK chunk.
    sf_command(out.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return out;
}

// Copies interleaved frames of `from` channels into `to`, keeping `channels` in order.
template <typename T>
void PickChannels(const T* from, int fromChannels, const std::vector<int>& channels, int frames, T* to) {
    // `to` must hold frames * k samples, and the channel numbers must already be checked. With 6
    // channels in and {2, 0} chosen, frame 1 takes from[8] and then from[6]. A channel listed
    // twice is written twice.
    const size_t k = channels.size();
    for (int i = 0; i < frames; ++i)
        for (size_t c = 0; c < k; ++c) to[size_t(i) * k + c] = from[size_t(i) * size_t(fromChannels) + size_t(channels[c])];
}

}  // namespace

std::string SniffContainer(const std::string& path) {
    // The buffer is zeroed and each test also checks how many bytes were read, so a file shorter
    // than 16 bytes cannot match on bytes it does not have. A file that cannot be opened gives the
    // same "" as an unknown one.
    unsigned char b[16] = {};
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "";
    const size_t n = std::fread(b, 1, sizeof b, f);
    std::fclose(f);
    auto is = [&](size_t at, const char* text) {
        const size_t len = std::strlen(text);
        return n >= at + len && std::memcmp(b + at, text, len) == 0;
    };
    static const unsigned char kW64Riff[16] = {'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11,
                                               0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    // With fewer than 12 bytes the form type at offset 8 is incomplete, so the file counts as
    // unknown and not as some other kind of RIFF.
    if (is(0, "RIFF")) return n < 12 ? "" : is(8, "WAVE") ? "WAV" : "RIFF";
    if (is(0, "RF64") || is(0, "BW64")) return "RF64";
    if (n >= 16 && std::memcmp(b, kW64Riff, 16) == 0) return "W64";
    if (is(0, "FORM") && (is(8, "AIFF") || is(8, "AIFC"))) return "AIFF";
    if (is(0, "fLaC")) return "FLAC";
    if (is(0, "caff")) return "CAF";
    if (is(0, "OggS")) return "Ogg";
    if (is(4, "ftyp")) return "MP4/M4A";
    // Without an ID3 tag, an MPEG frame header is looked for: the mask keeps three sync bits and
    // the two layer bits, and 0xE2 means Layer III. A second byte of 0xFB gives 0xE2 and is MP3.
    if (is(0, "ID3") || (n >= 2 && b[0] == 0xFF && (b[1] & 0xE6) == 0xE2)) return "MP3";
    // ADTS frames share the 0xFF start but have layer bits 00. A second byte of 0xF1 gives 0xE0 in
    // the MP3 test, which fails, and 0xF0 here, which matches.
    if (n >= 2 && b[0] == 0xFF && (b[1] & 0xF6) == 0xF0) return "AAC";
    if (is(0, "#!AMR")) return "AMR";
    if (is(0, ".snd")) return "AU";
    return "";
}

bool IsLibraryContainer(const std::string& c) {
    // These strings must stay spelled as SniffContainer returns them.
    return c == "RF64" || c == "W64" || c == "AIFF" || c == "FLAC" || c == "CAF";
}

std::string UnsupportedContainerText(const std::string& container) {
    // An unknown container reads as "this format is not supported", while a known one is named, as
    // in "MP3 is not supported".
    const std::string what = container.empty() ? "this format" : container == "RIFF" ? "a RIFF file that is not a WAVE file"
                                                                                     : container;
    return what + " is not supported; use WAV, BWF, RF64, W64, FLAC, AIFF or CAF";
}

int InspectThroughLibrary(const std::string& path, const std::string& role, const std::string& container,
                          InputAudio& audio, std::string& error) {
    SF_INFO info{};
    SndPtr in(sf_open(path.c_str(), SFM_READ, &info));
    if (!in) {
        error = "cannot read the " + role + " file " + Quoted(path) + ": it looks like " + container +
                " but cannot be read (" + sf_strerror(nullptr) + ")";
        return 1;
    }
    // The record is replaced only once the file is open, so a failed open leaves the caller's
    // `audio` as it was.
    audio = InputAudio{};
    audio.path = path;
    audio.role = role;
    audio.container = container;
    audio.throughLibrary = true;
    const int bits = PcmBits(info.format);
    // Float subtypes and those without a plain PCM width, such as compressed ones, are described
    // as 32-bit float, since that is how CaptureInto will read them. It tests formatTag 3 for
    // this.
    if (bits == 0 || IsFloatSubtype(info.format)) {
        audio.formatTag = 3;
        audio.bitsField = 32;
        audio.bytesPerSample = 4;
    } else {
        audio.formatTag = 1;
        audio.bitsField = uint16_t(bits);
        // Rounded up to whole bytes: 24 bits give 3.
        audio.bytesPerSample = (bits + 7) / 8;
    }
    audio.sampleRate = info.samplerate;
    audio.channels = info.channels;
    audio.frames = info.frames;
    return CheckInputHoldsAudio(audio, error);
}

int64_t SamplesAtRate(int64_t samples, int from, int to) {
    // `from` must not be zero when the rates differ. 1000 samples at 44100 are 1088.4 at 48000, so
    // 1088. CaptureInto writes exactly this many frames, so a caller can work out a capture's
    // length in advance.
    return from == to ? samples : std::llround(double(samples) * double(to) / double(from));
}

int WorkingRateFor(int sampleRate) {
    // Zero and negative rates are returned unchanged, which also keeps the remainder below from
    // dividing by zero.
    if (sampleRate >= 22050 || sampleRate <= 0) return sampleRate;
    // Rates of whole 10 ms frames first (a frame is rate / 100 samples), so that the working
    // copy's frames last exactly 10 ms.
    for (int rate : {24000, 32000, 44100, 48000, 22050})
        if (rate % sampleRate == 0) return rate;
    return 48000;
}

namespace {

// The capture, with the sample format of a resampled one chosen by the caller: 32-bit float for a
// capture (overs kept), 24-bit PCM (clipped) for an Aligned file brought back to the Dub's rate.
int CaptureInto(const InputAudio& audio, int64_t startFrame, int64_t frameCount, const CaptureShape& shape,
                const std::string& capturePath, int resampledSubtype, std::string& error) {
    // An empty selection is refused too. The bound is the frame count in the caller's record, not
    // one read again from the file.
    if (startFrame < 0 || frameCount <= 0 || startFrame + frameCount > audio.frames) {
        error = "the " + audio.role + " selection lies outside the file";
        return 1;
    }
    // An empty list means each channel in file order. Channel numbers are checked before the
    // output is opened, so a bad one leaves the capture file untouched; the message counts from 1.
    std::vector<int> channels = shape.channels;
    if (channels.empty())
        for (int c = 0; c < audio.channels; ++c) channels.push_back(c);
    for (int c : channels)
        if (c < 0 || c >= audio.channels) {
            error = "the " + audio.role + " file has no channel " + std::to_string(c + 1);
            return 1;
        }
    SF_INFO info{};
    SndPtr in(sf_open(audio.path.c_str(), SFM_READ, &info));
    // A failed seek shares this message, but OpenFailure adds a reason only when the open itself
    // failed.
    if (!in || sf_seek(in.get(), sf_count_t(startFrame), SEEK_SET) < 0) {
        error = "cannot read the " + audio.role + " file " + Quoted(audio.path) + OpenFailure(in.get());
        return 1;
    }
    const int inChannels = info.channels;
    const int outChannels = int(channels.size());
    const int rate = shape.sampleRate > 0 ? shape.sampleRate : audio.sampleRate;
    const bool resample = rate != audio.sampleRate;
    // The comparison is exact on purpose: a gain left at its default of 1.0 keeps integer audio on
    // the lossless integer path. Any other gain turns the capture into float, so scaled samples
    // beyond full scale survive.
    const bool scaled = shape.gain != 1.0;
    const bool asFloat = resample || scaled || audio.formatTag == 3;
    const uint64_t outFrames =
        uint64_t(SamplesAtRate(frameCount, audio.sampleRate, rate));
    const int outBytes = asFloat ? 4 : std::max(2, audio.bytesPerSample);
    // WAV sizes are 32-bit fields, and the 64 bytes leave room for the headers. Stereo float takes
    // 8 bytes a frame, so the limit is about 536.8 million frames, some 3.1 hours at 48000.
    // Resampled audio is counted at 4 bytes a sample even when 24-bit is written, which errs on
    // the high side.
    if (outFrames * uint64_t(outBytes) * uint64_t(outChannels) + 64 > 0xFFFFFFFFull) {
        error = "the " + audio.role + " selection is too long for a WAV file";
        return 1;
    }
    // The caller's format counts only when the rate changes. At the file's own rate, 16-bit audio
    // stays 16-bit with gain 1 and becomes float with gain 0.5.
    const int subtype = resample ? resampledSubtype : asFloat ? SF_FORMAT_FLOAT : WaveSubtypeForBits(audio.bitsField);
    SndPtr out = OpenForWriting(capturePath, rate, outChannels, subtype, error);
    if (!out) return 1;
    // Without clipping, a float beyond full scale could wrap round to the opposite sign when
    // converted to integer.
    if (subtype != SF_FORMAT_FLOAT) sf_command(out.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);

    auto readFailed = [&]() {
        error = "cannot read the " + audio.role + " file " + Quoted(audio.path) + ": it ended early";
        return 1;
    };
    // The system's reason, such as a full disk, is preferred to libsndfile's. The loops clear
    // errno before each block so that an older error is not reported here.
    auto writeFailed = [&]() {
        error = "cannot write the capture " + Quoted(capturePath) + ": " +
                (errno != 0 ? std::strerror(errno) : sf_strerror(out.get()));
        return 1;
    };

    if (!resample) {
        // Samples as stored: integers exactly (left-justified 32-bit on both sides), floats as they are.
        std::vector<int> ints;
        std::vector<float> floats;
        std::vector<int> pickedInts;
        std::vector<float> pickedFloats;
        for (int64_t done = 0; done < frameCount;) {
            const int n = int(std::min<int64_t>(kBlockFrames, frameCount - done));
            errno = 0;
            if (asFloat) {
                floats.resize(size_t(n) * size_t(inChannels));
                pickedFloats.resize(size_t(n) * size_t(outChannels));
                // A short read is an error, since the selection was checked against the recorded
                // length and the capture must have exactly that many frames.
                if (sf_readf_float(in.get(), floats.data(), n) != n) return readFailed();
                PickChannels(floats.data(), inChannels, channels, n, pickedFloats.data());
                if (scaled)
                    for (float& v : pickedFloats) v = float(double(v) * shape.gain);
                if (sf_writef_float(out.get(), pickedFloats.data(), n) != n) return writeFailed();
            } else {
                ints.resize(size_t(n) * size_t(inChannels));
                pickedInts.resize(size_t(n) * size_t(outChannels));
                if (sf_readf_int(in.get(), ints.data(), n) != n) return readFailed();
                PickChannels(ints.data(), inChannels, channels, n, pickedInts.data());
                if (sf_writef_int(out.get(), pickedInts.data(), n) != n) return writeFailed();
            }
            done += n;
        }
    } else {
        soxr_error_t soxrError = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
        // The resampler is made for the chosen channels only; picking and gain come before it, so
        // dropped channels cost no filtering.
        std::unique_ptr<struct soxr, SoxrCloser> soxr(
            soxr_create(double(audio.sampleRate), double(rate), unsigned(outChannels), &soxrError, &io, &quality, nullptr));
        if (!soxr || soxrError) {
            error = std::string("cannot resample the ") + audio.role + ": " + (soxrError ? soxrError : "no resampler");
            return 1;
        }
        const double ratio = double(rate) / double(audio.sampleRate);
        // Room for one resampled block plus 64 frames: from 44100 to 48000, 8192 frames become
        // 8916.5, rounded up to 8917, so 8981 in all.
        std::vector<float> raw, picked, resampled(size_t(std::ceil(kBlockFrames * ratio) + 64) * size_t(outChannels));
        uint64_t written = 0;
        // Drops whatever the resampler makes beyond outFrames, so the capture never exceeds the
        // length that was computed for it. False means the write failed.
        auto emit = [&](size_t frames) {
            const size_t keep = size_t(std::min<uint64_t>(frames, outFrames - written));
            if (keep && sf_writef_float(out.get(), resampled.data(), sf_count_t(keep)) != sf_count_t(keep)) return false;
            written += keep;
            return true;
        };
        // The test is <= so that one more pass runs after the input is used up, with n = 0, and
        // flushes the resampler. A selection of 10000 frames takes passes of 8192, 1808 and 0.
        for (int64_t done = 0; done <= frameCount;) {
            const int n = int(std::min<int64_t>(kBlockFrames, frameCount - done));
            raw.resize(size_t(n) * size_t(inChannels));
            picked.resize(size_t(n) * size_t(outChannels));
            if (n > 0) {
                if (sf_readf_float(in.get(), raw.data(), n) != n) return readFailed();
                PickChannels(raw.data(), inChannels, channels, n, picked.data());
                if (scaled)
                    for (float& v : picked) v = float(double(v) * shape.gain);
            }
            const bool last = n == 0;
            size_t used = 0, made = 0;
            const size_t capacity = resampled.size() / size_t(outChannels);
            errno = 0;
            if (last) {
                // Flush what the filter still holds.
                do {
                    made = 0;
                    // Null input tells soxr that the signal has ended. It is called again until it
                    // gives nothing more or the capture is full.
                    soxr_process(soxr.get(), nullptr, 0, nullptr, resampled.data(), capacity, &made);
                    if (!emit(made)) return writeFailed();
                } while (made > 0 && written < outFrames);
                break;
            }
            soxr_process(soxr.get(), picked.data(), size_t(n), &used, resampled.data(), capacity, &made);
            if (!emit(made)) return writeFailed();
            done += n;
        }
        // The resampler's output may fall short by a sample of the length asked for.
        std::vector<float> silence(size_t(outChannels), 0.0f);
        while (written < outFrames) {
            if (sf_writef_float(out.get(), silence.data(), 1) != 1) return writeFailed();
            ++written;
        }
    }
    // Closed by hand because the last data and the final header sizes may be written only now, and
    // a failure there must reach the caller. release() keeps the deleter from closing the handle a
    // second time.
    if (sf_close(out.release()) != 0) return writeFailed();
    return 0;
}

}  // namespace

int CaptureThroughLibrary(const InputAudio& audio, int64_t startFrame, int64_t frameCount, const CaptureShape& shape,
                          const std::string& capturePath, std::string& error) {
    // Float output when resampling, so peaks that the filter lifts above full scale are not
    // clipped.
    return CaptureInto(audio, startFrame, frameCount, shape, capturePath, SF_FORMAT_FLOAT, error);
}

int ResampleWave(const std::string& inputPath, int sampleRate, const std::string& outputPath, std::string& error) {
    SF_INFO info{};
    SndPtr in(sf_open(inputPath.c_str(), SFM_READ, &info));
    if (!in) {
        error = "cannot read " + Quoted(inputPath) + OpenFailure(in.get());
        return 1;
    }
    InputAudio audio;
    audio.path = inputPath;
    audio.role = "Aligned";
    // Marks the audio as float, so CaptureInto does not consult the bit and byte widths, which are
    // not set here.
    audio.formatTag = 3;
    audio.sampleRate = info.samplerate;
    audio.channels = info.channels;
    audio.frames = info.frames;
    // CaptureInto opens the file itself, so this handle, needed only for the description, is
    // closed first.
    in.reset();
    // Resampled straight into 24-bit PCM: one pass, no intermediate file.
    CaptureShape shape;
    shape.sampleRate = sampleRate;
    return CaptureInto(audio, 0, audio.frames, shape, outputPath, SF_FORMAT_PCM_24, error);
}

bool MeasureOvers(const InputAudio& audio, int64_t startFrame, int64_t frameCount, const std::vector<int>& channels,
                  int64_t& overs, double& peak, std::string& error) {
    // Cleared before the open, so a failure leaves zeros and not the figures of an earlier call.
    overs = 0;
    peak = 0.0;
    SF_INFO info{};
    SndPtr in(sf_open(audio.path.c_str(), SFM_READ, &info));
    if (!in || sf_seek(in.get(), sf_count_t(startFrame), SEEK_SET) < 0) {
        error = "cannot read the " + audio.role + " file " + Quoted(audio.path) + OpenFailure(in.get());
        return false;
    }
    std::vector<int> chosen = channels;
    if (chosen.empty())
        for (int c = 0; c < info.channels; ++c) chosen.push_back(c);
    const size_t C = size_t(info.channels);
    std::vector<float> block(size_t(kBlockFrames) * C);
    for (int64_t done = 0; done < frameCount;) {
        const int n = int(std::min<int64_t>(kBlockFrames, frameCount - done));
        const sf_count_t got = sf_readf_float(in.get(), block.data(), n);
        if (got <= 0) break;
        for (sf_count_t i = 0; i < got; ++i)
            for (int c : chosen) {
                // Channels the file does not have are passed over here, whereas CaptureInto
                // refuses them.
                if (c < 0 || size_t(c) >= C) continue;
                const double v = std::fabs(double(block[size_t(i) * C + size_t(c)]));
                peak = std::max(peak, v);
                // Counts samples, not frames: a stereo frame with both channels over adds 2. A
                // magnitude of exactly 1.0 is full scale and not an over.
                if (v > 1.0) ++overs;
            }
        done += got;
    }
    return true;
}

bool MeasureChannelLevels(const std::string& path, std::vector<ChannelLevel>& levels, std::string& error) {
    levels.clear();
    SF_INFO info{};
    SndPtr in(sf_open(path.c_str(), SFM_READ, &info));
    if (!in) {
        error = "cannot read " + Quoted(path) + ": " + sf_strerror(nullptr);
        return false;
    }
    // Float files keep their values beyond full scale, so that overs are seen.
    sf_command(in.get(), SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    const size_t C = size_t(info.channels);
    std::vector<double> peak(C, 0.0), sum(C, 0.0);
    std::vector<int64_t> overs(C, 0);
    std::vector<double> block(size_t(kBlockFrames) * C);
    int64_t frames = 0;
    sf_count_t got;
    while ((got = sf_readf_double(in.get(), block.data(), kBlockFrames)) > 0) {
        for (sf_count_t i = 0; i < got; ++i)
            for (size_t c = 0; c < C; ++c) {
                const double v = std::fabs(block[size_t(i) * C + c]);
                peak[c] = std::max(peak[c], v);
                sum[c] += v * v;
                if (v > 1.0) ++overs[c];
            }
        frames += got;
    }
    // The logarithm of zero is avoided, and silence gives -infinity. A peak of 0.5 gives -6.02 dB,
    // and a full-scale sine has an RMS level of -3.01 dB.
    auto dB = [](double x) { return x > 0 ? 20.0 * std::log10(x) : -INFINITY; };
    for (size_t c = 0; c < C; ++c) {
        ChannelLevel level;
        level.peakDb = dB(peak[c]);
        // A file without frames would divide by zero, so its RMS is taken as silence.
        level.rmsDb = dB(frames > 0 ? std::sqrt(sum[c] / double(frames)) : 0.0);
        level.overs = overs[c];
        levels.push_back(level);
    }
    return true;
}

}  // namespace host_session

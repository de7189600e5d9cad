/*
 * Checks and describes an input file, then copies a selection of it into a temporary WAV file
 * without converting a sample. InspectInput fills an InputAudio that the later calls rely on: its
 * frame count bounds the selection, its sample layout gives the byte offsets, and its stamp lets
 * ChangedSinceInspected tell whether the file moved on in the meantime. Containers the sound-file
 * library handles branch off to it both at inspection and at capture. Failures come back as a
 * sentence in `error`, mostly naming the file by its role.
 */
#include "session/HostAudio.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "fileio/CWaveFile.h"
#include "session/LibraryAudio.h"
#include "core/CodeException.h"

namespace host_session {

namespace {

constexpr int kBlockFrames = 16384;
// The capture's frame buffer holds at most this many bytes whatever the channel count (a frame of
// the most channels a 'fmt ' chunk can declare is 64 KiB; 16384 of them would be 1 GiB).
constexpr uint64_t kBlockBytes = 1u << 20;

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};

// Holding the reader in a WavePtr closes and deletes it on every return path, including the early
// error returns.
struct WaveCloser {
    void operator()(CAudioFile* f) const {
        if (f) {
            f->Close(false);
            delete f;
        }
    }
};
using WavePtr = std::unique_ptr<CAudioFile, WaveCloser>;

}  // namespace

// The path is checked from the cheapest test to the dearest, and each failure has its own message.
// `audio` is already filled when the last check refuses a file without a rate or frames, so a
// status of 1 does not mean that it was left untouched.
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
    // The stamp is taken before any of the content is read, so a change made while the header is
    // being parsed already shows as a difference later.
    const FileStamp stamp = StampOf(path);
    // Formats other than a plain RIFF/WAVE go through the sound-file library; formats it does not
    // read are named rather than reported as a damaged WAV file.
    const std::string container = SniffContainer(path);
    if (IsLibraryContainer(container)) return InspectThroughLibrary(path, role, container, audio, error);
    // An unrecognised container comes back as an empty name and still goes to the WAV reader,
    // whose own reason for refusing it is then reported.
    if (!container.empty() && container != "WAV") {
        error = "cannot read the " + role + " file " + Quoted(path) + ": " + UnsupportedContainerText(container);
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
    // The reset also restores container "WAV" and throughLibrary false, which InputIsItsOwnCapture
    // and CaptureSelection go by.
    audio = InputAudio{};
    audio.path = path;
    audio.role = role;
    // Any sample type other than 32-bit float is recorded as integer PCM. This tag is later
    // written into the capture's header.
    audio.formatTag = raw->GetSampleType() == CWaveFile::kFloat32 ? 3 : 1;
    audio.bitsField = format.bitsPerSample;
    audio.bytesPerSample = raw->GetSampleSize();
    audio.sampleRate = raw->GetSampleRate();
    audio.channels = raw->GetNumberOfChannels();
    audio.frames = raw->GetSamples();
    audio.stamp = stamp;
    return CheckInputHoldsAudio(audio, error);
}

// The path and role must be set beforehand, since the messages are built from them.
int CheckInputHoldsAudio(const InputAudio& audio, std::string& error) {
    if (audio.sampleRate <= 0) {
        error = "the " + audio.role + " file " + Quoted(audio.path) + " gives no sample rate";
        return 1;
    }
    if (audio.frames <= 0) {
        error = "the " + audio.role + " file " + Quoted(audio.path) + " holds no audio";
        return 1;
    }
    return 0;
}

// For a file of 96000 frames only start 0 with count 96000 qualifies; 95999 frames need a copy.
// The file is looked up again here because it may have gone since it was inspected.
bool InputIsItsOwnCapture(const InputAudio& audio, int64_t startFrame, int64_t frameCount) {
    struct stat st {};
    return !audio.throughLibrary && audio.container == "WAV" && startFrame == 0 && frameCount == audio.frames &&
           audio.frames > 0 && ::stat(audio.path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// When the file cannot be examined the stamp stays invalid, and ChangedSinceInspected treats an
// invalid stamp on either side as a file removed or replaced.
FileStamp StampOf(const std::string& path) {
    FileStamp stamp;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return stamp;
    stamp.valid = true;
    stamp.device = uint64_t(st.st_dev);
    stamp.inode = uint64_t(st.st_ino);
    stamp.size = int64_t(st.st_size);
    stamp.changedSeconds = int64_t(st.st_mtim.tv_sec);
    stamp.changedNanoseconds = int64_t(st.st_mtim.tv_nsec);
    return stamp;
}

// The order of the tests picks the message. Identity comes first, because the size and time of a
// different file say nothing about the old one; then a shorter file, which counts as ended early;
// then any other difference in size or modification time.
std::string ChangedSinceInspected(const InputAudio& audio) {
    const FileStamp& before = audio.stamp;
    const FileStamp now = StampOf(audio.path);
    const std::string file = "the " + audio.role + " file " + Quoted(audio.path);
    if (!now.valid || !before.valid || now.device != before.device || now.inode != before.inode)
        return file + " was removed or replaced while it was read";
    if (now.size < before.size) return "cannot read " + file + ": it ended early";
    if (now.size != before.size || now.changedSeconds != before.changedSeconds ||
        now.changedNanoseconds != before.changedNanoseconds)
        return file + " was changed while it was read";
    return std::string();
}

int CaptureSelection(const InputAudio& audio, int64_t startFrame, int64_t frameCount, const std::string& capturePath,
                     std::string& error) {
    if (audio.throughLibrary) return CaptureThroughLibrary(audio, startFrame, frameCount, CaptureShape{}, capturePath, error);
    const int B = audio.bytesPerSample;
    const int C = audio.channels;
    const uint64_t frameBytes = uint64_t(B) * uint64_t(C);
    const uint64_t dataBytes = frameBytes * uint64_t(frameCount);
    // This has to come before the size test: a negative count has already wrapped dataBytes round
    // to a huge value, and would be reported as a selection that is too long.
    if (startFrame < 0 || frameCount <= 0 || startFrame + frameCount > audio.frames) {
        error = "the " + audio.role + " selection lies outside the file";
        return 1;
    }
    // WAV sizes are 32-bit, and 64 bytes are set aside for what surrounds the audio. Stereo 24-bit
    // audio takes 6 bytes a frame, so at most 715827871 frames fit, a little over four hours at
    // 48000.
    if (dataBytes + 64 > 0xFFFFFFFFull) {
        error = "the " + audio.role + " selection is too long for a WAV file";
        return 1;
    }

    // The reader is opened only to learn where the audio data begins; the samples themselves come
    // through the plain file handle below.
    WavePtr wave(CWaveFile::CreateFromFile(CFileName(audio.path), nullptr, false));
    if (!wave) {
        error = "cannot read the " + audio.role + " file " + Quoted(audio.path);
        return 1;
    }
    CWaveFile* source = static_cast<CWaveFile*>(wave.get());

    // A plain 16-byte 'fmt ' with the input's own fields, then 'data', written by the file layer.
    CWaveFile::Format format;
    format.formatTag = audio.formatTag;
    format.channels = uint16_t(C);
    format.sampleRate = uint32_t(audio.sampleRate);
    // The product is formed in 64 bits and only then cut to the width of the header field.
    format.bytesPerSecond = uint32_t(uint64_t(audio.sampleRate) * frameBytes);
    format.blockAlign = uint16_t(frameBytes);
    format.bitsPerSample = audio.bitsField;
    CWaveFile out(nullptr);
    if (const int32_t status = out.OpenWrite(CFileName(capturePath), format)) {
        error = "cannot write the capture " + Quoted(capturePath) + " (status " + std::to_string(status) + ")";
        return 1;
    }
    bool ok = true;

    // The selection's frames are copied as the file stores them, a block at a time: one read
    // of whole frames, not one pass over the file per channel.
    std::unique_ptr<std::FILE, FileCloser> in(std::fopen(audio.path.c_str(), "rb"));
    const uint64_t first = uint64_t(source->GetDataStart()) + uint64_t(startFrame) * frameBytes;
    if (!in || fseeko(in.get(), off_t(first), SEEK_SET) != 0) {
        error = "cannot read the " + audio.role + " file " + Quoted(audio.path) + ": " + std::strerror(errno);
        return 1;
    }
    // Stereo 24-bit frames of 6 bytes reach the limit of 16384 frames, a 98304-byte buffer. Frames
    // of 256 bytes are held to 4096 by the byte limit, and the lower bound of 1 keeps the loop
    // moving when a frame is larger than the limit.
    const int blockFrames = int(std::clamp<uint64_t>(kBlockBytes / frameBytes, 1, kBlockFrames));
    std::vector<unsigned char> frames(size_t(blockFrames) * size_t(frameBytes));
    for (int64_t done = 0; ok && done < frameCount;) {
        const int n = int(std::min<int64_t>(blockFrames, frameCount - done));
        const size_t bytes = size_t(n) * frameBytes;
        if (std::fread(frames.data(), 1, bytes, in.get()) != bytes) {
            error = "cannot read the " + audio.role + " file " + Quoted(audio.path) + ": it ended early";
            return 1;
        }
        // Cleared so that a value left by an earlier call is not taken for the reason of a failed
        // write.
        errno = 0;
        ok = out.AppendFrames(frames.data(), n) == 0;
        done += n;
    }
    // Saved before Close, whose own calls may overwrite errno. If it is still 0, a failure that
    // shows only at closing is reported by its status.
    const int reason = errno;
    const int32_t closed = out.Close(ok ? 0 : 1);
    if (!ok || closed != 0) {
        error = "cannot write the capture " + Quoted(capturePath) + ": " +
                (reason != 0 ? std::strerror(reason) : "status " + std::to_string(ok ? closed : 0));
        return 1;
    }
    return 0;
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
    // The reader delivers integers, and dividing by its data range brings them to about -1..1:
    // with a range of 32768, 16384 becomes 0.5. The lower bound of 1 avoids a division by zero.
    const double scale = 1.0 / double(std::max<int64_t>(1, wave->GetDataRange()));
    samples.reserve(size_t(std::max(0L, total)));
    std::vector<int> block(kBlockFrames);
    try {
        for (long pos = 0; pos < total;) {
            const int n = int(std::min<long>(kBlockFrames, total - pos));
            int got = 0;
            // A block may come back short, so the position advances by what was delivered. An
            // empty read has to end the loop, or it would repeat at the same position for ever.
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

/*
 * Moves WAV audio between the user's files and the aligner's working files, and reports a failure
 * as a non-zero status with a message in `error`. The properties read from an input are kept in an
 * InputAudio, which the capture step later relies on to check the selection and rebuild a header
 * with the same sample encoding. After alignment, one file per channel is placed on the output
 * time line, with silence where it has no audio. Both copies work block by block, so memory use
 * does not grow with the length of the audio.
 */
#include "align_audio.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "fileio/CWaveFile.h"
#include "core/CodeException.h"

namespace align_cli {

namespace {

// Both copy loops take at most this many frames at a time, which also keeps the counts passed as
// int in range.
constexpr int kBlockFrames = 16384;

void PutLE16(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)(v & 0xFF);
    p[1] = (unsigned char)((v >> 8) & 0xFF);
}

void PutLE32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (unsigned char)((v >> (8 * i)) & 0xFF);
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// Lets a unique_ptr close the capture on the early returns; the success path releases the pointer
// first and closes it by hand.
struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};

// Closes the file before deleting it, so a WavePtr is enough to clean up on an early return or an
// exception.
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

// `audio` is overwritten before the rate and length checks, so its contents count only when the
// result is 0. `role` goes into the messages and is kept for those of CaptureSelection.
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
    const CFileName name(path);
    CWaveFile* raw = CWaveFile::CreateFromFile(name, nullptr, false);
    if (raw == nullptr) {
        std::string why = CWaveFile::DescribeOpenFailure(name);
        if (why.empty()) why = "it is not a WAV file this program can read";
        error = "cannot read the " + role + " file " + Quoted(path) + ": " + why;
        return 1;
    }
    // Ownership passes here; `raw` stays usable for the CWaveFile getters while `wave` lives.
    WavePtr wave(raw);
    const CWaveFile::Format& format = raw->GetFormat();
    audio = InputAudio{};
    audio.path = path;
    audio.role = role;
    // These are the WAV format tags, 3 for IEEE float and 1 for integer PCM; CaptureSelection
    // writes the tag back unchanged.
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

// Copies the sample bytes without conversion, so the capture has the encoding of the input.
// `audio` must come from a successful InspectInput on the same file. A failure part way leaves an
// incomplete capture on disk.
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
    // RIFF sizes are 32-bit fields; the 64 leaves room for the 44-byte header and a pad byte.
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
    // Counts everything after the first 8 bytes, the pad included. Five mono 3-byte frames give 15
    // data bytes and one pad, so this field is 36 + 15 + 1 = 52 while the data size stays 15.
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

    std::vector<unsigned char> channelBytes(size_t(kBlockFrames) * size_t(B));
    std::vector<unsigned char> frames(size_t(kBlockFrames) * size_t(frameBytes));
    try {
        for (int64_t done = 0; ok && done < frameCount;) {
            const int n = int(std::min<int64_t>(kBlockFrames, frameCount - done));
            for (int c = 0; c < C && ok; ++c) {
                int got = 0;
                const int32_t status =
                    source->Read(c, long(startFrame + done), n, static_cast<void*>(channelBytes.data()), &got, 0);
                // A short read has to fail, because the header already written promises the full
                // byte count.
                if (status != 0 || got != n) {
                    error = "cannot read the " + audio.role + " file " + Quoted(audio.path) + ": it ended early";
                    return 1;
                }
                // Interleaves one channel into the frame buffer. With 3-byte stereo, frame 1 of
                // channel 1 goes from byte 3 of channelBytes to byte 1 * 6 + 1 * 3 = 9 of frames.
                for (int i = 0; i < n; ++i)
                    std::memcpy(&frames[size_t(i) * frameBytes + size_t(c) * size_t(B)], &channelBytes[size_t(i) * B],
                                size_t(B));
            }
            ok = ok && std::fwrite(frames.data(), 1, size_t(n) * frameBytes, out.get()) == size_t(n) * frameBytes;
            done += n;
        }
    } catch (const CFileIOException& e) {
        error = "cannot read the " + audio.role + " file " + Quoted(audio.path) + ": " + e.GetDescription();
        return 1;
    }
    if (ok && pad) ok = std::fputc(0, out.get()) != EOF;
    // Pushes buffered data out so that a full disk shows up here as a write error.
    if (ok) ok = std::fflush(out.get()) == 0;
    if (!ok) {
        error = "cannot write the capture " + Quoted(capturePath) + ": " + std::strerror(errno);
        return 1;
    }
    // release() stops the deleter from closing the file a second time, and the result of fclose
    // can still be checked.
    if (std::fclose(out.release()) != 0) {
        error = "cannot write the capture " + Quoted(capturePath) + ": " + std::strerror(errno);
        return 1;
    }
    return 0;
}

// Returns 0 on success, 1 on failure and 2 when cancelled. Channel 0 of each aligned file becomes
// the output channel at the same index.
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
        // The shortest file sets the common length, so no channel is read past its end; -1 means
        // no file has been measured yet.
        alignedLength = alignedLength < 0 ? n : std::min(alignedLength, n);
        inputs.push_back(std::move(in));
    }
    const int channels = int(inputs.size());
    const int64_t lead = std::max<int64_t>(0, placement.lead);
    // With a lead of 100, 900 aligned frames and a minimum of 1200, the output has 1200 frames:
    // 100 silent, 900 of audio, 200 silent.
    const int64_t total = std::max(placement.minimumLength, lead + alignedLength);
    if (uint64_t(total) * 3u * uint64_t(channels) + 64 > 0xFFFFFFFFull) {
        error = "the output would be too long for a WAV file";
        return 1;
    }

    CWaveFile writer(nullptr);
    const CFileName outName(outputPath);
    int32_t status = writer.OpenWrite(outName, 3, sampleRate, channels, 0);
    if (status != 0) {
        error = "cannot write " + Quoted(outputPath) + " (status " + std::to_string(status) + ")";
        return 1;
    }
    std::vector<int> block(kBlockFrames);
    int result = 0;
    try {
        for (int64_t pos = 0; pos < total && result == 0;) {
            // Polled once per block, before any channel of it is written; a null callback means
            // the job cannot be cancelled.
            if (cancelled && cancelled()) {
                result = 2;
                break;
            }
            const int n = int(std::min<int64_t>(kBlockFrames, total - pos));
            for (int c = 0; c < channels && result == 0; ++c) {
                std::fill(block.begin(), block.begin() + n, 0);
                // The part of this block that the Aligned audio covers.
                const int64_t a0 = std::max(pos, lead);
                // With lead 100 and 900 aligned frames, the block at 0 gives a0 = 100 and a1 =
                // 1000, so 900 samples are read from 0 into block[100]. A block wholly outside the
                // audio has a1 <= a0 and stays silent.
                const int64_t a1 = std::min(pos + n, lead + alignedLength);
                if (a1 > a0) {
                    int got = 0;
                    status = inputs[size_t(c)]->Read(0, long(a0 - lead), int(a1 - a0), &block[size_t(a0 - pos)], &got, 0);
                    if (status != 0 || got != int(a1 - a0)) {
                        error = "cannot read the Aligned audio " + Quoted(alignedFiles[size_t(c)]);
                        result = 1;
                        break;
                    }
                }
                int written = 0;
                status = writer.Write(c, long(pos), n, block.data(), &written);
                if (status != 0 || written != n) {
                    error = "cannot write " + Quoted(outputPath) + ": the disk may be full";
                    result = 1;
                }
            }
            pos += n;
        }
    } catch (const CFileIOException& e) {
        error = "cannot write " + Quoted(outputPath) + ": " + e.GetDescription();
        result = 1;
    }
    // Runs after a failure or cancellation too; its status is then ignored so that the first
    // result and message survive.
    status = writer.Close(false);
    if (result == 0 && status != 0) {
        error = "cannot finish " + Quoted(outputPath) + " (status " + std::to_string(status) + ")";
        result = 1;
    }
    return result;
}

}  // namespace align_cli

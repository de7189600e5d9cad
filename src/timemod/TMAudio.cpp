// CTMAudio (the files and channels of one edit) and CTMAudioWrite (crossfaded segments).
#include "timemod/TMAudio.h"

#include <algorithm>
#include <cstring>

#include "fileio/CAudioChannel.h"
#include "fileio/CAudioFile.h"
#include "fileio/CFileName.h"
#include "core/ErrorCodes.h"
#include "platform/Assert.h"

namespace {

// Gives null for an index outside the list. An entry may itself be null, so callers test the
// pointer and not the index.
template <typename T>
T* ItemAt(const std::vector<T*>& list, int i) {
    return (i >= 0 && i < static_cast<int>(list.size())) ? list[i] : nullptr;
}

// Each segment writer copies this pointer once, in its constructor. A sink must therefore be set
// before the writer is made, and a later change does not reach writers that already exist.
AlignedSampleSink* gAlignedSink = nullptr;

}  // namespace

void SetAlignedSampleSink(AlignedSampleSink* sink) { gAlignedSink = sink; }

// ---------------------------------------------------------------------------------------------
// CTMAudio

CTMAudio::CTMAudio(bool ownsChannels) : m_bOwnsChannels(ownsChannels) {}

CTMAudio::~CTMAudio() {
    // Channels go before the files they are attached to. Passing false keeps the outputs on disk,
    // so after a failed edit the caller must already have closed the files with true.
    DetachAndDeleteAllChannels();
    CloseAndDeleteAllFiles(false);
}

void CTMAudio::AddInputFileName(CFileName* name) { m_inputFileNames.push_back(name); }
void CTMAudio::AddOutputFileName(CFileName* name) { m_outputFileNames.push_back(name); }
CFileName* CTMAudio::GetInputFileName(int i) const { return ItemAt(m_inputFileNames, i); }
CFileName* CTMAudio::GetOutputFileName(int i) const { return ItemAt(m_outputFileNames, i); }

void CTMAudio::AddInputFile(CAudioFile* file) { m_inputFiles.push_back(file); }
void CTMAudio::AddOutputFile(CAudioFile* file) { m_outputFiles.push_back(file); }
void CTMAudio::SetMasterFile(CAudioFile* file) {
    // Setting the same file again must not close it. Null closes and deletes the current one.
    if (m_pMasterFile && m_pMasterFile != file) {
        m_pMasterFile->Close(false);
        delete m_pMasterFile;
    }
    m_pMasterFile = file;
}
CAudioFile* CTMAudio::GetInputFile(int i) const { return ItemAt(m_inputFiles, i); }
CAudioFile* CTMAudio::GetOutputFile(int i) const { return ItemAt(m_outputFiles, i); }

void CTMAudio::AddInputChannel(CAudioChannel* channel) { m_inputChannels.push_back(channel); }
void CTMAudio::AddOutputChannel(CAudioChannel* channel) { m_outputChannels.push_back(channel); }
CAudioChannel* CTMAudio::GetInputChannel(int i) const { return ItemAt(m_inputChannels, i); }
CAudioChannel* CTMAudio::GetOutputChannel(int i) const { return ItemAt(m_outputChannels, i); }

void CTMAudio::SetAnalysisChannel(CAudioChannel* channel) {
    // The old channel is detached even when the bag does not own it; only the delete depends on
    // ownership.
    if (m_pAnalysisChannel && m_pAnalysisChannel != channel) {
        m_pAnalysisChannel->Detach();
        if (m_bOwnsChannels) delete m_pAnalysisChannel;
    }
    m_pAnalysisChannel = channel;
}

long CTMAudio::GetNewLength(int i) const {
    return (i >= 0 && i < static_cast<int>(m_newLengths.size())) ? m_newLengths[i] : 0;
}

long CTMAudio::GetOrigLength(int i) const {
    return (i >= 0 && i < static_cast<int>(m_origLengths.size())) ? m_origLengths[i] : 0;
}

void CTMAudio::DetachAndDeleteAllChannels() {
    auto release = [this](CAudioChannel* c) {
        if (!c) return;
        c->Detach();
        if (m_bOwnsChannels) delete c;
    };
    for (CAudioChannel* c : m_inputChannels) release(c);
    for (CAudioChannel* c : m_outputChannels) release(c);
    release(m_pAnalysisChannel);
    // Emptying the lists and clearing the analysis pointer makes a second call harmless, such as
    // the destructor's after an explicit one.
    m_inputChannels.clear();
    m_inputChannels.shrink_to_fit();
    m_outputChannels.clear();
    m_outputChannels.shrink_to_fit();
    m_pAnalysisChannel = nullptr;
}

int32_t CTMAudio::CloseAndDeleteAllFiles(bool failed) {
    int32_t status = ds::kStatusOK;
    // Keeps the first failure but lets the closing go on, so one bad close does not leave the
    // other files open.
    auto note = [&status](int32_t s) {
        if (status == ds::kStatusOK) status = s;
    };
    if (!m_bKeepInputFiles) {
        for (CAudioFile* f : m_inputFiles) {
            if (!f) continue;
            note(f->Close(false));
            delete f;
        }
        m_inputFiles.clear();
    }
    if (!m_bKeepOutputFiles) {
        for (CAudioFile* f : m_outputFiles) {
            if (!f) continue;
            // A failed close removes the file: a failed edit leaves no partial output.
            note(f->Close(failed ? 1 : 0));
            delete f;
        }
        m_outputFiles.clear();
    }
    // The master file follows the keep flag of the inputs. It must be a separate object from those
    // in the input list, or it would be deleted twice.
    if (!m_bKeepInputFiles && m_pMasterFile) {
        note(m_pMasterFile->Close(false));
        delete m_pMasterFile;
        m_pMasterFile = nullptr;
    }
    m_newLengths.clear();
    m_origLengths.clear();
    return status;
}

// ---------------------------------------------------------------------------------------------
// CTMAudioWrite

CTMAudioWrite::CTMAudioWrite(CTMAudio* audio, long crossfadeLength)
    : m_nCrossFadeLength(static_cast<int32_t>(crossfadeLength)),
      m_nHalfCrossFade(static_cast<int32_t>(crossfadeLength / 2)),
      m_nChannels(audio->GetNumberOfOutputChannels()) {
    m_buffers.assign(m_nChannels, nullptr);
    m_fill.assign(m_nChannels, 0);
    m_written.assign(m_nChannels, 0);
    m_firstSegment.assign(m_nChannels, 1);
    bool first = true;
    for (int i = 0; i < m_nChannels; ++i) {
        CAudioChannel* out = audio->GetOutputChannel(i);
        if (!out) continue;
        // The writer fills the output channel's buffer directly from its start. A missing channel
        // keeps a null buffer, which AudioWrite skips.
        m_buffers[i] = out->Sample(out->GetBufferStart());
        // The smallest capacity serves all channels: 8192 and 4096 give 4096. The first flag is
        // needed because the chunk starts at 0, which no capacity would undercut.
        if (first || out->GetCapacity() < m_nChunk) m_nChunk = out->GetCapacity();
        first = false;
    }
    m_pSink = gAlignedSink;
    if (m_pSink) m_pSink->BeginAligned(m_nChannels);
}

// Integer division steps the length: 44100 and 88200 Hz give 512 samples, 96000 Hz gives 1024.
long CTMAudioWrite::EnqMaxCrossFadeLen(long rate) { return 512 * std::max(1L, rate / 48000); }

long CTMAudioWrite::GetWritten(int i) const {
    return (i >= 0 && i < m_nChannels) ? static_cast<long>(m_written[i]) : 0;
}

int32_t CTMAudioWrite::WriteSegment(CTMAudio* audio, long start, long length, float gain, long crossfade,
                                    bool last, long rate) {
    int32_t status = ds::kStatusOK;
    // A failure stops the loop, so later channels do not get this segment. The first-segment flags
    // are still cleared for all of them below.
    for (int i = 0; i < m_nChannels && status == ds::kStatusOK; ++i)
        status = WriteChannelSegment(audio, i, start, length, gain, crossfade, last, rate);
    std::fill(m_firstSegment.begin(), m_firstSegment.end(), 0);
    return status;
}

int32_t CTMAudioWrite::WriteChannelSegment(CTMAudio* audio, int i, long start, long length, float gain,
                                           long crossfade, bool last, long rate) {
    // The flag is used up before the checks below, so a segment with a negative start also counts
    // as the first. Flags are chars because vector<bool> packs neighbours into shared bits, which
    // two channel threads could not write independently.
    const bool firstSegment = m_firstSegment[size_t(i)] != 0;
    m_firstSegment[size_t(i)] = 0;
    const long half = m_nHalfCrossFade;
    if (start < 0) return ds::kStatusOK;
    CAudioChannel* in = audio->GetInputChannel(i);
    CAudioChannel* out = audio->GetOutputChannel(i);
    if (!in || !out) return ds::kStatusOK;

    // The input range, with the look-ahead of half a crossfade past the nominal end.
    long s;
    long n;
    bool blend = false;
    // All three cases end at start + length + half, where the next segment expects to join. With L
    // = 512 and a segment of 10000 at 20000, a first segment reads from 20000, a crossfaded one
    // from 19744 and a plain continuation from 20256, each up to 30256.
    if (firstSegment) {
        s = start;
        n = length + half;
    } else if (crossfade) {
        s = start - half;
        n = length + m_nCrossFadeLength;
        blend = true;
    } else {
        s = start + half;
        n = length;
    }
    if (last) {
        // Without the look-ahead the range ends at start + length. If the input is longer, the end
        // moves to its length less half: for 50000 samples and half = 256, reading stops at 49744.
        n -= half;
        // A path that ends before the input does: copy the rest of the input.
        if (start + length < audio->GetOrigLength(i)) n = audio->GetOrigLength(i) - s - half;
    }
    // A crossfade near the region's start can reach before it. With start = 100 and half = 256, s
    // is -156; n loses 156 so that the end of the range stays put.
    if (s < 0) {
        n -= -s;
        s = 0;
    }
    if (n <= 0) return ds::kStatusOK;

    int32_t status = ds::kStatusOK;
    bool firstPiece = true;
    // Reads at most one chunk at a time. Only the first piece may blend, since later ones continue
    // the same segment. A read that yields nothing ends the loop without an error.
    while (n > 0 && status == ds::kStatusOK) {
        const int want = static_cast<int>(std::min<long>(m_nChunk, n));
        const long got = in->Read(s, want);
        if (got <= 0) break;
        int* samples = in->Sample(s);
        if (!samples) break;
        // A gain of exactly 1 leaves the samples untouched. Otherwise the product is formed in
        // double, and the cast truncates towards zero.
        if (gain != 1.0f) {
            for (long k = 0; k < got; ++k) samples[k] = static_cast<int>(samples[k] * static_cast<double>(gain));
        }
        status = AudioWrite(i, out, got, samples, (firstPiece && blend) ? 1 : 0, static_cast<int>(rate));
        firstPiece = false;
        s += got;
        n -= got;
    }
    // This status ends the piece loop but is reported as success, so WriteSegment goes on to the
    // next channel.
    if (status == ds::kStatusFilePosition) status = ds::kStatusOK;
    return status;
}

// Writes the oldest samples and moves the newest `keep` to the front, where the next crossfade can
// still change them. With 8192 held and keep = 512, it appends 7680 and leaves 512. A keep of 0
// empties the buffer.
int32_t CTMAudioWrite::Flush(int channel, CAudioChannel* output, long keep) {
    int* buffer = m_buffers[channel];
    const int count = m_fill[channel] - static_cast<int>(keep);
    if (count <= 0) return ds::kStatusOK;
    int written = 0;
    int32_t status = output->AppendWrite(buffer, count, &written);
    // Counted before the status is checked, so that GetWritten and the sink also cover the part of
    // a failed append that was written.
    if (written > 0) {
        m_written[channel] += written;
        if (m_pSink) m_pSink->AlignedSamples(channel, buffer, written);
    }
    if (status == ds::kStatusOK && written < count) status = ds::kStatusFileWrite;
    if (status != ds::kStatusOK) return status;
    // Source and target overlap when keep is larger than count, hence memmove.
    std::memmove(buffer, buffer + count, static_cast<size_t>(keep) * sizeof(int));
    m_fill[channel] = static_cast<int32_t>(keep);
    return ds::kStatusOK;
}

int32_t CTMAudioWrite::AudioWrite(int channel, CAudioChannel* output, long count, int* samples, int crossfade,
                                  int rate) {
    if (!samples) return ds::kStatusOK;
    int* buffer = m_buffers[channel];
    if (!buffer) return ds::kStatusOK;
    const long keep = EnqMaxCrossFadeLen(rate);
    // With a chunk no longer than the tail, flushing a full buffer would free no room and the copy
    // loop below would never end.
    if (m_nChunk <= keep) return ds::kStatusNoMemory;  // the buffer cannot hold the kept tail
    // A reference, because Flush changes the fill and the loop below must see the new value.
    int32_t& fill = m_fill[channel];
    const int* in = samples;

    if (crossfade) {
        const long length = m_nCrossFadeLength;
        // With 300 samples held, L = 512 and 4000 incoming, x is 300: 212 input samples are
        // dropped, 300 blended and 3488 appended. This keeps the input aligned with the tail it
        // overlaps.
        long x = std::min<long>({static_cast<long>(fill), length, count});
        x &= ~1L;
        // The buffer holds only the last x of the L samples the crossfade blends into: drop the
        // input samples that would blend into what is no longer held.
        long skip = length - x;
        if (skip > count) skip = count;
        in += skip;
        count -= skip;
        // Dropping samples may leave fewer than x. With 400 incoming in the same case, 188 remain
        // after the skip, so x falls to 188.
        x = std::min(x, count) & ~1L;
        const long index = fill;
        const long crossfadelength = x;
        DS_ASSERT((index - crossfadelength) >=0);
        const int bits = output->GetRangeBits();
        // The limits are symmetric: 16 bits give -32767 to 32767.
        const double hi = bits >= 2 ? static_cast<double>((int64_t{1} << (bits - 1)) - 1) : 1.0;
        const double lo = 1.0 - (bits >= 2 ? static_cast<double>(int64_t{1} << (bits - 1)) : 1.0);
        int* old = buffer + index - x;
        // Dividing by x + 1 makes the two weights add up to 1 while neither reaches 0 or 1. For x
        // = 4 the old samples weigh 0.8, 0.6, 0.4 and 0.2.
        const double denom = static_cast<double>(x + 1);
        for (long k = 0; k < x; ++k) {
            double v = (static_cast<double>(old[k]) * static_cast<double>(x - k) +
                        static_cast<double>(in[k]) * static_cast<double>(k + 1)) / denom;
            v = std::clamp(v, lo, hi);
            // The blend replaces held samples, so the fill does not grow and the output gains only
            // what is appended after it.
            old[k] = static_cast<int>(v);
        }
        in += x;
        count -= x;
    }

    int32_t status = ds::kStatusOK;
    // Makes room first, because a full buffer would give a piece of zero length.
    if (fill >= m_nChunk) status = Flush(channel, output, keep);
    while (count > 0 && status == ds::kStatusOK) {
        const long piece = std::min<long>(m_nChunk - fill, count);
        std::memcpy(buffer + fill, in, static_cast<size_t>(piece) * sizeof(int));
        fill += static_cast<int32_t>(piece);
        in += piece;
        count -= piece;
        // Flushing as soon as the buffer fills leaves at least the tail K in it for the next join.
        if (fill >= m_nChunk) status = Flush(channel, output, keep);
    }
    return status;
}

int32_t CTMAudioWrite::CloseWriteSegment(CTMAudio* audio) {
    int32_t status = ds::kStatusOK;
    for (int i = 0; i < m_nChannels && status == ds::kStatusOK; ++i) {
        if (m_fill[i] <= 0) continue;
        CAudioChannel* out = audio->GetOutputChannel(i);
        if (!out) continue;
        // No crossfade follows, so the tail is written too. The fill is then zeroed even after a
        // failure, so a second call does not append this channel's samples again.
        status = Flush(i, out, 0);
        m_fill[i] = 0;
    }
    return status;
}

// CHarmonicTimeMod: files, channels and shifters of one harmonic render, and the streaming loop.
#include "timemod/HarmonicTimeMod.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "core/CodeException.h"
#include "core/ErrorCodes.h"
#include "core/Progress.h"
#include "core/VAudioRegion.h"
#include "fileio/CAudioChannel.h"
#include "fileio/CAudioFile.h"
#include "fileio/CFileName.h"
#include "lists/PathFile.h"
#include "utils/DebugLog.h"

namespace {

constexpr long kDefaultBlock = 16384;
constexpr int kZeroBlock = 2048;
constexpr float kLargestRatio = 4.0f;
// "Unbounded" new length of a path render before the shifters know the real one.
constexpr long kUnbounded = 1000000000L;

bool gChannelThreads = true;

}  // namespace

CHarmonicTimeMod::CHarmonicTimeMod(int mode, CFileName* guide, VAudioRegion* guideRegion, VAudioRegion* dubRegion,
                                   float timeRatio, float pitchFactor, CPathFile* path)
    : m_nMode(mode),
      m_Audio(true),
      m_fTimeRatio(timeRatio),
      m_fPitchFactor(pitchFactor),
      m_pPath(path),
      m_pGuideRegion(guideRegion),
      m_pDubRegion(dubRegion),
      m_pGuide(guide) {
    if (m_fTimeRatio < 0.0f && m_pPath == nullptr) m_fTimeRatio = 1.0f;
    if (m_fTimeRatio > 0.0f) m_pPath = nullptr;
    m_fTimeRatio = std::min(m_fTimeRatio, kLargestRatio);
}

CHarmonicTimeMod::~CHarmonicTimeMod() {
    m_Shifters.clear();
    m_Audio.DetachAndDeleteAllChannels();
    m_Audio.CloseAndDeleteAllFiles(m_nStatus != ds::kStatusOK);
}

CHarmonicShifter2* CHarmonicTimeMod::GetShifter(int i) const {
    return (i >= 0 && i < static_cast<int>(m_Shifters.size())) ? m_Shifters[static_cast<size_t>(i)].get() : nullptr;
}

long CHarmonicTimeMod::GetStart(int i) const {
    return (i >= 0 && i < static_cast<int>(m_Starts.size())) ? m_Starts[static_cast<size_t>(i)] : 0;
}

int32_t CHarmonicTimeMod::InitializeAlignment(long blockSize, bool buffers) {
    int32_t status = ds::kStatusOK;
    if (blockSize <= 0) blockSize = kDefaultBlock;
    const int block = static_cast<int>(blockSize);
    m_bShowProgress = !buffers;
    const long dubStart = m_pDubRegion ? static_cast<long>(m_pDubRegion->start) : 0;

    // 1. Files and channels.
    for (int i = 0; status == ds::kStatusOK; ++i) {
        CFileName* inName = m_Audio.GetInputFileName(i);
        if (!inName || inName->Empty()) break;
        CAudioFile* in = CAudioFile::CreateFromFile(*inName, nullptr, false);
        if (!in) {
            status = kStatusAudioFileUnavailable;
            break;
        }
        m_Audio.AddInputFile(in);
        int bytes = 0;
        int rate = 0;
        int channels = 0;
        in->GetInformation(&bytes, &rate, &channels);
        long length = in->GetSamples();
        // Every input stops at the region end, not only the master: the second Dub copy of a
        // stereo Dub may run on past the selection, and rendering that tail would make its
        // output longer than the first.
        if (m_pDubRegion) length = std::min(length, static_cast<long>(m_pDubRegion->end));
        const long unedited = std::max(length - dubStart, 0L);
        const long newLength = m_pPath ? kUnbounded : static_cast<long>(unedited * m_fTimeRatio + 0.5);

        CFileName* outName = m_Audio.GetOutputFileName(i);
        if (!outName || outName->Empty()) continue;
        CAudioFile* out = in->CreateSimilar();
        const int outBytes = (in->GetRangeBits() + 7) / 8;
        status = out->OpenWrite(*outName, outBytes, rate, channels, 0);
        if (status != ds::kStatusOK) {
            delete out;
            break;
        }
        m_Audio.AddOutputFile(out);
        out->PreAllocate(m_pPath ? unedited : newLength);
        for (int c = 0; c < channels && status == ds::kStatusOK; ++c) {
            auto* inChannel = new CAudioChannel;
            auto* outChannel = new CAudioChannel;
            m_Audio.AddInputChannel(inChannel);
            m_Audio.AddOutputChannel(outChannel);
            status = inChannel->Attach(static_cast<const CAudioFile*>(in), c, block, dubStart);
            if (status == ds::kStatusOK) status = outChannel->Attach(out, c, 5 * block, 0);
            m_Audio.SetOrigLength(unedited);
            m_Audio.SetNewLength(newLength);
            m_nProgressTotal += unedited;
        }
    }

    // 2. Progress.
    if (status == ds::kStatusOK && m_bShowProgress) AppProgress.SetSteps(m_nProgressTotal);

    // 3. One shifter per input channel, driven by the path.
    for (int i = 0; status == ds::kStatusOK && i < m_Audio.GetNumberOfInputChannels(); ++i) {
        CAudioChannel* channel = m_Audio.GetInputChannel(i);
        const int rate = channel->GetSamplingRate();
        auto shifter = std::make_unique<CHarmonicShifter2>(m_nMode, m_fTimeRatio, m_fPitchFactor, rate);
        long start = 0;
        if (m_pPath) {
            shifter->SetStretchFactor(std::make_unique<CStretchFactor>(m_pPath, rate / 100, shifter->GetHop()));
            int entry = 0;
            if (m_pPath->Read(0, 1, &entry) != 1) {
                status = kStatusHarmonicNoInput;
            } else {
                const long first = std::max(std::abs(entry) - 1, 0);
                start = static_cast<long>(rate / 100) * first;
            }
        }
        const int bits = std::min(channel->GetRangeBits(), 32);
        shifter->SetSampleLimit(bits >= 2 ? static_cast<int>((int64_t{1} << (bits - 1)) - 1) : 1);
        shifter->SetPhaseTrack(&m_Track, i == 0);
        m_Shifters.push_back(std::move(shifter));
        m_Starts.push_back(start);
    }
    m_nStatus = status;
    return status;
}

int32_t CHarmonicTimeMod::RenderChannel(int k, const std::function<bool(long)>& progress) {
    CHarmonicShifter2* shifter = GetShifter(k);
    CAudioChannel* in = m_Audio.GetInputChannel(k);
    CAudioChannel* out = m_Audio.GetOutputChannel(k);
    if (!shifter || !in || !out) return ds::kStatusOK;
    int32_t status = ds::kStatusOK;
    shifter->SetAnalysisThread(gChannelThreads);

    // 1. The output channel's own buffer receives the shifter's output.
    int* buffer = out->Sample(out->GetBufferStart());
    const int capacity = out->GetCapacity();
    const long start = GetStart(k);
    // 2. The channel is rendered from the path's first Dub frame to the region's end.
    const long end = m_Audio.GetOrigLength(k);
    long newLength = m_Audio.GetNewLength(k);
    if (m_pPath) newLength = shifter->PlannedOutputLength(std::max(end - start, 0L));
    long written = 0;

    auto feed = [&](const int* samples, long count) -> int32_t {
        long consumed = 0;
        while (consumed < count) {
            const int produced = shifter->Run(samples + consumed, buffer, static_cast<int>(count - consumed), capacity);
            const long keep = std::min<long>(produced, newLength - written);
            if (keep > 0) {
                int put = 0;
                const int32_t st = out->AppendWrite(buffer, static_cast<int>(keep), &put);
                written += put;
                if (st != ds::kStatusOK) return st;
                if (put < keep) return kStatusFileWrite;
            }
            if (produced == 0 && shifter->GetConsumed() == 0) return kStatusHarmonicNoInput;  // never stalls
            consumed += shifter->GetConsumed();
        }
        return ds::kStatusOK;
    };

    // 3. The input, block by block.
    const int blockLength = in->GetCapacity();
    for (long position = start; position < end && status == ds::kStatusOK;) {
        const int want = static_cast<int>(std::min<long>(blockLength, end - position));
        const long got = in->Read(position, want);
        const int* samples = got > 0 ? in->Sample(position) : nullptr;
        if (got <= 0 || !samples) {
            status = kStatusHarmonicNoInput;
            break;
        }
        status = feed(samples, got);
        position += got;
        if (status == ds::kStatusOK && progress(got)) status = ds::kStatusCancelled;
    }
    // 4. Zeros push the last analysis frames through until the output is complete.
    static const int zeros[kZeroBlock] = {};
    while (status == ds::kStatusOK && written < newLength) status = feed(zeros, kZeroBlock);
    return status;
}

int32_t CHarmonicTimeMod::DoTimeModToFile() {
    DebugLog("HarmonicTimeMod Entry");
    int32_t status = m_nStatus;
    int channels = 0;
    while (GetShifter(channels) && m_Audio.GetInputChannel(channels) && m_Audio.GetOutputChannel(channels)) ++channels;

    if (status == ds::kStatusOK && channels > 0) {
        // The first channel leads the shared phase track and reports the progress of all; the
        // others follow it, each on a thread of its own when threads are on (the results are the
        // same either way: a follower waits for each of the lead's frames; only past the lead's
        // last frame, beyond the output, does it carry on alone).
        std::atomic<long> followerSamples{0};
        std::atomic<bool> stop{false};
        auto leadProgress = [&](long got) {
            m_nProgressPosition += got;
            const bool cancel = AppProgress.IsCancel(m_nProgressPosition + followerSamples.load());
            if (cancel) stop = true;
            return cancel;
        };
        auto followerProgress = [&](long got) {
            followerSamples += got;
            return stop.load();
        };
        std::vector<int32_t> results(static_cast<size_t>(channels), ds::kStatusOK);
        auto follow = [&](int k) {
            try {
                results[static_cast<size_t>(k)] = RenderChannel(k, followerProgress);
            } catch (const CFileIOException& e) {
                // A file failure on this thread becomes the channel's status, as the file classes
                // report theirs.
                results[static_cast<size_t>(k)] = e.GetStatus() != ds::kStatusOK ? e.GetStatus() : kStatusFileWrite;
            }
        };
        std::vector<std::thread> threads;
        if (gChannelThreads)
            for (int k = 1; k < channels; ++k) threads.emplace_back(follow, k);
        try {
            results[0] = RenderChannel(0, leadProgress);
        } catch (...) {
            stop = true;
            m_Track.Finish();
            for (std::thread& t : threads) t.join();
            throw;
        }
        if (results[0] != ds::kStatusOK) stop = true;
        m_Track.Finish();
        for (std::thread& t : threads) t.join();
        if (!gChannelThreads)
            for (int k = 1; k < channels && results[0] == ds::kStatusOK; ++k) {
                follow(k);
                if (results[static_cast<size_t>(k)] != ds::kStatusOK) break;
                if (AppProgress.IsCancel(m_nProgressPosition + followerSamples.load())) results[static_cast<size_t>(k)] = ds::kStatusCancelled;
            }
        m_nProgressPosition += followerSamples.load();
        // The first failure in channel order is the render's.
        for (int32_t r : results)
            if (r != ds::kStatusOK) {
                status = r;
                break;
            }
    }
    if (status == ds::kStatusOK && AppProgress.IsCancel(m_nProgressTotal)) status = ds::kStatusCancelled;
    m_nStatus = status;
    DebugLog("HarmonicTimeMod Exit");
    return status;
}

void CHarmonicTimeMod::SetThreads(bool on) { gChannelThreads = on; }

#include "host/CDubsmithProcess.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <condition_variable>
#include <deque>
#include <exception>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "align/Align.h"
#include "align/PathRefiner.h"
#include "lists/RodaLists.h"
#include "analysis/FilterBank.h"
#include "fileio/CAudioFile.h"
#include "fileio/CWaveFile.h"
#include "core/Progress.h"
#include "core/ErrorReporting.h"
#include "timemod/EditPoint.h"
#include "timemod/HarmonicTimeMod.h"
#include "timemod/TMAudio.h"
#include "timemod/TimeMod.h"
#include "utils/DebugLog.h"
#include "utils/NumericCast.h"
#include "core/Units.h"

namespace {

constexpr int kFeatureCapacity = 48000;  // feature bytes before a store grows (2 minutes of 4 bands)
constexpr int kPathCapacity = 12000;     // warp-path entries before the path grows (2 minutes)

constexpr int32_t k24BitMax = ds::kMax24;
constexpr int32_t k24BitMin = ds::kMin24;

// Bits of the scale a file's samples arrive on: 8- and 16-bit containers at their own width,
// 3-byte containers at 24 bits, 4-byte containers at their range (32 for integers, 24 for float).
int SampleScaleBits(const CAudioFile& audio) {
    const int container = audio.GetSampleBits();
    return container <= 24 ? container : audio.GetRangeBits();
}

// Brings `count` samples from a `bits`-bit scale to the 24-bit integer scale, clipping to its
// range, so that every capture format gives the same levels to the analysis and the copies.
void ScaleTo24Bits(int* samples, int count, int bits) {
    // One loop per direction, so that each is a plain vectorisable loop.
    if (bits < 24) {
        const int64_t factor = (int64_t)1 << (24 - bits);
        for (int i = 0; i < count; ++i)
            samples[i] = (int32_t)std::clamp<int64_t>(samples[i] * factor, k24BitMin, k24BitMax);
    } else if (bits > 24) {
        const int shift = std::min(bits - 24, 31);  // arithmetic: rounds towards minus infinity
        for (int i = 0; i < count; ++i) samples[i] = std::clamp<int32_t>(samples[i] >> shift, k24BitMin, k24BitMax);
    } else {
        for (int i = 0; i < count; ++i) samples[i] = std::clamp<int32_t>(samples[i], k24BitMin, k24BitMax);
    }
}

// Runs one stage of the work and returns its status.  The process object is where the file
// layer's exceptions stop (a write that meets a full disk or a file-size limit, a capture that
// shrinks while it is read) and where exhausted memory becomes 2031: both end the stage with a
// status that is reported like any other, and the caller's clean-up runs as usual.
template <typename Stage>
int32_t RunStage(Stage&& stage) {
    try {
        return stage();
    } catch (const CFileIOException& e) {
        return e.GetStatus();
    } catch (const std::bad_alloc&) {
        return ds::kStatusNoMemory;
    }
}

// Analysis failures are not shown, except exhausted memory: the user can do something about it.
void ReportExhaustedMemory(CProcessEditor* view, int32_t status) {
    if (status == ds::kStatusNoMemory) view->ReportStatusError(status);
}

// Opens a fresh mono 24-bit WAV copy for writing; null on failure with *status set.
std::unique_ptr<CAudioFile> OpenCopy(const CFileName& name, int sampleRate, int32_t* status) {
    if (name.Empty()) {
        *status = kStatusFileOpen;
        return nullptr;
    }
    auto file = std::make_unique<CWaveFile>(nullptr);
    int32_t result = file->OpenWrite(name, 3, sampleRate, 1, 0);
    if (result != 0) {
        *status = result;
        return nullptr;
    }
    return file;
}

// Deletes the file a name gives (if any) and empties the name.
void DeleteAndClear(CFileName* name) {
    if (name->Empty()) return;
    name->FileDelete();
    *name = CFileName();
}

// Captures announced ahead are analysed on threads of their own unless this is off.
std::atomic<bool> gAnalysisThreads{true};

int32_t CloseCopy(std::unique_ptr<CAudioFile>& file) {
    if (!file) return 0;
    int32_t status = file->Close(0);
    file.reset();
    return status;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CGuideSignal
// ---------------------------------------------------------------------------------------------

CGuideSignal::CGuideSignal() : CFilterFile(kFeatureCapacity) {}

CGuideSignal::~CGuideSignal() {
    Delete();
    if (!m_AudioCopy.Empty()) m_AudioCopy.FileDelete();
}

// ---------------------------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------------------------

CDubsmithProcess::CDubsmithProcess()
    : m_pGuide(std::make_unique<CGuideSignal>()), m_DubFilter(kFeatureCapacity), m_Path(kPathCapacity) {}

CDubsmithProcess::~CDubsmithProcess() {
    DiscardDubAhead();
    m_DubFilter.Delete();
    m_Path.Delete();
    ClearAndDelete(&m_DubCopy);
    ClearAndDelete(&m_DubCopy2);
    ClearAndDelete(&m_Aligned);
    ClearAndDelete(&m_Aligned2);
    m_pGuide.reset();
}

// ---------------------------------------------------------------------------------------------
// Analysis
// ---------------------------------------------------------------------------------------------

void CDubsmithProcess::FilterAudioFile(CUpdateContext* context, CProcessEditor* view, int sampleRate,
                                       CFileName* capture, VAudioRegion const* hostRegion) {
    const bool asGuide = view->GetAnalyseMode();
    if (asGuide && view->GetPathLock()) {
        // A Guide cannot be replaced while the path is locked; the refused capture changes nothing,
        // its rate included.
        view->SetHelpTip(context, "HelpTip430");
        return;
    }
    // The graph is rebuilt from the regions below: carry over the selections edited in it first,
    // at the rate they were made with, so that the signal that is not replaced keeps its selection.
    GrabFilterRegions();
    SelectedFilterToAudio();

    const int32_t previousRate = m_nSampleRate;
    const int32_t previousStep = m_nFrameStep;
    m_nSampleRate = sampleRate;
    // A capture that fails must not leave its rate behind for the signal that is still analysed:
    // that signal's regions are converted with the process object's rate.
    auto keepOtherRate = [&](bool otherAnalysed) {
        if (otherAnalysed) {
            m_nSampleRate = previousRate;
            m_nFrameStep = previousStep;
        }
    };
    view->SetHelpTip(context, "HelpTipEmpty");

    if (asGuide) {
        CGuideSignal* guide = m_pGuide.get();
        int32_t status = FilterFileData(view, context, guide, &guide->m_AudioRegion, &guide->m_FilterRegion,
                                        &guide->m_AudioCopy, nullptr, capture, hostRegion);
        if (status != 0) keepOtherRate(IsDubAnalysed());
        ReportExhaustedMemory(view, status);
        ProcessState state = status == 0 ? (IsDubAnalysed() ? kStateAnalysed : kStateGuide)
                                         : (IsDubAnalysed() ? kStateDub : kStateEmpty);
        view->SetProcessState(context, this, state);
        return;
    }

    int32_t status = 0;
    if (!TakeDubAhead(view, context, *capture, hostRegion, &status))
        status = FilterFileData(view, context, &m_DubFilter, &m_DubAudioRegion, &m_DubFilterRegion, &m_DubCopy,
                                &m_DubCopy2, capture, hostRegion);
    ReportExhaustedMemory(view, status);
    if (status != 0) {
        keepOtherRate(IsGuideAnalysed());
        view->SetProcessState(context, this, IsGuideAnalysed() ? kStateGuide : kStateEmpty);
        return;
    }
    m_ProtectedBlocks.RemoveAll();
    view->GraphMarkersChanged(context);
    // The lock keeps a warp path only if there is one: a failed capture in between discarded it.
    ProcessState state = (view->GetPathLock() && HasPath()) ? kStateAligned
                                                             : (IsGuideAnalysed() ? kStateAnalysed : kStateDub);
    view->SetProcessState(context, this, state);
    if (m_bRenderOnDubCapture) MakeAligned(context, true);
}

int32_t CDubsmithProcess::InstallWarpPath(const int* entries, int count, CUpdateContext* context) {
    CProcessEditor* view = m_pView;
    if (!IsGuideAnalysed() || !IsDubAnalysed() || count <= 0) return kStatusAudioNotLoaded;
    GrabFilterRegions();
    SelectedFilterToAudio();
    view->GraphDetachAligned(context);
    m_Path.Delete();
    int32_t status = m_Path.OpenReadWrite(nullptr, (short)m_DubFilter.GetBands());
    if (status == 0) status = m_Path.Write(0, count, entries);
    if (status != 0) {
        m_Path.Delete();
        return status;
    }
    m_bDubTraceNew = false;
    m_bGuideTraceNew = false;
    view->SetFilterPlot(context, this, 1, true, true);
    view->SetProcessState(context, this, kStateAligned);
    m_AlignedWaypoints = m_Waypoints;
    m_AlignedProtectedBlocks = m_ProtectedBlocks;
    return 0;
}

struct CDubsmithProcess::AheadAnalysis {
    CFileName capture;
    int32_t sampleRate = 0;
    CFilterFile store{kFeatureCapacity};
    CFileName copy, copy2;
    CaptureAnalysis result;
    std::atomic<bool> cancel{false};
    std::thread thread;
};

void CDubsmithProcess::SetThreads(bool on) { gAnalysisThreads = on; }

void CDubsmithProcess::AnalyseDubAhead(const CFileName& capture, int sampleRate) {
    DiscardDubAhead();
    if (!gAnalysisThreads) return;
    auto ahead = std::make_unique<AheadAnalysis>();
    ahead->capture = capture;
    ahead->sampleRate = sampleRate;
    AheadAnalysis* a = ahead.get();
    try {
        a->thread = std::thread([a] {
            try {
                a->result = AnalyseCapture(a->sampleRate, a->capture, &a->store, &a->copy, &a->copy2, &a->cancel);
            } catch (...) {
                // Whatever went wrong, the capture is analysed again in its 'QXAS'.
                a->result.status = kStatusNoMemory;
                a->result.ready = false;
            }
        });
    } catch (const std::system_error&) {
        return;  // no thread: the analysis runs in the capture's 'QXAS'
    }
    m_pDubAhead = std::move(ahead);
}

void CDubsmithProcess::DiscardDubAhead() {
    if (!m_pDubAhead) return;
    m_pDubAhead->cancel = true;
    if (m_pDubAhead->thread.joinable()) m_pDubAhead->thread.join();
    m_pDubAhead->store.Delete();
    DeleteAndClear(&m_pDubAhead->copy);
    DeleteAndClear(&m_pDubAhead->copy2);
    m_pDubAhead.reset();
}

bool CDubsmithProcess::TakeDubAhead(CProcessEditor* view, CUpdateContext* context, const CFileName& capture,
                                    VAudioRegion const* hostRegion, int32_t* status) {
    if (!m_pDubAhead) return false;
    if (!(m_pDubAhead->capture == capture) || m_pDubAhead->sampleRate != m_nSampleRate) {
        DiscardDubAhead();
        return false;
    }
    if (m_pDubAhead->thread.joinable()) m_pDubAhead->thread.join();
    std::unique_ptr<AheadAnalysis> ahead = std::move(m_pDubAhead);
    // What the analysis in this 'QXAS' would have done first: the waypoints go, the old store and
    // copies are replaced.
    m_Waypoints.RemoveAll();
    m_DubFilter.TakeContents(ahead->store);
    ClearAndDelete(&m_DubCopy);
    ClearAndDelete(&m_DubCopy2);
    m_DubCopy = ahead->copy;
    m_DubCopy2 = ahead->copy2;
    ahead->copy = CFileName();
    ahead->copy2 = CFileName();
    *status = FinishAnalysis(view, context, ahead->result, &m_DubFilter, &m_DubAudioRegion, &m_DubFilterRegion,
                             hostRegion);
    return true;
}

int32_t CDubsmithProcess::FilterFileData(CProcessEditor* view, CUpdateContext* context, CFilterFile* store,
                                         VAudioRegion* audioRegion, VAudioRegion* featureRegion, CFileName* copy,
                                         CFileName* copy2, CFileName* capture, VAudioRegion const* hostRegion) {
    m_Waypoints.RemoveAll();
    CaptureAnalysis result = AnalyseCapture(m_nSampleRate, *capture, store, copy, copy2, nullptr);
    return FinishAnalysis(view, context, result, store, audioRegion, featureRegion, hostRegion);
}

int32_t CDubsmithProcess::FinishAnalysis(CProcessEditor* view, CUpdateContext* context, const CaptureAnalysis& result,
                                         CFilterFile* store, VAudioRegion* audioRegion, VAudioRegion* featureRegion,
                                         VAudioRegion const* hostRegion) {
    if (result.ready) m_nFrameStep = result.frameStep;
    // 3. The capture holds exactly the selection; the region covers all of it.
    audioRegion->offset = hostRegion->offset + hostRegion->start;
    audioRegion->length = hostRegion->length;
    audioRegion->start = 0;
    audioRegion->end = hostRegion->length;
    audioRegion->spare = 0;
    // 7. Frames of the selection, and the graph rebuilt.
    if (result.ready) {
        AudioStartToFilterStart(m_nSampleRate, audioRegion, store, featureRegion);
        view->SetFilterPlot(context, this, 1, true, true);
    }
    return result.status;
}

// The work of one capture's analysis that touches nothing of the process object but the store and
// the copy names it is given, so that it can run on a thread of its own.
CDubsmithProcess::CaptureAnalysis CDubsmithProcess::AnalyseCapture(int32_t sampleRate, const CFileName& capture,
                                                                   CFilterFile* store, CFileName* copy,
                                                                   CFileName* copy2,
                                                                   const std::atomic<bool>* cancel) {
    CaptureAnalysis result;
    // 1-2. A fresh store and a bank designed for the capture's rate, then the capture itself.
    CFilterAnalysis analysis;
    int32_t status = RunStage([&] { return analysis.Prepare(sampleRate, store); });
    result.ready = status == 0;
    if (result.ready) result.frameStep = analysis.m_nFrameStep;
    std::unique_ptr<CAudioFile> audio;
    if (result.ready) {
        status = RunStage([&] {
            audio.reset(CAudioFile::CreateFromFile(capture, nullptr, false));
            return audio ? 0 : kStatusFileOpen;
        });
    }

    // 4. New temporary copies: one per channel, at most two.
    std::unique_ptr<CAudioFile> copyFile, copyFile2;
    if (copy != nullptr) {
        DeleteAndClear(copy);
        *copy = CFileName::MakeTemporaryFileName(nullptr);
        if (status == 0) status = RunStage([&] {
            int32_t opened = 0;
            copyFile = OpenCopy(*copy, sampleRate, &opened);
            return opened;
        });
        if (copy2 != nullptr) {
            DeleteAndClear(copy2);
            if (audio && audio->GetNumberOfChannels() >= 2) {
                *copy2 = CFileName::MakeTemporaryFileName(nullptr);
                if (status == 0) status = RunStage([&] {
                    int32_t opened = 0;
                    copyFile2 = OpenCopy(*copy2, sampleRate, &opened);
                    return opened;
                });
            }
        }
    }

    // 5. The analysis loop over channel 0, block by block, appending each block to the copies.
    if (status == 0)
        status = RunStage(
            [&] { return CopyAndAnalyse(&analysis, audio.get(), store, copyFile.get(), copyFile2.get(), cancel, &capture); });

    // 6. Close the copies.
    int32_t closeStatus = CloseCopy(copyFile);
    if (status == 0) status = closeStatus;
    CloseCopy(copyFile2);

    // A failed analysis leaves the signal unanalysed and no copy behind.
    if (status != 0) {
        store->Delete();
        if (copy != nullptr) DeleteAndClear(copy);
        if (copy2 != nullptr) DeleteAndClear(copy2);
    }
    analysis.Release();

    // 8. Close the capture.
    if (audio) audio->Close(0);
    result.status = status;
    return result;
}

namespace {

// The capture's blocks of one frame step, read and brought to the 24-bit scale (the unread tail
// of a block is zeros); channel 1 only when there is a second copy.  A capture stored as 24-bit
// little-endian integers is already on that scale and stored as the copies store it: its blocks
// come with their stored bytes, which the copies take as they are instead of packing the samples
// again.
struct BlockReader {
    CAudioFile* audio;
    int hop;
    long length;
    int bits;
    bool scale;
    const CWaveFile* stored = nullptr;  // set when the blocks come with their stored bytes

    BlockReader(CAudioFile* a, int h) : audio(a), hop(h), length(a->GetSamples()), bits(SampleScaleBits(*a)) {
        // 24-bit integer samples are on the 24-bit scale already and cannot lie outside it.
        scale = !(bits == 24 && audio->GetSampleBits() == 24);
        const auto* wave = dynamic_cast<const CWaveFile*>(a);
        if (!scale && wave != nullptr && wave->StoresLittle24()) stored = wave;
    }
    // Bytes a block's stored form takes (0 when the blocks come without it).
    size_t StoredBytes() const { return stored != nullptr ? size_t(hop) * 3 : 0; }
    // `bytes` (StoredBytes() of them) receives the block's stored form when there is one.
    void Read(int channel, long s, int* block, unsigned char* bytes = nullptr) const {
        const int n = (int)std::min<long>(hop, length - s);
        int got = 0;
        if (stored != nullptr && bytes != nullptr) {
            if (stored->ReadWithStored(channel, s, n, block, bytes, &got) != 0) got = 0;
            got = std::clamp(got, 0, n);
            std::fill(block + got, block + hop, 0);
            std::fill(bytes + size_t(got) * 3, bytes + size_t(hop) * 3, 0);  // the stored form of zeros
            return;
        }
        if (audio->Read(channel, s, n, block, &got, 0) != 0) got = 0;
        std::fill(block + std::clamp(got, 0, n), block + hop, 0);  // all that was not read
        if (scale) ScaleTo24Bits(block, hop, bits);
    }
};

// Writes one block to a copy: the block's stored bytes when the reader gave them and the copy
// stores its samples the same way (the bytes are then what packing the samples would give),
// the samples otherwise.
int32_t WriteBlock(CAudioFile* copy, long s, int hop, const int* block, const unsigned char* bytes, int* written) {
    if (bytes != nullptr) {
        auto* wave = dynamic_cast<CWaveFile*>(copy);
        if (wave != nullptr && wave->StoresLittle24()) return wave->Write(0, s, hop, static_cast<const void*>(bytes), written);
    }
    return copy->Write(0, s, hop, block, written);
}

// The steps of one frame in the order of the one-thread loop; the first failure in this order is
// the loop's result, whichever thread met it.
enum FrameStep { kReadBlock = 0, kAnalyseBlock = 1, kWriteCopy = 2, kWriteCopy2 = 3 };
int64_t EventOf(long frame, FrameStep step) { return int64_t(frame) * 4 + step; }

// Frames handed from the reader to the filter at a time: 64 frames up to 96 kHz, fewer at higher
// rates so that a chunk never holds more than 61440 samples (the reader runs at most
// kChunksAhead chunks ahead, and a capture may claim any rate).  The first chunk holds
// kFirstChunkFrames frames and each next one twice as many up to that size.
constexpr int kChunkFramesMost = 64;
constexpr size_t kChunkSamplesMost = 64 * 960;
constexpr size_t kChunksAhead = 4;
constexpr int kFirstChunkFrames = 2;
int ChunkFramesFor(int hop) {
    return (int)std::clamp<size_t>(kChunkSamplesMost / size_t(std::max(hop, 1)), 1, kChunkFramesMost);
}

// The analysis loop on two threads: a reader (a thread of its own) reads the capture once, block
// by block, and writes the copies; the calling thread runs the filter bank over the same blocks,
// handed over in chunks.  The bank is latency-bound, so the reading, scaling and writing it no
// longer waits for are taken off its time.
class PipelinedAnalysis {
public:
    PipelinedAnalysis(CFilterAnalysis* analysis, CAudioFile* audio, CFilterFile* store, CAudioFile* copy,
                      CAudioFile* copy2, const std::atomic<bool>* cancel, CAudioFile* second)
        : m_analysis(analysis), m_reader(audio, analysis->m_nFrameStep),
          m_secondReader(second != nullptr ? second : audio, analysis->m_nFrameStep), m_store(store), m_copy(copy),
          m_copy2(copy2), m_cancel(cancel), m_secondHandle(second != nullptr) {}

    // False when no thread could be started (nothing has been done then).
    bool Run(int32_t* status) {
        try {
            m_thread = std::thread([this] { Produce(); });
        } catch (const std::system_error&) {
            return false;
        }
        // The second channel's copy on a thread of its own when one can be had; the reader
        // writes it otherwise.
        if (m_copy2 != nullptr && m_secondHandle) {
            try {
                m_secondThread = std::thread([this] { CopySecond(); });
            } catch (const std::system_error&) {
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_secondOwn = m_secondThread.joinable();
            m_secondDecided = true;
            m_changed.notify_all();
        }
        Consume();
        m_thread.join();
        if (m_secondThread.joinable()) m_secondThread.join();
        if (m_consumerError) std::rethrow_exception(m_consumerError);
        // The earliest failure of the threads, in the order of the one-thread loop.
        const Failure* first = &m_producerFailure;
        for (const Failure* f : {&m_consumerFailure, &m_secondFailure})
            if (f->status != 0 && (first->status == 0 || f->event < first->event)) first = f;
        if (first->error) std::rethrow_exception(first->error);
        *status = first->status;
        return true;
    }

private:
    struct Chunk {
        // frames x hop; left uninitialised, since the reader writes every block it counts whole
        std::unique_ptr<int[]> samples;
        int frames = 0;
    };
    struct Failure {
        int64_t event = 0;
        int32_t status = 0;
        std::exception_ptr error;  // a file-layer exception, thrown again on the calling thread
    };

    void Produce() {
        const int hop = m_reader.hop;
        const int chunkFrames = ChunkFramesFor(hop);
        // The first chunks are small so that the filter starts after a few blocks rather than a
        // whole chunk; they double up to the full size.
        int handAt = std::min(chunkFrames, kFirstChunkFrames);
        std::vector<int> block2(static_cast<size_t>(hop));
        std::vector<unsigned char> bytes(m_reader.StoredBytes()), bytes2(m_reader.StoredBytes());
        unsigned char* const stored = bytes.empty() ? nullptr : bytes.data();
        unsigned char* const stored2 = bytes2.empty() ? nullptr : bytes2.data();
        const bool writeSecond = m_copy2 != nullptr && !SecondOwn();
        long frame = 0;
        Chunk chunk;
        FrameStep step = kReadBlock;
        try {
            for (long s = 0; s < m_reader.length && !Stopped(); s += hop, ++frame) {
                if (chunk.frames == 0) chunk.samples.reset(new int[size_t(handAt) * size_t(hop)]);
                int* block = chunk.samples.get() + size_t(chunk.frames) * size_t(hop);
                step = kReadBlock;
                m_reader.Read(0, s, block, m_copy != nullptr ? stored : nullptr);
                ++chunk.frames;  // the filter sees this block before its copy is written
                if (m_copy != nullptr) {
                    step = kWriteCopy;
                    int written = 0;
                    int32_t status = WriteBlock(m_copy, s, hop, block, stored, &written);
                    if (status == 0 && written != hop) status = kStatusFileWrite;
                    if (status != 0) {
                        Fail(m_producerFailure, EventOf(frame, kWriteCopy), status, nullptr, false);
                        break;
                    }
                }
                if (writeSecond) {
                    step = kWriteCopy2;
                    m_reader.Read(1, s, block2.data(), stored2);
                    int written = 0;
                    // a failure of the second copy is ignored
                    WriteBlock(m_copy2, s, hop, block2.data(), stored2, &written);
                }
                if (chunk.frames == handAt) {
                    Hand(std::move(chunk));
                    chunk = Chunk();
                    handAt = std::min(chunkFrames, 2 * handAt);
                }
            }
        } catch (...) {
            // A block whose reading threw never reached the chunk; one whose copy failed did.
            Fail(m_producerFailure, EventOf(frame, step), kStatusFileRead, std::current_exception(), false);
        }
        if (chunk.frames > 0) Hand(std::move(chunk));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = true;
        m_changed.notify_all();
    }

    // The second channel's copy, block by block as the one-thread loop writes it.  It stops at its
    // own failure, and once past the frame where another thread's failure ended the loop (its
    // blocks after that frame change nothing: a failed analysis keeps no copy).
    void CopySecond() {
        const int hop = m_reader.hop;
        std::vector<int> block(static_cast<size_t>(hop));
        std::vector<unsigned char> bytes(m_secondReader.StoredBytes());
        unsigned char* const stored = bytes.empty() ? nullptr : bytes.data();
        long frame = 0;
        try {
            for (long s = 0; s < m_reader.length && !PastEnd(frame); s += hop, ++frame) {
                m_secondReader.Read(1, s, block.data(), stored);
                int written = 0;
                // A failure of the second copy is ignored, but it ends the copy: the next block
                // would land past its end.  (On one thread the first copy, the same size and
                // written first, meets a size limit in the same block and ends the loop.)
                if (WriteBlock(m_copy2, s, hop, block.data(), stored, &written) != 0 || written != hop) break;
            }
        } catch (...) {
            Fail(m_secondFailure, EventOf(frame, kWriteCopy2), kStatusFileRead, std::current_exception(), false);
        }
    }
    // Whether the second copy has a thread of its own: decided by the calling thread once it has
    // tried to start one, before it starts the filter.
    bool SecondOwn() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_secondDecided; });
        return m_secondOwn;
    }
    bool PastEnd(long frame) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return frame > m_endFrame;
    }

    void Consume() {
        const int hop = m_reader.hop;
        long frame = 0;
        try {
            for (;;) {
                Chunk chunk;
                {
                    std::unique_lock<std::mutex> lock(m_mutex);
                    m_changed.wait(lock, [this] { return !m_chunks.empty() || m_done; });
                    if (m_chunks.empty()) return;
                    chunk = std::move(m_chunks.front());
                    m_chunks.pop_front();
                    m_changed.notify_all();
                }
                for (int i = 0; i < chunk.frames; ++i, ++frame) {
                    if (m_cancel != nullptr && m_cancel->load(std::memory_order_relaxed)) {
                        Fail(m_consumerFailure, EventOf(frame, kReadBlock), kStatusCancelled, nullptr, true);
                        return;
                    }
                    const int32_t status =
                        m_analysis->AnalyseBlock(chunk.samples.get() + size_t(i) * size_t(hop), m_store);
                    if (status != 0) {
                        Fail(m_consumerFailure, EventOf(frame, kAnalyseBlock), status, nullptr, true);
                        return;
                    }
                }
            }
        } catch (...) {
            m_consumerError = std::current_exception();
            Fail(m_consumerFailure, EventOf(frame, kAnalyseBlock), kStatusNoMemory, nullptr, true);
        }
    }

    void Hand(Chunk&& chunk) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_chunks.size() < kChunksAhead || m_stop; });
        if (m_stop) return;
        m_chunks.push_back(std::move(chunk));
        m_changed.notify_all();
    }

    // The reader stops at its own failure and still hands over the blocks before it (the filter
    // could fail on one of them first); a failure of the filter stops the reader too, since the
    // reader is never behind it and nothing after the filter's failure can change the result.
    void Fail(Failure& failure, int64_t event, int32_t status, std::exception_ptr error, bool stopReader) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_endFrame = std::min<long>(m_endFrame, long(event / 4));
        failure.event = event;
        failure.status = status;
        failure.error = error;
        if (stopReader) m_stop = true;
        m_changed.notify_all();
    }
    bool Stopped() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stop;
    }

    CFilterAnalysis* m_analysis;
    BlockReader m_reader;
    BlockReader m_secondReader;  // the second copy's, through a handle of its own
    CFilterFile* m_store;
    CAudioFile* m_copy;
    CAudioFile* m_copy2;
    const std::atomic<bool>* m_cancel;
    bool m_secondHandle;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Chunk> m_chunks;
    bool m_done = false;
    bool m_stop = false;
    Failure m_producerFailure, m_consumerFailure, m_secondFailure;
    std::thread m_secondThread;
    bool m_secondDecided = false;
    bool m_secondOwn = false;
    long m_endFrame = std::numeric_limits<long>::max();  // the earliest frame where a thread failed
    std::exception_ptr m_consumerError;
};

}  // namespace

int32_t CDubsmithProcess::CopyAndAnalyse(CFilterAnalysis* analysis, CAudioFile* audio, CFilterFile* store,
                                         CAudioFile* copyFile, CAudioFile* copyFile2,
                                         const std::atomic<bool>* cancel, const CFileName* capture) {
    const int hop = analysis->m_nFrameStep;
    if (hop <= 0) return kStatusFilterHighEdge;
    if (gAnalysisThreads) {
        // The second channel's reads through a handle of their own: two threads reading one
        // handle at different places would each undo the other's read-ahead.
        std::unique_ptr<CAudioFile> second;
        if (copyFile2 != nullptr && capture != nullptr) {
            try {
                second.reset(CAudioFile::CreateFromFile(*capture, nullptr, false));
            } catch (...) {
                second.reset();
            }
            if (second && (second->GetSamples() != audio->GetSamples() || second->GetNumberOfChannels() < 2))
                second.reset();
        }
        PipelinedAnalysis pipeline(analysis, audio, store, copyFile, copyFile2, cancel, second.get());
        int32_t status = 0;
        if (pipeline.Run(&status)) return status;
    }
    const BlockReader reader(audio, hop);
    std::vector<int> block(hop), block2(hop);
    std::vector<unsigned char> bytes(reader.StoredBytes()), bytes2(reader.StoredBytes());
    unsigned char* const stored = bytes.empty() || copyFile == nullptr ? nullptr : bytes.data();
    unsigned char* const stored2 = bytes2.empty() ? nullptr : bytes2.data();
    int32_t status = 0;
    for (long s = 0; s < reader.length; s += hop) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return kStatusCancelled;
        reader.Read(0, s, block.data(), stored);
        status = analysis->AnalyseBlock(block.data(), store);
        if (status != 0) break;
        if (copyFile != nullptr) {
            int written = 0;
            status = WriteBlock(copyFile, s, hop, block.data(), stored, &written);
            if (status == 0 && written != hop) status = kStatusFileWrite;
            if (status != 0) break;
        }
        if (copyFile2 != nullptr) {
            reader.Read(1, s, block2.data(), stored2);
            int written = 0;
            // a failure of the second copy is ignored
            WriteBlock(copyFile2, s, hop, block2.data(), stored2, &written);
        }
    }
    return status;
}

// ---------------------------------------------------------------------------------------------
// Region conversions
// ---------------------------------------------------------------------------------------------

void CDubsmithProcess::AudioStartToFilterStart(int sampleRate, VAudioRegion* audio, CFilterFile* store,
                                               VAudioRegion* feature) {
    const double F = store->GetFrameRate();
    const double S = sampleRate;
    feature->length = store->GetFrames();
    feature->offset = std::max(0.0, audio->offset / S * F);
    feature->start = audio->start / S * F;
    feature->end = audio->end / S * F;
}

void CDubsmithProcess::FilterToAudio(VAudioRegion* feature, CFilterFile* store, double offsetChange,
                                     VAudioRegion* audio) {
    const double F = store->GetFrameRate();
    const double S = m_nSampleRate;
    audio->offset += S * offsetChange / F;
    audio->start = S / F * (feature->offset + feature->start) - audio->offset;
    audio->end = S / F * (feature->offset + feature->end) - audio->offset;
}

void CDubsmithProcess::GrabFilterRegions() {
    if (m_pView == nullptr) return;
    const CProcessEditor& graph = *m_pView;
    if (IsGuideAnalysed() && graph.GraphHasWaveform(kGuideTrace)) {
        const double old = m_pGuide->m_FilterRegion.offset;
        graph.GraphWaveform(kGuideTrace, &m_pGuide->m_FilterRegion);
        m_pGuide->m_dOffsetChange = m_pGuide->m_FilterRegion.offset - old;
    }
    if (IsDubAnalysed() && graph.GraphHasWaveform(kDubTrace)) {
        const double old = m_DubFilterRegion.offset;
        graph.GraphWaveform(kDubTrace, &m_DubFilterRegion);
        m_dDubOffsetChange = m_DubFilterRegion.offset - old;
    }
    m_dTraceStart = graph.GraphTraceStart();
}

void CDubsmithProcess::SelectedFilterToAudio() {
    if (IsGuideAnalysed()) {
        FilterToAudio(&m_pGuide->m_FilterRegion, m_pGuide.get(), m_pGuide->m_dOffsetChange, &m_pGuide->m_AudioRegion);
        m_pGuide->m_dOffsetChange = 0.0;
    }
    if (IsDubAnalysed()) {
        FilterToAudio(&m_DubFilterRegion, &m_DubFilter, m_dDubOffsetChange, &m_DubAudioRegion);
        m_dDubOffsetChange = 0.0;
    }
}

int64_t CDubsmithProcess::GetAlignedStartTime() const {
    // The region came back from feature frames in floating point (1000 can return as 999.9999...):
    // the nearest sample is the one the host gave.
    const VAudioRegion& g = m_pGuide->m_AudioRegion;
    return ds::SaturatingRoundInt64(g.offset + g.start);
}

// ---------------------------------------------------------------------------------------------
// Alignment
// ---------------------------------------------------------------------------------------------

CRodaAlignedRegions* CDubsmithProcess::CreateProtectedRegions() {
    if (m_ProtectedBlocks.IsEmpty()) return nullptr;
    auto* regions = new CRodaAlignedRegions();
    const double dubStart = m_DubFilterRegion.start;
    for (int i = 0; i < m_ProtectedBlocks.GetCount(); ++i) {
        const CProtectedAreaMarker& block = m_ProtectedBlocks[i];
        const int64_t e = ds::SaturatingInt64((double)block.GetEnd() - dubStart);
        if (e > 0) {
            const int64_t s = std::max<int64_t>(0, ds::SaturatingInt64((double)block.GetStart() - dubStart));
            regions->AddProtectedRegion((int)s, (int)e);
        }
    }
    return regions;
}

int32_t CDubsmithProcess::AlignPath(CUpdateContext* context) {
    CProcessEditor* view = m_pView;
    const ProcessState state = view->GetProcessState();
    if (state == kStateEmpty) {
        view->ReportStatusError(2614);
        return kStatusAudioNotLoaded;
    }
    if (state == kStateGuide) {
        view->ReportStatusError(2613);
        return kStatusAudioNotLoaded;
    }
    if (state == kStateDub) return kStatusAudioNotLoaded;

    AppProgress.Update();
    AppProgress.SetTitle("Analyzing Audio");
    AppProgress.Start(true, true, false);

    int32_t status = 0;
    bool messageDue = true;
    bool cancelled = AppProgress.IsCancel(-1);
    if (!cancelled) {
        GrabFilterRegions();
        SelectedFilterToAudio();
        view->GraphDetachAligned(context);
        if (!IsGuideAnalysed()) {
            status = kStatusSelectionRejected;
            messageDue = false;
        }
    }
    if (status == 0) {
        if (!IsDubAnalysed()) {
            status = kStatusSelectionRejected;
            messageDue = false;
        } else if (!view->CheckSelectedFilterRanges(true, &m_pGuide->m_FilterRegion) ||
                   !view->CheckSelectedFilterRanges(false, &m_DubFilterRegion)) {
            status = kStatusSelectionRejected;
            messageDue = false;
        }
    }
    if (!cancelled) cancelled = AppProgress.IsCancel(-1);

    if (status == 0 && !cancelled) {
        // A common time base for the two selections.
        const VAudioRegion& gf = m_pGuide->m_FilterRegion;
        const VAudioRegion& df = m_DubFilterRegion;
        int64_t guideStart = 0, dubStart = 0;
        if (gf.offset > df.offset) guideStart = ds::SaturatingInt64(std::floor(gf.offset - df.offset));
        else dubStart = ds::SaturatingInt64(std::floor(df.offset - gf.offset));
        const int64_t guideEnd = ds::SaturatingInt64((double)guideStart + gf.end - gf.start);
        const int64_t dubEnd = ds::SaturatingInt64((double)dubStart + df.end - df.start);

        m_Path.Delete();
        status = m_Path.OpenReadWrite(m_PathName.Empty() ? nullptr : &m_PathName, (short)m_DubFilter.GetBands());
        m_PathName = m_Path.GetFileName();
        cancelled = AppProgress.IsCancel(-1);

        if (status == 0 && !cancelled) {
            CRodaWaypoints waypoints;
            m_Waypoints.UpdateRodaWaypoints(&waypoints);
            std::unique_ptr<CRodaAlignedRegions> regions(CreateProtectedRegions());
            m_pGuide->SetAccessMask((int)ds::SaturatingInt64(gf.start), (int)ds::SaturatingInt64(gf.end));
            m_DubFilter.SetAccessMask((int)ds::SaturatingInt64(df.start), (int)ds::SaturatingInt64(df.end));
            status = RunStage([&] {
                InitAlign(m_pGuide.get(), &m_DubFilter, nullptr, nullptr, nullptr, &m_Path, nullptr, nullptr,
                          &waypoints, regions.get(), nullptr);
                return Align(view->GetPreset(), (unsigned)m_nSampleRate, (int)guideStart, (int)guideEnd,
                             (int)dubStart, (int)dubEnd);
            });
            // The optional refinement starts from the preset's complete path (2916 is a warning).
            m_strRefineNote.clear();
            if (m_bRefine && (status == 0 || status == ds::kStatusAlignWarning) && !AppProgress.IsCancel(-1)) {
                refine::RefineSource guideSource{&m_pGuide->m_AudioCopy, (int)ds::SaturatingInt64(gf.start),
                                                 m_pGuide->GetFrames()};
                refine::RefineSource dubSource{&m_DubCopy, (int)ds::SaturatingInt64(df.start), m_DubFilter.GetFrames()};
                refine::RefineReport report;
                // Which waypoints were proposed automatically (the list holds those at or above both
                // low limits, in order): the pass may drop those it cannot meet.
                std::vector<uint8_t> automatic;
                for (int i = 0; i < m_Waypoints.GetCount(); ++i) {
                    const CWaypoint& w = m_Waypoints[i];
                    if (w.GetSample(Dub) >= m_Waypoints.GetLowLimit(Dub) &&
                        w.GetSample(Guide) >= m_Waypoints.GetLowLimit(Guide))
                        automatic.push_back(w.IsAutomatic() ? 1 : 0);
                }
                refine::RefineSettings settings;
                settings.useSearchSilence = view->GetPreset() > 5;  // the basic presets leave none
                if (m_bRefineSlopeLimit) {
                    // The preset's longest step; a basic preset takes its advanced pair's (1 -> 6, ...).
                    const int preset = view->GetPreset();
                    TAS_parameter_block block{};
                    LoadTasPreset(preset <= 5 ? preset + 5 : preset, &block);
                    settings.maxStep = block.maxDubStep > 0 ? block.maxDubStep : 4;  // -1: the built-in 4
                }
                const int32_t refined = RunStage([&] {
                    return refine::RefineAlignment(guideSource, dubSource, &m_Path, &waypoints, regions.get(),
                                                   settings, &report, automatic);
                });
                m_strRefineNote = refined == 0 ? report.note : "the refinement failed; nothing was aligned";
                if (refined != 0) status = refined;
            }
            m_pGuide->SetAccessMask(0, -1);
            m_DubFilter.SetAccessMask(0, -1);
            cancelled = AppProgress.IsCancel(-1);
            if (status == 0 && !cancelled) {
                m_bDubTraceNew = false;
                m_bGuideTraceNew = false;
                view->SetFilterPlot(context, this, 1, true, true);
                view->SetProcessState(context, this, kStateAligned);
            }
        }
    }

    AppProgress.Stop();
    if (messageDue) view->ReportStatusError(status);
    m_AlignedWaypoints = m_Waypoints;
    m_AlignedProtectedBlocks = m_ProtectedBlocks;
    return status;
}

// ---------------------------------------------------------------------------------------------
// Editing
// ---------------------------------------------------------------------------------------------

int32_t CDubsmithProcess::MakeAligned(CUpdateContext* context, bool showProgress) {
    CProcessEditor* view = m_pView;
    DebugLog("MakeAligned Entry");
    ClearEdited(context);

    int32_t status = 0;
    bool editing = true;
    // A locked path is kept only while it exists; without one the render aligns afresh.
    const bool aligning = !(view->GetProcessState() > kStateAnalysed || (view->GetPathLock() && HasPath()));
    // While the path is searched, the time-domain editor's analysis samples (the Dub copy's, from
    // the region's start) are read into memory on a thread of their own, off the edit loop.
    AnalysisReadAhead readAhead;
    bool readingAhead = false;
    if (aligning && TimeModThreads() && view->GetEditingMethod() == kTimeModTimeDomain && !m_DubCopy.Empty())
        readingAhead = readAhead.Start(m_DubCopy.GetFullPath(), static_cast<long>(m_DubAudioRegion.start));
    if (aligning) {
        status = AlignPath(context);
        if (status != 0) {
            editing = false;
        } else if (view->GetProcessState() < kStateAligned) {
            // Cancelled between the alignment's steps: there is no path to edit along.
            status = kStatusCancelled;
            editing = false;
        }
    }

    m_Aligned = CFileName::MakeTemporaryFileName(nullptr);
    if (!m_DubCopy2.Empty()) m_Aligned2 = CFileName::MakeTemporaryFileName(nullptr);

    AppProgress.Update();
    AppProgress.Start(showProgress, showProgress, false);
    AppProgress.SetTitle("Editing Audio");
    if (editing) {
        if (m_Aligned.Empty() || (!m_DubCopy2.Empty() && m_Aligned2.Empty())) {
            status = kStatusFileOpen;
        } else if (view->GetEditingMethod() == kTimeModTimeDomain) {
            CTMAudio audio(true);
            audio.AddInputFileName(&m_DubCopy);
            audio.SetMasterFileName(&m_DubCopy);
            audio.AddOutputFileName(&m_Aligned);
            if (!m_DubCopy2.Empty()) {
                audio.AddInputFileName(&m_DubCopy2);
                audio.AddOutputFileName(&m_Aligned2);
            }
            VAudioRegion region = m_DubAudioRegion;
            struct ReadAheadScope {
                explicit ReadAheadScope(AnalysisReadAhead* ahead) { SetAnalysisReadAhead(ahead); }
                ~ReadAheadScope() { SetAnalysisReadAhead(nullptr); }
            } scope(readingAhead ? &readAhead : nullptr);
            status = RunStage([&] { return TimeModEntry(&audio, &region, -1.0f, &m_Path); });
        } else {
            VAudioRegion region = m_DubAudioRegion;
            CHarmonicTimeMod modifier(1, &m_pGuide->m_AudioCopy, &m_pGuide->m_AudioRegion, &region, -1.0f,
                                      static_cast<float>(view->GetPitchFactor()), &m_Path);
            modifier.AddInputFileName(&m_DubCopy);
            modifier.SetMasterFileName(&m_DubCopy);
            modifier.AddOutputFileName(&m_Aligned);
            if (!m_DubCopy2.Empty()) {
                modifier.AddInputFileName(&m_DubCopy2);
                modifier.AddOutputFileName(&m_Aligned2);
            }
            status = modifier.InitializeAlignment(-1, false);
            if (status == 0) status = modifier.DoTimeModToFile();
        }
    }
    AppProgress.Stop();

    if (status == 0) {
        std::unique_ptr<CAudioFile> aligned(CAudioFile::CreateFromFile(m_Aligned, nullptr, false));
        if (aligned) {
            m_nAlignedLength = aligned->GetSamples();
            aligned->Close(0);
        } else {
            status = kStatusFileOpen;
        }
    }
    if (status != 0) {
        ClearAndDelete(&m_Aligned);
        ClearAndDelete(&m_Aligned2);
        m_nAlignedLength = 0;
        // Alignment failures were reported by AlignPath; editing failures are reported here.
        if (editing) {
            view->ReportStatusError(status);
        }
    } else {
        view->SetProcessState(context, this, kStateRendered);
    }

    ++m_nChangeCounter;
    DebugLog("MakeAligned Exit");
    return status;
}

// ---------------------------------------------------------------------------------------------
// Answers to the host
// ---------------------------------------------------------------------------------------------

int64_t CDubsmithProcess::GetEstimatedLength() {
    GrabFilterRegions();
    SelectedFilterToAudio();
    if (m_bPreviewing) {
        CalculatePreviewLength();
        return m_nPreviewLength;
    }
    if (m_pView != nullptr && m_pView->GetProcessState() == kStateRendered) return m_nAlignedLength;
    if (m_pGuide->m_AudioRegion.length == -1.0 || m_DubAudioRegion.length == -1.0) return 0;
    const double factor = (m_pView != nullptr && m_pView->IsAdvanced()) ? 2.0 : 4.0;
    return ds::SaturatingInt64((double)ds::SaturatingRoundInt64(m_DubAudioRegion.end - m_DubAudioRegion.start) * factor);
}

namespace {

bool FileOpens(const CFileName& name, long* samples) {
    std::unique_ptr<CAudioFile> file(CAudioFile::CreateFromFile(name, nullptr, false));
    if (!file) return false;
    if (samples != nullptr) *samples = file->GetSamples();
    file->Close(0);
    return true;
}

}  // namespace

void CDubsmithProcess::CalculatePreviewLength() {
    m_nPreviewLength = 0;
    m_bPreviewDefaulted = false;
    paramPreviewAudioControls* controls = m_pView != nullptr ? &m_pView->GetPreviewControls() : nullptr;
    const bool selection = controls != nullptr && controls->playSelection != 0;
    const int64_t step = m_nFrameStep;
    auto rangeLength = [&](const CPlayAreaMarkers& ranges) { return step * (ranges[0].GetEnd() - ranges[0].GetStart()); };

    long samples = 0;
    if (controls != nullptr && !m_Aligned.Empty() && controls->playAligned && FileOpens(m_Aligned, &samples)) {
        int64_t candidate = (!m_GuidePlay.IsEmpty() && selection) ? rangeLength(m_GuidePlay) : (int64_t)(uint32_t)samples;
        m_nPreviewLength = std::max(m_nPreviewLength, candidate);
    }
    if (controls != nullptr && !m_DubCopy.Empty() && controls->playDub && FileOpens(m_DubCopy, nullptr)) {
        int64_t candidate = (!m_DubPlay.IsEmpty() && selection)
                                ? rangeLength(m_DubPlay)
                                : ds::SaturatingRoundInt64(m_DubAudioRegion.end - m_DubAudioRegion.start);
        m_nPreviewLength = std::max(m_nPreviewLength, candidate);
    }
    const CFileName& guideCopy = m_pGuide->m_AudioCopy;
    if (controls != nullptr && !guideCopy.Empty() && controls->playGuide && FileOpens(guideCopy, nullptr)) {
        const VAudioRegion& g = m_pGuide->m_AudioRegion;
        int64_t candidate = (!m_GuidePlay.IsEmpty() && selection) ? rangeLength(m_GuidePlay) : ds::SaturatingRoundInt64(g.end - g.start);
        m_nPreviewLength = std::max(m_nPreviewLength, candidate);
    }
    if (m_nPreviewLength == 0) {
        m_nPreviewLength = 16384;
        m_bPreviewDefaulted = true;
    }
    m_GuidePlaySnapshot = m_GuidePlay;
    m_DubPlaySnapshot = m_DubPlay;
    if (controls != nullptr) controls->previewSelection = controls->playSelection;
}

// ---------------------------------------------------------------------------------------------
// Discarding results
// ---------------------------------------------------------------------------------------------

void CDubsmithProcess::ClearEdited(CUpdateContext* context) {
    ++m_nChangeCounter;
    m_nAlignedLength = 0;
    ClearAndDelete(&m_Aligned);
    ClearAndDelete(&m_Aligned2);
    if (m_pView != nullptr && m_pView->GetProcessState() >= kStateRendered)
        m_pView->SetProcessState(context, this, kStateAligned);
}

void CDubsmithProcess::ClearToFiltered() {
    ++m_nChangeCounter;
    m_Path.Delete();
    m_nAlignedLength = 0;
    ClearAndDelete(&m_Aligned);
    ClearAndDelete(&m_Aligned2);
}

void CDubsmithProcess::ClearAndDelete(CFileName* name) { DeleteAndClear(name); }

void CDubsmithProcess::ResetProgress() { AppProgress.Reset(); }

// ---------------------------------------------------------------------------------------------
// Button actions
// ---------------------------------------------------------------------------------------------

void CDubsmithProcess::OnAutoWaypoints(CUpdateContext* context) {
    CProcessEditor* view = m_pView;
    // The proposals replace the earlier automatic waypoints; the user's own stay, and a proposal
    // that would cross one of them is dropped.  WaypointChanges then compares the result with the
    // waypoints the current path was computed with and discards that path (and its Aligned
    // audio) when they differ; a search that proposes exactly the waypoints already used keeps it.
    m_Waypoints.RemoveAutomatic();
    std::unique_ptr<CAudioFile> guideAudio(CAudioFile::CreateFromFile(m_pGuide->m_AudioCopy, nullptr, false));
    std::unique_ptr<CAudioFile> dubAudio(CAudioFile::CreateFromFile(m_DubCopy, nullptr, false));
    if (guideAudio && dubAudio) {
        GrabFilterRegions();
        SelectedFilterToAudio();
        const VAudioRegion& gf = m_pGuide->m_FilterRegion;
        const VAudioRegion& df = m_DubFilterRegion;
        const int64_t gs = ds::SaturatingInt64(gf.start), dubStart = ds::SaturatingInt64(df.start);
        const double ge = gf.end, de = df.end;
        CRodaWaypoints proposals;
        // The proposals' status is not reported (as before); an exception no longer escapes.
        (void)RunStage([&] {
            InitAlign(m_pGuide.get(), &m_DubFilter, nullptr, nullptr, nullptr, &m_Path, &m_DubCopy,
                      &m_pGuide->m_AudioCopy, &proposals, nullptr, nullptr);
            return AlignWaypoints(view->GetPreset(), 0, (int)gs, (int)ds::SaturatingAdd(gs, ds::SaturatingInt64(ge - (double)gs)),
                                  (int)dubStart, (int)ds::SaturatingAdd(dubStart, ds::SaturatingInt64(de - (double)dubStart)));
        });
        m_Waypoints.MergeProposals(&proposals, &view->GraphWaypointScales());
        m_Waypoints.RemoveFromProtectedBlocks(&m_ProtectedBlocks);
    }
    view->GraphWaypointsChanged(context);
    if (guideAudio) guideAudio->Close(0);
    if (dubAudio) dubAudio->Close(0);
    view->WaypointChanges(context);
}

void CDubsmithProcess::OnClearWaypoints(CUpdateContext* context) {
    m_Waypoints.RemoveAll();
    m_pView->GraphWaypointsChanged(context);
    m_pView->WaypointChanges(context);
}

void CDubsmithProcess::OnClearProtectedBlocks(CUpdateContext* context) {
    m_ProtectedBlocks.RemoveAll();
    m_pView->GraphMarkersChanged(context);
}

// The analysis loop: one channel of an audio file into feature frames.
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "analysis/CFilterFile.h"
#include "analysis/FilterBank.h"
#include "fileio/CAudioFile.h"
#include "core/CodeException.h"
#include "core/ErrorCodes.h"
#include "platform/Assert.h"

// Prepare must succeed before any block is filtered, because it builds the filter tree and the
// locked band vector that the per-block code works in. Run then cuts the channel into hop-sized
// blocks, and AnalyseBlock filters each one and stores its frame. The filter memory and the frame
// counter carry over between blocks, so blocks must arrive in order. Release undoes Prepare and
// also clears up after one that failed halfway.
CFilterAnalysis::~CFilterAnalysis() { Release(); }

void CFilterAnalysis::Release() {
    // Locks nest and Prepare leaves one held, so the count is unwound to zero before the vector is
    // deleted.
    if (m_pBandValues != nullptr) {
        while (m_pBandValues->GetLockCount() > 0) m_pBandValues->Unlock();
        delete m_pBandValues;
        m_pBandValues = nullptr;
    }
    FreeFilterMemory(&m_FilterMemory);
    m_bPrepared = false;
}

int32_t CFilterAnalysis::Prepare(int32_t sampleRate, CFilterFile* store) {
    // AllocFilterMemory requires a block without containers, so earlier ones go first. This also
    // clears m_bPrepared, which stays false if a later step fails.
    Release();
    m_nFrameCounter = 0;
    DefaultFilterParameters(&m_Parameters);
    m_Parameters.sampleRate = sampleRate;

    store->Delete();
    int32_t status = store->OpenReadWrite(nullptr, m_Parameters.bands, GetNormaliseddBRange(), GetNormaliseddBRange());
    if (status != ds::kStatusOK) return status;

    // The 4000 Hz top edge needs a rate of at least 8000: 7999 >> 1 is 3999 and fails with 2733.
    // Passing therefore also guarantees a hop of at least 80, so Run's loop advances.
    status = CheckFilterParameters(&m_Parameters);
    if (status != ds::kStatusOK) return status;
    ComputeStageRates(m_Parameters.sampleRate, m_StageRates);
    m_nFrameStep = ComputeFrameStep(m_Parameters.sampleRate);

    status = AllocFilterMemory(m_Parameters.bands, m_Parameters.order, &m_FilterMemory);
    if (status != ds::kStatusOK) return status;
    m_pBandValues = new (std::nothrow) int2Vector(0, m_Parameters.bands);
    if (m_pBandValues == nullptr || !m_pBandValues->Lock()) return ds::kStatusNoMemory;
    for (int k = 0; k <= m_Parameters.bands; ++k) (*m_pBandValues)[k] = 0;
    m_dNormaliseScale = GetNormaliseScale(24);

    status = SetupFilter(m_Parameters.bands, m_Parameters.order, m_Parameters.lowEdge, m_Parameters.highEdge,
                         m_Parameters.smoothing, m_StageRates, m_FilterMemory.lowPassNumerators,
                         m_FilterMemory.highPassNumerators, m_FilterMemory.denominators,
                         m_FilterMemory.smoothingCoefficients, m_FilterMemory.bandOffsets);
    if (status != ds::kStatusOK) return status;
    m_bPrepared = true;
    return ds::kStatusOK;
}

int32_t CFilterAnalysis::AnalyseBlock(int* samples, CFilterFile* store) {
    DS_ASSERT(m_bPrepared);
    FrameFilter(samples, m_nFrameStep, m_pBandValues, &m_FilterMemory, m_dNormaliseScale);
    const int32_t status = store->WriteFrames(static_cast<int>(m_nFrameCounter), 1, m_pBandValues);
    // A failed write leaves the counter in place, although the filter state has already moved on.
    if (status == ds::kStatusOK) ++m_nFrameCounter;
    return status;
}

int32_t CFilterAnalysis::Run(const CAudioFile& audio, int channel, CFilterFile* store, const FilterBlockHook& hook) {
    DS_ASSERT(m_bPrepared);
    const int hop = m_nFrameStep;
    std::vector<int> buffer(static_cast<size_t>(hop));
    const int64_t length = audio.GetSamples();

    // With 1000 samples and a hop of 441, blocks start at 0, 441 and 882; the last has 118 samples
    // and 323 zeros.
    for (int64_t start = 0; start < length; start += hop) {
        const int n = static_cast<int>(std::min<int64_t>(hop, length - start));
        int got = 0;
        try {
            if (audio.Read(channel, static_cast<long>(start), n, buffer.data(), &got, 0) != 0) got = 0;
        } catch (const CFileIOException&) {
            got = 0;
        }
        got = std::clamp(got, 0, n);
        // The buffer is reused, so this also wipes the previous block's samples.
        std::fill(buffer.begin() + got, buffer.end(), 0);

        // Taken before AnalyseBlock increments the counter, so the hook gets the index of the
        // frame just written.
        const int64_t frame = m_nFrameCounter;
        int32_t status = AnalyseBlock(buffer.data(), store);
        if (status != ds::kStatusOK) return status;
        if (hook) {
            FilterBlockInfo info;
            info.frame = frame;
            info.start = start;
            info.frameStep = hop;
            info.delivered = got;
            info.samples = buffer.data();
            status = hook(info);
            if (status != ds::kStatusOK) return status;
        }
    }
    return ds::kStatusOK;
}

int32_t FilterAudioFileChannel(const CFileName& capture, int32_t sampleRate, CFilterFile* store,
                               const FilterBlockHook& hook) {
    CFilterAnalysis analysis;
    int32_t status = analysis.Prepare(sampleRate, store);
    if (status != ds::kStatusOK) return status;
    // Prepare has already emptied the store, so a failed open leaves it without frames.
    std::unique_ptr<CAudioFile> audio(CAudioFile::CreateFromFile(capture, nullptr, false));
    if (!audio) return ds::kStatusFileOpen;
    status = analysis.Run(*audio, 0, store, hook);
    audio->Close(0);
    return status;
}

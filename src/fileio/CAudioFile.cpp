/*
 * Supplies the base behaviour of an audio file: most format operations answer
 * kStatusUnsupportedOperation or a neutral value, while the overview cache and the region lists
 * are fully worked out here. ReadOverview builds max/min summaries block by block from Read and
 * keeps them until ClearOverviewCache. Code that changes samples has to clear that cache, as both
 * Write methods and Close do here, or old summaries would still be served.
 */
#include "fileio/CAudioFile.h"
#include "core/ErrorCodes.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/Assert.h"

namespace {
// Marks a summary not yet calculated. It cannot clash with a real minimum, because ReadOverview
// never stores one above 0.
constexpr int64_t kNotComputed = std::numeric_limits<int64_t>::max();
}

// Takes nothing from the other file: neither its regions nor its cached overviews are copied.
CAudioFile::CAudioFile(const CAudioFile& /*other*/) {}

// CreateFromFile and CreateSimilar build a CWaveFile, the one file type of this system; they are
// defined in CWaveFile.cpp so that the base class includes nothing of its subclass.

CAudioFile::~CAudioFile() {
    ClearOverviewCache();
    ClearRegions();
}

int32_t CAudioFile::OpenRead(const CFileName&) { return kStatusUnsupportedOperation; }
int32_t CAudioFile::OpenReadWrite(const CFileName&) { return kStatusUnsupportedOperation; }
int32_t CAudioFile::OpenWrite(const CFileName&, int, int, int, unsigned char) { return kStatusUnsupportedOperation; }
int32_t CAudioFile::OpenRead(const FSSpec*) { return kStatusUnsupportedOperation; }
int32_t CAudioFile::OpenWrite(const FSSpec*, int, unsigned char, int, int, int) { return kStatusUnsupportedOperation; }

void CAudioFile::ApplyChannelMap(const CAudioChannelMap&) {}
CAudioChannelMap CAudioFile::GetChannelMap() const { return CAudioChannelMap(); }

int32_t CAudioFile::GetInformation(int* bytesPerSample, int* sampleRate, int* channels) const {
    // The outputs are zeroed although the call fails, so a caller that ignores the status reads 0
    // and not leftover values.
    if (bytesPerSample != nullptr) *bytesPerSample = 0;
    if (sampleRate != nullptr) *sampleRate = 0;
    if (channels != nullptr) *channels = 0;
    return kStatusUnsupportedOperation;
}

// Reports success without reserving anything, unlike the opening and transfer methods, which
// refuse.
int32_t CAudioFile::PreAllocate(long) { return 0; }
bool CAudioFile::IsWritable() const { return false; }

int32_t CAudioFile::Close(unsigned char /*fDelete*/) {
    ClearOverviewCache();
    ClearRegions();
    return 0;
}

bool CAudioFile::IsOpen() const { return false; }
bool CAudioFile::IsOpenForAccess() const { return false; }
int CAudioFile::GetSampleBits() const { return 0; }
int CAudioFile::GetSampleRate() const { return 0; }
int CAudioFile::GetNumberOfChannels() const { return 0; }
int CAudioFile::GetRangeBits() const { return 0; }

int64_t CAudioFile::GetDataRange() const {
    int bits = GetRangeBits();
    if (bits < 1) return 0;
    // Magnitude of the most negative sample: 16 bits give 32768, 24 bits 8388608. The shift stops
    // at 62 because 1 << 63 does not fit as a positive int64_t.
    return int64_t(1) << std::min(bits - 1, 62);
}

int32_t CAudioFile::Read(int, long, int, short*, int* got, unsigned char) const {
    if (got != nullptr) *got = 0;
    return kStatusUnsupportedOperation;
}

int32_t CAudioFile::ReadWave(int, long, int, int, short*, int* got, unsigned char) const {
    if (got != nullptr) *got = 0;
    return kStatusUnsupportedOperation;
}

int32_t CAudioFile::Write(int, long, int, const int*, int* written) {
    ClearOverviewCache();
    if (written != nullptr) *written = 0;
    return kStatusUnsupportedOperation;
}

int32_t CAudioFile::Write(int, long, int, const float*, int* written, float) {
    ClearOverviewCache();
    if (written != nullptr) *written = 0;
    return kStatusUnsupportedOperation;
}

int32_t CAudioFile::ReadOverview(int channel, long start, int count, int* output, int* pairs,
                                 unsigned char /*backwards*/) const {
    const int64_t block = m_nOverviewBlock;
    const int64_t total = GetSamples();
    // The first call after a clear sets up the entries for all channels at once. The block count
    // is fixed at that moment, so a change in the file's length takes effect here only after
    // ClearOverviewCache.
    if (m_pOverviews.empty()) {
        // Rounds up so that a partial last block gets an entry: 1000 samples in blocks of 256 make
        // 4 blocks.
        m_nOverviewBlocks = (total + block - 1) / block;
        int channels = GetNumberOfChannels();
        for (int c = 0; c < channels; ++c) {
            std::unique_ptr<AudioOverview[]> entries(new AudioOverview[size_t(m_nOverviewBlocks)]);
            for (int64_t b = 0; b < m_nOverviewBlocks; ++b) entries[b] = AudioOverview{0, kNotComputed};
            m_pOverviews.push_back(std::move(entries));
        }
    }
    if (pairs != nullptr) *pairs = 0;
    // Still empty here means the file reported no channels.
    if (m_pOverviews.empty()) return kStatusFileRead;
    DS_ASSERT(channel >= 0 && size_t(channel) < m_pOverviews.size());

    // The start is rounded down to a block boundary and the count to whole blocks. With blocks of
    // 256, start 300 and count 600 give first = 1 and n = 2, covering samples 256 to 767.
    const int64_t first = start / block;
    int64_t n = count / block;
    // A request shorter than one block still yields one pair.
    if (n == 0 && count > 0) n = 1;
    AudioOverview* entries = m_pOverviews[size_t(channel)].get();
    std::unique_ptr<int[]> scratch;
    for (int64_t i = 0; i < n; ++i) {
        const int64_t b = first + i;
        AudioOverview result{0, 0};
        // Blocks outside the file are reported as (0, 0) and still count towards *pairs.
        if (b >= 0 && b < m_nOverviewBlocks) {
            if (entries[b].min != kNotComputed) {
                result = entries[b];
            } else {
                // Allocated on the first block not in the cache, then reused, so a fully cached
                // request allocates nothing.
                if (!scratch) scratch.reset(new int[size_t(block)]);
                // The last block may be short: with 1000 samples and blocks of 256, block 3 asks
                // for 1000 - 768 = 232.
                int want = int(std::min<int64_t>(block, total - block * b));
                int got = 0;
                if (Read(channel, long(block * b), want, scratch.get(), &got, 0) == 0) {
                    // Samples 5, 9 and 7 thus give max 9 and min 0, not 5. Starting at 0 also
                    // keeps the stored minimum distinct from kNotComputed.
                    int64_t mx = 0, mn = 0;  // every summary contains 0
                    for (int k = 0; k < got; ++k) {
                        mx = std::max<int64_t>(mx, scratch[k]);
                        mn = std::min<int64_t>(mn, scratch[k]);
                    }
                    entries[b] = AudioOverview{mx, mn};
                    result = entries[b];
                }
                // A failed read leaves the block uncomputed, reported as (0, 0), retried next time.
            }
        }
        // Pairs are interleaved, maximum first, so the caller's array needs room for 2 * n ints.
        output[2 * i] = int(result.max);
        output[2 * i + 1] = int(result.min);
    }
    if (pairs != nullptr) *pairs = int(n);
    return 0;
}

bool CAudioFile::OverviewOpen() const { return IsOpen(); }
long CAudioFile::GetOverviewBlock() const { return long(m_nOverviewBlock); }

void CAudioFile::ClearOverviewCache() const {
    // The empty list is what tells ReadOverview to rebuild its entries.
    m_pOverviews.clear();
    m_nOverviewBlocks = 0;
}

int CAudioFile::GetNumberOfRegions() const { return int(m_regions.size()); }

// The index must be in range; this is asserted, whereas GetPTRegionAt returns false. The reference
// points into m_regions and must not be used after ClearRegions or Close.
const CAudioFile::Region& CAudioFile::GetRegionAt(int index) const {
    DS_ASSERT(index >= 0 && size_t(index) < m_regions.size());
    return m_regions[size_t(index)];
}

// The first region with the label wins, so a later duplicate is reachable only by index. Passing
// null for region just tests whether the label exists.
bool CAudioFile::GetRegion(const char* label, Region* region) const {
    if (label == nullptr) return false;
    for (const Region& r : m_regions) {
        if (r.label == label) {
            if (region != nullptr) *region = r;
            return true;
        }
    }
    return false;
}

void CAudioFile::AddRegion(const Region& region) { m_regions.push_back(region); }

int CAudioFile::GetNumberOfPTRegions() const { return int(m_ptRegions.size()); }

bool CAudioFile::GetPTRegionAt(int index, PTRegion* region) const {
    if (index < 0 || size_t(index) >= m_ptRegions.size()) return false;
    if (region != nullptr) *region = m_ptRegions[size_t(index)];
    return true;
}

// Works like GetRegion but compares m_strName; on failure *region is left untouched.
bool CAudioFile::GetPTRegion(const char* name, PTRegion* region) const {
    if (name == nullptr) return false;
    for (const PTRegion& r : m_ptRegions) {
        if (r.m_strName == name) {
            if (region != nullptr) *region = r;
            return true;
        }
    }
    return false;
}

void CAudioFile::AddPTRegion(const PTRegion& region) { m_ptRegions.push_back(region); }

void CAudioFile::ReservedOperation1() {}
int32_t CAudioFile::ReservedOperation2() { return 0; }

// Empties both lists together, so after Close neither kind of region remains from the file just
// closed.
void CAudioFile::ClearRegions() {
    m_regions.clear();
    m_ptRegions.clear();
}

/*
 * Keeps ready-to-draw plot coordinates in blocks, so that redrawing a trace at the same zoom and
 * height need not read its source again. A read at x first looks for a block that covers it; on a
 * miss the reader scans the source, folds it to one entry per pixel, and the new block joins the
 * list sorted by start. Blocks hold scaled pixel heights, so a new source, zoom or vertical scale
 * empties the cache. A successful read leaves its block locked, and the caller hands that block to
 * Unlock when it has finished drawing. An access counter stamps blocks so that the least recently
 * used go first when memory runs over the limit.
 */
#include "gui/PlotCache.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "analysis/CFilterFile.h"
#include "gui/AlignedTrace.h"
#include "lists/PathFile.h"

namespace {

constexpr int kArraySlots = 5;
// An array that finds all five slots taken still works, it is just not listed here.
CPrePlotArray* g_PlotArrays[kArraySlots] = {};  // process-wide registry of the arrays

constexpr double kTestPhaseStep = 0.14247585730566895;  // a 1 kHz tone at 44100 units per second

}  // namespace

// ---------------------------------------------------------------------------------------------
// CPlotRead
// ---------------------------------------------------------------------------------------------

void CPlotRead::SetZoom(double zoom) {
    m_dZoom = zoom;
    const bool features = m_nKind == kPlotSourceFeature || m_nKind == kPlotSourceAligned;
    // The mode depends on the source kind as well as the zoom, so m_nKind must be set before this
    // call. Feature and aligned sources get the envelope at any zoom; another source at zoom 15
    // gets detail, at 16 the envelope.
    m_nDataMode = (zoom <= 15.0 && !features) ? kPlotDetail : kPlotEnvelope;
}

// Returns true only when something changed, which tells the array that the heights in its blocks
// are out of date.
bool CPlotRead::SetYScale(short height, short scaledHeight, long range) {
    if (scaledHeight == m_nHeight && range == m_nDataRange && (short)(height - scaledHeight) == m_nOffset) return false;
    m_nHeight = scaledHeight;
    m_nDataRange = range;
    // A zero range would divide by zero: it maps every value to the baseline offset.
    m_dScale = range != 0 ? (double)scaledHeight / (double)range : 0.0;
    m_nOffset = (int16_t)(height - scaledHeight);
    return true;
}

// Values outside the height are pinned two pixels beyond it, so they stay off the edge without
// growing large. With height and scaled height 100 and range 1000, 500 maps to 50 and 1200 would
// give 120 but becomes 102.
int CPlotRead::MapValue(double value) const {
    double y = m_nOffset + value * m_dScale;
    if (y > m_nHeight) y = m_nHeight + 2;
    if (y < -m_nHeight) y = -m_nHeight - 2;
    return (int)std::floor(y);
}

// Returns the memory to charge for the block, with 0 meaning that nothing was read. Span and count
// are cleared first, so they are defined on failure too.
int64_t CPlotRead::Read(double start, double length, std::unique_ptr<int2Vector>* values,
                        std::unique_ptr<int2Vector>* positions, std::unique_ptr<int2Vector>* marks, double* span,
                        int* count) {
    *span = 0;
    *count = 0;
    switch (m_nKind) {
        case kPlotSourceTest:
            return ReadTest(start, length, values, positions, span, count);
        case kPlotSourceFeature:
            return ReadFeature(start, length, false, values, marks, span, count);
        case kPlotSourceAligned:
            return ReadFeature(start, length, true, values, marks, span, count);
        default:
            return 0;  // no source; audio files are never attached to a plot
    }
}

int64_t CPlotRead::ReadFeature(double s, double length, bool aligned, std::unique_ptr<int2Vector>* values,
                               std::unique_ptr<int2Vector>* marks, double* span, int* count) {
    if (m_pStore == nullptr || (aligned && m_pPath == nullptr) || m_dZoom <= 0) return 0;
    const int pixels = (int)(length / m_dZoom);
    if (pixels < 0) return 0;
    // Four pixels more than asked for are tried: a length of 200 zoom steps gives 204 entries, if
    // the source lasts that long.
    const int P = pixels + 4;
    auto out = std::make_unique<int2Vector>(0, 2 * P);
    std::unique_ptr<int2Vector> flags;
    if (aligned) flags = std::make_unique<int2Vector>(0, P);
    if (!out->Lock()) return 0;
    if (flags && !flags->Lock()) {
        out->Unlock();
        return 0;
    }
    // One pixel covers at most the zoom rounded up in frames, so the scratch buffer holds a whole
    // pixel even at zooms above 1000.
    const int scratchSize = std::max(1000, (int)std::ceil(m_dZoom) + 1);
    int2Vector scratch(0, scratchSize - 1);
    int2Vector scratchFlags(0, scratchSize - 1);
    if (!scratch.Lock() || !scratchFlags.Lock()) {
        out->Unlock();
        if (flags) flags->Unlock();
        return 0;
    }
    // The mask stays on the shared store until it is reset after the loop, so the loop must leave
    // by break and not by return.
    if (aligned) m_pStore->SetAccessMask((int)m_nWindowStart, (int)m_nWindowEnd);

    int produced = 0;
    double position = s;
    long pos = (long)std::floor(position);
    for (int i = 0; i < P; ++i) {
        position += m_dZoom;
        const long next = (long)std::floor(position);
        // Taking the difference of floored positions avoids drift: at zoom 2.5 from 0 the pixels
        // read 2, 3, 2, 3 frames. The minimum of one lets a zoom below 1 repeat a frame; at 0.5
        // frame 0 serves two pixels.
        const int n = (int)std::min<long>(std::max<long>(1, next - pos), scratchSize);
        int got = 0;
        int protectedFlag = 0;
        if (aligned) {
            const int32_t status = LoadWarpPath(m_pPath, m_pStore, m_nChannel, m_pBlocks, (int)m_nWindowStart, pos, n,
                                                &scratch, m_pBlocks != nullptr ? &scratchFlags : nullptr, &got);
            if (status != 0) got = 0;
            // One protected frame is enough to flag the whole pixel.
            if (m_pBlocks != nullptr)
                for (int k = 0; k < got; ++k) protectedFlag = std::max(protectedFlag, (int)scratchFlags[k]);
        } else {
            got = pos >= 0 && pos <= INT32_MAX ? m_pStore->ReadSamples((int)pos, m_nChannel, n, &scratch) : 0;
        }
        // The first pixel without data ends the block; the pixels before it are kept.
        if (got <= 0) break;
        // Each pixel becomes a pair, 0 and the scaled peak of the absolute values, so a short
        // spike survives at a coarse zoom.
        int peak = 0;
        for (int k = 0; k < got; ++k) peak = std::max(peak, std::abs((int)scratch[k]));
        (*out)[2 * i] = 0;
        (*out)[2 * i + 1] = MapValue(peak) + 1;
        if (flags) (*flags)[i] = protectedFlag;
        ++produced;
        pos = next;
    }

    if (aligned) m_pStore->SetAccessMask(0, -1);
    scratchFlags.Unlock();
    scratch.Unlock();
    out->Unlock();
    if (flags) flags->Unlock();
    // The span runs from the first pixel to the last, one step less than the pixel count: 204
    // pixels give a count of 408 and a span of 203 zoom steps. A single pixel has span 0.
    if (produced == 0) return 0;
    *count = 2 * produced;
    *span = *count > 2 ? (*count - 2) * m_dZoom / 2.0 : 0.0;
    *values = std::move(out);
    if (flags) *marks = std::move(flags);
    return 8 * (int64_t)produced + 144;
}

// Makes a sine whose phase follows from the absolute start, so separately made blocks join up. The
// envelope stores a value and its negative for each pixel, detail one value with its pixel number.
int64_t CPlotRead::ReadTest(double s, double length, std::unique_ptr<int2Vector>* values,
                            std::unique_ptr<int2Vector>* positions, double* span, int* count) {
    if (m_dZoom <= 0) return 0;
    const int d = (int)(length / m_dZoom);
    if (d <= 0) return 0;
    double phase = kTestPhaseStep * s;
    const double step = kTestPhaseStep * m_dZoom;
    if (m_nDataMode == kPlotEnvelope) {
        auto out = std::make_unique<int2Vector>(0, 2 * d);
        if (!out->Lock()) return 0;
        for (int k = 0; k < d; ++k, phase += step) {
            const int a = (int)(std::sin(phase) * m_nHeight);
            (*out)[2 * k] = a;
            (*out)[2 * k + 1] = -a;
        }
        out->Unlock();
        *values = std::move(out);
        *count = 2 * d;
        *span = d * m_dZoom;
        return 8 * (int64_t)d + 112;
    }
    auto out = std::make_unique<int2Vector>(0, d);
    auto pos = std::make_unique<int2Vector>(0, d);
    if (!out->Lock() || !pos->Lock()) return 0;
    for (int k = 0; k < d; ++k, phase += step) {
        (*out)[k] = (int)(std::sin(phase) * m_nHeight);
        (*pos)[k] = k;
    }
    out->Unlock();
    pos->Unlock();
    *values = std::move(out);
    *positions = std::move(pos);
    *count = d;
    *span = d * m_dZoom;
    return 8 * (int64_t)d + 136;
}

// ---------------------------------------------------------------------------------------------
// CPrePlotBlock
// ---------------------------------------------------------------------------------------------

int CPrePlotBlock::ReadCoordinates(double x, double zoom, PlotDataMode mode, int width, int32_t stamp, int** values,
                                   int** positions, int** marks) {
    *values = *positions = *marks = nullptr;
    // A point less than one pixel before the start is accepted, and the index is then clamped to
    // 0.
    if (!(x > m_dStart - zoom)) return 0;
    m_nStamp = stamp;
    // A one-pixel block has span 0 and would fail the range test even at its own start, hence the
    // second condition.
    if (!(x < m_dStart + m_dSpan) && !(m_dSpan == 0 && x <= m_dStart)) return 0;
    if (!m_pValues || !m_pValues->Lock()) return 0;
    if (m_pPositions) m_pPositions->Lock();
    if (m_pMarks) m_pMarks->Lock();
    ++m_nLocks;
    if (mode == kPlotEnvelope) {
        // Entries are pairs, so the offset and the returned count are in ints, not pixels. With
        // start 1000, zoom 10 and x 1055, i is 5 and values begin at index 10; width 50 returns
        // 100 if the block has that many left.
        const int i = std::max(0, (int)((x - m_dStart) / zoom));
        if (2 * i >= m_nCount) {
            Unlock();
            return 0;
        }
        *values = m_pValues->GetData() + 2 * i;
        if (m_pMarks) *marks = m_pMarks->GetData() + i;
        return std::min(2 * width, m_nCount - 2 * i);
    }
    // Detail: one value per unit with its pixel position.
    if (!m_pPositions) {
        Unlock();
        return 0;
    }
    // With x 30 units past the start at zoom 3, p is 10. If positions run 0, 1, 2 and so on, the
    // read backs up to 9 and for width 5 goes on to 15, seven values.
    const int p = std::max(0, (int)((x - m_dStart) / zoom));
    const int* pos = m_pPositions->GetData();
    int k = 0;
    while (k < m_nCount && pos[k] < p) ++k;
    if (k >= m_nCount) {
        Unlock();
        return 0;
    }
    if (k > 0) --k;  // join the line to the previous pixel
    int n = 0;
    while (k + n < m_nCount && pos[k + n] <= p + width) ++n;
    *values = m_pValues->GetData() + k;
    *positions = m_pPositions->GetData() + k;
    if (m_pMarks) *marks = m_pMarks->GetData() + k;
    return n;
}

// Undoes one successful read; a call without a lock outstanding does nothing.
void CPrePlotBlock::Unlock() {
    if (m_nLocks <= 0) return;
    --m_nLocks;
    if (m_pValues) m_pValues->Unlock();
    if (m_pPositions) m_pPositions->Unlock();
    if (m_pMarks) m_pMarks->Unlock();
}

// ---------------------------------------------------------------------------------------------
// CPrePlotArray
// ---------------------------------------------------------------------------------------------

CPrePlotArray::CPrePlotArray() {
    for (CPrePlotArray*& slot : g_PlotArrays) {
        if (slot == nullptr) {
            slot = this;
            break;
        }
    }
    // A length of 0 makes ReadCoordinates refuse every x until a source or a test length is set.
    TestMode(0);
}

CPrePlotArray::~CPrePlotArray() {
    DiscardAll();
    for (CPrePlotArray*& slot : g_PlotArrays)
        if (slot == this) slot = nullptr;
}

// Destroys the blocks, so pointers and block handles from earlier reads are dead afterwards.
void CPrePlotArray::DiscardAll() {
    m_Blocks.clear();
    m_nBlockCount = 0;
    m_nMemoryUsed = 0;
}

void CPrePlotArray::Attach(CFilterFile* store, int band) {
    DiscardAll();
    m_Reader.m_nKind = kPlotSourceFeature;
    m_Reader.m_pStore = store;
    m_Reader.m_pPath = nullptr;
    m_Reader.m_pBlocks = nullptr;
    m_Reader.m_nChannel = band;
    m_Reader.m_nDataMode = kPlotEnvelope;
    // Passes the zoom on again because the data mode has to be worked out for the new source kind.
    m_Reader.SetZoom(m_dZoom);
    m_dTotal = store != nullptr ? store->GetFrames() : 0;
}

// Positions now count path entries, and the total comes from the path rather than the store. The
// path, store and blocks are kept as plain pointers, so they must outlive the attachment or be
// dropped with Detach.
void CPrePlotArray::Attach(CPathFile* path, CFilterFile* dubStore, int band, const CProtectedAreaMarkers* blocks,
                           long windowStart, long windowEnd) {
    DiscardAll();
    m_Reader.m_nKind = kPlotSourceAligned;
    m_Reader.m_pStore = dubStore;
    m_Reader.m_pPath = path;
    m_Reader.m_pBlocks = blocks;
    m_Reader.m_nChannel = band;
    m_Reader.m_nWindowStart = windowStart;
    m_Reader.m_nWindowEnd = windowEnd;
    m_Reader.SetZoom(m_dZoom);
    m_dTotal = path != nullptr ? path->GetEntries() : 0;
}

void CPrePlotArray::TestMode(double length) {
    DiscardAll();
    m_dTotal = length;
    m_Reader.m_nKind = kPlotSourceTest;
    m_Reader.m_pStore = nullptr;
    m_Reader.m_pPath = nullptr;
    m_Reader.m_pBlocks = nullptr;
    m_Reader.SetZoom(m_dZoom);
}

void CPrePlotArray::Detach() {
    DiscardAll();
    m_Reader.m_nKind = kPlotSourceNone;
    m_Reader.m_pStore = nullptr;
    m_Reader.m_pPath = nullptr;
    m_Reader.m_pBlocks = nullptr;
    m_Reader.m_nWindowStart = 0;
    m_Reader.m_nWindowEnd = -1;
    m_dTotal = 0;
}

void CPrePlotArray::SetZoom(double zoom) {
    if (zoom == m_dZoom) return;
    DiscardAll();
    m_dZoom = zoom;
    m_Reader.SetZoom(zoom);
    // Spans are in source units, so a default block is 200 pixels wide at any zoom: 2000 units at
    // zoom 10.
    m_dDefaultSpan = 200.0 * zoom;
    m_dMinimumSpan = 200.0 * zoom;
}

void CPrePlotArray::SetYScale(short height, short scaledHeight, long range) {
    if (m_Reader.SetYScale(height, scaledHeight, range)) DiscardAll();
}

long CPrePlotArray::GetDataRange() const {
    if ((m_Reader.m_nKind == kPlotSourceFeature || m_Reader.m_nKind == kPlotSourceAligned) && m_Reader.m_pStore)
        return m_Reader.m_pStore->GetdBScaled();
    // The fallback for the test source or a missing store is nonzero, so using it as the range
    // keeps a usable scale.
    return 32767;
}

long CPrePlotArray::GetOriginalDataRange() const {
    if ((m_Reader.m_nKind == kPlotSourceFeature || m_Reader.m_nKind == kPlotSourceAligned) && m_Reader.m_pStore)
        return m_Reader.m_pStore->GetdBOriginal();
    return 32767;
}

// Drops the block with the lowest stamp until the total fits. It runs before a new block is made,
// so the total can exceed the limit by that block until the next miss. Finish with earlier
// coordinates before a read that may evict their block.
void CPrePlotArray::CheckMemory() {
    while (m_nMemoryUsed > m_nMemoryLimit && !m_Blocks.empty()) {
        size_t oldest = 0;
        for (size_t i = 1; i < m_Blocks.size(); ++i)
            if (m_Blocks[i]->m_nStamp < m_Blocks[oldest]->m_nStamp) oldest = i;
        m_nMemoryUsed -= (uint64_t)m_Blocks[oldest]->m_nMemory;
        --m_nBlockCount;
        m_Blocks.erase(m_Blocks.begin() + (ptrdiff_t)oldest);
    }
}

int CPrePlotArray::ReadCoordinates(double x, double request, int width, int** values, int** positions, int** marks,
                                   CPrePlotBlock** block) {
    *values = *positions = *marks = nullptr;
    *block = nullptr;
    if (x < m_dOrigin || x >= m_dOrigin + m_dTotal || width <= 0) return 0;
    const PlotDataMode mode = m_Reader.GetDataMode();

    // 1. A block that serves x, or the gap x lies in.
    const CPrePlotBlock* previous = nullptr;
    const CPrePlotBlock* next = nullptr;
    // The early exit at the first block starting after x relies on the list being sorted by start.
    for (const auto& b : m_Blocks) {
        if (b->m_dStart - m_dZoom < x && x < b->m_dStart + b->m_dSpan) {
            const int32_t stamp = m_nAccessCounter++;
            const int n = b->ReadCoordinates(x, m_dZoom, mode, width, stamp, values, positions, marks);
            if (n > 0) *block = b.get();
            return n;
        }
        if (b->m_dStart > x) {
            next = b.get();
            break;
        }
        previous = b.get();
    }
    // The neighbours' edges are copied now because CheckMemory may destroy the blocks that
    // previous and next point to.
    const bool hasPrevious = previous != nullptr, hasNext = next != nullptr;
    const double prevEnd = hasPrevious ? previous->m_dStart + previous->m_dSpan : 0.0;
    const double nextStart = hasNext ? next->m_dStart : 0.0;

    // 2. Room for the new block.
    CheckMemory();

    // 3. Where the new block goes.
    const double D = m_dDefaultSpan;
    double S = 0, Ln = 0;
    if (hasNext && !hasPrevious) {
        // Close to the next block, the new one is placed to end where that one starts. With D
        // 2000, a next start of 5000 and x 4000, it covers 3000 to 5000.
        if (x > nextStart - D) {
            S = std::max(m_dOrigin, nextStart - D);
            Ln = nextStart - S;
        } else {
            // Further away it starts at x, or at the origin when x is within one span of it, so no
            // small gap is left in front.
            S = x < m_dOrigin + D ? m_dOrigin : x;
            Ln = D;
        }
    } else if (hasNext && hasPrevious) {
        // Just after the previous block, the new one continues from its end and stops at the next.
        // With D 2000 and a gap from 1000 to 2500, x 1500 fills the gap with a length of 1500.
        if (x < prevEnd + D) {
            S = std::max(m_dOrigin, prevEnd);
            Ln = std::min(D, nextStart - prevEnd);
        } else if (x > nextStart - D) {
            S = std::max(m_dOrigin, nextStart - D);
            Ln = D;
        } else {
            // In a wide gap x lies in the middle, which serves scrolling either way.
            S = std::max(m_dOrigin, x - D / 2.0);
            Ln = D;
        }
    } else {
        // With no block after x, the new one starts at x and is cut at the end of the data: with
        // origin 0, total 10000 and D 2000, x 9500 gives 500.
        S = x;
        Ln = std::min(std::min(D, std::max(m_dMinimumSpan, request)), m_dTotal - (x - m_dOrigin));
    }
    // Less than one pixel of room is not worth a block.
    if (Ln < m_dZoom) return 0;

    // 4. The block itself.
    auto created = std::make_unique<CPrePlotBlock>();
    created->m_dStart = S;
    const int64_t memory =
        m_Reader.Read(S, Ln, &created->m_pValues, &created->m_pPositions, &created->m_pMarks, &created->m_dSpan,
                      &created->m_nCount);
    // A failed read drops the new block before any counter or the list has changed.
    if (memory == 0) return 0;
    created->m_nMemory = memory;
    ++m_nBlockCount;
    ++m_nBlocksMade;
    m_nMemoryUsed += (uint64_t)memory;
    // Inserting by start keeps the order that the search above depends on.
    auto at = std::upper_bound(m_Blocks.begin(), m_Blocks.end(), S,
                               [](double start, const std::unique_ptr<CPrePlotBlock>& b) { return start < b->m_dStart; });
    CPrePlotBlock* made = m_Blocks.insert(at, std::move(created))->get();
    const int32_t stamp = m_nAccessCounter++;
    const int n = made->ReadCoordinates(x, m_dZoom, mode, width, stamp, values, positions, marks);
    // The block is handed out only with data; on 0 it stays null and the caller has nothing to
    // unlock.
    if (n > 0) *block = made;
    return n;
}

void CPrePlotArray::Unlock(CPrePlotBlock* block) {
    if (block != nullptr) block->Unlock();
}

// The plot data cache against a direct computation, its block placement and eviction rules, and
// the invalidation by zoom and vertical scale.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "analysis/CFilterFile.h"
#include "gui/AlignedTrace.h"
#include "gui/PlotCache.h"
#include "lists/AreaMarkers.h"
#include "lists/PathFile.h"

namespace {

constexpr int kBands = 4;

// A memory store of `frames` frames with levels 1..144 from a seed.
std::unique_ptr<CFilterFile> MakeStore(int frames, uint32_t seed = 3) {
    auto store = std::make_unique<CFilterFile>();
    EXPECT_EQ(store->OpenMemory(0, kBands, 144, 144), 0);
    std::mt19937 rng(seed);
    std::vector<int> values(size_t(frames) * kBands);
    for (int& v : values) v = 1 + int(rng() % 144);
    EXPECT_EQ(store->WriteFrames(0, frames, values.data()), 0);
    return store;
}

// What one column of the band shows, computed directly: the peak of its frames, mapped.
int DirectColumn(const CFilterFile& store, int band, double x, double zoom, const CPlotRead& scale) {
    const long pos = (long)std::floor(x), next = (long)std::floor(x + zoom);
    const int n = (int)std::max<long>(1, next - pos);
    int2Vector v(0, n - 1);
    const int got = store.ReadSamples((int)pos, band, n, &v);
    int peak = 0;
    v.Lock();
    for (int k = 0; k < got; ++k) peak = std::max(peak, std::abs((int)v[k]));
    v.Unlock();
    return scale.MapValue(peak) + 1;
}

// Columns first .. first + width - 1 (source position first * zoom on) through ReadCoordinates.
std::vector<int> Columns(CPrePlotArray& plot, int first, int width, double zoom, double total) {
    std::vector<int> out;
    double x = first * zoom;
    while ((int)out.size() < width) {
        int *values, *positions, *marks;
        CPrePlotBlock* block;
        const int left = width - (int)out.size();
        const int n = plot.ReadCoordinates(x, total - x, left, &values, &positions, &marks, &block);
        if (n <= 0) break;
        for (int k = 0; k < n / 2; ++k) {
            EXPECT_EQ(values[2 * k], 0);
            out.push_back(values[2 * k + 1]);
        }
        plot.Unlock(block);
        x += (n / 2) * zoom;
    }
    return out;
}

}  // namespace

TEST(GuiPlotCache, ColumnsMatchADirectComputationOverRandomRangesZoomsAndScrolls) {
    const int frames = 6000;
    auto store = MakeStore(frames);
    CPrePlotArray plot;
    plot.Attach(store.get(), 2);
    plot.SetYScale(60, 90, 144);
    std::mt19937 rng(11);
    // Zooms that are exact binary fractions, so that column edges are computed without rounding.
    const double zooms[] = {0.5, 1.25, 2.0, 3.0, 4.5, 18.75};
    for (double zoom : zooms) {
        plot.SetZoom(zoom);
        EXPECT_EQ(plot.GetBlockCount(), 0);
        const int columns = (int)(frames / zoom) - 10;
        for (int trial = 0; trial < 40; ++trial) {
            const int first = int(rng() % (unsigned)columns);
            const int width = 1 + int(rng() % 530u);
            const std::vector<int> got = Columns(plot, first, width, zoom, frames);
            const int expected = std::min(width, (int)(frames / zoom) - first);
            ASSERT_GE((int)got.size(), std::min(expected, 1)) << zoom << " " << first;
            for (size_t k = 0; k < got.size(); ++k)
                ASSERT_EQ(got[k], DirectColumn(*store, 2, (first + (double)k) * zoom, zoom, plot.GetReader()))
                    << "zoom " << zoom << " column " << first + (int)k;
            EXPECT_LE(plot.GetMemoryUsed(), plot.GetMemoryLimit() + 8 * 600 + 144);
        }
    }
}

TEST(GuiPlotCache, ScrollingBackReusesBlocksAndAScaleChangeDiscardsThem) {
    auto store = MakeStore(4000);
    CPrePlotArray plot;
    plot.Attach(store.get(), 0);
    plot.SetZoom(2.0);
    plot.SetYScale(60, 90, 144);
    Columns(plot, 0, 530, 2.0, 4000);
    Columns(plot, 530, 530, 2.0, 4000);
    const int64_t made = plot.GetBlocksMade();
    Columns(plot, 0, 530, 2.0, 4000);  // back by one screen: served from the cache
    Columns(plot, 530, 530, 2.0, 4000);
    EXPECT_EQ(plot.GetBlocksMade(), made);
    plot.SetYScale(60, 90, 144);  // unchanged: kept
    EXPECT_GT(plot.GetBlockCount(), 0);
    plot.SetYScale(60, 120, 144);  // a new vertical zoom: discarded
    EXPECT_EQ(plot.GetBlockCount(), 0);
    Columns(plot, 0, 10, 2.0, 4000);
    plot.SetZoom(2.0);
    EXPECT_GT(plot.GetBlockCount(), 0);
    plot.SetZoom(4.0);
    EXPECT_EQ(plot.GetBlockCount(), 0);
    EXPECT_DOUBLE_EQ(plot.GetDefaultSpan(), 800.0);
}

TEST(GuiPlotCache, BlocksArePlacedInTheGaps) {
    auto store = MakeStore(5000);
    CPrePlotArray plot;
    plot.Attach(store.get(), 1);
    plot.SetZoom(1.0);
    int *v, *p, *m;
    CPrePlotBlock* b;
    // Nothing at or beyond the end, and no block made for it.
    EXPECT_EQ(plot.ReadCoordinates(5000, 100, 10, &v, &p, &m, &b), 0);
    EXPECT_EQ(plot.GetBlockCount(), 0);
    // A block at 1000, then a request half a column before it is served by its first pixel.
    ASSERT_GT(plot.ReadCoordinates(1000, 4000, 10, &v, &p, &m, &b), 0);
    plot.Unlock(b);
    const CPrePlotBlock* first = plot.GetBlocks()[0].get();
    ASSERT_GT(plot.ReadCoordinates(999.5, 4000, 10, &v, &p, &m, &b), 0);
    EXPECT_EQ(b, first);
    EXPECT_EQ(v, first->m_pValues->GetData());  // pair 0: the block's first pixel
    plot.Unlock(b);
    // Far before the first block (more than the default span): a block of D units at x.
    ASSERT_GT(plot.ReadCoordinates(500, 4000, 10, &v, &p, &m, &b), 0);
    plot.Unlock(b);
    EXPECT_DOUBLE_EQ(plot.GetBlocks()[0]->m_dStart, 500);
    // A gap of 50 units between two blocks: the new block starts at the previous one's end and
    // reads exactly those 50 units (and, as every read, four columns beyond).
    CPrePlotArray gap;
    gap.Attach(store.get(), 1);
    gap.SetZoom(1.0);
    for (double x : {753.0, 500.0}) {
        ASSERT_GT(gap.ReadCoordinates(x, 4000, 10, &v, &p, &m, &b), 0);
        gap.Unlock(b);
    }
    const double end0 = gap.GetBlocks()[0]->m_dStart + gap.GetBlocks()[0]->m_dSpan;
    ASSERT_DOUBLE_EQ(end0, 703);
    ASSERT_GT(gap.ReadCoordinates(710, 4000, 10, &v, &p, &m, &b), 0);
    gap.Unlock(b);
    EXPECT_DOUBLE_EQ(b->m_dStart, 703);
    EXPECT_EQ(b->m_nCount, 2 * (50 + 4));
}

TEST(GuiPlotCache, TheLeastRecentlyUsedBlocksAreEvictedPastTheLimit) {
    auto store = MakeStore(30000);
    CPrePlotArray plot;
    plot.Attach(store.get(), 0);
    plot.SetZoom(1.0);
    int *v, *p, *m;
    CPrePlotBlock* b;
    for (int i = 0; i < 62; ++i) {
        ASSERT_GT(plot.ReadCoordinates(i * 400.0, 200, 200, &v, &p, &m, &b), 0);
        plot.Unlock(b);
    }
    // 1776 bytes per block (204 columns): the estimate stays near the limit and the oldest went.
    EXPECT_LE(plot.GetMemoryUsed(), plot.GetMemoryLimit() + 1776);
    EXPECT_LT(plot.GetBlockCount(), 62);
    EXPECT_GT(plot.GetBlocks().front()->m_dStart, 0.0);
}

TEST(GuiPlotCache, ValuesBeyondTheRangeAreClampedTwoPixelsPastTheEdge) {
    CPlotRead read;
    read.SetYScale(60, 90, 144);  // offset -30, scale 90 / 144
    EXPECT_EQ(read.MapValue(144), 60);
    EXPECT_EQ(read.MapValue(1000), 92);
    EXPECT_EQ(read.MapValue(-1000), -92);
    // A zero range maps everything to the offset instead of dividing by zero.
    CPlotRead zero;
    zero.SetYScale(60, 90, 0);
    EXPECT_EQ(zero.MapValue(50), -30);
}

TEST(GuiPlotCache, AnAlignedColumnOverAProtectedDubFrameIsMarked) {
    auto dub = MakeStore(400);
    CPathFile path(100);
    ASSERT_EQ(path.OpenReadWrite(nullptr), 0);
    std::vector<int> entries;
    for (int k = 0; k < 300; ++k) entries.push_back(k + 1);
    ASSERT_EQ(path.Write(0, (int)entries.size(), entries.data()), 0);
    CProtectedAreaMarkers blocks;
    blocks.AddMarker(150, 151, nullptr);  // one protected Dub frame
    CPrePlotArray plot;
    plot.Attach(&path, dub.get(), 0, &blocks, 0, -1);
    plot.SetZoom(2.0);
    int *v, *p, *m;
    CPrePlotBlock* b;
    const int n = plot.ReadCoordinates(0, 300, 150, &v, &p, &m, &b);
    ASSERT_GE(n, 2 * 100);
    ASSERT_NE(m, nullptr);
    for (int column = 0; column < n / 2; ++column) EXPECT_EQ(m[column], column == 75 ? 1 : 0) << column;
    // Entry k maps to Dub frame k: the aligned column equals the Dub's own column.
    CPlotRead scale = plot.GetReader();
    for (int column = 0; column < 100; ++column)
        EXPECT_EQ(v[2 * column + 1], DirectColumn(*dub, 0, column * 2.0, 2.0, scale));
    plot.Unlock(b);
}

// The plot data cache of one graph trace: ready-made plot coordinates per pixel column.
//
// A CPrePlotArray holds a sorted list of CPrePlotBlocks, each covering about 200 pixels of its
// source at the current zoom and vertical scale; its CPlotRead turns a stretch of the source into
// coordinates.  Sources: a feature store (one band of a Guide or Dub store), the Aligned trace (the
// same band of the Dub store read through the warp path, with a per-pixel mark where the Dub is
// protected), or a test tone (a trace without a store).  Audio files are not plotted.
//
// Units: source positions are feature frames (path entries for the Aligned trace); the zoom is
// source units per pixel.  Values are pixel heights above the trace's baseline: y = offset +
// v * scale, pushed two pixels beyond +-height when out of range.  Feature and aligned sources
// are drawn as envelopes: one (low, high) pair per pixel, low always 0.
//
// Changing the zoom or the vertical scale, attaching and detaching discard every block; blocks
// are otherwise kept until the memory estimate exceeds the limit (102400 bytes), the least
// recently used first.  Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "utils/Containers.h"

class CFilterFile;
class CPathFile;
class CProtectedAreaMarkers;

enum PlotDataMode : int32_t { kPlotEnvelope = 0, kPlotDetail = 1 };

enum PlotSourceKind : int32_t {
    kPlotSourceNone = 0,
    kPlotSourceTest = 1,
    kPlotSourceAudio = 2,
    kPlotSourceFeature = 3,
    kPlotSourceAligned = 4,
};

class CPlotRead {
public:
    void SetZoom(double zoom);
    double GetZoom() const { return m_dZoom; }
    // False when nothing changed; otherwise stores the scale and answers true.
    bool SetYScale(short height, short scaledHeight, long range);
    PlotDataMode GetDataMode() const { return m_nDataMode; }

    // Reads `length` source units from `start` into new vectors (owned by the caller) and
    // answers the block's memory estimate, 0 on failure or for no source.
    int64_t Read(double start, double length, std::unique_ptr<int2Vector>* values,
                 std::unique_ptr<int2Vector>* positions, std::unique_ptr<int2Vector>* marks, double* span,
                 int* count);

    // The vertical mapping of one source value.
    int MapValue(double value) const;

    int32_t m_nKind = kPlotSourceNone;
    CFilterFile* m_pStore = nullptr;
    CPathFile* m_pPath = nullptr;
    const CProtectedAreaMarkers* m_pBlocks = nullptr;
    int32_t m_nChannel = 0;
    double m_dZoom = 1.0;
    int16_t m_nHeight = 20;
    int16_t m_nOffset = 0;
    int64_t m_nDataRange = 32767;
    double m_dScale = 20.0 / 32767.0;
    int64_t m_nWindowStart = 0;
    int64_t m_nWindowEnd = -1;
    PlotDataMode m_nDataMode = kPlotDetail;

private:
    int64_t ReadFeature(double start, double length, bool aligned, std::unique_ptr<int2Vector>* values,
                        std::unique_ptr<int2Vector>* marks, double* span, int* count);
    int64_t ReadTest(double start, double length, std::unique_ptr<int2Vector>* values,
                     std::unique_ptr<int2Vector>* positions, double* span, int* count);
};

class CPrePlotBlock {
public:
    // The coordinates of x: null pointers and 0 when the block does not serve x.  Sets the stamp.
    int ReadCoordinates(double x, double zoom, PlotDataMode mode, int width, int32_t stamp, int** values,
                        int** positions, int** marks);
    void Unlock();

    double m_dStart = 0.0;
    double m_dSpan = 0.0;
    int32_t m_nCount = 0;
    int32_t m_nStamp = 0;
    int64_t m_nMemory = 72;
    std::unique_ptr<int2Vector> m_pValues;
    std::unique_ptr<int2Vector> m_pPositions;
    std::unique_ptr<int2Vector> m_pMarks;
    int m_nLocks = 0;
};

class CPrePlotArray {
public:
    CPrePlotArray();
    ~CPrePlotArray();
    CPrePlotArray(const CPrePlotArray&) = delete;
    CPrePlotArray& operator=(const CPrePlotArray&) = delete;

    void Attach(CFilterFile* store, int band);
    void Attach(CPathFile* path, CFilterFile* dubStore, int band, const CProtectedAreaMarkers* blocks,
                long windowStart, long windowEnd);
    void TestMode(double length);
    void Detach();
    bool IsAttached() const { return m_Reader.m_nKind > kPlotSourceTest; }

    void SetZoom(double zoom);
    double GetZoom() const { return m_dZoom; }
    void SetYScale(short height, short scaledHeight, long range);
    long GetDataRange() const;
    long GetOriginalDataRange() const;

    // Coordinates for the leftmost wanted pixel at source position x, with `request` source
    // units still visible to its right and `width` pixels still to draw.  Answers the number of
    // integers available from the pointers (0: nothing more); the block stays locked until
    // Unlock(*block).
    int ReadCoordinates(double x, double request, int width, int** values, int** positions, int** marks,
                        CPrePlotBlock** block);
    void Unlock(CPrePlotBlock* block);

    // For tests and benchmarks.
    int GetBlockCount() const { return m_nBlockCount; }
    uint64_t GetMemoryUsed() const { return m_nMemoryUsed; }
    uint64_t GetMemoryLimit() const { return m_nMemoryLimit; }
    double GetDefaultSpan() const { return m_dDefaultSpan; }
    double GetTotal() const { return m_dTotal; }
    const std::vector<std::unique_ptr<CPrePlotBlock>>& GetBlocks() const { return m_Blocks; }
    const CPlotRead& GetReader() const { return m_Reader; }
    PlotDataMode GetDataMode() const { return m_Reader.GetDataMode(); }
    // Counts blocks made since construction (to see cache hits in tests and benchmarks).
    int64_t GetBlocksMade() const { return m_nBlocksMade; }

private:
    void DiscardAll();
    void CheckMemory();

    CPlotRead m_Reader;
    std::vector<std::unique_ptr<CPrePlotBlock>> m_Blocks;  // sorted by start
    double m_dZoom = 1.0;
    double m_dOrigin = 0.0;
    double m_dTotal = 0.0;
    double m_dDefaultSpan = 200.0;
    double m_dMinimumSpan = 200.0;
    int32_t m_nBlockCount = 0;
    uint64_t m_nMemoryUsed = 0;
    uint64_t m_nMemoryLimit = 102400;
    int32_t m_nAccessCounter = 0;
    int64_t m_nBlocksMade = 0;
};

// Range-indexed numeric containers with an explicit lock discipline.
//
// Each container allocates its storage once, at construction, for the index range the caller
// chooses (frames from 1, bands from 1, path offsets from a negative bound).  The elements may be
// touched only between Lock() and Unlock(): Lock publishes the data pointer, the matching outermost
// Unlock withdraws it.  Locks nest.  Element access is a plain indexed load with no range check
// (only doubleMatrix::operator[] checks its row), so callers keep to the bounds they asked for.
// Contents are not initialised, except ComplexVector's, which start at zero.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "platform/Assert.h"
#include "utils/Complex.h"

namespace ds::detail {

// One owned block with a pin counter, standing in for a relocatable memory handle.
template <typename T>
class LockedBlock {
public:
    explicit LockedBlock(int64_t count) {
        if (count > 0) m_block.reset(new (std::nothrow) T[static_cast<size_t>(count)]);
    }
    ~LockedBlock() { m_pData = nullptr; }
    LockedBlock(const LockedBlock&) = delete;
    LockedBlock& operator=(const LockedBlock&) = delete;

    bool HasBlock() const { return m_block != nullptr; }
    bool Lock() {
        if (!m_block) return false;
        if (m_nLockCount < 1) {
            m_pData = m_block.get();
            if (!m_pData) return false;
        }
        ++m_nLockCount;
        return true;
    }
    void Unlock() {
        if (m_nLockCount <= 0) return;
        if (--m_nLockCount == 0) m_pData = nullptr;
    }
    int32_t GetLockCount() const { return m_nLockCount; }
    T* Data() const { return m_pData; }

private:
    std::unique_ptr<T[]> m_block;
    int32_t m_nLockCount = 0;
    T* m_pData = nullptr;
};

// A vector of T indexed low..high.
template <typename T>
class RangeVector {
public:
    RangeVector(int32_t low, int32_t high)
        : m_nLow(low), m_nHigh(high), m_block(static_cast<int64_t>(high) - low + 1) {}

    bool Lock() { return m_block.Lock(); }
    void Unlock() { m_block.Unlock(); }
    void GetIndexLimits(int32_t& low, int32_t& high) const {
        low = m_nLow;
        high = m_nHigh;
    }
    int32_t Low() const { return m_nLow; }
    int32_t High() const { return m_nHigh; }
    int32_t Size() const { return m_nHigh - m_nLow + 1; }
    int32_t GetLockCount() const { return m_block.GetLockCount(); }
    bool IsAllocated() const { return m_block.HasBlock(); }

    // The published data (first stored element is index low); null while unlocked.
    T* GetData() const { return m_block.Data(); }
    T& operator[](int32_t i) const { return m_block.Data()[i - m_nLow]; }

protected:
    int32_t m_nLow;
    int32_t m_nHigh;
    LockedBlock<T> m_block;
};

// A matrix of T, rows rowLow..rowHigh by columns colLow..colHigh, rows contiguous.
template <typename T>
class RangeMatrix {
public:
    RangeMatrix(int32_t rowLow, int32_t rowHigh, int32_t colLow, int32_t colHigh)
        : m_nRowLow(rowLow),
          m_nRowHigh(rowHigh),
          m_nColLow(colLow),
          m_nColHigh(colHigh),
          m_nRowLength(colHigh - colLow + 1),
          m_block((static_cast<int64_t>(rowHigh) - rowLow + 1) * (static_cast<int64_t>(colHigh) - colLow + 1)) {}

    bool Lock() { return m_block.Lock(); }
    void Unlock() { m_block.Unlock(); }
    void GetIndexLimits(int32_t& rowLow, int32_t& rowHigh) const {
        rowLow = m_nRowLow;
        rowHigh = m_nRowHigh;
    }
    void GetColumnLimits(int32_t& colLow, int32_t& colHigh) const {
        colLow = m_nColLow;
        colHigh = m_nColHigh;
    }
    int32_t RowLow() const { return m_nRowLow; }
    int32_t RowHigh() const { return m_nRowHigh; }
    int32_t ColLow() const { return m_nColLow; }
    int32_t ColHigh() const { return m_nColHigh; }
    int32_t RowLength() const { return m_nRowLength; }
    int32_t GetLockCount() const { return m_block.GetLockCount(); }
    bool IsAllocated() const { return m_block.HasBlock(); }

    T* GetData() const { return m_block.Data(); }
    T& operator()(int32_t row, int32_t col) const {
        return m_block.Data()[static_cast<int64_t>(row - m_nRowLow) * m_nRowLength + (col - m_nColLow)];
    }
    // Pointer to the element (row, colLow); no check.
    T* Row(int32_t row) const { return m_block.Data() + static_cast<int64_t>(row - m_nRowLow) * m_nRowLength; }

protected:
    int32_t m_nRowLow;
    int32_t m_nRowHigh;
    int32_t m_nColLow;
    int32_t m_nColHigh;
    int32_t m_nRowLength;
    LockedBlock<T> m_block;
};

}  // namespace ds::detail

// 32-bit signed elements (the name is historic).
class int2Vector : public ds::detail::RangeVector<int32_t> {
public:
    using RangeVector::RangeVector;
};
class int4Vector : public ds::detail::RangeVector<int32_t> {
public:
    using RangeVector::RangeVector;
};
class int2PtrVector : public ds::detail::RangeVector<void*> {
public:
    using RangeVector::RangeVector;
};
class longVector : public ds::detail::RangeVector<int64_t> {
public:
    using RangeVector::RangeVector;
};
// Bytes holding 0 or 1.
class BoolVector : public ds::detail::RangeVector<uint8_t> {
public:
    using RangeVector::RangeVector;
};

class int2Matrix : public ds::detail::RangeMatrix<int32_t> {
public:
    using RangeMatrix::RangeMatrix;
};

// Indices 0..n (n + 1 elements).
class doubleVector : public ds::detail::RangeVector<double> {
public:
    explicit doubleVector(int32_t n) : RangeVector(0, n) {}
};

class doubleMatrix : public ds::detail::RangeMatrix<double> {
public:
    using RangeMatrix::RangeMatrix;
    // The first element of a row; null while unlocked.  A row outside the range is a broken contract.
    double* operator[](int32_t nIndex) const {
        DS_ASSERT(nIndex >= m_nRowLow);
        DS_ASSERT(nIndex <= m_nRowHigh);
        double* data = m_block.Data();
        if (!data) return nullptr;
        return data + static_cast<int64_t>(nIndex - m_nRowLow) * m_nRowLength;
    }
};

// A list of int2Matrix planes planeLow..planeHigh with identical row and column ranges, owned here.
class int2Space3 {
public:
    int2Space3(int32_t rowLow, int32_t rowHigh, int32_t colLow, int32_t colHigh, int32_t planeLow, int32_t planeHigh);
    int2Space3(const int2Space3&) = delete;
    int2Space3& operator=(const int2Space3&) = delete;

    // Locks every plane in order; false as soon as one fails.
    bool Lock();
    // Unlocks every plane when the space's own count returns to 0.
    void Unlock();
    void GetIndexLimits(int32_t& planeLow, int32_t& planeHigh) const {
        planeLow = m_nPlaneLow;
        planeHigh = m_nPlaneHigh;
    }
    int32_t GetLockCount() const { return m_nLockCount; }
    int2Matrix& Plane(int32_t plane) { return *m_planes[static_cast<size_t>(plane - m_nPlaneLow)]; }
    int32_t& operator()(int32_t plane, int32_t row, int32_t col) { return Plane(plane)(row, col); }

private:
    int32_t m_nPlaneLow;
    int32_t m_nPlaneHigh;
    int32_t m_nLockCount = 0;
    std::vector<std::unique_ptr<int2Matrix>> m_planes;
};

// An ordinary zero-filled array of Complex indexed low..high; Lock only tells whether it exists.
class ComplexVector {
public:
    ComplexVector(int32_t low, int32_t high);
    bool Lock() const { return !m_data.empty() || m_nHigh < m_nLow; }
    void Unlock() const {}
    void GetIndexLimits(int32_t& low, int32_t& high) const {
        low = m_nLow;
        high = m_nHigh;
    }
    Complex& operator[](int32_t i) { return m_data[static_cast<size_t>(i - m_nLow)]; }
    const Complex& operator[](int32_t i) const { return m_data[static_cast<size_t>(i - m_nLow)]; }

private:
    int32_t m_nLow;
    int32_t m_nHigh;
    std::vector<Complex> m_data;
};

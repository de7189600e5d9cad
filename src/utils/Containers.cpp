/*
 * Builds a stack of separately allocated matrices that is pinned and released as one unit, and a
 * zero-filled complex array.
 */
#include "utils/Containers.h"

int2Space3::int2Space3(int32_t rowLow, int32_t rowHigh, int32_t colLow, int32_t colHigh, int32_t planeLow,
                       int32_t planeHigh)
    : m_nPlaneLow(planeLow), m_nPlaneHigh(planeHigh) {
    for (int32_t p = planeLow; p <= planeHigh; ++p)
        m_planes.push_back(std::make_unique<int2Matrix>(rowLow, rowHigh, colLow, colHigh));
}

bool int2Space3::Lock() {
    // The planes are pinned once, on the first lock, and released on the last unlock.
    if (m_nLockCount < 1) {
        for (size_t i = 0; i < m_planes.size(); ++i) {
            // A failure at plane i undoes planes 0 to i - 1, so a failed call keeps no pins and
            // leaves the count at 0.
            if (!m_planes[i]->Lock()) {
                for (size_t j = 0; j < i; ++j) m_planes[j]->Unlock();
                return false;
            }
        }
    }
    ++m_nLockCount;
    return true;
}

void int2Space3::Unlock() {
    // A surplus Unlock is ignored, so the count cannot go negative.
    if (m_nLockCount <= 0) return;
    if (--m_nLockCount == 0)
        for (auto& plane : m_planes) plane->Unlock();
}

ComplexVector::ComplexVector(int32_t low, int32_t high) : m_nLow(low), m_nHigh(high) {
    // The range -2..3 gives 6 elements; an empty range stores none.
    if (high >= low) m_data.assign(static_cast<size_t>(high - low + 1), Complex());
}

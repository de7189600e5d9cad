/*
 * Counts from the first call, which fixes the origin.
 */
#include "platform/Ticks.h"

#include <chrono>

uint32_t TickCount() {
    using namespace std::chrono;
    static const steady_clock::time_point origin = steady_clock::now();
    const auto elapsed = duration_cast<microseconds>(steady_clock::now() - origin).count();
    // Half a second, 500000 microseconds, gives 30.
    return static_cast<uint32_t>(elapsed * 60 / 1000000);
}

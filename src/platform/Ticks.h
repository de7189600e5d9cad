// The system tick counter: 60 ticks per second from a monotonic clock.
#pragma once
#include <cstdint>

uint32_t TickCount();

/*
 * Reports a failed contract on stderr and aborts, so control never returns.
 */
#include "platform/Assert.h"

#include <cstdio>
#include <cstdlib>

void DsAssertFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "Assertion failed: %s (%s:%d)\n", condition, file, line);
    std::fflush(stderr);
    std::abort();
}

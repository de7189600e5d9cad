// Assertions for broken internal contracts.  They stay on in every build type: a failed
// contract stops the program with the failed condition's text instead of running on.
#pragma once

[[noreturn]] void DsAssertFailed(const char* condition, const char* file, int line);

#define DS_ASSERT(cond) ((cond) ? (void)0 : DsAssertFailed(#cond, __FILE__, __LINE__))

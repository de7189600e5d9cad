// The trace hook of the editing code and the process controller.  It does nothing in the
// shipped configuration; the arguments are still type-checked like printf's.
#pragma once

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
inline void DebugLog(const char* /*format*/, ...) {}

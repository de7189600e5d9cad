// Small string helpers used across the system.
#pragma once
#include <cstddef>
#include <cstdint>

// Copies at most n - 1 characters of src into dst and always terminates dst; with n below 2
// dst becomes the empty string (nothing is written when n is 0).
char* lstrcpyn(char* dst, const char* src, int n);

// Writes the decimal digits of value (with a leading '-' when negative) into buffer and
// terminates it.  The base is not used: the output is always decimal.
char* ltoa(long value, char* buffer, int base);

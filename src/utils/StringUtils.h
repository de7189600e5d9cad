// Small string helpers used across the system.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Copies at most n - 1 characters of src into dst and always terminates dst; with n below 2
// dst becomes the empty string (nothing is written when n is 0).
char* lstrcpyn(char* dst, const char* src, int n);

// Writes the decimal digits of value (with a leading '-' when negative) into buffer and
// terminates it.  The base is not used: the output is always decimal.
char* ltoa(long value, char* buffer, int base);

// `text` as a JSON string literal, quotes included.  Valid UTF-8 is kept as it is; a byte that
// is not part of a valid UTF-8 sequence (a file name in another encoding) is written as the
// character of the same number (\u00XX), so the result is always valid JSON.
std::string JsonQuoted(const std::string& text);

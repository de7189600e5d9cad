#include "utils/StringUtils.h"

char* lstrcpyn(char* dst, const char* src, int n) {
    if (n <= 0) return dst;
    int i = 0;
    if (src) {
        for (; i < n - 1 && src[i] != '\0'; ++i) dst[i] = src[i];
    }
    dst[i] = '\0';
    return dst;
}

char* ltoa(long value, char* buffer, int /*base*/) {
    char digits[24];
    int count = 0;
    // Work on the unsigned magnitude so that the most negative value converts too.
    unsigned long magnitude = value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    char* out = buffer;
    if (value < 0) *out++ = '-';
    while (count > 0) *out++ = digits[--count];
    *out = '\0';
    return buffer;
}

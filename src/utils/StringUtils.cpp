/*
 * Copies, formats and quotes text. The C-style functions write into the caller's buffer and return
 * it; the JSON quoting builds a new string, checking at each position whether to copy a whole
 * UTF-8 sequence or handle one byte.
 */
#include "utils/StringUtils.h"

#include <cstdio>

char* lstrcpyn(char* dst, const char* src, int n) {
    if (n <= 0) return dst;
    int i = 0;
    // A null src leaves dst empty.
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
    // Digits come out lowest first, and the body runs once even for 0, so that gives one digit.
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    // The longest 64-bit value needs 21 bytes here: sign, 19 digits and terminator.
    char* out = buffer;
    if (value < 0) *out++ = '-';
    while (count > 0) *out++ = digits[--count];
    *out = '\0';
    return buffer;
}

namespace {

// The length of the valid UTF-8 sequence at `p` (at most `left` bytes), or 0 when it is not one.
size_t Utf8Length(const unsigned char* p, size_t left) {
    const unsigned char c = p[0];
    size_t n = 0;
    uint32_t cp = 0;
    if (c < 0x80) return 1;
    // C0 and C1 could only begin overlong two-byte forms; refusing them here leaves just lengths 3
    // and 4 for the later check.
    if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
    else return 0;
    // Tested before the continuation bytes are read, so a sequence cut off at the end is not read
    // past.
    if (n > left) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and code points beyond U+10FFFF are not valid.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

}  // namespace

std::string JsonQuoted(const std::string& text) {
    std::string out = "\"";
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    for (size_t i = 0; i < size;) {
        const unsigned char c = p[i];
        const size_t n = Utf8Length(p + i, size - i);
        if (n > 1) {
            out.append(text, i, n);
            i += n;
            continue;
        }
        // Advanced before the switch because its continue statements go straight to the next pass,
        // and the loop has no step of its own.
        ++i;
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            default: break;
        }
        if (n == 1 && c >= 0x20 && c != 0x7F) {
            out += char(c);
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", unsigned(c));
            out += buffer;
        }
    }
    return out + "\"";
}

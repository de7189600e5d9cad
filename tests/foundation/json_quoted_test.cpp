// JSON strings for any bytes: valid UTF-8 kept, other bytes escaped, controls escaped.
#include <gtest/gtest.h>

#include "utils/StringUtils.h"

TEST(JsonQuoted, AnyBytesGiveValidJson) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"take 1.wav", "\"take 1.wav\""},
        {"a\"b\\c\n\t", "\"a\\\"b\\\\c\\n\\t\""},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},                  // UTF-8 kept
        {"caf\xE9.wav", "\"caf\\u00e9.wav\""},               // Latin-1 byte escaped
        {"\xF0\x9F\x8E\xA4", "\"\xF0\x9F\x8E\xA4\""},        // four-byte sequence kept
        {"\xC0\xAF", "\"\\u00c0\\u00af\""},                  // overlong form escaped
        {"\xED\xA0\x80", "\"\\u00ed\\u00a0\\u0080\""},       // surrogate escaped
        {"\xE2\x82", "\"\\u00e2\\u0082\""},                  // cut sequence escaped
        {std::string("a\0b", 3), "\"a\\u0000b\""},
        {"\x7F", "\"\\u007f\""},
    };
    for (const Case& c : cases) EXPECT_EQ(JsonQuoted(c.in), c.out);
}

/*
 * Turns sample positions into time-code fields, and typed time codes into seconds and back.
 * Parsing and formatting both go through a running frame count: parsing subtracts the frame
 * numbers that drop-frame skips, formatting adds them again, so the two must change together. The
 * range splitter tries each colon and accepts a part through the caller's seconds test or through
 * the parser, run with a permissive rate. Nothing is kept between calls.
 */
#include "utils/TimeCode.h"

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool SampleToSMPTE(double sampleRate, double frameRate, bool dropFrame, bool /*flag*/, double samplePosition,
                   SMPTETimeCode& tc) {
    const int64_t f = static_cast<int64_t>(samplePosition);
    const double R = sampleRate;
    // Rounding up lets both spellings of the rate match: 29.97 and 30000/1001 (which gives 29971)
    // fall within the window, while 30 gives 30000 and stays out.
    const int64_t k = static_cast<int64_t>(std::ceil(1000.0 * frameRate));
    const bool rate2997 = k >= 29970 && k <= 29999;

    if (dropFrame) {
        const double N = rate2997 ? 29.97002997002997 : 30.0;
        // R / N is the number of samples per frame, so L counts whole frames: 44100 / 30 is 1470
        // samples each.
        const int64_t L = static_cast<int64_t>(std::trunc(static_cast<double>(f) / (R / N)));
        // Ten drop-frame minutes hold 10 * 1800 - 9 * 2 = 17982 frames, and an hour holds six such
        // blocks, 107892.
        const int64_t hours = L / 107892;
        const int64_t o = L % 17982;
        // Frames 17980 and 17981 of a block are kept in minute 9, where plain division by 1798
        // would give 10. Subtracting 9 * 1798 = 16182 then makes them second 59, frames 28 and 29.
        const int64_t minutes = (L / 17982) * 10 + (o < 17980 ? o / 1798 : 9) - hours * 60;
        const int64_t oPrime = o < 17980 ? o % 1798 : o - 16182;
        const int64_t seconds = oPrime / 30;
        tc.hours = static_cast<int16_t>(hours);
        tc.minutes = static_cast<int16_t>(minutes);
        tc.seconds = static_cast<int16_t>(seconds);
        tc.frames = static_cast<int16_t>(oPrime - seconds * 30);
    } else {
        int64_t samples = f;
        // Time-code seconds last 1.001 real seconds at this rate: at 48000 Hz, 48048 samples
        // become 48000, exactly one second.
        if (rate2997) samples = samples * 1000 / 1001;
        const int64_t rate = static_cast<int64_t>(R);
        const int64_t S = rate > 0 ? samples / rate : 0;
        const int64_t hours = S / 3600;
        tc.hours = static_cast<int16_t>(hours);
        tc.minutes = static_cast<int16_t>((S - hours * 3600) / 60);
        tc.seconds = static_cast<int16_t>(S % 60);
        tc.frames = static_cast<int16_t>(
            std::trunc((static_cast<double>(samples) - static_cast<double>(S) * R) * std::trunc(frameRate) / R));
    }
    tc.fractions = 0;
    return true;
}

bool SampleToSMPTE(double sampleRate, double frameRate, bool dropFrame, bool flag, uint32_t positionHigh,
                   uint32_t positionLow, SMPTETimeCode& tc) {
    // The high word is widened before the shift; the later conversion to double is exact up to
    // 2^53 samples.
    const uint64_t position = (static_cast<uint64_t>(positionHigh) << 32) | positionLow;
    return SampleToSMPTE(sampleRate, frameRate, dropFrame, flag, static_cast<double>(position), tc);
}

namespace {

// A run of decimal digits of 1..maxDigits characters; advances `p`.
bool ReadField(const char*& p, int maxDigits, long& value) {
    const char* start = p;
    value = 0;
    while (*p >= '0' && *p <= '9' && p - start < maxDigits) value = value * 10 + (*p++ - '0');
    // Fails on an empty field and on one that is too long: with maxDigits 2, "123" stops before
    // the 3 and is refused.
    return p > start && !(*p >= '0' && *p <= '9');
}

}  // namespace

bool ParseTimeCodeRate(const char* text, TimeCodeRate& rate) {
    struct Entry {
        const char* name;
        TimeCodeRate rate;
    };
    static const Entry kRates[] = {
        {"23.976", {24, true, false}}, {"24", {24, false, false}},     {"25", {25, false, false}},
        {"29.97", {30, true, false}},  {"29.97df", {30, true, true}},  {"29.97DF", {30, true, true}},
        {"30", {30, false, false}},
    };
    for (const Entry& e : kRates)
        if (std::strcmp(text, e.name) == 0) {
            rate = e.rate;
            return true;
        }
    // An unknown name leaves rate as it was.
    return false;
}

bool ParseTimeCode(const char* text, const TimeCodeRate& rate, double& seconds) {
    const char* p = text;
    long h = 0, m = 0, s = 0;
    // The order of these tests matters: each stops at the first mismatch, so p never moves on past
    // the terminator.
    if (!ReadField(p, 3, h) || *p++ != ':' || !ReadField(p, 2, m) || *p++ != ':' || !ReadField(p, 2, s)) return false;
    if (m > 59 || s > 59) return false;
    const double clock = double((h * 60 + m) * 60 + s);
    if (*p == '\0') {
        seconds = clock;
        return true;
    }
    if (*p == '.') {
        // Clock time with a decimal fraction of a second.
        char* end = nullptr;
        // Parsing starts at the dot, so ".5" reads as 0.5. The end must be the terminator, which
        // refuses trailing text and a lone dot.
        const double fraction = std::strtod(p, &end);
        if (end == p + 1 || *end != '\0') return false;
        seconds = clock + fraction;
        return true;
    }
    const bool dropMark = *p == ';';
    if (*p != ':' && *p != ';') return false;
    ++p;
    long f = 0;
    if (!ReadField(p, 2, f) || *p != '\0' || f >= rate.nominal) return false;
    // A semicolon switches to drop-frame only at 29.97; at the other rates it is just a separator.
    const bool drop = rate.dropFrame || (dropMark && rate.pulledDown && rate.nominal == 30);
    const long minutes = h * 60 + m;
    long frames = (minutes * 60 + s) * rate.nominal + f;
    if (drop) {
        // Frames 0 and 1 of every minute but each tenth are not counted.
        if (s == 0 && f < 2 && m % 10 != 0) return false;
        // 00:10:00;00 is label 18000; minus 2 * (10 - 1) that is 17982 real frames, or 599.9994
        // seconds.
        frames -= 2 * (minutes - minutes / 10);
    }
    seconds = double(frames) / double(rate.nominal) * (rate.pulledDown ? 1.001 : 1.0);
    return true;
}

std::string FormatTimeCode(double seconds, const TimeCodeRate& rate) {
    const double frameSeconds = (rate.pulledDown ? 1.001 : 1.0) / double(rate.nominal);
    // Negative times become 0. The small addition keeps a whole frame whose quotient lands just
    // under the integer from being cut to the one before.
    long long frames = (long long)std::floor(std::max(0.0, seconds) / frameSeconds + 1e-6);
    if (rate.dropFrame) {
        // Put back the frame numbers the counting skips: 2 in each minute but every tenth.
        const long long perTen = 17982, perMinute = 1798;
        const long long tens = frames / perTen, rest = frames % perTen;
        // The first minute of each ten keeps all 1800 numbers, hence rest - 2: 1799 is unchanged,
        // while 1800 becomes 1802, shown as 00:01:00;02.
        frames += 18 * tens + (rest > 1 ? 2 * ((rest - 2) / perMinute) : 0);
    }
    const long long n = rate.nominal;
    const long long ff = frames % n, totalSeconds = frames / n;
    char text[96];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld%c%02lld", totalSeconds / 3600, (totalSeconds / 60) % 60,
                  totalSeconds % 60, rate.dropFrame ? ';' : ':', ff);
    return text;
}

bool LooksLikeTimeCode(const std::string& text) {
    // Two or three colon-separated fields of 1..3 and 2 digits, then ".fraction" or ":FF"/";FF".
    TimeCodeRate loosest;
    // The default flags stay false, so a number that drop-frame would skip, such as 00:01:00;00,
    // also passes.
    loosest.nominal = 100;  // any two-digit frame number passes here; the rate checks it later
    double s = 0;
    return ParseTimeCode(text.c_str(), loosest, s);
}


bool SplitTimePair(const std::string& text, bool (*isSeconds)(const std::string&), std::string& first,
                   std::string& second) {
    auto valid = [&](const std::string& part) { return part.empty() || isSeconds(part) || LooksLikeTimeCode(part); };
    int found = 0;
    for (size_t i = text.find(':'); i != std::string::npos; i = text.find(':', i + 1)) {
        const std::string a = text.substr(0, i), b = text.substr(i + 1);
        if (valid(a) && valid(b)) {
            // A second valid split makes the text ambiguous. If plain digits count as seconds,
            // "10:00:00:05" splits after the first colon and after the third, so it is refused. By
            // then first and second hold the earlier split; use them only on true.
            if (++found > 1) return false;
            first = a;
            second = b;
        }
    }
    return found == 1;
}

#include "utils/TimeCode.h"

#include <cmath>

bool SampleToSMPTE(double sampleRate, double frameRate, bool dropFrame, bool /*flag*/, double samplePosition,
                   SMPTETimeCode& tc) {
    const int64_t f = static_cast<int64_t>(samplePosition);
    const double R = sampleRate;
    const int64_t k = static_cast<int64_t>(std::ceil(1000.0 * frameRate));
    const bool rate2997 = k >= 29970 && k <= 29999;

    if (dropFrame) {
        const double N = rate2997 ? 29.97002997002997 : 30.0;
        const int64_t L = static_cast<int64_t>(std::trunc(static_cast<double>(f) / (R / N)));
        const int64_t hours = L / 107892;
        const int64_t o = L % 17982;
        const int64_t minutes = (L / 17982) * 10 + (o < 17980 ? o / 1798 : 9) - hours * 60;
        const int64_t oPrime = o < 17980 ? o % 1798 : o - 16182;
        const int64_t seconds = oPrime / 30;
        tc.hours = static_cast<int16_t>(hours);
        tc.minutes = static_cast<int16_t>(minutes);
        tc.seconds = static_cast<int16_t>(seconds);
        tc.frames = static_cast<int16_t>(oPrime - seconds * 30);
    } else {
        int64_t samples = f;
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
    const uint64_t position = (static_cast<uint64_t>(positionHigh) << 32) | positionLow;
    return SampleToSMPTE(sampleRate, frameRate, dropFrame, flag, static_cast<double>(position), tc);
}

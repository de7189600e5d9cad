// Sample position to SMPTE time code, for the graph's time axis.
#pragma once
#include <cstdint>

struct SMPTETimeCode {
    int16_t hours = 0;
    int16_t minutes = 0;
    int16_t seconds = 0;
    int16_t frames = 0;
    int16_t fractions = 0;  // hundredths of a frame; always 0 here
};

// Fills timeCode from a sample position (truncated to a whole sample count).  dropFrame selects
// drop-frame counting; flag has no effect.  Returns true.
bool SampleToSMPTE(double sampleRate, double frameRate, bool dropFrame, bool flag, double samplePosition,
                   SMPTETimeCode& timeCode);

// The same with the sample position given as a 64-bit value split into two 32-bit words.
bool SampleToSMPTE(double sampleRate, double frameRate, bool dropFrame, bool flag, uint32_t positionHigh,
                   uint32_t positionLow, SMPTETimeCode& timeCode);

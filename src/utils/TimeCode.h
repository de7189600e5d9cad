// Sample position to SMPTE time code, for the graph's time axis.
#pragma once
#include <cstdint>
#include <string>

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

// A frame rate of the time codes a user types: 23.976, 24, 25, 29.97 (drop-frame or not) or 30.
struct TimeCodeRate {
    int nominal = 25;       // frames counted per time-code second
    bool pulledDown = false; // 23.976 and 29.97: each frame lasts 1001/1000 of its nominal length
    bool dropFrame = false;  // 29.97 drop-frame counting (frame numbers 0 and 1 skipped most minutes)
};

// Reads "23.976", "24", "25", "29.97", "29.97df" (or "29.97DF") or "30".  False for anything else.
bool ParseTimeCodeRate(const char* text, TimeCodeRate& rate);

// Reads "HH:MM:SS:FF" (";" before FF also marks drop-frame) at `rate`, or the clock time
// "HH:MM:SS.sss" (also "HH:MM:SS"), as seconds since time code 00:00:00:00.  False when the text is
// neither, or a field lies outside its range (minutes and seconds 0..59, frames below the rate,
// a drop-frame number that the counting skips).
bool ParseTimeCode(const char* text, const TimeCodeRate& rate, double& seconds);

// Seconds since 00:00:00:00 as "HH:MM:SS:FF" at `rate` (";" before the frames when drop-frame),
// frames truncated.  The inverse of ParseTimeCode for whole frames.
std::string FormatTimeCode(double seconds, const TimeCodeRate& rate);

// The times a user types for a range or a mark: plain seconds ("12.5"), a clock time
// ("HH:MM:SS" or "HH:MM:SS.sss") or a time code ("HH:MM:SS:FF", "HH:MM:SS;FF").  True when
// `text` has one of the two colon forms (frames not checked against a rate): its value needs the
// frame rate and the file's time stamp.
bool LooksLikeTimeCode(const std::string& text);

// Splits "A:B", where A and B are each empty, plain seconds or a time code, at the one colon
// that leaves a valid time (or nothing) on both sides.  False when no colon, or more than one,
// does.  `isTime` tells what a plain part must look like (the caller's seconds syntax).
bool SplitTimePair(const std::string& text, bool (*isSeconds)(const std::string&), std::string& first,
                   std::string& second);

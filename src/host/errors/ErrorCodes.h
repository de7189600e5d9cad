// Status codes shared by every subsystem.  0 is success; every other value names a failure.
// Codes travel upward unchanged as int32_t; only the process controller and the editor show them.
#pragma once
#include <cstdint>

namespace ds {

enum StatusCode : int32_t {
    kStatusOK = 0,
    kStatusNoMemoryLow = 2,          // legacy "insufficient memory" code
    kStatusUnsupportedRate = 117,    // the time-domain editor does not support the sample rate
    kStatusNoAudioSelected = 2716,
    kStatusNoMemory = 2031,
    kStatusCancelled = 2033,         // the user cancelled; never shown
    kStatusSilentCancel1 = 2036,     // never shown
    kStatusSilentCancel2 = 2042,     // never shown
    kStatusDubNotLoaded = 2613,
    kStatusGuideNotLoaded = 2614,
    kStatusNoEditOption = 2616,
    kStatusNoDubStart = 2804,
    kStatusNoGuideSignal = 2806,
    kStatusNoDubSignal = 2807,
    kStatusNoGuideSignal2 = 2808,
    kStatusNoDubSignal2 = 2809,
    kStatusNoPath = 2815,
    kStatusGuideTooLong = 2914,
    kStatusDubTooLong = 2915,
    kStatusAlignWarning = 2916,
    kStatusGuideTooShort = 2917,
    kStatusDubTooShort = 2918,
    kStatusFileOpen = 3008,
    kStatusFileClosed = 3015,
    kStatusFilePosition = 3010,
    kStatusFileRead = 3005,
    kStatusFileWrite = 3006,
    kStatusFileClose = 3009,
    kStatusFileUnknown = 3002,
    kStatusUnsupportedSampleLength = 4102,
    kStatusAccessRights = 4009,
    kStatusDubBeforeGuide = 5200,
    kStatusSpotAudio = 7520,
    kStatusFormatNotRecognised = 7532,
};

}  // namespace ds

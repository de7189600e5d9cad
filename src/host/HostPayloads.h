// The host notification protocol: the nine notification codes and their payload records.
//
// The host-side plug-in sends a notification with NotificationReceived(code, payload, size)
// (DubsmithPro_ViewController.h).  Every payload lives in the caller's memory and has a fixed
// size; the layouts below are the wire format between the two halves (little-endian, 8-byte
// integers and doubles on 8-byte boundaries) and are checked at compile time.
//
// Strings are NUL-terminated byte strings; an empty string in a path field means "no such file".
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/VAudioRegion.h"

// The host SDK types: opaque, only stored, never called through.
struct AAX_IEffectParameters;
struct AAX_IController;
struct AAX_IViewContainer;

// A code is four ASCII characters packed big-endian (first character in the most significant byte).
constexpr int32_t DsFourCC(const char (&code)[5]) {
    return (int32_t)(((uint32_t)(unsigned char)code[0] << 24) | ((uint32_t)(unsigned char)code[1] << 16) |
                     ((uint32_t)(unsigned char)code[2] << 8) | (uint32_t)(unsigned char)code[3]);
}

enum HostNotification : int32_t {
    kNotifyPostAnalyze = DsFourCC("QXAS"),      // in:  paramPostAnalyze, a selection was captured
    kNotifyDubRegion = DsFourCC("QXDr"),        // out: VAudioRegion, the Dub's audio region
    kNotifyGuideRegion = DsFourCC("QXGr"),      // out: VAudioRegion, the Guide's audio region
    kNotifyGetAudioFiles = DsFourCC("QXEP"),    // out: paramGetAudioFiles, paths of the audio files
    kNotifyEstimatedOutput = DsFourCC("QXES"),  // out: paramGetEstimatedOutput, where the output lies
    kNotifyRenderSelected = DsFourCC("QXSR"),   // out: paramRenderSelectedRegion, render now
    kNotifyPreviewAudio = DsFourCC("QXPa"),     // out: paramPreviewAudioControls, what a preview plays
    kNotifyPreviewing = DsFourCC("QXPv"),       // in:  bool, a preview starts (1) or ends (0)
    kNotifyUpdateCounter = DsFourCC("QXUP"),    // out: int64_t, the process object's change counter
};

constexpr size_t kHostPathSize = 2048;  // every path field, terminator included

// 'QXAS' -- 2096 bytes, host -> system.
struct paramPostAnalyze {
    char fileName[kHostPathSize];  // the WAV file holding exactly the captured selection
    VAudioRegion region;           // the selection, in samples
    int32_t sampleRate;            // Hz
    int32_t padding;               // not read
};

// 'QXEP' -- 10248 bytes, system -> host.
struct paramGetAudioFiles {
    uint8_t reserved[8];                // neither read nor written
    char guideFile[kHostPathSize];      // the Guide's mono copy
    char dubFile[kHostPathSize];        // the Dub's mono copy (first channel)
    char dubFile2[kHostPathSize];       // the Dub's second-channel copy (stereo Dub only)
    char alignedFile[kHostPathSize];    // the Aligned output (first channel)
    char alignedFile2[kHostPathSize];   // the Aligned output of the second channel (stereo Dub only)
};

// 'QXES' -- 24 bytes, system -> host.  Timeline samples.
struct paramGetEstimatedOutput {
    uint8_t reserved[8];  // neither read nor written
    int64_t start;        // where the output will start
    int64_t end;          // where it will end
};

// 'QXSR' -- 32 bytes, system -> host.  Timeline samples; all zero on failure.
struct paramRenderSelectedRegion {
    uint8_t reserved[8];  // neither read nor written
    int64_t start;
    int64_t end;
    uint8_t rendered;     // 1 when the Aligned audio was rendered
    uint8_t padding[7];   // not written
};

// 'QXPa' -- 40 bytes, system -> host.  The editor keeps one of these; its first five fields are
// the user's live preview settings.  The ranges are in samples from the start of each capture.
struct paramPreviewAudioControls {
    uint8_t playAligned;       // the preview includes the Aligned audio
    uint8_t playDub;           // the preview includes the Dub
    uint8_t playGuide;         // the preview includes the Guide
    uint8_t playSelection;     // 1: play only the marked playback ranges, 0: play everything
    uint8_t previewSelection;  // playSelection as it was when the preview length was last computed
    uint8_t padding[3];        // written as 0
    int64_t guideStart;        // Guide-side range (also the Aligned audio's); kNoPlayRange when none
    int64_t guideEnd;
    int64_t dubStart;          // Dub-side range; kNoPlayRange when none
    int64_t dubEnd;
};

constexpr int64_t kNoPlayRange = INT64_MAX;  // 9223372036854775807

static_assert(sizeof(paramPostAnalyze) == 2096);
static_assert(offsetof(paramPostAnalyze, fileName) == 0);
static_assert(offsetof(paramPostAnalyze, region) == 2048);
static_assert(offsetof(paramPostAnalyze, sampleRate) == 2088);

static_assert(sizeof(paramGetAudioFiles) == 10248);
static_assert(offsetof(paramGetAudioFiles, guideFile) == 8);
static_assert(offsetof(paramGetAudioFiles, dubFile) == 2056);
static_assert(offsetof(paramGetAudioFiles, dubFile2) == 4104);
static_assert(offsetof(paramGetAudioFiles, alignedFile) == 6152);
static_assert(offsetof(paramGetAudioFiles, alignedFile2) == 8200);

static_assert(sizeof(paramGetEstimatedOutput) == 24);
static_assert(offsetof(paramGetEstimatedOutput, start) == 8);
static_assert(offsetof(paramGetEstimatedOutput, end) == 16);

static_assert(sizeof(paramRenderSelectedRegion) == 32);
static_assert(offsetof(paramRenderSelectedRegion, start) == 8);
static_assert(offsetof(paramRenderSelectedRegion, end) == 16);
static_assert(offsetof(paramRenderSelectedRegion, rendered) == 24);

static_assert(sizeof(paramPreviewAudioControls) == 40);
static_assert(offsetof(paramPreviewAudioControls, playAligned) == 0);
static_assert(offsetof(paramPreviewAudioControls, playDub) == 1);
static_assert(offsetof(paramPreviewAudioControls, playGuide) == 2);
static_assert(offsetof(paramPreviewAudioControls, playSelection) == 3);
static_assert(offsetof(paramPreviewAudioControls, previewSelection) == 4);
static_assert(offsetof(paramPreviewAudioControls, guideStart) == 8);
static_assert(offsetof(paramPreviewAudioControls, guideEnd) == 16);
static_assert(offsetof(paramPreviewAudioControls, dubStart) == 24);
static_assert(offsetof(paramPreviewAudioControls, dubEnd) == 32);

static_assert(sizeof(bool) == 1, "the 'QXPv' payload is one byte");
static_assert(sizeof(long*) == 8, "the 'QXUP' payload is one 64-bit integer");

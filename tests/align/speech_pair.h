// A speech-like Guide/Dub pair analysed through the real filter bank, for the alignment tests.
#pragma once
#include <cstdint>
#include <vector>

#include "align/speech_fixture.h"
#include "analysis/CFilterFile.h"

class CRodaWaypoints;

namespace alignfix {

// A Guide and a Dub rendered from one script at 44.1 kHz and analysed, with their known timing.
struct SpeechPair {
    static constexpr int kRate = 44100;
    std::vector<Word> script;
    Timing guideTiming, dubTiming;
    CFilterFile guide, dub;
    int guideFrames = 0, dubFrames = 0;

    SpeechPair(int words, uint32_t seed, double guideLead, double dubLead, std::vector<double> factors,
               std::vector<double> pauses);

    // Aligns the whole pair (or the Guide with `otherDub`) with `preset` into `out`; the status.
    int32_t Run(int preset, std::vector<int>* out, CRodaWaypoints* waypoints = nullptr,
                CFilterFile* otherDub = nullptr);
};

}  // namespace alignfix

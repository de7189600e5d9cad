/*
 * Renders and analyses a Guide and a Dub from one script, then lets Run align them, or the Guide
 * with another Dub, and return the path entries.
 */
#include "align/speech_pair.h"

#include <gtest/gtest.h>

#include "align/Align.h"
#include "lists/PathFile.h"

namespace alignfix {

SpeechPair::SpeechPair(int words, uint32_t seed, double guideLead, double dubLead, std::vector<double> factors,
                       std::vector<double> pauses) {
    script = MakeScript(words, seed);
    guideTiming = GuideTiming(script, guideLead, seed + 1);
    dubTiming = DubTiming(guideTiming, dubLead, factors, pauses, 0.4);
    // EXPECT_EQ does not stop construction, so after a failed analysis the frame counts are still
    // read.
    EXPECT_EQ(Analyse(Render(script, guideTiming, kRate), kRate, &guide), 0);
    EXPECT_EQ(Analyse(Render(script, dubTiming, kRate), kRate, &dub), 0);
    guideFrames = guide.GetFrames();
    dubFrames = dub.GetFrames();
}

int32_t SpeechPair::Run(int preset, std::vector<int>* out, CRodaWaypoints* waypoints, CFilterFile* otherDub) {
    CFilterFile* d = otherDub ? otherDub : &dub;
    CPathFile path(12000);
    path.OpenReadWrite(nullptr);
    InitAlign(&guide, d, nullptr, nullptr, nullptr, &path, nullptr, nullptr, waypoints, nullptr, nullptr);
    // The range comes from `d` itself because otherDub may differ in length from dubFrames.
    const int32_t status = Align(preset, kRate, 0, guideFrames, 0, d->GetFrames());
    *out = PathEntries(path);
    return status;
}

}  // namespace alignfix

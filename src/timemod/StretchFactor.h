// CStretchFactor: the warp path as a local stretch factor per Dub frame.
//
// Factor i says how many Aligned frames Dub frame (first path frame + i) lasts: 1 where the path
// plays the Dub at its own speed, d where the path holds a Dub frame for d Aligned frames, and
// 1 / (c - b) for each of the Dub frames b .. c - 1 that one Aligned frame steps over.  Each
// factor carries the silence flag of the path entry that produced it (entries < 0 are silent).
// Neighbouring voiced factors that differ are averaged pairwise, which softens the steps a
// 10 ms path makes.  The path's last entry never starts a step.
//
// The shifter asks for the factor at an analysis frame: analysis frame a starts a hop's worth of
// input at sample a * hop of the Dub (counted from the path's first Dub frame); the factor is
// that Dub frame's, blended with the next one's when the hop straddles a frame boundary.  Near
// the end of the list (the last two factors) and past it, the factor is 1.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class CPathFile;

class CStretchFactor {
public:
    // path: read once here (not kept).  frameLength: samples per path frame (rate / 100);
    // hop: the shifter's analysis hop in samples.
    CStretchFactor(CPathFile* path, int frameLength, int hop);

    float GetSlope(int analysisFrame) const;
    bool IsSilentFrame(int analysisFrame, int hop) const;

    int GetCount() const { return static_cast<int>(m_Factors.size()); }
    float GetFactor(int i) const { return m_Factors[static_cast<size_t>(i)]; }
    bool IsSilent(int i) const { return m_Silent[static_cast<size_t>(i)]; }
    int GetFrameLength() const { return m_nFrameLength; }
    int GetHop() const { return m_nHop; }

    // Builds the factors from path entries (exposed for tests).
    void GenSlope(const std::vector<int32_t>& entries);

private:
    int32_t m_nFrameLength;
    int32_t m_nHop;
    std::vector<float> m_Factors;
    std::vector<bool> m_Silent;
};

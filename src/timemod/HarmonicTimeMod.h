// CHarmonicTimeMod: the harmonic editing method.  It renders the Aligned Dub by resynthesis:
// every Dub channel goes through its own harmonic shifter (HarmonicShifter.h), which analyses it
// every 5 ms and resynthesises it at the local speed the warp path asks for, keeping its pitch.
// The channels share one phase advance (CSharedPhaseTrack): the first channel's shifter estimates
// the pitch and the time offset of every frame, and every channel's partials are resynthesised
// with that offset, so a stereo Dub keeps its image (left/right correlation, mono fold-down) at
// any stretch.  The other channels render on threads of their own while the first one renders
// on the caller's thread, and each channel's analysis runs on a thread ahead of its synthesis
// (the samples do not depend on the threads).
//
// Use: construct, add the Dub file names (inputs; the first also as master) and the Aligned
// names (outputs), InitializeAlignment(-1, false), DoTimeModToFile(), destroy.  The object opens
// the files, attaches one input and one output channel per audio channel (over all inputs, in
// file order) and owns them; the destructor detaches and deletes the channels and closes the
// files, removing the outputs when the last status was a failure (a failed or cancelled render
// leaves no partial output).
//
// With a path (time ratio < 0), every channel starts at the path's first Dub frame and is
// rendered to the end of the Dub region; the outputs all have the length the path gives that
// stretch of the Dub (Dub frames past the path's end play at their own speed), so two channels
// give two outputs of equal length.  Without a path, a constant ratio (at most 4) stretches the
// whole region.  The pitch factor is always 1 in this system.
//
// Lengths in samples; regions in samples of the Dub files.  Progress: AppProgress, one step per
// input sample over all channels; a cancel stops with 2033.  Called on the main thread, which
// alone reports progress; the helper threads end before DoTimeModToFile returns.
// Status: 0, 2040 an input cannot be opened, 1 the path's first entry cannot be read or a channel
// read returned nothing, 2033 cancelled, or a file-layer status.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "timemod/HarmonicShifter.h"
#include "timemod/TMAudio.h"

class CFileName;
class CPathFile;
struct VAudioRegion;

class CHarmonicTimeMod {
public:
    // guide / guideRegion play no part with the pitch factor 1; they are kept for the pitch
    // variant.  dubRegion: the Dub selection (start, end).  timeRatio < 0 follows `path`; > 0 a
    // constant stretch (the path is then dropped), limited to 4.
    CHarmonicTimeMod(int mode, CFileName* guide, VAudioRegion* guideRegion, VAudioRegion* dubRegion, float timeRatio,
                     float pitchFactor, CPathFile* path);
    ~CHarmonicTimeMod();
    CHarmonicTimeMod(const CHarmonicTimeMod&) = delete;
    CHarmonicTimeMod& operator=(const CHarmonicTimeMod&) = delete;

    void AddInputFileName(CFileName* name) { m_Audio.AddInputFileName(name); }
    void AddOutputFileName(CFileName* name) { m_Audio.AddOutputFileName(name); }
    void SetMasterFileName(CFileName* name) { m_Audio.SetMasterFileName(name); }

    // Opens the files and channels and makes the shifters.  blockSize <= 0 means 16384 samples.
    // buffers = true asks for an in-memory variant that this system does not build: it only
    // turns the progress display off, and the outputs are still the files.
    int32_t InitializeAlignment(long blockSize, bool buffers);
    // Streams every channel through its shifter into its output.
    int32_t DoTimeModToFile();
    // Threads (on by default): the channels after the first on threads of their own, and every
    // channel's analysis on a thread ahead of its synthesis.  Off renders everything on the
    // calling thread, one channel after the other, with the same samples.
    static void SetThreads(bool on);

    CHarmonicShifter2* GetShifter(int i) const;
    long GetStart(int i) const;
    int* GetBuffer(int i) const { (void)i; return nullptr; }
    float GetTimeRatio() const { return m_fTimeRatio; }
    int32_t GetStatus() const { return m_nStatus; }
    // Output samples channel i is to receive (known after InitializeAlignment).
    long GetNewLength(int i) const { return m_Audio.GetNewLength(i); }

private:
    // Renders channel k; progress(samples read) returns true to stop (cancel).
    int32_t RenderChannel(int k, const std::function<bool(long)>& progress);

    int32_t m_nMode;
    int64_t m_nProgressTotal = 1;
    int64_t m_nProgressPosition = 0;
    int32_t m_nStatus = 0;
    CTMAudio m_Audio;
    float m_fTimeRatio;
    float m_fPitchFactor;
    CPathFile* m_pPath;
    VAudioRegion* m_pGuideRegion;
    VAudioRegion* m_pDubRegion;
    CFileName* m_pGuide;
    bool m_bShowProgress = true;
    CSharedPhaseTrack m_Track;  // the first channel leads, the others follow its phase advance
    std::vector<std::unique_ptr<CHarmonicShifter2>> m_Shifters;
    std::vector<long> m_Starts;
};

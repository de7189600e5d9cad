// CDubsmithProcess: the one alignment process of a plug-in window.
//
// It owns everything that belongs to one Guide/Dub pair -- the feature stores, the warp path,
// the temporary mono copies of the captures and the Aligned outputs, the waypoints, protected
// blocks and playback ranges -- and runs the three stages on request:
//
//   analysis   FilterAudioFile: a capture becomes a feature stream and a mono 24-bit copy (two
//              for a stereo Dub: channels beyond the second are ignored);
//   alignment  AlignPath: both feature streams, the waypoints and the preset give a warp path;
//   editing    MakeAligned: the Dub copies are rendered along the path into the Aligned files.
//
// The editor (CDubsmithView) holds the inputs it reads (capture target, path lock, preset,
// advanced flag, editing method, preview controls) and the process state, which this object
// changes only through the editor's SetProcessState.  Failures are shown through the editor's
// ReportStatusError; the host notifications themselves never fail.
//
// Units: audio regions in samples, feature regions and all marks in feature frames (100 per
// second; a frame is sample rate / 100 samples).  Every capture is brought to the 24-bit integer
// scale (clipped to -2^23 .. 2^23 - 1) before it is analysed and copied, whatever its format.
//
// Files: every temporary file is created in the user's temporary folder and deleted when it is
// replaced, when results are discarded, and at the latest when this object is destroyed.
#pragma once

#include "core/ErrorCodes.h"
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "analysis/CFilterFile.h"
#include "fileio/CFileName.h"
#include "lists/AreaMarkers.h"
#include "host/ProcessEditor.h"
#include "lists/Waypoints.h"
#include "core/VAudioRegion.h"
#include "lists/PathFile.h"

class CUpdateContext;
class CRodaAlignedRegions;
class CAudioFile;
class CFilterAnalysis;

// The Guide: its feature store plus its regions and its audio copy.
class CGuideSignal : public CFilterFile {
public:
    CGuideSignal();
    // Deletes the store's contents and the audio copy.
    ~CGuideSignal() override;

    VAudioRegion m_AudioRegion;      // samples
    VAudioRegion m_FilterRegion;     // frames
    double m_dOffsetChange = 0.0;    // frames: offset shift made in the graph, not yet carried over
    CFileName m_AudioCopy;           // the temporary mono copy
};

class CDubsmithProcess {
public:
    CDubsmithProcess();
    // Deletes the Dub store's contents, the warp path, the Dub copies and the Aligned files, then
    // the Guide (its copy and store).
    ~CDubsmithProcess();
    CDubsmithProcess(const CDubsmithProcess&) = delete;
    CDubsmithProcess& operator=(const CDubsmithProcess&) = delete;

    void SetView(CProcessEditor* view) { m_pView = view; }
    CProcessEditor* GetView() const { return m_pView; }

    // ---- analysis ----
    // Analyses a capture as the Guide or the Dub, as the editor's capture target says.  A Dub
    // capture renders at once.  A Guide capture while the path is locked is refused ("HelpTip430").
    void FilterAudioFile(CUpdateContext* context, CProcessEditor* view, int sampleRate, CFileName* capture,
                         VAudioRegion const* hostRegion);
    // The analysis of one capture into a store, its regions and its copies (copy2 may be null).
    int32_t FilterFileData(CProcessEditor* view, CUpdateContext* context, CFilterFile* store, VAudioRegion* audioRegion,
                           VAudioRegion* featureRegion, CFileName* copy, CFileName* copy2, CFileName* capture,
                           VAudioRegion const* hostRegion);
    // The host's hint that the capture it will hand over next as the Dub is `capture` at
    // `sampleRate`: its analysis (feature store and copies) starts at once on a thread of its own,
    // so that it runs while the Guide's capture is analysed.  The Dub capture that names the same
    // file at the same rate takes that result, which is the one the analysis on the calling thread
    // makes; any other capture (or the end of the process object) discards it and its copies.  The
    // capture file must not change until then.  Does nothing while threads are off.
    void AnalyseDubAhead(const CFileName& capture, int sampleRate);
    // Threads for captures announced ahead (on by default).  Off, every analysis runs in its
    // 'QXAS', on the calling thread, with the same results.
    static void SetThreads(bool on);
    // Samples to frames and back.
    void AudioStartToFilterStart(int sampleRate, VAudioRegion* audio, CFilterFile* store, VAudioRegion* feature);
    void FilterToAudio(VAudioRegion* feature, CFilterFile* store, double offsetChange, VAudioRegion* audio);
    // Fetch the regions the user edited in the graph / carry them to the audio regions.
    void GrabFilterRegions();
    void SelectedFilterToAudio();

    // Whether a Dub capture renders at once (the default).  A host that brings its own warp path
    // turns it off, captures both signals and installs the path with InstallWarpPath.
    void SetRenderOnDubCapture(bool render) { m_bRenderOnDubCapture = render; }
    // Uses `count` stored path entries (as a previous alignment wrote them) as the warp path of
    // the analysed pair, as if the alignment had produced it: the graph shows the Aligned trace and
    // the state becomes 4.  Status 0; 5200 when the Guide or the Dub is not analysed; the path
    // layer's status when it cannot be stored.
    int32_t InstallWarpPath(const int* entries, int count, CUpdateContext* context);

    // ---- alignment and editing ----
    // Status 0 (also when cancelled), 5200 when Guide or Dub is missing, 2034 when a selection
    // check fails, or the engine's failure.
    int32_t AlignPath(CUpdateContext* context);
    // The render: aligns first unless the path is locked or computed.  Status 0 on success.
    int32_t MakeAligned(CUpdateContext* context, bool showProgress);
    // One protected region per protected block, relative to the Dub selection; null when none.
    CRodaAlignedRegions* CreateProtectedRegions();

    // ---- answers to the host ----
    int64_t GetEstimatedLength();
    void CalculatePreviewLength();
    int64_t GetAlignedStartTime() const;

    // ---- discarding results ----
    void ClearEdited(CUpdateContext* context);
    void ClearToFiltered();
    void ClearAndDelete(CFileName* name);
    void ResetProgress();

    // ---- button actions ----
    void OnAutoWaypoints(CUpdateContext* context);
    void OnClearWaypoints(CUpdateContext* context);
    void OnClearProtectedBlocks(CUpdateContext* context);

    // ---- state ----
    bool IsGuideAnalysed() const { return m_pGuide->HasData(); }
    bool IsDubAnalysed() const { return m_DubFilter.HasData(); }
    CGuideSignal* GetGuide() { return m_pGuide.get(); }
    CFilterFile* GetGuideStore() { return m_pGuide.get(); }
    CFilterFile* GetDubStore() { return &m_DubFilter; }
    CPathFile* GetPath() { return &m_Path; }
    const CPathFile* GetPath() const { return &m_Path; }
    bool HasPath() const { return m_Path.GetEntries() > 0; }
    int32_t GetSampleRate() const { return m_nSampleRate; }
    int32_t GetFrameStep() const { return m_nFrameStep; }

    const VAudioRegion& GetGuideAudioRegion() const { return m_pGuide->m_AudioRegion; }
    const VAudioRegion& GetGuideFilterRegion() const { return m_pGuide->m_FilterRegion; }
    const VAudioRegion& GetDubAudioRegion() const { return m_DubAudioRegion; }
    const VAudioRegion& GetDubFilterRegion() const { return m_DubFilterRegion; }
    VAudioRegion& GetGuideFilterRegion() { return m_pGuide->m_FilterRegion; }
    VAudioRegion& GetDubFilterRegion() { return m_DubFilterRegion; }

    const CFileName& GetGuideCopy() const { return m_pGuide->m_AudioCopy; }
    const CFileName& GetDubCopy() const { return m_DubCopy; }
    const CFileName& GetDubCopy2() const { return m_DubCopy2; }
    const CFileName& GetAligned() const { return m_Aligned; }
    const CFileName& GetAligned2() const { return m_Aligned2; }
    int64_t GetAlignedLength() const { return m_nAlignedLength; }
    int64_t GetPreviewLength() const { return m_nPreviewLength; }
    bool IsPreviewDefaulted() const { return m_bPreviewDefaulted; }

    CWaypoints& GetWaypoints() { return m_Waypoints; }
    CWaypoints& GetAlignedWaypoints() { return m_AlignedWaypoints; }
    CProtectedAreaMarkers& GetProtectedBlocks() { return m_ProtectedBlocks; }
    CProtectedAreaMarkers& GetAlignedProtectedBlocks() { return m_AlignedProtectedBlocks; }
    CPlayAreaMarkers& GetGuidePlayRanges() { return m_GuidePlay; }
    CPlayAreaMarkers& GetDubPlayRanges() { return m_DubPlay; }
    const CPlayAreaMarkers& GetGuidePlaySnapshot() const { return m_GuidePlaySnapshot; }
    const CPlayAreaMarkers& GetDubPlaySnapshot() const { return m_DubPlaySnapshot; }

    bool GetGuideTraceNew() const { return m_bGuideTraceNew; }
    bool GetDubTraceNew() const { return m_bDubTraceNew; }
    void ClearDubTraceNew() { m_bDubTraceNew = false; }
    double GetTraceStart() const { return m_dTraceStart; }

    int64_t GetChangeCounter() const { return m_nChangeCounter; }
    void SetPreviewing(bool previewing) { m_bPreviewing = previewing; }
    bool IsPreviewing() const { return m_bPreviewing; }

    // ---- the optional refinement pass (off by default) ----
    // When on, AlignPath refines the preset's path (align/PathRefiner.h) before it is shown or
    // edited along.  Changing it does not discard a computed path: the caller does, as it does for
    // a preset change.
    void SetRefine(bool refine) { m_bRefine = refine; }
    bool GetRefine() const { return m_bRefine; }
    // Inside words the refined path keeps to the preset's own step limit (opt-in).
    void SetRefineSlopeLimit(bool limit) { m_bRefineSlopeLimit = limit; }
    // What the last refinement did ("" when none ran): one line for a verbose listing.
    const std::string& GetRefineNote() const { return m_strRefineNote; }

private:
    // What the analysis of one capture gave: its status, whether the bank was ready (the store
    // then has the capture's frames, or was deleted on failure) and the frame step.
    struct CaptureAnalysis {
        int32_t status = 0;
        bool ready = false;
        int32_t frameStep = 0;
    };
    // A Dub capture analysed ahead on a thread (AnalyseDubAhead).
    struct AheadAnalysis;

    static CaptureAnalysis AnalyseCapture(int32_t sampleRate, const CFileName& capture, CFilterFile* store,
                                          CFileName* copy, CFileName* copy2, const std::atomic<bool>* cancel);
    // `capture` (the file `audio` reads) lets the second channel's copy be read through a handle
    // of its own, on a thread of its own.
    static int32_t CopyAndAnalyse(CFilterAnalysis* analysis, CAudioFile* audio, CFilterFile* store,
                                  CAudioFile* copyFile, CAudioFile* copyFile2, const std::atomic<bool>* cancel,
                                  const CFileName* capture = nullptr);
    int32_t FinishAnalysis(CProcessEditor* view, CUpdateContext* context, const CaptureAnalysis& result,
                           CFilterFile* store, VAudioRegion* audioRegion, VAudioRegion* featureRegion,
                           VAudioRegion const* hostRegion);
    // The Dub's analysis from the capture analysed ahead when it is `capture` at the process
    // object's rate; false (and the result discarded) otherwise.
    bool TakeDubAhead(CProcessEditor* view, CUpdateContext* context, const CFileName& capture,
                      VAudioRegion const* hostRegion, int32_t* status);
    // Stops and joins the thread of a capture analysed ahead, deleting its copies and store.
    void DiscardDubAhead();

    std::unique_ptr<AheadAnalysis> m_pDubAhead;

    CProcessEditor* m_pView = nullptr;
    std::unique_ptr<CGuideSignal> m_pGuide;
    CFilterFile m_DubFilter;
    CPathFile m_Path;
    int32_t m_nSampleRate = 1;
    VAudioRegion m_DubAudioRegion;
    VAudioRegion m_DubFilterRegion;
    double m_dDubOffsetChange = 0.0;
    bool m_bDubTraceNew = true;
    bool m_bGuideTraceNew = true;
    double m_dTraceStart = 0.0;
    int32_t m_nFrameStep = 0;
    CFileName m_PathName;
    CFileName m_DubCopy, m_DubCopy2;
    CFileName m_Aligned, m_Aligned2;
    int64_t m_nAlignedLength = 0;
    int64_t m_nPreviewLength = 0;
    bool m_bPreviewDefaulted = false;
    CWaypoints m_Waypoints;
    CWaypoints m_AlignedWaypoints;
    CProtectedAreaMarkers m_AlignedProtectedBlocks;
    CPlayAreaMarkers m_GuidePlay, m_DubPlay;
    CProtectedAreaMarkers m_ProtectedBlocks;
    CPlayAreaMarkers m_GuidePlaySnapshot, m_DubPlaySnapshot;
    int64_t m_nChangeCounter = 0;
    bool m_bPreviewing = false;
    bool m_bRenderOnDubCapture = true;
    bool m_bRefine = false;
    bool m_bRefineSlopeLimit = false;
    std::string m_strRefineNote;
};

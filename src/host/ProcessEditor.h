// The editor as the process object sees it: the settings it reads and the callbacks it makes
// while it works.  Declared here, below the editor, so that the process never includes the
// editor; the editor's view (CDubsmithView) implements it, and the window's view hands itself to
// the process (CDubsmithProcess::SetView).
//
// Also here: the values the two share (process states, editing methods, play modes, the graph's
// traces), so that both read them from one place.
#pragma once

#include <cstdint>

#include "core/VAudioRegion.h"
#include "host/HostPayloads.h"

class CDubsmithProcess;
class CUpdateContext;    // the editor's update context; the process only passes it on
class CWaypointScales;

using TASPreset = int32_t;
using FrequencyBand = int32_t;

// 0 nothing analysed, 1 Guide analysed, 2 Dub analysed, 3 both analysed (no warp path),
// 4 warp path computed, 5 Aligned audio rendered.
using ProcessState = int32_t;
enum : int32_t {
    kStateEmpty = 0,
    kStateGuide = 1,
    kStateDub = 2,
    kStateAnalysed = 3,
    kStateAligned = 4,
    kStateRendered = 5,
};

// Editing methods.
enum : int32_t { kTimeModTimeDomain = 0, kTimeModHarmonic = 1 };

// Play modes (PreviewPlay).
enum : int32_t {
    kPlayGuide = 0,
    kPlayDub = 1,
    kPlayAligned = 2,
    kPlayGuideAligned = 3,
    kPlayGuideDub = 4,
    kPlayDubAligned = 5,
};

// The graph's two traces of captured signals.
enum GraphTrace : int32_t { kGuideTrace = 0, kDubTrace = 1 };

class CProcessEditor {
public:
    virtual ~CProcessEditor() = default;

    // ---- the settings the process reads ----
    virtual ProcessState GetProcessState() const = 0;
    // True when the next capture is the Guide.
    virtual bool GetAnalyseMode() const = 0;
    virtual TASPreset GetPreset() const = 0;
    virtual bool IsAdvanced() const = 0;
    virtual int32_t GetEditingMethod() const = 0;
    virtual bool GetPathLock() const = 0;
    virtual double GetPitchFactor() const = 0;
    // The preview-control record reported to the host; the process fills its live fields.
    virtual paramPreviewAudioControls& GetPreviewControls() = 0;

    // ---- the callbacks ----
    virtual void SetProcessState(CUpdateContext* context, CDubsmithProcess* process, ProcessState state) = 0;
    virtual void WaypointChanges(CUpdateContext* context) = 0;
    // Rebuilds the graph's traces from the process object (unless forced, only on a new band).
    virtual void SetFilterPlot(CUpdateContext* context, CDubsmithProcess* process, FrequencyBand band, bool force,
                               bool placeStart) = 0;
    virtual void SetHelpTip(CUpdateContext* context, const char* tip) = 0;
    virtual void ReportStatusError(int code) = 0;
    virtual bool CheckSelectedFilterRanges(bool guide, const VAudioRegion* featureRegion) = 0;

    // ---- the graph ----
    virtual void GraphMarkersChanged(CUpdateContext* context) = 0;
    virtual void GraphWaypointsChanged(CUpdateContext* context) = 0;
    virtual void GraphDetachAligned(CUpdateContext* context) = 0;
    virtual bool GraphHasWaveform(GraphTrace trace) const = 0;
    virtual void GraphWaveform(GraphTrace trace, VAudioRegion* region) const = 0;
    virtual double GraphTraceStart() const = 0;
    virtual const CWaypointScales& GraphWaypointScales() const = 0;
};

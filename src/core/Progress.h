// Application-wide progress reporting and cancellation.
//
// Long work (analysis, alignment, editing) brackets itself with AppProgress.Start/Stop, sets the
// number of steps that make 100 %, and calls IsCancel(step) to report its position and to ask
// whether the user has cancelled.  The progress object owns the panel (a modal window in the GTK
// host, a bar on stderr in the command-line host, nothing in tests); work code never touches it.
//
// Cancellation comes from the panel's Cancel button or, from outside, through RequestCancel()
// (safe to call from a signal handler).  It is sticky until the next outermost Start; an outside
// request stays pending until ClearCancelRequest().
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The panel: a title, a bar and a Cancel button, with its own event pumping.
class VuVurProgressDialogue {
public:
    virtual ~VuVurProgressDialogue() = default;

    // Places and shows the panel over a window (may be null) and begins its modal session.
    virtual void initAtPosition(void* window) {}
    virtual void SetTitle(const std::string& title) {}
    // Sets the bar (0..100) and makes it determinate.
    virtual void SetStepsPercent(double percent) {}
    // Pumps events at most every 0.15 s; the first call only records the time.
    void Update();
    // Ends the modal session and closes the panel.
    virtual void Close() {}
    // The Cancel button's action.
    void Cancel() { m_bCancelled = true; }

    bool Cancelled() const { return m_bCancelled; }
    void setCancelled(bool cancelled) { m_bCancelled = cancelled; }

protected:
    // One pass of the modal session; false when the user closed or aborted the panel.
    virtual bool RunModalPass() { return true; }

private:
    bool m_bStarted = false;
    double m_start = 0.0;
    bool m_bCancelled = false;
};

class CProgress {
public:
    using PanelFactory = std::function<std::unique_ptr<VuVurProgressDialogue>()>;

    CProgress();
    virtual ~CProgress();
    CProgress(const CProgress&) = delete;
    CProgress& operator=(const CProgress&) = delete;

    // Returns the new nesting count; only the outermost Start resets the object.
    virtual int32_t Start(bool first, bool showPanel, bool fourth);
    virtual void ShowProgress();
    virtual void SetOperations(int64_t operations);
    virtual void SetSteps(int64_t steps);
    virtual void SetMessage(const char* message);
    virtual void SetTitle(const std::string& title);
    virtual void Update();
    virtual void Stop();
    // Reports the position (1..steps) and answers whether the work should stop.  -1 or 0 only pump.
    virtual bool IsCancel(int64_t step = -1);
    virtual bool IsCancelOperations(int64_t operations);

    void SetParentWindow(void* window) { m_pParentWindow = window; }
    void Reset();

    // Which panel ShowProgress creates (none by default).
    void SetPanelFactory(PanelFactory factory) { m_panelFactory = std::move(factory); }

    // Cancellation from outside the panel (Ctrl-C, a window's close button); async-signal-safe.
    void RequestCancel() { m_cancelRequest.store(true, std::memory_order_relaxed); }
    void ClearCancelRequest() { m_cancelRequest.store(false, std::memory_order_relaxed); }
    bool IsCancelRequested() const { return m_cancelRequest.load(std::memory_order_relaxed); }

    // Read-only views for tests and hosts.
    int32_t GetNesting() const { return m_nNesting; }
    int64_t GetSteps() const { return m_nSteps; }
    bool IsShowing() const { return m_pPanel != nullptr; }
    bool IsCancelled() const { return m_bCancelled; }
    const std::string& GetTitle() const { return m_strTitle; }
    int32_t GetLastPercent() const { return m_nLastPercent; }
    VuVurProgressDialogue* GetPanel() const { return m_pPanel.get(); }

private:
    void ReleasePanel();
    void FoldCancelRequest();

    int32_t m_nNesting = 0;
    bool m_bFirst = false;
    bool m_bShowPanel = false;
    bool m_bCancelled = false;
    bool m_bFourth = false;
    int64_t m_nOperations = 0;
    int64_t m_nSteps = -1;
    std::unique_ptr<VuVurProgressDialogue> m_pPanel;
    void* m_pParentWindow = nullptr;
    std::string m_strTitle;
    int32_t m_nLastPercent = -1;
    PanelFactory m_panelFactory;
    std::atomic<bool> m_cancelRequest{false};
};

extern CProgress AppProgress;

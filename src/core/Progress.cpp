/*
 * Counts nested Start/Stop pairs, turns step numbers into a percentage and keeps one panel
 * informed while work runs. Work calls Start, then SetSteps, then IsCancel repeatedly; IsCancel
 * takes in outside cancel requests, opens the panel when needed, moves its bar and pumps its
 * events through Update. SetSteps has to follow the outermost Start, which clears the step count.
 */
#include "core/Progress.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>

CProgress AppProgress;

namespace {
double NowSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

void VuVurProgressDialogue::Update() {
    const double now = NowSeconds();
    if (!m_bStarted) {
        m_bStarted = true;
        m_start = now;
        return;
    }
    if (now - m_start <= 0.15) return;
    // Stamped before the pass, so time spent inside RunModalPass counts towards the next 0.15 s.
    m_start = now;
    if (!RunModalPass()) m_bCancelled = true;
}

CProgress::CProgress() = default;

CProgress::~CProgress() { ReleasePanel(); }

void CProgress::ReleasePanel() {
    if (m_pPanel) {
        m_pPanel->Close();
        m_pPanel.reset();
    }
}

int32_t CProgress::Start(bool first, bool showPanel, bool fourth) {
    // An inner Start only raises the count: its flags are ignored, and a cancellation already
    // noted stays in force for the nested work.
    if (m_nNesting == 0) {
        ReleasePanel();
        m_bFirst = first;
        m_bShowPanel = showPanel;
        m_bFourth = fourth;
        m_bCancelled = false;
        m_nOperations = 0;
        m_nSteps = -1;
        m_nLastPercent = -1;
    }
    return ++m_nNesting;
}

void CProgress::ShowProgress() {
    if (!m_pPanel && m_panelFactory) {
        m_pPanel = m_panelFactory();
        if (m_pPanel) m_pPanel->initAtPosition(m_pParentWindow);
    }
    if (m_pPanel) {
        // A panel created late, or shown again, takes over the last reported percentage; -1 means
        // none has been reported yet.
        if (m_nLastPercent >= 0) m_pPanel->SetStepsPercent(m_nLastPercent);
        m_pPanel->SetTitle(m_strTitle);
    }
}

void CProgress::SetOperations(int64_t operations) { m_nOperations = operations; }

void CProgress::SetSteps(int64_t steps) { m_nSteps = steps; }

void CProgress::SetMessage(const char* /*message*/) {}

void CProgress::SetTitle(const std::string& title) {
    m_strTitle = title;
    if (m_pPanel) m_pPanel->SetTitle(m_strTitle);
}

void CProgress::FoldCancelRequest() {
    if (IsCancelRequested()) {
        m_bCancelled = true;
        if (m_pPanel) m_pPanel->setCancelled(true);
    }
}

void CProgress::Update() {
    // Once cancelled, the panel is no longer pumped.
    if (m_pPanel && !m_bCancelled) {
        m_pPanel->Update();
        if (m_pPanel->Cancelled()) m_bCancelled = true;
    }
}

void CProgress::Stop() {
    if (m_nNesting > 0) --m_nNesting;
    if (m_nNesting == 0) {
        m_bFirst = false;
        m_bShowPanel = false;
        ReleasePanel();
    }
    // Runs for inner Stops too, so outer work must call SetSteps again before its steps move the
    // bar.
    m_nSteps = -1;
}

bool CProgress::IsCancel(int64_t step) {
    if (m_nNesting == 0) return m_bCancelled;
    FoldCancelRequest();
    if (step >= 1 && m_nSteps != -1) {
        if (step > m_nSteps) step = m_nSteps;
        // Step 30 of 120 gives 25.0; a step count of 0 counts as complete, which also avoids
        // dividing by zero.
        const double p = m_nSteps > 0 ? static_cast<double>(step) / static_cast<double>(m_nSteps) * 100.0 : 100.0;
        // From 80 % on no new panel is opened, but one already open keeps being updated.
        if (p < 80.0 && m_bShowPanel) {
            if (!m_pPanel) ShowProgress();
            if (!m_pPanel) return m_bCancelled;
        } else if (!m_pPanel) {
            return m_bCancelled;
        }
        const int32_t whole = static_cast<int32_t>(std::floor(p));
        // The bar is touched only when the whole percentage changes: with 1000 steps, steps 10 to
        // 19 cause one call, made with the unrounded value.
        if (whole != m_nLastPercent) {
            m_nLastPercent = whole;
            m_pPanel->SetStepsPercent(p);
        }
    }
    if (m_pPanel) Update();
    return m_bCancelled;
}

bool CProgress::IsCancelOperations(int64_t /*operations*/) { return false; }

void CProgress::Reset() {
    ReleasePanel();
    m_nNesting = 0;
    m_bFirst = m_bShowPanel = m_bCancelled = m_bFourth = false;
    m_nOperations = 0;
}

#include "gui/panels/TerminalProgressPanel.h"

#include <unistd.h>

#include <cstdio>

TerminalProgressPanel::TerminalProgressPanel(bool force) : m_bEnabled(force || isatty(STDERR_FILENO)) {}

TerminalProgressPanel::~TerminalProgressPanel() { Close(); }

void TerminalProgressPanel::initAtPosition(void* /*window*/) {}

void TerminalProgressPanel::SetTitle(const std::string& title) {
    m_strTitle = title;
    Draw();
}

void TerminalProgressPanel::SetStepsPercent(double percent) {
    m_percent = percent;
    Draw();
}

void TerminalProgressPanel::Draw() {
    if (!m_bEnabled) return;
    const int width = 30;
    int filled = static_cast<int>(m_percent / 100.0 * width + 0.5);
    if (filled < 0) filled = 0;
    if (filled > width) filled = width;
    std::string bar(static_cast<size_t>(filled), '=');
    bar.append(static_cast<size_t>(width - filled), ' ');
    std::fprintf(stderr, "\r\033[K%s [%s] %3d%%", m_strTitle.c_str(), bar.c_str(), static_cast<int>(m_percent));
    std::fflush(stderr);
    m_bDrawn = true;
}

void TerminalProgressPanel::Close() {
    if (m_bEnabled && m_bDrawn) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        m_bDrawn = false;
    }
}

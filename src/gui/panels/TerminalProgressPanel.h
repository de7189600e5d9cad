// The command-line progress panel.
#pragma once
#include <string>

#include "core/Progress.h"

// A bar on stderr: "Title [=====     ]  45%", redrawn in place; nothing when stderr is not a terminal.
class TerminalProgressPanel : public VuVurProgressDialogue {
public:
    explicit TerminalProgressPanel(bool force = false);
    ~TerminalProgressPanel() override;
    void initAtPosition(void* window) override;
    void SetTitle(const std::string& title) override;
    void SetStepsPercent(double percent) override;
    void Close() override;

private:
    void Draw();
    bool m_bEnabled;
    bool m_bDrawn = false;
    std::string m_strTitle;
    double m_percent = 0.0;
};

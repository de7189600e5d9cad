// The editor's image controls as a model: state, enabled flag and rectangle of each button, and
// the radio groups that keep one member down.
//
// States: 0 up, 1 down, 2 disabled, 3 disabled-down.  The current state is what the control
// is; the drawn state is what it shows while the mouse is pressed on it (both are set together
// by SetState).  A disabled control draws state 3 when its current state is 1, else state 2.
// Images, hit-testing and the mouse protocol of the controls are drawn on top of this model by
// the drawing layer.
#pragma once

#include <cstdint>
#include <vector>

#include "gui/CoreGraphics.h"

class CUpdateContext;

class CImageCtrl {
public:
    CImageCtrl() = default;

    void SetCtrlRect(const Rect& rect) { m_Rect = rect; }
    void SetCtrlRect(const CGRect& rect);
    const Rect& GetCtrlRect() const { return m_Rect; }

    // Sets both the current and the drawn state.
    void SetState(int32_t state) {
        m_nState = state;
        m_nDrawnState = state;
    }
    int32_t GetState() const { return m_nState; }
    int32_t GetDrawnState() const { return m_nDrawnState; }
    void SetDrawnState(int32_t state) { m_nDrawnState = state; }

    // Change the enabled flag; the control's rectangle is invalidated when it changes.
    void Enable(CUpdateContext* context);
    void Disable(CUpdateContext* context);
    void SetEnabled(CUpdateContext* context, bool enabled) {
        if (enabled) Enable(context);
        else Disable(context);
    }
    bool IsEnabled() const { return m_bEnabled; }

    // The state a draw shows now.
    int32_t GetVisibleState() const;

    void Invalidate(CUpdateContext* context) const;

private:
    Rect m_Rect;
    int32_t m_nState = 0;
    int32_t m_nDrawnState = 0;
    bool m_bEnabled = true;
};

// A list of controls (not owned).
class CImageCtrlList {
public:
    void Add(CImageCtrl* control) { m_Controls.push_back(control); }
    void Clear() { m_Controls.clear(); }
    void Invalidate(CUpdateContext* context) const;
    const std::vector<CImageCtrl*>& GetControls() const { return m_Controls; }
    bool Contains(const CImageCtrl* control) const;

protected:
    std::vector<CImageCtrl*> m_Controls;
};

// Exactly one member is down (state 1) after a Select.
class CImageRadioGroup : public CImageCtrlList {
public:
    // Puts `control` down and every other member up; returns the member that was down before
    // (null when none was).
    CImageCtrl* Select(CImageCtrl* control);
};

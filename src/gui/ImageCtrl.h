// The editor's image controls: state, enabled flag, rectangle and images of each button, their
// mouse protocol, and the radio groups that keep one member down.
//
// States: 0 up, 1 down, 2 disabled, 3 disabled-down.  The current state is what the control
// is; the drawn state is what it shows while the mouse is pressed on it (both are set together
// by SetState).  A disabled control draws state 3 when its current state is 1 and a state 3
// image exists, else state 2.
//
// Images come from the bundle by name (KOA::LoadImage).  A state whose image is missing draws
// nothing and is never hit, so a control without images cannot be clicked with the mouse; the
// model operations (SetState, Enable, the radio groups) work all the same.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gui/CoreGraphics.h"

class CUpdateContext;
class CMouseContext;
typedef struct _cairo_surface cairo_surface_t;

// The mouse protocol of anything that can capture a click.
class CMouseEventInterface {
public:
    virtual ~CMouseEventInterface() = default;
    virtual bool LeftButtonDown(CMouseContext* mouse, const CGPoint& point) = 0;
    virtual bool MouseMove(CMouseContext* mouse, const CGPoint& point) = 0;
    virtual bool LeftButtonUp(CMouseContext* mouse, const CGPoint& point) = 0;
};

// The state of one click.
class CMouseContext {
public:
    void SetStates(bool latch, bool toggle) {
        m_bLatch = latch;
        m_bToggle = toggle;
    }
    void SetCapture(CMouseEventInterface* control) {
        m_pCaptured = control;
        m_bCaptured = control != nullptr;
    }
    void Reset() { *this = CMouseContext(); }

    bool m_bInside = false;
    CGPoint m_Point;
    bool m_bCaptured = false;
    CMouseEventInterface* m_pCaptured = nullptr;
    CUpdateContext* m_pContext = nullptr;
    bool m_bLatch = false;
    bool m_bToggle = false;
    bool m_bGraphDrag = false;
};

// One state's image, drawn through its mask when both exist.
class CImageCtrlState {
public:
    CImageCtrlState(uint64_t key, const char* maskName, const char* imageName);
    ~CImageCtrlState();
    CImageCtrlState(const CImageCtrlState&) = delete;
    CImageCtrlState& operator=(const CImageCtrlState&) = delete;

    uint64_t GetKey() const { return m_nKey; }
    bool HasImage() const { return m_pImage != nullptr; }
    void Draw(CGContextRef context, const CGRect& rect) const;
    // The point, relative to the rectangle's origin, lies on an opaque pixel of the image.
    bool InCtrl(const CGRect& rect, const CGPoint& point) const;

private:
    uint64_t m_nKey;
    cairo_surface_t* m_pImage = nullptr;  // owned when m_bOwned
    bool m_bOwned = false;
};

// States keyed by a 64-bit key; a key that exists already is not added again.
class CImageCtrlStates {
public:
    void AddState(uint64_t key, const char* maskName, const char* imageName);
    const CImageCtrlState* FindState(uint64_t key) const;
    bool Draw(uint64_t key, CGContextRef context, const CGRect& rect) const;
    bool InCtrl(uint64_t key, const CGRect& rect, const CGPoint& point) const;
    void Clear() { m_States.clear(); }
    bool IsEmpty() const { return m_States.empty(); }

private:
    std::vector<std::unique_ptr<CImageCtrlState>> m_States;
};

class CImageCtrl : public CMouseEventInterface {
public:
    CImageCtrl() = default;

    void SetCtrlRect(const Rect& rect) { m_Rect = rect; }
    void SetCtrlRect(const CGRect& rect);
    const Rect& GetCtrlRect() const { return m_Rect; }
    CGRect GetCGRect() const { return CGRectFromRect(m_Rect); }

    // Images: a mask and one image per state (null names are skipped).
    void AddState(uint64_t key, const char* maskName, const char* imageName) { m_States.AddState(key, maskName, imageName); }
    void SetStates(const char* maskName, const char* up, const char* down, const char* disabled = nullptr,
                   const char* disabledDown = nullptr);
    CImageCtrlStates& GetStates() { return m_States; }
    const CImageCtrlStates& GetStates() const { return m_States; }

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
    // The image key a draw uses now (the visible state, with state 2 standing in for a missing 3).
    uint64_t GetDrawKey() const;

    void Draw(CGContextRef context) const;
    // The point lies on the image of `state` (false for a disabled control).
    bool InCtrl(const CGPoint& point, int32_t state = 0) const;

    // The mouse protocol (see the class comment of the editor view for when a click counts).
    bool LeftButtonDown(CMouseContext* mouse, const CGPoint& point) override;
    bool MouseMove(CMouseContext* mouse, const CGPoint& point) override;
    bool LeftButtonUp(CMouseContext* mouse, const CGPoint& point) override;

    void Invalidate(CUpdateContext* context) const;

private:
    bool Refuses(CMouseContext* mouse, const CGPoint& point) const;
    bool HitState(int32_t state, const CGPoint& point) const;

    CImageCtrlStates m_States;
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
    // Draws the controls that are not down first, then those that are.
    void Draw(CGContextRef context) const;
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

/*
 * Supplies the English text shown for named help tips and for the editor's buttons. The two
 * lookups are independent: TipText scans a constant table by name and hands back a pointer into
 * it, while ControlText builds a new string from two switches. The first switch describes the
 * control; the second runs just for a disabled control and picks a single reason from the process
 * state, the settings mode and the path lock. Nothing here is stored between calls, so callers
 * must ask again after the state or the lock changes.
 */
#include "gui/CDubsmithView.h"
#include "gui/HelpTips.h"

#include <cstring>

namespace helptips {

namespace {

struct Tip {
    const char* name;
    const char* text;
};

// Two lines at most: the help area is 327 x 39 points.
constexpr Tip kTips[] = {
    {"PlayGuideHelpTip", "Play plays the Guide."},
    {"PlayDubHelpTip", "Play plays the Dub."},
    {"PlayAlignedHelpTip", "Play plays the Aligned Dub\n(rendered first when it is not yet)."},
    {"PlayAlignEditedHelpTip", "Play plays the Aligned Dub."},
    {"PlayGuideAlignHelpTip", "Play plays the Guide with the Aligned Dub\n(rendered first when it is not yet)."},
    {"PlayGuideAlignEditedHelpTip", "Play plays the Guide with the Aligned Dub."},
    {"PlayGuideDubHelpTip", "Play plays the Guide with the Dub."},
    {"PlayDubAlignHelpTip", "Play plays the Dub with the Aligned Dub\n(rendered first when it is not yet)."},
    {"PlayDubAlignEditedHelpTip", "Play plays the Dub with the Aligned Dub."},
    {"NoSelectedHelpTip", "No playback range is marked: drag in the strip\nabove the Guide or below the Dub to mark one."},
    {"HelpTip412", "The Guide's selection cannot change while the path is locked:\nunlock it first (Lock)."},
    {"HelpTip413", "Waypoints are for the advanced presets:\npress Advanced to place them."},
    {"HelpTip414", "Waypoints cannot change while the path is locked:\nunlock it first (Lock)."},
    {"HelpTip415", "Open a Dub before placing waypoints."},
    {"HelpTip416", "Open a Guide before placing waypoints."},
    {"HelpTip420", "Protected blocks are for the advanced presets:\npress Advanced to place them."},
    {"HelpTip421", "Protected blocks cannot change while the path is locked:\nunlock it first (Lock)."},
    {"HelpTip422", "Open a Dub before protecting blocks of it."},
    {"BasicClearedHelpTip", "Basic presets have no waypoints or protected blocks:\nthey were removed (Ctrl+Z brings them back)."},
    {"HelpTip430", "The Guide cannot be replaced while the path is locked:\nunlock it first (Lock)."},
};

}  // namespace

// Compares the whole name, case included, with the entries in table order; the first match wins,
// so a second entry with the same name would never be reached. The caller must not free the result
// and has to test it for null before building a std::string from it.
const char* TipText(const std::string& name) {
    for (const Tip& t : kTips)
        if (name == t.name) return t.text;
    return nullptr;
}

// A control without a description gives an empty string even when disabled, because the default
// case returns before `enabled` is looked at. A new control needs a case in the first switch, and
// one in the second when the fallback reason does not fit.
std::string ControlText(EditorControl control, bool enabled, int state, bool advanced, bool locked) {
    const char* what = "";
    switch (control) {
        case EditorControl::Align: what = "Align: compute the warp path of the Dub to the Guide"; break;
        case EditorControl::Process: what = "Process: render the Aligned Dub"; break;
        case EditorControl::Help: what = "About Dubsmith Pro"; break;
        case EditorControl::AutoWaypoints: what = "Auto: propose waypoints from matching words"; break;
        case EditorControl::ClearWaypoint: what = "Clear: remove every waypoint"; break;
        case EditorControl::TimeModFrequency: what = "Harmonic: resynthesise the Dub (smoother on long stretches)"; break;
        case EditorControl::TimeMod: what = "Time: cut and repeat whole pitch periods (keeps the sound)"; break;
        case EditorControl::Advanced: what = "Advanced presets: waypoints and protected blocks"; break;
        case EditorControl::Basic: what = "Basic presets (removes the waypoints and protected blocks;\nCtrl+Z brings them back)"; break;
        case EditorControl::PathLock: what = "Lock: keep the warp path when the Dub changes"; break;
        case EditorControl::PlayGuide: what = "Play mode: the Guide"; break;
        case EditorControl::PlayGuideAlign: what = "Play mode: the Guide with the Aligned Dub"; break;
        case EditorControl::PlayAlign: what = "Play mode: the Aligned Dub"; break;
        case EditorControl::PlayGuideDub: what = "Play mode: the Guide with the Dub"; break;
        case EditorControl::PlayDub: what = "Play mode: the Dub"; break;
        case EditorControl::PlayDubAlign: what = "Play mode: the Dub with the Aligned Dub"; break;
        case EditorControl::PlayAll: what = "Play everything"; break;
        case EditorControl::PlaySelection: what = "Play only the marked playback ranges"; break;
        case EditorControl::Settings: what = "Flexibility preset: how far the Dub may stretch"; break;
        default: return std::string();
    }
    std::string text = what;
    if (enabled) return text;
    const char* why = nullptr;
    switch (control) {
        case EditorControl::Align:
            // The lock is tested first: a locked path with a state below kStateAnalysed reports
            // the lock, not the unopened Guide and Dub. The last reason is left for an unlocked
            // path at kStateAnalysed or above.
            why = locked ? "the path is locked" : state < kStateAnalysed ? "open a Guide and a Dub first" : "the path is computed";
            break;
        case EditorControl::Process:
            why = state < kStateAnalysed ? "open a Guide and a Dub first" : "the Aligned Dub is rendered";
            break;
        case EditorControl::AutoWaypoints:
        case EditorControl::ClearWaypoint:
            why = !advanced ? "press Advanced first" : "the path is locked";
            break;
        case EditorControl::PathLock: why = "align first"; break;
        default: why = "the path is locked"; break;
    }
    // The reason goes on a line of its own: a disabled PathLock gives "Lock: keep the warp path
    // when the Dub changes", a line break and "(not now: align first)".
    return text + "\n(not now: " + why + ")";
}

}  // namespace helptips

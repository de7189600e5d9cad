// A picture of the editor of a command-line session, as the window would show it.
#pragma once

#include <string>

namespace host_session {
class HostSession;
}  // namespace host_session

namespace align_cli {

using host_session::HostSession;

struct PictureOptions {
    int zoom = -1;              // time-range index 0..10; -1: the smallest that shows both selections
    double scrollSeconds = -1;  // time-line seconds at the left edge; -1: just before the selections
};

// Sets the graph's zoom and scroll as `options` say and writes the 625 x 350 editor as a PNG file
// (no file on failure).  False with `error` set on failure.
bool WriteEditorPicture(HostSession& session, const std::string& path, const PictureOptions& options,
                        std::string& error);

// Puts the editor into the state a render of the Aligned audio leaves it in (its buttons and help
// as after 'QXSR'), for a picture of a stored path drawn without rendering.  The session has no
// Aligned audio afterwards: it is for drawing only.
void ShowRenderedState(HostSession& session);

// The time-range index a picture uses when none is chosen: the smallest whose span shows both
// selections with the graph's margin before them (10 when none does).
int FittingTimeRange(double selectionFrames, long rate);

}  // namespace align_cli

// The command line's audio work on the user's files: the host audio shared with the editor window.
#pragma once

#include "session/HostAudio.h"

namespace align_cli {
using host_session::CaptureSelection;
using host_session::InputAudio;
using host_session::InspectInput;
}  // namespace align_cli

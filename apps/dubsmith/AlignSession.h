// The command line's plug-in window: the host session shared with the editor window.
#pragma once

#include "session/HostSession.h"

namespace align_cli {
using host_session::HostSession;
}  // namespace align_cli

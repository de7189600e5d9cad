// The warp path file lives with the constraint lists and the marks (lists/PathFile.h), below the
// engines and the editor; this name stays for the engine's sources that include it.
#pragma once
#include "lists/PathFile.h"

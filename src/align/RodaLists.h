// The constraint lists live with the warp path file and the marks (lists/RodaLists.h), below the
// engines and the editor; this name stays for the engine's sources that include it.
#pragma once
#include "lists/RodaLists.h"

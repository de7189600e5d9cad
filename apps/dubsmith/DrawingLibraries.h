// The drawing libraries (pango and cairo) for the commands that draw the editor.
#pragma once
#include <string>

// Makes the drawing libraries ready; false, with the reason in `error`, when they cannot be.  The
// program opens them only here (a program that never draws never loads them); a build that links
// them directly (the tests) has them already.  Called before any work by the commands that draw.
bool LoadDrawingLibraries(std::string* error);

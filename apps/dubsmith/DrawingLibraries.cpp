// Where the drawing libraries are linked into the build (the tests, the benchmarks) they are ready
// from the start.  The program itself replaces this with the version that opens them on demand
// (ondemand/DrawingOnDemand.cpp), whose definition wins over this weak one.
#include "DrawingLibraries.h"

__attribute__((weak)) bool LoadDrawingLibraries(std::string* /*error*/) { return true; }

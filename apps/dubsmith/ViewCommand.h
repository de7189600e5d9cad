// dubsmith view: the editor drawn for a Guide, a Dub and a stored warp path.
#pragma once

#include <string>
#include <vector>

#include "options/CommandOptions.h"

// argv[0] is "view".  Exit status as for align: 0, 1 processing failure, 2 usage error, 130.
int RunViewCommand(int argc, char** argv);

namespace align_cli {

struct ViewOptions {
    std::string guidePath;
    std::string dubPath;
    std::string pathFile;    // empty: no warp path (the editor with both signals captured)
    std::string outputPath;  // the PNG file
    int zoom = -1;           // time-range index 0..10; -1: fit the selections
    double scroll = -1;      // seconds at the left edge; -1: just before the selections
    bool quiet = false;
    // Marks as `align` takes them: waypoints G:D and protected blocks S:E, seconds of the files.
    std::vector<std::pair<double, double>> waypoints;
    std::vector<std::pair<double, double>> protect;
};

// Parses the command line of `dubsmith view` through the option table; `error` says what is wrong
// on a usage error.
ds_options::ParseOutcome ParseViewOptions(int argc, char** argv, ViewOptions& options, std::string& error);
const char* ViewUsageText();

// Reads a warp-path listing (one signed whole number per line, as --path-out writes it).  False
// with `error` naming the file and line on a bad file.
bool ReadPathListing(const std::string& file, std::vector<int>& entries, std::string& error);

int RunView(const ViewOptions& options);

}  // namespace align_cli

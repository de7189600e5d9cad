// One row of a run report: what became of one Guide/Dub line, for `dubsmith align --report` and
// `dubsmith batch --report`.  A report is CSV (a header row, then one row a line) or, when its name
// ends in ".json", a JSON array of objects with the same keys.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace align_cli {

struct ReportRow {
    int line = 0;                 // the line of the batch list (0 for `align`)
    std::string status;           // "ok", "failed", "skipped" or "cancelled"
    std::string message;          // why it failed (empty when it did not)
    std::string guide;            // the input files as given
    std::string dub;
    std::string output;           // the output file (written only when status is "ok")
    double guideSeconds = 0.0;    // the Guide and Dub selections
    double dubSeconds = 0.0;
    double outputSeconds = 0.0;   // the output file
    int preset = 0;
    std::string method;           // "time" or "harmonic"
    double seconds = 0.0;         // wall time taken
    double maxStretch = 0.0;      // largest local stretch of the Dub along the path (1.25 = 25 % slower)
    double maxSqueeze = 0.0;      // largest local squeeze (1.25 = 25 % faster)
    std::string shard;            // "I/N" of `batch --shard`: a column only in a sharded run's report
    // The batch list's own columns this program does not use (cue, character, notes, ...), carried
    // into the report after the columns above: (column, value).
    std::vector<std::pair<std::string, std::string>> extra;
};

// The column names, in order.
const std::vector<std::string>& ReportColumns();

// The rows as CSV or JSON text (JSON when `json`).
std::string FormatReport(const std::vector<ReportRow>& rows, bool json);

// Writes the report to `path` through a temporary name in its folder and a rename; JSON when the
// name ends in ".json".  False with `error` set on failure (nothing is left behind).
bool WriteReport(const std::vector<ReportRow>& rows, const std::string& path, std::string& error);

// Reads back a CSV report written by WriteReport (the rows of a worker).  False on a malformed file.
bool ReadCsvReport(const std::string& path, std::vector<ReportRow>& rows);
// The same, of a CSV report's text.
bool ParseCsvReport(const std::string& text, std::vector<ReportRow>& rows);

// Reads any report WriteReport writes, CSV or (when the name ends in ".json") JSON, with its shard
// column and the list's own columns.  False with `error` set when it is not such a report.
bool ReadReport(const std::string& path, std::vector<ReportRow>& rows, std::string& error);

// Largest local stretch and squeeze of a warp path (signed Dub frames, one per Guide frame, as the
// path file holds them), over windows of `window` Guide frames: stretch = Guide frames / Dub frames
// advanced, squeeze = Dub frames advanced / Guide frames.  Both 1 for a path shorter than a window.
void PathStretchAndSqueeze(const std::vector<int>& path, int window, double& maxStretch, double& maxSqueeze);

// CSV: splits `text` into records of fields (RFC 4180 quoting; CRLF or LF; a UTF-8 byte-order mark
// is skipped).  lineNumbers[i] is the 1-based text line on which record i starts.  Empty lines are
// dropped.  False with `error` set on an unterminated quote.
// `separator` splits the fields (',' ';' or a tab); with `comments`, a line whose first character
// is '#' (outside a quoted field) is skipped.
bool ParseCsv(const std::string& text, std::vector<std::vector<std::string>>& records, std::vector<int>& lineNumbers,
              std::string& error, char separator = ',', bool comments = false);

// The separator of a cue list: the one of ',' ';' and tab that its first line that is neither
// blank nor a '#' comment holds most often outside quotes (',' when it holds none).
char DetectSeparator(const std::string& text);

// One CSV field, quoted when it needs to be.
std::string CsvField(const std::string& value);

}  // namespace align_cli

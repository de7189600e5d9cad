/*
 * Turns the rows of a run into CSV or JSON text and reads such text back. The writer pairs column
 * names with values by index, so ReportColumns and Fields have to keep one order. Reading goes
 * through ParseCsv or the JSON parser: ParseCsvReport accepts the fixed columns alone, while
 * ReadReport also accepts a shard column and further ones. DetectSeparator and
 * PathStretchAndSqueeze stand apart from that round trip. The functions share no state beyond the
 * column list.
 */
#include "RunReport.h"

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "AlignCleanup.h"
#include "fileio/CFileName.h"
#include "platform/ReplacingFile.h"
#include "utils/StringUtils.h"

namespace align_cli {

namespace {

// Infinity and NaN become "0", because JSON has no number for them and FormatReport writes this
// text there without quotes.
std::string Number(double v, int decimals) {
    if (!std::isfinite(v)) return "0";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    return buffer;
}

// The fields of a row in column order; `quoted` says which are texts.
std::vector<std::pair<std::string, bool>> Fields(const ReportRow& r) {
    // The order must match ReportColumns() entry by entry, since FormatReport pairs the two by
    // index. A false flag puts the text bare into JSON, so it may only go with text that is a
    // valid JSON number.
    return {{std::to_string(r.line), false},      {r.status, true},           {r.message, true},
            {r.guide, true},                      {r.dub, true},              {r.output, true},
            {Number(r.guideSeconds, 3), false},   {Number(r.dubSeconds, 3), false},
            {Number(r.outputSeconds, 3), false},  {std::to_string(r.preset), false},
            {r.method, true},                     {Number(r.seconds, 3), false},
            {Number(r.maxStretch, 3), false},     {Number(r.maxSqueeze, 3), false}};
}

// The length test comes first because the subtraction is unsigned and would wrap for a string
// shorter than the tail. Case counts: "run.JSON" does not end in ".json" and so is treated as CSV.
bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

const std::vector<std::string>& ReportColumns() {
    // A new column needs matching changes in Fields, ParseCsvReport and RowFromFields, a moved one
    // in the first two. Both readers compare headers with this list, so they then turn down
    // reports of the old layout.
    static const std::vector<std::string> columns = {
        "line",           "status", "message", "guide",   "dub",         "output",      "guide_seconds",
        "dub_seconds",    "output_seconds",    "preset",  "method",      "seconds",     "max_stretch",
        "max_squeeze"};
    return columns;
}

// A quote inside the value is doubled and the whole is wrapped in quotes, so 5" reel becomes "5""
// reel", which ParseCsv turns back into the same text. Only the comma counts as a separator here,
// so the result suits comma-separated text alone.
std::string CsvField(const std::string& value) {
    if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
    std::string out = "\"";
    for (char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string FormatReport(const std::vector<ReportRow>& rows, bool json) {
    const std::vector<std::string>& columns = ReportColumns();
    // The list's own columns, in the order of the first row that has them.
    std::vector<std::string> extraColumns;
    for (const ReportRow& r : rows)
        for (const auto& [name, value] : r.extra)
            if (std::find(extraColumns.begin(), extraColumns.end(), name) == extraColumns.end())
                extraColumns.push_back(name);
    // A row without the column yields an empty text, which keeps the row as wide as the header;
    // ReadReport turns down CSV rows of another width.
    auto extraValue = [](const ReportRow& r, const std::string& name) {
        for (const auto& [n, v] : r.extra)
            if (n == name) return v;
        return std::string();
    };
    // A sharded run's report says its shard in a column after the program's own.
    const bool sharded = std::any_of(rows.begin(), rows.end(), [](const ReportRow& r) { return !r.shard.empty(); });
    std::string out;
    if (json) {
        out = "[";
        for (size_t i = 0; i < rows.size(); ++i) {
            out += i ? ",\n  {" : "\n  {";
            const auto fields = Fields(rows[i]);
            for (size_t c = 0; c < columns.size(); ++c) {
                if (c) out += ", ";
                out += JsonQuoted(columns[c]) + ": " + (fields[c].second ? JsonQuoted(fields[c].first) : fields[c].first);
            }
            if (sharded) out += ", \"shard\": " + JsonQuoted(rows[i].shard);
            for (const std::string& name : extraColumns)
                out += ", " + JsonQuoted(name) + ": " + JsonQuoted(extraValue(rows[i], name));
            out += "}";
        }
        // No rows give "[]" on one line; otherwise the closing bracket stands on its own line
        // after the last object.
        out += rows.empty() ? "]\n" : "\n]\n";
        return out;
    }
    for (size_t c = 0; c < columns.size(); ++c) out += (c ? "," : "") + columns[c];
    if (sharded) out += ",shard";
    for (const std::string& name : extraColumns) out += "," + CsvField(name);
    out += "\n";
    for (const ReportRow& r : rows) {
        const auto fields = Fields(r);
        for (size_t c = 0; c < fields.size(); ++c) out += (c ? "," : "") + CsvField(fields[c].first);
        if (sharded) out += "," + CsvField(r.shard);
        for (const std::string& name : extraColumns) out += "," + CsvField(extraValue(r, name));
        out += "\n";
    }
    return out;
}

bool WriteReport(const std::vector<ReportRow>& rows, const std::string& path, std::string& error) {
    // The result is 0 or an error number that strerror words directly; errno is not consulted.
    if (const int err = platform::ReplaceFileContents(path, FormatReport(rows, EndsWith(path, ".json")))) {
        error = "cannot write the report '" + path + "': " + std::strerror(err);
        return false;
    }
    return true;
}

char DetectSeparator(const std::string& text) {
    size_t i = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (i < text.size()) {
        const size_t end = std::min(text.find('\n', i), text.size());
        const std::string line = text.substr(i, end - i);
        const size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string::npos && line[first] != '#') {
            int commas = 0, semicolons = 0, tabs = 0;
            bool quoted = false;
            for (char c : line) {
                // A doubled quote flips the state twice and so leaves it as it was.
                if (c == '"') quoted = !quoted;
                if (quoted) continue;
                commas += c == ',';
                semicolons += c == ';';
                tabs += c == '\t';
            }
            // Ties go to the comma first, then to the tab: "a;b,c" has one of each and gives ',',
            // while "a;b;c,d" has two semicolons to one comma and gives ';'.
            if (tabs > commas && tabs >= semicolons) return '\t';
            if (semicolons > commas) return ';';
            return ',';
        }
        i = end + 1;
    }
    return ',';
}

// A single pass over the characters with two states, inside and outside quotes. Both output
// vectors grow together in endRecord, so they stay the same length. On an unclosed quote the
// records finished before it stay in `records`.
bool ParseCsv(const std::string& text, std::vector<std::vector<std::string>>& records, std::vector<int>& lineNumbers,
              std::string& error, char separator, bool comments) {
    records.clear();
    lineNumbers.clear();
    size_t i = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    int line = 1;
    std::vector<std::string> record;
    std::string field;
    // fieldStarted tells a field that is empty on purpose from no field at all: a line holding
    // only "" sets it and is kept as one empty field, while an empty line leaves it false and is
    // dropped.
    bool quoted = false, fieldStarted = false;
    int recordLine = 1;
    auto endRecord = [&]() {
        record.push_back(field);
        const bool blank = record.size() == 1 && record[0].empty() && !fieldStarted;
        if (!blank) {
            records.push_back(record);
            lineNumbers.push_back(recordLine);
        }
        record.clear();
        field.clear();
        fieldStarted = false;
    };
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"') {
                // Two quotes in a row inside quotes stand for one; the second is stepped over
                // here, or it would be taken for the closing quote.
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                // Line breaks inside quotes belong to the field but still count, so that the
                // numbers of later records stay right.
                if (c == '\n') ++line;
                field += c;
            }
            continue;
        }
        // Only at the very start of a record; a '#' after another character or a separator is
        // ordinary data.
        if (comments && c == '#' && record.empty() && field.empty() && !fieldStarted) {
            // A comment line: skipped to its end.
            while (i + 1 < text.size() && text[i + 1] != '\n' && text[i + 1] != '\r') ++i;
            // The line break itself is left for the main loop, which counts the line and lets
            // endRecord drop the empty record.
            continue;
        }
        if (c == '"') {
            quoted = true;
            fieldStarted = true;
        } else if (c == separator) {
            // The field is stored even when empty, so "a," gives two fields: endRecord adds the
            // empty one after the separator.
            record.push_back(field);
            field.clear();
            fieldStarted = true;
        } else if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            endRecord();
            ++line;
            recordLine = line;
        } else {
            field += c;
            fieldStarted = true;
        }
    }
    if (quoted) {
        error = "line " + std::to_string(recordLine) + ": a quoted field is not closed";
        return false;
    }
    // A last line without a line break still makes a record; text that ends in one adds nothing.
    if (fieldStarted || !field.empty() || !record.empty()) endRecord();
    return true;
}

bool ReadCsvReport(const std::string& path, std::vector<ReportRow>& rows) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream buffer;
    buffer << in.rdbuf();
    return ParseCsvReport(buffer.str(), rows);
}

bool ParseCsvReport(const std::string& text, std::vector<ReportRow>& rows) {
    std::vector<std::vector<std::string>> records;
    std::vector<int> lines;
    std::string error;
    // The header must equal ReportColumns() exactly, so a report with a shard or extra columns is
    // turned down here; ReadReport takes those.
    if (!ParseCsv(text, records, lines, error) || records.empty() || records[0] != ReportColumns())
        return false;
    for (size_t i = 1; i < records.size(); ++i) {
        const std::vector<std::string>& f = records[i];
        // Rows read before a bad record have already been appended, so `rows` may hold part of the
        // report after false. It is not cleared at the start either: rows add up over calls.
        if (f.size() != ReportColumns().size()) return false;
        ReportRow r;
        r.line = std::atoi(f[0].c_str());
        r.status = f[1];
        r.message = f[2];
        r.guide = f[3];
        r.dub = f[4];
        r.output = f[5];
        r.guideSeconds = std::atof(f[6].c_str());
        r.dubSeconds = std::atof(f[7].c_str());
        r.outputSeconds = std::atof(f[8].c_str());
        r.preset = std::atoi(f[9].c_str());
        r.method = f[10];
        r.seconds = std::atof(f[11].c_str());
        r.maxStretch = std::atof(f[12].c_str());
        r.maxSqueeze = std::atof(f[13].c_str());
        rows.push_back(r);
    }
    return true;
}

namespace {

// One row from its fields by column name (every column of ReportColumns() present).
ReportRow RowFromFields(const std::map<std::string, std::string>& f,
                        const std::vector<std::pair<std::string, std::string>>& extra) {
    ReportRow r;
    // at() throws std::out_of_range for a missing name, so both paths of ReadReport check for the
    // full set of columns before they call this.
    auto at = [&](const char* name) { return f.at(name); };
    r.line = std::atoi(at("line").c_str());
    r.status = at("status");
    r.message = at("message");
    r.guide = at("guide");
    r.dub = at("dub");
    r.output = at("output");
    r.guideSeconds = std::atof(at("guide_seconds").c_str());
    r.dubSeconds = std::atof(at("dub_seconds").c_str());
    r.outputSeconds = std::atof(at("output_seconds").c_str());
    r.preset = std::atoi(at("preset").c_str());
    r.method = at("method");
    r.seconds = std::atof(at("seconds").c_str());
    r.maxStretch = std::atof(at("max_stretch").c_str());
    r.maxSqueeze = std::atof(at("max_squeeze").c_str());
    auto shard = f.find("shard");
    if (shard != f.end()) r.shard = shard->second;
    r.extra = extra;
    return r;
}

bool HasReportColumns(const std::vector<std::string>& header) {
    const std::vector<std::string>& columns = ReportColumns();
    // Only the front of the header is compared, so more columns may follow. The size test must
    // come first: std::equal reads as many names from the header as there are columns.
    return header.size() >= columns.size() && std::equal(columns.begin(), columns.end(), header.begin());
}

}  // namespace

bool ReadReport(const std::string& path, std::vector<ReportRow>& rows, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the report '" + path + "': " + std::strerror(errno);
        return false;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    const std::string notReport = "'" + path + "' is not a report of dubsmith batch or align";
    if (EndsWith(path, ".json")) {
        // With exceptions turned off, a syntax error gives a discarded value, which is tested
        // next.
        const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
        if (doc.is_discarded() || !doc.is_array()) {
            error = notReport + " (not a JSON array)";
            return false;
        }
        for (const nlohmann::json& object : doc) {
            if (!object.is_object()) {
                error = notReport + " (an entry is not an object)";
                return false;
            }
            std::map<std::string, std::string> fields;
            std::vector<std::pair<std::string, std::string>> extra;
            // Keys in the order written: the program's columns, the shard, then the list's own.
            for (auto it = object.begin(); it != object.end(); ++it) {
                std::string value;
                // Numbers go back to text so that JSON and CSV share RowFromFields, which converts
                // them again.
                if (it.value().is_string()) value = it.value().get<std::string>();
                else if (it.value().is_number()) value = it.value().dump();
                else {
                    error = notReport + " (the value of '" + it.key() + "' is neither text nor a number)";
                    return false;
                }
                const bool own = it.key() == "shard" || std::find(ReportColumns().begin(), ReportColumns().end(),
                                                                  it.key()) != ReportColumns().end();
                if (own) fields[it.key()] = value;
                else extra.emplace_back(it.key(), value);
            }
            for (const std::string& column : ReportColumns())
                if (!fields.count(column)) {
                    error = notReport + " (an entry has no '" + column + "')";
                    return false;
                }
            rows.push_back(RowFromFields(fields, extra));
        }
        return true;
    }
    std::vector<std::vector<std::string>> records;
    std::vector<int> lines;
    if (!ParseCsv(text, records, lines, error) || records.empty() || !HasReportColumns(records[0])) {
        error = notReport + (error.empty() ? std::string(" (its header is not the report's)") : " (" + error + ")");
        return false;
    }
    const std::vector<std::string>& header = records[0];
    for (size_t i = 1; i < records.size(); ++i) {
        const std::vector<std::string>& f = records[i];
        if (f.size() != header.size()) {
            error = notReport + " (line " + std::to_string(lines[i]) + " has " + std::to_string(f.size()) +
                    " fields, the header " + std::to_string(header.size()) + ")";
            return false;
        }
        std::map<std::string, std::string> fields;
        std::vector<std::pair<std::string, std::string>> extra;
        for (size_t c = 0; c < header.size(); ++c) {
            // A shard column is recognised only directly after the program's own columns, where
            // FormatReport puts it; the same name further right is an extra column.
            if (c < ReportColumns().size() || (c == ReportColumns().size() && header[c] == "shard"))
                fields[header[c]] = f[c];
            else
                extra.emplace_back(header[c], f[c]);
        }
        rows.push_back(RowFromFields(fields, extra));
    }
    return true;
}

// Compares entries `window` apart at each start. With a window of 10, an advance of 8 Dub frames
// gives a stretch of 10 / 8 = 1.25, and an advance of 15 gives a squeeze of 15 / 10 = 1.5.
void PathStretchAndSqueeze(const std::vector<int>& path, int window, double& maxStretch, double& maxSqueeze) {
    maxStretch = 1.0;
    maxSqueeze = 1.0;
    // A window of 0 would divide by zero below; a path of exactly `window` entries has no pair
    // that far apart.
    if (window <= 0 || path.size() <= size_t(window)) return;
    for (size_t i = 0; i + size_t(window) < path.size(); ++i) {
        // The sign of an entry plays no part in its frame number, so only magnitudes are compared.
        const long a = std::labs(long(path[i])), b = std::labs(long(path[i + size_t(window)]));
        const double advance = double(b - a);
        // A held Dub counts as one frame advanced: the stretch stays finite.
        maxStretch = std::max(maxStretch, double(window) / std::max(advance, 1.0));
        maxSqueeze = std::max(maxSqueeze, advance / double(window));
    }
}

}  // namespace align_cli

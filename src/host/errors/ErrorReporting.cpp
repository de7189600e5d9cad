/*
 * Turns status codes into a header and a body of text and hands them to the current alert sink.
 * ReportStatusError takes the full path: FormatStatusError looks the code up, DisplayMessageBox
 * passes the two strings on, and the sink prints or records them. StatusMessage takes the first
 * step only and returns the body. The sink is one global pointer shared by all callers;
 * SetAlertSink swaps it and keeps it from being null, so it is used without a check.
 */
#include "host/errors/ErrorReporting.h"

#include <cstdio>
#include <iostream>

namespace ds {

const char* const kDefaultCaption = "Dubsmith Pro failed to complete the last operation.";
const char* const kProductName = "Dubsmith Pro";

namespace {

const char kAlignWarningText[] =
    "The length of the background audio before the Guide is longer than the length of the background "
    "audio before the Dub. This may result in the Aligned Dub starting too early.\n"
    "\n"
    "For both the Guide and the Dub, move the start of each Process Control Block to about 0.25 seconds "
    "before the start of the audio that you are aligning.\n"
    "It is usually better to have slightly more background audio at the start of Dub than at the start of Guide.";

// Searched from the top, so the first row with a code wins, and the row with code 0 ends the
// search; new rows belong above it. An empty third field selects kDefaultCaption. A caption given
// there is used as a printf format with the product name as its one argument, so it may hold at
// most one %s, and a literal percent sign must be doubled.
const ErrorTableEntry kErrorTable[] = {
    {2031, "There is insufficient memory available.", ""},
    {2, "There is insufficient memory available.", ""},
    {4000, "The specified volume does not exist.", ""},
    {4001, "A transfer error occured while accessing a file.", ""},
    {4002, "A file had a bad name.", ""},
    {4003, "A file did not exist.", ""},
    {4004, "It needs to write to a file which is write protected.", ""},
    {4005, "It needs to write to a file which is locked.", ""},
    {4006, "It needs to write to a file on a locked volume.", ""},
    {4007, "It needs to write to a file which is being used by another program.", ""},
    {4008, "It could locate a directory.", ""},
    {4009, "It did not has access rights to a file.", ""},
    {4010, "It attempted to access a file which was not open.", ""},
    {4011, "it had a bad file reference number.", ""},
    {4012, "Too many files are open.", ""},
    {4013, "It attempted to access a file which is used by another application.", ""},
    {4014, "The folder is full.", ""},
    {4015, "The disk is full.", ""},
    {4016, "It attempted to create a file which has the same name as a folder.", ""},
    {2806, "No signal was detected in the guide audio.", ""},
    {2807, "No signal was detected in the dub audio.", ""},
    {2808, "No signal was detected in the guide audio.", ""},
    {2809, "No signal was detected in the dub audio.", ""},
    {4102, "The files have an unsupported sample length.", ""},
    {2815, "No path found through synch points.", ""},
    {2804, "Cannot find start of dub signal.", ""},
    {2716, "No audio is selected.", ""},
    {7501, "No lines defined.", ""},
    {7500, "No scenes defined.", ""},
    {7502, "Song Code must be between 100000 and 200000.", ""},
    {7503, "Output path not set.", ""},
    {7504, "Output path does not exists.", ""},
    {7505, "Left backing track is empty.", ""},
    {7506, "Right backing track is empty.", ""},
    {7507, "Guide track is empty.", ""},
    {7508, "Lead track is empty.", ""},
    {7509, "Audio sample rate must be 44.1K.", ""},
    {7510, "Not enough space to split the text. Each word requires at least 0.05 seconds.", ""},
    {7511, "No text to split.", ""},
    {7515, "Obsolete file structure.", ""},
    {7516, "Unsupported file structure.", ""},
    {2614, "The Guide audio file has not been loaded", ""},
    {2613, "The Dub audio file has not been loaded", ""},
    {2914, "The selected Guide audio is too long. It must be shorter than 30000 seconds", ""},
    {2915, "The selected Dub audio is too long. It must be shorter than 30000 seconds", ""},
    {2917, "The selected Guide signal must be longer than 0.25 seconds.", ""},
    {2918, "The selected Dub signal must be longer than 0.25 seconds.", ""},
    {2616, "You have not selected an editing option. Choose at lease one of Time, Pitch or Level.", ""},
    {2916, kAlignWarningText, "Warning: %s may have had a problem."},
    {7525, "Playback region is zero length - cannot play.", ""},
    {7526, "You cannot delete a region which is the output from a process. You must delete the process instead.", ""},
    {7527, "You cannot add a process because the session is empty.", ""},
    {7529, "You cannot export because there are not tracks.", ""},
    {7530, "You cannot export because the session is empty.", ""},
    {7531, "You cannot export because there is no audio.", ""},
    {7532, "Audio file format is not recognised.", ""},
    // Codes of this system that the table above leaves without a text: say plainly what they mean.
    {117, "The sample rate of the Dub is not supported by the time-domain editing method. It works at 22050, 24000, 32000, 44000, 44100, 48000, 88200, 96000, 176400 and 192000 Hz.", ""},
    {2920, "The alignment stopped without reaching the end of the signals.", ""},
    {2931, "The harmonic editing method is not available in this version; choose the time-domain method.", ""},
    {2930, "The basic flexibility presets (1 to 5) are not available in this version; choose an advanced preset (6 to 10).", ""},
    {0, nullptr, nullptr},
};

StderrAlertSink gStderrSink;
// Points at the stderr sink from the start, so alerts raised before a host installs its own still
// come out.
AlertSink* gAlertSink = &gStderrSink;

// Formats a printf-style text with one argument into at most 4096 bytes.
template <typename Arg>
std::string Format4096(const char* format, Arg arg) {
    char buffer[4096];
    // Longer text is cut at 4095 characters and still ends with a NUL. The argument's type has to
    // match the format: callers pass const char* for %s and int for %d.
    std::snprintf(buffer, sizeof buffer, format, arg);
    return buffer;
}

}  // namespace

const ErrorTableEntry* GetErrorTable() { return kErrorTable; }

void StderrAlertSink::ShowAlert(const std::string& header, const std::string& message) {
    std::cerr << header << "\n" << message << std::endl;
}

void RecordingAlertSink::ShowAlert(const std::string& header, const std::string& message) {
    alerts.push_back({header, message});
}

// The sink is not owned and has to outlive its installation. Null brings back the stderr sink.
// Passing the returned pointer back later restores the earlier state.
AlertSink* SetAlertSink(AlertSink* sink) {
    AlertSink* previous = gAlertSink;
    gAlertSink = sink ? sink : &gStderrSink;
    return previous;
}

AlertSink* GetAlertSink() { return gAlertSink; }

// Returns false for success and for the three codes that are never shown, leaving both strings as
// they were. Otherwise it fills both, since even a code without a row gets a text.
bool FormatStatusError(int code, std::string& header, std::string& body) {
    if (code == 0 || code == 2033 || code == 2036 || code == 2042) return false;
    if (code == 7520) {
        header = "Spot Audio";
        body = "Failed to spot audio file into Pro Tools";
        return true;
    }
    for (const ErrorTableEntry* e = kErrorTable; e->code != 0; ++e) {
        if (e->code == code && e->message) {
            // For 2916 the row's own caption gives "Warning: Dubsmith Pro may have had a
            // problem."; for 2815 the field is empty, so kDefaultCaption is taken. That one has no
            // %s, and snprintf ignores a surplus argument.
            const char* caption = (e->caption && e->caption[0]) ? e->caption : kDefaultCaption;
            header = Format4096(caption, kProductName);
            // The message is copied, not formatted, so a percent sign in it stays as it is.
            body = e->message;
            return true;
        }
    }
    // Code 3008, for one, has no row and gives "Unknown Error: 3008".
    header = kDefaultCaption;
    body = Format4096("Unknown Error: %d", code);
    return true;
}

std::string StatusMessage(int code) {
    std::string header, body;
    if (!FormatStatusError(code, header, body)) return std::string();
    return body;
}

}  // namespace ds

void ReportStatusError(int code, std::string* /*unused*/) {
    std::string header, body;
    if (ds::FormatStatusError(code, header, body)) DisplayMessageBox(header.c_str(), body.c_str());
}

void DisplayMessageBox(const char* header, const char* message) {
    // Null becomes an empty string here, because building a std::string from a null pointer is
    // undefined.
    ds::GetAlertSink()->ShowAlert(header ? header : "", message ? message : "");
}

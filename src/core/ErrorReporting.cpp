/*
 * Turns a status code into alert texts and hands them to the installed AlertSink.
 * ReportStatusError goes through FormatStatusError, which looks the code up in kStatusTable, and
 * then through DisplayMessageBox to the sink. StatusMessage uses the same formatting without
 * showing anything, while StatusDescription reads the table row directly.
 */
#include "core/ErrorReporting.h"

#include <cstdio>
#include <iostream>

namespace ds {

const char* const kDefaultCaption = "Dubsmith Pro failed to complete the last operation.";
const char* const kProductName = "Dubsmith Pro";

namespace {

#define DS_STATUS_ROW(name, number, kind, message, caption) {number, #name, kind, message, caption},
// The row with a null name ends the table; FindStatus stops there, so new rows belong before it.
const StatusEntry kStatusTable[] = {
    DS_STATUS_TABLE(DS_STATUS_ROW){0, nullptr, kAlertSilent, nullptr, nullptr},
};
#undef DS_STATUS_ROW

StderrAlertSink gStderrSink;
AlertSink* gAlertSink = &gStderrSink;

// Formats a printf-style text with one argument into at most 4096 bytes.
template <typename Arg>
std::string Format4096(const char* format, Arg arg) {
    char buffer[4096];
    // Longer results are cut to 4095 characters plus the terminator.
    std::snprintf(buffer, sizeof buffer, format, arg);
    return buffer;
}

}  // namespace

const StatusEntry* GetStatusTable() { return kStatusTable; }

const StatusEntry* FindStatus(int32_t code) {
    // Linear search; if two rows shared a code, the first would win.
    for (const StatusEntry* e = kStatusTable; e->name; ++e)
        if (e->code == code) return e;
    return nullptr;
}

void StderrAlertSink::ShowAlert(const std::string& header, const std::string& message) {
    std::cerr << header << "\n" << message << std::endl;
}

void RecordingAlertSink::ShowAlert(const std::string& header, const std::string& message) {
    alerts.push_back({header, message});
}

AlertSink* SetAlertSink(AlertSink* sink) {
    AlertSink* previous = gAlertSink;
    // Never stores null, which lets DisplayMessageBox call the sink without a test.
    gAlertSink = sink ? sink : &gStderrSink;
    return previous;
}

AlertSink* GetAlertSink() { return gAlertSink; }

bool FormatStatusError(int code, std::string& header, std::string& body) {
    if (code == kStatusOK) return false;
    const StatusEntry* entry = FindStatus(code);
    if (entry && entry->kind == kAlertSilent) return false;
    if (code == kStatusSpotAudio) {
        // The texts of this code go out as they stand, with neither the printf pass nor the
        // default caption.
        header = entry->caption;
        body = entry->message;
        return true;
    }
    if (entry && (entry->kind == kAlertListed || entry->kind == kAlertAdded)) {
        const char* caption = entry->caption ? entry->caption : kDefaultCaption;
        // The caption serves as the printf format, with the product name as its one argument;
        // kDefaultCaption has no conversion, so there the argument is ignored.
        header = Format4096(caption, kProductName);
        body = entry->message;
        return true;
    }
    // Codes without a row end here, and so do rows of a kind not handled above, whose own message
    // only StatusDescription gives.
    header = kDefaultCaption;
    body = Format4096("Unknown Error: %d", code);
    return true;
}

std::string StatusMessage(int code) {
    std::string header, body;
    if (!FormatStatusError(code, header, body)) return std::string();
    return body;
}

std::string StatusDescription(int code) {
    if (code == kStatusOK) return std::string();
    const StatusEntry* entry = FindStatus(code);
    if (!entry) return Format4096("Unknown Error: %d", code);
    return entry->message;
}

}  // namespace ds

void ReportStatusError(int code, std::string* /*unused*/) {
    std::string header, body;
    if (ds::FormatStatusError(code, header, body)) DisplayMessageBox(header.c_str(), body.c_str());
}

void DisplayMessageBox(const char* header, const char* message) {
    ds::GetAlertSink()->ShowAlert(header ? header : "", message ? message : "");
}

// The error table and the one routine that shows a status code to the user.
//
// Alerts go to an AlertSink: the command-line host prints them on stderr, the GTK host shows a
// modal dialog, tests install a recorder.  ReportStatusError returns once the sink has shown the
// alert (for a modal sink: once the user has dismissed it).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/ErrorCodes.h"

namespace ds {

extern const char* const kDefaultCaption;  // "Dubsmith Pro failed to complete the last operation."
extern const char* const kProductName;     // "Dubsmith Pro"

// Where alerts are shown.
class AlertSink {
public:
    virtual ~AlertSink() = default;
    virtual void ShowAlert(const std::string& header, const std::string& message) = 0;
};

// Prints "header\nmessage" on stderr.
class StderrAlertSink : public AlertSink {
public:
    void ShowAlert(const std::string& header, const std::string& message) override;
};

// Keeps every alert for tests to inspect.
class RecordingAlertSink : public AlertSink {
public:
    struct Alert {
        std::string header;
        std::string message;
    };
    void ShowAlert(const std::string& header, const std::string& message) override;
    std::vector<Alert> alerts;
};

// Installs the sink used by DisplayMessageBox (not owned; null restores the stderr sink).
// Returns the previous sink.
AlertSink* SetAlertSink(AlertSink* sink);
AlertSink* GetAlertSink();

// Scoped installation of a sink, for tests.
class ScopedAlertSink {
public:
    explicit ScopedAlertSink(AlertSink* sink) : m_previous(SetAlertSink(sink)) {}
    ~ScopedAlertSink() { SetAlertSink(m_previous); }
    ScopedAlertSink(const ScopedAlertSink&) = delete;
    ScopedAlertSink& operator=(const ScopedAlertSink&) = delete;

private:
    AlertSink* m_previous;
};

// Builds the header and body that ReportStatusError would show for a code.  Returns false for
// the codes that show nothing (0, 2033, 2036, 2042).
bool FormatStatusError(int code, std::string& header, std::string& body);

// The text of the message for a code as the user sees it ("Unknown Error: N" when none).
std::string StatusMessage(int code);

// The code's own message, also for codes an alert would show as "Unknown Error: N" (the command
// line prints this); empty for 0.
std::string StatusDescription(int code);

}  // namespace ds

// Shows the message for `code` in an alert; 0, 2033, 2036 and 2042 show nothing.
// The second argument is not read (every caller passes null).
void ReportStatusError(int code, std::string* unused = nullptr);

// Shows an alert with a header and a body through the installed alert sink.
void DisplayMessageBox(const char* header, const char* message);

// The editor window under a private X server: Xvfb started on a free display, the program started
// on it with its trace on stderr, xdotool for the mouse and the keyboard, and screenshots read
// back from the X server.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace wintest {

// One Xvfb for the life of the object; with `windowManager`, openbox runs on it too (started
// and ready before the constructor returns).
class XServer {
public:
    explicit XServer(bool windowManager = false);
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    bool Started() const { return !m_display.empty(); }
    // Why no server could be started.
    const std::string& Problem() const { return m_problem; }
    const std::string& Display() const { return m_display; }

    bool HasWindowManager() const { return m_wmPid > 0; }

private:
    pid_t m_pid = -1;
    pid_t m_wmPid = -1;
    std::string m_display;
    std::string m_problem;
};

// One run of dubsmith-editor.
class EditorProcess {
public:
    // `env` entries ("NAME=value") are added to the environment; the trace is always on.
    EditorProcess(const XServer& x, const std::vector<std::string>& args, const std::vector<std::string>& env,
                  const std::string& traceFile);
    ~EditorProcess();
    EditorProcess(const EditorProcess&) = delete;
    EditorProcess& operator=(const EditorProcess&) = delete;

    // Waits until a trace line containing `text` appears after line `from`; returns the line's
    // index, or -1 after `seconds`.  The program's end also stops the wait.
    int WaitFor(const std::string& text, double seconds, int from = 0, double poll = 0.05);
    std::vector<std::string> Lines() const;
    std::string Trace() const;
    // Waits for the program to end (closing it with Ctrl+Q first); its exit status.
    int Close(double seconds = 20.0);
    bool Running();

private:
    std::string m_traceFile;
    pid_t m_pid = -1;
    int m_status = -1;
};

// xdotool with the server's display; true on success.
bool XDo(const XServer& x, const std::vector<std::string>& args);
// The id of the first window whose name matches the pattern, "" when none (within `seconds`).
std::string FindWindow(const XServer& x, const std::string& namePattern, double seconds);
// The window's position on the screen.
bool WindowPosition(const XServer& x, const std::string& window, int& left, int& top);
// Clicks at a point of the screen.
bool ClickAt(const XServer& x, int px, int py);
// Presses the mouse at one point, moves it in steps to another and releases it there.
bool DragFromTo(const XServer& x, int x0, int y0, int x1, int y1);

// A rectangle of the screen as RGB pixels (null on failure; g_object_unref).
GdkPixbuf* Grab(const XServer& x, int left, int top, int width, int height);
// Pixels whose red, green or blue differ by more than `tolerance` between two pictures of the
// same size (an image with alpha is taken over black); -1 when the sizes differ.
// `where`, when given, receives the bounding box of the differing pixels ("x0,y0-x1,y1").
long DifferingPixels(const GdkPixbuf* a, const GdkPixbuf* b, int tolerance, std::string* where = nullptr);

}  // namespace wintest

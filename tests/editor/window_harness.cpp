/*
 * Runs the editor on a private virtual X display so that tests can send it input and look at the
 * result. XServer starts Xvfb, and openbox if asked; a failed start sets m_problem and leaves
 * m_display empty. EditorProcess runs the editor there with its stderr going to a trace file,
 * which WaitFor polls for text. The free functions work on the same display from outside, through
 * xdotool and GDK, so the XServer has to outlive them all.
 */
#include "window_harness.h"

#include <gdk/gdk.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/test_support.h"

namespace wintest {

namespace {

double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// The pointers lead into the given strings, so these must stay alive and unchanged until exec,
// which finds the end of the list by the null.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

XServer::XServer(bool windowManager) {
    if (!dstest::HaveProgram("Xvfb")) {
        m_problem = "Xvfb is not installed (scripts/install-deps installs it)";
        return;
    }
    int fds[2];
    if (::pipe(fds) != 0) {
        m_problem = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(fds[0]);
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        // -displayfd lets Xvfb choose a free display and write its number to the pipe. -noreset
        // keeps the server from resetting when its last client leaves, as can happen between
        // xdotool calls.
        std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24",
                                         "-nolisten", "tcp", "-noreset"};
        std::vector<char*> argv = CStrings(args);
        ::execvp("Xvfb", argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    // Blocks until Xvfb reports its number and a newline: "99" becomes ":99". Because the parent
    // has closed its write end, an Xvfb that dies first ends the read instead of leaving it
    // waiting forever.
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (number.empty()) {
        m_problem = "Xvfb did not start";
        // A failed fork also arrives here, with m_pid at -1, and waitpid(-1) would wait for any
        // child.
        if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        return;
    }
    m_display = ":" + number;
    if (!windowManager) return;
    if (!dstest::HaveProgram("openbox")) {
        m_problem = "openbox is not installed (scripts/install-deps installs it)";
        m_display.clear();
        return;
    }
    // openbox runs its --startup command once it manages the screen: the file it makes says so.
    char folder[] = "/tmp/ds-openbox.XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        m_problem = std::string("mkdtemp: ") + std::strerror(errno);
        m_display.clear();
        return;
    }
    const std::string ready = std::string(folder) + "/ready";
    m_wmPid = ::fork();
    if (m_wmPid == 0) {
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::setenv("DISPLAY", m_display.c_str(), 1);
        std::vector<std::string> args = {"openbox", "--sm-disable", "--startup", "touch " + ready};
        std::vector<char*> argv = CStrings(args);
        ::execvp("openbox", argv.data());
        ::_exit(127);
    }
    const double end = Now() + 30;
    while (::access(ready.c_str(), F_OK) != 0 && Now() < end) Sleep(0.02);
    const bool up = ::access(ready.c_str(), F_OK) == 0;
    std::remove(ready.c_str());
    ::rmdir(folder);
    if (!up) {
        m_problem = "openbox did not start";
        m_display.clear();
    }
}

XServer::~XServer() {
    // The window manager is a client of the server, so it is stopped first. The checks for > 0
    // matter: kill(-1) would signal every process this user may signal.
    if (m_wmPid > 0) {
        ::kill(m_wmPid, SIGTERM);
        ::waitpid(m_wmPid, nullptr, 0);
    }
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

EditorProcess::EditorProcess(const XServer& x, const std::vector<std::string>& args,
                             const std::vector<std::string>& env, const std::string& traceFile)
    : m_traceFile(traceFile) {
    m_pid = ::fork();
    if (m_pid == 0) {
        const int devnull = ::open("/dev/null", O_RDWR);
        const int trace = ::open(traceFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(trace, 2);
        ::setenv("DISPLAY", x.Display().c_str(), 1);
        ::setenv("DUBSMITH_EDITOR_TRACE", "1", 1);
        ::setenv("GDK_BACKEND", "x11", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        // Set last, so a test can override the variables above. The split is at the first '=':
        // A=b=c sets A to b=c.
        for (const std::string& e : env) {
            const size_t eq = e.find('=');
            ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        std::vector<std::string> all = {DUBSMITH_EDITOR_BIN};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv = CStrings(all);
        ::execv(DUBSMITH_EDITOR_BIN, argv.data());
        ::_exit(127);
    }
}

EditorProcess::~EditorProcess() {
    if (m_pid > 0 && Running()) {
        ::kill(m_pid, SIGTERM);
        // The editor gets ten seconds to leave after SIGTERM; then comes SIGKILL, which it cannot
        // catch or ignore.
        const double end = Now() + 10;
        while (Running() && Now() < end) Sleep(0.05);
        if (Running()) ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &m_status, 0);
    }
}

// Also collects the child: the first call after its exit stores the result in m_status. waitpid
// reports an exit only once, so later calls answer from there.
bool EditorProcess::Running() {
    if (m_pid <= 0) return false;
    if (m_status != -1) return false;
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
        // The same numbers as a shell gives: exit(3) is 3, death by SIGTERM (15) is 143.
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

std::vector<std::string> EditorProcess::Lines() const {
    std::vector<std::string> lines;
    std::ifstream in(m_traceFile);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::string EditorProcess::Trace() const {
    std::ifstream in(m_traceFile);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Returns the index of the first matching line at or after from, or -1 on timeout or when the
// editor has exited. Passing that index plus one waits for the next match. Lines are searched
// before the clock is checked, so text already there is found even with zero seconds.
int EditorProcess::WaitFor(const std::string& text, double seconds, int from, double poll) {
    const double end = Now() + seconds;
    for (;;) {
        const std::vector<std::string> lines = Lines();
        for (size_t i = size_t(std::max(0, from)); i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos) return int(i);
        if (Now() > end || !Running()) return -1;
        Sleep(poll);
    }
}

// Returns the exit status, or -1 if the editor is still running when time is up; SIGKILL is left
// to the destructor. The Running calls are what fill in m_status.
int EditorProcess::Close(double seconds) {
    if (Running()) ::kill(m_pid, SIGTERM);
    const double end = Now() + seconds;
    while (Running() && Now() < end) Sleep(0.05);
    return m_status;
}

bool XDo(const XServer& x, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return dstest::RunCommand(argv, {"DISPLAY=" + x.Display()}).status == 0;
}

// Searches at least once. If several visible windows match, the first one listed is taken; an
// empty string means none turned up in time.
std::string FindWindow(const XServer& x, const std::string& namePattern, double seconds) {
    const double end = Now() + seconds;
    for (;;) {
        dstest::CommandResult r =
            dstest::RunCommand({"xdotool", "search", "--onlyvisible", "--name", namePattern}, {"DISPLAY=" + x.Display()});
        if (r.status == 0 && !r.out.empty()) return r.out.substr(0, r.out.find('\n'));
        if (Now() > end) return std::string();
        Sleep(0.1);
    }
}

bool WindowPosition(const XServer& x, const std::string& window, int& left, int& top) {
    dstest::CommandResult r =
        dstest::RunCommand({"xdotool", "getwindowgeometry", "--shell", window}, {"DISPLAY=" + x.Display()});
    if (r.status != 0) return false;
    std::istringstream in(r.out);
    std::string line;
    bool gotX = false, gotY = false;
    while (std::getline(in, line)) {
        if (line.rfind("X=", 0) == 0) left = std::atoi(line.c_str() + 2), gotX = true;
        if (line.rfind("Y=", 0) == 0) top = std::atoi(line.c_str() + 2), gotY = true;
    }
    return gotX && gotY;
}

// Takes screen coordinates, not window ones. True says that xdotool succeeded, not that the editor
// has handled the click.
bool ClickAt(const XServer& x, int px, int py) {
    // No --sync: it waits for a motion, which never comes when the pointer is already there.
    return XDo(x, {"mousemove", std::to_string(px), std::to_string(py), "sleep", "0.05", "click", "1"});
}

bool DragFromTo(const XServer& x, int x0, int y0, int x1, int y1) {
    if (!XDo(x, {"mousemove", "--sync", std::to_string(x0), std::to_string(y0)}) || !XDo(x, {"mousedown", "1"}))
        return false;
    // Eight steps let the editor see motion with the button down. Multiplying before dividing puts
    // the last step exactly on the end: from 100 to 180 the stops are 110, 120 and so on to 180.
    for (int i = 1; i <= 8; ++i) {
        const int px = x0 + (x1 - x0) * i / 8, py = y0 + (y1 - y0) * i / 8;
        if (!XDo(x, {"mousemove", "--sync", std::to_string(px), std::to_string(py)})) return false;
        Sleep(0.03);
    }
    return XDo(x, {"mouseup", "1"});
}

// Copies from the root window, so whatever covers the area is in the picture. The caller owns the
// returned pixbuf and must unref it; null means failure.
GdkPixbuf* Grab(const XServer& x, int left, int top, int width, int height) {
    static GdkDisplay* display = nullptr;
    static std::string opened;
    if (display == nullptr || opened != x.Display()) {
        gdk_set_allowed_backends("x11");
        display = gdk_display_open(x.Display().c_str());
        opened = x.Display();
    }
    if (display == nullptr) return nullptr;
    GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
    return gdk_pixbuf_get_from_window(root, left, top, width, height);
}

// Returns -1 for different sizes, otherwise the number of pixels where a channel differs by more
// than tolerance. where gets the box around them, edges included, and is left alone when there are
// none.
long DifferingPixels(const GdkPixbuf* a, const GdkPixbuf* b, int tolerance, std::string* where) {
    const int w = gdk_pixbuf_get_width(a), h = gdk_pixbuf_get_height(a);
    if (w != gdk_pixbuf_get_width(b) || h != gdk_pixbuf_get_height(b)) return -1;
    auto pixel = [](const GdkPixbuf* p, int x, int y, int rgb[3]) {
        const guchar* row = gdk_pixbuf_read_pixels(p) + size_t(y) * size_t(gdk_pixbuf_get_rowstride(p));
        const int n = gdk_pixbuf_get_n_channels(p);
        const guchar* px = row + size_t(x) * size_t(n);
        const int alpha = gdk_pixbuf_get_has_alpha(p) ? px[3] : 255;
        // Colour is weighted by alpha, as if over black, so colour hidden in a fully transparent
        // pixel does not count; 200 at alpha 128 becomes 100.
        for (int c = 0; c < 3; ++c) rgb[c] = px[c] * alpha / 255;
    };
    long differing = 0;
    int x0 = w, y0 = h, x1 = -1, y1 = -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int pa[3], pb[3];
            pixel(a, x, y, pa);
            pixel(b, x, y, pb);
            for (int c = 0; c < 3; ++c)
                if (std::abs(pa[c] - pb[c]) > tolerance) {
                    ++differing;
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
                    // One channel is enough; going on could count the same pixel three times.
                    break;
                }
        }
    if (where != nullptr && differing > 0)
        *where = std::to_string(x0) + "," + std::to_string(y0) + "-" + std::to_string(x1) + "," + std::to_string(y1);
    return differing;
}

}  // namespace wintest

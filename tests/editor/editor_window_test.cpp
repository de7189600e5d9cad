// The editor window end to end: dubsmith-editor under Xvfb, driven by xdotool like a user.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "e2e_support.h"
#include "window_harness.h"

using dstest::TempDir;
using namespace wintest;

namespace {

// Editor points of the controls (centres of their rectangles in the layout table).
constexpr int kAlignX = 43, kAlignY = 311;
constexpr int kSettingsX = 366, kSettingsY = 252;
constexpr int kProcessX = 48, kProcessY = 335;
constexpr int kBasicX = 253, kBasicY = 274;
// The waypoint strip between the two traces; the Dub handles sit in its lower half.
constexpr int kWaypointStripY = 112;

class EditorWindowTest : public ::testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite() {
        if (!dstest::HaveProgram("xdotool")) {
            s_problem = "xdotool is not installed (scripts/install-deps installs it)";
            return;
        }
        s_pPair = new TempDir();
        s_bPair = e2e::MakeSpeechPair(s_pPair->path()) &&
                  e2e::Convert(s_pPair->path() + "/guide-src.wav", s_pPair->path() + "/guide.wav", 48000, 16,
                               "signed-integer", 1) &&
                  e2e::Convert(s_pPair->path() + "/dub-src.wav", s_pPair->path() + "/dub.wav", 48000, 16,
                               "signed-integer", 1);
    }
    static void TearDownTestSuite() {
        delete s_pPair;
        s_pPair = nullptr;
        for (XServer*& x : s_pServers) {
            delete x;
            x = nullptr;
        }
    }
    // The X server of this run: bare, or with openbox managing the windows.
    static XServer& X() { return *s_pServers[GetParam() ? 1 : 0]; }
    void SetUp() override {
        XServer*& server = s_pServers[GetParam() ? 1 : 0];
        if (server == nullptr) server = new XServer(GetParam());
        if (!X().Started()) GTEST_SKIP() << "no X server could be started: " << X().Problem();
        if (!s_problem.empty()) GTEST_SKIP() << s_problem;
        ASSERT_TRUE(s_bPair) << "espeak-ng and sox should make the speech pair";
    }

    // Starts the editor with the pair; its settings folder, temporary folder and trace in `work`.
    std::unique_ptr<EditorProcess> Start(const std::vector<std::string>& args, const std::vector<std::string>& extra = {}) {
        for (const char* sub : {"/config", "/tmp"}) dstest::RunCommand({"mkdir", "-p", m_work.path() + sub});
        std::vector<std::string> env{"XDG_CONFIG_HOME=" + m_work.path() + "/config", "TMPDIR=" + m_work.path() + "/tmp",
                                     "DUBSMITH_AUDIO=none", "DUBSMITH_EDITOR_SNAPSHOT=" + m_work.path() + "/headless.png",
                                     "DUBSMITH_CONFIG_DIR=", "GSETTINGS_BACKEND=memory"};
        env.insert(env.end(), extra.begin(), extra.end());
        return std::make_unique<EditorProcess>(X(), args, env, m_work.path() + "/trace.txt");
    }

    // Writes the headless rendering (F12) and returns the editor's origin on the screen.
    bool Snapshot(EditorProcess& editor, int& left, int& top) {
        const int from = int(editor.Lines().size());
        const std::string window = FindWindow(X(), "^Dubsmith Pro$", 10);
        if (window.empty() || !XDo(X(), {"windowfocus", "--sync", window}) || !XDo(X(), {"key", "F12"}))
            return false;
        const int at = editor.WaitFor("snapshot ", 10, from);
        if (at < 0) return false;
        std::istringstream in(editor.Lines()[size_t(at)].substr(editor.Lines()[size_t(at)].find(" at ") + 4));
        in >> left >> top;
        return !in.fail();
    }

    // With $DS_EDITOR_SCREENSHOT_DIR set, the window (its editor and the host's controls) is saved
    // there as a PNG file (the pictures under docs/ are made so).
    void SaveScreenshot(const std::string& name) {
        const char* folder = std::getenv("DS_EDITOR_SCREENSHOT_DIR");
        if (folder == nullptr || *folder == '\0') return;
        XDo(X(), {"mousemove", "1020", "764"});  // no tooltip or hover in the picture
        std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the redraw after the change
        int left = 0, top = 0, width = 0, height = 0;
        const std::string window = FindWindow(X(), "^Dubsmith Pro$", 10);
        dstest::CommandResult r = dstest::RunCommand({"xdotool", "getwindowgeometry", "--shell", window},
                                                     {"DISPLAY=" + X().Display()});
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("X=", 0) == 0) left = std::atoi(line.c_str() + 2);
            if (line.rfind("Y=", 0) == 0) top = std::atoi(line.c_str() + 2);
            if (line.rfind("WIDTH=", 0) == 0) width = std::atoi(line.c_str() + 6);
            if (line.rfind("HEIGHT=", 0) == 0) height = std::atoi(line.c_str() + 7);
        }
        GdkPixbuf* screen = Grab(X(), left, top, width, height);
        ASSERT_NE(screen, nullptr);
        gdk_pixbuf_save(screen, (std::string(folder) + "/" + name).c_str(), "png", nullptr, nullptr);
        g_object_unref(screen);
    }

    bool Click(int editorX, int editorY) { return ClickAt(X(), m_left + editorX, m_top + editorY); }

    // Presses Cancel of the progress panel the trace shows after line `from`, at the place on the
    // screen the trace gives (read once the panel is mapped, where a window manager put it).
    bool PressCancel(EditorProcess& editor, int from) {
        const int at = editor.WaitFor("progress shown, cancel at ", 60, from);
        if (at < 0) return false;
        const std::string line = editor.Lines()[size_t(at)];
        std::istringstream in(line.substr(line.find(" at ") + 4));
        int cx = 0, cy = 0;
        in >> cx >> cy;
        if (in.fail() || FindWindow(X(), "^Progress$", 10).empty()) return false;
        const int pressed = int(editor.Lines().size());
        if (!ClickAt(X(), cx, cy)) return false;
        return editor.WaitFor("progress cancel pressed", 10, pressed) >= 0;
    }

    // The window's editor area equals the headless rendering of the same state (a forced full
    // redraw): the number of differing pixels (-1 when a picture is missing).
    long WindowDiffersFromFullRedraw(EditorProcess& editor, const std::string& keep) {
        if (!Snapshot(editor, m_left, m_top)) return -1;
        GdkPixbuf* headless = gdk_pixbuf_new_from_file((m_work.path() + "/headless.png").c_str(), nullptr);
        GdkPixbuf* screen = Grab(X(), m_left, m_top, 625, 350);
        long differing = -1;
        if (headless != nullptr && screen != nullptr) {
            std::string where;
            differing = DifferingPixels(headless, screen, 2, &where);
            if (differing != 0) {
                gdk_pixbuf_save(screen, (m_work.path() + "/../" + keep).c_str(), "png", nullptr, nullptr);
                std::fprintf(stderr, "differing pixels in %s\n", where.c_str());
            }
        }
        if (headless != nullptr) g_object_unref(headless);
        if (screen != nullptr) g_object_unref(screen);
        return differing;
    }

    // The numbers after `key` on the last trace line after `from` holding it.
    static std::vector<double> Numbers(EditorProcess& editor, const std::string& key, int from) {
        std::vector<double> values;
        const std::vector<std::string> lines = editor.Lines();
        for (size_t i = size_t(std::max(0, from)); i < lines.size(); ++i) {
            const size_t at = lines[i].find(key);
            if (at == std::string::npos) continue;
            values.clear();
            std::istringstream in(lines[i].substr(at + key.size()));
            for (std::string word; in >> word;) {
                char* end = nullptr;
                const double v = std::strtod(word.c_str(), &end);
                if (end != word.c_str() && *end == '\0') values.push_back(v);
            }
        }
        return values;
    }

    bool Key(const std::string& keys) {
        const std::string window = FindWindow(X(), "^Dubsmith Pro$", 10);
        return !window.empty() && XDo(X(), {"windowfocus", "--sync", window}) && XDo(X(), {"key", keys});
    }

    // The last path digest in the trace.
    static std::string LastPath(EditorProcess& editor) {
        std::string last;
        for (const std::string& line : editor.Lines())
            if (line.rfind("dubsmith-editor: path ", 0) == 0) last = line.substr(22);
        return last;
    }

    bool TypeIntoDialog(const std::string& title, const std::string& text) {
        const std::string dialog = FindWindow(X(), title, 10);
        if (dialog.empty()) return false;
        return XDo(X(), {"windowfocus", "--sync", dialog}) && XDo(X(), {"key", "ctrl+a"}) &&
               XDo(X(), {"type", "--delay", "5", text}) && XDo(X(), {"key", "Return"});
    }

    static XServer* s_pServers[2];
    static TempDir* s_pPair;
    static bool s_bPair;
    static std::string s_problem;
    TempDir m_work;
    int m_left = 0, m_top = 0;
};

XServer* EditorWindowTest::s_pServers[2] = {nullptr, nullptr};
TempDir* EditorWindowTest::s_pPair = nullptr;
bool EditorWindowTest::s_bPair = false;
std::string EditorWindowTest::s_problem;

// The whole session of a user: the window opens with the pair and shows what the library draws;
// a preset from the settings menu; Align; a waypoint dragged in the strip changes the path; the
// Aligned take saved and checked as the command line's output is.
TEST_P(EditorWindowTest, AlignsEditsAndSavesLikeAUser) {
    const std::string guide = s_pPair->path() + "/guide.wav", dub = s_pPair->path() + "/dub.wav";
    std::unique_ptr<EditorProcess> editor = Start({guide, dub});
    ASSERT_GE(editor->WaitFor("dubsmith-editor: ready", 120), 0) << editor->Trace();
    ASSERT_GE(editor->WaitFor("state 5", 1), 0) << editor->Trace();
    EXPECT_GE(editor->WaitFor("playback unavailable: audio output is switched off", 1), 0) << editor->Trace();

    // The window shows exactly the headless rendering of the same state.
    ASSERT_TRUE(Snapshot(*editor, m_left, m_top)) << editor->Trace();
    {
        GError* error = nullptr;
        GdkPixbuf* headless = gdk_pixbuf_new_from_file((m_work.path() + "/headless.png").c_str(), &error);
        ASSERT_NE(headless, nullptr) << (error ? error->message : "");
        GdkPixbuf* screen = Grab(X(), m_left, m_top, 625, 350);
        ASSERT_NE(screen, nullptr);
        std::string where;
        const long differing = DifferingPixels(headless, screen, 2, &where);
        EXPECT_EQ(differing, 0) << "the window should show the library's drawing; they differ in " << where;
        if (differing != 0)
            gdk_pixbuf_save(screen, (m_work.path() + "/../window-differs.png").c_str(), "png", nullptr, nullptr);
        g_object_unref(screen);
        g_object_unref(headless);
    }

    // The settings menu: the first advanced preset.
    int mark = int(editor->Lines().size());
    ASSERT_TRUE(Click(kSettingsX, kSettingsY));
    ASSERT_GE(editor->WaitFor("settings menu shown", 10, mark), 0) << editor->Trace();
    ASSERT_TRUE(XDo(X(), {"key", "Home", "Return"}));
    ASSERT_GE(editor->WaitFor("preset 6", 10, mark), 0) << editor->Trace();
    ASSERT_GE(editor->WaitFor("state 3", 5, mark), 0) << editor->Trace();
    // The settings file follows the change at once, not only when the window closes.
    const std::vector<uint8_t> early = dstest::ReadFileBytes(m_work.path() + "/config/dubsmith/preferences");
    EXPECT_NE(std::string(early.begin(), early.end()).find("Preset=6\n"), std::string::npos);
    SaveScreenshot("editor-before-align.png");

    // Align: the progress dialog closes, the path exists.
    mark = int(editor->Lines().size());
    ASSERT_TRUE(Click(kAlignX, kAlignY));
    ASSERT_GE(editor->WaitFor("state 4", 60, mark), 0) << editor->Trace();
    const std::string firstPath = LastPath(*editor);
    ASSERT_NE(firstPath, "none");

    // A waypoint made and dragged in the strip discards the path; aligning again gives another.
    mark = int(editor->Lines().size());
    ASSERT_TRUE(DragFromTo(X(), m_left + 200, m_top + kWaypointStripY, m_left + 240, m_top + kWaypointStripY));
    ASSERT_GE(editor->WaitFor("state 3", 10, mark), 0) << editor->Trace();
    ASSERT_TRUE(Click(kAlignX, kAlignY));
    ASSERT_GE(editor->WaitFor("state 4", 60, mark), 0) << editor->Trace();
    const std::string secondPath = LastPath(*editor);
    EXPECT_NE(secondPath, firstPath);
    SaveScreenshot("editor-after-align.png");

    // Ctrl+S: the Aligned take, rendered and written.
    const std::string out = m_work.path() + "/aligned.wav";
    mark = int(editor->Lines().size());
    const std::string window = FindWindow(X(), "^Dubsmith Pro$", 10);
    ASSERT_TRUE(XDo(X(), {"windowfocus", "--sync", window}) && XDo(X(), {"key", "ctrl+s"}));
    ASSERT_GE(editor->WaitFor("save dialog shown", 10, mark), 0) << editor->Trace();
    ASSERT_TRUE(TypeIntoDialog("^Save the Aligned take$", out));
    ASSERT_GE(editor->WaitFor("saved " + out, 60, mark), 0) << editor->Trace();

    e2e::WavFacts facts, guideFacts;
    ASSERT_TRUE(e2e::ReadFacts(out, facts));
    ASSERT_TRUE(e2e::ReadFacts(guide, guideFacts));
    EXPECT_EQ(facts.rate, 48000);
    EXPECT_EQ(facts.channels, 1);
    EXPECT_EQ(facts.bits, 24);
    EXPECT_GE(facts.samples, guideFacts.samples);
    const std::vector<double> g = e2e::Onsets(e2e::ReadChannel(guide, 0), 48000);
    const std::vector<double> o = e2e::Onsets(e2e::ReadChannel(out, 0), 48000);
    ASSERT_GE(g.size(), 3u);
    int close = 0;
    for (double e : e2e::OnsetErrors(g, o)) close += e <= 0.06 ? 1 : 0;
    EXPECT_GE(close, int(g.size()) - 1) << ::testing::PrintToString(g) << " / " << ::testing::PrintToString(o);

    // Picking files in the choosers leaves no GTK warning.
    EXPECT_EQ(editor->Trace().find("Gtk-CRITICAL"), std::string::npos) << editor->Trace();
    // Closing the window keeps the preset and removes every temporary file.
    EXPECT_EQ(editor->Close(), 0) << editor->Trace();
    const std::vector<uint8_t> prefs = dstest::ReadFileBytes(m_work.path() + "/config/dubsmith/preferences");
    EXPECT_NE(std::string(prefs.begin(), prefs.end()).find("Preset=6\n"), std::string::npos);
    EXPECT_EQ(e2e::Entries(m_work.path() + "/tmp"), std::vector<std::string>{}) << "temporary files left";
}

// Cancel in the progress dialog of a render: nothing is saved and nothing is left behind.  The
// test switch holds the render at its first cancel check, with the panel up, until Cancel is
// pressed: one click, whatever the machine's speed.
TEST_P(EditorWindowTest, CancelDuringARenderLeavesNoFile) {
    const std::string guide = s_pPair->path() + "/guide.wav", dub = s_pPair->path() + "/dub.wav";
    std::unique_ptr<EditorProcess> editor = Start({guide, dub}, {"DUBSMITH_EDITOR_HOLD_PROGRESS=1"});
    // The Dub capture renders at once: its first panel is held too, and cancelled here.
    int mark = 0;
    ASSERT_GE(editor->WaitFor("progress held until cancel", 120, mark), 0) << editor->Trace();
    ASSERT_TRUE(PressCancel(*editor, mark)) << editor->Trace();
    ASSERT_GE(editor->WaitFor("dubsmith-editor: ready", 120), 0) << editor->Trace();
    ASSERT_TRUE(Snapshot(*editor, m_left, m_top)) << editor->Trace();

    const std::string out = m_work.path() + "/out/aligned.wav";
    dstest::RunCommand({"mkdir", "-p", m_work.path() + "/out"});
    mark = int(editor->Lines().size());
    const std::string window = FindWindow(X(), "^Dubsmith Pro$", 10);
    ASSERT_TRUE(XDo(X(), {"windowfocus", "--sync", window}) && XDo(X(), {"key", "ctrl+s"}));
    ASSERT_GE(editor->WaitFor("save dialog shown", 10, mark), 0) << editor->Trace();
    ASSERT_TRUE(TypeIntoDialog("^Save the Aligned take$", out));
    ASSERT_GE(editor->WaitFor("progress held until cancel", 60, mark), 0) << editor->Trace();
    ASSERT_TRUE(PressCancel(*editor, mark)) << editor->Trace();
    ASSERT_GE(editor->WaitFor("progress cancel pressed", 10, mark), 0) << editor->Trace();
    ASSERT_GE(editor->WaitFor("save failed: not rendered", 60, mark), 0) << editor->Trace();
    EXPECT_LT(editor->WaitFor("saved ", 1, mark), 0);
    EXPECT_EQ(e2e::Entries(m_work.path() + "/out"), std::vector<std::string>{}) << "no output, no temporary file";
    EXPECT_EQ(editor->Close(), 0) << editor->Trace();
    EXPECT_EQ(e2e::Entries(m_work.path() + "/tmp"), std::vector<std::string>{}) << "temporary files left";
}

// A damaged preferences file: a warning, the defaults, and a window that works.
TEST_P(EditorWindowTest, ADamagedPreferencesFileIsIgnoredWithAWarning) {
    dstest::RunCommand({"mkdir", "-p", m_work.path() + "/config/dubsmith"});
    const std::string text = "Preset=2\n\x01\x02garbage\n";
    dstest::WriteFileBytes(m_work.path() + "/config/dubsmith/preferences", std::vector<uint8_t>(text.begin(), text.end()));
    std::unique_ptr<EditorProcess> editor = Start({});
    ASSERT_GE(editor->WaitFor("dubsmith-editor: ready", 60), 0) << editor->Trace();
    EXPECT_GE(editor->WaitFor("warning: the preferences file", 1), 0) << editor->Trace();
    EXPECT_GE(editor->WaitFor("preset 8", 1), 0) << editor->Trace();
    EXPECT_EQ(editor->Close(), 0) << editor->Trace();
}

// A file that cannot be opened is said in a modal alert; the Help button shows the about box with
// the version.  Both are dismissed with their button (Return).
TEST_P(EditorWindowTest, AlertsAndTheAboutBoxAreModalDialogs) {
    std::unique_ptr<EditorProcess> editor = Start({m_work.path() + "/missing.wav"});
    ASSERT_GE(editor->WaitFor("alert Dubsmith Pro", 60), 0) << editor->Trace();
    EXPECT_GE(editor->WaitFor("cannot open the Guide file", 1), 0) << editor->Trace();
    // The alert is modal; the start goes on only once it is dismissed (with the focus on it).
    const int shown = editor->WaitFor("alert shown, window ", 20);
    ASSERT_GE(shown, 0) << editor->Trace();
    const std::string line = editor->Lines()[size_t(shown)];
    const std::string alert = line.substr(line.find("window ") + 7);
    ASSERT_TRUE(XDo(X(), {"windowfocus", "--sync", alert}) && XDo(X(), {"key", "Return"}));
    ASSERT_GE(editor->WaitFor("dubsmith-editor: ready", 20), 0) << editor->Trace();

    int mark = int(editor->Lines().size());
    ASSERT_TRUE(Snapshot(*editor, m_left, m_top)) << editor->Trace();
    ASSERT_TRUE(Click(592, 263));  // Help
    const int about = editor->WaitFor("about Dubsmith Pro ", 10, mark);
    ASSERT_GE(about, 0) << editor->Trace();
    EXPECT_NE(editor->Lines()[size_t(about)].find(std::string("Dubsmith Pro ") + DS_VERSION_STRING + " ("),
              std::string::npos);
    const std::string box = FindWindow(X(), "^About$", 10);
    ASSERT_FALSE(box.empty());
    ASSERT_TRUE(XDo(X(), {"windowfocus", "--sync", box}) && XDo(X(), {"key", "Return"}));
    EXPECT_EQ(editor->Close(), 0) << editor->Trace();
}

// A preset chosen in the rendered state: the window shows what a full redraw shows (no stale
// Align or Lock), and Process renders again at once.
TEST_P(EditorWindowTest, APresetChangeRedrawsTheButtonsAndProcessRenders) {
    std::unique_ptr<EditorProcess> editor = Start({s_pPair->path() + "/guide.wav", s_pPair->path() + "/dub.wav"});
    ASSERT_GE(editor->WaitFor("dubsmith-editor: ready", 120), 0) << editor->Trace();
    ASSERT_GE(editor->WaitFor("state 5", 1), 0);
    ASSERT_TRUE(Snapshot(*editor, m_left, m_top)) << editor->Trace();
    int mark = int(editor->Lines().size());
    ASSERT_TRUE(Click(kSettingsX, kSettingsY));
    ASSERT_GE(editor->WaitFor("settings menu shown", 10, mark), 0) << editor->Trace();
    ASSERT_TRUE(XDo(X(), {"key", "Home", "Return"}));
    ASSERT_GE(editor->WaitFor("state 3", 10, mark), 0) << editor->Trace();
    EXPECT_EQ(WindowDiffersFromFullRedraw(*editor, "stale-buttons.png"), 0);
    mark = int(editor->Lines().size());
    ASSERT_TRUE(Click(kProcessX, kProcessY));
    EXPECT_GE(editor->WaitFor("state 5", 60, mark), 0) << editor->Trace();
    EXPECT_EQ(WindowDiffersFromFullRedraw(*editor, "after-process.png"), 0);
    EXPECT_EQ(editor->Close(), 0) << editor->Trace();
}

// A press on the preset's title held for most of a second and released where it was opens the
// menu and chooses nothing.
TEST_P(EditorWindowTest, ASlowClickOnThePresetChoosesNothing) {
    std::unique_ptr<EditorProcess> editor = Start({s_pPair->path() + "/guide.wav", s_pPair->path() + "/dub.wav"});
    ASSERT_GE(editor->WaitFor("dubsmith-editor: ready", 120), 0) << editor->Trace();
    ASSERT_TRUE(Snapshot(*editor, m_left, m_top)) << editor->Trace();
    const int mark = int(editor->Lines().size());
    ASSERT_TRUE(XDo(X(), {"mousemove", std::to_string(m_left + kSettingsX), std::to_string(m_top + kSettingsY), "sleep",
                          "0.05", "mousedown", "1", "sleep", "0.7", "mouseup", "1"}));
    ASSERT_GE(editor->WaitFor("settings menu shown", 10, mark), 0) << editor->Trace();
    ASSERT_TRUE(XDo(X(), {"sleep", "0.3", "key", "Escape"}));
    ASSERT_TRUE(Snapshot(*editor, m_left, m_top)) << editor->Trace();
    EXPECT_LT(editor->WaitFor("preset ", 0.5, mark), 0) << editor->Trace();
    EXPECT_LT(editor->WaitFor("state 3", 0.1, mark), 0) << "the path was discarded";
    EXPECT_EQ(editor->Close(), 0) << editor->Trace();
}

// Ctrl+Z and Ctrl+Shift+Z: a waypoint made in the strip, undone and redone.
TEST_P(EditorWindowTest, UndoAndRedoAWaypoint) {
    std::unique_ptr<EditorProcess> editor = Start({s_pPair->path() + "/guide.wav", s_pPair->path() + "/dub.wav"});
    ASSERT_GE(editor->WaitFor("dubsmith-editor: ready", 120), 0) << editor->Trace();
    ASSERT_TRUE(Snapshot(*editor, m_left, m_top)) << editor->Trace();
    int mark = int(editor->Lines().size());
    ASSERT_TRUE(Click(200, kWaypointStripY));
    ASSERT_GE(editor->WaitFor("marks 1 0", 10, mark), 0) << editor->Trace();
    mark = int(editor->Lines().size());
    ASSERT_TRUE(Key("ctrl+z"));
    ASSERT_GE(editor->WaitFor("marks 0 0", 10, mark), 0) << editor->Trace();
    mark = int(editor->Lines().size());
    ASSERT_TRUE(Key("ctrl+shift+z"));
    ASSERT_GE(editor->WaitFor("marks 1 0", 10, mark), 0) << editor->Trace();
    // The mode change that removes the marks is undone with them.
    mark = int(editor->Lines().size());
    ASSERT_TRUE(Click(kBasicX, kBasicY));
    ASSERT_GE(editor->WaitFor("marks 0 0", 10, mark), 0) << editor->Trace();
    ASSERT_TRUE(Key("ctrl+z"));
    ASSERT_GE(editor->WaitFor("marks 1 0", 10, mark), 0) << editor->Trace();
    EXPECT_EQ(editor->Close(), 0) << editor->Trace();
}

// Ctrl+wheel and the + and - keys zoom keeping the Guide time under the pointer (to a pixel).
TEST_P(EditorWindowTest, WheelAndKeysZoomAtThePointer) {
    std::unique_ptr<EditorProcess> editor = Start({s_pPair->path() + "/guide.wav", s_pPair->path() + "/dub.wav"});
    ASSERT_GE(editor->WaitFor("dubsmith-editor: ready", 120), 0) << editor->Trace();
    ASSERT_TRUE(Snapshot(*editor, m_left, m_top)) << editor->Trace();
    ASSERT_TRUE(XDo(X(), {"mousemove", "--sync", std::to_string(m_left + 420), std::to_string(m_top + 60)}));
    std::vector<std::vector<double>> seen;  // span, start, pointer time
    for (const std::vector<std::string>& action :
         std::vector<std::vector<std::string>>{{"keydown", "ctrl", "click", "4", "keyup", "ctrl"},
                                               {"keydown", "ctrl", "click", "4", "keyup", "ctrl"},
                                               {"key", "plus"},
                                               {"keydown", "ctrl", "click", "5", "keyup", "ctrl"},
                                               {"key", "minus"}}) {
        const int mark = int(editor->Lines().size());
        ASSERT_TRUE(XDo(X(), action));
        ASSERT_GE(editor->WaitFor("zoom span ", 10, mark), 0) << editor->Trace();
        seen.push_back(Numbers(*editor, "zoom span ", mark));
        ASSERT_EQ(seen.back().size(), 3u);
    }
    for (size_t i = 1; i < seen.size(); ++i) {
        EXPECT_NE(seen[i][0], seen[i - 1][0]) << "the span changes";
        // One pixel of the wider of the two spans (frames per pixel = span x 100 / 530).
        const double pixel = std::max(seen[i][0], seen[i - 1][0]) * 100.0 / 530.0;
        EXPECT_NEAR(seen[i][2], seen[i - 1][2], pixel + 1e-6) << "zoom " << i;
    }
    // The wheel alone scrolls.
    const int mark = int(editor->Lines().size());
    ASSERT_TRUE(XDo(X(), {"click", "5"}));
    ASSERT_GE(editor->WaitFor("scroll span ", 10, mark), 0) << editor->Trace();
    EXPECT_EQ(editor->Close(), 0) << editor->Trace();
}

// A 4-minute pair opens whole (zoomed to fit), and F fits it again after a zoom.
TEST_P(EditorWindowTest, ZoomToFitShowsAFourMinutePair) {
    const std::string guide = m_work.path() + "/long-guide.wav", dub = m_work.path() + "/long-dub.wav";
    // Four minutes of the Guide's phrase, and a Dub of the same a little later.
    e2e::WavFacts facts;
    ASSERT_TRUE(e2e::ReadFacts(s_pPair->path() + "/guide.wav", facts));
    const int repeats = int(std::ceil(240.0 / (double(facts.samples) / facts.rate)));
    std::vector<std::string> g = {"sox", "-R"}, d = {"sox", "-R"};  // -R: the same dither every run
    for (int i = 0; i < repeats; ++i) {
        g.push_back(s_pPair->path() + "/guide.wav");
        d.push_back(s_pPair->path() + "/guide.wav");
    }
    g.insert(g.end(), {guide, "rate", "16000"});
    d.insert(d.end(), {dub, "rate", "16000", "pad", "0.4", "0"});
    ASSERT_EQ(dstest::RunCommand(g).status, 0);
    ASSERT_EQ(dstest::RunCommand(d).status, 0);
    // The Dub capture's render (minutes for such a pair) is held at its start and cancelled: the
    // pair is shown without a path.
    std::unique_ptr<EditorProcess> editor = Start({guide, dub}, {"DUBSMITH_EDITOR_HOLD_PROGRESS=1"});
    ASSERT_GE(editor->WaitFor("progress held until cancel", 30), 0) << editor->Trace();
    ASSERT_TRUE(PressCancel(*editor, 0)) << editor->Trace();
    ASSERT_GE(editor->WaitFor("dubsmith-editor: ready", 60), 0) << editor->Trace();
    ASSERT_GE(editor->WaitFor("dub captured", 0), 0) << editor->Trace();
    ASSERT_TRUE(Snapshot(*editor, m_left, m_top)) << editor->Trace();
    ASSERT_TRUE(XDo(X(), {"mousemove", "--sync", std::to_string(m_left + 300), std::to_string(m_top + 60)}));
    int mark = int(editor->Lines().size());
    ASSERT_TRUE(XDo(X(), {"keydown", "ctrl", "click", "4", "keyup", "ctrl"}));
    ASSERT_GE(editor->WaitFor("zoom span ", 10, mark), 0) << editor->Trace();
    mark = int(editor->Lines().size());
    ASSERT_TRUE(Key("f"));
    ASSERT_GE(editor->WaitFor("fit span ", 10, mark), 0) << editor->Trace();
    const std::vector<double> fit = Numbers(*editor, "fit span ", mark);
    ASSERT_EQ(fit.size(), 3u);
    EXPECT_GT(fit[0], 240.0) << "the whole pair is shown";
    EXPECT_EQ(editor->Close(), 0) << editor->Trace();
}

// The play cursor moves during a preview (a silent clock stands in for the device).
TEST_P(EditorWindowTest, ThePlayCursorMovesDuringAPreview) {
    std::unique_ptr<EditorProcess> editor =
        Start({s_pPair->path() + "/guide.wav", s_pPair->path() + "/dub.wav"}, {"DUBSMITH_AUDIO=clock"});
    ASSERT_GE(editor->WaitFor("dubsmith-editor: ready", 120), 0) << editor->Trace();
    ASSERT_GE(editor->WaitFor("playback through a silent clock", 1), 0) << editor->Trace();
    const int mark = int(editor->Lines().size());
    ASSERT_TRUE(Key("space"));
    const int first = editor->WaitFor("play cursor ", 10, mark);
    ASSERT_GE(first, 0) << editor->Trace();
    std::vector<double> positions;
    for (int i = first; i >= 0 && positions.size() < 4; i = editor->WaitFor("play cursor ", 10, i + 1)) {
        const std::string line = editor->Lines()[size_t(i)];
        positions.push_back(std::atof(line.substr(line.find("cursor ") + 7).c_str()));
    }
    ASSERT_GE(positions.size(), 2u) << editor->Trace();
    EXPECT_GT(positions.back(), positions.front()) << "the cursor moves on";
    ASSERT_TRUE(Key("space"));
    EXPECT_GE(editor->WaitFor("preview ended", 10, mark), 0) << editor->Trace();
    EXPECT_EQ(editor->Close(), 0) << editor->Trace();
}

// A rendered take is saved as it is: no second render.
TEST_P(EditorWindowTest, SavingARenderedTakeDoesNotRenderAgain) {
    std::unique_ptr<EditorProcess> editor = Start({s_pPair->path() + "/guide.wav", s_pPair->path() + "/dub.wav"});
    ASSERT_GE(editor->WaitFor("dubsmith-editor: ready", 120), 0) << editor->Trace();
    ASSERT_GE(editor->WaitFor("state 5", 1), 0);
    const std::string out = m_work.path() + "/aligned.wav";
    const int mark = int(editor->Lines().size());
    ASSERT_TRUE(Key("ctrl+s"));
    ASSERT_GE(editor->WaitFor("save dialog shown", 10, mark), 0) << editor->Trace();
    ASSERT_TRUE(TypeIntoDialog("^Save the Aligned take$", out));
    ASSERT_GE(editor->WaitFor("saved " + out, 60, mark), 0) << editor->Trace();
    EXPECT_GE(editor->WaitFor("save without a render", 0, mark), 0) << editor->Trace();
    EXPECT_LT(editor->WaitFor("progress shown", 0, mark), 0) << "a render ran again";
    EXPECT_EQ(editor->Close(), 0) << editor->Trace();
}

// With no files Align and Process do nothing (they are disabled, and say why).
TEST_P(EditorWindowTest, WithNoFilesAlignAndProcessDoNothing) {
    std::unique_ptr<EditorProcess> editor = Start({});
    ASSERT_GE(editor->WaitFor("dubsmith-editor: ready", 60), 0) << editor->Trace();
    ASSERT_TRUE(Snapshot(*editor, m_left, m_top)) << editor->Trace();
    const int mark = int(editor->Lines().size());
    ASSERT_TRUE(Click(kAlignX, kAlignY));
    ASSERT_TRUE(Click(kProcessX, kProcessY));
    ASSERT_TRUE(Snapshot(*editor, m_left, m_top)) << editor->Trace();
    EXPECT_LT(editor->WaitFor("alert ", 0.5, mark), 0) << editor->Trace();
    EXPECT_LT(editor->WaitFor("progress shown", 0, mark), 0) << editor->Trace();
    EXPECT_EQ(editor->Close(), 0) << editor->Trace();
}

// The window made larger draws the editor larger, and a click lands on the same control.
TEST_P(EditorWindowTest, ALargerWindowDrawsALargerEditorThatHitsTheSameControls) {
    std::unique_ptr<EditorProcess> editor = Start({s_pPair->path() + "/guide.wav", s_pPair->path() + "/dub.wav"});
    ASSERT_GE(editor->WaitFor("dubsmith-editor: ready", 120), 0) << editor->Trace();
    ASSERT_TRUE(Snapshot(*editor, m_left, m_top)) << editor->Trace();
    const std::string window = FindWindow(X(), "^Dubsmith Pro$", 10);
    int mark = int(editor->Lines().size());
    ASSERT_TRUE(XDo(X(), {"windowsize", "--sync", window, "960", "740"}));
    const int at = editor->WaitFor("scale 1.5", 10, mark);
    ASSERT_GE(at, 0) << editor->Trace();
    const double scale = std::atof(editor->Lines()[size_t(at)].substr(editor->Lines()[size_t(at)].find("scale ") + 6).c_str());
    ASSERT_TRUE(Snapshot(*editor, m_left, m_top)) << editor->Trace();
    SaveScreenshot("editor-scaled.png");
    mark = int(editor->Lines().size());
    ASSERT_TRUE(ClickAt(X(), m_left + int(592 * scale), m_top + int(263 * scale)));  // Help
    ASSERT_GE(editor->WaitFor("about Dubsmith Pro ", 10, mark), 0) << editor->Trace();
    const std::string box = FindWindow(X(), "^About$", 10);
    ASSERT_FALSE(box.empty());
    ASSERT_TRUE(XDo(X(), {"windowfocus", "--sync", box}) && XDo(X(), {"key", "Return"}));
    EXPECT_EQ(editor->Close(), 0) << editor->Trace();
}

// Both takes opened through the file choosers (Ctrl+O, Ctrl+D): no GTK warning on a pick, and the
// Capture buttons work once a take is open.
TEST_P(EditorWindowTest, TakesOpenThroughTheChoosersWithoutWarnings) {
    std::unique_ptr<EditorProcess> editor = Start({});
    ASSERT_GE(editor->WaitFor("dubsmith-editor: ready", 60), 0) << editor->Trace();
    int mark = int(editor->Lines().size());
    ASSERT_TRUE(Key("ctrl+o"));
    ASSERT_TRUE(TypeIntoDialog("^Open the Guide$", s_pPair->path() + "/guide.wav"));
    ASSERT_GE(editor->WaitFor("guide captured", 30, mark), 0) << editor->Trace();
    mark = int(editor->Lines().size());
    ASSERT_TRUE(Key("ctrl+d"));
    ASSERT_TRUE(TypeIntoDialog("^Open the Dub$", s_pPair->path() + "/dub.wav"));
    ASSERT_GE(editor->WaitFor("dub captured", 60, mark), 0) << editor->Trace();
    ASSERT_GE(editor->WaitFor("state 5", 60, mark), 0) << editor->Trace();
    EXPECT_EQ(editor->Trace().find("Gtk-CRITICAL"), std::string::npos) << editor->Trace();
    EXPECT_EQ(editor->Close(), 0) << editor->Trace();
}

// A selection edge dragged in the graph shows in the from/to fields at once, and Capture then
// keeps that selection (the graph and the fields never disagree).
TEST_P(EditorWindowTest, ASelectionDraggedInTheGraphShowsInItsFields) {
    std::unique_ptr<EditorProcess> editor = Start({s_pPair->path() + "/guide.wav", s_pPair->path() + "/dub.wav"});
    ASSERT_GE(editor->WaitFor("dubsmith-editor: ready", 120), 0) << editor->Trace();
    ASSERT_TRUE(Snapshot(*editor, m_left, m_top)) << editor->Trace();
    int mark = int(editor->Lines().size());
    ASSERT_TRUE(Key("f"));
    ASSERT_GE(editor->WaitFor("fit span ", 10, mark), 0) << editor->Trace();
    const std::vector<double> fit = Numbers(*editor, "fit span ", mark);
    ASSERT_EQ(fit.size(), 3u);
    e2e::WavFacts guideFacts;
    ASSERT_TRUE(e2e::ReadFacts(s_pPair->path() + "/guide.wav", guideFacts));
    // The Guide selection's end: the file's end, a frame per 1/100 s on the time line.
    const double endFrame = std::floor(double(guideFacts.samples) / (guideFacts.rate / 100));
    const int x = 61 + int(std::lround((endFrame - fit[1]) / (fit[0] * 100.0 / 530.0)));
    mark = int(editor->Lines().size());
    ASSERT_TRUE(DragFromTo(X(), m_left + x, m_top + 60, m_left + x - 60, m_top + 60));
    const int at = editor->WaitFor("selection guide ", 10, mark);
    ASSERT_GE(at, 0) << editor->Trace();
    const std::vector<double> fields = Numbers(*editor, "selection guide ", mark);
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0], 0.0);
    EXPECT_LT(fields[1], double(guideFacts.samples) / guideFacts.rate - 0.5);
    // Capture (the Guide row's last button, above the editor's right edge) takes the selection
    // the fields show: the take is captured again and the fields stay as they are.
    mark = int(editor->Lines().size());
    ASSERT_TRUE(Click(632, -60));
    ASSERT_GE(editor->WaitFor("guide captured", 30, mark), 0) << editor->Trace();
    ASSERT_TRUE(Snapshot(*editor, m_left, m_top)) << editor->Trace();
    EXPECT_LT(editor->WaitFor("selection guide ", 0.2, mark), 0) << editor->Trace();
    EXPECT_EQ(editor->Close(), 0) << editor->Trace();
}

// A file dragged from another program onto the Dub row opens there as the Dub.
TEST_P(EditorWindowTest, AFileDroppedOnTheDubRowOpensAsTheDub) {
    std::unique_ptr<EditorProcess> editor = Start({s_pPair->path() + "/guide.wav"});
    ASSERT_GE(editor->WaitFor("dubsmith-editor: ready", 60), 0) << editor->Trace();
    ASSERT_TRUE(Snapshot(*editor, m_left, m_top)) << editor->Trace();
    const std::string ready = m_work.path() + "/drop-ready.txt";
    const pid_t source = ::fork();
    if (source == 0) {
        ::setenv("DISPLAY", X().Display().c_str(), 1);
        ::setenv("GDK_BACKEND", "x11", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        const std::string file = s_pPair->path() + "/dub.wav";
        ::execl(DS_DROP_SOURCE_BIN, DS_DROP_SOURCE_BIN, file.c_str(), ready.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(source, 0);
    int sx = -1, sy = -1;
    for (int i = 0; i < 400 && sx < 0; ++i) {
        const std::vector<uint8_t> bytes = dstest::ReadFileBytes(ready);
        std::istringstream in(std::string(bytes.begin(), bytes.end()));
        std::string word;
        if (in >> word >> sx >> sy && word == "ready") break;
        sx = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_GE(sx, 0) << "the drag source did not start";
    const int mark = int(editor->Lines().size());
    // Onto the Dub row's name field: above the editor, the second row.
    EXPECT_TRUE(DragFromTo(X(), sx, sy, m_left + 200, m_top - 22));
    const std::vector<uint8_t> notes = dstest::ReadFileBytes(ready);
    EXPECT_GE(editor->WaitFor("dropped on the Dub row: " + s_pPair->path() + "/dub.wav", 10, mark), 0)
        << editor->Trace() << "drag source: " << std::string(notes.begin(), notes.end());
    EXPECT_GE(editor->WaitFor("dub captured", 60, mark), 0) << editor->Trace();
    ::kill(source, SIGTERM);
    ::waitpid(source, nullptr, 0);
    EXPECT_EQ(editor->Close(), 0) << editor->Trace();
}

// The pointer's time over the graph: time code and seconds of the file of the panel under it.
TEST_P(EditorWindowTest, ThePointersTimeIsShownOverTheGraph) {
    std::unique_ptr<EditorProcess> editor = Start({s_pPair->path() + "/guide.wav", s_pPair->path() + "/dub.wav"});
    ASSERT_GE(editor->WaitFor("dubsmith-editor: ready", 120), 0) << editor->Trace();
    ASSERT_TRUE(Snapshot(*editor, m_left, m_top)) << editor->Trace();
    int mark = int(editor->Lines().size());
    ASSERT_TRUE(Key("f"));
    ASSERT_GE(editor->WaitFor("fit span ", 10, mark), 0) << editor->Trace();
    const std::vector<double> fit = Numbers(*editor, "fit span ", mark);
    ASSERT_EQ(fit.size(), 3u);
    const int x = 61 + 300;
    mark = int(editor->Lines().size());
    ASSERT_TRUE(XDo(X(), {"mousemove", "--sync", std::to_string(m_left + x), std::to_string(m_top + 60)}));
    const int at = editor->WaitFor("time Guide ", 10, mark);
    ASSERT_GE(at, 0) << editor->Trace();
    // The Guide file starts at time-line frame 0: the time is the frame under the pointer / 100.
    const double expected = (fit[1] + 300 * fit[0] * 100.0 / 530.0) / 100.0;
    const std::string line = editor->Lines()[size_t(at)];
    const double seconds = std::atof(line.substr(line.find("  ") + 2).c_str());
    EXPECT_NEAR(seconds, expected, 0.02) << line;
    char timecode[32];
    std::snprintf(timecode, sizeof timecode, "0:00:%02d:%02d", int(seconds), int((seconds - int(seconds)) * 25));
    EXPECT_NE(line.find(timecode), std::string::npos) << line;
    EXPECT_EQ(editor->Close(), 0) << editor->Trace();
}

INSTANTIATE_TEST_SUITE_P(Window, EditorWindowTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Openbox" : "Bare"; });

}  // namespace

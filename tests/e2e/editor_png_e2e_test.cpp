// `dubsmith align --editor-png` and `dubsmith view` end to end: the pictures are 625 x 350 PNG
// files, and for the same pair and path the two commands draw the same picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "common/test_support.h"
#include "e2e/e2e_support.h"

namespace {

using dstest::TempDir;

// Every test gets a fresh fixture object and so its own two folders, while the speech pair is
// shared by the whole suite and must not be changed. Outputs go to `work`; `tmp` is handed to the
// program as $TMPDIR, so anything found there after a run was left behind by it.
class EditorPngE2E : public e2e::SpeechPairSuite {
protected:
    static std::string Guide() { return GuideSource(); }
    static std::string Dub() { return DubSource(); }
    TempDir work;
    TempDir tmp;

};


// Width and height from a PNG file's header, or 0 x 0.
std::pair<uint32_t, uint32_t> PngSize(const std::string& path) {
    const std::vector<uint8_t> b = dstest::ReadFileBytes(path);
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The 24 bytes are the signature (8), the chunk length (4), "IHDR" (4), the width (4) and the
    // height (4). The size test comes first so that neither comparison reads past a short file.
    if (b.size() < 24 || std::memcmp(b.data(), signature, 8) != 0 || std::memcmp(b.data() + 12, "IHDR", 4) != 0)
        return {0, 0};
    // PNG stores numbers with the high byte first: 00 00 02 71 is 2 x 256 + 113 = 625.
    auto be32 = [&](size_t i) { return uint32_t(b[i]) << 24 | uint32_t(b[i + 1]) << 16 | uint32_t(b[i + 2]) << 8 | b[i + 3]; };
    return {be32(16), be32(20)};
}

}  // namespace

TEST_F(EditorPngE2E, AlignAndViewDrawTheSameEditorForTheSamePath) {
    const std::string out = work.file("out.wav"), path = work.file("path.txt");
    const std::string aligned = work.file("aligned.png"), viewed = work.file("viewed.png");
    // This run must come first, as it writes the path file that `view` reads below.
    auto r = e2e::RunDubsmith({"align", Guide(), Dub(), "-o", out, "--path-out", path, "--editor-png", aligned,
                               "--quiet"},
                              tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(PngSize(aligned), std::make_pair(625u, 350u));
    r = e2e::RunDubsmith({"view", Guide(), Dub(), "--path", path, "-o", viewed}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(PngSize(viewed), std::make_pair(625u, 350u));
    // Comparing whole files also catches differences outside the pixels, such as a time stamp or
    // file name stored in one picture.
    EXPECT_EQ(dstest::ReadFileBytes(aligned), dstest::ReadFileBytes(viewed));
    EXPECT_EQ(e2e::Entries(tmp.path()), std::vector<std::string>{});
    // Another zoom and scroll draw another picture, of the same size.
    const std::string zoomed = work.file("zoomed.png");
    r = e2e::RunDubsmith({"view", Guide(), Dub(), "--path", path, "-o", zoomed, "--zoom", "5", "--scroll", "1.5"},
                         tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(PngSize(zoomed), std::make_pair(625u, 350u));
    // The size is the same at any zoom, so only differing bytes show that the two options had an
    // effect.
    EXPECT_NE(dstest::ReadFileBytes(zoomed), dstest::ReadFileBytes(viewed));
}

// With marks: the waypoint and the protected block `align` used, drawn by `view` along its path,
// give the same picture; a --scroll past the end is said.
TEST_F(EditorPngE2E, ViewTakesTheMarksAlignTakes) {
    const std::string out = work.file("out.wav"), path = work.file("path.txt");
    const std::string aligned = work.file("aligned.png"), viewed = work.file("viewed.png"), plain = work.file("plain.png");
    // One list feeds both commands, so the marks cannot drift apart when they are edited.
    const std::vector<std::string> marks = {"--waypoint", "1.0:1.1", "--protect", "2.0:2.4"};
    std::vector<std::string> align = {"align", Guide(), Dub(), "-o", out, "--path-out", path, "--editor-png", aligned, "--quiet"};
    align.insert(align.end(), marks.begin(), marks.end());
    auto r = e2e::RunDubsmith(align, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> view = {"view", Guide(), Dub(), "--path", path, "-o", viewed};
    view.insert(view.end(), marks.begin(), marks.end());
    r = e2e::RunDubsmith(view, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dstest::ReadFileBytes(aligned), dstest::ReadFileBytes(viewed)) << "the same picture, marks and all";
    // This is the control picture: the same path without marks. Without it, the comparison above
    // would also pass if both commands ignored the marks.
    r = e2e::RunDubsmith({"view", Guide(), Dub(), "--path", path, "-o", plain}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(dstest::ReadFileBytes(plain), dstest::ReadFileBytes(viewed)) << "the marks show";
    // No --scroll was given, so the notice tested next must not appear here.
    EXPECT_EQ(r.err.find("past the end"), std::string::npos);

    // A scroll beyond the end is only a notice: the exit status stays 0, and the time is printed
    // with two decimals, 500 as 500.00.
    r = e2e::RunDubsmith({"view", Guide(), Dub(), "-o", plain, "--scroll", "500"}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("--scroll 500.00 lies past the end of the time line"), std::string::npos) << r.err;
    // The waypoint is well formed, and only the length of the recordings shows that 900 s is
    // outside, so the status is 1. The reversed block below is wrong on its face and gives 2.
    r = e2e::RunDubsmith({"view", Guide(), Dub(), "-o", plain, "--waypoint", "900:1"}, tmp.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("lies outside"), std::string::npos) << r.err;
    r = e2e::RunDubsmith({"view", Guide(), Dub(), "-o", plain, "--protect", "2:1"}, tmp.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(e2e::Entries(tmp.path()), std::vector<std::string>{});
}

// `view` renders no Aligned audio: it draws the Aligned trace from the path and shows the
// editor's buttons and help as a render leaves them.  The picture is the one `align --editor-png`
// draws after its render, byte for byte, for other rates, sample sizes, a stereo Dub and a Dub read
// through the sound-file library.
TEST_F(EditorPngE2E, ViewDrawsWhatAlignDrawsWithoutRendering) {
    struct Case {
        const char* name;
        int guideRate, guideBits, dubRate, dubBits, dubChannels;
        const char* dubName;
    } cases[] = {
        {"44.1 kHz, 16-bit Guide, stereo 24-bit Dub", 44100, 16, 44100, 24, 2, "dub.wav"},
        {"48 kHz, FLAC Dub", 48000, 24, 48000, 16, 1, "dub.flac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // `c` is a reference into the array, so &c - cases is the case's index: the files are
        // guide-0.wav and 0-dub.wav, then guide-1.wav and 1-dub.flac. A copy of the element would
        // break this.
        const std::string g = work.file(std::string("guide-") + std::to_string(&c - cases) + ".wav");
        const std::string d = work.file(std::to_string(&c - cases) + "-" + c.dubName);
        ASSERT_TRUE(e2e::Convert(Guide(), g, c.guideRate, c.guideBits, "signed-integer", 1));
        // sox picks the file format from the target's extension, so `dubName` alone makes the
        // second Dub a FLAC file.
        ASSERT_TRUE(e2e::Convert(Dub(), d, c.dubRate, c.dubBits, "signed-integer", c.dubChannels));
        // These names are the same in each round; the second case writes over the results of the
        // first.
        const std::string out = work.file("out.wav"), path = work.file("path.txt");
        const std::string aligned = work.file("aligned.png"), viewed = work.file("viewed.png");
        auto r = e2e::RunDubsmith({"align", g, d, "-o", out, "--path-out", path, "--editor-png", aligned, "--quiet"},
                                  tmp.path());
        ASSERT_EQ(r.status, 0) << r.err;
        r = e2e::RunDubsmith({"view", g, d, "--path", path, "-o", viewed}, tmp.path());
        ASSERT_EQ(r.status, 0) << r.err;
        // Exit status 0 still allows notices, so the error output is searched for the program's
        // message prefix as well.
        EXPECT_EQ(r.err.find("dubsmith:"), std::string::npos) << "no message: " << r.err;
        EXPECT_EQ(dstest::ReadFileBytes(aligned), dstest::ReadFileBytes(viewed));
        EXPECT_EQ(e2e::Entries(tmp.path()), std::vector<std::string>{});
    }
}

TEST_F(EditorPngE2E, ViewWithoutAPathDrawsBothSignals) {
    const std::string png = work.file("both.png");
    // With no --path there are only the two recordings to draw, so the test asks for success and
    // the picture's size and compares no content.
    const auto r = e2e::RunDubsmith({"view", Guide(), Dub(), "-o", png}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(PngSize(png), std::make_pair(625u, 350u));
}

TEST_F(EditorPngE2E, BadCommandLinesAndBadPathsAreRefusedWithoutAPicture) {
    // The cases that name this picture must be refused before it is created; it is looked for
    // after each of them.
    const std::string png = work.file("never.png");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    // Three ways a path file can be wrong: a line that is no number, a whole number too large for
    // the Dub, and no lines at all. Each stream below is a temporary that closes at the end of its
    // statement, so the text is on disk before the program runs.
    const std::string bad = work.file("bad-path.txt"), wide = work.file("wide-path.txt"),
                      empty = work.file("empty-path.txt");
    { std::ofstream(bad) << "1\n2\nthree\n"; }
    { std::ofstream(wide) << "1\n2\n999999\n"; }
    { std::ofstream(empty) << ""; }
    // Status 2 goes with a command line that is wrong in itself: a value out of range, a missing
    // file argument, or an output that would overwrite an input. Status 1 goes with a path file
    // that is unreadable or does not fit. Keep the two apart when adding cases, since scripts can
    // tell them apart only by this number.
    const std::vector<Case> cases = {
        {{"view", Guide(), Dub(), "-o", png, "--zoom", "11"}, 2, "--zoom must be a whole number from 0 to 10"},
        {{"view", Guide(), Dub(), "-o", png, "--scroll", "-1"}, 2, "--scroll must be a time in seconds"},
        {{"view", Guide(), "-o", png}, 2, "the Dub file is missing"},
        {{"view", Guide(), Dub()}, 2, "no output file"},
        {{"view", Guide(), Dub(), "-o", Guide()}, 2, "is one of the input files"},
        {{"view", Guide(), Dub(), "--path", bad, "-o", png}, 1, "line 3 is not a whole number"},
        {{"view", Guide(), Dub(), "--path", wide, "-o", png}, 1, "does not fit the Dub: entry 3"},
        {{"view", Guide(), Dub(), "--path", empty, "-o", png}, 1, "holds no entries"},
        {{"view", Guide(), Dub(), "--path", work.file("missing.txt"), "-o", png}, 1, "cannot read the warp path"},
        {{"align", Guide(), Dub(), "-o", work.file("o.wav"), "--editor-png", Dub()}, 2, "is one of the input files"},
    };
    for (const Case& c : cases) {
        const auto r = e2e::RunDubsmith(c.args, tmp.path());
        EXPECT_EQ(r.status, c.status) << c.message << "\n" << r.err;
        // The message may stand anywhere in the error output, so the text around it can change
        // without breaking the test.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(dstest::FileExists(png));
    }
    EXPECT_EQ(e2e::Entries(tmp.path()), std::vector<std::string>{});
}

// The program opens the drawing libraries only to draw, and before any work: with a damaged copy
// of them first on the library path, an align without a picture works, while an align with
// --editor-png and a view name the libraries and leave nothing behind.
TEST_F(EditorPngE2E, TheDrawingLibrariesAreOpenedOnlyToDrawAndBeforeAnyWork) {
    // The loader searches LD_LIBRARY_PATH before the system folders, so this text file is found
    // ahead of the real library of that name.
    TempDir libs;
    { std::ofstream(libs.file("libpangocairo-1.0.so.0")) << "not a library"; }
    // RunDubsmith can set only $TMPDIR, so this test calls RunCommand itself with both variables.
    const std::vector<std::string> env = {"TMPDIR=" + tmp.path(), "LD_LIBRARY_PATH=" + libs.path()};
    const std::string out = work.file("out.wav"), path = work.file("path.txt");
    // Success here shows that the program does not need the library to start; if it were linked to
    // it, the loader would stop the program before main. The run also writes the path file for the
    // `view` below.
    auto r = dstest::RunCommand({DUBSMITH_BIN, "align", Guide(), Dub(), "-o", out, "--path-out", path, "--quiet"}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(dstest::FileExists(out));

    const std::string out2 = work.file("out2.wav"), picture = work.file("editor.png");
    // The inputs are the ones that just worked, so the picture option is the only reason for this
    // run to fail.
    r = dstest::RunCommand({DUBSMITH_BIN, "align", Guide(), Dub(), "-o", out2, "--editor-png", picture, "--quiet"}, env);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("the drawing libraries could not be loaded"), std::string::npos) << r.err;
    r = dstest::RunCommand({DUBSMITH_BIN, "view", Guide(), Dub(), "--path", path, "-o", picture}, env);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("the drawing libraries could not be loaded"), std::string::npos) << r.err;
    // The folder holds only the first run's files. That out2.wav is absent shows the second align
    // gave up before leaving any audio, not merely before drawing. The expected names are in
    // sorted order, as Entries returns them.
    EXPECT_EQ(e2e::Entries(work.path()), (std::vector<std::string>{"out.wav", "path.txt"}));
    EXPECT_EQ(e2e::Entries(tmp.path()), std::vector<std::string>{});
}

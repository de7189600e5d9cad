// The program opens libsndfile and libsoxr only when a run needs them.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "e2e_support.h"

namespace {

using dstest::TempDir;

class AudioLibrariesE2E : public e2e::SpeechPairSuite {
protected:
    TempDir work;
    TempDir tmp;
};

}  // namespace

// With damaged copies of both libraries first on the library path, a pair of plain WAV files at a
// working rate aligns as ever; a run that needs a library (a FLAC Dub, a 16 kHz Guide resampled
// for its capture, `info` of a FLAC file) fails with the library named, writes nothing and leaves
// no temporary file.
TEST_F(AudioLibrariesE2E, TheLibrariesAreOpenedOnlyWhenARunNeedsThem) {
    const std::string guide = work.file("guide.wav"), dub = work.file("dub.wav");
    const std::string flacDub = work.file("dub.flac"), guide16k = work.file("guide16k.wav");
    ASSERT_TRUE(e2e::Convert(GuideSource(), guide, 48000, 24, "signed-integer", 1));
    ASSERT_TRUE(e2e::Convert(DubSource(), dub, 48000, 24, "signed-integer", 1));
    ASSERT_TRUE(e2e::Sox({dub, flacDub}));
    ASSERT_TRUE(e2e::Convert(GuideSource(), guide16k, 16000, 16, "signed-integer", 1));

    // Damaged copies: both in one folder, each alone in another.
    TempDir both, sndfileOnly, soxrOnly;
    for (const TempDir* dir : {&both, &sndfileOnly}) std::ofstream(dir->file("libsndfile.so.1")) << "not a library";
    for (const TempDir* dir : {&both, &soxrOnly}) std::ofstream(dir->file("libsoxr.so.0")) << "not a library";
    const auto env = [this](const TempDir& libs) {
        return std::vector<std::string>{"TMPDIR=" + tmp.path(), "LD_LIBRARY_PATH=" + libs.path()};
    };

    const std::string out = work.file("out.wav");
    auto r = dstest::RunCommand({DUBSMITH_BIN, "align", guide, dub, "-o", out, "--quiet"}, env(both));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(dstest::FileExists(out));

    struct Case {
        std::vector<std::string> args;
        const TempDir* damaged;
        std::string library;
    };
    const std::string other = work.file("other.wav");
    const Case cases[] = {
        {{DUBSMITH_BIN, "align", guide, flacDub, "-o", other, "--quiet"}, &sndfileOnly, "libsndfile.so.1"},
        {{DUBSMITH_BIN, "align", guide16k, dub, "-o", other, "--quiet"}, &soxrOnly, "libsoxr.so.0"},
        {{DUBSMITH_BIN, "info", flacDub}, &sndfileOnly, "libsndfile.so.1"},
    };
    for (const Case& c : cases) {
        std::string command;
        for (size_t i = 1; i < c.args.size(); ++i) command += (i > 1 ? " " : "") + c.args[i];
        SCOPED_TRACE(command);
        r = dstest::RunCommand(c.args, env(*c.damaged));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("the audio library " + c.library + " could not be loaded"), std::string::npos) << r.err;
        EXPECT_FALSE(dstest::FileExists(other));
    }
    EXPECT_EQ(e2e::Entries(tmp.path()), std::vector<std::string>{});
}

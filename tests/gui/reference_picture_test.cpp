// Reference pictures of the editor's main states, compared pixel by pixel with a small tolerance
// (font rasterisation may differ by a few levels between machines).
//
// When the look changes on purpose, regenerate them with
//   DS_UPDATE_REFERENCE=1 build/tests/gui/ds_gui_tests --gtest_filter='GuiReference.*'
// and commit tests/gui/reference/*.png.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gui_fixture.h"

using namespace guitest;

namespace {

std::string ReferencePath(const std::string& name) { return std::string(DS_SOURCE_DIR) + "/tests/gui/reference/" + name + ".png"; }

void CompareWithReference(const Picture& picture, const std::string& name) {
    const std::string path = ReferencePath(name);
    const char* update = std::getenv("DS_UPDATE_REFERENCE");
    if (update != nullptr && *update && *update != '0') {
        ASSERT_TRUE(picture.Save(path)) << path;
        return;
    }
    const Picture reference = Picture::Load(path);
    ASSERT_EQ(reference.width, picture.width) << "missing or resized reference " << path;
    ASSERT_EQ(reference.height, picture.height);
    // A pixel differs when a channel is off by more than 24 levels; at most 0.5 % may differ.
    int differing = 0;
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        const Rgb a = ToRgb(picture.pixels[i]), b = ToRgb(reference.pixels[i]);
        if (!Near(a, b, 24)) ++differing;
    }
    EXPECT_LE(differing, (int)picture.pixels.size() / 200) << name << ": " << differing << " pixels differ";
}

}  // namespace

TEST(GuiReference, EmptyEditor) {
    Editor e;
    CompareWithReference(e.Render(), "empty");
}

TEST(GuiReference, GuideOnly) {
    Editor e;
    e.CaptureGuide();
    CompareWithReference(e.Render(), "guide-only");
}

TEST(GuiReference, BothCaptured) {
    Editor e;
    // Without the render a Dub capture starts, both signals show and no Aligned trace.
    e.CaptureGuide();
    e.process().SetRenderOnDubCapture(false);
    e.CaptureDub();
    ASSERT_EQ(e.view().GetProcessState(), kStateAnalysed);
    CompareWithReference(e.Render(), "both-captured");
}

TEST(GuiReference, AlignedWithMarks) {
    Editor e;
    e.CaptureGuide();
    e.CaptureDub();
    CUpdateContext ctx = e.context();
    ASSERT_TRUE(e.view().AddProtectedBlock(&ctx, 300, 340));
    ASSERT_TRUE(e.view().AddWaypoint(&ctx, 140, 170));
    ASSERT_TRUE(e.view().AddPlayRange(&ctx, kGuideTrace, 40, 120));
    ASSERT_TRUE(e.view().AddPlayRange(&ctx, kDubTrace, 60, 160));
    // The marks discard the render; align again, as the host's render does.
    ASSERT_TRUE(e.harness().Render().rendered);
    ASSERT_EQ(e.view().GetProcessState(), kStateRendered);
    CompareWithReference(e.Render(), "aligned-with-marks");
}

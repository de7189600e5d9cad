// The editor's model as the process object uses it: selection-length checks, the settings mode
// and presets, the editing method, the path lock, and the preferences.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "host_harness.h"
#include "host/Preferences.h"
#include "gui/panels/AboutBox.h"

using namespace hosttest;

namespace {

// At 100 frames per second one frame is 480 samples at this rate, which is why short clips below
// are written as a frame count times 480.
constexpr int kRate = 48000;

// The length is in samples, not frames or seconds: Tone(48000) lasts one second, or 100 frames.
std::vector<double> Tone(int64_t samples) { return dstest::Sine(350.0, 0.2, kRate, samples); }

}  // namespace

TEST(HostEditor, SelectionLengthChecks) {
    struct Case {
        bool guide;
        double frames;
        bool passes;
        const char* message;
    };
    // Both limits are inclusive: 25 frames (0.25 s) and 30000 frames (300 s) pass. The 24.9 row
    // shows that a fractional length is not rounded up to the minimum. Rows that pass carry a null
    // message, which must not be compared.
    const Case cases[] = {
        {true, 24, false, "The selected Guide signal must be longer than 0.25 seconds."},
        {true, 25, true, nullptr},
        {true, 30000, true, nullptr},
        {true, 30001, false, "The selected Guide audio is too long. It must be shorter than 300 seconds (30000 frames)."},
        {false, 24, false, "The selected Dub signal must be longer than 0.25 seconds."},
        {false, 24.9, false, "The selected Dub signal must be longer than 0.25 seconds."},
        {false, 25, true, nullptr},
        {false, 30000, true, nullptr},
        {false, 30001, false, "The selected Dub audio is too long. It must be shorter than 300 seconds (30000 frames)."},
    };
    for (const Case& c : cases) {
        // A fresh harness for each row starts with no alerts, so the count of one below belongs to
        // this row alone.
        HostHarness h;
        // The selection starts at 100 so that its length differs from its end and from the
        // region's length. For 24 frames the region is 124 long and the selection runs from 100 to
        // 124; a check on the length or the end alone would see 124 and wrongly pass it.
        VAudioRegion region{0, c.frames + 100, 100, 100 + c.frames, 0};
        EXPECT_EQ(h.editor().CheckSelectedFilterRanges(c.guide, &region), c.passes) << c.frames;
        if (c.passes) {
            EXPECT_TRUE(h.alerts().alerts.empty());
        } else {
            // A fatal check, because the next line indexes the first alert.
            ASSERT_EQ(h.alerts().alerts.size(), 1u) << c.frames;
            EXPECT_EQ(h.alerts().alerts[0].message, c.message);
        }
    }
}

// Through the host: a 24-frame Guide is refused (2917); 25 frames pass and the 24-frame Dub is
// refused (2918).  The render fails and no Aligned audio exists.
TEST(HostEditor, TooShortSelectionsFailTheRender) {
    {
        HostHarness h;
        // 24 * 480 = 11520 samples, or 0.24 s, one frame below the minimum.
        h.Capture(true, {Tone(24 * 480)}, kRate);
        h.Capture(false, {Tone(48000)}, kRate);
        // The Dub is 100 frames long and raises no complaint of its own, so the single alert is
        // the one about the Guide.
        ASSERT_EQ(h.alerts().alerts.size(), 1u);
        EXPECT_EQ(h.alerts().alerts[0].message, "The selected Guide signal must be longer than 0.25 seconds.");
        EXPECT_EQ(h.editor().GetProcessState(), 3);
        // The harness fills the reply with a non-zero pattern before asking, so this zero was
        // written by the process and is not left over.
        EXPECT_EQ(h.Render().rendered, 0);
        // An empty name stands for no Aligned file; the buffer is pre-filled with 0x55, so the
        // terminator must have been stored by the query.
        EXPECT_EQ(h.AudioFiles().alignedFile[0], '\0');
    }
    {
        HostHarness h;
        // Exactly at the limit, so the Guide passes and the check gets as far as the Dub.
        h.Capture(true, {Tone(25 * 480)}, kRate);
        h.Capture(false, {Tone(24 * 480)}, kRate);
        ASSERT_FALSE(h.alerts().alerts.empty());
        EXPECT_EQ(h.alerts().alerts[0].message, "The selected Dub signal must be longer than 0.25 seconds.");
        EXPECT_EQ(h.editor().GetProcessState(), 3);
    }
}

// The marks are added while the editor is still in its advanced default, so that the switch to
// Basic has something to clear. The test then goes back and forth to check the preset mapping in
// both directions.
TEST(HostEditor, SettingsModeMapsThePresetAndClearsMarks) {
    HostHarness h;
    CUpdateContext ctx = h.context();
    h.Capture(true, {Tone(96000)}, kRate);
    h.Capture(false, {Tone(96000)}, kRate);
    ASSERT_TRUE(h.editor().AddWaypoint(&ctx, 20, 30));
    ASSERT_TRUE(h.editor().AddProtectedBlock(&ctx, 50, 70));
    EXPECT_EQ(h.editor().GetPreset(), 8);
    EXPECT_TRUE(h.editor().IsControlEnabled(EditorControl::AutoWaypoints));

    ASSERT_TRUE(h.Press(EditorControl::Basic));
    EXPECT_FALSE(h.editor().IsAdvanced());
    // The mapping pairs advanced 8 with basic 3; pressing Advanced further down turns 3 back into
    // 8.
    EXPECT_EQ(h.editor().GetPreset(), 3);
    EXPECT_EQ(h.process().GetWaypoints().GetCount(), 0);
    EXPECT_EQ(h.process().GetProtectedBlocks().GetCount(), 0);
    EXPECT_FALSE(h.editor().IsControlEnabled(EditorControl::AutoWaypoints));
    EXPECT_FALSE(h.editor().IsControlEnabled(EditorControl::ClearWaypoint));
    // The same call with the same range succeeded in advanced mode above, so the refusal comes
    // from the mode and not from the arguments.
    EXPECT_FALSE(h.editor().AddWaypoint(&ctx, 20, 30));
    EXPECT_EQ(h.editor().GetHelpTip(), "HelpTip413");
    // Pressing the mode button that is already down changes nothing and reports false, so a caller
    // can't take false to mean that the control is disabled.
    EXPECT_FALSE(h.Press(EditorControl::Basic)) << "already down";

    ASSERT_TRUE(h.Press(EditorControl::Advanced));
    EXPECT_EQ(h.editor().GetPreset(), 8);

    // Presets outside a mode's rows are kept by the mapping.
    h.editor().SetPreset(&ctx, 2);
    // The press succeeds, so Basic was not already down: setting a basic preset by number had not
    // switched the mode by itself. Preset 2 then passes through the mapping unchanged.
    ASSERT_TRUE(h.Press(EditorControl::Basic));
    EXPECT_EQ(h.editor().GetPreset(), 2);
    EXPECT_EQ(CDubsmithView::MapFromBasicToAdvanced(11), 11);
    EXPECT_EQ(CDubsmithView::MapFromAdvancedToBasic(0), 0);
    EXPECT_STREQ(CDubsmithView::GetPresetTitle(8), "Normal Flexibility");
}

// A warp path belongs to the settings it was computed with, so a changed preset must drop it, fall
// back to state 3 or lower and raise the update counter.
TEST(HostEditor, PresetOrMethodChangesDiscardTheWarpPath) {
    HostHarness h;
    CUpdateContext ctx = h.context();
    h.Capture(true, {Tone(96000)}, kRate);
    h.Capture(false, {Tone(96000)}, kRate);
    // Taken after both captures, because only the rise caused by the preset change is of interest.
    const int64_t counter = h.Counter();
    h.editor().SetPreset(&ctx, 9);
    EXPECT_EQ(h.editor().GetPreset(), 9);
    EXPECT_LE(h.editor().GetProcessState(), 3);
    EXPECT_FALSE(h.process().HasPath());
    // Compared as greater rather than as plus one, so the change may count more than once.
    EXPECT_GT(h.Counter(), counter);

    EXPECT_EQ(h.editor().GetEditingMethod(), kTimeModTimeDomain);
    ASSERT_TRUE(h.Press(EditorControl::TimeModFrequency));
    EXPECT_EQ(h.editor().GetEditingMethod(), kTimeModHarmonic);
    // The two method buttons behave like a radio pair: the one that is down refuses a second
    // press, and only the other one can change the method.
    EXPECT_FALSE(h.Press(EditorControl::TimeModFrequency));
    ASSERT_TRUE(h.Press(EditorControl::TimeMod));
    EXPECT_EQ(h.editor().GetEditingMethod(), kTimeModTimeDomain);
}

// Nothing is captured here, so there is no path to lock. The control has to be disabled, the press
// refused and the lock left off.
TEST(HostEditor, PathLockNeedsAWarpPath) {
    HostHarness h;
    EXPECT_FALSE(h.editor().IsControlEnabled(EditorControl::PathLock));
    EXPECT_FALSE(h.Press(EditorControl::PathLock));
    EXPECT_FALSE(h.editor().GetPathLock());
}

TEST(HostEditor, PlayModesSetThePreviewFlags) {
    HostHarness h;
    struct Case {
        EditorControl button;
        int aligned, dub, guide;
        const char* tip;
    };
    // Each row gives the flags for the Aligned, Dub and Guide signals in that order. PlayGuideDub,
    // for example, sets Dub and Guide and leaves Aligned at 0.
    const Case cases[] = {
        {EditorControl::PlayGuide, 0, 0, 1, "PlayGuideHelpTip"},
        {EditorControl::PlayDub, 0, 1, 0, "PlayDubHelpTip"},
        {EditorControl::PlayAlign, 1, 0, 0, "PlayAlignedHelpTip"},
        {EditorControl::PlayGuideDub, 0, 1, 1, "PlayGuideDubHelpTip"},
        {EditorControl::PlayDubAlign, 1, 1, 0, "PlayDubAlignHelpTip"},
        {EditorControl::PlayGuideAlign, 1, 0, 1, "PlayGuideAlignHelpTip"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(h.Press(c.button));
        // The reply is pre-filled with 0x33 bytes, so a flag that reads 0 was really cleared by
        // the process.
        paramPreviewAudioControls p = h.Preview();
        EXPECT_EQ(p.playAligned, c.aligned);
        EXPECT_EQ(p.playDub, c.dub);
        EXPECT_EQ(p.playGuide, c.guide);
        EXPECT_EQ(h.editor().GetHelpTip(), c.tip);
    }
    // While the host previews, a play button changes the mode without a tip.
    h.SetPreviewing(true);
    // The loop ended on PlayGuideAlign, whose tip must still be showing after this press even
    // though the mode moves on to PlayDub.
    ASSERT_TRUE(h.Press(EditorControl::PlayDub));
    EXPECT_EQ(h.editor().GetPlayMode(), kPlayDub);
    EXPECT_EQ(h.editor().GetHelpTip(), "PlayGuideAlignHelpTip");
}

TEST(HostEditor, ProcessButtonDoesNothingWhilePreviewing) {
    HostHarness h;
    // With the Guide alone Process is disabled: it could only fail.
    h.Capture(true, {Tone(48000)}, kRate);
    // The press is refused before any work starts, hence no alert either.
    EXPECT_FALSE(h.Press(EditorControl::Process));
    EXPECT_TRUE(h.alerts().alerts.empty());
    // With rendering on Dub capture switched off, the capture stops at the analysed state. That
    // leaves the render to the Process button, which is what the test is about.
    h.process().SetRenderOnDubCapture(false);
    CUpdateContext ctx = h.context();
    h.editor().SelectCaptureTarget(&ctx, false);
    h.Capture(false, {Tone(48000)}, kRate);
    ASSERT_EQ(h.editor().GetProcessState(), kStateAnalysed);
    h.SetPreviewing(true);
    // The press itself is accepted and returns true; only the state shows that it had no effect.
    // Testing the return value alone would miss a render.
    ASSERT_TRUE(h.Press(EditorControl::Process));
    EXPECT_EQ(h.editor().GetProcessState(), kStateAnalysed) << "no render while the host previews";
    h.SetPreviewing(false);
    ASSERT_TRUE(h.Press(EditorControl::Process));
    // Either outcome is accepted for these plain tones. What fails the test is an unrendered state
    // with no alert at all.
    EXPECT_TRUE(h.editor().GetProcessState() == kStateRendered || !h.alerts().alerts.empty())
        << "Process renders, or says why it cannot";
}

// The precision aligner runs from a basic preset as from an advanced one: the path is refined and
// the note says how the search was bounded.
TEST(HostEditor, RefineRunsFromBasicAndAdvancedPresets) {
    MemoryPreferenceStore store;
    // The store outlives both rounds of the loop. The first editor saves its preset and refine
    // setting when it closes and the second reads them at layout, so each round sets both values
    // explicitly.
    ScopedPreferenceStore scoped(&store);
    for (int preset : {2, 8}) {
        HostHarness h;
        CUpdateContext ctx = h.context();
        // Both settings go in before the captures, because changing either one afterwards would
        // discard the path that the test needs.
        h.editor().SetPreset(&ctx, preset);
        h.editor().SetRefine(&ctx, true);
        // The Dub bursts start later and last longer than the Guide's (0.5, 1.4 and 2.5 s against
        // 0.3, 1.0 and 1.9 s), so the path has a real time warp to follow. The differing seeds
        // keep the background noise from matching.
        h.Capture(true, {Bursts(kRate, 3.0, {{0.3, 0.4}, {1.0, 0.5}, {1.9, 0.6}}, 3)}, kRate);
        h.Capture(false, {Bursts(kRate, 3.5, {{0.5, 0.5}, {1.4, 0.6}, {2.5, 0.7}}, 5)}, kRate);
        ASSERT_TRUE(h.process().HasPath()) << preset;
        EXPECT_NE(h.process().GetRefineNote().find("global search at 10 ms"), std::string::npos)
            << preset << ": " << h.process().GetRefineNote();
    }
}

// The refinement setting: read from the preferences at layout, a change discards the path, and
// the setting is saved when the editor closes.
TEST(HostPreferences, RefineSettingIsReadAtLayoutDiscardsThePathAndIsSaved) {
    MemoryPreferenceStore store;
    store.values = {{"Refine", "1"}};
    {
        // The inner block makes the harness close, and so save, before the store is examined. The
        // harness is destroyed before the scoped store, so the store is still installed at that
        // moment.
        ScopedPreferenceStore scoped(&store);
        HostHarness h;
        EXPECT_TRUE(h.editor().GetRefine());
        EXPECT_TRUE(h.process().GetRefine());
        CUpdateContext ctx = h.context();
        // Switched off first so that the later switch to true is a real change, made while a path
        // exists.
        h.editor().SetRefine(&ctx, false);
        h.Capture(true, {Bursts(kRate, 3.0, {{0.3, 0.4}, {1.0, 0.5}, {1.9, 0.6}}, 3)}, kRate);
        h.Capture(false, {Bursts(kRate, 3.5, {{0.5, 0.5}, {1.4, 0.6}, {2.5, 0.7}}, 5)}, kRate);
        ASSERT_TRUE(h.process().HasPath());
        const int64_t counter = h.Counter();
        h.editor().SetRefine(&ctx, true);
        EXPECT_TRUE(h.process().GetRefine());
        EXPECT_FALSE(h.process().HasPath());
        EXPECT_LE(h.editor().GetProcessState(), 3);
        EXPECT_GT(h.Counter(), counter);
        // Ends on the opposite of the stored 1; otherwise the check after the block would also
        // pass if nothing had been saved.
        h.editor().SetRefine(&ctx, false);
    }
    EXPECT_EQ(store.values["Refine"], "0");
}

TEST(HostPreferences, ReadClampedOnLayoutAndSavedOnClose) {
    MemoryPreferenceStore store;
    // Each value is out of range or unreadable. Preset 0 rises to 1, TimeMod 7 drops to 1, Zoom
    // 250 drops to 10, and the text x reads as 0, which for Preview is a valid mode and not the
    // default of 3.
    store.values = {{"Preset", "0"}, {"TimeMod", "7"}, {"Preview", "x"}, {"Zoom", "250"}};
    {
        ScopedPreferenceStore scoped(&store);
        HostHarness h;  // lays the editor out, which reads the preferences
        EXPECT_EQ(h.editor().GetPreset(), 1);
        // The mode follows the preset at layout: preset 1 is a basic one, so the editor opens in
        // basic mode although its default is advanced.
        EXPECT_FALSE(h.editor().IsAdvanced());
        EXPECT_EQ(h.editor().GetEditingMethod(), 1);
        EXPECT_EQ(h.editor().GetPlayMode(), 0);
        EXPECT_EQ(h.editor().GetGraph().GetTimeRange(), 10);
        CUpdateContext ctx = h.context();
        h.editor().SetPreset(&ctx, 4);
        ASSERT_TRUE(h.Press(EditorControl::PlayDubAlign));
    }
    EXPECT_EQ(store.values["Preset"], "4");
    // Neither TimeMod nor Zoom was touched in the editor, yet closing writes back the clamped
    // values in place of 7 and 250.
    EXPECT_EQ(store.values["TimeMod"], "1");
    EXPECT_EQ(store.values["Preview"], "5");
    EXPECT_EQ(store.values["Zoom"], "10");
}

TEST(HostPreferences, WithoutAStoreNothingIsReadOrWritten) {
    // A precondition: a store left installed by an earlier test would supply its own values, and
    // the defaults below would prove nothing.
    ASSERT_EQ(AppPreference.GetStore(), nullptr);
    HostHarness h;
    EXPECT_EQ(h.editor().GetPreset(), 8);
    EXPECT_TRUE(h.editor().IsAdvanced());
    EXPECT_EQ(h.editor().GetEditingMethod(), 0);
    EXPECT_EQ(h.editor().GetPlayMode(), 3);
    EXPECT_EQ(h.editor().GetGraph().GetTimeRange(), 7);
}

// The refinement pass's key: off when missing, unreadable or out of range below; stored as 0 / 1.
TEST(HostPreferences, RefineIsOffByDefaultClampedAndStoredAsAnInteger) {
    MemoryPreferenceStore store;
    ScopedPreferenceStore scoped(&store);
    EXPECT_FALSE(AppPreference.GetRefine());
    // Text that is not a number reads as 0, -4 is raised to 0 and 7 is lowered to 1, so the result
    // is on for 1 or more and off otherwise.
    for (const auto& [stored, on] : std::vector<std::pair<std::string, bool>>{{"x", false}, {"-4", false}, {"0", false},
                                                                           {"1", true}, {"7", true}}) {
        store.values["Refine"] = stored;
        EXPECT_EQ(AppPreference.GetRefine(), on) << stored;
    }
    AppPreference.SaveRefine(false);
    EXPECT_EQ(store.values["Refine"], "0");
    AppPreference.SaveRefine(true);
    EXPECT_EQ(store.values["Refine"], "1");
}

TEST(HostPreferences, FileStoreWritesAtomicallyAndReadsBack) {
    dstest::TempDir dir;
    // The test never makes the folder sub, so saving has to cope with a missing parent folder.
    const std::string path = dir.file("sub/preferences");
    {
        FilePreferenceStore store = FilePreferenceStore::AtPath(path);
        EXPECT_FALSE(store.Get("Preset").has_value());
        store.Set("Preset", "9");
        store.Set("Zoom", "3");
    }
    // A second store on the same path has to take its values from disk, not from the memory of the
    // first.
    FilePreferenceStore again = FilePreferenceStore::AtPath(path);
    EXPECT_EQ(again.Get("Preset").value_or(""), "9");
    EXPECT_EQ(again.Get("Zoom").value_or(""), "3");
    std::vector<uint8_t> bytes = dstest::ReadFileBytes(path);
    // The exact bytes fix the format: one KEY=VALUE per line, no spaces or header, and a newline
    // after the last line too.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "Preset=9\nZoom=3\n");
}

TEST(HostPreferences, AnEditorThatWasNeverLaidOutSavesNothing) {
    MemoryPreferenceStore store;
    store.values = {{"Preset", "2"}};
    ScopedPreferenceStore scoped(&store);
    {
        // The view is built directly because the harness would lay it out. Without a layout the
        // preferences were never read, so saving on destruction would overwrite the user's values
        // with defaults the user never chose.
        DubsmithBundle bundle;
        DubsmithPro_View view(&bundle, CGRectMake(0, 0, 625, 350));
    }
    // The count catches extra keys, such as Zoom or Preview, that a save would have added.
    EXPECT_EQ(store.values.size(), 1u);
    EXPECT_EQ(store.values["Preset"], "2");
}

TEST(HostPreferences, FileStoreMissingFileGivesTheDefaults) {
    dstest::TempDir dir;
    FilePreferenceStore store = FilePreferenceStore::AtPath(dir.file("none/preferences"));
    // A missing file is the normal first run and not a load problem, unlike the damaged files in
    // the next test.
    EXPECT_TRUE(store.GetLoadProblem().empty());
    ScopedPreferenceStore scoped(&store);
    HostHarness h;
    EXPECT_EQ(h.editor().GetPreset(), 8);
    EXPECT_EQ(h.editor().GetEditingMethod(), 0);
    EXPECT_EQ(h.editor().GetPlayMode(), 3);
    EXPECT_EQ(h.editor().GetGraph().GetTimeRange(), 7);
}

TEST(HostPreferences, FileStoreIgnoresADamagedFileAsAWhole) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* problem;
    };
    // Problem lines are counted from 1. The binary row passes its length, 9 bytes of text plus 4
    // more, because a string built from the bare literal would stop at the zero byte.
    const Case cases[] = {
        {"no separator", "Preset=9\nZoom 3\n", "line 2 is not KEY=VALUE"},
        {"no key", "=9\n", "line 1 is not KEY=VALUE"},
        {"binary", std::string("Preset=9\n\x01\x02\x00\xff", 13), "line 2 is not KEY=VALUE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dstest::TempDir dir;
        const std::string path = dir.file("preferences");
        dstest::WriteFileBytes(path, std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
        FilePreferenceStore store = FilePreferenceStore::AtPath(path);
        EXPECT_EQ(store.GetLoadProblem(), c.problem);
        EXPECT_FALSE(store.Get("Preset").has_value());  // the good line before the damage is ignored too
        ScopedPreferenceStore scoped(&store);
        HostHarness h;
        // The result is the default 8 and not the 9 found on the first line of two of the files.
        EXPECT_EQ(h.editor().GetPreset(), 8);
    }
}

TEST(HostPreferences, FileStoreReportsAFileThatCannotBeRead) {
    dstest::TempDir dir;
    const std::string folder = dir.file("preferences");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    FilePreferenceStore store = FilePreferenceStore::AtPath(folder);
    // The path exists, so it can't be treated like a missing file; the store has to name the
    // reason and hold no values.
    EXPECT_EQ(store.GetLoadProblem(), "it is a folder");
    EXPECT_FALSE(store.Get("Preset").has_value());
}

TEST(HostPreferences, FileStoreToleratesBlankLinesAndCarriageReturns) {
    dstest::TempDir dir;
    const std::string path = dir.file("preferences");
    // The first line ends in CR LF and the second is empty. The carriage return must not become
    // part of the value, and an empty line must not count as a line without a separator.
    const std::string text = "Preset=3\r\n\nZoom=12\n";
    dstest::WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
    FilePreferenceStore store = FilePreferenceStore::AtPath(path);
    EXPECT_TRUE(store.GetLoadProblem().empty());
    EXPECT_EQ(store.Get("Preset").value_or(""), "3");
    EXPECT_EQ(store.Get("Zoom").value_or(""), "12");
}

// Numbers beyond the range of an int saturate to the side they lie on before the clamp.
TEST(HostPreferences, OverflowingNumbersAreClampedNotWrapped) {
    // Cutting 4294967297 down to 32 bits would give 1, a valid preset, so the expected 10 tells
    // saturation from wrapping. The last entry shows that a leading space and trailing text are
    // tolerated: 7 is taken from the middle.
    const std::pair<const char*, int> presets[] = {
        {"99999999999999999999", 10}, {"-99999999999999999999", 1}, {"4294967297", 10}, {" 7x", 7}};
    // Each value just past a 32-bit limit would land on the opposite side if it wrapped:
    // 2147483648 would turn negative and clamp to 0 instead of 5. 4294967299 would wrap to 3, a
    // valid play mode.
    const std::pair<const char*, int> previews[] = {{"2147483648", 5}, {"-2147483649", 0}, {"4294967299", 5}};
    MemoryPreferenceStore store;
    ScopedPreferenceStore scoped(&store);
    for (const auto& [text, expected] : presets) {
        store.values["Preset"] = text;
        EXPECT_EQ(AppPreference.GetSettingsPreset(), expected) << text;
    }
    for (const auto& [text, expected] : previews) {
        store.values["Preview"] = text;
        EXPECT_EQ(AppPreference.GetPreview(), expected) << text;
    }
}

// A file whose values were ignored keeps every byte when the window closes.
TEST(HostPreferences, AnIgnoredFileIsNotOverwrittenOnClose) {
    dstest::TempDir dir;
    const std::string path = dir.file("preferences");
    const std::string text = "Preset=3\nTheme dark\nOther=kept\n";
    dstest::WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
    {
        FilePreferenceStore store = FilePreferenceStore::AtPath(path);
        EXPECT_EQ(store.GetLoadProblem(), "line 2 is not KEY=VALUE");
        ScopedPreferenceStore scoped(&store);
        HostHarness h;
        CUpdateContext ctx = h.context();
        // Gives the editor a changed value to save on closing, so an unchanged file means that the
        // write was held back.
        h.editor().SetPreset(&ctx, 4);
    }
    std::vector<uint8_t> bytes = dstest::ReadFileBytes(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
    // The folder must hold nothing else, which rules out a leftover temporary or backup file.
    EXPECT_EQ(dir.list(), std::vector<std::string>{"preferences"});
}

// A linked preferences file: the link stays a link and its target takes the values.
TEST(HostPreferences, ASymlinkedFileKeepsItsLink) {
    dstest::TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("real").c_str(), 0700), 0);
    const std::string target = dir.file("real/prefs");
    const std::string link = dir.file("preferences");
    const std::string text = "Preset=3\n";
    dstest::WriteFileBytes(target, std::vector<uint8_t>(text.begin(), text.end()));
    // A relative link target is resolved from the folder that holds the link, not from the working
    // directory, so real/prefs is the file written above.
    ASSERT_EQ(::symlink("real/prefs", link.c_str()), 0);
    {
        FilePreferenceStore store = FilePreferenceStore::AtPath(link);
        EXPECT_EQ(store.Get("Preset").value_or(""), "3");
        // Replacing the file by renaming a new one over this path would turn the link into a
        // regular file; the store has to resolve the link before it writes.
        store.Set("Zoom", "9");
    }
    struct stat st {};
    // lstat examines the link itself, where stat would follow it and report the target.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    std::vector<uint8_t> bytes = dstest::ReadFileBytes(target);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "Preset=3\nZoom=9\n");
    // A dangling link is followed too: the file is made where it points.
    const std::string dangling = dir.file("dangling");
    // The folder real exists but the file later does not, so only the last part of the target has
    // to be created.
    ASSERT_EQ(::symlink("real/later", dangling.c_str()), 0);
    FilePreferenceStore::AtPath(dangling).Set("Preset", "2");
    ASSERT_EQ(::lstat(dangling.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    bytes = dstest::ReadFileBytes(dir.file("real/later"));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "Preset=2\n");
}

// Files that are not a small regular file are refused before they are read, and never written.
TEST(HostPreferences, ANonRegularOrHugeFileIsRefusedUnread) {
    dstest::TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // opening it to read would wait for a writer
    const std::string huge = dir.file("huge");
    {
        FILE* f = std::fopen(huge.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // Extends the empty file to 1 GiB, far above the 64 KiB limit, so the size has to be
        // checked before the contents are loaded.
        ASSERT_EQ(::ftruncate(fileno(f), 1L << 30), 0);  // sparse: no disk is used
        std::fclose(f);
    }
    const std::string linkToFifo = dir.file("link");
    // The link shows that the type test is applied to what the path leads to, not to the link
    // itself.
    ASSERT_EQ(::symlink("fifo", linkToFifo.c_str()), 0);
    const std::pair<std::string, const char*> cases[] = {
        {fifo, "it is not a regular file"}, {linkToFifo, "it is not a regular file"}, {huge, "it is larger than 64 KiB"}};
    for (const auto& [path, problem] : cases) {
        SCOPED_TRACE(path);
        FilePreferenceStore store = FilePreferenceStore::AtPath(path);
        EXPECT_EQ(store.GetLoadProblem(), problem);
        // Opening a FIFO for writing can also block when nobody reads it, so a refused store must
        // drop the value without touching the path.
        store.Set("Preset", "2");
    }
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(::lstat(linkToFifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat(huge.c_str(), &st), 0);
    // The size is still the full 1 GiB, so Set neither truncated nor replaced the file.
    EXPECT_EQ(st.st_size, 1L << 30);
}

TEST(HostEditor, HelpShowsTheAboutBoxWithTheVersion) {
    std::vector<std::string> shown;
    // The presenter stands in for the real box and records the label. It holds a reference to the
    // local list, so it must not stay installed after this test.
    KOADSProAboutController::SetPresenter([&](const std::string& label) { shown.push_back(label); });
    HostHarness h;
    EXPECT_TRUE(h.Press(EditorControl::Help));
    // Removed before the fatal check below, which could otherwise leave the test early with the
    // presenter still pointing at a dead list.
    KOADSProAboutController::SetPresenter(nullptr);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], std::string("Dubsmith Pro ") + DS_VERSION_STRING + " (" + DS_BUNDLE_VERSION + ")");
}

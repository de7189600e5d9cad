/*
 * Checks how status numbers become alerts and texts, how file exceptions map onto those numbers,
 * and when a nested operation shows or cancels its progress panel. Alerts go to a recording sink
 * while a scope object lives, so they can be counted and read without a window. The progress tests
 * share a fixture whose factory supplies a counting panel. Order matters there: Start comes first,
 * then the step count, then the IsCancel calls that advance the bar and may open the panel, and
 * last a Stop for each Start.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "core/Progress.h"
#include "core/CodeException.h"
#include "core/ErrorReporting.h"

using ds::RecordingAlertSink;
using ds::ScopedAlertSink;

TEST(ErrorReporting, SilentCodesShowNothing) {
    RecordingAlertSink sink;
    // Declared after the sink, so it is destroyed first and does not outlive the object it points
    // to.
    ScopedAlertSink scope(&sink);
    for (int code : {0, 2033, 2036, 2042}) ReportStatusError(code);
    EXPECT_TRUE(sink.alerts.empty());
}

TEST(ErrorReporting, MessagesAndCaptions) {
    RecordingAlertSink sink;
    ScopedAlertSink scope(&sink);
    ReportStatusError(2614);
    ReportStatusError(5200);
    ReportStatusError(2916);
    ReportStatusError(7520);
    ReportStatusError(2);
    ASSERT_EQ(sink.alerts.size(), 5u);
    EXPECT_EQ(sink.alerts[0].header, "Dubsmith Pro failed to complete the last operation.");
    EXPECT_EQ(sink.alerts[0].message, "The Guide audio file has not been loaded");
    EXPECT_EQ(sink.alerts[1].header, "Dubsmith Pro failed to complete the last operation.");
    EXPECT_EQ(sink.alerts[1].message, "Unknown Error: 5200");
    EXPECT_EQ(sink.alerts[2].header, "Warning: Dubsmith Pro may have had a problem.");
    // A find result of 0 means the text begins with these words. The next two checks pin down
    // where the line breaks fall.
    EXPECT_EQ(sink.alerts[2].message.find("The length of the background audio before the Guide"), 0u);
    EXPECT_NE(sink.alerts[2].message.find("Dub starting too early.\n\nFor both"), std::string::npos);
    EXPECT_NE(sink.alerts[2].message.find("you are aligning.\nIt is usually"), std::string::npos);
    EXPECT_EQ(sink.alerts[3].header, "Spot Audio");
    EXPECT_EQ(sink.alerts[4].message, "There is insufficient memory available.");
}

TEST(ErrorReporting, EveryCodeHasOneNameAndOneMessage) {
    std::set<int32_t> codes;
    std::set<std::string> names;
    int listed = 0;
    bool addedSeen = false;
    for (const ds::StatusEntry* e = ds::GetStatusTable(); e->name; ++e) {
        EXPECT_TRUE(codes.insert(e->code).second) << "number " << e->code << " named twice";
        EXPECT_TRUE(names.insert(e->name).second) << e->name;
        ASSERT_NE(e->message, nullptr) << e->name;
        EXPECT_GT(std::strlen(e->message), 0u) << e->name;
        if (e->kind == ds::kAlertListed) ++listed;
        // The codes this system added close the table.
        if (e->kind == ds::kAlertAdded) addedSeen = true;
        else EXPECT_FALSE(addedSeen) << e->name << " follows an added code";
        // Comparing addresses shows that the lookup returns the table's own entry and not a copy
        // or another entry with the same code.
        EXPECT_EQ(ds::FindStatus(e->code), e);
    }
    EXPECT_EQ(listed, 57);  // the alert table, Spot Audio included
    EXPECT_EQ(ds::FindStatus(12345), nullptr);
    EXPECT_EQ(ds::FindStatus(0), nullptr);
}

// For 3008 an alert says "Unknown Error: 3008", while the description gives the table's text. The
// silent code 2033 has an empty alert message, and a number missing from the table is unknown even
// to StatusDescription.
TEST(ErrorReporting, CodesWithoutAnAlertEntryAreUnknownInAlertsButDescribedOnTheCommandLine) {
    for (int code : {2034, 3008, 2730, 2733, 5200}) {
        EXPECT_EQ(ds::StatusMessage(code), "Unknown Error: " + std::to_string(code));
        EXPECT_EQ(ds::StatusDescription(code), ds::FindStatus(code)->message);
    }
    EXPECT_EQ(ds::StatusMessage(2033), "");
    EXPECT_EQ(ds::StatusDescription(99999), "Unknown Error: 99999");
    // The length limit is stated as it is: 30000 frames of 10 ms.
    EXPECT_NE(ds::StatusMessage(2914).find("300 seconds"), std::string::npos);
    EXPECT_NE(ds::StatusMessage(2915).find("300 seconds"), std::string::npos);
}

TEST(FileExceptions, DescriptionsAndStatuses) {
    struct Case {
        FileExceptionCode kind;
        const char* description;
        int32_t status;
    };
    // Kinds can share a status: 3010 covers position and length errors. The kind forced to 11 is
    // described like feUnknown but has status 3002 instead of 4009.
    const Case cases[] = {
        {feOpenFailed, "a.wav: open failed: 2", 3008},   {feFileClosed, "a.wav:fFile closed: 2", 3015},
        {feSetPosition, "a.wav: set position: 2", 3010}, {feGetPosition, "a.wav: get position: 2", 3010},
        {feFileRead, "a.wav: file read: 2", 3005},       {feFileWrite, "a.wav: file write: 2", 3006},
        {feFileClose, "a.wav: file close: 2", 3009},     {feFileLength, "a.wav: file length: 2", 3010},
        {feCannotDelete, "a.wav: cannot delete: 2", 3009}, {feUnknown, "a.wav: unknown error: 2", 4009},
        {static_cast<FileExceptionCode>(11), "a.wav: unknown error: 2", 3002},
    };
    for (const Case& c : cases) {
        CFileIOException e("a.wav", c.kind, 2, __FILE__, __LINE__);
        EXPECT_EQ(e.GetDescription(), c.description);
        EXPECT_EQ(e.GetStatus(), c.status) << c.description;
    }
    CFileIOException a("a.wav", feFileRead, 1, "x.cpp", 1), b("b.wav", feFileWrite, 5, "y.cpp", 9);
    a = b;
    EXPECT_EQ(a.GetFileName(), "b.wav");
    EXPECT_EQ(a.GetLine(), 9);
    EXPECT_EQ(a.GetStatus(), 3006);
}

namespace {
// A panel that counts what the progress object asks of it.
class CountingPanel : public VuVurProgressDialogue {
public:
    // The count is kept outside the panel, because the progress object owns the panel and the
    // tests must be able to read the count without it.
    explicit CountingPanel(int* opened) : m_opened(opened) {}
    void initAtPosition(void*) override { ++*m_opened; }
    void SetStepsPercent(double p) override { last = p; }
    double last = -1;

private:
    int* m_opened;
};

struct ProgressFixture : ::testing::Test {
    CProgress progress;
    int opened = 0;
    void SetUp() override {
        progress.SetPanelFactory([this] { return std::make_unique<CountingPanel>(&opened); });
    }
};
}  // namespace

// Start returns the nesting depth. The inner Start passes false for all its flags, yet the panel
// opened at 10 of 100 steps stays up until the second Stop, which also resets the step count to
// -1.
TEST_F(ProgressFixture, NestingKeepsOuterFlagsAndClosesAtOutermostStop) {
    EXPECT_EQ(progress.Start(true, true, false), 1);
    progress.SetTitle("Analysing");
    progress.SetSteps(100);
    EXPECT_FALSE(progress.IsCancel(10));
    EXPECT_TRUE(progress.IsShowing());
    EXPECT_EQ(progress.Start(false, false, false), 2);
    EXPECT_EQ(progress.GetTitle(), "Analysing");
    progress.Stop();
    EXPECT_TRUE(progress.IsShowing());
    progress.Stop();
    EXPECT_FALSE(progress.IsShowing());
    EXPECT_EQ(progress.GetSteps(), -1);
    EXPECT_EQ(opened, 1);
}

// The first query comes at 9 of 10 steps, already 90 percent, so a panel would appear just before
// the work ends.
TEST_F(ProgressFixture, WorkPastEightyPercentNeverOpensThePanel) {
    progress.Start(true, true, false);
    progress.SetSteps(10);
    EXPECT_FALSE(progress.IsCancel(9));
    EXPECT_FALSE(progress.IsCancel(10));
    EXPECT_FALSE(progress.IsShowing());
    progress.Stop();
    EXPECT_EQ(opened, 0);
}

// A request outlasts Stop, so code that asks after the end still learns of it. It is cleared here
// before the next Start, whose first query then reports no cancellation.
TEST_F(ProgressFixture, CancellationIsStickyUntilTheNextOutermostStart) {
    progress.Start(true, true, false);
    progress.SetSteps(-1);
    EXPECT_FALSE(progress.IsCancel(5));  // steps not set: no bar, no panel
    EXPECT_FALSE(progress.IsShowing());
    progress.RequestCancel();
    EXPECT_TRUE(progress.IsCancel(0));
    progress.Stop();
    EXPECT_TRUE(progress.IsCancel(1));  // no outstanding Start: the last state
    progress.ClearCancelRequest();
    progress.Start(true, true, false);
    EXPECT_FALSE(progress.IsCancel(0));
    progress.Stop();
}

TEST_F(ProgressFixture, PanelCancelIsReadThroughUpdate) {
    progress.Start(true, true, false);
    progress.SetSteps(100);
    EXPECT_FALSE(progress.IsCancel(1));
    ASSERT_NE(progress.GetPanel(), nullptr);
    // The cast is valid because the fixture's factory makes no other panel class. Step 1 of 100
    // arrives as 1.0, a percentage and not a fraction.
    EXPECT_DOUBLE_EQ(static_cast<CountingPanel*>(progress.GetPanel())->last, 1.0);
    // Cancelled on the panel, not on the progress object, which must pick it up in its next
    // IsCancel call.
    progress.GetPanel()->Cancel();
    EXPECT_TRUE(progress.IsCancel(2));
    progress.Stop();
}

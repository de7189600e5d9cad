// `dubsmith batch` end to end: lists of speech pairs made by espeak-ng and sox, run by the real
// program, each output compared with what `dubsmith align` writes for the same line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "common/test_support.h"
#include "e2e/e2e_support.h"
#include "RunReport.h"

namespace {

using dstest::CommandResult;
using dstest::TempDir;

class BatchE2E : public e2e::SpeechPairSuite {
protected:

    std::string In(const std::string& name) const { return work.file(name); }
    void WriteList(const std::string& name, const std::string& text) const {
        std::ofstream(In(name), std::ios::binary) << text;
    }
    std::string Report(const std::string& path) const {
        const std::vector<uint8_t> b = dstest::ReadFileBytes(path);
        return std::string(b.begin(), b.end());
    }

    TempDir work;  // inputs and the list
    TempDir out;   // OUTDIR
    TempDir tmp;   // $TMPDIR of the programs

};


// Mixed lines: every good one is what `dubsmith align` writes, byte for byte; the bad ones are
// reported and write nothing; the run exits 1.
TEST_F(BatchE2E, MixedListMatchesAlignAndReportsTheBadLines) {
    ASSERT_TRUE(e2e::Convert(GuideSource(), In("g44.wav"), 44100, 16, "signed-integer", 1));
    ASSERT_TRUE(e2e::Convert(DubSource(), In("d44.wav"), 44100, 16, "signed-integer", 1));
    ASSERT_TRUE(e2e::Convert(GuideSource(), In("g48.wav"), 48000, 24, "signed-integer", 1));
    ASSERT_TRUE(e2e::Convert(DubSource(), In("d48s.wav"), 48000, 24, "signed-integer", 2));
    ASSERT_TRUE(e2e::Convert(DubSource(), In("d16k.wav"), 50000, 16, "signed-integer", 1));
    std::vector<uint8_t> damaged = dstest::ReadFileBytes(In("d44.wav"));
    std::memcpy(&damaged[12], "fmX ", 4);
    dstest::WriteFileBytes(In("damaged.wav"), damaged);
    WriteList("list.csv",
              "guide,dub,output,preset,guide_range,waypoints\n"
              "g44.wav,d44.wav,,,,\n"
              "g48.wav,d48s.wav,stereo.wav,6,,\n"
              "g44.wav,damaged.wav,damaged-out.wav,,,\n"
              "g44.wav,d44.wav,ranged.wav,9,0.5:,\"1:1.4 2:2.6\"\n"
              "g44.wav,d16k.wav,rate.wav,,,\n");
    const CommandResult r = e2e::RunDubsmith(
        {"batch", In("list.csv"), "-o", out.path(), "--jobs", "3", "--report", In("report.csv")}, tmp.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("line 4:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("line 6:"), std::string::npos) << r.err;

    struct Good {
        const char* output;
        std::vector<std::string> args;
    };
    const std::vector<Good> good = {
        {"d44.aligned.wav", {In("g44.wav"), In("d44.wav")}},
        {"stereo.wav", {In("g48.wav"), In("d48s.wav"), "--preset", "6"}},
        {"ranged.wav",
         {In("g44.wav"), In("d44.wav"), "--preset", "9", "--guide-range", "0.5:", "--waypoint", "1:1.4", "--waypoint",
          "2:2.6"}},
    };
    TempDir single;
    for (const Good& g : good) {
        SCOPED_TRACE(g.output);
        std::vector<std::string> args = {"align"};
        args.insert(args.end(), g.args.begin(), g.args.end());
        args.insert(args.end(), {"-o", single.file(g.output), "--quiet"});
        ASSERT_EQ(e2e::RunDubsmith(args, tmp.path()).status, 0);
        EXPECT_EQ(dstest::ReadFileBytes(out.file(g.output)), dstest::ReadFileBytes(single.file(g.output)));
    }
    std::vector<std::string> expected = {"d44.aligned.wav", "ranged.wav", "stereo.wav"};
    EXPECT_EQ(e2e::Entries(out.path()), expected) << "nothing of the bad lines, no temporary file";
    EXPECT_TRUE(e2e::Entries(tmp.path()).empty());

    const std::string report = Report(In("report.csv"));
    EXPECT_EQ(report.rfind("line,status,message,guide,dub,output,guide_seconds,dub_seconds,output_seconds,preset,"
                           "method,seconds,max_stretch,max_squeeze\n",
                           0),
              0u)
        << report;
    EXPECT_NE(report.find("\n2,ok,"), std::string::npos) << report;
    EXPECT_NE(report.find("\n4,failed,"), std::string::npos) << report;
    EXPECT_NE(report.find("\n6,failed,"), std::string::npos) << report;
    EXPECT_NE(report.find("50000 Hz"), std::string::npos) << report;
}

// The refine column, and --refine as the default of an empty field: each output is what
// `dubsmith align` writes with or without --refine.
TEST_F(BatchE2E, RefineColumnAndDefault) {
    ASSERT_TRUE(e2e::Convert(GuideSource(), In("g.wav"), 44100, 16, "signed-integer", 1));
    ASSERT_TRUE(e2e::Convert(DubSource(), In("d.wav"), 44100, 16, "signed-integer", 1));
    WriteList("list.csv",
              "guide,dub,output,refine\n"
              "g.wav,d.wav,yes.wav,yes\n"
              "g.wav,d.wav,no.wav,no\n"
              "g.wav,d.wav,default.wav,\n");
    TempDir single;
    for (const char* flag : {"", "--refine"}) {
        std::vector<std::string> args = {"align", In("g.wav"), In("d.wav"), "-o", single.file(flag[0] ? "r.wav" : "p.wav"), "--quiet"};
        if (flag[0]) args.push_back(flag);
        ASSERT_EQ(e2e::RunDubsmith(args, tmp.path()).status, 0);
    }
    const std::vector<uint8_t> refined = dstest::ReadFileBytes(single.file("r.wav"));
    const std::vector<uint8_t> plain = dstest::ReadFileBytes(single.file("p.wav"));
    ASSERT_NE(refined, plain) << "the pair should show the refinement";
    struct Case {
        std::vector<std::string> extra;
        bool defaultRefined;
    };
    for (const Case& c : {Case{{}, false}, Case{{"--refine"}, true}}) {
        SCOPED_TRACE(::testing::PrintToString(c.extra));
        TempDir outdir;
        std::vector<std::string> args = {"batch", In("list.csv"), "-o", outdir.path(), "--quiet"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const CommandResult r = e2e::RunDubsmith(args, tmp.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(dstest::ReadFileBytes(outdir.file("yes.wav")), refined);
        EXPECT_EQ(dstest::ReadFileBytes(outdir.file("no.wav")), plain);
        EXPECT_EQ(dstest::ReadFileBytes(outdir.file("default.wav")), c.defaultRefined ? refined : plain);
    }
}

// Errors in the list itself: exit 2, the line named, nothing written, before any work.
TEST_F(BatchE2E, MalformedListsExit2WithTheLineNumber) {
    ASSERT_TRUE(e2e::Convert(GuideSource(), In("g.wav"), 44100, 16, "signed-integer", 1));
    ASSERT_TRUE(e2e::Convert(DubSource(), In("d.wav"), 44100, 16, "signed-integer", 1));
    struct Case {
        const char* list;
        const char* message;
    };
    const Case cases[] = {
        {"guide,output\ng.wav,x.wav\n", "line 1: the header has no 'dub' column"},
        {"guide,dub,Dub\ng.wav,d.wav,d.wav\n", "line 1: column 'dub' is given twice"},
        {"guide,dub,preset,output\ng.wav,d.wav,8,a.wav\ng.wav,d.wav,11,b.wav\n", "line 3: --preset"},
        {"guide,dub,guide_range\ng.wav,d.wav,3:1\n", "line 2: --guide-range"},
        {"guide,dub\ng.wav,d.wav\r\ng.wav,missing.wav\r\n", "line 3: cannot read"},
        {"guide,dub,output\ng.wav,d.wav,a.wav\ng.wav,d.wav,a.wav\n", "line 3: the output 'a.wav' is also the output of line 2"},
        {"guide,dub,output\ng.wav,d.wav,../escape.wav\n", "line 2: the output '../escape.wav' must be a file name"},
        {"guide,dub,waypoints\ng.wav,d.wav,1-2\n", "line 2: --waypoint"},
        {"guide,dub\n\"g.wav,d.wav\n", "line 2: a quoted field is not closed"},
        {"guide,dub,refine\ng.wav,d.wav,maybe\n", "line 2: refine must be yes or no"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        WriteList("list.csv", c.list);
        const std::string outdir = out.file("new");
        const CommandResult r =
            e2e::RunDubsmith({"batch", In("list.csv"), "-o", outdir, "--report", In("r.csv")}, tmp.path());
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(dstest::FileExists(outdir)) << "the output folder is not even made";
        EXPECT_FALSE(dstest::FileExists(In("r.csv")));
    }
}

// The costliest line starts first, whatever its place in the list: a harmonic line on 16-bit files
// costs far more than a time-domain line on larger 24-bit files of the same speech.  With one job
// the lines run one after the other, so the outputs' times give the order; the report keeps the
// list's order.
TEST_F(BatchE2E, TheCostliestLineStartsFirst) {
    ASSERT_TRUE(e2e::Convert(GuideSource(), In("g24.wav"), 48000, 24, "signed-integer", 1));
    ASSERT_TRUE(e2e::Convert(DubSource(), In("d24.wav"), 48000, 24, "signed-integer", 1));
    ASSERT_TRUE(e2e::Convert(GuideSource(), In("g16.wav"), 48000, 16, "signed-integer", 1));
    ASSERT_TRUE(e2e::Convert(DubSource(), In("d16.wav"), 48000, 16, "signed-integer", 1));
    WriteList("list.csv", "guide,dub,output,method\ng24.wav,d24.wav,time.wav,time\ng16.wav,d16.wav,harmonic.wav,harmonic\n");
    const CommandResult r = e2e::RunDubsmith(
        {"batch", In("list.csv"), "-o", out.path(), "--jobs", "1", "--report", In("r.csv"), "--quiet"}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat time {}, harmonic {};
    ASSERT_EQ(stat(out.file("time.wav").c_str(), &time), 0);
    ASSERT_EQ(stat(out.file("harmonic.wav").c_str(), &harmonic), 0);
    EXPECT_TRUE(harmonic.st_mtim.tv_sec < time.st_mtim.tv_sec ||
                (harmonic.st_mtim.tv_sec == time.st_mtim.tv_sec && harmonic.st_mtim.tv_nsec < time.st_mtim.tv_nsec))
        << "the harmonic line ran first";
    const std::string csv = Report(In("r.csv"));
    EXPECT_LT(csv.find("time.wav"), csv.find("harmonic.wav")) << csv;
    EXPECT_TRUE(e2e::Entries(tmp.path()).empty());
}

// A worker runs its helper threads only when every line left has a core: with --jobs 1 the
// lines before the last run on one thread each, with --jobs 3 all of them run their threads.
// Either way each output is what `dubsmith align` (threads on) writes, byte for byte.
TEST_F(BatchE2E, OutputsAreTheSameWithAndWithoutTheWorkersThreads) {
    ASSERT_TRUE(e2e::Convert(GuideSource(), In("g.wav"), 48000, 24, "signed-integer", 1));
    ASSERT_TRUE(e2e::Convert(DubSource(), In("d.wav"), 48000, 24, "signed-integer", 1));
    ASSERT_TRUE(e2e::Convert(DubSource(), In("ds.wav"), 48000, 24, "signed-integer", 2));
    WriteList("list.csv",
              "guide,dub,output,method\n"
              "g.wav,ds.wav,harmonic.wav,harmonic\n"
              "g.wav,ds.wav,time.wav,time\n"
              "g.wav,d.wav,mono.wav,time\n");
    struct Line {
        const char* output;
        const char* dub;
        const char* method;
    };
    const std::vector<Line> lines = {{"harmonic.wav", "ds.wav", "harmonic"}, {"time.wav", "ds.wav", "time"},
                                     {"mono.wav", "d.wav", "time"}};
    TempDir single;
    for (const Line& l : lines) {
        ASSERT_EQ(e2e::RunDubsmith({"align", In("g.wav"), In(l.dub), "--method", l.method, "-o", single.file(l.output),
                                    "--quiet"},
                                   tmp.path())
                      .status,
                  0);
    }
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        TempDir batchOut;
        const CommandResult r =
            e2e::RunDubsmith({"batch", In("list.csv"), "-o", batchOut.path(), "--jobs", jobs, "--quiet"}, tmp.path());
        ASSERT_EQ(r.status, 0) << r.err;
        for (const Line& l : lines) {
            SCOPED_TRACE(l.output);
            EXPECT_EQ(dstest::ReadFileBytes(batchOut.file(l.output)), dstest::ReadFileBytes(single.file(l.output)));
        }
    }
    EXPECT_TRUE(e2e::Entries(tmp.path()).empty());
}

// An interrupted run leaves only whole outputs and the report of what finished; --skip-existing
// then finishes only what is missing.
TEST_F(BatchE2E, InterruptThenResumeWithSkipExisting) {
    ASSERT_TRUE(e2e::Convert(GuideSource(), In("g.wav"), 48000, 24, "signed-integer", 1));
    ASSERT_TRUE(e2e::Convert(DubSource(), In("d.wav"), 48000, 24, "signed-integer", 1));
    std::string list = "guide,dub,output\n";
    const int lines = 8;
    for (int i = 0; i < lines; ++i) list += "g.wav,d.wav,out" + std::to_string(i) + ".wav\n";
    WriteList("list.csv", list);

    const std::string tmpdir = tmp.path(), listPath = In("list.csv"), outdir = out.path(), report = In("r.json");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("TMPDIR", tmpdir.c_str(), 1);
        execl(DUBSMITH_BIN, DUBSMITH_BIN, "batch", listPath.c_str(), "-o", outdir.c_str(), "--jobs", "1", "--report",
              report.c_str(), "--quiet", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Interrupt once the first output is there (the next line is then under way).
    int status = 0;
    bool signalled = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        bool anyOutput = false;
        for (const std::string& name : e2e::Entries(out.path())) anyOutput = anyOutput || name[0] != '.';
        if (!signalled && anyOutput) {
            kill(pid, SIGINT);
            signalled = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(signalled);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    const std::vector<std::string> finished = e2e::Entries(out.path());
    ASSERT_LT(finished.size(), size_t(lines));
    for (const std::string& name : finished) {
        EXPECT_TRUE(name.rfind("out", 0) == 0 && name.find(".wav") == name.size() - 4) << "partial file " << name;
        e2e::WavFacts facts;
        EXPECT_TRUE(e2e::ReadFacts(out.file(name), facts)) << name;
    }
    EXPECT_TRUE(e2e::Entries(tmp.path()).empty());
    const std::string json = Report(report);
    EXPECT_NE(json.find("\"status\": \"ok\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"status\": \"cancelled\""), std::string::npos) << json;

    // Resume: the finished outputs are kept as they are, the rest is made.
    struct stat before {};
    ASSERT_FALSE(finished.empty());
    ASSERT_EQ(stat(out.file(finished[0]).c_str(), &before), 0);
    const CommandResult r = e2e::RunDubsmith(
        {"batch", listPath, "-o", outdir, "--skip-existing", "--report", In("r2.csv"), "--quiet"}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e2e::Entries(out.path()).size(), size_t(lines));
    struct stat after {};
    ASSERT_EQ(stat(out.file(finished[0]).c_str(), &after), 0);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    const std::string csv = Report(In("r2.csv"));
    size_t skipped = 0;
    for (size_t p = csv.find(",skipped,"); p != std::string::npos; p = csv.find(",skipped,", p + 1)) ++skipped;
    EXPECT_EQ(skipped, finished.size()) << csv;
}

// `dubsmith align --report` writes the row of its one line, also when it fails.
TEST_F(BatchE2E, AlignWritesItsOwnReportRow) {
    ASSERT_TRUE(e2e::Convert(GuideSource(), In("g.wav"), 44100, 16, "signed-integer", 1));
    ASSERT_TRUE(e2e::Convert(DubSource(), In("d.wav"), 44100, 16, "signed-integer", 1));
    CommandResult r = e2e::RunDubsmith(
        {"align", In("g.wav"), In("d.wav"), "-o", out.file("a.wav"), "--report", In("r.json"), "--quiet"}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string json = Report(In("r.json"));
    for (const char* key : {"\"status\": \"ok\"", "\"guide_seconds\": ", "\"output_seconds\": ", "\"preset\": 8",
                            "\"method\": \"time\"", "\"max_stretch\": ", "\"max_squeeze\": "})
        EXPECT_NE(json.find(key), std::string::npos) << key << " in " << json;

    r = e2e::RunDubsmith({"align", In("g.wav"), In("missing.wav"), "-o", out.file("b.wav"), "--report", In("r.csv")},
                         tmp.path());
    EXPECT_EQ(r.status, 1);
    const std::string csv = Report(In("r.csv"));
    EXPECT_NE(csv.find(",failed,"), std::string::npos) << csv;
    EXPECT_NE(csv.find("No such file or directory"), std::string::npos) << csv;
    EXPECT_FALSE(dstest::FileExists(out.file("b.wav")));
}

// A report's records with the wall-time column blanked (the one field that differs between runs)
// and each output by its file name (the runs compared write into different folders).
std::vector<std::vector<std::string>> ReportRecords(const std::string& path) {
    const std::vector<uint8_t> b = dstest::ReadFileBytes(path);
    std::vector<std::vector<std::string>> records;
    std::vector<int> lines;
    std::string error;
    EXPECT_TRUE(align_cli::ParseCsv(std::string(b.begin(), b.end()), records, lines, error)) << error;
    if (records.empty()) return records;
    for (size_t c = 0; c < records[0].size(); ++c)
        for (size_t r = 1; r < records.size(); ++r) {
            if (records[0][c] == "seconds") records[r][c] = "";
            if (records[0][c] == "output") records[r][c] = records[r][c].substr(records[r][c].rfind('/') + 1);
        }
    return records;
}

// --shard I/N on three shards writing into one output folder: together they align every line once,
// each shard the lines whose index mod 3 is I, and --merge-reports (CSV and JSON in) gives the
// report of one run over the whole list, row for row.
TEST_F(BatchE2E, ThreeShardsCoverTheListOnceAndMergeToOneRunsReport) {
    ASSERT_TRUE(e2e::Convert(GuideSource(), In("g.wav"), 44100, 16, "signed-integer", 1));
    ASSERT_TRUE(e2e::Convert(DubSource(), In("d.wav"), 44100, 16, "signed-integer", 1));
    std::vector<uint8_t> damaged = dstest::ReadFileBytes(In("d.wav"));
    std::memcpy(&damaged[12], "fmX ", 4);
    dstest::WriteFileBytes(In("damaged.wav"), damaged);
    // Seven lines: one more than two rounds of three, a failing one, and a cue column of the list's own.
    const std::vector<std::string> names = {"a.wav", "b.wav", "c.wav", "bad.wav", "e.wav", "f.wav", "g.wav"};
    std::string list = "guide,dub,output,preset,guide_range,cue\n";
    for (size_t i = 0; i < names.size(); ++i) {
        const bool bad = names[i] == "bad.wav";
        list += std::string("g.wav,") + (bad ? "damaged.wav" : "d.wav") + "," + names[i] + "," +
                std::to_string(3 + i) + "," + (i % 2 ? "0.2:" : "") + ",cue " + std::to_string(i) + "\n";
    }
    WriteList("list.csv", list);

    TempDir whole;
    CommandResult r = e2e::RunDubsmith(
        {"batch", In("list.csv"), "-o", whole.path(), "--report", In("whole.csv"), "--quiet"}, tmp.path());
    ASSERT_EQ(r.status, 1) << r.err;

    TempDir shared;
    std::vector<std::string> reports;
    for (int s = 0; s < 3; ++s) {
        SCOPED_TRACE(s);
        // One shard reports in JSON: the merge takes either.
        reports.push_back(In("shard" + std::to_string(s) + (s == 1 ? ".json" : ".csv")));
        const std::vector<std::string> before = e2e::Entries(shared.path());
        r = e2e::RunDubsmith({"batch", In("list.csv"), "-o", shared.path(), "--shard",
                              std::to_string(s) + "/3", "--report", reports.back(), "--quiet"},
                             tmp.path());
        const bool hasBad = 3 % 3 == s;
        EXPECT_EQ(r.status, hasBad ? 1 : 0) << r.err;
        EXPECT_NE(r.err.find("dubsmith batch: shard " + std::to_string(s) + "/3: "), std::string::npos) << r.err;
        std::vector<std::string> expected;
        for (size_t i = size_t(s); i < names.size(); i += 3)
            if (names[i] != "bad.wav") expected.push_back(names[i]);
        // The shard writes its own lines and none of the others'.
        std::vector<std::string> added;
        for (const std::string& name : e2e::Entries(shared.path()))
            if (std::find(before.begin(), before.end(), name) == before.end()) added.push_back(name);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(added, expected);
        std::vector<align_cli::ReportRow> rows;
        std::string error;
        ASSERT_TRUE(align_cli::ReadReport(reports.back(), rows, error)) << error;
        ASSERT_EQ(rows.size(), (names.size() - size_t(s) + 2) / 3);
        for (size_t k = 0; k < rows.size(); ++k) {
            EXPECT_EQ(rows[k].line, int(2 + s + 3 * int(k)));  // the header is line 1
            EXPECT_EQ(rows[k].shard, std::to_string(s) + "/3");
        }
    }
    EXPECT_TRUE(e2e::Entries(tmp.path()).empty());
    // Their union is the whole list, each output what the single run wrote.
    EXPECT_EQ(e2e::Entries(shared.path()), e2e::Entries(whole.path()));
    for (const std::string& name : e2e::Entries(whole.path()))
        EXPECT_EQ(dstest::ReadFileBytes(shared.file(name)), dstest::ReadFileBytes(whole.file(name))) << name;

    // Merged in any order of the reports: the whole run's rows, in list order.
    r = e2e::RunDubsmith({"batch", "--merge-reports", In("merged.csv"), reports[2], reports[0], reports[1]}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const auto merged = ReportRecords(In("merged.csv"));
    EXPECT_EQ(merged.size(), names.size() + 1);
    EXPECT_EQ(merged, ReportRecords(In("whole.csv")));
    r = e2e::RunDubsmith({"batch", "--merge-reports", In("merged.json"), reports[0], reports[1], reports[2]}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(Report(In("merged.json")).find("\"cue\": \"cue 6\""), std::string::npos);

    // A line twice, or reports of lists split two ways: refused, nothing written.
    r = e2e::RunDubsmith({"batch", "--merge-reports", In("twice.csv"), reports[0], reports[0]}, tmp.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("line 2 is in"), std::string::npos) << r.err;
    EXPECT_FALSE(dstest::FileExists(In("twice.csv")));
    r = e2e::RunDubsmith({"batch", In("list.csv"), "-o", shared.path(), "--shard", "0/2", "--skip-existing",
                          "--report", In("half.csv"), "--quiet"},
                         tmp.path());
    r = e2e::RunDubsmith({"batch", "--merge-reports", In("mixed.csv"), In("half.csv"), reports[1]}, tmp.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("not the reports of one list split one way"), std::string::npos) << r.err;
    EXPECT_FALSE(dstest::FileExists(In("mixed.csv")));
}

}  // namespace

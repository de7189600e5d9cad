// `dubsmith info`: the report of a WAV file and the messages for files that are not.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "InfoCommand.h"
#include "fileio/CWaveFile.h"
#include "wave_test_support.h"
#include "common/test_support.h"

using namespace fileio_test;

namespace {

// Runs the info command inside the test process on WAV files written to a temporary folder, then
// compares its exit status and both output streams with what is expected. RunInfo points
// descriptors 1 and 2 at files, makes the call, puts the descriptors back and returns the captured
// texts in a Result. Inputs come from CWaveFile's own writer or from chunks assembled byte by
// byte, which allows damaged headers. Status 0 means success, 1 a file that cannot be read and 2 a
// wrong command line.
struct Result {
    int status;
    std::string out;
    std::string err;
};

// Runs the command in-process with stdout and stderr captured.
Result RunInfo(const TempDir& dir, std::vector<std::string> args) {
    // Must come before the pointers are gathered: inserting can move the strings and would leave
    // earlier pointers dangling.
    args.insert(args.begin(), "info");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // Ends argv as main would see it, but is not counted: one path gives argc 2 and three entries.
    argv.push_back(nullptr);
    const std::string outPath = dir.File("stdout.txt"), errPath = dir.File("stderr.txt");
    // Text still buffered belongs to the real streams; unflushed, it would land in the capture
    // files.
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedOut = ::dup(1), savedErr = ::dup(2);
    // O_TRUNC drops the capture of an earlier run, since some tests call RunInfo repeatedly on one
    // folder.
    const int outFd = ::open(outPath.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    const int errFd = ::open(errPath.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    Result r;
    r.status = RunInfoCommand(int(args.size()), argv.data());
    // Flushed while 1 and 2 still point at the files; later, the command's buffered text would go
    // to the real streams.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(savedOut, 1);
    ::dup2(savedErr, 2);
    ::close(savedOut);
    ::close(savedErr);
    ::close(outFd);
    ::close(errFd);
    Bytes o = ReadFileBytes(outPath), e = ReadFileBytes(errPath);
    r.out.assign(o.begin(), o.end());
    r.err.assign(e.begin(), e.end());
    return r;
}

}  // namespace

TEST(InfoCommand, ReportsFormatLengthAndRegions) {
    TempDir dir;
    const std::string path = dir.File("take.wav");
    {
        CWaveFile out;
        // Comes back under "Host regions", not "Cue regions", with start 0, end 24000 and timeline
        // 96000.
        out.AddPTRegion(PTRegion(0, 24000, 0, 96000, 96000, "Line 12", 0, 0));
        ASSERT_EQ(out.OpenWrite(CFileName(path), 3, 48000, 2, 0), 0);
        std::vector<int> zeros(72000, 0);
        int w;
        // Channels are written one at a time over the same frames, so the length is 72000 frames,
        // not 144000: 72000 / 48000 = 1.5 s.
        out.Write(0, 0, 72000, zeros.data(), &w);
        out.Write(1, 0, 72000, zeros.data(), &w);
        ASSERT_EQ(out.Close(0), 0);
    }
    Result r = RunInfo(dir, {path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    for (const char* line : {"Format tag:       1 (integer PCM)", "Channels:         2", "Sample rate:      48000 Hz",
                             "Bytes per sample: 3", "Range bits:       24", "Sample type:      2 (signed 24-bit)",
                             "Length:           72000 sample frames, 1.500000 s", "Cue regions:      0",
                             "Host regions:     1", "name \"Line 12\", start 0, end 24000, timeline 96000"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << "missing: " << line << "\n" << r.out;
    }
}

TEST(InfoCommand, ListsCueRegionsWithTheirNames) {
    TempDir dir;
    Bytes cue;
    PutU32(cue, 1);
    PutU32(cue, 7);
    PutU32(cue, 40);
    PutText(cue, "data");
    PutU32(cue, 0);
    PutU32(cue, 0);
    PutU32(cue, 40);
    // The leading 7 ties this label to the cue point with id 7. Nothing gives the cue a length, so
    // its end is reported equal to its start, 40.
    Bytes labl;
    PutU32(labl, 7);
    PutText(labl, "Breath");
    Bytes sub = Chunk("fmt ", FmtPayload(3, 1, 44100, 4, 32));
    Append(sub, Chunk("cue ", cue));
    Append(sub, List("LIST", "adtl", Chunk("labl", labl)));
    // 400 bytes at 4 bytes per frame make 100 frames, which keeps the cue at frame 40 inside the
    // audio.
    Append(sub, Chunk("data", Bytes(400, 0)));
    const std::string path = dir.File("cue.wav");
    WriteFileBytes(path, Wave(sub));
    Result r = RunInfo(dir, {path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Format tag:       3 (IEEE float)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Sample type:      4 (32-bit float)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Cue regions:      1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("cue 7, start 40, end 40, label \"Breath\""), std::string::npos) << r.out;
}

TEST(InfoCommand, UnreadableFilesNameTheFileAndTheReason) {
    TempDir dir;
    // 13 bytes are enough for the 12-byte RIFF header, so this fails on its signature; the 4-byte
    // file below fails on its length.
    WriteFileBytes(dir.File("text.wav"), Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'});
    WriteFileBytes(dir.File("short.wav"), Bytes{'R', 'I', 'F', 'F'});
    WriteFileBytes(dir.File("avi.wav"), List("RIFF", "AVI ", Bytes{}));
    WriteFileBytes(dir.File("nodata.wav"), Wave(Chunk("fmt ", FmtPayload(1, 1, 8000, 2, 16))));
    {
        // A 'data' chunk is present here and in the next file, so the fault in 'fmt ' is what gets
        // reported.
        Bytes sub = Chunk("fmt ", FmtPayload(1, 0, 8000, 2, 16));
        Append(sub, Chunk("data", Bytes{0, 0}));
        WriteFileBytes(dir.File("nochan.wav"), Wave(sub));
    }
    {
        Bytes sub = Chunk("fmt ", FmtPayload(0x55, 1, 8000, 2, 16));
        Append(sub, Chunk("data", Bytes{0, 0}));
        WriteFileBytes(dir.File("mp3.wav"), Wave(sub));
    }
    struct Case {
        const char* file;
        const char* reason;
    } cases[] = {
        {"missing.wav", "No such file"},
        {"text.wav", "not a RIFF file"},
        {"short.wav", "too short"},
        {"avi.wav", "not a WAVE file"},
        {"nodata.wav", "no 'data' chunk"},
        {"nochan.wav", "0 channels"},
        {"mp3.wav", "format tag 0x0055"},
        {"", "folder"},
    };
    for (const Case& c : cases) {
        // The empty name stands for the folder itself, a path that exists but is no file.
        const std::string path = c.file[0] != '\0' ? dir.File(c.file) : dir.Path();
        Result r = RunInfo(dir, {path});
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("is not a readable WAV file"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.file << ": " << r.err;
        EXPECT_TRUE(r.out.empty());
    }
}

TEST(InfoCommand, Usage) {
    TempDir dir;
    Result help = RunInfo(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: dubsmith info [--json] FILE"), std::string::npos);
    // No file, two files and an unknown option are usage errors, kept apart from status 1 for
    // unreadable files.
    EXPECT_EQ(RunInfo(dir, {}).status, 2);
    EXPECT_EQ(RunInfo(dir, {"a.wav", "b.wav"}).status, 2);
    EXPECT_EQ(RunInfo(dir, {"--bogus"}).status, 2);
}

TEST(InfoCommand, ShowsLevelsAndTheBroadcastTimeStampAlsoAsJson) {
    TempDir dir;
    const std::string path = dir.File("bwf caf\xE9.wav");  // a name that is not UTF-8
    // 602 bytes is the fixed part of a 'bext' chunk; the description starts at 0 and the 64-bit
    // time reference at 338, low byte first.
    Bytes bext(602, 0);
    const std::string description = "sc 12 tk 3";
    std::copy(description.begin(), description.end(), bext.begin());
    const uint64_t ref = 36000ull * 48000ull;  // 10:00:00:00
    for (int i = 0; i < 8; ++i) bext[size_t(338 + i)] = uint8_t(ref >> (8 * i));
    Bytes sub = Chunk("bext", bext);
    Append(sub, Chunk("fmt ", FmtPayload(1, 2, 48000, 4, 16)));
    // Left channel at half scale, right silent.
    Bytes data;
    // Left samples are 0x4000 = 16384 of 32768, or 0.5, and 20 * log10(0.5) = -6.02 dB. A constant
    // signal has an RMS equal to its peak.
    for (int i = 0; i < 480; ++i) Append(data, Bytes{0x00, 0x40, 0x00, 0x00});
    Append(sub, Chunk("data", data));
    // Nine characters and a closing zero; the report counts 9, without the zero.
    Append(sub, Chunk("iXML", Bytes{'<', 'B', 'W', 'F', 'X', 'M', 'L', '/', '>', 0}));
    WriteFileBytes(path, Wave(sub));

    Result text = RunInfo(dir, {"--fps", "25", path});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("  1: peak -6.0 dBFS, RMS -6.0 dBFS"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  2: peak -inf dBFS"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("description \"sc 12 tk 3\""), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Time reference:   1728000000 samples, 36000.000000 s, 10:00:00:00 at 25 fps"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("iXML:             9 bytes"), std::string::npos) << text.out;

    // 36000 s at 30000/1001 fps is 1078921.08 frames. Ten hours of drop-frame code hold 1078920,
    // so the stamp is one frame past 10:00:00;00.
    Result json = RunInfo(dir, {"--json", "--fps=29.97df", path});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("\"timecode\": \"10:00:00;01\""), std::string::npos) << json.out;
    if (dstest::HaveProgram("python3")) {
        WriteFileBytes(dir.File("info.json"), Bytes(json.out.begin(), json.out.end()));
        // A real parser checks the syntax; the silent channel's peak must be null because JSON has
        // no infinity.
        const dstest::CommandResult check = dstest::RunCommand(
            {"python3", "-c",
             "import json,sys; d=json.load(open(sys.argv[1])); assert d['bext']['time_reference']==1728000000; "
             "assert d['channels']==2 and len(d['levels'])==2 and d['levels'][1]['peak_dbfs'] is None",
             dir.File("info.json")});
        EXPECT_EQ(check.status, 0) << check.err << json.out;
    }
}

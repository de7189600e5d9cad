// The files a post-production project holds, through `dubsmith align`: Broadcast WAV Guides whose
// time stamp the Aligned take keeps, RF64, FLAC and AIFF inputs, float Dubs with overs, a poly-WAV
// Guide, low sample rates, awkward file names.  Outputs are read back with sox and with the
// test's own chunk walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "common/test_wav.h"
#include "e2e/e2e_support.h"

namespace {

using dstest::CommandResult;
using dstest::TempDir;
using Bytes = std::vector<uint8_t>;

uint32_t LE32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}
void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void Put64(Bytes& b, uint64_t v) {
    Put32(b, uint32_t(v));
    Put32(b, uint32_t(v >> 32));
}

struct Chunk {
    std::string id;
    Bytes body;
};

// The chunks of a RIFF/WAVE file in order.
std::vector<Chunk> Chunks(const Bytes& file) {
    std::vector<Chunk> out;
    for (size_t pos = 12; pos + 8 <= file.size();) {
        const uint32_t size = LE32(file, pos + 4);
        const size_t end = std::min(file.size(), pos + 8 + size);
        out.push_back({std::string(file.begin() + long(pos), file.begin() + long(pos) + 4),
                       Bytes(file.begin() + long(pos) + 8, file.begin() + long(end))});
        pos += 8 + size + (size & 1);
    }
    return out;
}

Bytes Riff(const std::vector<Chunk>& chunks) {
    Bytes v{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const Chunk& c : chunks) {
        v.insert(v.end(), c.id.begin(), c.id.end());
        Put32(v, uint32_t(c.body.size()));
        v.insert(v.end(), c.body.begin(), c.body.end());
        if (c.body.size() & 1) v.push_back(0);
    }
    const uint32_t size = uint32_t(v.size() - 8);
    std::memcpy(v.data() + 4, &size, 4);
    return v;
}

Bytes Bext(const std::string& description, uint64_t timeReference) {
    Bytes b(602, 0);
    std::memcpy(b.data(), description.data(), description.size());
    std::memcpy(b.data() + 256, "Field recorder", 14);
    for (int i = 0; i < 8; ++i) b[size_t(338 + i)] = uint8_t(timeReference >> (8 * i));
    b[346] = 1;
    return b;
}

const Chunk* Find(const std::vector<Chunk>& chunks, const std::string& id) {
    for (const Chunk& c : chunks)
        if (c.id == id) return &c;
    return nullptr;
}

uint64_t TimeReferenceOf(const Chunk& bext) {
    return uint64_t(LE32(bext.body, 338)) | (uint64_t(LE32(bext.body, 342)) << 32);
}

class Interchange : public e2e::SpeechPairSuite {
protected:
    TempDir work;
    TempDir tmp;
    std::string In(const std::string& name) const { return work.file(name); }

    // The Guide and the Dub as 48 kHz 24-bit mono WAV files.
    void MakePlainPair(const std::string& guide, const std::string& dub) const {
        ASSERT_TRUE(e2e::Convert(GuideSource(), guide, 48000, 24, "signed-integer", 1));
        ASSERT_TRUE(e2e::Convert(DubSource(), dub, 48000, 24, "signed-integer", 1));
    }
};

const uint64_t kTenHours = 36000ull * 48000ull;  // 10:00:00:00 at 48 kHz

// A Broadcast WAV Guide, its chunks in any order: the Aligned take covers the Guide selection,
// carries the Guide's 'bext' with the time reference advanced to the selection's start, and its
// iXML; sox reads it; without a Guide 'bext' the take still has one.
TEST_F(Interchange, TheAlignedTakeKeepsTheGuidesTimeStamp) {
    const std::string plain = In("plain.wav"), dub = In("dub.wav");
    MakePlainPair(plain, dub);
    const std::vector<Chunk> chunks = Chunks(dstest::ReadFileBytes(plain));
    const Chunk* fmt = Find(chunks, "fmt ");
    const Chunk* data = Find(chunks, "data");
    ASSERT_TRUE(fmt && data);
    const std::string xml = "<BWFXML><SCENE>12</SCENE><TAKE>3</TAKE></BWFXML>";
    const Chunk ixml{"iXML", Bytes(xml.begin(), xml.end())};
    const Chunk bext{"bext", Bext("scene 12 take 3", kTenHours)};
    struct Case {
        const char* name;
        std::vector<Chunk> chunks;
        bool hasBext;
    };
    const Case cases[] = {
        {"bext first", {bext, *fmt, ixml, *data}, true},
        {"bext last, JUNK and FLLR padding", {{"JUNK", Bytes(28, 0)}, *fmt, {"FLLR", Bytes(4000, 0)}, *data, ixml, bext}, true},
        {"no bext", {*fmt, *data}, false},
    };
    const double from = 0.5;  // the Guide selection's start, seconds
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string guide = In("guide.wav"), out = In("out.wav");
        dstest::WriteFileBytes(guide, Riff(c.chunks));
        const CommandResult r =
            e2e::RunDubsmith({"align", guide, dub, "-o", out, "--guide-range", "0.5:", "--quiet"}, tmp.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<Chunk> got = Chunks(dstest::ReadFileBytes(out));
        const Chunk* outBext = Find(got, "bext");
        ASSERT_NE(outBext, nullptr);
        const uint64_t expected = (c.hasBext ? kTenHours : 0) + uint64_t(from * 48000);
        EXPECT_EQ(TimeReferenceOf(*outBext), expected);
        if (c.hasBext) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(outBext->body.data()), 15), "scene 12 take 3");
            const std::string history(outBext->body.begin() + 602, outBext->body.end());
            EXPECT_NE(history.find("A=PCM,F=48000,W=24,M=mono,T=Dubsmith Pro aligned take"), std::string::npos);
            const Chunk* outXml = Find(got, "iXML");
            ASSERT_NE(outXml, nullptr);
            EXPECT_EQ(std::string(outXml->body.begin(), outXml->body.end()), xml);
        }
        // 'bext' before 'data', and the take covers the selection exactly.
        const auto order = [&](const char* id) {
            return std::find_if(got.begin(), got.end(), [&](const Chunk& x) { return x.id == id; }) - got.begin();
        };
        EXPECT_LT(order("bext"), order("data"));
        e2e::WavFacts facts, guideFacts;
        ASSERT_TRUE(e2e::ReadFacts(out, facts));
        ASSERT_TRUE(e2e::ReadFacts(plain, guideFacts));
        EXPECT_EQ(facts.samples, guideFacts.samples - int64_t(from * 48000));
        EXPECT_EQ(facts.rate, 48000);
        EXPECT_EQ(facts.bits, 24);
    }
}

// Containers other than WAV go in (the Guide as RF64, the Dub as FLAC, AIFF, CAF or Wave64) and
// give the same Aligned take as the WAV files; formats that do not go in are named.
TEST_F(Interchange, OtherContainersGiveTheSameTake) {
    const std::string guide = In("guide.wav"), dub = In("dub.wav"), reference = In("reference.wav");
    MakePlainPair(guide, dub);
    CommandResult r = e2e::RunDubsmith({"align", guide, dub, "-o", reference, "--quiet"}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes referenceData = Find(Chunks(dstest::ReadFileBytes(reference)), "data")->body;

    // RF64: a 'ds64' with the sizes, 'data' sized 0xFFFFFFFF.
    const std::vector<Chunk> chunks = Chunks(dstest::ReadFileBytes(guide));
    Bytes rf64{'R', 'F', '6', '4', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E', 'd', 's', '6', '4'};
    Put32(rf64, 28);
    const Chunk* data = Find(chunks, "data");
    Put64(rf64, 0);
    Put64(rf64, data->body.size());
    Put64(rf64, data->body.size() / 3);
    Put32(rf64, 0);
    for (const Chunk& c : {*Find(chunks, "fmt "), Chunk{"bext", Bext("rf64 guide", kTenHours)}}) {
        rf64.insert(rf64.end(), c.id.begin(), c.id.end());
        Put32(rf64, uint32_t(c.body.size()));
        rf64.insert(rf64.end(), c.body.begin(), c.body.end());
    }
    rf64.insert(rf64.end(), {'d', 'a', 't', 'a', 0xFF, 0xFF, 0xFF, 0xFF});
    rf64.insert(rf64.end(), data->body.begin(), data->body.end());
    dstest::WriteFileBytes(In("guide.rf64"), rf64);

    for (const char* ext : {"flac", "aiff", "caf", "w64"}) {
        SCOPED_TRACE(ext);
        const std::string other = In(std::string("dub.") + ext), out = In(std::string("out-") + ext + ".wav");
        ASSERT_TRUE(e2e::Sox({dub, other}));
        r = e2e::RunDubsmith({"align", In("guide.rf64"), other, "-o", out, "--quiet"}, tmp.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<Chunk> got = Chunks(dstest::ReadFileBytes(out));
        EXPECT_TRUE(Find(got, "data")->body == referenceData) << "the take differs from the WAV pair's";
        EXPECT_EQ(TimeReferenceOf(*Find(got, "bext")), kTenHours);
    }

    const std::string mp3 = In("dub.mp3");
    dstest::WriteFileBytes(mp3, Bytes{'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    r = e2e::RunDubsmith({"align", guide, mp3, "-o", In("x.wav"), "--quiet"}, tmp.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("MP3 is not supported; use WAV, BWF, RF64"), std::string::npos) << r.err;
    EXPECT_FALSE(dstest::FileExists(In("x.wav")));
}

// The float samples of a 32-bit float WAV file's first channel, read from its chunks (sox would
// clip them at full scale).
std::vector<float> FloatSamples(const std::string& path, int channels) {
    const Chunk* data = nullptr;
    const std::vector<Chunk> chunks = Chunks(dstest::ReadFileBytes(path));
    data = Find(chunks, "data");
    std::vector<float> out;
    if (!data) return out;
    for (size_t i = 0; i + 4 <= data->body.size(); i += 4 * size_t(channels)) {
        float v;
        std::memcpy(&v, &data->body[i], 4);
        out.push_back(v);
    }
    return out;
}

// A float Dub beyond full scale: the 24-bit take says it clips; --bits 32f keeps the overs;
// --bits 16 gives 16-bit samples.
TEST_F(Interchange, FloatOversAreReportedOrKept) {
    const std::string guide = In("guide.wav"), dub = In("dub.wav"), hot = In("hot.wav");
    MakePlainPair(guide, dub);
    // The Dub at +4 dB over full scale, as a float file keeps it.
    std::vector<float> d = e2e::ReadChannel(dub, 0);
    float dubPeak = 0;
    for (float v : d) dubPeak = std::max(dubPeak, std::fabs(v));
    const double gain = std::pow(10.0, 4.0 / 20.0) / dubPeak;
    std::vector<double> louder(d.begin(), d.end());
    for (double& v : louder) v *= gain;
    ASSERT_TRUE(dstest::WriteWav(hot, {louder}, 48000, dstest::SampleFormat::Float32));

    CommandResult r = e2e::RunDubsmith({"align", guide, hot, "-o", In("o24.wav"), "--quiet"}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("samples above full scale (peak +4.0 dBFS); the 24-bit output clips them"), std::string::npos)
        << r.err;

    r = e2e::RunDubsmith({"align", guide, hot, "-o", In("of.wav"), "--bits", "32f", "--quiet"}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("they are kept in the float output"), std::string::npos) << r.err;
    e2e::WavFacts facts;
    ASSERT_TRUE(e2e::ReadFacts(In("of.wav"), facts));
    EXPECT_EQ(facts.encoding, "Floating Point PCM");
    float peak = 0;
    for (float v : FloatSamples(In("of.wav"), 1)) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 1.3f) << "the overs are kept";
    EXPECT_LT(peak, 1.8f);

    r = e2e::RunDubsmith({"align", guide, dub, "-o", In("o16.wav"), "--bits", "16", "--quiet"}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(e2e::ReadFacts(In("o16.wav"), facts));
    EXPECT_EQ(facts.bits, 16);
}

// A poly-WAV Guide with its boom on channel 2 (channel 1 silent), and a stereo Dub of which only
// channel 2 is wanted.
TEST_F(Interchange, ChosenChannels) {
    const std::string guide = In("guide.wav"), dub = In("dub.wav"), poly = In("poly.wav"), silent = In("silent.wav");
    MakePlainPair(guide, dub);
    ASSERT_TRUE(e2e::Sox({guide, silent, "vol", "0"}));
    ASSERT_TRUE(e2e::Sox({"-M", silent, guide, silent, poly}));
    CommandResult r = e2e::RunDubsmith({"align", poly, dub, "-o", In("o1.wav"), "--quiet"}, tmp.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No signal was detected in the guide audio."), std::string::npos) << r.err;
    r = e2e::RunDubsmith({"align", poly, dub, "-o", In("o2.wav"), "--guide-channel", "2", "--quiet"}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    r = e2e::RunDubsmith({"align", poly, dub, "-o", In("o3.wav"), "--guide-channel", "4", "--quiet"}, tmp.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--guide-channel 4: the Guide has 3 channels"), std::string::npos) << r.err;

    const std::string stereo = In("stereo.wav");
    ASSERT_TRUE(e2e::Sox({"-M", silent, dub, stereo}));
    r = e2e::RunDubsmith({"align", guide, stereo, "-o", In("o4.wav"), "--dub-channels", "2", "--quiet"}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    e2e::WavFacts facts;
    ASSERT_TRUE(e2e::ReadFacts(In("o4.wav"), facts));
    EXPECT_EQ(facts.channels, 1);
    const Bytes alone = Find(Chunks(dstest::ReadFileBytes(In("o2.wav"))), "data")->body;
    EXPECT_TRUE(Find(Chunks(dstest::ReadFileBytes(In("o4.wav"))), "data")->body == alone)
        << "channel 2 of the stereo Dub is the mono Dub";
}

// Low sample rates are aligned through resampled copies: on a re-take pair the warp path at 8,
// 11.025 and 16 kHz stays within 20 ms of the 48 kHz path (95 % of Guide frames), and the take is
// at the Dub's rate.  22.05 kHz is aligned as it is (a supported rate): its figures are printed.
TEST_F(Interchange, LowRatesAlignLikeTheFullRate) {
    ASSERT_TRUE(e2e::MakeRetakePair(work.path()));
    const std::string guideSource = In("retake-guide-src.wav"), dubSource = In("retake-dub-src.wav");
    struct Take {
        int rate;
        int work;  // the rate the system works at
    };
    auto pathSeconds = [&](const std::string& file, int work) {
        std::ifstream in(file);
        std::vector<double> dub;
        for (long v; in >> v;) dub.push_back(double(std::labs(v)) * double(work / 100) / double(work));
        return dub;
    };
    std::vector<double> reference;
    for (const Take t : {Take{48000, 48000}, Take{16000, 32000}, Take{11025, 44100}, Take{8000, 24000}, Take{22050, 22050}}) {
        SCOPED_TRACE(t.rate);
        const std::string g = In("g" + std::to_string(t.rate) + ".wav"), d = In("d" + std::to_string(t.rate) + ".wav"),
                          out = In("o" + std::to_string(t.rate) + ".wav"), path = In("p" + std::to_string(t.rate) + ".txt");
        ASSERT_TRUE(e2e::Convert(guideSource, g, t.rate, 16, "signed-integer", 1));
        ASSERT_TRUE(e2e::Convert(dubSource, d, t.rate, 16, "signed-integer", 1));
        const CommandResult r = e2e::RunDubsmith({"align", g, d, "-o", out, "--path-out", path, "--quiet"}, tmp.path());
        ASSERT_EQ(r.status, 0) << r.err;
        e2e::WavFacts facts;
        ASSERT_TRUE(e2e::ReadFacts(out, facts));
        EXPECT_EQ(facts.rate, t.rate);
        const std::vector<double> dub = pathSeconds(path, t.work);
        if (t.rate == 48000) {
            reference = dub;
            continue;
        }
        // Guide frame i of this take lies at i * hop / rate seconds; the reference's at i / 100.
        std::vector<double> errors;
        const double hop = double(t.work / 100) / double(t.work);
        for (size_t i = 0; i < dub.size(); ++i) {
            const size_t k = size_t(std::lround(double(i) * hop * 100.0));
            if (k >= reference.size()) break;
            errors.push_back(std::fabs(dub[i] - reference[k]));
        }
        std::sort(errors.begin(), errors.end());
        ASSERT_FALSE(errors.empty());
        const double p95 = errors[size_t(0.95 * double(errors.size()))];
        std::printf("%d Hz: path against 48 kHz: median %.1f ms, p95 %.1f ms, worst %.1f ms\n", t.rate,
                    1000 * errors[errors.size() / 2], 1000 * p95, 1000 * errors.back());
        if (t.rate != 22050) {
            EXPECT_LE(p95, 0.020 + 1e-9);
        }
    }
}

// File names with spaces and bytes that are not UTF-8 go through, and so does the JSON report.
TEST_F(Interchange, AwkwardNames) {
    const std::string guide = In("guide take 1.wav"), dub = In("dub caf\xE9 2.wav"), out = In("out \xFF.wav"),
                      report = In("report.json");
    MakePlainPair(guide, dub);
    const CommandResult r = e2e::RunDubsmith({"align", guide, dub, "-o", out, "--report", report, "--quiet"}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(dstest::FileExists(out));
    if (dstest::HaveProgram("python3")) {
        const CommandResult check = dstest::RunCommand({"python3", "-c", "import json,sys; json.load(open(sys.argv[1]))", report});
        EXPECT_EQ(check.status, 0) << check.err;
    }
}

// A cue list as another program writes it: ';' between fields, capitalised headers, '#' comment
// lines, a name column that names the takes, and columns of its own carried into the report.
TEST_F(Interchange, CueListsGoInAsTheyAre) {
    const std::string guide = In("g.wav"), dub = In("d.wav"), list = In("cues.csv"), report = In("report.json");
    MakePlainPair(guide, dub);
    const std::string text =
        "# reel 3, day 2\n"
        "Cue;Character;GUIDE;Dub;Name;Notes;Preset\n"
        "101;ANNA;g.wav;d.wav;anna_101;\"softer; closer\";9\n"
        "# 102 is dropped\n"
        "103;BEN;g.wav;d.wav;;;\n";
    dstest::WriteFileBytes(list, Bytes(text.begin(), text.end()));
    CommandResult r = e2e::RunDubsmith({"batch", list, "-o", In("out"), "--report", report, "--quiet"}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(dstest::FileExists(In("out/anna_101.wav")));
    EXPECT_TRUE(dstest::FileExists(In("out/d.aligned.wav")));
    const std::vector<uint8_t> bytes = dstest::ReadFileBytes(report);
    const std::string json(bytes.begin(), bytes.end());
    EXPECT_NE(json.find("\"Cue\": \"101\", \"Character\": \"ANNA\", \"Notes\": \"softer; closer\""), std::string::npos)
        << json;
    EXPECT_NE(json.find("\"line\": 5"), std::string::npos) << "line numbers count the comment lines: " << json;

    // Tabs work too; a list without a dub column names the columns it could have.
    const std::string tabs = "guide\tcue\ng.wav\t7\n";
    dstest::WriteFileBytes(list, Bytes(tabs.begin(), tabs.end()));
    r = e2e::RunDubsmith({"batch", list, "-o", In("out2"), "--quiet"}, tmp.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the header has no 'dub' column (the columns this program reads: guide, dub, output, name, preset"),
              std::string::npos)
        << r.err;
}

// A low-rate pair is drawn by `view` as `align --editor-png` draws it: both work at the same
// resampled rate.
TEST_F(Interchange, ViewDrawsALowRatePairAsAlignDoes) {
    const std::string g = In("g16.wav"), d = In("d16.wav"), path = In("path.txt"), aligned = In("aligned.png"),
                      viewed = In("viewed.png");
    ASSERT_TRUE(e2e::Convert(GuideSource(), g, 16000, 16, "signed-integer", 1));
    ASSERT_TRUE(e2e::Convert(DubSource(), d, 16000, 16, "signed-integer", 1));
    CommandResult r = e2e::RunDubsmith(
        {"align", g, d, "-o", In("out.wav"), "--path-out", path, "--editor-png", aligned, "--quiet"}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    r = e2e::RunDubsmith({"view", g, d, "--path", path, "-o", viewed}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(dstest::ReadFileBytes(aligned) == dstest::ReadFileBytes(viewed));
}

}  // namespace

// Broadcast WAV metadata of a Guide, wherever its chunks lie, and the chunks the Aligned file
// carries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "session/BroadcastChunks.h"
#include "common/test_support.h"

namespace {

using namespace host_session;

// Emits the low byte first by shifting, so the result is little-endian, as RIFF needs, whatever
// the byte order of the host.
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
// The low word goes first, which keeps all eight bytes in little-endian order.
void Put64(std::vector<uint8_t>& v, uint64_t x) {
    Put32(v, uint32_t(x));
    Put32(v, uint32_t(x >> 32));
}

// One chunk for Riff to lay out. The id is written as it stands, without padding, so it must be
// exactly four characters. A storedSize that disagrees with the body gives a damaged chunk or an
// RF64 placeholder.
struct Chunk {
    std::string id;
    std::vector<uint8_t> body;
    uint32_t storedSize = 0xFFFFFFFEu;  // other than this: the size field as written
};

// Builds a whole file in memory: form tag, size, "WAVE", then the chunks in the order given. The
// size is unknown at first, so a zero holds its place until every chunk is in.
std::vector<uint8_t> Riff(const char* form, const std::vector<Chunk>& chunks) {
    std::vector<uint8_t> v(form, form + 4);
    Put32(v, 0);
    v.insert(v.end(), {'W', 'A', 'V', 'E'});
    for (const Chunk& c : chunks) {
        v.insert(v.end(), c.id.begin(), c.id.end());
        Put32(v, c.storedSize != 0xFFFFFFFEu ? c.storedSize : uint32_t(c.body.size()));
        v.insert(v.end(), c.body.begin(), c.body.end());
        // RIFF chunks start at even offsets. An odd body gets one pad byte that its size field
        // does not count: 27 bytes of JUNK are stored as size 27 but take up 28.
        if (c.body.size() & 1) v.push_back(0);
    }
    // The RIFF size leaves out the form tag and the size field itself, hence the 8.
    const uint32_t riffSize = uint32_t(v.size() - 8);
    std::memcpy(v.data() + 4, &riffSize, 4);
    return v;
}

std::vector<uint8_t> Fmt() {
    std::vector<uint8_t> v;
    // The first and last words each pack two 16-bit fields, low half first: PCM tag 1 with 1
    // channel, and block align 2 with 16 bits. Between them are the sample rate and the byte rate,
    // 48000 * 2 = 96000.
    for (uint32_t x : {0x00010001u, 48000u, 96000u, 0x00100002u}) Put32(v, x);
    return v;
}

// Builds a 'bext' body on its 602-byte fixed part. Text is copied without a terminator, so the
// zero fill ends each field. The description is not bounds-checked and must stay within the 256
// bytes before the originator.
std::vector<uint8_t> Bext(const std::string& description, uint64_t timeReference, const std::string& history) {
    std::vector<uint8_t> v(602, 0);
    std::memcpy(v.data(), description.data(), description.size());
    std::memcpy(v.data() + 256, "Recorder", 8);
    std::memcpy(v.data() + 320, "2026-12-01", 10);
    std::memcpy(v.data() + 330, "10:00:00", 8);
    for (int i = 0; i < 8; ++i) v[size_t(338 + i)] = uint8_t(timeReference >> (8 * i));
    v[346] = 2;
    // The coding history has no fixed length; it takes whatever the chunk holds beyond byte 602.
    v.insert(v.end(), history.begin(), history.end());
    return v;
}

const uint64_t kTenHours = 36000ull * 48000ull;  // 10:00:00:00 at 48 kHz, beyond 32 bits

TEST(BroadcastChunks, FoundWhereverTheyLie) {
    const std::vector<uint8_t> data(96, 0);
    const std::vector<uint8_t> bext = Bext("scene 12 take 3", kTenHours, "A=PCM,F=48000,W=24,M=mono\r\n");
    const std::string ixml = "<BWFXML><PROJECT>x</PROJECT></BWFXML>";
    const std::vector<uint8_t> ixmlBytes(ixml.begin(), ixml.end());
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
    };
    // The same two payloads in four layouts must give the same fields. Both have odd lengths (602
    // + 27 = 629 bytes of bext, 37 of iXML), so a reader that forgets the pad byte loses its place
    // at the next chunk.
    const std::vector<Case> cases = {
        {"bext first", Riff("RIFF", {{"bext", bext}, {"fmt ", Fmt()}, {"iXML", ixmlBytes}, {"data", data}})},
        {"bext last", Riff("RIFF", {{"fmt ", Fmt()}, {"data", data}, {"iXML", ixmlBytes}, {"bext", bext}})},
        {"JUNK and FLLR padding",
         Riff("RIFF", {{"JUNK", std::vector<uint8_t>(27, 0)}, {"fmt ", Fmt()}, {"FLLR", std::vector<uint8_t>(4000, 0)},
                       {"bext", bext}, {"iXML", ixmlBytes}, {"data", data}})},
        {"RF64 with ds64", Riff("RF64", {{"ds64", [] {
                                              // The ds64 fields are RIFF size, data size, sample
                                              // count and table length. The 'data' chunk stores
                                              // 0xFFFFFFFF as its size, so the 96 given here is
                                              // what leads past the audio to the two chunks behind
                                              // it.
                                              std::vector<uint8_t> v;
                                              Put64(v, 0);
                                              Put64(v, 96);
                                              Put64(v, 48);
                                              Put32(v, 0);
                                              return v;
                                          }()},
                                         {"fmt ", Fmt()},
                                         {"data", data, 0xFFFFFFFFu},
                                         {"bext", bext},
                                         {"iXML", ixmlBytes}})},
    };
    dstest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("guide.wav");
        dstest::WriteFileBytes(path, c.file);
        // Fresh for each layout, so values from an earlier case cannot satisfy the checks.
        BroadcastInfo info;
        std::string error;
        ASSERT_TRUE(ReadBroadcastInfo(path, info, error)) << error;
        EXPECT_TRUE(info.hasBext);
        EXPECT_EQ(info.description, "scene 12 take 3");
        EXPECT_EQ(info.originator, "Recorder");
        EXPECT_EQ(info.originationDate, "2026-12-01");
        EXPECT_EQ(info.timeReference, kTenHours);
        EXPECT_EQ(info.codingHistory, "A=PCM,F=48000,W=24,M=mono\r\n");
        EXPECT_TRUE(info.hasIxml);
        EXPECT_EQ(info.ixml, ixml);
    }
}

// A file that opens but holds no usable metadata is still a success with nothing found; only a
// file that cannot be opened makes the call fail.
TEST(BroadcastChunks, DamagedOrForeignFilesGiveNothingAndNeverLoop) {
    dstest::TempDir dir;
    const std::vector<std::vector<uint8_t>> files = {
        {},
        {'f', 'L', 'a', 'C', 0, 0, 0, 0},
        Riff("RIFF", {{"fmt ", Fmt()}, {"bext", std::vector<uint8_t>(10, 0), 0x7FFFFFFFu}}),  // size beyond the file
        Riff("RIFF", {{"fmt ", Fmt()}}),
    };
    for (const auto& bytes : files) {
        const std::string path = dir.file("x.wav");
        dstest::WriteFileBytes(path, bytes);
        BroadcastInfo info;
        std::string error;
        EXPECT_TRUE(ReadBroadcastInfo(path, info, error));
        EXPECT_FALSE(info.hasIxml);
    }
    BroadcastInfo info;
    std::string error;
    EXPECT_FALSE(ReadBroadcastInfo(dir.file("missing.wav"), info, error));
}

// A round trip: the Guide's fields are read, turned into chunks for the Aligned file, and read
// back from a file made of those chunks.
TEST(BroadcastChunks, TheAlignedFileKeepsTheGuidesFieldsWithItsOwnTimeReference) {
    dstest::TempDir dir;
    const std::string path = dir.file("guide.wav");
    const std::string ixml = "<BWFXML/>";
    dstest::WriteFileBytes(path, Riff("RIFF", {{"fmt ", Fmt()},
                                               {"bext", Bext("line 7", kTenHours, "A=PCM,F=48000,W=24,M=mono\r\n")},
                                               {"iXML", std::vector<uint8_t>(ixml.begin(), ixml.end())},
                                               {"data", std::vector<uint8_t>(4, 0)}}));
    BroadcastInfo guide;
    std::string error;
    ASSERT_TRUE(ReadBroadcastInfo(path, guide, error));
    AlignedFormat format;
    format.sampleRate = 48000;
    format.channels = 2;
    // The new time reference lies 96000 samples, or two seconds at 48 kHz, after the Guide's, so a
    // value merely copied from the Guide would be noticed.
    const std::vector<uint8_t> chunks = AlignedBroadcastChunks(guide, kTenHours + 96000, format);

    // Read back as the chunks of a file.
    std::vector<Chunk> list = {{"fmt ", Fmt()}};
    // The returned bytes already carry their ids and sizes, so they are appended as they are. Riff
    // worked out its size before that, which is why the field is patched again below.
    std::vector<uint8_t> file = Riff("RIFF", list);
    file.insert(file.end(), chunks.begin(), chunks.end());
    const uint32_t riffSize = uint32_t(file.size() - 8);
    std::memcpy(file.data() + 4, &riffSize, 4);
    dstest::WriteFileBytes(path, file);
    BroadcastInfo back;
    ASSERT_TRUE(ReadBroadcastInfo(path, back, error));
    EXPECT_EQ(back.description, "line 7");
    EXPECT_EQ(back.originator, "Recorder");
    EXPECT_EQ(back.timeReference, kTenHours + 96000);
    // The Guide's history line stays first and one line for the new file follows it; M=stereo
    // matches the two channels set in the format.
    EXPECT_EQ(back.codingHistory, "A=PCM,F=48000,W=24,M=mono\r\nA=PCM,F=48000,W=24,M=stereo,T=Dubsmith Pro aligned take\r\n");
    EXPECT_EQ(back.ixml, ixml);

    // Without a Guide 'bext': a fresh one holding the time reference.
    const std::vector<uint8_t> fresh = AlignedBroadcastChunks(BroadcastInfo{}, 4800, format);
    ASSERT_GE(fresh.size(), 8u + 602u);
    EXPECT_EQ(std::memcmp(fresh.data(), "bext", 4), 0);
    // The 8 skips the chunk's id and size. 4800 is 0x12C0, so byte 338 holds 0xC0 and byte 339
    // holds 0x12.
    EXPECT_EQ(fresh[8 + 338], uint8_t(4800 & 0xFF));
    EXPECT_EQ(fresh[8 + 339], uint8_t(4800 >> 8));
    EXPECT_EQ(fresh.size() % 2, 0u);
}

}  // namespace

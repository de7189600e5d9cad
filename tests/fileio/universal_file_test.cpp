// CUniversalFile: logical position and length, the single-window cache, typed values.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "fileio/CUniversalFile.h"
#include "fileio_test_support.h"

using namespace fileio_test;

namespace {

// Checks the file classes for position, length, caching and typed values. The fixed tests each set
// up one delicate state of the cache window, such as a read ending at its edge or unwritten bytes
// when the cache is resized, and compare against known content. The random tests apply the same
// transfers to real files and to a byte vector that serves as the model, so a failure shows at the
// step where they part. Sequence supplies the starting content, and its seed varies it between
// rounds.
Bytes Sequence(size_t n, unsigned seed = 0) {
    Bytes b(n);
    // 7 shares no factor with 256, so no value recurs within 256 bytes and a read from a slightly
    // wrong offset shows up.
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + seed);
    return b;
}

}  // namespace

TEST(UniversalFileCache, ReadPastTheEndIsShortAndZeroFilled) {
    TempDir dir;
    CFileName f(dir.File("a.bin"));
    WriteFileBytes(f.GetFullPath(), Sequence(10));
    CUniversalFile file;
    file.Open(&f, false, false);
    file.SetCacheSize(16);
    file.SetPosition(6);
    unsigned char buf[8];
    // A filler other than zero proves that Read itself clears the 4 bytes it could not supply.
    std::fill(buf, buf + 8, 0xEE);
    EXPECT_EQ(file.Read(8, buf), 4u);
    EXPECT_EQ(Bytes(buf, buf + 8), (Bytes{42, 49, 56, 63, 0, 0, 0, 0}));
    // The position advances by the 4 bytes delivered, from 6 to 10, not by the 8 requested.
    EXPECT_EQ(file.GetPosition(), 10u);
}

TEST(UniversalFileCache, ReadEndingAtTheWindowsEndReloadsTheSameBytes) {
    TempDir dir;
    CFileName f(dir.File("a.bin"));
    const Bytes content = Sequence(32);
    WriteFileBytes(f.GetFullPath(), content);
    CUniversalFile file;
    file.Open(&f, false, false);
    file.SetCacheSize(8);  // window [0, 8)
    unsigned char buf[6];
    file.SetPosition(2);
    ASSERT_EQ(file.Read(6, buf), 6u);  // ends exactly at the window's end: refilled from 2
    EXPECT_EQ(Bytes(buf, buf + 6), Bytes(content.begin() + 2, content.begin() + 8));
    ASSERT_EQ(file.Read(4, buf), 4u);  // 8..11, inside the new window [2, 10)? no: 12 > 10, refilled
    EXPECT_EQ(Bytes(buf, buf + 4), Bytes(content.begin() + 8, content.begin() + 12));
    EXPECT_EQ(file.GetPosition(), 12u);
}

TEST(UniversalFileCache, PendingBytesSurviveCacheChangesAndClose) {
    TempDir dir;
    CFileName f(dir.File("a.bin"));
    WriteFileBytes(f.GetFullPath(), Sequence(64));
    CUniversalFile file;
    file.Open(&f, true, false);
    file.SetCacheSize(16);
    const unsigned char a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8};
    file.SetPosition(20);
    file.Write(4, a);
    file.Write(4, b);  // starts where the first ended: a new window, the first one flushed
    file.SetCacheSize(0);  // dirty: written first
    EXPECT_EQ(file.GetCacheSize(), 0u);
    unsigned char buf[8];
    file.SetPosition(20);
    ASSERT_EQ(file.Read(8, buf), 8u);
    EXPECT_EQ(Bytes(buf, buf + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    file.SetCacheSize(16);
    file.SetPosition(62);
    file.Write(4, a);  // grows the file
    // Bytes 62 to 65 are written, so the length is 66 already before Close; it has to count bytes
    // that may still wait in the cache.
    EXPECT_EQ(file.GetLength(), 66u);
    file.Close();
    EXPECT_EQ(file.GetCacheSize(), 0u);
    Bytes expect = Sequence(64);
    std::copy(a, a + 4, expect.begin() + 20);
    std::copy(b, b + 4, expect.begin() + 24);
    // The last write replaced bytes 62 and 63 and added two more, so the old tail is cut before
    // its four bytes are appended.
    expect.resize(62);
    expect.insert(expect.end(), a, a + 4);
    EXPECT_EQ(ReadFileBytes(f.GetFullPath()), expect);
    // Reopened: uncached until asked again, byte order back to the default.
    file.Open(&f, false, false);
    EXPECT_EQ(file.GetCacheSize(), 0u);
    EXPECT_EQ(file.GetByteOrder(), 1);
    EXPECT_FALSE(file.IsWritable());
}

TEST(UniversalFileCache, ExplicitFlushKeepsTheWindowTrue) {
    // After a Flush the window still holds the bytes at its own start; a following read inside it
    // must return those bytes, not bytes of some other offset.
    TempDir dir;
    CFileName f(dir.File("a.bin"));
    WriteFileBytes(f.GetFullPath(), Sequence(64));
    CUniversalFile file;
    file.Open(&f, true, false);
    file.SetCacheSize(32);  // window [0, 32)
    const unsigned char x[2] = {0xAA, 0xBB};
    file.SetPosition(4);
    file.Write(2, x);
    file.Flush();
    // Still inside [0, 32) but away from the flushed bytes at 4 and 5, so the right answer is the
    // original 70, 77, 84, 91.
    file.SetPosition(10);
    unsigned char buf[4];
    ASSERT_EQ(file.Read(4, buf), 4u);
    const Bytes content = Sequence(64);
    EXPECT_EQ(Bytes(buf, buf + 4), Bytes(content.begin() + 10, content.begin() + 14));
}

TEST(UniversalFileCache, LargeWriteDoesNotLeaveAStaleWindow) {
    TempDir dir;
    CFileName f(dir.File("a.bin"));
    WriteFileBytes(f.GetFullPath(), Sequence(64));
    CUniversalFile file;
    file.Open(&f, true, false);
    file.SetCacheSize(8);  // clean window [0, 8)
    Bytes big(20, 0x55);
    file.SetPosition(0);
    ASSERT_EQ(file.Write(big.size(), big.data()), big.size());  // larger than the window: direct
    // Lies within the old window [0, 8); stale content would give 14 and 21 instead of 0x55.
    file.SetPosition(2);
    unsigned char buf[2];
    ASSERT_EQ(file.Read(2, buf), 2u);
    EXPECT_EQ(buf[0], 0x55);
    EXPECT_EQ(buf[1], 0x55);
}

TEST(UniversalFile, TypedValuesAndByteOrder) {
    TempDir dir;
    CFileName f(dir.File("a.bin"));
    CUniversalFile file;
    file.Open(&f, true, true);
    EXPECT_TRUE(file.IsWritable());
    file.WriteUInt16(0x0102);
    file.WriteUInt32(0x03040506);
    file.WriteInt64(-2);
    // Packs the first character into the lowest byte, the form that WriteID and ReadID use.
    file.WriteID(uint32_t('d') | uint32_t('a') << 8 | uint32_t('t') << 16 | uint32_t('a') << 24);
    // 0 selects big-endian: the same kind of value that was stored low byte first above now goes
    // out as 0A 0B 0C 0D.
    file.SetByteOrder(0);
    file.WriteUInt32(0x0A0B0C0D);
    file.Close();
    Bytes b = ReadFileBytes(f.GetFullPath());
    Bytes expect = {0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                    'd',  'a',  't',  'a',  0x0A, 0x0B, 0x0C, 0x0D};
    EXPECT_EQ(b, expect);
    file.Open(&f, false, false);
    // 2 + 4 + 8 bytes of numbers come before the id.
    file.SetPosition(14);
    // Has to be set again, since opening returns the order to its default. The id was written
    // under the other order and must still read the same, so ids do not depend on it.
    file.SetByteOrder(0);
    EXPECT_EQ(file.ReadID(), uint32_t('d') | uint32_t('a') << 8 | uint32_t('t') << 16 | uint32_t('a') << 24);
    EXPECT_EQ(file.ReadUInt32(), 0x0A0B0C0Du);
}

// Random positioned reads and writes on a cached file, an uncached file and a byte vector must
// agree on every byte reported, on the length, and on the file left behind.
TEST(UniversalFileCache, AgreesWithUncachedReferenceOnRandomTransfers) {
    TempDir dir;
    for (unsigned seed = 1; seed <= 6; ++seed) {
        // Seeding with the loop number makes a failing round repeatable from the seed in its
        // message.
        std::mt19937 rng(seed);
        const uint32_t cacheSize = std::uniform_int_distribution<uint32_t>(4, 64)(rng);
        // Can be empty, so a file that starts with no bytes is covered too.
        Bytes model = Sequence(std::uniform_int_distribution<size_t>(0, 300)(rng), seed);
        CFileName cf(dir.File("cached" + std::to_string(seed)));
        CFileName uf(dir.File("plain" + std::to_string(seed)));
        WriteFileBytes(cf.GetFullPath(), model);
        WriteFileBytes(uf.GetFullPath(), model);
        CUniversalFile cached, plain;
        cached.Open(&cf, true, false);
        plain.Open(&uf, true, false);
        cached.SetCacheSize(cacheSize);
        for (int step = 0; step < 3000; ++step) {
            const int op = std::uniform_int_distribution<int>(0, 99)(rng);
            // Up to 40 bytes past the end: reads there return nothing, and writes leave a gap that
            // has to read as zeros.
            const size_t pos = std::uniform_int_distribution<size_t>(0, model.size() + 40)(rng);
            // Ranges from nothing to just over twice the initial window, which covers transfers
            // inside it, across its edge and too large for it.
            const size_t n = std::uniform_int_distribution<size_t>(0, 2 * cacheSize + 2)(rng);
            cached.SetPosition(pos);
            plain.SetPosition(pos);
            // 45 of 100 steps read, 45 write, 5 flush and 5 resize the cache.
            if (op < 45) {
                Bytes a(n, 0xCD), b(n, 0xCD);
                const size_t ga = cached.Read(n, a.data());
                const size_t gb = plain.Read(n, b.data());
                // The test for the end comes first because model.size() - pos is unsigned and
                // would wrap to a huge count.
                const size_t expect = pos >= model.size() ? 0 : std::min(n, model.size() - pos);
                ASSERT_EQ(ga, expect) << "seed " << seed << " step " << step;
                ASSERT_EQ(gb, expect);
                ASSERT_TRUE(std::equal(a.begin(), a.begin() + ga, model.begin() + pos));
                ASSERT_TRUE(std::equal(b.begin(), b.begin() + gb, model.begin() + pos));
                // A read that starts past the end delivers 0 bytes and must leave the position
                // where it was set, not pull it back to the end.
                ASSERT_EQ(cached.GetPosition(), pos + ga);
            } else if (op < 90) {
                Bytes data(n);
                for (auto& c : data) c = uint8_t(rng());
                ASSERT_EQ(cached.Write(n, data.data()), n);
                ASSERT_EQ(plain.Write(n, data.data()), n);
                // Writing zero bytes past the end must not lengthen the file, so the model stays
                // as it is.
                if (n > 0) {
                    if (model.size() < pos + n) model.resize(pos + n, 0);
                    std::copy(data.begin(), data.end(), model.begin() + pos);
                }
                // Compared after each write, while the cached file may still hold bytes that are
                // not on disk.
                ASSERT_EQ(cached.GetLength(), plain.GetLength());
            } else if (op < 95) {
                cached.Flush();
            } else {
                // Resizing can meet unwritten bytes, and 0 turns the cache off until a later
                // resize.
                cached.SetCacheSize(std::uniform_int_distribution<long>(0, 64)(rng));
            }
        }
        ASSERT_EQ(cached.GetLength(), model.size());
        cached.Close();
        plain.Close();
        // Read from disk after Close, so bytes lost from the last window would show here.
        EXPECT_EQ(ReadFileBytes(cf.GetFullPath()), model) << "seed " << seed;
        EXPECT_EQ(ReadFileBytes(uf.GetFullPath()), model) << "seed " << seed;
    }
}

TEST(FileIO, TransfersThatContinueInPlaceAgreeWithAModel) {
    // Most positionings here go to where the stream already stands (which skips the seek),
    // between reads and writes in any order, past the end and back.
    TempDir dir;
    for (unsigned seed = 1; seed <= 4; ++seed) {
        std::mt19937 rng(seed);
        Bytes model = Sequence(100000, seed);
        CFileName name(dir.File("io" + std::to_string(seed)));
        WriteFileBytes(name.GetFullPath(), model);
        CFileIO file;
        file.Open(&name, true, false);
        // Kept across steps, so a step that draws no new place continues where the last transfer
        // ended.
        size_t pos = 0;
        for (int step = 0; step < 2000; ++step) {
            // 0 jumps anywhere up to 100 bytes past the end and 1 goes to the end; the other eight
            // values continue in place, 2 with a possibly much larger transfer.
            const int where = std::uniform_int_distribution<int>(0, 9)(rng);
            if (where == 0) pos = std::uniform_int_distribution<size_t>(0, model.size() + 100)(rng);
            if (where == 1) pos = model.size();
            file.SetPosition(pos);
            // 200000 is twice the starting length, so large reads often run off the end and large
            // writes grow the file.
            const size_t n = std::uniform_int_distribution<size_t>(0, where == 2 ? 200000 : 3000)(rng);
            if (std::uniform_int_distribution<int>(0, 1)(rng) == 0) {
                Bytes got(n, 0xCD);
                const size_t g = file.Read(n, got.data());
                const size_t expect = pos >= model.size() ? 0 : std::min(n, model.size() - pos);
                ASSERT_EQ(g, expect) << "seed " << seed << " step " << step;
                ASSERT_TRUE(std::equal(got.begin(), got.begin() + g, model.begin() + pos));
                // Moves by what was delivered, so after a short read the next step continues at
                // the end of the file.
                pos += g;
            } else {
                Bytes data(n);
                for (auto& c : data) c = uint8_t(rng());
                ASSERT_EQ(file.Write(n, data.data()), n);
                if (n > 0) {
                    if (model.size() < pos + n) model.resize(pos + n, 0);
                    std::copy(data.begin(), data.end(), model.begin() + pos);
                }
                pos += n;
            }
            // The file has to report the model's position after reads and writes alike, including
            // those of zero bytes.
            ASSERT_EQ(file.GetPosition(), pos) << "seed " << seed << " step " << step;
        }
        ASSERT_EQ(file.GetLength(), model.size());
        file.Close();
        EXPECT_EQ(ReadFileBytes(name.GetFullPath()), model) << "seed " << seed;
    }
}

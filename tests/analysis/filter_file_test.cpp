// The feature store: growth, access windows, interleaved reads, the disk format and deletion.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "analysis/CFilterFile.h"
#include "common/test_support.h"

namespace {

// Writes `frames` frames whose band b of frame f holds 1 + (f * 7 + b) % 144.
void Fill(CFilterFile& store, int frames, int bands = 4) {
    std::vector<int> values(static_cast<size_t>(frames * bands));
    for (int f = 0; f < frames; ++f)
        for (int b = 0; b < bands; ++b) values[f * bands + b] = 1 + (f * 7 + b) % 144;
    ASSERT_EQ(store.WriteFrames(0, frames, values.data()), 0);
}
int Expected(int f, int b) { return 1 + (f * 7 + b) % 144; }

std::vector<int> Read(const int2Vector& v) {
    std::vector<int> out;
    int2Vector& m = const_cast<int2Vector&>(v);
    m.Lock();
    for (int i = v.Low(); i <= v.High(); ++i) out.push_back(m[i]);
    m.Unlock();
    return out;
}

}  // namespace

TEST(CFilterFile, NewStoreIsClosedWithDefaultHeader) {
    CFilterFile store(48000);
    EXPECT_FALSE(store.HasData());
    EXPECT_EQ(store.GetFrames(), 0);
    EXPECT_EQ(store.GetBands(), 0);
    EXPECT_EQ(store.GetdBScaled(), 100);
    EXPECT_EQ(store.GetdBOriginal(), 100);
    EXPECT_EQ(store.GetFrameRate(), 100);
    EXPECT_EQ(store.GetCapacity(), 48000);
    int start, end;
    store.GetAccessMask(&start, &end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, -1);
}

TEST(CFilterFile, GrowthFromCapacity48000) {
    CFilterFile store(48000);
    ASSERT_EQ(store.OpenReadWrite(nullptr, 4, 144, 144), 0);
    EXPECT_EQ(store.GetCapacity(), 48004);
    EXPECT_TRUE(store.HasData());
    EXPECT_TRUE(store.IsWritable());
    EXPECT_FALSE(store.IsDiskBacked());
    EXPECT_EQ(store.GetdBScaled(), 144);
    EXPECT_EQ(store.GetdBOriginal(), 144);
    Fill(store, 12000);
    EXPECT_EQ(store.GetCapacity(), 48004);  // frames 0..11999 fit
    int v[4] = {9, 8, 7, 6};
    ASSERT_EQ(store.WriteFrames(12000, 1, v), 0);  // ends at 48004 bytes, not below the capacity
    EXPECT_EQ(store.GetCapacity(), 52100);
    EXPECT_EQ(store.GetFrames(), 12001);
    EXPECT_EQ(store.GetValidBytes(), 48004);
    // The old contents survived the move.
    int2Vector out(0, 3);
    ASSERT_EQ(store.ReadFrames(11999, 1, 0, 1, &out), 1);
    EXPECT_EQ(Read(out), (std::vector<int>{Expected(11999, 0), Expected(11999, 1), Expected(11999, 2),
                                          Expected(11999, 3)}));
    // A far write grows by more than 4096 bytes at once: (first + count + 1) * bands - capacity.
    ASSERT_EQ(store.WriteFrames(20000, 1, v), 0);
    EXPECT_EQ(store.GetCapacity(), 80008);
    // Other band counts round the capacity to whole frames.
    CFilterFile three(1000);
    ASSERT_EQ(three.OpenMemory(0, 3, 144, 144), 0);
    EXPECT_EQ(three.GetCapacity(), 1002);
    ASSERT_EQ(three.WriteFrames(333, 1, v), 0);  // 1002 bytes: grows to 1002 + 4096 rounded to 5097
    EXPECT_EQ(three.GetCapacity(), 5097);
}

TEST(CFilterFile, AppendAndLowByte) {
    CFilterFile store(64);
    ASSERT_EQ(store.OpenMemory(0, 4, 144, 144), 0);
    Fill(store, 10);
    int2Vector values(0, 3);
    values.Lock();
    values[0] = 1;
    values[1] = 144;
    values[2] = 0x1234;  // only the low byte is kept
    values[3] = -1;
    values.Unlock();
    ASSERT_EQ(store.WriteFrames(-1, 1, &values), 0);
    EXPECT_EQ(store.GetFrames(), 11);
    int2Vector out(0, 3);
    ASSERT_EQ(store.ReadFrames(10, 5, 0, 1, &out), 1);
    EXPECT_EQ(Read(out), (std::vector<int>{1, 144, 0x34, 255}));
}

TEST(CFilterFile, AccessWindowsAndReads) {
    CFilterFile store(48000);
    ASSERT_EQ(store.OpenReadWrite(nullptr, 4, 144, 144), 0);
    Fill(store, 200);
    store.SetAccessMask(50, 120);
    EXPECT_EQ(store.GetFrames(), 70);
    int2Vector out(0, 4);
    ASSERT_EQ(store.ReadSamples(0, 2, 5, &out), 5);
    auto got = Read(out);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(got[i], Expected(50 + i, 2));
    EXPECT_EQ(store.ReadSamples(68, 1, 5, &out), 2);  // cut at the window's end
    EXPECT_EQ(store.ReadSamples(70, 1, 5, &out), 0);
    EXPECT_EQ(store.ReadSamples(0, 4, 5, &out), 0);  // no such band

    store.SetAccessMask(50, -1);
    EXPECT_EQ(store.GetFrames(), 150);
    store.SetAccessMask(50, 500);  // an end past the frames counts as no end
    EXPECT_EQ(store.GetFrames(), 150);
    store.SetAccessMask(250, -1);
    EXPECT_EQ(store.GetFrames(), 0);
    EXPECT_EQ(store.ReadSamples(0, 0, 1, &out), 0);
    store.SetAccessMask(130, 120);
    EXPECT_EQ(store.GetFrames(), 0);

    // Two stores interleaved into one buffer, as the aligner reads them: Guide at odd indices from 1,
    // Dub at even ones from 2, each frame's bands in turn.
    CFilterFile dub(48000);
    ASSERT_EQ(dub.OpenReadWrite(nullptr, 4, 144, 144), 0);
    Fill(dub, 10);
    store.SetAccessMask(100, 103);
    int2Vector buffer(0, 40);
    buffer.Lock();
    for (int i = 0; i <= 40; ++i) buffer[i] = -1;
    buffer.Unlock();
    EXPECT_EQ(store.ReadFrames(0, 10, 1, 2, &buffer), 3);
    EXPECT_EQ(dub.ReadFrames(0, 3, 2, 2, &buffer), 3);
    got = Read(buffer);
    for (int f = 0; f < 3; ++f)
        for (int b = 0; b < 4; ++b) {
            EXPECT_EQ(got[1 + 2 * (f * 4 + b)], Expected(100 + f, b));
            EXPECT_EQ(got[2 + 2 * (f * 4 + b)], Expected(f, b));
        }
    EXPECT_EQ(got[0], -1);
    EXPECT_EQ(got[25], -1);
    EXPECT_EQ(store.ReadFrames(3, 1, 0, 1, &buffer), 0);
    EXPECT_EQ(store.ReadFrames(-1, 1, 0, 1, &buffer), 0);
}

TEST(CFilterFile, DiskFormatIsWrittenAtCloseAndReadsBack) {
    dstest::TempDir dir;
    CFileName name(dir.file("features.bin"));
    dstest::WriteFileBytes(name.GetFullPath(), {1, 2, 3});  // an old file of that name goes away
    {
        CFilterFile store(48000);
        ASSERT_EQ(store.OpenReadWrite(&name, 4, 120, 144), 0);
        EXPECT_TRUE(store.IsDiskBacked());
        EXPECT_EQ(dstest::FileSize(name.GetFullPath()), 0);
        Fill(store, 3);
        EXPECT_EQ(dstest::FileSize(name.GetFullPath()), 0);  // nothing reaches the disk before Close
        ASSERT_EQ(store.Close(), 0);
        EXPECT_FALSE(store.HasData());
        EXPECT_EQ(store.GetFrames(), 0);
    }
    std::vector<uint8_t> expected = {3, 0, 0, 0, 4, 0, 0, 0, 144, 0, 0, 0, 120, 0, 0, 0};
    for (int f = 0; f < 3; ++f)
        for (int b = 0; b < 4; ++b) expected.push_back(static_cast<uint8_t>(Expected(f, b)));
    EXPECT_EQ(dstest::ReadFileBytes(name.GetFullPath()), expected);

    CFilterFile back(10);
    ASSERT_EQ(back.OpenRead(&name), 0);
    EXPECT_EQ(back.GetFrames(), 3);
    EXPECT_EQ(back.GetBands(), 4);
    EXPECT_EQ(back.GetdBScaled(), 144);
    EXPECT_EQ(back.GetdBOriginal(), 120);
    EXPECT_EQ(back.GetCapacity(), 16);
    EXPECT_FALSE(back.IsWritable());
    long size = 0;
    void* data = nullptr;
    back.GetBuffer(&size, &data);
    ASSERT_EQ(size, 12);
    EXPECT_EQ(std::memcmp(data, expected.data() + 16, 12), 0);
    back.ReleaseBuffer();
    ASSERT_EQ(back.Close(), 0);  // a read-only store writes nothing
    EXPECT_EQ(dstest::ReadFileBytes(name.GetFullPath()), expected);

    // The destructor closes a writable disk-backed store, and a deleted one leaves no file.
    CFileName second(dir.file("second.bin"));
    {
        CFilterFile store(48000);
        ASSERT_EQ(store.OpenReadWrite(&second, 4, 144, 144), 0);
        Fill(store, 1);
    }
    EXPECT_EQ(dstest::FileSize(second.GetFullPath()), 20);
    CFilterFile gone(48000);
    ASSERT_EQ(gone.OpenReadWrite(&second, 4, 144, 144), 0);
    Fill(gone, 5);
    EXPECT_EQ(gone.Delete(), 0);
    EXPECT_FALSE(dstest::FileExists(second.GetFullPath()));
    EXPECT_EQ(gone.Close(), 0);
    EXPECT_FALSE(dstest::FileExists(second.GetFullPath()));
}

// Failures of the disk form are reported, and the store is reset all the same.
TEST(CFilterFile, DiskFailuresGiveTheirCodes) {
    dstest::TempDir dir;

    // The file cannot be created (no such folder): 2713, and the store is not open.
    CFileName unreachable(dir.file("missing-folder/features.bin"));
    CFilterFile none(48000);
    EXPECT_EQ(none.OpenReadWrite(&unreachable, 4, 144, 144), 2713);
    EXPECT_FALSE(none.HasData());
    EXPECT_FALSE(none.IsDiskBacked());
    EXPECT_EQ(none.Close(), 0);

    // Something else took the name before Close: the store cannot be written (2713).
    CFileName taken(dir.file("taken.bin"));
    CFilterFile store(48000);
    ASSERT_EQ(store.OpenReadWrite(&taken, 4, 144, 144), 0);
    Fill(store, 3);
    ASSERT_TRUE(std::filesystem::remove(taken.GetFullPath()));
    ASSERT_TRUE(std::filesystem::create_directory(taken.GetFullPath()));
    EXPECT_EQ(store.Close(), 2713);
    EXPECT_FALSE(store.HasData());
    EXPECT_EQ(store.GetFrames(), 0);

    // The file cannot be deleted (a folder with contents now holds the name): 3009, reset anyway.
    CFileName stuck(dir.file("stuck.bin"));
    CFilterFile kept(48000);
    ASSERT_EQ(kept.OpenReadWrite(&stuck, 4, 144, 144), 0);
    Fill(kept, 2);
    ASSERT_TRUE(std::filesystem::remove(stuck.GetFullPath()));
    ASSERT_TRUE(std::filesystem::create_directory(stuck.GetFullPath()));
    dstest::WriteFileBytes(stuck.GetFullPath() + "/keep", {1});
    EXPECT_EQ(kept.Delete(), 3009);
    EXPECT_FALSE(kept.HasData());
    EXPECT_FALSE(kept.IsDiskBacked());
    EXPECT_FALSE(kept.IsModified());
    EXPECT_EQ(kept.GetFrames(), 0);
    EXPECT_EQ(kept.Close(), 0);  // nothing left to write
    EXPECT_TRUE(dstest::FileExists(stuck.GetFullPath() + "/keep"));
}

TEST(CFilterFile, OpenReadReportsMissingShortAndDamagedFiles) {
    dstest::TempDir dir;
    CFilterFile store(100);
    CFileName missing(dir.file("missing.bin"));
    EXPECT_EQ(store.OpenRead(&missing), 2710);
    EXPECT_FALSE(store.HasData());

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"short header", {1, 0, 0, 0, 4, 0, 0}},
        {"no bands", {1, 0, 0, 0, 0, 0, 0, 0, 144, 0, 0, 0, 144, 0, 0, 0, 1, 2, 3, 4}},
        {"negative frames", {0xff, 0xff, 0xff, 0xff, 4, 0, 0, 0, 144, 0, 0, 0, 144, 0, 0, 0}},
        {"more frames than bytes", {0, 0, 0, 0x10, 4, 0, 0, 0, 144, 0, 0, 0, 144, 0, 0, 0, 1, 2, 3, 4}},
        // No frames, but a frame of 2^31 - 1 or 2^30 bands: the buffer would be gigabytes.
        {"0 frames of 2^31 - 1 bands", {0, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f, 144, 0, 0, 0, 144, 0, 0, 0}},
        {"0 frames of 2^30 bands", {0, 0, 0, 0, 0, 0, 0, 0x40, 144, 0, 0, 0, 144, 0, 0, 0}},
        {"0 frames of 257 bands", {0, 0, 0, 0, 1, 1, 0, 0, 144, 0, 0, 0, 144, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        CFileName name(dir.file("bad.bin"));
        dstest::WriteFileBytes(name.GetFullPath(), c.bytes);
        EXPECT_EQ(store.OpenRead(&name), 2712) << c.what;
        EXPECT_FALSE(store.HasData()) << c.what;
        EXPECT_EQ(store.GetFrames(), 0) << c.what;
        EXPECT_EQ(dstest::ReadFileBytes(name.GetFullPath()), c.bytes) << c.what;  // left untouched
    }
    // The most bands a store may declare, with no frames, opens.
    CFileName widest(dir.file("widest.bin"));
    dstest::WriteFileBytes(widest.GetFullPath(), {0, 0, 0, 0, 0, 1, 0, 0, 144, 0, 0, 0, 144, 0, 0, 0});
    ASSERT_EQ(store.OpenRead(&widest), 0);
    EXPECT_EQ(store.GetBands(), CFilterFile::kMaxBands);
    EXPECT_EQ(store.GetFrames(), 0);
    // A longer file than the header says is fine (valid bytes may exceed frames * bands).
    CFileName longer(dir.file("longer.bin"));
    dstest::WriteFileBytes(longer.GetFullPath(), {1, 0, 0, 0, 2, 0, 0, 0, 144, 0, 0, 0, 144, 0, 0, 0, 5, 6, 7, 8, 9});
    ASSERT_EQ(store.OpenRead(&longer), 0);
    EXPECT_EQ(store.GetFrames(), 1);
    int2Vector out(0, 1);
    EXPECT_EQ(store.ReadFrames(0, 1, 0, 1, &out), 1);
    EXPECT_EQ(Read(out), (std::vector<int>{5, 6}));
}

TEST(CFilterFile, DeleteOnMemoryStoreKeepsGrownCapacityAndTouchesNoFile) {
    dstest::TempDir dir;
    CFilterFile store(100);
    ASSERT_EQ(store.OpenMemory(0, 4, 144, 144), 0);
    Fill(store, 2000);
    const int grown = store.GetCapacity();
    EXPECT_GT(grown, 8000);
    store.SetAccessMask(5, 10);
    EXPECT_EQ(store.Delete(), 0);
    EXPECT_FALSE(store.HasData());
    EXPECT_FALSE(store.IsModified());
    EXPECT_EQ(store.GetFrames(), 0);
    EXPECT_EQ(store.GetCapacity(), grown);
    int start, end;
    store.GetAccessMask(&start, &end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, -1);
    EXPECT_TRUE(dir.list().empty());
    ASSERT_EQ(store.OpenMemory(0, 4, 144, 144), 0);
    EXPECT_EQ(store.GetCapacity(), grown - grown % 4 + 4);
}

TEST(CFilterFile, RawBufferOperationsAndCopy) {
    CFilterFile store(100);
    ASSERT_EQ(store.OpenMemory(0, 4, 144, 144), 0);
    uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    store.LoadBuffer(10, bytes);
    EXPECT_EQ(store.GetFrames(), 2);
    EXPECT_EQ(store.GetCapacity(), 12);
    EXPECT_EQ(store.GetValidBytes(), 12);
    long size = 0;
    void* data = nullptr;
    store.GetBuffer(&size, &data);
    EXPECT_EQ(size, 8);
    EXPECT_EQ(std::memcmp(data, bytes, 8), 0);

    CFilterFile copy(store);
    EXPECT_EQ(copy.GetFrames(), 2);
    int2Vector out(0, 3);
    ASSERT_EQ(copy.ReadFrames(1, 1, 0, 1, &out), 1);
    EXPECT_EQ(Read(out), (std::vector<int>{5, 6, 7, 8}));
    EXPECT_FALSE(copy.IsValidForReading());  // no file open
}

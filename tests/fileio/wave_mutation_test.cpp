// Damaged files: random corruptions of a WAV file with every chunk the reader knows must be
// either refused or read within the bounds of the file.  Run under the sanitizers, this catches
// a reader that trusts a size or a count from the file.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "fileio/CAudioFile.h"
#include "fileio/CFileName.h"
#include "fileio_test_support.h"

using namespace fileio_test;

namespace {

Bytes RichWave() {
    Bytes cue;
    PutU32(cue, 2);
    for (uint32_t id : {1u, 2u}) {
        PutU32(cue, id);
        PutU32(cue, id * 40);
        PutText(cue, "data");
        PutU32(cue, 0);
        PutU32(cue, 0);
        PutU32(cue, id * 40);
    }
    Bytes labl;
    PutU32(labl, 1);
    PutText(labl, "First");
    labl.push_back(0);
    Bytes ltxt;
    PutU32(ltxt, 2);
    PutU32(ltxt, 30);
    PutText(ltxt, "rgn ");
    for (int i = 0; i < 4; ++i) PutU16(ltxt, 0);
    PutText(ltxt, "Second");
    Bytes adtl = Chunk("labl", labl);
    Append(adtl, Chunk("ltxt", ltxt));
    Bytes regn;
    PutU32(regn, 1);
    for (int64_t v : {6, 7, 10, 90, 0, 1000, 1000}) PutI64(regn, v);
    regn.push_back(4);
    Bytes name(31, 0);
    name[0] = 'T';
    name[1] = 'a';
    name[2] = 'k';
    name[3] = 'e';
    Append(regn, name);

    Bytes sub = Chunk("fmt ", FmtPayload(1, 2, 8000, 6, 24));
    Append(sub, Chunk("cue ", cue));
    Append(sub, List("LIST", "adtl", adtl));
    Append(sub, Chunk("regn", regn));
    Bytes data;
    for (int i = 0; i < 600; ++i) data.push_back(static_cast<unsigned char>(i * 37));
    Append(sub, Chunk("data", data));
    return List("RIFF", "WAVE", sub);
}

// Opens the file the way the system does and touches everything it offers.
void ReadEverything(const std::string& path, int64_t fileSize, int* opened) {
    std::unique_ptr<CAudioFile> file(CAudioFile::CreateFromFile(CFileName(path), nullptr, false));
    if (!file) return;
    ++*opened;
    const int channels = file->GetNumberOfChannels();
    const long frames = file->GetSamples();
    int bytes = 0;
    file->GetInformation(&bytes, nullptr, nullptr);
    ASSERT_GE(channels, 1);
    ASSERT_GE(frames, 0);
    ASSERT_LE(static_cast<int64_t>(frames) * channels * bytes, fileSize);
    std::vector<int> buffer(256);
    for (int c = 0; c < channels && c < 4; ++c) {
        for (long start = 0; start < frames; start += 256) {
            int got = 0;
            file->Read(c, start, 256, buffer.data(), &got, 0);
            ASSERT_LE(got, 256);
        }
        int pairs = 0;
        std::vector<int> overview(2 * 64);
        const int count = static_cast<int>(std::min<long>(frames, 64 * 100));
        file->ReadOverview(c, 0, count, overview.data(), &pairs, 0);
    }
    for (int i = 0; i < file->GetNumberOfRegions(); ++i) {
        const CAudioFile::Region& r = file->GetRegionAt(i);
        ASSERT_LE(r.label.size() + r.note.size(), static_cast<size_t>(fileSize));
    }
    PTRegion region;
    for (int i = 0; i < file->GetNumberOfPTRegions(); ++i) ASSERT_TRUE(file->GetPTRegionAt(i, &region));
    file->Close(0);
}

}  // namespace

TEST(WaveDamage, RandomCorruptionsAreRefusedOrReadWithinTheFile) {
    TempDir dir;
    const Bytes original = RichWave();
    const std::string path = dir.File("damaged.wav");
    std::mt19937 rng(20261218);
    int opened = 0;
    const uint32_t extremes[] = {0u, 1u, 3u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFF0u, 600u};
    for (int iteration = 0; iteration < 600; ++iteration) {
        Bytes b = original;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            // Most damage lands in the headers, where sizes and counts live.
            const size_t headerEnd = b.size() - 600;
            const size_t at = rng() % headerEnd;
            switch (rng() % 4) {
                case 0:
                    b[at] = static_cast<unsigned char>(rng());
                    break;
                case 1: {
                    const uint32_t v = extremes[rng() % 8];
                    for (size_t k = 0; k < 4 && at + k < b.size(); ++k) b[at + k] = static_cast<unsigned char>(v >> (8 * k));
                    break;
                }
                case 2:
                    b.resize(rng() % b.size());
                    break;
                default:
                    b[at] ^= static_cast<unsigned char>(1u << (rng() % 8));
                    break;
            }
            if (b.size() <= 600) break;
        }
        WriteFileBytes(path, b);
        SCOPED_TRACE("iteration " + std::to_string(iteration));
        ReadEverything(path, static_cast<int64_t>(b.size()), &opened);
        // The reader never modifies its input.
        ASSERT_EQ(ReadFileBytes(path), b);
    }
    // Enough damaged files still open for the reading paths to be exercised.
    EXPECT_GT(opened, 100);
}

/*
 * Writes inputs into a scratch folder created on first use and held in one global string, which
 * the exit handler later reads to delete it. Failed setup and failed properties both end in abort,
 * which skips exit handlers, so the folder then stays on disk. Wider reads are built from single
 * bytes, low half first.
 */
#include "FuzzSupport.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzz {

namespace {

std::string g_folder;

void RemoveFolder() {
    if (g_folder.empty()) return;
    if (DIR* dir = opendir(g_folder.c_str())) {
        while (dirent* e = readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            // Removes plain files only; a subfolder would stay and make the rmdir below fail.
            unlink((g_folder + "/" + e->d_name).c_str());
        }
        closedir(dir);
    }
    rmdir(g_folder.c_str());
}

}  // namespace

const std::string& ScratchFolder() {
    if (g_folder.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ds-fuzz.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("fuzz: cannot make a scratch folder");
            std::abort();
        }
        g_folder = pattern;
        std::atexit(RemoveFolder);
    }
    return g_folder;
}

std::string WriteScratch(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = ScratchFolder() + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // fclose is checked too, since buffered bytes may fail to reach the disk only then.
    if (f == nullptr || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
        std::perror("fuzz: cannot write the scratch file");
        std::abort();
    }
    return path;
}

void Check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz: property failed: %s\n", what);
    std::abort();
}

uint8_t Reader::U8() { return m_pos < m_size ? m_data[m_pos++] : 0; }

uint16_t Reader::U16() {
    // A separate statement fixes the read order: bytes 34 12 give 0x1234, and a lone 34 gives
    // 0x0034.
    const uint16_t lo = U8();
    return uint16_t(lo | (uint16_t(U8()) << 8));
}

uint32_t Reader::U32() {
    const uint32_t lo = U16();
    return lo | (uint32_t(U16()) << 16);
}

double Reader::F64() {
    uint64_t bits = U32();
    bits |= uint64_t(U32()) << 32;
    double v;
    // Copies raw bits, so NaN and infinities can come out.
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

}  // namespace fuzz

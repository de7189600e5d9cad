#include "TempFolder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "platform/FileSystem.h"

namespace align_cli {

void ChooseTemporaryFolder(const std::vector<std::vector<std::string>>& inputSets, int runs) {
    const char* set = std::getenv("TMPDIR");
    if (set != nullptr && set[0] != '\0') return;
    // A run holds its captures and its render in the folder at once: about twice its inputs
    // (a 16-bit or compressed input is captured wider, hence four times), and a margin.
    uint64_t largest = 0;
    for (const std::vector<std::string>& inputs : inputSets) {
        uint64_t bytes = 0;
        for (const std::string& path : inputs) {
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) bytes += uint64_t(st.st_size);
        }
        largest = std::max(largest, bytes);
    }
    const uint64_t need = uint64_t(std::max(runs, 1)) * (4 * largest + (uint64_t(64) << 20));
    const std::string folder = platform::MemoryTemporaryFolder(need);
    if (!folder.empty()) ::setenv("TMPDIR", folder.c_str(), 1);
}

}  // namespace align_cli

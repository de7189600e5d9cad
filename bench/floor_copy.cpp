// The floor of a whole `dubsmith align` run: a program that only reads both inputs to their end
// and writes an output as long as the Dub, through a temporary name in the output's folder and a
// rename, as the aligner's output is written.  No analysis, no editing: what is left of a run's
// cost when the work itself is taken away (process start, reading, writing).
//
//   floor_copy GUIDE.wav DUB.wav OUT.wav
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

bool ReadWhole(const char* path, std::vector<char>* keep) {
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0) return false;
    std::vector<char> block(1 << 20);
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        if (keep) keep->insert(keep->end(), block.data(), block.data() + n);
    }
    return ::close(fd) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: floor_copy GUIDE.wav DUB.wav OUT.wav\n", stderr);
        return 2;
    }
    std::vector<char> dub;
    if (!ReadWhole(argv[1], nullptr) || !ReadWhole(argv[2], &dub)) {
        std::perror("floor_copy: read");
        return 1;
    }
    const std::string out = argv[3];
    const size_t slash = out.rfind('/');
    std::string temp = (slash == std::string::npos ? std::string(".") : out.substr(0, slash)) + "/.floor.XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        std::perror("floor_copy: mkstemp");
        return 1;
    }
    for (size_t done = 0; done < dub.size();) {
        const ssize_t n = ::write(fd, dub.data() + done, dub.size() - done);
        if (n <= 0) {
            std::perror("floor_copy: write");
            ::close(fd);
            ::unlink(temp.c_str());
            return 1;
        }
        done += size_t(n);
    }
    if (::close(fd) != 0 || ::rename(temp.c_str(), out.c_str()) != 0) {
        std::perror("floor_copy: close");
        ::unlink(temp.c_str());
        return 1;
    }
    return 0;
}

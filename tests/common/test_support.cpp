/*
 * Supports the tests with scratch folders, external program runs, small file helpers and
 * repeatable signals. TempDir owns its folder from construction to destruction, when RemoveTree
 * deletes it from the bottom up. RunCommand starts a child with its two outputs on pipes, drains
 * both until they close and only then reaps it, so the returned text is complete. The other
 * functions keep no state between calls.
 */
#include "common/test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

extern char** environ;

namespace dstest {

namespace {
void RemoveTree(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (dir) {
        while (dirent* e = readdir(dir)) {
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
            std::string child = path + "/" + e->d_name;
            struct stat st;
            // lstat does not follow links, so a symbolic link to a folder is unlinked rather than
            // entered; following it would delete files outside the tree.
            if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                RemoveTree(child);
            else
                unlink(child.c_str());
        }
        closedir(dir);
    }
    // rmdir removes only an empty folder, hence the contents go first.
    rmdir(path.c_str());
}
}  // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/dstest.XXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs a writable, null-terminated
    // buffer.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    m_path = buf.data();
}

TempDir::~TempDir() { RemoveTree(m_path); }

std::vector<std::string> TempDir::list() const {
    std::vector<std::string> names;
    DIR* dir = opendir(m_path.c_str());
    if (!dir) return names;
    while (dirent* e = readdir(dir)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        names.push_back(e->d_name);
    }
    closedir(dir);
    return names;
}

// The status is -1 if no pipe could be made, 127 if the program could not be started, and
// otherwise taken from how the child ended.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
    CommandResult result;
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    // With /dev/null as standard input, a child that reads gets end of file at once instead of
    // waiting on the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
    for (const auto& e : extraEnv) envStrings.push_back(e);
    // These pointers refer into envStrings, which must not grow or change from here until the
    // spawn; args and cargv are tied in the same way.
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> cargv;
    for (auto& s : args) cargv.push_back(s.data());
    cargv.push_back(nullptr);

    pid_t pid;
    int rc = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // A pipe reports end of file only once every write end is closed, so keeping these open would
    // leave the loop below waiting forever.
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        result.status = 127;
        result.err = std::string("cannot run ") + argv[0];
        return result;
    }
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    char buf[65536];
    // Both pipes are served as data arrives. Reading one to its end first could deadlock, with the
    // child blocked on the other, full pipe.
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                // poll skips entries with a negative descriptor, so a finished pipe needs no other
                // bookkeeping.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    struct rusage usage {};
    // wait4 reaps this child and also reports its own resource usage; a signal that interrupts the
    // wait just restarts it.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.maxRssKiB = usage.ru_maxrss;
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.status = 128 + WTERMSIG(status);
    return result;
}

bool HaveProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string p(path);
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        std::string candidate = p.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        // Steps past the colon: "/usr/bin:/bin" is tried at 0 and 9, then 14 exceeds the length 13
        // and the loop ends.
        start = end + 1;
    }
    return false;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

int64_t FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// A file that cannot be opened gives an empty vector, just like an empty file; FileSize tells them
// apart with -1.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<double> Sine(double frequency, double amplitude, double rate, int64_t count, double phase) {
    std::vector<double> out(static_cast<size_t>(count));
    for (int64_t n = 0; n < count; ++n)
        out[static_cast<size_t>(n)] = amplitude * std::sin(2.0 * M_PI * frequency * static_cast<double>(n) / rate + phase);
    return out;
}

// The engine's sequence is fixed by the C++ standard but the distribution's algorithm is not, so
// exact values may differ between standard libraries.
std::vector<double> Noise(double rms, int64_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> dist(0.0, rms);
    std::vector<double> out(static_cast<size_t>(count));
    for (auto& v : out) v = dist(rng);
    return out;
}

}  // namespace dstest

// `dubsmith batch` on 24 lines of 10 to 60 s against the same lines aligned one after the other,
// and the check of a 40 MB list.
//
// Each line alone is timed three times (the medians); the batch runs three times.
//
// Arg 0: TMPDIR on disk (a folder beside the reel's, on the disk of /var/tmp); arg 1: TMPDIR unset,
// so that the program chooses its folder in memory.  Reports the batch's wall time with --jobs
// equal to the cores (the median of three runs), the bound it is held to
// (max(longest line, total single-line CPU time / cores), both reported), the ratio of the two
// (median, least and most), the load average as the runs began, the speed-up over running the
// lines one by one, and the largest worker's peak memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/test_support.h"

extern char** environ;

namespace {

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Usage {
    int status = 127;
    double cpu = 0.0;   // user + system seconds of the process and its children
    long maxRssKb = 0;  // the largest of them
};

Usage Spawn(const std::vector<std::string>& args) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    pid_t pid = 0;
    Usage u;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return u;
    posix_spawn_file_actions_destroy(&actions);
    struct rusage before {}, after {};
    getrusage(RUSAGE_CHILDREN, &before);
    int status = 0;
    waitpid(pid, &status, 0);
    getrusage(RUSAGE_CHILDREN, &after);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    u.cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime);
    u.maxRssKb = after.ru_maxrss;
    u.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return u;
}

// The list check alone on a 40 MB list (20000 lines of 250 waypoints each; the last line is bad,
// so the batch stops after the check): its time and the batch's peak memory against the list's
// size.  Registered first: the peak of the children so far is the one getrusage reports.
void BM_BatchListCheck(benchmark::State& state) {
    dstest::TempDir dir;
    std::ofstream(dir.file("g.wav")) << "x";
    std::ofstream(dir.file("d.wav")) << "x";
    std::string waypoints;
    for (int i = 0; i < 250; ++i) waypoints += (i ? " " : "") + std::to_string(i) + ".5:" + std::to_string(i) + ".5";
    const std::string list = dir.file("big.csv");
    {
        std::ofstream csv(list);
        csv << "guide,dub,output,waypoints,refine\n";
        for (int i = 0; i < 20000; ++i) csv << "g.wav,d.wav,o" << i << ".wav,\"" << waypoints << "\",\n";
        csv << "g.wav,d.wav,last.wav,,maybe\n";
    }
    const double listMB = double(std::ifstream(list, std::ios::ate | std::ios::binary).tellg()) / 1e6;
    for (auto _ : state) {
        const double t0 = Now();
        const Usage u = Spawn({DUBSMITH_BIN, "batch", list, "-o", dir.file("out"), "--quiet"});
        const double wall = Now() - t0;
        if (u.status != 2) {
            state.SkipWithError(("the list check ended with status " + std::to_string(u.status)).c_str());
            return;
        }
        state.counters["list_MB"] = listMB;
        state.counters["check_s"] = wall;
        state.counters["peak_MB"] = double(u.maxRssKb) / 1024.0;
        state.counters["peak_over_list"] = double(u.maxRssKb) / 1024.0 * 1.048576 / listMB;
    }
}
BENCHMARK(BM_BatchListCheck)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// 24 Guide/Dub pairs from one minute of speech, 10 to 60 s long.
struct Reel {
    dstest::TempDir dir;
    std::string list;
    std::vector<std::vector<std::string>> lines;  // align arguments of each line
    bool ok = false;

    Reel() {
        const std::string text =
            "<speak>The harbour was quiet that morning. <break time=\"300ms\"/> Seven silver boats lay at anchor, "
            "and the gulls sat on the posts <break time=\"200ms\"/> waiting for the fishermen. Nobody spoke. "
            "<break time=\"500ms\"/> An old man walked along the wall with his dog, stopped at the end, "
            "<break time=\"250ms\"/> and looked out to sea for a long time.</speak>";
        const std::string g1 = dir.file("source-guide.wav"), d1 = dir.file("source-dub.wav");
        ok = Spawn({"espeak-ng", "-m", "-v", "en", "-s", "165", "-w", g1, text}).status == 0 &&
             Spawn({"espeak-ng", "-m", "-v", "en", "-s", "140", "-p", "55", "-w", d1, text}).status == 0;
        std::string csv = "guide,dub,output\n";
        for (int i = 0; i < 24 && ok; ++i) {
            const int seconds = 10 + (i * 50) / 23;  // 10 .. 60 s
            const std::string g = dir.file("g" + std::to_string(i) + ".wav"), d = dir.file("d" + std::to_string(i) + ".wav");
            ok = Spawn({"sox", "-q", "-R", g1, g1, g1, g1, g1, g1, g1, g1, "-r", "48000", "-b", "24", g, "pad", "0.3", "0", "trim",
                        "0", std::to_string(seconds)}).status == 0 &&
                 Spawn({"sox", "-q", "-R", d1, d1, d1, d1, d1, d1, d1, d1, "-r", "48000", "-b", "24", d, "pad", "0.7", "0", "trim",
                        "0", std::to_string(seconds)}).status == 0;
            csv += g + "," + d + ",out" + std::to_string(i) + ".wav\n";
            lines.push_back({g, d});
        }
        list = dir.file("reel.csv");
        std::ofstream(list) << csv;
    }
};

void BM_BatchReel(benchmark::State& state) {
    static Reel reel;
    if (!reel.ok) {
        state.SkipWithError("espeak-ng and sox are needed");
        return;
    }
    const int cores = std::max(1, int(sysconf(_SC_NPROCESSORS_ONLN)));
    // The temporary folder of every run of this iteration, the sequential ones included.
    char diskTemplate[] = "/var/tmp/dubsmith-bench-tmp.XXXXXX";
    const bool onDisk = state.range(0) == 0;
    const char* folder = onDisk ? ::mkdtemp(diskTemplate) : nullptr;
    if (onDisk && folder == nullptr) {
        state.SkipWithError("cannot make a folder in /var/tmp");
        return;
    }
    // TMPDIR as it was, and the disk folder removed, however the iteration ends.
    struct Restore {
        bool had;
        std::string saved;
        const char* folder;
        ~Restore() {
            if (had) ::setenv("TMPDIR", saved.c_str(), 1);
            else ::unsetenv("TMPDIR");
            if (folder) ::rmdir(folder);
        }
    } restore{std::getenv("TMPDIR") != nullptr, std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "", folder};
    if (onDisk) ::setenv("TMPDIR", folder, 1);
    else ::unsetenv("TMPDIR");
    for (auto _ : state) {
        // One after the other, each line three times: its wall and CPU time are the medians (on a
        // shared machine one slow run of one line would otherwise raise the bound).
        double sequentialWall = 0.0, totalCpu = 0.0, longest = 0.0;
        for (size_t i = 0; i < reel.lines.size(); ++i) {
            std::vector<double> walls, cpus;
            for (int run = 0; run < 3; ++run) {
                const double t0 = Now();
                const Usage u = Spawn({DUBSMITH_BIN, "align", reel.lines[i][0], reel.lines[i][1], "-o",
                                       reel.dir.file("single.wav"), "--quiet"});
                walls.push_back(Now() - t0);
                cpus.push_back(u.cpu);
                if (u.status != 0) {
                    state.SkipWithError(
                        ("line " + std::to_string(i) + " failed with status " + std::to_string(u.status)).c_str());
                    return;
                }
            }
            std::sort(walls.begin(), walls.end());
            std::sort(cpus.begin(), cpus.end());
            sequentialWall += walls[1];
            totalCpu += cpus[1];
            longest = std::max(longest, walls[1]);
        }
        // The batch, one worker per core, three times: the machine is shared, so the figures are
        // a range (with the load average beside them).
        double loads[1] = {0.0};
        if (::getloadavg(loads, 1) != 1) loads[0] = -1.0;
        std::vector<double> walls;
        long peakKb = 0;
        for (int run = 0; run < 3; ++run) {
            dstest::TempDir out;
            const double t0 = Now();
            const Usage batch = Spawn({DUBSMITH_BIN, "batch", reel.list, "-o", out.path(), "--jobs",
                                       std::to_string(cores), "--quiet"});
            walls.push_back(Now() - t0);
            peakKb = std::max(peakKb, batch.maxRssKb);
            if (batch.status != 0) {
                state.SkipWithError("the batch failed");
                return;
            }
        }
        std::sort(walls.begin(), walls.end());
        const double bound = std::max(longest, totalCpu / cores);
        state.counters["cores"] = cores;
        state.counters["load1"] = loads[0];
        state.counters["longest_line_s"] = longest;
        state.counters["cpu_per_core_s"] = totalCpu / cores;
        state.counters["bound_s"] = bound;
        state.counters["batch_wall_s"] = walls[1];
        state.counters["wall_over_bound"] = walls[1] / bound;  // the median of the three
        state.counters["wall_over_bound_min"] = walls.front() / bound;
        state.counters["wall_over_bound_max"] = walls.back() / bound;
        state.counters["sequential_wall_s"] = sequentialWall;
        state.counters["speedup"] = sequentialWall / walls[1];
        state.counters["worker_peak_MB"] = double(peakKb) / 1024.0;
        state.counters["run_peak_MB_est"] = double(peakKb) / 1024.0 * std::min<int>(cores, 24);
    }
}
BENCHMARK(BM_BatchReel)->Arg(0)->Arg(1)->ArgName("tmpdir_in_memory")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

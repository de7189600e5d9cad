// Whole `dubsmith align` runs on a 60 s 48 kHz 24-bit speech pair (preset 8, time-domain method).
//
//   BM_AlignProgram/mono, /stereo   the program itself: wall time per run (manual time) and the
//                                   peak resident memory of the child process ("peak_MB").
//   BM_AlignProgramRefine/mono      the same with --refine.
//   BM_AlignBesideRubberBand/mono, /stereo
//                                   the program and, in the same iterations, the rubberband
//                                   command-line tool rendering the Dub along the same time map
//                                   (the warp path of a first run, as key frames): both wall
//                                   times and their ratio ("ratio" = dubsmith / rubberband, of the
//                                   means; "best_ratio" of the fastest run of each).
//                                   Skipped with a message when rubberband is not installed.
//   BM_AlignBesideFloor/mono, /stereo
//                                   the program and, alternating with it, floor_copy (bench/): a
//                                   program that only reads both inputs and writes an output as
//                                   long as the Dub; "ratio" = dubsmith / floor of the means,
//                                   "best_ratio" of the fastest runs.
//   BM_AlignLongStereo              a 295 s pair with a stereo Dub: wall time, the peak
//                                   resident memory of the program ("peak_MB") and the peak size
//                                   of its temporary files, kept in /dev/shm ("tmpdir_peak_MB").
//   BM_AlignRunSteps/mono, /stereo  the program's own run in process, its steps timed, with the
//                                   analysis and output threads on and off in alternate iterations.
//   BM_AlignSteps/mono, /stereo     the same work in process, step by step, through the host
//                                   session the program uses: capture, analysis (both 'QXAS'),
//                                   alignment and editing.  The Dub is captured first here so
//                                   that no render starts before the Guide exists; the first
//                                   'QXSR' then aligns and edits, a second one only edits (the
//                                   path is kept), which separates the two.  Last, the
//                                   output file is written from the Aligned files.
//
// The pair is made once with espeak-ng and sox in a temporary folder removed at exit.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <map>

#include "AlignAudio.h"
#include "AlignCleanup.h"
#include "AlignOptions.h"
#include "AlignRun.h"
#include "AlignSession.h"
#include "gui/CDubsmithView.h"
#include "host/CDubsmithProcess.h"
#include "timemod/OutputPlacement.h"
#include "timemod/TimeMod.h"
#include "platform/FileSystem.h"

extern char** environ;

namespace {

double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Runs a program (its standard output, and with `quietErrors` its standard error, to
// /dev/null); returns its exit status and fills the child's peak resident set (kB).
int Spawn(const std::vector<std::string>& args, long* maxRssKb = nullptr, bool quietErrors = false) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (quietErrors) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return 127;
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    if (maxRssKb) *maxRssKb = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Pair {
    std::string folder;
    std::string guide, dub, dubStereo;
    bool ok = false;

    Pair() {
        char tmpl[] = "/tmp/dubsmith-bench-e2e.XXXXXX";
        if (mkdtemp(tmpl) == nullptr) return;
        folder = tmpl;
        guide = folder + "/guide.wav";
        dub = folder + "/dub.wav";
        dubStereo = folder + "/dub-stereo.wav";
        const std::string text =
            "<speak>The harbour was quiet that morning. <break time=\"300ms\"/> Seven silver boats lay at anchor, "
            "and the gulls sat on the posts <break time=\"200ms\"/> waiting for the fishermen. "
            "Nobody spoke. <break time=\"500ms\"/> An old man walked along the wall with his dog, "
            "stopped at the end, <break time=\"250ms\"/> and looked out to sea for a long time. "
            "Then the bell rang in the town, <break time=\"300ms\"/> the first engines started, "
            "and one by one the boats went out past the lighthouse. <break time=\"400ms\"/> "
            "By noon the harbour was empty again, <break time=\"200ms\"/> and the water was still.</speak>";
        std::string slowText = text;
        // The Dub: the same words read more slowly, its pauses twice as long.
        for (const char* from : {"200ms", "250ms", "300ms", "400ms", "500ms"}) {
            const std::string f = from;
            const std::string to = std::to_string(2 * std::atoi(from)) + "ms";
            for (size_t p = 0; (p = slowText.find(f, p)) != std::string::npos; p += to.size())
                slowText.replace(p, f.size(), to);
        }
        const std::string g1 = folder + "/g1.wav", d1 = folder + "/d1.wav", noise = folder + "/noise.wav";
        ok = Spawn({"espeak-ng", "-m", "-v", "en", "-s", "165", "-w", g1, text}) == 0 &&
             Spawn({"espeak-ng", "-m", "-v", "en", "-s", "140", "-p", "55", "-w", d1, slowText}) == 0;
        // Each reading repeated until a minute is filled, then cut to exactly 60 s.
        ok = ok && Spawn({"sox", "-q", "-R", g1, g1, g1, "-r", "48000", "-b", "24", guide, "pad", "0.3", "0", "trim", "0",
                          "60"}) == 0;
        ok = ok && Spawn({"sox", "-q", "-R", "-n", "-r", "48000", "-b", "24", "-c", "1", noise, "synth", "60", "pinknoise",
                          "vol", "0.004"}) == 0;
        const std::string d2 = folder + "/d2.wav";
        ok = ok && Spawn({"sox", "-q", "-R", d1, d1, d1, "-r", "48000", "-b", "24", d2, "pad", "0.7", "0", "trim", "0",
                          "60"}) == 0;
        ok = ok && Spawn({"sox", "-q", "-R", "-m", d2, noise, "-b", "24", dub}) == 0;
        ok = ok && Spawn({"sox", "-q", "-R", "-M", dub, "-v", "0.5", dub, "-b", "24", dubStereo}) == 0;
    }
    ~Pair() {
        if (!folder.empty()) Spawn({"rm", "-rf", folder});
    }
};

Pair& GetPair() {
    static Pair pair;
    return pair;
}

void RunAlignProgram(benchmark::State& state, const std::vector<std::string>& extra) {
    Pair& pair = GetPair();
    if (!pair.ok) {
        state.SkipWithError("espeak-ng and sox are needed to make the pair");
        return;
    }
    const std::string& dub = state.range(0) == 2 ? pair.dubStereo : pair.dub;
    const std::string out = pair.folder + "/out.wav";
    long peakKb = 0;
    for (auto _ : state) {
        long rss = 0;
        const double t0 = Now();
        std::vector<std::string> args{DUBSMITH_BIN, "align", pair.guide, dub,    "-o",
                                      out,          "--preset", "8",       "--method", "time", "--quiet"};
        args.insert(args.end(), extra.begin(), extra.end());
        const int rc = Spawn(args, &rss);
        const double t1 = Now();
        if (rc != 0) {
            state.SkipWithError(("dubsmith align failed with status " + std::to_string(rc)).c_str());
            break;
        }
        state.SetIterationTime(t1 - t0);
        peakKb = std::max(peakKb, rss);
    }
    state.counters["peak_MB"] = double(peakKb) / 1024.0;
}
void BM_AlignProgram(benchmark::State& state) { RunAlignProgram(state, {}); }
// The same with the refinement pass: the difference to BM_AlignProgram is what --refine costs.
void BM_AlignProgramRefine(benchmark::State& state) { RunAlignProgram(state, {"--refine"}); }
BENCHMARK(BM_AlignProgramRefine)->Arg(1)->ArgName("channels")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AlignProgram)->Arg(1)->Arg(2)->ArgName("channels")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

bool HaveProgram(const char* name) {
    return Spawn({"sh", "-c", std::string("command -v ") + name}, nullptr, true) == 0;
}

// The warp path written by --path-out (one signed Dub frame number per Guide frame, from 1) as
// a rubberband time map: "source target" sample frames wherever the Dub position moves on
// (a repeated Dub frame adds no key frame; key frames must rise on both sides).  Returns the
// output length in seconds, 0 on failure.
double WriteTimeMap(const std::string& pathFile, int rate, const std::string& mapFile) {
    std::FILE* in = std::fopen(pathFile.c_str(), "r");
    if (in == nullptr) return 0.0;
    std::FILE* out = std::fopen(mapFile.c_str(), "w");
    if (out == nullptr) {
        std::fclose(in);
        return 0.0;
    }
    const long frame = rate / 100;
    long entry = 0, guideFrame = 0, lastSource = -1;
    while (std::fscanf(in, "%ld", &entry) == 1) {
        const long source = (std::labs(entry) - 1) * frame;
        const long target = guideFrame * frame;
        if (source > lastSource && target > 0) {
            std::fprintf(out, "%ld %ld\n", source, target);
            lastSource = source;
        }
        ++guideFrame;
    }
    std::fclose(in);
    std::fclose(out);
    return double(guideFrame * frame) / rate;
}

// Runs `ours` and `theirs` in turn each iteration (alternating keeps the ratio fair when the
// machine's speed drifts); the iteration's time is ours.  Counters: each side's mean, their ratio
// and the ratio of the fastest run of each, the figure least disturbed by other work.
void TimeBeside(benchmark::State& state, const std::vector<std::string>& ours,
                const std::vector<std::string>& theirs, const std::string& theirName, bool quietTheirs) {
    double ourTotal = 0, theirTotal = 0, ourBest = 1e9, theirBest = 1e9;
    int runs = 0;
    for (auto _ : state) {
        double t = Now();
        if (Spawn(ours) != 0) {
            state.SkipWithError("dubsmith align failed");
            break;
        }
        const double a = Now() - t;
        t = Now();
        if (Spawn(theirs, nullptr, quietTheirs) != 0) {
            state.SkipWithError((theirName + " failed").c_str());
            break;
        }
        const double b = Now() - t;
        state.SetIterationTime(a);
        ourTotal += a;
        theirTotal += b;
        ourBest = std::min(ourBest, a);
        theirBest = std::min(theirBest, b);
        ++runs;
    }
    if (runs > 0) {
        state.counters["dubsmith_ms"] = 1000.0 * ourTotal / runs;
        state.counters[theirName + "_ms"] = 1000.0 * theirTotal / runs;
        state.counters["ratio"] = ourTotal / theirTotal;
        state.counters["best_ratio"] = ourBest / theirBest;
    }
}

void BM_AlignBesideRubberBand(benchmark::State& state) {
    Pair& pair = GetPair();
    if (!pair.ok) {
        state.SkipWithError("espeak-ng and sox are needed to make the pair");
        return;
    }
    if (!HaveProgram("rubberband")) {
        state.SkipWithError("rubberband is not installed (scripts/install-deps installs rubberband-cli): "
                            "no side-by-side figure");
        return;
    }
    const std::string& dub = state.range(0) == 2 ? pair.dubStereo : pair.dub;
    const std::string out = pair.folder + "/out-beside.wav", rbOut = pair.folder + "/rubberband.wav";
    const std::string pathFile = pair.folder + "/path.txt", mapFile = pair.folder + "/timemap.txt";
    const std::vector<std::string> align = {DUBSMITH_BIN, "align", pair.guide, dub, "-o", out, "--preset", "8",
                                            "--method", "time", "--quiet"};
    std::vector<std::string> first = align;
    first.insert(first.end(), {"--path-out", pathFile});
    if (Spawn(first) != 0) {
        state.SkipWithError("dubsmith align failed");
        return;
    }
    const double seconds = WriteTimeMap(pathFile, 48000, mapFile);
    if (seconds <= 0.0) {
        state.SkipWithError("cannot turn the warp path into a time map");
        return;
    }
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.5f", seconds);
    const std::vector<std::string> stretch = {"rubberband", "-q", "-M", mapFile, "-D", duration, dub, rbOut};
    TimeBeside(state, align, stretch, "rubberband", true);
}
BENCHMARK(BM_AlignBesideRubberBand)->Arg(1)->Arg(2)->ArgName("channels")->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(7);

void BM_AlignBesideFloor(benchmark::State& state) {
    Pair& pair = GetPair();
    if (!pair.ok) {
        state.SkipWithError("espeak-ng and sox are needed to make the pair");
        return;
    }
    const std::string& dub = state.range(0) == 2 ? pair.dubStereo : pair.dub;
    const std::vector<std::string> align = {DUBSMITH_BIN, "align", pair.guide, dub, "-o", pair.folder + "/out-floor.wav",
                                            "--preset", "8", "--method", "time", "--quiet"};
    const std::vector<std::string> floor = {FLOOR_BIN, pair.guide, dub, pair.folder + "/floor.wav"};
    TimeBeside(state, align, floor, "floor", false);
}
BENCHMARK(BM_AlignBesideFloor)->Arg(1)->Arg(2)->ArgName("channels")->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(7);

// 295 s: the 60 s pair five times over, cut just below the 300 s limit; the Dub stereo.
void BM_AlignLongStereo(benchmark::State& state) {
    Pair& pair = GetPair();
    if (!pair.ok) {
        state.SkipWithError("espeak-ng and sox are needed to make the pair");
        return;
    }
    const std::string guide = pair.folder + "/guide-295.wav", dub = pair.folder + "/dub-295-stereo.wav";
    static bool made = false;
    if (!made) {
        made = Spawn({"sox", "-q", pair.guide, pair.guide, pair.guide, pair.guide, pair.guide, guide, "trim", "0",
                      "295"}) == 0 &&
               Spawn({"sox", "-q", pair.dubStereo, pair.dubStereo, pair.dubStereo, pair.dubStereo, pair.dubStereo, dub,
                      "trim", "0", "295"}) == 0;
    }
    if (!made) {
        state.SkipWithError("sox could not make the 295 s pair");
        return;
    }
    // The run's temporary files in a folder of their own in memory, whose size is sampled while it
    // runs: with TMPDIR in memory they are memory too.
    char tmpTemplate[] = "/dev/shm/dubsmith-bench-tmp.XXXXXX";
    const char* tmp = ::mkdtemp(tmpTemplate);
    if (tmp == nullptr) {
        state.SkipWithError("cannot make a folder in /dev/shm");
        return;
    }
    const char* previous = std::getenv("TMPDIR");
    const std::string saved = previous ? previous : "";
    ::setenv("TMPDIR", tmp, 1);
    long peakKb = 0;
    long long tmpPeak = 0;
    for (auto _ : state) {
        long rss = 0;
        std::atomic<bool> running{true};
        std::thread sampler([&] {
            while (running.load()) {
                long long bytes = 0;
                if (DIR* d = ::opendir(tmp)) {
                    while (const dirent* e = ::readdir(d)) {
                        struct stat st {};
                        if (::fstatat(::dirfd(d), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) bytes += st.st_size;
                    }
                    ::closedir(d);
                }
                tmpPeak = std::max(tmpPeak, bytes);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        const double t0 = Now();
        const int rc = Spawn({DUBSMITH_BIN, "align", guide, dub, "-o", pair.folder + "/out-295.wav", "--quiet"}, &rss);
        const double t1 = Now();
        running.store(false);
        sampler.join();
        if (rc != 0) {
            state.SkipWithError(("dubsmith align failed with status " + std::to_string(rc)).c_str());
            break;
        }
        state.SetIterationTime(t1 - t0);
        peakKb = std::max(peakKb, rss);
    }
    if (previous) ::setenv("TMPDIR", saved.c_str(), 1);
    else ::unsetenv("TMPDIR");
    ::rmdir(tmp);
    state.counters["peak_MB"] = double(peakKb) / 1024.0;
    state.counters["tmpdir_peak_MB"] = double(tmpPeak) / 1048576.0;
}
BENCHMARK(BM_AlignLongStereo)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_AlignSteps(benchmark::State& state) {
    using namespace align_cli;
    Pair& pair = GetPair();
    if (!pair.ok) {
        state.SkipWithError("espeak-ng and sox are needed to make the pair");
        return;
    }
    InputAudio guide, dub;
    std::string error;
    if (InspectInput(pair.guide, "Guide", guide, error) != 0 ||
        InspectInput(state.range(0) == 2 ? pair.dubStereo : pair.dub, "Dub", dub, error) != 0) {
        state.SkipWithError(error.c_str());
        return;
    }
    double capture = 0, analysis = 0, alignment = 0, editing = 0, output = 0;
    int runs = 0;
    for (auto _ : state) {
        TempFiles temps;
        int err = 0;
        const std::string gc = temps.Create(platform::TemporaryFolder(), "bench-guide.", err);
        const std::string dc = temps.Create(platform::TemporaryFolder(), "bench-dub.", err);
        double t = Now();
        if (CaptureSelection(guide, 0, guide.frames, gc, error) != 0 ||
            CaptureSelection(dub, 0, dub.frames, dc, error) != 0) {
            state.SkipWithError(error.c_str());
            break;
        }
        capture += Now() - t;

        HostSession session;
        session.ChoosePreset(8);
        session.ChooseEditingMethod(kTimeModTimeDomain);
        t = Now();
        session.SelectCaptureTarget(false);
        session.PostAnalyze(dc, 0, dub.frames, dub.sampleRate);
        session.SelectCaptureTarget(true);
        session.PostAnalyze(gc, 0, guide.frames, guide.sampleRate);
        analysis += Now() - t;

        t = Now();
        const paramRenderSelectedRegion first = session.Render();
        const double alignAndEdit = Now() - t;
        t = Now();
        const paramRenderSelectedRegion second = session.Render();
        const double edit = Now() - t;
        if (!first.rendered || !second.rendered) {
            state.SkipWithError("the render failed");
            break;
        }
        alignment += alignAndEdit - edit;
        editing += edit;

        // The program's last step: the Aligned files placed into one output file.
        t = Now();
        const std::string out = temps.Create(platform::TemporaryFolder(), "bench-out.", err);
        OutputPlacement placement;
        placement.minimumLength = guide.frames;
        if (out.empty() || session.WriteAligned(placement, dub.sampleRate, out, nullptr, error) != 0) {
            state.SkipWithError(error.c_str());
            break;
        }
        output += Now() - t;
        ++runs;
    }
    if (runs > 0) {
        state.counters["capture_ms"] = 1000.0 * capture / runs;
        state.counters["analysis_ms"] = 1000.0 * analysis / runs;
        state.counters["alignment_ms"] = 1000.0 * alignment / runs;
        state.counters["editing_ms"] = 1000.0 * editing / runs;
        state.counters["output_ms"] = 1000.0 * output / runs;
    }
}
BENCHMARK(BM_AlignSteps)->Arg(1)->Arg(2)->ArgName("channels")->Unit(benchmark::kMillisecond)->Iterations(3);

// The program's own run (RunAlign, in process) step by step, with the analysis, segment-writer
// and output threads on and off in alternate iterations (the aligner's level measurement always has its own): the wall time of each step both ways
// ("<step>_ms" with threads, "<step>_1t_ms" on one thread) and the whole run's ("run_ms",
// "run_1t_ms").  With threads, the Dub is analysed during "QXAS guide", so "QXAS dub" only
// takes its result.
class StepTimes : public align_cli::RunObserver {
public:
    void OnStep(const char* step, double seconds) override { times[step] += seconds; }
    std::map<std::string, double> times;
};

void BM_AlignRunSteps(benchmark::State& state) {
    Pair& pair = GetPair();
    if (!pair.ok) {
        state.SkipWithError("espeak-ng and sox are needed to make the pair");
        return;
    }
    const std::string dub = state.range(0) == 2 ? pair.dubStereo : pair.dub;
    const std::string out = pair.folder + "/out-steps.wav";
    std::vector<std::string> args = {"align", pair.guide, dub, "-o", out, "--preset", "8", "--method", "time",
                                     "--quiet"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    align_cli::AlignOptions options;
    std::string error;
    if (align_cli::ParseAlignOptions(int(argv.size()), argv.data(), options, error) != align_cli::ParseOutcome::Run) {
        state.SkipWithError(("the options were refused: " + error).c_str());
        return;
    }
    StepTimes threaded, single;
    double runThreaded = 0, runSingle = 0;
    int runs = 0;
    for (auto _ : state) {
        for (const bool threads : {true, false}) {
            CDubsmithProcess::SetThreads(threads);
            SetOutputThreads(threads);
            SetTimeModThreads(threads);
            StepTimes& steps = threads ? threaded : single;
            const double t0 = Now();
            const int rc = align_cli::RunAlign(options, &steps);
            (threads ? runThreaded : runSingle) += Now() - t0;
            if (rc != 0) {
                CDubsmithProcess::SetThreads(true);
                SetOutputThreads(true);
                SetTimeModThreads(true);
                state.SkipWithError("the run failed");
                return;
            }
        }
        ++runs;
    }
    CDubsmithProcess::SetThreads(true);
    SetOutputThreads(true);
    SetTimeModThreads(true);
    for (const auto& [step, seconds] : threaded.times) {
        std::string name = step;
        for (char& c : name)
            if (c == ' ') c = '_';
        state.counters[name + "_ms"] = 1000.0 * seconds / runs;
        state.counters[name + "_1t_ms"] = 1000.0 * single.times[step] / runs;
    }
    state.counters["run_ms"] = 1000.0 * runThreaded / runs;
    state.counters["run_1t_ms"] = 1000.0 * runSingle / runs;
}
BENCHMARK(BM_AlignRunSteps)->Arg(1)->Arg(2)->ArgName("channels")->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace

BENCHMARK_MAIN();

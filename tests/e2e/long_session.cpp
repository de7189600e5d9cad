/*
 * Synthesizes pairs of speech-like WAV files, feeds them to one host session and samples the
 * process's memory and descriptors as it goes. Each cycle passes through the same path: random
 * word times become samples, the samples become two files, the session captures both, and a mark
 * and a block are set before a second render. The session lives in an inner scope with TMPDIR
 * redirected, so the closing figures are taken only after both are gone. Fixed seeds give each run
 * the same sequence of random draws.
 */
#include "e2e/long_session.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "AlignSession.h"
#include "fileio/CWaveFile.h"
#include "gui/CDubsmithView.h"
#include "gui/UpdateContext.h"
#include "host/CDubsmithProcess.h"

namespace e2e {

namespace {

constexpr int kRate = 22050;

// A speech-like signal: voiced bursts (harmonics of a low tone under a smooth envelope) at the
// given onsets and durations, over a quiet noise floor; 16-bit samples.
std::vector<int> Bursts(double seconds, const std::vector<std::pair<double, double>>& bursts, double pitch,
                        uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 30.0);
    std::vector<int> out(size_t(seconds * kRate));
    for (size_t n = 0; n < out.size(); ++n) {
        const double t = double(n) / kRate;
        double v = noise(random);
        for (const auto& b : bursts) {
            // The interval is half-open, so x runs from 0 up to but not including 1, and the
            // half-sine envelope starts and ends near zero without a click.
            if (t < b.first || t >= b.first + b.second) continue;
            const double x = (t - b.first) / b.second;
            const double envelope = std::sin(M_PI * x);
            // The five harmonics peak at 9000, 4500, 3000, 2250 and 1800, together 20550 at most,
            // so a single burst stays inside the 16-bit range.
            for (int h = 1; h <= 5; ++h) v += 9000.0 / h * envelope * std::sin(2 * M_PI * pitch * h * t);
        }
        out[n] = int(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v))));
    }
    return out;
}

// True only if the open, the full write and the close all succeed; a short write counts as a
// failure.
bool WriteMono16(const std::string& path, const std::vector<int>& samples) {
    CWaveFile wave(nullptr);
    if (wave.OpenWrite(CFileName(path), 2, kRate, 1, 0) != 0) return false;
    int written = 0;
    std::vector<int> copy = samples;
    const bool ok = wave.Write(0, 0, int(copy.size()), copy.data(), &written) == 0 && written == int(copy.size());
    // Close stands first in the condition so that it runs even after a failed write.
    return wave.Close(0) == 0 && ok;
}

// A folder that cannot be opened gives the same empty list as an empty one.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(dir);
    }
    return names;
}

// The environment belongs to the whole process, so the old value is copied and put back; m_had
// separates a variable that was unset, which is unset again.
class ScopedTmpdir {
public:
    explicit ScopedTmpdir(const std::string& folder) {
        if (const char* old = std::getenv("TMPDIR")) {
            m_had = true;
            m_old = old;
        }
        setenv("TMPDIR", folder.c_str(), 1);
    }
    ~ScopedTmpdir() {
        if (m_had)
            setenv("TMPDIR", m_old.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    bool m_had = false;
    std::string m_old;
};

}  // namespace

// The second field of statm counts resident pages: with 4096-byte pages, 5000 of them give 20000
// KiB. A failed read gives 0.
long ResidentKiB() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int OpenDescriptors() {
    // The listing's own descriptor is open while it is read: not counted.
    return int(Entries("/proc/self/fd").size()) - 1;
}

// A full cycle adds two render attempts, so 16 cycles give 32. A WAV that cannot be written ends
// the loop early, and renderAttempts then falls short while cycles keeps the requested number.
LongSessionFigures RunLongSession(int cycles, int warmup, const std::string& tmpdir) {
    LongSessionFigures figures;
    figures.cycles = cycles;
    figures.rssStartKiB = ResidentKiB();
    figures.descriptorsStart = OpenDescriptors();
    const auto begin = std::chrono::steady_clock::now();
    std::mt19937 random(2024);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    {
        // Declared before the session and so destroyed after it: the session's own cleanup still
        // sees the redirected folder.
        ScopedTmpdir scoped(tmpdir);
        align_cli::HostSession session;
        session.ChoosePreset(8);
        session.ChooseEditingMethod(0);
        for (int cycle = 0; cycle < cycles; ++cycle) {
            // A new pair: the Dub says the Guide's words later, slower or faster, with its own pauses.
            const int words = 3 + cycle % 3;
            std::vector<std::pair<double, double>> g, d;
            double tg = 0.3 + 0.2 * unit(random), td = 0.4 + 0.3 * unit(random);
            const double stretch = 0.85 + 0.35 * unit(random);
            for (int w = 0; w < words; ++w) {
                const double length = 0.18 + 0.15 * unit(random);
                g.emplace_back(tg, length);
                d.emplace_back(td, length * stretch);
                tg += length + 0.15 + 0.2 * unit(random);
                td += length * stretch + 0.1 + 0.3 * unit(random);
            }
            const double pitch = 110.0 + 40.0 * unit(random);
            const std::string guidePath = tmpdir + "/host-guide.wav", dubPath = tmpdir + "/host-dub.wav";
            // The seeds run 1 and 2, then 3 and 4, so no two files of a run get the same noise
            // seed.
            const std::vector<int> guide = Bursts(tg + 0.3, g, pitch, uint32_t(cycle * 2 + 1));
            const std::vector<int> dub = Bursts(td + 0.3, d, pitch * 1.05, uint32_t(cycle * 2 + 2));
            if (!WriteMono16(guidePath, guide) || !WriteMono16(dubPath, dub)) break;

            // The host's captures, the render the Dub capture starts, then marks and a new render.
            session.SelectCaptureTarget(true);
            session.PostAnalyze(guidePath, int64_t(cycle) * 1000, int64_t(guide.size()), kRate);
            session.SelectCaptureTarget(false);
            session.PostAnalyze(dubPath, int64_t(cycle) * 1000 + 500, int64_t(dub.size()), kRate);
            std::remove(guidePath.c_str());
            std::remove(dubPath.c_str());
            ++figures.renderAttempts;
            if (session.ProcessState() == 5) ++figures.renders;

            const size_t w = size_t(cycle) % g.size();
            const uint64_t gFrame = uint64_t(std::lround(g[w].first * 100.0));
            const uint64_t dFrame = uint64_t(std::lround(d[w].first * 100.0));
            // Hundredths of a second: a Dub word ending at 1.20 s puts the block's start at 122,
            // and it lasts 5 to 11 frames.
            const uint64_t blockStart = uint64_t(std::lround((d[w].first + d[w].second) * 100.0)) + 2;
            if (cycle % 2 == 0) session.AddWaypoint(gFrame, dFrame);
            session.AddProtectedBlock(blockStart, blockStart + 5 + uint64_t(cycle % 7));
            const paramRenderSelectedRegion r = session.Render();
            ++figures.renderAttempts;
            if (r.rendered != 0) ++figures.renders;

            const long rss = ResidentKiB();
            // With a warmup of 6 the baseline is read at the end of the cycle with index 5. That
            // cycle also enters the peak, so the peak is never below the baseline.
            if (cycle + 1 == warmup) figures.rssAfterWarmupKiB = rss;
            if (cycle + 1 >= warmup) figures.rssPeakAfterWarmupKiB = std::max(figures.rssPeakAfterWarmupKiB, rss);
            figures.descriptorsPeak = std::max(figures.descriptorsPeak, OpenDescriptors());
        }
        figures.rssEndKiB = ResidentKiB();
    }
    figures.descriptorsEnd = OpenDescriptors();
    figures.leftInTmp = Entries(tmpdir);
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    return figures;
}

}  // namespace e2e

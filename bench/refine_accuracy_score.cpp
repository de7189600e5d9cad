// Word-boundary accuracy of warp paths on the fixtures of bench/refine/make_fixtures.sh, and the
// reference every path is held against: a dynamic-time-warping alignment of mean-normalised
// log-mel bands with deltas, written here on its own (full matrix, symmetric steps).
//
//   refine_accuracy_score SETDIR LABEL=PATHFILE...
//   (REFINE_MISSES=LABEL also lists that run's boundaries off by more than 20 ms;
//    REFINE_SEGMENT_TIMES=1 scores the synthesizers' segment times as they stand;
//    REFINE_NO_REFERENCE=1 leaves the reference DTW out)
//
// For every fixture folder of SETDIR it reads guide.wav, dub.wav, truth.txt and, per label, the
// warp path in SETDIR/FIXTURE/PATHFILE (as `dubsmith align --path-out` writes it; a missing file
// counts as a failed run), and prints per fixture and per group (same speaker, cross speaker) the
// median, 95th percentile and worst boundary error and the shares within 20 and 50 ms, and per
// boundary kind (onset, offset, phrase offset) the share within 20 ms; "bias" is the median signed
// error (positive: the Dub played late), which shows where two voices place a word edge apart.  The error of a boundary at
// Guide time G mapped to Dub time D: the Dub time the path plays at G against D.
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_wav.h"

namespace {

struct Boundary {
    double guide, dub;  // seconds
    std::string kind;   // onset, offset, phrase_offset
};

std::vector<float> ReadMono(const std::string& path, int* rate) {
    dstest::PcmWav wav;
    if (!dstest::ReadPcmWav(path, &wav)) return {};
    *rate = wav.rate;
    const double scale = 1.0 / double(1u << (wav.bits - 1));
    std::vector<float> out(size_t(wav.frames()));
    for (size_t i = 0; i < out.size(); ++i) out[i] = float(wav.samples[i * size_t(wav.channels)] * scale);
    return out;
}

// Word edges of a clean take inside [from, to) seconds: 5 ms frames within 35 dB of the segment's
// loudest, gaps under 30 ms closed, runs under 50 ms dropped.
std::vector<std::pair<double, double>> WordEdges(const std::vector<float>& x, int rate, double from, double to) {
    const int hop = rate / 200;
    const long first = long(from * rate), last = std::min(long(x.size()), long(to * rate));
    std::vector<double> db;
    for (long s = first; s + hop <= last; s += hop) {
        double e = 0;
        for (int i = 0; i < hop; ++i) e += double(x[size_t(s + i)]) * x[size_t(s + i)];
        db.push_back(10 * std::log10(e / hop + 1e-12));
    }
    const double peak = db.empty() ? 0 : *std::max_element(db.begin(), db.end());
    std::vector<std::pair<double, double>> runs;
    for (size_t k = 0; k < db.size();) {
        if (db[k] < peak - 35) {
            ++k;
            continue;
        }
        size_t e = k;
        while (e < db.size() && db[e] >= peak - 35) ++e;
        const double a = from + double(k) * hop / rate, b = from + double(e) * hop / rate;
        if (!runs.empty() && a - runs.back().second < 0.03) runs.back().second = b;
        else runs.push_back({a, b});
        k = e;
    }
    std::erase_if(runs, [](const auto& r) { return r.second - r.first < 0.05; });
    return runs;
}

// Where a synthesizer's word edge sits next to a pause, its segment time is where the phone
// starts or ends, not where the word sounds: a word that opens with a stop starts with its silent
// closure (40-90 ms, apart between voices), a final segment may end before or after the audible
// decay.  An onset whose 30 ms before lie in a pause moves to the first sounding frame from 30 ms
// before it (up to 250 ms later); an offset whose 30 ms after lie in a pause moves to the last
// sounding frame up to 30 ms after it (up to 250 ms earlier).  Sounding: 5 ms frames within 35 dB
// of the loudest frame within a second, gaps under 30 ms closed, as the re-timed prompts' edges.
class SoundEdges {
public:
    SoundEdges(const std::vector<float>& x, int rate) {
        const int hop = rate / 200;
        for (size_t s = 0; s + size_t(hop) <= x.size(); s += size_t(hop)) {
            double e = 0;
            for (int i = 0; i < hop; ++i) e += double(x[s + size_t(i)]) * x[s + size_t(i)];
            db_.push_back(10 * std::log10(e / hop + 1e-12));
        }
    }
    bool Empty() const { return db_.empty(); }
    double Snap(double t, bool onset) const {
        const int n = int(db_.size()), k = int(std::lround(t * 200));
        double peak = -200;
        for (int i = std::max(0, k - 200); i < std::min(n, k + 200); ++i) peak = std::max(peak, db_[size_t(i)]);
        std::vector<bool> sound(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) sound[size_t(i)] = db_[size_t(i)] >= peak - 35;
        for (int i = 0; i < n;) {  // close gaps under 30 ms
            if (sound[size_t(i)]) {
                ++i;
                continue;
            }
            int e = i;
            while (e < n && !sound[size_t(e)]) ++e;
            if (i > 0 && e < n && e - i < 6) std::fill(sound.begin() + i, sound.begin() + e, true);
            i = e;
        }
        const auto at = [&](int i) { return i >= 0 && i < n && sound[size_t(i)]; };
        if (onset) {
            if (at(k - 6) || at(k - 1)) return t;
            for (int i = k - 6; i <= k + 50; ++i)
                if (at(i)) return double(i) / 200;
        } else {
            if (at(k + 5) || at(k)) return t;
            for (int i = k + 5; i >= k - 50; --i)
                if (at(i)) return double(i + 1) / 200;
        }
        return t;
    }

private:
    std::vector<double> db_;
};

// The synthesised edges whose time map the sounding edges changed, over all fixtures read.
struct SnapCount {
    int count = 0;
    std::vector<double> shiftMs;
} snapped;

std::vector<Boundary> ReadTruth(const std::string& dir) {
    std::vector<Boundary> out;
    std::ifstream in(dir + "/truth.txt");
    std::string line;
    std::vector<float> clean;
    int rate = 0;
    std::unique_ptr<SoundEdges> guideEdges, dubEdges;
    if (std::filesystem::exists(dir + "/dub_clean.wav") && !std::getenv("REFINE_SEGMENT_TIMES")) {
        int gr = 0, dr = 0;
        guideEdges = std::make_unique<SoundEdges>(ReadMono(dir + "/guide_clean.wav", &gr), gr);
        dubEdges = std::make_unique<SoundEdges>(ReadMono(dir + "/dub_clean.wav", &dr), dr);
    }
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string tag;
        s >> tag;
        if (tag == "bnd") {
            Boundary b;
            s >> b.guide >> b.dub >> b.kind;
            if (guideEdges && !guideEdges->Empty() && !dubEdges->Empty()) {
                const double g = guideEdges->Snap(b.guide, b.kind == "onset");
                const double d = dubEdges->Snap(b.dub, b.kind == "onset");
                // moved: how much the map's error at this edge changed (ms)
                if (std::abs((d - g) - (b.dub - b.guide)) > 0.0005) {
                    ++snapped.count;
                    snapped.shiftMs.push_back(std::abs((d - g) - (b.dub - b.guide)) * 1000.0);
                }
                b.guide = g;
                b.dub = d;
            }
            out.push_back(b);
        } else if (tag == "seg") {
            double gs, ge, ds, de;
            s >> gs >> ge >> ds >> de;
            if (clean.empty()) clean = ReadMono(dir + "/guide_clean.wav", &rate);
            const auto runs = WordEdges(clean, rate, gs, ge);
            const auto map = [&](double t) { return ds + (t - gs) * (de - ds) / (ge - gs); };
            for (size_t i = 0; i < runs.size(); ++i) {
                out.push_back({runs[i].first, map(runs[i].first), "onset"});
                out.push_back({runs[i].second, map(runs[i].second), i + 1 == runs.size() ? "phrase_offset" : "offset"});
            }
        }
    }
    return out;
}

std::vector<int> ReadPath(const std::string& file) {
    std::vector<int> path;
    std::ifstream in(file);
    int v;
    while (in >> v) path.push_back(v);
    return path;
}

// Dub frame (from 0) per Guide frame.
std::vector<int> DubFrames(const std::vector<int>& path, int guideFrames) {
    std::vector<int> at;
    for (int g = 0; g < guideFrames && g < int(path.size()); ++g) at.push_back(std::abs(path[size_t(g)]) - 1);
    return at;
}

// Signed errors (ms): positive where the path plays the Dub late.
std::vector<double> Errors(const std::vector<int>& dubAt, const std::vector<Boundary>& truth) {
    std::vector<double> e;
    for (const Boundary& b : truth) {
        if (dubAt.empty()) {
            e.push_back(1e4);
            continue;
        }
        const int k = std::clamp(int(std::floor(b.guide * 100)), 0, int(dubAt.size()) - 1);
        const double played = (dubAt[size_t(k)] + (b.guide * 100 - k)) / 100.0;
        e.push_back((played - b.dub) * 1000.0);
    }
    return e;
}

// ---------------------------------------------------------------------------------------------
// The reference: mean-normalised log-mel with deltas, full symmetric DTW.
// ---------------------------------------------------------------------------------------------

constexpr int kBands = 40;

std::vector<std::vector<float>> LogMel(const std::vector<float>& x, int rate) {
    const int hop = rate / 100, win = rate / 40, n = 2048 * std::max(1, rate / 48000 + (rate % 48000 != 0));
    const int frames = int(x.size() / size_t(hop));
    std::vector<float> in(static_cast<size_t>(n));
    std::vector<fftwf_complex> out(static_cast<size_t>(n / 2 + 1));
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in.data(), out.data(), FFTW_ESTIMATE);
    const auto mel = [](double f) { return 2595 * std::log10(1 + f / 700); };
    const auto hz = [](double m) { return 700 * (std::pow(10, m / 2595) - 1); };
    std::vector<double> edge(kBands + 2);
    for (int i = 0; i < kBands + 2; ++i) edge[size_t(i)] = hz(mel(60) + (mel(7600) - mel(60)) * i / (kBands + 1));
    std::vector<std::vector<float>> f(size_t(frames), std::vector<float>(2 * kBands));
    for (int k = 0; k < frames; ++k) {
        std::fill(in.begin(), in.end(), 0.0f);
        for (int i = 0; i < win; ++i) {
            const long s = long(k) * hop + hop / 2 - win / 2 + i;
            if (s >= 0 && s < long(x.size()))
                in[size_t(i)] = x[size_t(s)] * float(0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / win));
        }
        fftwf_execute(plan);
        for (int b = 0; b < kBands; ++b) {
            double e = 0;
            for (int j = 1; j <= n / 2; ++j) {
                const double fr = double(j) * rate / n;
                double w = 0;
                if (fr > edge[size_t(b)] && fr <= edge[size_t(b) + 1]) w = (fr - edge[size_t(b)]) / (edge[size_t(b) + 1] - edge[size_t(b)]);
                else if (fr > edge[size_t(b) + 1] && fr < edge[size_t(b) + 2])
                    w = (edge[size_t(b) + 2] - fr) / (edge[size_t(b) + 2] - edge[size_t(b) + 1]);
                if (w > 0) e += w * (double(out[size_t(j)][0]) * out[size_t(j)][0] + double(out[size_t(j)][1]) * out[size_t(j)][1]);
            }
            f[size_t(k)][size_t(b)] = float(10 * std::log10(e + 1e-10));
        }
    }
    fftwf_destroy_plan(plan);
    for (int b = 0; b < kBands; ++b) {
        double m = 0;
        for (int k = 0; k < frames; ++k) m += f[size_t(k)][size_t(b)];
        m /= std::max(1, frames);
        for (int k = 0; k < frames; ++k) f[size_t(k)][size_t(b)] -= float(m);
    }
    const auto at = [&](int k, int b) { return f[size_t(std::clamp(k, 0, frames - 1))][size_t(b)]; };
    for (int k = 0; k < frames; ++k)
        for (int b = 0; b < kBands; ++b)
            f[size_t(k)][size_t(kBands + b)] = (at(k + 1, b) - at(k - 1, b) + 2 * (at(k + 2, b) - at(k - 2, b))) / 10;
    return f;
}

std::vector<int> ReferenceDtw(const std::string& dir) {
    int gr = 0, dr = 0;
    const std::vector<float> g = ReadMono(dir + "/guide.wav", &gr), d = ReadMono(dir + "/dub.wav", &dr);
    const auto a = LogMel(g, gr), b = LogMel(d, dr);
    const size_t n = a.size(), m = b.size();
    std::vector<float> cost(n * m);
    std::vector<uint8_t> move(n * m);
    const float inf = std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < m; ++j) {
            float dist = 0;
            for (int q = 0; q < 2 * kBands; ++q) {
                const float v = a[i][size_t(q)] - b[j][size_t(q)];
                dist += v * v;
            }
            dist = std::sqrt(dist);
            float best = inf;
            uint8_t mv = 0;
            if (i == 0 && j == 0) best = dist;
            if (i > 0 && j > 0 && cost[(i - 1) * m + j - 1] + 2 * dist < best) best = cost[(i - 1) * m + j - 1] + 2 * dist, mv = 0;
            if (i > 0 && cost[(i - 1) * m + j] + dist < best) best = cost[(i - 1) * m + j] + dist, mv = 1;
            if (j > 0 && cost[i * m + j - 1] + dist < best) best = cost[i * m + j - 1] + dist, mv = 2;
            cost[i * m + j] = best;
            move[i * m + j] = mv;
        }
    std::vector<int> path(n, 0);
    size_t i = n - 1, j = m - 1;
    path[i] = int(j) + 1;
    while (i > 0 || j > 0) {
        const uint8_t mv = move[i * m + j];
        if (mv == 0) --i, --j;
        else if (mv == 1) --i;
        else --j;
        if (path[i] == 0) path[i] = int(j) + 1;
    }
    return path;
}

struct Figures {
    double median = 0, p95 = 0, worst = 0, w20 = 0, w50 = 0, bias = 0;
};
// Figures of the absolute errors; bias: the median signed error.
Figures Summarise(std::vector<double> e) {
    Figures f;
    if (e.empty()) return f;
    std::sort(e.begin(), e.end());
    f.bias = e[e.size() / 2];
    for (double& v : e) v = std::abs(v);
    std::sort(e.begin(), e.end());
    const size_t n = e.size();
    f.median = e[n / 2];
    f.p95 = e[std::min(n - 1, size_t(std::ceil(0.95 * double(n))) - 1)];
    f.worst = e.back();
    for (double v : e) f.w20 += v <= 20.0, f.w50 += v <= 50.0;
    f.w20 *= 100.0 / double(n);
    f.w50 *= 100.0 / double(n);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: refine_accuracy_score SETDIR LABEL=PATHFILE...\n");
        return 2;
    }
    const std::string set = argv[1];
    std::vector<std::pair<std::string, std::string>> runs;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const size_t eq = a.find('=');
        if (eq != std::string::npos) runs.emplace_back(a.substr(0, eq), a.substr(eq + 1));
    }
    if (!std::getenv("REFINE_NO_REFERENCE")) runs.emplace_back("ref-dtw", "");
    const char* missesOf = std::getenv("REFINE_MISSES");  // a label whose misses (> 20 ms) are listed
    const std::string misses = missesOf ? missesOf : "";
    std::vector<std::string> fixtures;
    for (const auto& e : std::filesystem::directory_iterator(set))
        if (e.is_directory() && std::filesystem::exists(e.path() / "truth.txt")) fixtures.push_back(e.path().string());
    std::sort(fixtures.begin(), fixtures.end());

    // errors[group][label], group "same", "cross", and per kind
    std::map<std::string, std::map<std::string, std::vector<double>>> groups, kinds;
    int worseThanPreset = 0;
    std::printf("%-26s %-14s %7s %7s %7s %7s %7s %7s\n", "fixture", "path", "median", "p95", "worst", "<=20ms", "<=50ms",
                "bias");
    for (const std::string& dir : fixtures) {
        const std::string name = std::filesystem::path(dir).filename().string();
        std::ifstream sp(dir + "/speakers");
        std::string speakers;
        sp >> speakers;
        const std::vector<Boundary> truth = ReadTruth(dir);
        int guideRate = 0;
        const size_t guideSamples = ReadMono(dir + "/guide.wav", &guideRate).size();
        const int guideFrames = guideRate > 0 ? int(guideSamples / size_t(guideRate / 100)) : 0;
        Figures preset;
        for (size_t r = 0; r < runs.size(); ++r) {
            const auto& [label, file] = runs[r];
            const std::vector<int> path = file.empty() ? ReferenceDtw(dir) : ReadPath(dir + "/" + file);
            const std::vector<double> e = Errors(DubFrames(path, guideFrames), truth);
            const Figures f = Summarise(e);
            std::printf("%-26s %-14s %7.1f %7.1f %7.1f %6.1f%% %6.1f%% %7.1f  (%zu boundaries)\n", name.c_str(),
                        label.c_str(), f.median, f.p95, f.worst, f.w20, f.w50, f.bias, e.size());
            if (r == 0) preset = f;
            if (misses == label)
                for (size_t i = 0; i < truth.size(); ++i)
                    if (std::abs(e[i]) > 20.0)
                        std::printf("    miss: Guide %.3f s -> Dub %.3f s %-13s %+7.1f ms\n", truth[i].guide, truth[i].dub,
                                    truth[i].kind.c_str(), e[i]);
            if (label == "new" &&
                (f.median > preset.median + 10 || f.p95 > preset.p95 + 10 || f.worst > preset.worst + 10)) {
                ++worseThanPreset;
                std::printf("%-26s   ^ worse than %s by more than a frame\n", "", runs[0].first.c_str());
            }
            auto& g = groups[speakers][label];
            g.insert(g.end(), e.begin(), e.end());
            for (size_t i = 0; i < truth.size(); ++i) kinds[speakers + " " + truth[i].kind][label].push_back(e[i]);
        }
    }
    std::printf("\n%-26s %-14s %7s %7s %7s %7s %7s %7s\n", "group", "path", "median", "p95", "worst", "<=20ms", "<=50ms",
                "bias");
    for (const auto& [group, byLabel] : groups)
        for (const auto& [label, file] : runs) {
            const auto it = byLabel.find(label);
            if (it == byLabel.end()) continue;
            const Figures f = Summarise(it->second);
            std::printf("%-26s %-14s %7.1f %7.1f %7.1f %6.1f%% %6.1f%% %7.1f  (%zu boundaries)\n", group.c_str(),
                        label.c_str(), f.median, f.p95, f.worst, f.w20, f.w50, f.bias, it->second.size());
        }
    std::printf("\n%-26s", "within 20 ms by kind");
    for (const auto& [label, file] : runs) std::printf(" %13s", label.c_str());
    std::printf("\n");
    for (const auto& [kind, byLabel] : kinds) {
        std::printf("%-26s", kind.c_str());
        for (const auto& [label, file] : runs) {
            const auto it = byLabel.find(label);
            std::printf(" %12.1f%%", it == byLabel.end() ? 0.0 : Summarise(it->second).w20);
        }
        std::printf("\n");
    }
    std::printf("\nfixtures where 'new' is worse than '%s' by more than a frame: %d\n", runs[0].first.c_str(),
                worseThanPreset);
    if (snapped.count > 0) {
        std::sort(snapped.shiftMs.begin(), snapped.shiftMs.end());
        std::printf("synthesised edges next to a pause put where they sound: %d (map changed by median %.1f ms, "
                    "largest %.1f ms)\n",
                    snapped.count, snapped.shiftMs[snapped.shiftMs.size() / 2], snapped.shiftMs.back());
    }
    return 0;
}

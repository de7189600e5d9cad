// Fuzz target: the command-line option parser of `dubsmith align`.
//
// The input is an argument vector: arguments separated by NUL bytes (argv[0] is "align").  When
// the parse succeeds, its ranges are turned into samples of files of a few lengths and rates, as
// the program does once it has opened the inputs.  Properties: a usage error always says what is
// wrong; an accepted range either lies inside the file or is refused, whatever its seconds.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "align_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args{"align"};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(char(data[i]));
        }
    }
    if (size > 0) args.push_back(current);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    align_cli::AlignOptions options;
    std::string error;
    const align_cli::ParseOutcome outcome = align_cli::ParseAlignOptions(int(args.size()), argv.data(), options, error);
    if (outcome == align_cli::ParseOutcome::UsageError) {
        fuzz::Check(!error.empty(), "a usage error says what is wrong");
        return 0;
    }
    if (outcome != align_cli::ParseOutcome::Run) return 0;
    fuzz::Check(options.preset >= 1 && options.preset <= 10, "the preset is 1..10");
    for (const align_cli::SecondsPair& p : options.waypoints)
        fuzz::Check(std::isfinite(p.first) && std::isfinite(p.second) && p.first >= 0 && p.second >= 0,
                    "waypoints are finite seconds");
    for (const align_cli::SecondsPair& p : options.protect)
        fuzz::Check(std::isfinite(p.first) && p.second > p.first, "protected blocks are forward stretches");
    const struct {
        double rate;
        int64_t frames;
    } files[] = {{44100, 441000}, {192000, 1}, {8000, int64_t(1) << 40}};
    for (const align_cli::SecondsRange* range : {&options.guideRange, &options.dubRange}) {
        for (const auto& f : files) {
            int64_t start = -1, end = -1;
            const align_cli::RangeFit fit = align_cli::SecondsRangeToSamples(*range, f.rate, f.frames, start, end);
            if (fit == align_cli::RangeFit::Fits)
                fuzz::Check(start >= 0 && start < end && end <= f.frames, "an accepted range lies inside the file");
        }
    }
    return 0;
}

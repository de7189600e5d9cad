// Fuzz target: the option parser of every command (align, view, batch, info and the editor
// window), all driven by the one option table.
//
// The input's first byte chooses the command; the rest is an argument vector: arguments
// separated by NUL bytes.  Every command's line goes through the table's parser; an align line
// that parses is then turned into samples of files of a few lengths and rates, as the program does
// once it has opened the inputs.  Properties: a usage error always says what is wrong; every value
// the parser accepts passes its option's own check again; an accepted range either lies inside the
// file or is refused, whatever its seconds.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "AlignOptions.h"
#include "options/CommandOptions.h"
#include "ViewCommand.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::vector<ds_options::CommandSpec>& commands = ds_options::Commands();
    const ds_options::CommandSpec& command = commands[data[0] % commands.size()];
    ++data;
    --size;
    std::vector<std::string> args{command.name};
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

    {
        ds_options::ParsedLine line;
        std::string error;
        const ds_options::ParseOutcome outcome =
            ds_options::ParseCommandLine(command.command, int(args.size()), argv.data(), line, error);
        if (outcome == ds_options::ParseOutcome::UsageError) fuzz::Check(!error.empty(), "a usage error says what is wrong");
        if (outcome == ds_options::ParseOutcome::Run) {
            fuzz::Check(int(line.arguments.size()) >= command.minArguments &&
                            (command.maxArguments < 0 || int(line.arguments.size()) <= command.maxArguments),
                        "the number of arguments is the command's");
            for (const auto& [name, values] : line.values) {
                const ds_options::OptionSpec* spec = ds_options::FindOption(command.command, name);
                fuzz::Check(spec != nullptr, "every parsed option is one of the command's");
                fuzz::Check(spec->repeatable || !spec->once || values.size() == 1, "a once-only option is given once");
                std::string why;
                for (const std::string& v : values) fuzz::Check(ds_options::CheckValue(*spec, v, why), "values pass their check");
            }
        }
    }
    if (command.command == ds_options::kView) {
        align_cli::ViewOptions view;
        std::string error;
        if (align_cli::ParseViewOptions(int(args.size()), argv.data(), view, error) == ds_options::ParseOutcome::Run)
            fuzz::Check(view.zoom >= -1 && view.zoom <= 10 && !view.outputPath.empty(), "a view line has its picture");
        return 0;
    }
    if (command.command != ds_options::kAlign) return 0;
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
    // A side given as a time code is seconds only once the file's time stamp is known.
    for (const align_cli::SecondsPair& p : options.protect)
        if (p.firstCode.empty() && p.secondCode.empty())
            fuzz::Check(std::isfinite(p.first) && p.second > p.first, "protected blocks are forward stretches");
    align_cli::AlignOptions resolved = options;
    std::string why;
    if (align_cli::ResolveTimeCodes(resolved, 0.0, 0.0, why)) {
        for (const align_cli::SecondsPair& p : resolved.protect)
            fuzz::Check(std::isfinite(p.first) && p.second > p.first, "resolved protected blocks are forward stretches");
    } else {
        fuzz::Check(!why.empty(), "a time code that does not resolve is explained");
    }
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

// The one option table of both programs: every option of `dubsmith align`, `view`, `batch`,
// `info` and of the editor window is declared once, with its short name, value type and range,
// default, help line and the commands that take it.  Parsing, the `--help` texts, the man pages,
// the bash completion and the batch list's columns all come from it.
//
// Conventions shared by every command: `--name VALUE` and `--name=VALUE` alike, `-x VALUE` for a
// short name, `--` ends the options, `-` alone is an argument, options and arguments in any order;
// `--help` and `--version` exit 0; a usage error exits 2 with one line saying what is wrong.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace ds_options {

// The commands, as bits so that an option can belong to several.
enum Command : unsigned {
    kAlign = 1u << 0,
    kView = 1u << 1,
    kBatch = 1u << 2,
    kInfo = 1u << 3,
    kEditor = 1u << 4,  // the editor window, `dubsmith-editor`
    kEveryCommand = kAlign | kView | kBatch | kInfo | kEditor,
};

// What an option's value is.  The parser checks the syntax and range; what depends on the files
// (lengths, selections) is checked by the command.
enum class ValueKind {
    None,       // a switch
    Whole,      // a whole number in [low, high]
    Seconds,    // a time in seconds, 0 or more
    Choice,     // one of `choices` ("time|harmonic")
    File,       // a file name, not empty
    Folder,     // a folder name, not empty
    Range,      // "S:E" seconds, 0 <= S < E, either end may be open
    Pair,       // "A:B" seconds, both given, 0 or more
    Block,      // "S:E" seconds, both given, S < E
    YesNo,      // yes|no (batch list fields; 1 and 0 too)
    Channels,   // "A" or "A,B": one or two channel numbers, 1 or more
    Shard,      // "I/N": whole numbers, 0 <= I < N
};

struct OptionSpec {
    const char* name;         // long name without "--"
    char shortName;           // 0: none
    ValueKind kind;
    const char* valueName;    // "N", "FILE", "S:E"; empty for a switch
    long low, high;           // Whole: the range (high < low: no upper bound)
    const char* choices;      // Choice: "a|b"
    const char* defaultText;  // for the man page; empty when there is no default
    const char* help;         // the help line; '\n' starts a continuation line
    unsigned commands;        // the Command bits of the commands that take it
    bool repeatable;          // may be given more than once (each value kept)
    bool once;                // given twice is a usage error
    const char* listColumn;   // the batch list's column for this option's value, or nullptr
};

struct CommandSpec {
    Command command;
    const char* name;         // "align"; "dubsmith-editor" for the editor window
    const char* usage;        // the synopsis after "Usage: "
    const char* summary;      // one line for the man page's NAME
    const char* description;  // paragraphs between the synopsis and the options
    const char* epilogue;     // after the options
    int minArguments, maxArguments;  // maxArguments < 0: no upper bound (the command checks)
    const char* missingArguments;  // the messages for 0, 1, ... arguments given, separated by '|' 
    const char* tooManyArguments;  // for too many ("" : "unexpected argument 'X'")
};

const std::vector<OptionSpec>& Options();
const std::vector<CommandSpec>& Commands();
const CommandSpec& CommandOf(Command command);
// The program's name followed by the command ("dubsmith align", "dubsmith-editor").
std::string ProgramName(Command command);

// The option of `command` called `name` (long name), or nullptr.
const OptionSpec* FindOption(Command command, const std::string& name);
// The option whose batch-list column is `column`, or nullptr.
const OptionSpec* FindListColumn(const std::string& column);

// "I/N" of --shard: true with `index` and `count` set when 0 <= I < N.
bool ParseShard(const std::string& text, long& index, long& count);

// Checks one value against its option's type and range.  False with a message naming the option.
bool CheckValue(const OptionSpec& option, const std::string& value, std::string& error);

// A parsed command line: the arguments, and each given option's values in the order given.
struct ParsedLine {
    std::vector<std::string> arguments;
    std::map<std::string, std::vector<std::string>> values;  // long name -> values ("" for a switch)

    bool Has(const std::string& name) const { return values.count(name) != 0; }
    // The last value given, or `fallback`.
    std::string Last(const std::string& name, const std::string& fallback = std::string()) const;
    std::vector<std::string> All(const std::string& name) const;
};

enum class ParseOutcome {
    Run,          // the line is complete; go ahead
    ShowHelp,     // --help: print HelpText() on stdout, exit 0
    ShowVersion,  // --version: print VersionText() on stdout, exit 0
    UsageError,   // `error` says what is wrong; exit 2
};

// argv[0] is the command's own name ("align").
ParseOutcome ParseCommandLine(Command command, int argc, char** argv, ParsedLine& line, std::string& error);

// The whole `--help` text of a command, and its option lines alone.
std::string HelpText(Command command);
std::string OptionLines(Command command);
std::string VersionText(Command command);
// The line printed after a usage error's message.
std::string TryHelpLine(Command command);

// The man page (roff) of a command, the bash completion script of both programs, and the
// overview page of `dubsmith` itself.
std::string ManPage(Command command);
std::string OverviewManPage();
std::string BashCompletion();

// The `dubsmith` overview printed without a command or with `dubsmith --help`.
std::string OverviewText();

// Prints the help or version text, or the usage error, for an outcome other than Run; returns
// the exit status (0 or 2).
int ReportOutcome(Command command, ParseOutcome outcome, const std::string& error);

}  // namespace ds_options

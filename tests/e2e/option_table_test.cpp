// The option table: every command parses the same way (--help, --version, --, --name=value, a
// missing value, a value out of range, an unknown option), each case with its exit status and
// message; the README's option blocks are the commands' --help texts.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "options/CommandOptions.h"
#include "common/test_support.h"

namespace {

// One command line and what it must produce. The message is looked for as a substring, so a row
// gives only the part that matters: "dubsmith 1." holds for each 1.x version.
struct ParserCase {
    std::vector<std::string> args;  // after "dubsmith"
    int status;
    const char* stream;   // "out" or "err": where the text must appear
    const char* message;  // a part of it
};

// The Options: section of a help text, its lines alone.
std::vector<std::string> OptionBlock(const std::string& help) {
    // The heading must match its whole line, and the first empty line after it ends the section.
    // Without the heading the result is empty, which the README test treats as a failure rather
    // than as a command without options.
    std::vector<std::string> lines;
    std::istringstream in(help);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "Options:") {
            inside = true;
            continue;
        }
        if (inside && line.empty()) break;
        if (inside) lines.push_back(line);
    }
    return lines;
}

// The README's block for a command: the lines after the one that starts with `synopsis`, up to
// the next line that does not start with a blank.
std::vector<std::string> ReadmeBlock(const std::string& readme, const std::string& synopsis) {
    std::vector<std::string> lines;
    std::istringstream in(readme);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        // The whole line has to equal the synopsis, so a sentence that merely mentions the command
        // does not open a block. Once inside, the test is skipped and lines are only collected.
        if (!inside && line == synopsis) {
            inside = true;
            continue;
        }
        if (inside && (line.empty() || line[0] != ' ')) break;
        if (inside) lines.push_back(line);
    }
    return lines;
}

}  // namespace

// Runs each row through the command line program and checks its exit status, its text and that
// nothing was written. A new option or a changed message needs its row here updated too.
TEST(OptionTable, EveryCommandParsesAlike) {
    dstest::TempDir dir;
    const std::string wav = dir.file("tone.wav");
    // A real 0.1 s tone at 8000 Hz; the info row that expects "8000 Hz" reads its rate from this
    // file. The rows that name it depend on it, so a failure here stops the test.
    ASSERT_EQ(dstest::RunCommand({"sox", "-R", "-n", "-r", "8000", "-b", "16", wav, "synth", "0.1", "sine", "440"}).status, 0);
    // Outputs that must not come into being: the rows either print help, version or file details,
    // or fail before any output is made.
    const std::string png = dir.file("never.png"), out = dir.file("never.wav"), outdir = dir.file("never-dir");
    // Status 0 means the text was printed, 1 that a file could not be read, and 2 that the command
    // line was wrong. Names such as g.wav and l.csv are never created here, so their rows
    // expecting 2 also show that the usage error is reported ahead of a missing file.
    const std::vector<ParserCase> cases = {
        // --help and --version, wherever they stand, exit 0.
        {{"align", "--help"}, 0, "out", "Usage: dubsmith align GUIDE.wav DUB.wav -o OUT.wav"},
        {{"view", "--help"}, 0, "out", "Usage: dubsmith view GUIDE.wav DUB.wav"},
        {{"batch", "--help"}, 0, "out", "Usage: dubsmith batch LIST.csv -o OUTDIR"},
        {{"info", "--help"}, 0, "out", "Usage: dubsmith info [--json] FILE"},
        {{"align", "g.wav", "-h"}, 0, "out", "Usage: dubsmith align"},
        {{"align", "--version"}, 0, "out", "dubsmith 1."},
        {{"view", "--version"}, 0, "out", "dubsmith 1."},
        {{"batch", "-V"}, 0, "out", "dubsmith 1."},
        {{"info", "--version"}, 0, "out", "dubsmith 1."},
        // --: what follows is an argument, even when it looks like an option.
        {{"align", "g.wav", "d.wav", "--", "-o", out}, 2, "err", "dubsmith align: unexpected argument '-o'"},
        {{"view", "--", wav, wav}, 2, "err", "dubsmith view: no output file: give -o FILE.png"},
        {{"batch", "--", "--list.csv"}, 2, "err", "dubsmith batch: no output folder: give -o OUTDIR"},
        {{"info", "--", wav}, 0, "out", "Sample rate:      8000 Hz"},
        {{"info", "--", "--bogus"}, 1, "err", "is not a readable WAV file"},
        // --name=value is --name value; a switch takes no value.
        {{"align", "g.wav", "d.wav", "--output=" + out, "--preset=11"}, 2, "err",
         "--preset must be a whole number from 1 to 10, not '11'"},
        {{"align", "g.wav", "d.wav", "-o", out, "--quiet=1"}, 2, "err", "option --quiet takes no value"},
        {{"view", wav, wav, "--output=" + png, "--zoom=12"}, 2, "err", "--zoom must be a whole number from 0 to 10"},
        {{"view", wav, wav, "-o", png, "--quiet=yes"}, 2, "err", "option --quiet takes no value"},
        {{"batch", "l.csv", "--output-dir=" + outdir, "--jobs=0"}, 2, "err", "--jobs must be a whole number from 1"},
        {{"batch", "l.csv", "-o", outdir, "--progress=1"}, 2, "err", "option --progress takes no value"},
        {{"info", "--help=1"}, 2, "err", "option --help takes no value"},
        // A missing value.
        {{"align", "g.wav", "d.wav", "-o"}, 2, "err", "option -o needs a value"},
        {{"align", "g.wav", "d.wav", "-o", out, "--method"}, 2, "err", "option --method needs a value"},
        {{"view", wav, wav, "-o", png, "--scroll"}, 2, "err", "option --scroll needs a value"},
        {{"batch", "l.csv", "-o", outdir, "-j"}, 2, "err", "option -j needs a value"},
        {{"align", "g.wav", "d.wav", "-o", ""}, 2, "err", "option -o needs a file name"},
        {{"batch", "l.csv", "--output-dir="}, 2, "err", "option --output-dir needs a folder name"},
        // A value out of range or of the wrong kind.
        {{"align", "g.wav", "d.wav", "-o", out, "--method", "fast"}, 2, "err",
         "--method must be 'time' or 'harmonic', not 'fast'"},
        {{"align", "g.wav", "d.wav", "-o", out, "--guide-range", "3:1"}, 2, "err", "--guide-range must be S:E"},
        {{"align", "g.wav", "d.wav", "-o", out, "--protect", "2:1"}, 2, "err", "--protect must be S:E in seconds with S < E"},
        {{"view", wav, wav, "-o", png, "--scroll", "-1"}, 2, "err", "--scroll must be a time in seconds, 0 or more"},
        {{"batch", "l.csv", "-o", outdir, "--preset", "0"}, 2, "err", "--preset must be a whole number from 1 to 10"},
        {{"batch", "l.csv", "-o", outdir, "--shard", "3/3"}, 2, "err", "--shard must be I/N with whole numbers 0 <= I < N"},
        {{"batch", "l.csv", "-o", outdir, "--shard", "1"}, 2, "err", "--shard must be I/N"},
        {{"batch", "l.csv", "-o", outdir, "--shard", "0/2", "--shard", "1/2"}, 2, "err", "option --shard is given twice"},
        {{"batch", "l.csv", "m.csv", "-o", outdir}, 2, "err", "dubsmith batch: unexpected argument 'm.csv'"},
        {{"batch", "--merge-reports", out, "a.csv", "-o", outdir}, 2, "err",
         "--merge-reports takes the reports to merge only, not --output-dir"},
        {{"batch", "--merge-reports", out}, 2, "err", "dubsmith batch: the reports to merge are missing"},
        // An unknown option, and an option of another command.
        {{"align", "g.wav", "d.wav", "-o", out, "--frobnicate"}, 2, "err", "dubsmith align: unknown option '--frobnicate'"},
        {{"view", wav, wav, "-o", png, "--preset", "3"}, 2, "err", "dubsmith view: unknown option '--preset'"},
        {{"batch", "l.csv", "-o", outdir, "--zoom", "3"}, 2, "err", "dubsmith batch: unknown option '--zoom'"},
        {{"info", "--bogus", wav}, 2, "err", "dubsmith info: unknown option '--bogus'"},
        // Arguments.
        {{"align", "g.wav"}, 2, "err", "the Dub file is missing"},
        {{"view"}, 2, "err", "the Guide and Dub files are missing"},
        {{"batch", "-o", outdir}, 2, "err", "the list is missing"},
        {{"info", wav, wav}, 2, "err", "give one file only"},
    };
    for (const ParserCase& c : cases) {
        // All rows share the checks below, so the trace is what tells which command line failed.
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const dstest::CommandResult r = e2e::RunDubsmith(c.args, dir.path());
        EXPECT_EQ(r.status, c.status) << r.err;
        // Only the stream named in the row is searched: an error message printed to stdout fails,
        // even with the right words.
        const std::string& text = std::string(c.stream) == "out" ? r.out : r.err;
        EXPECT_NE(text.find(c.message), std::string::npos) << "stdout: " << r.out << "\nstderr: " << r.err;
        // Usage errors must also point to the help of the command that was typed. The first
        // argument is that command, so the row with "view" alone expects "Try 'dubsmith view
        // --help'."
        if (c.status == 2) {
            EXPECT_NE(r.err.find("Try 'dubsmith " + c.args[0] + " --help'."), std::string::npos);
        }
        // Checked after each row rather than once at the end, so that a file written by mistake is
        // reported under the row that made it.
        EXPECT_FALSE(dstest::FileExists(png));
        EXPECT_FALSE(dstest::FileExists(out));
        EXPECT_FALSE(dstest::FileExists(outdir));
    }
}

// The editor window's arguments come from the same table (its program needs a display, so its
// parser is driven here directly).
TEST(OptionTable, EditorWindowArguments) {
    // The parser is called inside the test process, so a row expects its outcome value in place of
    // an exit status.
    struct Case {
        std::vector<std::string> args;
        ds_options::ParseOutcome outcome;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{"--help"}, ds_options::ParseOutcome::ShowHelp, ""},
        {{"--version"}, ds_options::ParseOutcome::ShowVersion, ""},
        {{"--", "-g.wav"}, ds_options::ParseOutcome::Run, ""},
        {{"--help=x"}, ds_options::ParseOutcome::UsageError, "option --help takes no value"},
        {{"--zoom", "3"}, ds_options::ParseOutcome::UsageError, "unknown option '--zoom'"},
        {{"a.wav", "b.wav", "c.wav"}, ds_options::ParseOutcome::UsageError, "at most two files (the Guide and the Dub)"},
        {{}, ds_options::ParseOutcome::Run, ""},
    };
    for (const Case& c : cases) {
        // The program name takes the first place, as in a real argv; the row "--zoom 3" therefore
        // reaches the parser with a count of 3.
        std::vector<std::string> args = {"dubsmith-editor"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        // The pointers refer to the strings inside args, so args must be complete before this
        // loop: a later insertion could move the strings and leave argv dangling. The loop
        // variable is a reference for the same reason, since a copy would die with each step.
        for (std::string& a : args) argv.push_back(a.data());
        // Both are fresh for each row, so a message from an earlier row cannot satisfy a later
        // one.
        ds_options::ParsedLine line;
        std::string error;
        EXPECT_EQ(ds_options::ParseCommandLine(ds_options::kEditor, int(argv.size()), argv.data(), line, error), c.outcome)
            << ::testing::PrintToString(c.args);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    EXPECT_NE(ds_options::HelpText(ds_options::kEditor).find("Usage: dubsmith-editor [GUIDE.wav [DUB.wav]]"),
              std::string::npos);
}

// Compares the two option lists line by line, with order and indentation, so a reworded or moved
// option in the table needs the same edit in the README.
TEST(OptionTable, ReadmeBlocksAreTheHelpTexts) {
    std::ifstream in(std::string(DS_SOURCE_DIR) + "/README.md");
    ASSERT_TRUE(in.good());
    std::stringstream readme;
    readme << in.rdbuf();
    for (const ds_options::CommandSpec& c : ds_options::Commands()) {
        SCOPED_TRACE(c.name);
        std::string help;
        // The editor's help is taken straight from the table because its program needs a display.
        // For the other commands the program itself is run, which checks the text a user really
        // sees.
        if (c.command == ds_options::kEditor) {
            help = ds_options::HelpText(c.command);
        } else {
            const dstest::CommandResult r = e2e::RunDubsmith({c.name, "--help"});
            ASSERT_EQ(r.status, 0);
            help = r.out;
        }
        const std::vector<std::string> options = OptionBlock(help);
        // Without this check, a missing heading in the help and a missing block in the README
        // would compare as two equal empty lists and pass.
        ASSERT_FALSE(options.empty());
        // The usage string serves as the key into the README: it must stand there as a full line,
        // exactly as the table spells it.
        EXPECT_EQ(ReadmeBlock(readme.str(), c.usage), options) << "the README's block under '" << c.usage
                                                              << "' is not the --help text:\n" << help;
    }
}

// Every option of the table appears in its commands' man pages and in the completion script.
TEST(OptionTable, ManPagesAndCompletionCoverTheTable) {
    // One script serves all the commands and is fetched once, while each command has a man page of
    // its own.
    const std::string completion = ds_options::BashCompletion();
    for (const ds_options::CommandSpec& c : ds_options::Commands()) {
        const std::string page = ds_options::ManPage(c.command);
        for (const ds_options::OptionSpec& o : ds_options::Options()) {
            // The commands field is a bit mask. An option shared by several commands is looked for
            // in the page of each one, and the others are passed over.
            if (!(o.commands & c.command)) continue;
            std::string roffName = "\\-\\-";
            // Man pages write a literal hyphen as a backslash and a hyphen, so the option
            // output-dir is searched for as \-\-output\-dir. The completion script has the plain
            // spelling.
            for (char ch : std::string(o.name)) roffName += ch == '-' ? std::string("\\-") : std::string(1, ch);
            EXPECT_NE(page.find(roffName), std::string::npos) << c.name << " --" << o.name;
            EXPECT_NE(completion.find(std::string("--") + o.name), std::string::npos) << o.name;
        }
    }
    // The built man pages are the table's (the build writes them; `make install` installs them).
    std::ifstream built(std::string(DS_BINARY_DIR) + "/option-docs/dubsmith-align.1");
    // The page comes from the build folder, so the test stops here if the build has not written
    // it.
    ASSERT_TRUE(built.good());
    std::stringstream text;
    text << built.rdbuf();
    // The align page alone is compared, character for character; a table changed without
    // rebuilding the pages shows up as a difference.
    EXPECT_EQ(text.str(), ds_options::ManPage(ds_options::kAlign));
}

// The installed completion script completes option names and the values of a choice.
TEST(OptionTable, BashCompletionCompletesNamesAndChoices) {
    const std::string script = std::string(DS_BINARY_DIR) + "/option-docs/dubsmith.bash-completion";
    // Stands in for bash's own completion: it fills COMP_WORDS and COMP_CWORD as the shell would,
    // calls the function and prints COMPREPLY on one line. The index counts from the program name
    // at 0, so "--me" in the first probe is word 3. The probes cover an option name, the values of
    // a choice and a command name.
    const std::string probe =
        "source '" + script + "'; "
        "COMP_WORDS=(dubsmith align g.wav --me); COMP_CWORD=3; _dubsmith; echo \"${COMPREPLY[*]}\"; "
        "COMP_WORDS=(dubsmith align --method ''); COMP_CWORD=3; _dubsmith; echo \"${COMPREPLY[*]}\"; "
        "COMP_WORDS=(dubsmith ba); COMP_CWORD=1; _dubsmith; echo \"${COMPREPLY[*]}\"";
    const dstest::CommandResult r = dstest::RunCommand({"bash", "-c", probe});
    ASSERT_EQ(r.status, 0) << r.err;
    // One line for each probe, in order. The candidates of a probe are joined by a space, so the
    // order in which the script offers "time" and "harmonic" matters as well.
    EXPECT_EQ(r.out, "--method\ntime harmonic\nbatch\n");
}

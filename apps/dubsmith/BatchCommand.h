// `dubsmith batch LIST.csv -o OUTDIR [options]`: aligns every line of a list, in worker processes.
//
// The list is CSV with a header row.  Columns: guide, dub (required; paths relative to the list's
// folder or absolute), and optional output (a file name inside OUTDIR; default: the Dub's base
// name with ".aligned.wav"), preset, method, guide_range, dub_range, waypoints ("G:D" pairs
// separated by spaces), protect ("S:E" pairs), refine ("yes" / "no").  An empty field takes the
// command's default.
//
// The whole list is checked before any work starts: a list error names its line and exits 2 with
// nothing written.  Each column's value goes to its option through the option table, into the
// line's AlignOptions.  Each line then runs in a forked process of its own, the alignment
// `dubsmith align` runs (the engine keeps module-level state, so never two alignments in one
// process), at most --jobs at a time.  A line
// that fails does not stop the others; its output is not written.
#pragma once

// argv[0] is "batch".  Returns the exit status: 0 every line aligned (or skipped), 1 some line
// failed, 2 a usage or list error, 130 interrupted.
int RunBatchCommand(int argc, char** argv);

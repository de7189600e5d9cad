// `dubsmith align GUIDE.wav DUB.wav -o OUT.wav [options]`: the command-line host's main job.
//
// Aligns the Dub to the Guide by driving the system exactly as a DAW and its user would: the
// selections are captured into temporary WAV files and handed over with the host notifications,
// and the settings and marks are made with the editor's own operations.  The Aligned audio is
// written to OUT.wav on the Guide's time line.  Exit status: 0 success, 1 processing failure,
// 2 usage error, 130 cancelled (Ctrl-C).
#pragma once

// argv[0] is the subcommand's name ("align").
int RunAlignCommand(int argc, char** argv);

// `dubsmith info FILE.wav`: prints a WAV file's format, length and regions.
#pragma once

// argv[0] is "info".  Prints on stdout and returns 0; a file that is not a readable WAV file
// gives a message on stderr naming the file and the reason, and 1; a usage error gives 2.
// "--help" prints the usage and returns 0.
int RunInfoCommand(int argc, char** argv);

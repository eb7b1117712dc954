// The window program from start to end: crash report, single instance,
// the main window, and the files given on the command line.
#pragma once

// Returns the process's exit status.
int RunVelora(int argc, char** argv);

// The crash message, shown by a fresh copy of the program that the crash handler starts.
#pragma once

// When argv holds kCrashMessageOption: shows "Velora encountered an unexpected error, quit..."
// in a critical message box of its own QApplication, sets *exitCode and returns true; the
// caller returns *exitCode from main. Otherwise returns false and touches nothing. Call it first
// in main, before the crash handler is installed.
bool RunCrashMessageIfAsked(int argc, char** argv, int* exitCode);

// The start and the ends of a program of the host build: the simulated
// board from the TORVANE_* settings, the board's statistics at exit, the
// console; ProgramExit and ProgramAbort give the terminal back.
#pragma once

// Starts the board and the console. False, with "programName: reason" on
// standard error, when a setting is malformed or the flash image or trace
// cannot be opened. onEndOfInput as for HostConsoleStart.
bool HostProgramStart(const char* programName, void (*onEndOfInput)());

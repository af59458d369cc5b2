// The host build's console: a terminal in raw mode, or plain standard
// input and output when no terminal is there.
#pragma once

// Takes the terminal (if standard input is one) and installs the signal
// handling; onEndOfInput runs once when standard input ends.
void HostConsoleStart(void (*onEndOfInput)());
// Gives the terminal back as it was; the console is not used after it.
void HostConsoleEnd();
// SIGTERM and SIGHUP from now on are breaks, noticed where Ctrl+C is,
// instead of ending the program at once.
void HostConsoleTakeEndSignalsAsBreak();

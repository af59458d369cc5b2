// A console for unit tests of flashprog's system code in-process: output
// is collected in a string, keys and lines come from a script. Link it
// with flashprog_core and flashprog_host_machine (the simulated board)
// instead of the terminal console.
#pragma once

#include <string>

namespace testsupport {

// Everything the program wrote since the last call, then cleared.
std::string TakeConsoleOutput();
// Keys for ConsoleReadKey/ConsoleReadKeyEcho and lines for ConsoleReadLine
// ("\r" ends a line), consumed in order.
void ScriptKeys(const std::string& keys);
// Starts the simulated board with the default settings (once per process).
void StartDefaultBoard();

}  // namespace testsupport

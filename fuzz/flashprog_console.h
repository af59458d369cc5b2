// The console of flashprog's system code inside a fuzz target: output is
// collected in memory, keys and lines come from a script, and a hook runs
// before each typed line is handed over.
#pragma once

#include <functional>
#include <string>

namespace fuzzconsole {

// Starts the simulated board (flash erased, in memory) and the buffers, once.
void StartBoard();
// Keys for the key reads and lines ("\r" ends a line), used in order. When
// they run out, every further key is 'Q' and every further line "aaaa".
void Script(const std::string& keys);
// Everything written since the last call; then cleared.
std::string TakeOutput();
// Called with the output so far just before a line is read.
extern std::function<void(const std::string& output)> beforeLine;

}  // namespace fuzzconsole

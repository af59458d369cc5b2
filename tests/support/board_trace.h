// Reading the simulated board's bus trace (TORVANE_TRACE) in tests.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

std::vector<std::string> TraceLines(const std::string& trace);

// The writes to a memory window's base, page or size register, in order,
// as "II=VVVVVVVV": "outb 0218 II" (the register index) followed by
// "outl 021a VVVVVVVV".
std::vector<std::string> WindowWrites(const std::string& trace);

}  // namespace testsupport

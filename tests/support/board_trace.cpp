/*
 * Splits a bus trace into lines and picks out the adjacent index and data writes to window
 * registers.
 */
#include "board_trace.h"

#include <sstream>

namespace testsupport {

std::vector<std::string> TraceLines(const std::string& trace) {
    std::vector<std::string> lines;
    std::stringstream s(trace);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> WindowWrites(const std::string& trace) {
    std::vector<std::string> writes;
    std::vector<std::string> lines = TraceLines(trace);
    for (size_t i = 0; i + 1 < lines.size(); i++) {
        if (lines[i].rfind("outb 0218 ", 0) != 0 || lines[i + 1].rfind("outl 021a ", 0) != 0) continue;
        unsigned index = std::stoul(lines[i].substr(10), nullptr, 16);
        // Both prefixes are ten characters long, so index 26 followed by 000d0000 gives
        // "26=000d0000", while index 56 is left out.
        if (index >= 0x26 && index < 0x56) writes.push_back(lines[i].substr(10) + "=" + lines[i + 1].substr(10));
    }
    return writes;
}

}  // namespace testsupport

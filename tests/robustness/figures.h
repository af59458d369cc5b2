// Figures of a robustness run: counters that each test adds to, printed at
// the end of the test and appended to the file TORVANE_ROBUST_FIGURES
// names (one "name value" line each), where scripts/robustness adds them up.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

namespace robust {

void AddFigure(const std::string& name, uint64_t value);

// A count from the environment, or the default.
inline unsigned EnvCount(const char* name, unsigned fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    return unsigned(std::strtoul(text, nullptr, 10));
}

// True when the sanitizer's report is in the text.
bool HasSanitizerReport(const std::string& text);

}  // namespace robust

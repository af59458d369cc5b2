// The JSON report of a bench run: an array with one object per port.
#pragma once

#include <string>
#include <vector>

#include "bench_port.h"

namespace many {

// `text` as a JSON string, quotes included. Bytes that are not UTF-8 are
// taken as Latin-1 (each its own \u00XX), so the report stays valid JSON
// whatever a port's or a file's name holds.
std::string JsonString(const std::string& text);

// The report's text.
std::string ReportText(const std::vector<BenchPort>& boards);

// Writes the report to `path` through a temporary file beside it, renamed
// over `path` once complete, so that no reader sees half a report. False
// with the reason in `error`.
bool WriteReport(const std::string& path, const std::vector<BenchPort>& boards, std::string& error);

}  // namespace many

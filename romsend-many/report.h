// The record of a bench run: a JSON object with the run ("run": when, where,
// by whom, with what files and limits, how it ended) and one object per
// port ("boards"), in the order given. The fields are documented in
// docs/romsend-many.md, their schema in docs/romsend-many-report.schema.json.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "bench_port.h"
#include "snapshot.h"

namespace many {

using WallClock = std::chrono::system_clock;

// What the report says of the run as a whole.
struct RunRecord {
    WallClock::time_point started_wall, ended_wall;
    Clock::time_point started;  // the same moment as started_wall, on the board's clock
    std::string host, user;
    std::string romsend;        // the program run for each port
    double sign_on_limit = 0, stall_limit = 0;
    std::vector<std::string> command_line;
    std::vector<SnapshotFile> files;
    std::string folder;         // the run's own folder under the log folder
    int stop_signal = 0;        // the signal that stopped the bench, or 0
    int exit_status = 0;        // romsend-many's
};

// `text` as a JSON string, quotes included. Bytes that are not UTF-8 are
// taken as Latin-1 (each its own \u00XX), so the report stays valid JSON
// whatever a port's or a file's name holds.
std::string JsonString(const std::string& text);

// A moment in ISO 8601 with the local time zone's offset:
// "2026-12-26T09:30:12.345+01:00".
std::string IsoTime(WallClock::time_point moment);

// The report's text.
std::string ReportText(const RunRecord& run, const std::vector<BenchPort>& boards);

// Writes `text` to `path` through `path`.part, renamed over `path` once
// complete, so that no reader sees half a report. False with the reason in
// `error`.
bool WriteReport(const std::string& path, const std::string& text, std::string& error);

}  // namespace many

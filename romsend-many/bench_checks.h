// The checks that refuse a whole bench before any romsend starts (status
// 101), and the folders made for it: a bench that cannot end well is not
// begun, so no board is left half-flashed by romsend-many's own fault.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace many {

// The descriptors romsend-many holds for `ports` ports at once: one event
// pipe each, and those of its own (standard streams, the signal pipe, a
// board being started, the output's thread).
long DescriptorsNeeded(size_t ports);

// Raises the soft limit of open files to the hard one and checks that
// `ports` fit under it. False with the reason in `why`.
bool FileLimitFits(size_t ports, std::string& why);

// `path`, with its parents, as a folder; what was made is added to `made`.
bool MakeFolder(const std::string& path, std::vector<std::string>& made, std::string& why);

// The run's own folder in `logs`, named by the start time ("2026-12-26T09-30-12",
// "-2", "-3", ... when taken): made, never one of an earlier run. Its path
// in `folder`.
bool MakeRunFolder(const std::string& logs, std::time_t start, std::string& folder, std::string& why);

// What a run of `ports` boards writes at least: the report, and in the
// run's folder the start of each board's log (romsend's banner, its notes,
// the sign-on and the Dorn upload's marks) besides.
size_t ReportBytes(size_t ports);
size_t RunFolderBytes(size_t ports);

// `bytes` can be written to a file at `probe`: written (and synced, so
// that a full drive says so now), then removed. False with the reason.
bool RoomFor(const std::string& probe, size_t bytes, std::string& why);

// The report can be written to `path` and renamed into place: its folder
// takes a file of `bytes`, and `path` is not a folder or anything but a
// file.
bool ReportCanBeMade(const std::string& path, size_t bytes, std::string& why);

}  // namespace many

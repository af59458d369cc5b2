// The three files of a bench (DORN.BIN, BIOS.ROM, RESET.BIN), read once at
// the start into a private folder, so that every romsend of the bench gets
// the same bytes whatever happens to the originals during the run.
#pragma once

#include <cstdint>
#include <string>

namespace many {

// One file of the snapshot and its identity, for the report and the summary.
struct SnapshotFile {
    std::string role;           // "dorn", "bios" or "reset"
    std::string given_path;     // as given on the command line
    std::string snapshot_path;  // the copy every romsend is handed
    std::uint64_t size = 0;     // bytes
    std::string sha256;         // 64 lower-case hexadecimal digits
};

}  // namespace many

// The three files of a bench (DORN.BIN, BIOS.ROM, RESET.BIN), read once at
// the start into a private folder, so that every romsend of the bench gets
// the same bytes whatever happens to the originals during the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace many {

// One file of the snapshot and its identity, for the report and the summary.
struct SnapshotFile {
    std::string role;           // "dorn", "bios" or "reset"
    std::string given_path;     // as given on the command line
    std::string snapshot_path;  // the copy every romsend is handed
    std::uint64_t size = 0;     // bytes
    std::string sha256;         // 64 lower-case hexadecimal digits
};

// romsend streams a BIOS of at least this many bytes; a shorter one would
// leave the top of the flash erased.
constexpr std::uint64_t kBiosBytes = 262144;

// The copies live in a folder of their own (mode 700) under $TMPDIR (else
// /tmp), each in a subfolder named by its role under its own base name, so
// that the name the board is sent stays the one given. The folder and
// everything in it go when the snapshot is destroyed or Remove()d.
class Snapshot {
public:
    Snapshot() = default;
    ~Snapshot() { Remove(); }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    // Copies the three files, hashing them on the way. False with the
    // reason in `why` (and nothing left behind) for a file that cannot be
    // read, that is not a regular file, that changed while it was read, or
    // a BIOS shorter than kBiosBytes.
    bool Take(const std::string& dorn, const std::string& bios, const std::string& reset, std::string& why);
    const std::vector<SnapshotFile>& files() const { return files_; }
    const std::string& folder() const { return folder_; }
    // The paths romsend is given, in its argument order.
    std::vector<std::string> Paths() const;
    void Remove();

private:
    bool Copy(const std::string& role, const std::string& path, std::string& why);
    std::string folder_;
    std::vector<SnapshotFile> files_;
    std::vector<std::string> made_;  // files and folders made, in order
};

}  // namespace many

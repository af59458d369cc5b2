// Files as DOS has them: names in the 8.3 form, found case-insensitively
// in the host's folders (DOS folds names to upper case; a created file
// gets the upper-case name, and so does a renamed one), and the program's handles (5 up; 0-4 are the
// standard devices) mapped to host files.
#pragma once

#include <cstdint>
#include <string>

namespace dosrun {

// How a function uses a name: a file looked up (open) or made (create),
// a link in the last part followed; or the entry itself, a link there not
// followed, looked up (delete, a rename's old name) or made new (create
// new, a rename's new name).
enum class NameUse { Find, Make, FindEntry, MakeEntry };

// The host path for a DOS name (drive letter dropped, \ as /, each part cut
// to 8.3, an existing entry matched whatever its case, . and .. taken as
// DOS takes them), relative to the root of the drive, the folder the runner
// started in (also DOS's current folder). Links are followed here, each
// part of the way, as long as they stay beneath the root: the path given
// has none on the way (nor in its last part for Find and Make). 0, or
// DOS's error: 3 (path not found) for a name that climbs above the root,
// runs through a folder that is not there, or through a link leading out;
// 5 for a last part that is a link leading out (with a note on standard
// error); for a wildcard (* ?), | < > " or a control character, 3 in a
// folder's name, 2 in the file's (3 where the name is made).
int HostPath(const std::string& dosName, NameUse use, std::string& path);
// One part of a path as DOS keeps it: at most 8 letters, a dot and 3, upper case.
std::string EightDotThree(const std::string& part);

// The free space of the drive, as DOS's function 36H gives it: sectors
// per cluster (FFFFH for no such drive), free clusters, bytes per sector,
// all clusters.
struct DiskSpace {
    uint16_t sectorsPerCluster, freeClusters, bytesPerSector, clusters;
};

class DosFiles {
public:
    ~DosFiles();
    // DOS error codes on failure: 2 file not found, 3 path not found, 4 no
    // handle left, 5 access denied (also a host file of 4 GiB or more, which
    // no DOS file can be, with a note on standard error), 6 invalid handle.
    int Open(const std::string& dosName, uint8_t mode, uint16_t& handle);
    int Create(const std::string& dosName, uint16_t& handle);
    // Function 5BH: a file created new; 80 (file exists) when anything of
    // the name is there (a link too, which is never followed), 3 when its
    // folder is not.
    int CreateNew(const std::string& dosName, uint16_t& handle);
    int Close(uint16_t handle);
    int Read(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& done);
    // A count of 0 cuts the file at the current position, as DOS does;
    // nothing is written past 4 GiB - 1 (the count falls short).
    int Write(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t& done);
    bool IsFile(uint16_t handle) const { return handle < kHandles && fds_[handle] >= 0; }
    // Function 41H: removes a file (5 for a folder or what cannot be removed).
    int Delete(const std::string& dosName);
    // Function 56H: a new name for a file; 5 when the new name exists, as
    // DOS replaces nothing.
    int Rename(const std::string& from, const std::string& to);
    // Function 42H: the position moved by offset from the start (mode 0),
    // the current position (1) or the end (2); 1 (invalid function) for
    // another mode, 25 (seek error) for a position before the start or
    // past 4 GiB - 1, the position kept.
    int Seek(uint16_t handle, uint8_t mode, int32_t offset, uint32_t& position);
    // Function 36H for drive (0 the current one, 1 A:, ...): every drive
    // letter names the one drive, the folder the runner started in.
    static DiskSpace FreeSpace(uint8_t drive);

private:
    static constexpr unsigned kHandles = 20, kFirstFileHandle = 5;
    static constexpr uint64_t kLargestFile = 0xFFFFFFFF;  // a FAT file's size is 32 bits
    int Take(int fd, const std::string& dosName, uint16_t& handle);
    int fds_[kHandles] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

}  // namespace dosrun

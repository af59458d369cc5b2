// Files as DOS has them: names in the 8.3 form, found case-insensitively
// in the host's folders (DOS folds names to upper case; a created file
// gets the upper-case name, and so does a renamed one), and the program's handles (5 up; 0-4 are the
// standard devices) mapped to host files.
#pragma once

#include <cstdint>
#include <string>

namespace dosrun {

// The host path for a DOS name (drive letter dropped, \ as /, each part cut
// to 8.3, an existing entry matched whatever its case, . and .. taken as
// DOS takes them). The root of the drive is the folder the runner started
// in, which is also DOS's current folder. 0, or DOS's error 3 (path not
// found) for a name that climbs above the root or runs through a folder
// that is not there.
int HostPath(const std::string& dosName, std::string& path);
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
    // handle left, 5 access denied, 6 invalid handle.
    int Open(const std::string& dosName, uint8_t mode, uint16_t& handle);
    int Create(const std::string& dosName, uint16_t& handle);
    // Function 5BH: a file created new; 80 (file exists) when anything of
    // the name is there (a link too, which is never followed), 3 when its
    // folder is not.
    int CreateNew(const std::string& dosName, uint16_t& handle);
    int Close(uint16_t handle);
    int Read(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& done);
    // A count of 0 cuts the file at the current position, as DOS does.
    int Write(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t& done);
    bool IsFile(uint16_t handle) const { return handle < kHandles && fds_[handle] >= 0; }
    // Function 41H: removes a file (5 for a folder or what cannot be removed).
    int Delete(const std::string& dosName);
    // Function 56H: a new name for a file; 5 when the new name exists, as
    // DOS replaces nothing.
    int Rename(const std::string& from, const std::string& to);
    // Function 42H: the position moved by offset from the start (mode 0),
    // the current position (1) or the end (2); 1 (invalid function) for
    // another mode.
    int Seek(uint16_t handle, uint8_t mode, int32_t offset, uint32_t& position);
    // Function 36H for drive (0 the current one, 1 A:, ...): every drive
    // letter names the one drive, the folder the runner started in.
    static DiskSpace FreeSpace(uint8_t drive);

private:
    static constexpr unsigned kHandles = 20, kFirstFileHandle = 5;
    int Take(int fd, uint16_t& handle);
    int fds_[kHandles] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

}  // namespace dosrun

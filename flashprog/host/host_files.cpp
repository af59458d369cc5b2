// Files of the host build: raw bytes through the POSIX file calls, to and
// from the buffers' memory.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "../platform.h"
#include "host_board.h"

namespace {

// The errno of the last file call that failed, for FileErrorReason; or
// NotRegularFile for a FIFO, device or socket, which no errno names.
constexpr int NotRegularFile = -1;
int lastError = EINVAL;

bool Failed() {
    lastError = errno;
    return false;
}

// DOS opens files, not folders, pipes or devices: anything but a regular
// file is refused. The open itself does not wait (a FIFO without a writer
// or reader would block it for ever); reads and writes then block as usual.
int16_t OpenRegularFile(const char* name, int flags) {
    int fd = open(name, flags | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        lastError = errno;
        return errno == EEXIST && (flags & O_EXCL) ? FileNameTaken : -1;
    }
    struct stat st;
    const bool measured = fstat(fd, &st) == 0;
    if (!measured || !S_ISREG(st.st_mode) || fd > 0x7FFF) {
        lastError = !measured ? errno : fd > 0x7FFF ? EMFILE : S_ISDIR(st.st_mode) ? EISDIR : NotRegularFile;
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return int16_t(fd);
}

}  // namespace

int16_t FileOpenRead(const char* name) { return OpenRegularFile(name, O_RDONLY); }

int16_t FileCreate(const char* name) { return OpenRegularFile(name, O_WRONLY | O_CREAT | O_TRUNC); }

int16_t FileCreateNew(const char* name) {
    return OpenRegularFile(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
}

uint16_t FileRead(int16_t handle, BufferPlace at, uint16_t count) {
    uint8_t* buffer = HostBufferMemory(at.buffer) + at.index;
    uint16_t done = 0;
    while (done < count) {
        ssize_t n = read(handle, buffer + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Failed();
        if (n <= 0) break;
        done = uint16_t(done + n);
    }
    return done;
}

// A write beyond a file-size limit fails with EFBIG, as a full disk does
// with ENOSPC, once the program ignores SIGXFSZ (flashsave does).
uint16_t FileWrite(int16_t handle, BufferPlace at, uint16_t count) {
    const uint8_t* buffer = HostBufferMemory(at.buffer) + at.index;
    uint16_t done = 0;
    while (done < count) {
        ssize_t n = write(handle, buffer + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Failed();
        if (n == 0) lastError = ENOSPC;
        if (n <= 0) break;
        done = uint16_t(done + n);
    }
    return done;
}

bool FileClose(int16_t handle) { return close(handle) == 0 || Failed(); }

uint32_t FileSize(int16_t handle) {
    off_t end = lseek(handle, 0, SEEK_END);
    if (end < 0 || lseek(handle, 0, SEEK_SET) != 0) {
        Failed();
        return 0xFFFFFFFF;
    }
    return end > off_t(0xFFFFFFFF) ? 0xFFFFFFFF : uint32_t(end);
}

bool FileDelete(const char* name) { return unlink(name) == 0 || Failed(); }

// As on DOS, an existing file of the new name is kept and the rename fails.
bool FileRename(const char* from, const char* to) {
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0 || Failed();
}

// rename(2) puts the new file in the old one's place in one step.
FileReplaceResult FileReplace(const char* from, const char* to, const char*) {
    return rename(from, to) == 0 ? FileReplaced : (Failed(), FileNotReplaced);
}

const char* FileErrorReason() {
    return lastError == NotRegularFile ? "not a regular file" : std::strerror(lastError);
}

bool FileErrorIsMissing() { return lastError == ENOENT || lastError == ENOTDIR; }

bool DiskFreeBytes(const char* name, uint32_t& bytes) {
    const char* slash = std::strrchr(name, '/');
    std::string folder = !slash ? "." : slash == name ? "/" : std::string(name, size_t(slash - name));
    struct statvfs fs;
    if (statvfs(folder.c_str(), &fs) != 0) return Failed();
    unsigned long long free = (unsigned long long)fs.f_bavail * fs.f_frsize;
    bytes = free > 0xFFFFFFFFull ? 0xFFFFFFFF : uint32_t(free);
    return true;
}

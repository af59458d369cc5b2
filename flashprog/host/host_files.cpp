// Files of the host build: raw bytes through the POSIX file calls, to and
// from the buffers' memory.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../platform.h"
#include "host_board.h"

namespace {

// DOS opens files, not folders, pipes or devices: anything but a regular
// file is refused. The open itself does not wait (a FIFO without a writer
// or reader would block it for ever); reads and writes then block as usual.
int16_t OpenRegularFile(const char* name, int flags) {
    int fd = open(name, flags | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fd > 0x7FFF) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return int16_t(fd);
}

}  // namespace

int16_t FileOpenRead(const char* name) { return OpenRegularFile(name, O_RDONLY); }

int16_t FileCreate(const char* name) { return OpenRegularFile(name, O_WRONLY | O_CREAT | O_TRUNC); }

uint16_t FileRead(int16_t handle, BufferPlace at, uint16_t count) {
    uint8_t* buffer = HostBufferMemory(at.buffer) + at.index;
    uint16_t done = 0;
    while (done < count) {
        ssize_t n = read(handle, buffer + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done = uint16_t(done + n);
    }
    return done;
}

uint16_t FileWrite(int16_t handle, BufferPlace at, uint16_t count) {
    const uint8_t* buffer = HostBufferMemory(at.buffer) + at.index;
    uint16_t done = 0;
    while (done < count) {
        ssize_t n = write(handle, buffer + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done = uint16_t(done + n);
    }
    return done;
}

bool FileClose(int16_t handle) { return close(handle) == 0; }

int32_t FileSize(int16_t handle) {
    off_t end = lseek(handle, 0, SEEK_END);
    if (end < 0 || end > 0x7FFFFFFF || lseek(handle, 0, SEEK_SET) != 0) return -1;
    return int32_t(end);
}

bool FileDelete(const char* name) { return unlink(name) == 0; }

// As on DOS, an existing file of the new name is kept and the rename fails.
bool FileRename(const char* from, const char* to) {
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0;
}

// Files of the host build: raw bytes through the POSIX file calls.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../platform.h"

int16_t FileOpenRead(const char* name) {
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || fd > 0x7FFF) {  // DOS opens no directory
        close(fd);
        return -1;
    }
    return int16_t(fd);
}

int16_t FileCreate(const char* name) {
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd > 0x7FFF) {
        close(fd);
        return -1;
    }
    return int16_t(fd < 0 ? -1 : fd);
}

uint16_t FileRead(int16_t handle, uint8_t* buffer, uint16_t count) {
    uint16_t done = 0;
    while (done < count) {
        ssize_t n = read(handle, buffer + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done = uint16_t(done + n);
    }
    return done;
}

uint16_t FileWrite(int16_t handle, const uint8_t* buffer, uint16_t count) {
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

/*
 * Provides the 2 MB of flash bytes, either from plain memory or from a shared file mapping. For a
 * file, Open takes the lock before it fills or checks the contents and maps it last; the
 * destructor releases whichever kind of storage Open made.
 */
#include "flash_store.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace board {

FlashStore::~FlashStore() {
    // A store that never opened has a null bytes_, which free accepts.
    if (mapped_) munmap(bytes_, kFlashSize);
    else std::free(bytes_);
    if (fd_ >= 0) close(fd_);
}

bool FlashStore::Open(const std::string& path, std::string& error) {
    if (path.empty()) {
        bytes_ = static_cast<uint8_t*>(std::malloc(kFlashSize));
        std::memset(bytes_, 0xFF, kFlashSize);
        return true;
    }
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    bool created = false;
    if (fd < 0 && errno == ENOENT) {
        // O_EXCL makes this fail if another run created the file since the first open, so only the
        // creator fills it.
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        created = fd >= 0;
    }
    if (fd < 0) {
        error = "flash image " + path + ": " + std::strerror(errno);
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = "flash image " + path + " is in use by another run";
        close(fd);
        return false;
    }
    struct stat st;
    fstat(fd, &st);
    if (created) {
        // Fill with the erased value before anything maps it.
        static uint8_t erased[65536];
        std::memset(erased, 0xFF, sizeof erased);
        for (uint32_t done = 0; done < kFlashSize; done += sizeof erased) {
            if (write(fd, erased, sizeof erased) != ssize_t(sizeof erased)) {
                error = "flash image " + path + ": cannot write: " + std::strerror(errno);
                close(fd);
                // A short file left behind would be refused for its size on the next run.
                unlink(path.c_str());
                return false;
            }
        }
    } else if (st.st_size != off_t(kFlashSize)) {
        error = "flash image " + path + " holds " + std::to_string(st.st_size) +
                " bytes; a flash image must hold exactly 2097152 bytes";
        close(fd);
        return false;
    }
    void* map = mmap(nullptr, kFlashSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        error = "flash image " + path + ": cannot map: " + std::strerror(errno);
        close(fd);
        return false;
    }
    // For a file, the members are set only here, after the last step that can fail, so the
    // destructor never closes a descriptor twice.
    bytes_ = static_cast<uint8_t*>(map);
    fd_ = fd;
    mapped_ = true;
    return true;
}

}  // namespace board

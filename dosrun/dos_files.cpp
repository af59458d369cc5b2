/*
 * Gives a DOS program its file calls on host files, with the current folder standing for the root
 * of every drive. Calls that take a name turn it into a host path with HostPath first; those that
 * open a file then pass the descriptor to Take, which puts it in the handle table fds_. Reading,
 * writing, seeking and closing go through that table, where a negative entry is free. Except for
 * FreeSpace, the calls return 0 or a DOS error code and give results through reference parameters.
 */
#include "dos_files.h"

#include <cctype>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <cstdio>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace dosrun {
namespace {

std::string Upper(std::string s) {
    // The cast is needed because toupper is undefined for negative values other than EOF.
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::string EightDotThree(const std::string& part) {
    if (part == "." || part == "..") return part;
    // Splits at the first dot and cuts both sides: "longfilename.text" becomes "LONGFILE.TEX". A
    // dot with nothing after it is dropped.
    size_t dot = part.find('.');
    std::string name = part.substr(0, dot), ext = dot == std::string::npos ? "" : part.substr(dot + 1);
    if (name.size() > 8) name.resize(8);
    if (ext.size() > 3) ext.resize(3);
    return Upper(ext.empty() ? name : name + "." + ext);
}

namespace {

// The entry of folder whose name is part, whatever its case; part itself
// when there is none.
std::string Match(const std::string& folder, const std::string& part) {
    // An empty folder stands for the current one. A folder that cannot be read yields the name
    // unchanged, and the caller's own file call then reports the error.
    DIR* d = opendir(folder.empty() ? "." : folder.c_str());
    if (!d) return part;
    std::string found = part;
    while (struct dirent* e = readdir(d)) {
        // If several entries differ only in case, the first one readdir gives is taken.
        if (strcasecmp(e->d_name, part.c_str()) == 0) {
            found = e->d_name;
            break;
        }
    }
    closedir(d);
    return found;
}

// The entries as a host path below the current folder, / between them
// ("" for none).
std::string Joined(const std::vector<std::string>& parts) {
    std::string path;
    for (size_t i = 0; i < parts.size(); i++) path += (i ? "/" : "") + parts[i];
    return path;
}

int DosError(int err) {
    // DOS codes: 2 file not found, 3 path not found, 4 too many open files, 5 access denied, which
    // also covers the rest.
    switch (err) {
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case EMFILE: case ENFILE: return 4;
    default: return 5;
    }
}

}  // namespace

// Walks the name one component at a time. With a host folder "games", "C:\Games\..\read.txt" loses
// its drive and leading separator, finds "games", drops it again at "..", and ends as the host's
// spelling of READ.TXT. The last component need not exist, since the calls that create files need
// its path too.
int HostPath(const std::string& dosName, std::string& path) {
    std::string name = dosName;
    if (name.size() >= 2 && name[1] == ':') name = name.substr(2);
    size_t at = !name.empty() && (name[0] == '\\' || name[0] == '/') ? 1 : 0;
    std::vector<std::string> parts;  // the host entries from the root down
    for (;;) {
        const size_t end = name.find_first_of("\\/", at);
        const std::string part = EightDotThree(name.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (part == "..") {
            if (parts.empty()) return 3;  // DOS refuses to climb above the root
            parts.pop_back();
        } else if (part != ".") {
            parts.push_back(Match(Joined(parts), part));
        }
        path = Joined(parts);
        if (end == std::string::npos) break;
        // A folder on the way must be named and there: DOS looks each one up.
        struct stat st;
        // An empty component, as in a doubled separator, is refused. An empty path is the root and
        // needs no look-up.
        if (part.empty() || (!path.empty() && (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))) return 3;
        at = end + 1;
    }
    if (parts.empty()) path = ".";  // the root itself
    return 0;
}

DosFiles::~DosFiles() {
    for (int fd : fds_)
        if (fd >= 0) close(fd);
}

// Takes over fd: it is either entered in the table or closed here, so callers must not close it
// after a failure.
int DosFiles::Take(int fd, uint16_t& handle) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {  // DOS opens files, not folders or devices
        close(fd);
        return 5;
    }
    // Opening with O_NONBLOCK keeps a named pipe from hanging the open; once the file is known to
    // be a regular one, the flag is removed.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The lowest free handle is given out, as DOS does.
    for (unsigned h = kFirstFileHandle; h < kHandles; h++) {
        if (fds_[h] < 0) {
            fds_[h] = fd;
            handle = uint16_t(h);
            return 0;
        }
    }
    close(fd);
    return 4;
}

int DosFiles::Open(const std::string& dosName, uint8_t mode, uint16_t& handle) {
    static const int kModes[] = {O_RDONLY, O_WRONLY, O_RDWR};
    // Only the low three bits choose the access: mode 42H opens for reading and writing, and the
    // higher bits are ignored.
    if ((mode & 7) > 2) return 12;  // invalid access code
    std::string path;
    if (int error = HostPath(dosName, path)) return error;
    int fd = open(path.c_str(), kModes[mode & 7] | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return DosError(errno);
    return Take(fd, handle);
}

int DosFiles::Create(const std::string& dosName, uint16_t& handle) {
    std::string path;
    if (int error = HostPath(dosName, path)) return error;
    // An existing file is emptied, not refused; CreateNew is the call that refuses it.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return DosError(errno);
    return Take(fd, handle);
}

int DosFiles::CreateNew(const std::string& dosName, uint16_t& handle) {
    std::string path;
    if (int error = HostPath(dosName, path)) return error;
    // O_EXCL makes the check and the creation one step, so no file made in between is overwritten.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    // 80 is "file exists". The file itself is meant to be missing here, so ENOENT points to its
    // folder and becomes 3 instead of 2.
    if (fd < 0) return errno == EEXIST ? 80 : errno == ENOENT ? 3 : DosError(errno);
    return Take(fd, handle);
}

int DosFiles::Close(uint16_t handle) {
    if (!IsFile(handle)) return 6;
    close(fds_[handle]);
    // Marks the handle free, and keeps the destructor from closing a descriptor number that may be
    // in use again.
    fds_[handle] = -1;
    return 0;
}

int DosFiles::Read(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& done) {
    if (!IsFile(handle)) return 6;
    done = 0;
    // Repeats short reads, so that done below count with a return of 0 means the end of the file.
    while (done < count) {
        ssize_t n = read(fds_[handle], buffer + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return 5;
        if (n == 0) break;
        done = uint16_t(done + n);
    }
    return 0;
}

int DosFiles::Write(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t& done) {
    if (!IsFile(handle)) return 6;
    done = 0;
    int fd = fds_[handle];
    // In DOS a write of no bytes sets the file's size to the current position: after a seek to 100
    // the file is 100 bytes long, cut or extended.
    if (count == 0) {
        off_t at = lseek(fd, 0, SEEK_CUR);
        return at >= 0 && ftruncate(fd, at) == 0 ? 0 : 5;
    }
    while (done < count) {
        ssize_t n = write(fd, buffer + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // a full disk: DOS reports the bytes it wrote
        done = uint16_t(done + n);
    }
    return 0;
}

int DosFiles::Delete(const std::string& dosName) {
    std::string path;
    if (int error = HostPath(dosName, path)) return error;
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link is refused like a folder and its target
    // is left alone.
    if (lstat(path.c_str(), &st) != 0) return DosError(errno);
    if (!S_ISREG(st.st_mode)) return 5;
    return unlink(path.c_str()) == 0 ? 0 : DosError(errno);
}

int DosFiles::Rename(const std::string& from, const std::string& to) {
    std::string source, target;
    if (int error = HostPath(from, source)) return error;
    if (int error = HostPath(to, target)) return error;
    struct stat st;
    if (lstat(source.c_str(), &st) != 0) return DosError(errno);
    // The host's rename would silently replace an existing target; DOS refuses. As names match in
    // any case, changing only the case of a name is refused too.
    if (lstat(target.c_str(), &st) == 0) return 5;
    return rename(source.c_str(), target.c_str()) == 0 ? 0 : DosError(errno);
}

int DosFiles::Seek(uint16_t handle, uint8_t mode, int32_t offset, uint32_t& position) {
    static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (!IsFile(handle)) return 6;
    if (mode > 2) return 1;
    // The offset is signed: in a file of 1000 bytes, mode 2 with -100 gives position 900. A result
    // before the start fails.
    off_t at = lseek(fds_[handle], offset, kWhence[mode]);
    if (at < 0) return 25;  // seek error
    position = uint32_t(at);
    return 0;
}

// Sectors of 512 bytes in clusters of 1 to 64 sectors, the smallest that
// count the drive in at most 65535 clusters; a drive of more than 2 GB
// (64 sectors x 65535) shows as that much, free space too, as DOS shows a
// large drive.
DiskSpace DosFiles::FreeSpace(uint8_t drive) {
    struct statvfs fs;
    // Sectors per cluster of FFFFH is DOS's sign for an invalid drive. Drives 0 to 26 all show the
    // file system of the current folder.
    if (drive > 26 || statvfs(".", &fs) != 0) return {0xFFFF, 0, 0, 0};
    const unsigned long long total = (unsigned long long)fs.f_blocks * fs.f_frsize;
    const unsigned long long free = (unsigned long long)fs.f_bavail * fs.f_frsize;
    uint16_t sectors = 1;
    while (sectors < 64 && total / (512ull * sectors) > 0xFFFF) sectors = uint16_t(sectors * 2);
    auto clusters = [&](unsigned long long bytes) {
        // For 1 GB, 32 sectors would give 65536 clusters, one too many, so 64 are used and 32768
        // are shown. Without the limit below, 4 GB would be 131072 clusters and wrap to 0.
        unsigned long long n = bytes / (512ull * sectors);
        return uint16_t(n > 0xFFFF ? 0xFFFF : n);
    };
    return {sectors, clusters(free), 512, clusters(total)};
}

}  // namespace dosrun

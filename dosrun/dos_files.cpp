#include "dos_files.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <strings.h>
#include <cstdio>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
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

std::vector<std::string> Split(const std::string& text, const char* separators) {
    std::vector<std::string> parts;
    for (size_t at = 0;;) {
        const size_t end = text.find_first_of(separators, at);
        parts.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) return parts;
        at = end + 1;
    }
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

// Characters DOS refuses in a name: the wildcards, the redirections,
// the quote and control characters.
bool ValidPart(const std::string& part) {
    for (unsigned char c : part)
        if (c < 0x20 || std::strchr("*?|<>\"", c)) return false;
    return true;
}

// The drive's root as the host names it, its parts from the host's root
// down (the folder the runner started in; it never changes).
const std::vector<std::string>& RootParts() {
    static const std::vector<std::string> parts = [] {
        std::vector<std::string> p;
        char* real = realpath(".", nullptr);
        if (real) {
            for (const std::string& part : Split(real, "/"))
                if (!part.empty()) p.push_back(part);
            std::free(real);
        }
        return p;
    }();
    return parts;
}

// Links followed in one name at most (as the host allows): more is a loop.
constexpr int kMostLinks = 40;

// A name resolved part by part beneath the drive's root, every link on the
// way (and the last part's, when followed) read and followed here, so that
// the host path that comes out has no link in it and never leaves the
// root: a link that leads out, or a .. above the root, is refused.
class Walk {
public:
    enum Result { Done, Missing, Outside };

    // Goes into the entry name of the folder reached so far; last: the
    // name's last part (it may be missing; it is followed when follow).
    Result Enter(const std::string& name, bool last, bool follow) {
        std::vector<std::string> next = parts_;
        next.push_back(name);
        struct stat st;
        if (lstat(Joined(next).c_str(), &st) != 0) {
            if (!last) return Missing;
            parts_ = next;
            return Done;
        }
        if (S_ISLNK(st.st_mode) && (!last || follow)) return FollowLink(Joined(next), last);
        if (!last && !S_ISDIR(st.st_mode)) return Missing;
        parts_ = next;
        return Done;
    }
    // The folder above (false: above the root).
    bool Up() {
        if (parts_.empty()) return false;
        parts_.pop_back();
        return true;
    }
    std::string Path() const { return parts_.empty() ? "." : Joined(parts_); }
    std::string Folder() const { return Joined(parts_); }

private:
    Result FollowLink(const std::string& link, bool last) {
        if (++links_ > kMostLinks) return Outside;
        char target[4096];
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) return Outside;
        target[n] = '\0';
        std::vector<std::string> parts = Split(target, "/");
        if (target[0] == '/') {  // an absolute link: it must lead into the drive
            std::vector<std::string> named;
            for (const std::string& part : parts)
                if (!part.empty()) named.push_back(part);
            const std::vector<std::string>& root = RootParts();
            if (root.empty() || named.size() < root.size() || !std::equal(root.begin(), root.end(), named.begin()))
                return Outside;
            parts_.clear();
            parts.assign(named.begin() + std::ptrdiff_t(root.size()), named.end());
        }
        // The parts that name something; the last of them is the link's last.
        size_t lastNamed = parts.size();
        for (size_t i = 0; i < parts.size(); i++)
            if (!parts[i].empty() && parts[i] != "." && parts[i] != "..") lastNamed = i;
        for (size_t i = 0; i < parts.size(); i++) {
            const std::string& part = parts[i];
            if (part.empty() || part == ".") continue;
            if (part == "..") {
                if (!Up()) return Outside;
                continue;
            }
            const Result r = Enter(part, last && i == lastNamed, true);
            if (r != Done) return r;
        }
        return Done;
    }

    std::vector<std::string> parts_;  // the host entries from the root down, no link among them
    int links_ = 0;
};

// Opens a path that HostPath gave, beneath the current folder and through
// no link (the kernel checks both, so that nothing swapped in since the
// walk leads out); plain openat with O_NOFOLLOW where openat2 is missing.
int OpenBeneath(const std::string& path, int flags, mode_t mode) {
    struct open_how how = {};
    how.flags = uint64_t(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const long fd = syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS) return int(fd);
    return openat(AT_FDCWD, path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
}

// The folder of path, opened as OpenBeneath opens, and its last part.
int OpenFolderOf(const std::string& path, std::string& leaf) {
    const size_t slash = path.rfind('/');
    leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    return OpenBeneath(slash == std::string::npos ? "." : path.substr(0, slash), O_PATH | O_DIRECTORY, 0);
}

void NoteOutside(const std::string& dosName) {
    std::fprintf(stderr, "dosrun: %s: a link that leads out of the drive's folder; refused\n", dosName.c_str());
}

}  // namespace

int HostPath(const std::string& dosName, NameUse use, std::string& path) {
    std::string name = dosName;
    if (name.size() >= 2 && name[1] == ':') name = name.substr(2);
    if (!name.empty() && (name[0] == '\\' || name[0] == '/')) name = name.substr(1);
    const std::vector<std::string> parts = Split(name, "\\/");
    const bool follow = use == NameUse::Find || use == NameUse::Make;
    const bool make = use == NameUse::Make || use == NameUse::MakeEntry;
    Walk walk;
    for (size_t i = 0; i < parts.size(); i++) {
        const bool last = i + 1 == parts.size();
        // DOS refuses a wildcard or another such character: 3 in a folder's
        // name, 2 in the file's (3 where the name is to be made).
        if (!ValidPart(parts[i])) return last && !make ? 2 : 3;
        const std::string part = EightDotThree(parts[i]);
        if (part == "..") {
            if (!walk.Up()) return 3;  // DOS refuses to climb above the root
            continue;
        }
        if (part == ".") continue;
        if (part.empty()) {
            if (!last) return 3;  // a folder on the way must be named
            if (i == 0) return make ? 3 : 2;  // no name at all ("", "C:\")
            break;  // "SUB\": the folder itself
        }
        switch (walk.Enter(Match(walk.Folder(), part), last, follow)) {
        case Walk::Done: break;
        case Walk::Missing: return 3;  // a folder on the way must be there
        case Walk::Outside:
            NoteOutside(dosName);
            return last ? 5 : 3;
        }
    }
    path = walk.Path();
    return 0;
}

DosFiles::~DosFiles() {
    for (int fd : fds_)
        if (fd >= 0) close(fd);
}

int DosFiles::Take(int fd, const std::string& dosName, uint16_t& handle) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {  // DOS opens files, not folders or devices
        close(fd);
        return 5;
    }
    if (uint64_t(st.st_size) > kLargestFile) {  // its size and positions would wrap in DOS's 32 bits
        std::fprintf(stderr, "dosrun: %s: the host file holds %llu bytes, more than a DOS file can (4 GiB - 1); refused\n",
                     dosName.c_str(), (unsigned long long)st.st_size);
        close(fd);
        return 5;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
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
    if ((mode & 7) > 2) return 12;  // invalid access code
    std::string path;
    if (int error = HostPath(dosName, NameUse::Find, path)) return error;
    int fd = OpenBeneath(path, kModes[mode & 7] | O_NONBLOCK, 0);
    if (fd < 0) return DosError(errno);
    return Take(fd, dosName, handle);
}

int DosFiles::Create(const std::string& dosName, uint16_t& handle) {
    std::string path;
    if (int error = HostPath(dosName, NameUse::Make, path)) return error;
    int fd = OpenBeneath(path, O_RDWR | O_CREAT | O_TRUNC | O_NONBLOCK, 0644);
    if (fd < 0) return DosError(errno);
    return Take(fd, dosName, handle);
}

int DosFiles::CreateNew(const std::string& dosName, uint16_t& handle) {
    std::string path;
    if (int error = HostPath(dosName, NameUse::MakeEntry, path)) return error;
    int fd = OpenBeneath(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) return errno == EEXIST ? 80 : errno == ENOENT ? 3 : DosError(errno);
    return Take(fd, dosName, handle);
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
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (count == 0) return at >= 0 && ftruncate(fd, at) == 0 ? 0 : 5;
    // A DOS file ends at 4 GiB - 1: what would go beyond is not written, as on a full disk.
    if (at >= 0 && uint64_t(at) + count > kLargestFile)
        count = uint16_t(uint64_t(at) >= kLargestFile ? 0 : kLargestFile - uint64_t(at));
    while (done < count) {
        ssize_t n = write(fd, buffer + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // a full disk: DOS reports the bytes it wrote
        done = uint16_t(done + n);
    }
    return 0;
}

int DosFiles::Delete(const std::string& dosName) {
    std::string path, leaf;
    if (int error = HostPath(dosName, NameUse::FindEntry, path)) return error;
    const int folder = OpenFolderOf(path, leaf);
    if (folder < 0) return DosError(errno);
    struct stat st;
    int error = fstatat(folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ? DosError(errno)
                : !S_ISREG(st.st_mode)                                    ? 5
                : unlinkat(folder, leaf.c_str(), 0) == 0                  ? 0
                                                                          : DosError(errno);
    close(folder);
    return error;
}

int DosFiles::Rename(const std::string& from, const std::string& to) {
    std::string source, target, sourceLeaf, targetLeaf;
    if (int error = HostPath(from, NameUse::FindEntry, source)) return error;
    if (int error = HostPath(to, NameUse::MakeEntry, target)) return error;
    const int sourceFolder = OpenFolderOf(source, sourceLeaf);
    if (sourceFolder < 0) return DosError(errno);
    const int targetFolder = OpenFolderOf(target, targetLeaf);
    if (targetFolder < 0) {
        const int error = DosError(errno);
        close(sourceFolder);
        return error;
    }
    struct stat st;
    int error = fstatat(sourceFolder, sourceLeaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ? DosError(errno)
                : fstatat(targetFolder, targetLeaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 5
                : renameat(sourceFolder, sourceLeaf.c_str(), targetFolder, targetLeaf.c_str()) == 0 ? 0
                                                                                               : DosError(errno);
    close(sourceFolder);
    close(targetFolder);
    return error;
}

int DosFiles::Seek(uint16_t handle, uint8_t mode, int32_t offset, uint32_t& position) {
    if (!IsFile(handle)) return 6;
    if (mode > 2) return 1;
    const int fd = fds_[handle];
    struct stat st;
    const off_t from = mode == 0 ? 0 : mode == 1 ? lseek(fd, 0, SEEK_CUR) : fstat(fd, &st) == 0 ? st.st_size : -1;
    if (from < 0) return 25;  // seek error
    const int64_t at = int64_t(from) + offset;
    // Before the start, or past what a 32-bit position holds: refused, the position kept.
    if (at < 0 || uint64_t(at) > kLargestFile || lseek(fd, off_t(at), SEEK_SET) < 0) return 25;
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

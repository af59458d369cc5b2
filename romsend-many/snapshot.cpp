#include "snapshot.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sha256.h"

namespace many {

namespace {

std::string BaseName(const std::string& path) {
    std::string name = path;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The file as fstat shows it: its size, its content's time and its
// inode's change time, which any write moves.
bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The SHA-256 of the whole file, read again from its start; empty when it
// cannot be read.
std::string HashOf(int fd) {
    Sha256 hash;
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return "";
        if (n == 0) break;
        hash.Add(buffer, static_cast<size_t>(n));
        at += n;
    }
    return hash.HexDigest();
}

// A file's times move in ticks of the kernel's coarse clock (a few
// milliseconds), so a writer that pauses between two pieces within one tick
// leaves the same times and, while it pauses, the same bytes: nothing read
// can tell that file from a complete one. What it cannot fake is quiet: a
// file is taken only once nothing has changed it for kQuietNs.
constexpr long long kQuietNs = 200'000'000;
constexpr long long kQuietWaitNs = 2'000'000'000;  // then it is still being written

long long NanosecondsOf(const timespec& t) { return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

long long NowNs() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return NanosecondsOf(now);
}

// The later of the file's two times: any write moves both.
long long LastChangeNs(const struct stat& st) {
    const long long m = NanosecondsOf(st.st_mtim), c = NanosecondsOf(st.st_ctim);
    return m > c ? m : c;
}

// Waits until the file has been left alone for kQuietNs, with `st` its
// state then; false when it is still being changed after kQuietWaitNs.
bool WaitForQuiet(int fd, struct stat& st) {
    const long long give_up = NowNs() + kQuietWaitNs;
    for (;;) {
        const long long quiet_since = LastChangeNs(st), now = NowNs();
        if (now - quiet_since >= kQuietNs) return true;
        if (now >= give_up) return false;
        const long long wait = quiet_since + kQuietNs - now;
        const timespec pause = {static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
        nanosleep(&pause, nullptr);
        if (fstat(fd, &st) != 0) return false;
    }
}

bool WriteWhole(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool Snapshot::Take(const std::string& dorn, const std::string& bios, const std::string& reset, std::string& why) {
    Remove();
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/romsend-many-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        why = "cannot make a folder for the files in " + pattern.substr(0, pattern.rfind('/')) + ": " +
              std::strerror(errno);
        return false;
    }
    folder_ = pattern;
    made_.push_back(folder_);
    const bool taken = Copy("dorn", dorn, why) && Copy("bios", bios, why) && Copy("reset", reset, why);
    if (!taken) Remove();
    return taken;
}

bool Snapshot::Copy(const std::string& role, const std::string& path, std::string& why) {
    const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0) {
        why = path + ": " + std::strerror(errno);
        if (in >= 0) close(in);
        return false;
    }
    const auto refuse = [&](const std::string& text) {
        why = path + ": " + text;
        close(in);
        return false;
    };
    if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
    if (!WaitForQuiet(in, st))
        return refuse("it changed while it was read (still being written?): start again once it is complete");
    if (role == "bios" && static_cast<std::uint64_t>(st.st_size) < kBiosBytes)
        return refuse(std::to_string(st.st_size) + " bytes, shorter than a BIOS of " + std::to_string(kBiosBytes) +
                      " bytes");
    // romsend refuses every other size: a longer file is not a BIOS image
    // (the area would not hold it; a whole-flash backup goes back with
    // FLASHSAV /R).
    if (role == "bios" && static_cast<std::uint64_t>(st.st_size) > kBiosBytes)
        return refuse(std::to_string(st.st_size) + " bytes, longer than a BIOS of " + std::to_string(kBiosBytes) +
                      " bytes" + (st.st_size == 2097152 ? " (a whole-flash backup: FLASHSAV /R puts it back)" : ""));
    const std::string sub = folder_ + "/" + role;
    if (mkdir(sub.c_str(), 0700) != 0) return refuse("cannot copy it to " + sub + ": " + std::strerror(errno));
    made_.push_back(sub);
    SnapshotFile file;
    file.role = role;
    file.given_path = path;
    file.snapshot_path = sub + "/" + BaseName(path);
    const int out = open(file.snapshot_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) return refuse("cannot copy it to " + file.snapshot_path + ": " + std::strerror(errno));
    made_.push_back(file.snapshot_path);
    Sha256 hash;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(out);
            return refuse(std::strerror(errno));
        }
        if (n == 0) break;
        hash.Add(buffer, static_cast<size_t>(n));
        file.size += static_cast<std::uint64_t>(n);
        if (!WriteWhole(out, buffer, static_cast<size_t>(n))) {
            const int error = errno;
            close(out);
            return refuse("cannot copy it to " + file.snapshot_path + ": " + std::strerror(error));
        }
    }
    if (close(out) != 0) return refuse("cannot copy it to " + file.snapshot_path + ": " + std::strerror(errno));
    // A file still being written (a copy, a download, a rewrite in place)
    // is not the image to load: left alone for a moment before the copy
    // (WaitForQuiet), its size, times and content must be the same after
    // the copy as before, and a second reading must give the same bytes (a
    // write within one tick of the clock leaves the times).
    file.sha256 = hash.HexDigest();
    struct stat after;
    if (file.size != static_cast<std::uint64_t>(st.st_size) || fstat(in, &after) != 0 || !SameFile(st, after) ||
        HashOf(in) != file.sha256 || fstat(in, &after) != 0 || !SameFile(st, after))
        return refuse("it changed while it was read (still being written?): start again once it is complete");
    close(in);
    files_.push_back(file);
    return true;
}

std::vector<std::string> Snapshot::Paths() const {
    std::vector<std::string> paths;
    for (const SnapshotFile& f : files_) paths.push_back(f.snapshot_path);
    return paths;
}

void Snapshot::Remove() {
    // Files and folders, the last made first: each folder is empty by then.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it)
        if (unlink(it->c_str()) != 0) rmdir(it->c_str());
    made_.clear();
    files_.clear();
    folder_.clear();
}

}  // namespace many

/*
 * Tests what a bench depends on mostly by trying it: the open-file limit is raised, folders are
 * made, and a file of the needed size is written and removed again. The functions share no state.
 * Those that can refuse return false and put a reason for the user into why, which they leave
 * alone on success. ReportBytes and RunFolderBytes give sizes in the form RoomFor takes, growing
 * linearly with the number of ports.
 */
#include "bench_checks.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace many {

// For 48 ports this gives 48 + 16 = 64; the uses named below take 11 of the 16, so 5 are to spare.
long DescriptorsNeeded(size_t ports) {
    // 3 standard, 2 of the signal pipe, 6 while a romsend starts (its log,
    // /dev/null, two pipes), a few to spare (the report, a log note).
    return static_cast<long>(ports) + 16;
}

bool FileLimitFits(size_t ports, std::string& why) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        why = std::string("cannot read the open-file limit: ") + std::strerror(errno);
        return false;
    }
    // The raised limit holds for the whole process and is inherited by programs it starts. If
    // raising fails, limit keeps the old soft value and the test below judges that one.
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    const long needed = DescriptorsNeeded(ports);
    // RLIM_INFINITY has to be ruled out first, since cast to a signed number it can turn negative
    // and look too small.
    if (limit.rlim_cur != RLIM_INFINITY && static_cast<long long>(limit.rlim_cur) < needed) {
        why = std::to_string(ports) + " ports need " + std::to_string(needed) +
              " open files, and the limit is " + std::to_string(static_cast<long long>(limit.rlim_cur)) +
              " (its hard limit; ulimit -Hn): give fewer ports or raise the limit";
        return false;
    }
    return true;
}

// Tries mkdir on one prefix of path after another, parents first: for /a/b that is /a, then /a/b.
// On failure made still lists what was created up to then.
bool MakeFolder(const std::string& path, std::vector<std::string>& made, std::string& why) {
    for (size_t at = 0; at != std::string::npos;) {
        const size_t slash = path.find('/', at + 1);
        const std::string sofar = path.substr(0, slash);
        at = slash;
        if (sofar.empty() || sofar == "/") continue;
        if (mkdir(sofar.c_str(), 0755) == 0) {
            made.push_back(sofar);
        } else if (errno != EEXIST) {
            why = sofar + ": " + std::strerror(errno);
            return false;
        }
    }
    // mkdir also answers EEXIST when a plain file has the name, so this stat is what proves path a
    // folder. It refuses an empty path too, for which the loop makes nothing.
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        why = path + ": not a folder";
        return false;
    }
    return true;
}

bool MakeRunFolder(const std::string& logs, std::time_t start, std::string& folder, std::string& why) {
    std::tm local{};
    localtime_r(&start, &local);
    char name[32];
    std::strftime(name, sizeof name, "%Y-%m-%dT%H-%M-%S", &local);
    const std::string base = logs + "/" + name;
    // mkdir tests and takes a name in one step, so two runs starting in the same second cannot
    // share a folder.
    for (int n = 1; n < 1000; ++n) {
        folder = n == 1 ? base : base + "-" + std::to_string(n);
        if (mkdir(folder.c_str(), 0755) == 0) return true;
        if (errno != EEXIST) {
            why = folder + ": " + std::strerror(errno);
            return false;
        }
    }
    why = base + ": a thousand runs in this second";
    return false;
}

size_t ReportBytes(size_t ports) { return 8192 + 2048 * ports; }

// For 10 ports the report counts 8192 + 20480 = 28672 bytes, and the logs' 40960 bring it to
// 69632.
size_t RunFolderBytes(size_t ports) { return ReportBytes(ports) + 4096 * ports; }

bool RoomFor(const std::string& probe, size_t bytes, std::string& why) {
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    static const char zeros[4096] = {};
    bool written = true;
    for (size_t left = bytes; left > 0 && written;) {
        const ssize_t n = write(fd, zeros, std::min(left, sizeof zeros));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) written = false;
        else left -= static_cast<size_t>(n);
    }
    // EINVAL means the file cannot be synced at all, which says nothing about room.
    if (written && fsync(fd) != 0 && errno != EINVAL) written = false;
    // Kept now because close and unlink may change errno before the message is built.
    const int error = errno;
    close(fd);
    unlink(probe.c_str());
    if (!written) why = "no room for " + std::to_string(bytes) + " bytes (" + std::strerror(error) + ")";
    return written;
}

bool ReportCanBeMade(const std::string& path, size_t bytes, std::string& why) {
    const auto refuse = [&](const std::string& text) {
        why = "cannot write the report " + path + ": " + text;
        return false;
    };
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return refuse(S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a file");
    // The probe lies in the same folder as the report, so the room is tested on the drive that
    // will hold it. RoomFor empties and then removes a file of this name.
    const std::string probe = path + ".part";
    if (stat(probe.c_str(), &st) == 0) {
        // Left by an earlier run: it is written over, so it must be a file
        // that can be.
        if (!S_ISREG(st.st_mode)) return refuse(probe + " is in the way");
        if (access(probe.c_str(), W_OK) != 0) return refuse(probe + ": " + std::strerror(errno));
    }
    std::string room;
    if (!RoomFor(probe, bytes, room)) return refuse(room);
    return true;
}

}  // namespace many

#include "romsend_child.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sha256.h"
#include "supervisor.h"
#ifdef __linux__
#include <sys/prctl.h>
#endif

extern char** environ;

namespace many {

namespace {

// The descriptor the event pipe has in romsend.
constexpr int kEventsFd = 3;
// The longest file name (bytes), and the longest ending LogName adds:
// "-" and a count of up to six digits, ".log".
constexpr size_t kNameMax = 255;
constexpr size_t kLongestEnding = 11;
// What an event pipe can hold: all the lines of a whole load (about
// 100 KB for a BIOS), so that a romsend-many held up (stopped by SIGSTOP,
// or on a busy machine) never makes a romsend wait to write one.
constexpr int kEventPipeBytes = 256 * 1024;

// access with X_OK also succeeds on a folder that may be searched, hence the test for a plain
// file.
bool IsProgram(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecInChild(const std::string& program, char** argv, char** envp, int null_fd, int log_fd,
                              int events_fd, int failure_fd, pid_t parent) {
    setpgid(0, 0);
#ifdef __linux__
    // romsend ends when romsend-many is killed outright (it gives its port back).
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
#else
    (void)parent;
#endif
    struct sigaction plain{};
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGPIPE}) {
        plain.sa_handler = IgnoredAtStart(s) ? SIG_IGN : SIG_DFL;
        sigaction(s, &plain, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Up out of the way first, so that no dup2 below overwrites another.
    const int from[4] = {null_fd, log_fd, log_fd, events_fd};
    int high[4];
    for (int i = 0; i < 4; ++i) high[i] = fcntl(from[i], F_DUPFD, 10);
    for (int i = 0; i < 4; ++i) dup2(high[i], i);
    for (int i = 0; i < 4; ++i) close(high[i]);
    execve(program.c_str(), argv, envp);
    const int error = errno;
    ssize_t ignored = write(failure_fd, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

}  // namespace

// The first `name` on PATH that is a program; empty when none is.
std::string OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    // With <=, a trailing colon still gives a last, empty folder; an empty entry in PATH means the
    // current one.
    for (size_t at = 0; at <= folders.size();) {
        size_t colon = folders.find(':', at);
        std::string folder = folders.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        if (folder.empty()) folder = ".";
        if (IsProgram(folder + "/" + name)) return folder + "/" + name;
        if (colon == std::string::npos) break;
        at = colon + 1;
    }
    return "";
}

std::string FindRomsend(const std::string& chosen, const char* argv0) {
    // As in a shell, a name without a slash is looked up on PATH and one with a slash is a path.
    // There is no fallback from a chosen program: empty makes main refuse.
    if (!chosen.empty()) {
        if (chosen.find('/') == std::string::npos) return OnPath(chosen);
        return IsProgram(chosen) ? chosen : "";
    }
    std::vector<std::string> folders;
    char self[PATH_MAX];
    // readlink adds no ending NUL, so the string is made from the length. Where the link cannot be
    // read, argv0 serves if it holds a slash.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) folders.push_back(FolderOf(std::string(self, static_cast<size_t>(n))));
    if (argv0 != nullptr && std::strchr(argv0, '/') != nullptr) folders.push_back(FolderOf(argv0));
    for (const std::string& folder : folders)
        if (IsProgram(folder + "/romsend")) return folder + "/romsend";
    return OnPath("romsend");
}

std::string LogName(const std::string& port, const std::vector<std::string>& taken) {
    std::string name = port.compare(0, 5, "/dev/") == 0 ? port.substr(5) : port;
    // No folders, and no control characters in a name that the summary shows.
    for (char& c : name)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
    while (!name.empty() && (name[0] == '_' || name[0] == '.')) name.erase(0, 1);
    if (name.empty()) name = "port";
    // A file name has at most kNameMax bytes: a longer one keeps its start
    // and gets the port's own hash, so that two long ports that start alike
    // still get names of their own.
    if (name.size() + kLongestEnding > kNameMax) {
        Sha256 hash;
        hash.Add(port.data(), port.size());
        const std::string tag = "~" + hash.HexDigest().substr(0, 16);
        name.resize(kNameMax - kLongestEnding - tag.size());
        // Not in the middle of a UTF-8 sequence.
        while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80) name.pop_back();
        if (!name.empty() && static_cast<unsigned char>(name.back()) >= 0xC0) name.pop_back();
        name += tag;
    }
    std::string candidate = name + ".log";
    for (int n = 2; std::find(taken.begin(), taken.end(), candidate) != taken.end(); ++n)
        candidate = name + "-" + std::to_string(n) + ".log";
    return candidate;
}

void StartRomsend(BenchPort& board, const std::string& romsend, const std::vector<std::string>& files) {
    board.started = board.last_line = Clock::now();
    const auto fail = [&](const std::string& what) {
        board.NotStarted(what + ": " + std::strerror(errno), Clock::now());
    };
    // Everything the child needs is made before fork.
    std::vector<std::string> words = {romsend};
    words.insert(words.end(), files.begin(), files.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> settings = {"ROMSEND_COM1=" + board.port, "ROMSEND_EVENTS=fd:" + std::to_string(kEventsFd)};
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "ROMSEND_COM1=", 13) != 0 && std::strncmp(*e, "ROMSEND_EVENTS=", 15) != 0)
            envp.push_back(*e);
    for (std::string& s : settings) envp.push_back(s.data());
    envp.push_back(nullptr);

    const int log_fd = open(board.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (log_fd < 0) return fail("cannot make the log " + board.log);
    const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int events[2] = {-1, -1}, failure[2] = {-1, -1};
    const auto close_all = [&] {
        for (int fd : {log_fd, null_fd, events[0], events[1], failure[0], failure[1]})
            if (fd >= 0) close(fd);
    };
    if (null_fd < 0 || pipe2(events, O_CLOEXEC) != 0 || pipe2(failure, O_CLOEXEC) != 0) {
        fail("cannot start romsend");
        return close_all();
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        fail("cannot start romsend");
        return close_all();
    }
    if (pid == 0) ExecInChild(words[0], argv.data(), envp.data(), null_fd, log_fd, events[1], failure[1], parent);
    // Ours too, so that a Ctrl+C between here and its setpgid cannot reach it.
    setpgid(pid, pid);
    close(failure[1]);
    failure[1] = -1;
    int error = 0;
    ssize_t n;
    do n = read(failure[0], &error, sizeof error);
    while (n < 0 && errno == EINTR);
    board.pid = pid;
    board.events_fd = events[0];
    events[0] = -1;
    fcntl(board.events_fd, F_SETFL, O_NONBLOCK);
#ifdef F_SETPIPE_SZ
    fcntl(board.events_fd, F_SETPIPE_SZ, kEventPipeBytes);  // the system's default where it refuses
#endif
    close_all();
    if (n == sizeof error) {
        // exec failed: the child ends at once with 127; the reason is ours.
        waitpid(pid, nullptr, 0);
        close(board.events_fd);
        board.events_fd = -1;
        errno = error;
        fail("cannot run " + romsend);
        NoteInLog(board, "romsend-many: " + board.reason);
    }
}

void NoteInLog(const BenchPort& board, const std::string& line) {
    const int fd = open(board.log.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // On a line of its own: romsend's progress line ("Writing packet # 12
    // of 4096.") ends with CR, not LF.
    struct stat st;
    char last = '\n';
    if (fstat(fd, &st) == 0 && st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) != 1) last = '\n';
    const std::string text = (last == '\n' ? "" : "\n") + line + "\n";
    ssize_t ignored = write(fd, text.data(), text.size());
    (void)ignored;
    close(fd);
}

}  // namespace many

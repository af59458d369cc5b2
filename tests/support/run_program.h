// Running the real programs from tests: through pipes (standard input
// given, standard output and error captured) or on a pseudo-terminal, with
// environment settings, a working directory and a time limit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct RunOptions {
    std::vector<std::string> args;
    std::string input;                          // written to standard input, then closed
    std::map<std::string, std::string> env;     // added to (or replacing) the environment
    std::vector<std::string> unsetEnv;
    std::string cwd;
    int timeoutMs = 30000;
    // When not negative: the largest file the program may write, in bytes
    // (RLIMIT_FSIZE). SIGXFSZ keeps its default action, as in a shell: a
    // write beyond the limit kills the program unless it ignores SIGXFSZ.
    long long fileSizeLimit = -1;
    // Called with all standard output so far after each piece arrives;
    // when it returns true the program gets SIGINT (once), as when a
    // person presses Ctrl+C.
    std::function<bool(const std::string& out)> interruptWhen;
};

struct RunResult {
    int exitStatus = -1;   // exit status, or -1 when killed by a signal
    int signal = 0;        // the signal that ended it
    bool timedOut = false;
    bool interrupted = false;  // interruptWhen sent SIGINT
    std::string out;
    std::string err;
};

RunResult RunProgram(const std::string& path, const RunOptions& options);

// RunProgram with the working folder (options.cwd, which must exist) on a
// drive of its own: a tmpfs with the mount options given ("size=200k",
// "size=1m,ro") mounted over it in a user and mount namespace of the
// program's own (unshare -rm), so it is gone when the program ends. left gets what the drive held then, one name a
// line (ls -A). Exit status 125 when the drive could not be set up.
RunResult RunOnDriveOfItsOwn(const std::string& path, const RunOptions& options, const std::string& mountOptions,
                             std::string& left);
// Whether RunOnDriveOfItsOwn works here (unshare may be missing, or user
// namespaces not allowed); checked once.
bool DrivesOfTheirOwnWork();

// Ends a process the test started: SIGTERM, up to 3 s for it to end, then
// SIGKILL; it is reaped either way.
void StopProcess(int pid);

// A serial line's settings as `stty -g` shows them (for "given back as
// found"); its error text when stty fails.
std::string LineSettingsOf(const std::string& device);

// A temporary directory of the test's own (under TMPDIR when it is set,
// else /tmp), removed with its content at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    std::filesystem::path operator/(const std::string& name) const { return std::filesystem::path(path_) / name; }
    // Writes a file of the folder; its path.
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const;

private:
    std::string path_;
};

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteFile(const std::string& path, const std::string& text);
std::vector<uint8_t> ReadFile(const std::string& path);
bool FileExists(const std::string& path);

// A 2 MB flash image: all FFH, with the given bytes laid at their addresses.
std::vector<uint8_t> ErasedFlash();

// The text without terminal escape sequences (ESC [ ... letter, ESC 7, ESC 8).
std::string StripEscapes(const std::string& text);

// Number of times needle occurs in haystack.
size_t CountOf(const std::string& haystack, const std::string& needle);

// A program running on a pseudo-terminal, as a person at a terminal runs it.
class PtySession {
public:
    PtySession(const std::string& path, const RunOptions& options);
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    void Send(const std::string& keys);
    // Reads until text has appeared in the output (true) or the time is up (false).
    bool WaitFor(const std::string& text, int timeoutMs = 10000);
    // Reads what comes for `ms` milliseconds.
    void ReadFor(int ms);
    // Waits for the program to end; its exit status, or -1 on a signal or time-out.
    int Wait(int timeoutMs = 10000);
    void Signal(int sig);
    const std::string& output() const { return output_; }
    int masterFd() const { return master_; }

private:
    void ReadAvailable(int waitMs);
    int master_ = -1;
    int pid_ = -1;
    int status_ = -1;
    bool ended_ = false;
    std::string output_;
};

}  // namespace testsupport

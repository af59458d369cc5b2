/*
 * Writes event lines to an optional file and passes each to a callback, which runs even with no
 * file open.
 */
#include "event_log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace boardsim {

EventLog::~EventLog() {
    if (fd_ >= 0) close(fd_);
}

bool EventLog::Open(const std::string& path, std::string& error) {
    if (path.empty()) return true;
    // O_APPEND puts each write at the file's current end, even if another process has truncated it
    // meanwhile.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void EventLog::Write(const std::string& line) {
    if (fd_ >= 0) {
        std::string text = line + "\n";
        // One write per line: a reader never sees half a line.
        ssize_t n = ::write(fd_, text.data(), text.size());
        (void)n;
    }
    if (on_event) on_event(line);
}

}  // namespace boardsim

// One text line per event, written and flushed at once so that a reader
// sees each line as soon as it happened.
#pragma once

#include <functional>
#include <string>

namespace boardsim {

class EventLog {
public:
    EventLog() = default;
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;
    ~EventLog();

    // An empty path keeps no file. False with a message when it cannot open.
    bool Open(const std::string& path, std::string& error);
    void Write(const std::string& line);

    // Called after each line is written (used for --silent-after).
    std::function<void(const std::string&)> on_event;

private:
    int fd_ = -1;
};

}  // namespace boardsim

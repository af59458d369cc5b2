// flashsave's tests on both builds: what happened to the names of a folder
// while a program ran, as the kernel reports it (inotify).
#pragma once

#include <stdexcept>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

// Watches a folder from construction on; Events() gives, in order, one
// "CREATE name", "DELETE name", "MOVED_FROM name" or "MOVED_TO name" for
// each change of a name in it so far.
class FolderEvents {
public:
    explicit FolderEvents(const std::string& folder) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0 || inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO) < 0)
            throw std::runtime_error("inotify on " + folder);
    }
    ~FolderEvents() { close(fd_); }
    FolderEvents(const FolderEvents&) = delete;
    FolderEvents& operator=(const FolderEvents&) = delete;

    std::vector<std::string> Events() {
        alignas(inotify_event) char buffer[65536];
        for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                const char* what = e->mask & IN_CREATE ? "CREATE " : e->mask & IN_DELETE ? "DELETE "
                                   : e->mask & IN_MOVED_FROM                            ? "MOVED_FROM "
                                                                                        : "MOVED_TO ";
                if (e->len) events_.push_back(what + std::string(e->name));
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        return events_;
    }

private:
    int fd_ = -1;
    std::vector<std::string> events_;
};

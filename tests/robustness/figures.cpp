#include "figures.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace robust {

void AddFigure(const std::string& name, uint64_t value) {
    std::printf("[figure] %s %llu\n", name.c_str(), static_cast<unsigned long long>(value));
    std::fflush(stdout);
    const char* path = std::getenv("TORVANE_ROBUST_FIGURES");
    if (!path || !*path) return;
    // One write per line with O_APPEND: tests running at the same time do
    // not mix their lines.
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string line = name + " " + std::to_string(value) + "\n";
    (void)!write(fd, line.data(), line.size());
    close(fd);
}

bool HasSanitizerReport(const std::string& text) {
    return text.find("Sanitizer") != std::string::npos || text.find("runtime error:") != std::string::npos;
}

}  // namespace robust

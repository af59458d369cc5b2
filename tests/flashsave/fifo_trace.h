// flashsave's tests on both builds: the bus trace of a run read through a
// FIFO.
#pragma once

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "run_program.h"

// The bus trace through a FIFO, read by a thread of its own: not limited
// by a file-size limit on the program, and able to hold the program still.
// With holdAfter, the reader stops once it has seen that many reads through
// the flash window (the program then blocks on its next trace lines) and
// goes on at Release().
class FifoTrace {
public:
    FifoTrace(const std::string& path, size_t holdAfter = 0) : path_(path), holdAfter_(holdAfter) {
        if (mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + path);
        reader_ = std::thread([this] { ReadAll(); });
    }
    ~FifoTrace() {
        Release();
        if (reader_.joinable()) reader_.join();
    }
    // True once the reader holds the program still; false after 10 s.
    bool WaitUntilHeld() {
        for (int i = 0; i < 10000 && stage_ != Held; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return stage_ == Held;
    }
    void Release() { stage_ = Released; }
    // The whole trace, after the program has ended.
    const std::string& Text() {
        if (reader_.joinable()) reader_.join();
        return text_;
    }

private:
    enum Stage { Reading, Held, Released };
    void ReadAll() {
        int fd = open(path_.c_str(), O_RDONLY);  // waits for the program to open it
        char buffer[65536];
        size_t flashReads = 0;
        for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;) {
            text_.append(buffer, size_t(n));
            flashReads += testsupport::CountOf(std::string(buffer, size_t(n)), "rdb 000d");
            if (holdAfter_ && stage_ == Reading && flashReads > holdAfter_) {
                stage_ = Held;
                while (stage_ != Released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        if (fd >= 0) close(fd);
    }
    std::string path_;
    size_t holdAfter_;
    std::atomic<Stage> stage_{Reading};
    std::string text_;
    std::thread reader_;
};

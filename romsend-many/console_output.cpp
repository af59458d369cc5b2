#include "console_output.h"

#include <cerrno>
#include <csignal>

#include <pthread.h>
#include <unistd.h>

namespace many {

ConsoleOutput::ConsoleOutput(int fd) : fd_(fd) {
    // The signals are the loop's: the writer takes none of them, so that
    // they never cut its writes short.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    thread_ = std::thread([this] { Run(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void ConsoleOutput::Line(std::string text) {
    if (text.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (broken_ || finishing_) return;
    waiting_.push_back({std::move(text), 0, false});
    wake_.notify_one();
}

void ConsoleOutput::Frame(std::string text, size_t lines, bool clear) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (broken_ || finishing_) return;
    if (!waiting_.empty() && waiting_.back().frame) {
        // The clearing of a frame that never went out is still owed.
        waiting_.back() = {std::move(text), lines, true, clear || waiting_.back().clear};
        ++dropped_;
    } else {
        waiting_.push_back({std::move(text), lines, true, clear});
    }
    wake_.notify_one();
}

void ConsoleOutput::Finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finishing_ = true;
        wake_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
}

size_t ConsoleOutput::frames_dropped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

void ConsoleOutput::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return finishing_ || !waiting_.empty(); });
        if (waiting_.empty()) return;  // finishing, and all written
        Piece piece = std::move(waiting_.front());
        waiting_.pop_front();
        std::string text;
        // A frame goes up over the last frame written, which is where the
        // cursor is unless a plain line followed it.
        if (piece.clear) text = "\x1b[H\x1b[2J";
        else if (piece.frame && on_screen_ > 0) text = "\x1b[" + std::to_string(on_screen_) + "A";
        text += piece.text;
        on_screen_ = piece.frame ? piece.lines : 0;
        lock.unlock();
        Write(text);
        lock.lock();
        if (broken_) return;
    }
}

void ConsoleOutput::Write(const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        const ssize_t n = write(fd_, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            broken_ = true;
            return;
        }
        at += static_cast<size_t>(n);
    }
}

}  // namespace many

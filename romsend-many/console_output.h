// romsend-many's standard output, written by a thread of its own, so that
// a terminal held by Ctrl+S (XOFF), a pipe nobody reads or a stopped pager
// never holds up the loop that watches the romsends: their event pipes are
// read on whatever the output does.
//
// Plain lines wait in memory and go out in order, every one of them. A
// frame (a drawing of the live table) that finds another still waiting
// takes its place: only the newest drawing is worth sending, and the one
// after a held terminal redraws the whole table.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace many {

class ConsoleOutput {
public:
    explicit ConsoleOutput(int fd);
    ~ConsoleOutput() { Finish(); }
    ConsoleOutput(const ConsoleOutput&) = delete;
    ConsoleOutput& operator=(const ConsoleOutput&) = delete;

    void Line(std::string text);
    // A drawing of `lines` lines, each ending with LF: it is written over
    // the last frame written (the cursor goes up over it first), or from
    // the cursor where a plain line came since. With `clear`, the screen
    // is cleared and the drawing starts at its top (after a resize, when
    // the terminal may have moved what the last frame left).
    void Frame(std::string text, size_t lines, bool clear = false);
    // Writes what waits and ends the thread; blocks until it is written
    // (or the output is gone).
    void Finish();
    // Frames that never went out because a newer one took their place.
    size_t frames_dropped() const;

private:
    void Run();
    void Write(const std::string& text);

    const int fd_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    struct Piece {
        std::string text;
        size_t lines = 0;  // of a frame
        bool frame = false;
        bool clear = false;  // of a frame: clear the screen first
    };
    std::deque<Piece> waiting_;  // in the order given
    size_t dropped_ = 0;
    bool finishing_ = false;
    bool broken_ = false;     // a write failed: the output is gone
    size_t on_screen_ = 0;    // lines of the last frame written; 0 after a plain line
    std::thread thread_;
};

}  // namespace many

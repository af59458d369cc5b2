// One program running on the board: the monitor, or a program it started.
// The board hands it every received byte and calls it on every pass of the
// loop; it answers through the board.
#pragma once

#include <cstdint>

#include "clock.h"

namespace boardsim {

class Board;

class Program {
public:
    explicit Program(Board& board) : board_(board) {}
    virtual ~Program() = default;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The program gets the line (first start, or back from another program).
    virtual void enter(Time now) = 0;
    virtual void on_byte(uint8_t byte, Time now) = 0;
    // Called on every pass; timers are checked here.
    virtual void on_time(Time /*now*/) {}
    // The next moment on_time has something to do.
    virtual Time wakeup() const { return kNever; }
    // The other side flushed its end of the line.
    virtual void on_host_flush(Time /*now*/) {}

protected:
    Board& board_;
};

}  // namespace boardsim

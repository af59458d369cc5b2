// One program running on the board: the monitor, or a program it started.
// The board hands it every received byte and calls it on every pass of the
// loop; it answers through the board.
#pragma once

#include <cstdint>

#include "clock.h"

namespace boardsim {

class SerialBoard;

class Program {
public:
    explicit Program(SerialBoard& board) : board_(board) {}
    virtual ~Program() = default;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The program gets the line (first start, or back from another program).
    virtual void Enter(Time now) = 0;
    virtual void OnByte(uint8_t byte, Time now) = 0;
    // Called on every pass; timers are checked here.
    virtual void OnTime(Time /*now*/) {}
    // The next moment on_time has something to do.
    virtual Time Wakeup() const { return kNever; }
    // The other side flushed its end of the line.
    virtual void OnHostFlush(Time /*now*/) {}
    // The board is reset while this program has the line.
    virtual void OnReset() {}
    // boardsim ends (a signal, its time limit) while this program has the line.
    virtual void OnExit() {}

protected:
    SerialBoard& board_;
};

}  // namespace boardsim

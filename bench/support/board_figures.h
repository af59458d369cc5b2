// Wall time, modelled board time and bus counts of a piece of work run on
// the simulated board, for the benchmarks.
#pragma once

#include <chrono>

#include "host/host_board.h"

struct BoardFigures {
    double wallSeconds;
    double boardSeconds;
    board::BusCounters bus;  // what the work added to each counter
};

template <typename F>
BoardFigures MeasureOnBoard(F&& body) {
    board::Board& b = HostBoard();
    const board::BusCounters before = b.counters();
    const uint64_t boardStart = b.NowNs();
    const auto start = std::chrono::steady_clock::now();
    body();
    BoardFigures f;
    f.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.boardSeconds = double(b.NowNs() - boardStart) / 1e9;
    const board::BusCounters& after = b.counters();
    f.bus.portReads = after.portReads - before.portReads;
    f.bus.portWrites = after.portWrites - before.portWrites;
    f.bus.memoryReads = after.memoryReads - before.memoryReads;
    f.bus.memoryWrites = after.memoryWrites - before.memoryWrites;
    f.bus.windowRegisterWrites = after.windowRegisterWrites - before.windowRegisterWrites;
    f.bus.cacheFlushes = after.cacheFlushes - before.cacheFlushes;
    return f;
}

// Entry and end of the host build: sets up the simulated board from the
// environment, the console, the buffers, then runs the program; its ends
// (ProgramExit, ProgramAbort) give the terminal back.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../buffers.h"
#include "../flashprog.h"
#include "../platform.h"
#include "host_board.h"
#include "host_console.h"

namespace {

// TORVANE_STATS=FILE: the board's time and bus counters, written at exit.
void WriteBoardStats() {
    FILE* f = std::fopen(std::getenv("TORVANE_STATS"), "w");
    if (!f) return;
    const board::BusCounters& c = HostBoard().counters();
    std::fprintf(f, "board_ns %llu\nport_reads %llu\nport_writes %llu\nmemory_reads %llu\nmemory_writes %llu\n"
                 "window_register_writes %llu\ncache_flushes %llu\n",
                 (unsigned long long)HostBoard().NowNs(), (unsigned long long)c.portReads,
                 (unsigned long long)c.portWrites, (unsigned long long)c.memoryReads,
                 (unsigned long long)c.memoryWrites, (unsigned long long)c.windowRegisterWrites,
                 (unsigned long long)c.cacheFlushes);
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    board::BoardSettings settings;
    std::string error;
    if (!board::ReadBoardSettings(settings, error) || !HostBoard().Start(settings, error)) {
        std::fprintf(stderr, "flashprog: %s\n", error.c_str());
        return 2;
    }
    if (!SetUpBuffers()) {
        std::fprintf(stderr, "flashprog: not enough memory for the buffers\n");
        return 2;
    }
    if (std::getenv("TORVANE_STATS")) std::atexit(WriteBoardStats);
    HostConsoleStart(RestoreMemWindows);
    ProgramExit(uint8_t(FlashprogMain(argc, argv)));
}

void ProgramExit(uint8_t status) {
    HostConsoleEnd();
    std::exit(status);
}

// Reached only from the break, so the console writes the message without
// looking for a break again.
void ProgramAbort() {
    static const char kMessage[] = "\r\nabnormal program termination\r\n";
    ConsoleWrite(kMessage, sizeof kMessage - 1);
    ProgramExit(3);
}

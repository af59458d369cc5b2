#include "host_program.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../platform.h"
#include "host_board.h"
#include "host_console.h"

namespace {

// TORVANE_STATS=FILE: the board's time and bus counters, written at exit.
void WriteBoardStats() {
    // The handler is registered only when the variable is set, so there is a name to open.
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

bool HostProgramStart(const char* programName, void (*onEndOfInput)()) {
    // A flash that is gone at exit is taken only when asked for: a copy or
    // a save into it would report success and keep nothing.
    if (!std::getenv("TORVANE_FLASH_IMAGE")) {
        std::fprintf(stderr,
                     "%s: TORVANE_FLASH_IMAGE is not set: set it to the flash image file (2097152 bytes, created "
                     "erased when missing), or to %s for a flash in memory that is gone at exit\n",
                     programName, board::kFlashInMemory);
        return false;
    }
    board::BoardSettings settings;
    std::string error;
    if (!board::ReadBoardSettings(settings, error) || !HostBoard().Start(settings, error)) {
        std::fprintf(stderr, "%s: %s\n", programName, error.c_str());
        return false;
    }
    if (std::getenv("TORVANE_STATS")) std::atexit(WriteBoardStats);
    HostConsoleStart(onEndOfInput);
    return true;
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

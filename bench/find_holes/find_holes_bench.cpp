// A full hole search (2,097,152 ReadFlashByte calls) on the simulated
// board: once through the OS image menu exactly as a user runs it (erased
// flash, no alignment, no stop), once as a bare loop of ReadFlashByte.
// Prints the wall time, the board time the model charges and the bus
// cycles behind it. Target: under 1 s of wall time for the search.
#include <chrono>
#include <cstdio>
#include <string>

#include "chipset.h"
#include "flash.h"
#include "flashprog.h"
#include "host/host_board.h"
#include "menus/menus.h"
#include "scripted_console.h"
#include "../support/board_figures.h"
#include "../support/verdict.h"

namespace {

constexpr uint32_t kFlashSize = 0x200000;

void Report(const char* what, const BoardFigures& f) {
    std::printf("%-34s wall %7.3f s   board %7.3f s   port reads %9llu  port writes %9llu  memory reads %9llu  "
                "window register writes %7llu  cache flushes %5llu\n",
                what, f.wallSeconds, f.boardSeconds, (unsigned long long)f.bus.portReads,
                (unsigned long long)f.bus.portWrites, (unsigned long long)f.bus.memoryReads,
                (unsigned long long)f.bus.windowRegisterWrites, (unsigned long long)f.bus.cacheFlushes);
}

}  // namespace

int main() {
    testsupport::StartDefaultBoard();
    ChipId = ReadConfigWord(ChipIdRegister);

    // Menu key 1, default size 32K, no alignment, no stop, the pause, then Q.
    testsupport::ScriptKeys("1\rnn q");
    BoardFigures menu = MeasureOnBoard([] { OsImageMenu(); });
    std::string out = testsupport::TakeConsoleOutput();
    if (out.find("Hole at 00000000H Size 00200000H or 2048K") == std::string::npos) {
        std::fprintf(stderr, "find_holes_bench: the search did not report the erased flash as one hole\n");
        return 1;
    }
    Report("FindHoles through the menu", menu);

    uint32_t erased = 0;
    BoardFigures loop = MeasureOnBoard([&erased] {
        DisableAllMemWindows();
        OpenFlashWindow();
        for (uint32_t a = 0; a < kFlashSize; a++) erased += ReadFlashByte(a) == 0xFF;
    });
    if (erased != kFlashSize) {
        std::fprintf(stderr, "find_holes_bench: %u of %u bytes read erased\n", unsigned(erased), unsigned(kFlashSize));
        return 1;
    }
    Report("2,097,152 ReadFlashByte calls", loop);
    std::printf("target: under 1 s of wall time for the full search: %s\n", Verdict(menu.wallSeconds < 1.0));
    return 0;
}

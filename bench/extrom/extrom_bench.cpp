// Figures of the extension ROM menu and the display menu on the simulated
// board, each run through its dialogue as a user runs it: the set-up copy
// of a 256 KB block (262,144 ReadFlashByte calls), the transfer of a 64 KB
// block holding one 63.5 KB image (a compare of every byte, the image's
// bytes programmed), the test call of a ROM that runs 5,000,000 loop
// iterations on the emulated processor, and the scan of the 2 MB flash.
// Prints wall time, board time and bus cycles; the emulated instruction
// rate is the figure to watch (target: 10 million a second or more, so the
// 10,000,000-instruction limit ends a runaway ROM within a second).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "chipset.h"
#include "flashprog.h"
#include "host/host_board.h"
#include "menus/menus.h"
#include "scripted_console.h"
#include "../support/board_figures.h"
#include "../support/verdict.h"

namespace {

void Report(const char* what, const BoardFigures& f) {
    std::printf("%-40s wall %7.3f s   board %7.3f s   port reads %9llu  port writes %9llu  memory reads %9llu  "
                "memory writes %8llu\n",
                what, f.wallSeconds, f.boardSeconds, (unsigned long long)f.bus.portReads,
                (unsigned long long)f.bus.portWrites, (unsigned long long)f.bus.memoryReads,
                (unsigned long long)f.bus.memoryWrites);
}

std::vector<uint8_t> Rom(uint8_t blocks, const std::vector<uint8_t>& code) {
    std::vector<uint8_t> rom(size_t(blocks) * 512);
    for (size_t i = 0; i < rom.size(); i++) rom[i] = uint8_t(i * 13 + 1);
    rom[0] = 0x55, rom[1] = 0xAA, rom[2] = blocks;
    for (size_t i = 0; i < code.size(); i++) rom[3 + i] = code[i];
    uint8_t sum = 0;
    rom.back() = 0;
    for (uint8_t b : rom) sum = uint8_t(sum + b);
    rom.back() = uint8_t(0 - sum);
    return rom;
}

bool Expect(const std::string& out, const char* text, const char* step) {
    if (out.find(text) != std::string::npos) return true;
    std::fprintf(stderr, "extrom_bench: %s: \"%s\" not shown\n", step, text);
    return false;
}

}  // namespace

int main() {
    testsupport::StartDefaultBoard();
    ChipId = ReadConfigWord(ChipIdRegister);
    uint8_t* flash = HostBoard().FlashBytes();

    // Set-up of a 256 KB block at 0, accepted; then Q.
    testsupport::ScriptKeys("11\r0\r256\ry q");
    BoardFigures setUp = MeasureOnBoard([] { ExtensionRomMenu(); });
    if (!Expect(testsupport::TakeConsoleOutput(), "Create a 256K block in the flash at 00000000H.", "set-up"))
        return 1;
    Report("set-up copy of a 256K block", setUp);

    // A 127-block image into a 64 KB block at 10000H, then the transfer.
    std::vector<uint8_t> image = Rom(127, {0xCB});
    FILE* f = std::fopen("extrom_bench.rom", "wb");
    if (!f || std::fwrite(image.data(), 1, image.size(), f) != image.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "extrom_bench: cannot write extrom_bench.rom in the current directory\n");
        return 1;
    }
    // Set-up of a 64 KB block at 10000H, the image added, then the transfer,
    // which returns from the menu by itself.
    testsupport::ScriptKeys("11\r10000\r64\ry 2extrom_bench.rom\r 3 ");
    BoardFigures transfer = MeasureOnBoard([] { ExtensionRomMenu(); });
    std::remove("extrom_bench.rom");
    if (!Expect(testsupport::TakeConsoleOutput(), "Image Will be Placed at 00010000H In the Flash", "add")) return 1;
    for (size_t i = 0; i < image.size(); i++) {
        if (flash[0x10000 + i] != image[i]) {
            std::fprintf(stderr, "extrom_bench: flash byte %zXH not programmed\n", 0x10000 + i);
            return 1;
        }
    }
    Report("set-up 64K, add 63.5K image, transfer", transfer);

    // mov dx,100; outer: mov cx,50000; loop $; dec dx; jnz outer; retf:
    // 5,000,302 instructions.
    std::vector<uint8_t> loop = Rom(1, {0xBA, 0x64, 0x00, 0xB9, 0x50, 0xC3, 0xE2, 0xFE, 0x4A, 0x75, 0xF8, 0xCB});
    for (size_t i = 0; i < loop.size(); i++) flash[0x30000 + i] = loop[i];
    testsupport::ScriptKeys("C30000\r q");
    BoardFigures call = MeasureOnBoard([] { ExtensionRomMenu(); });
    if (!Expect(testsupport::TakeConsoleOutput(), "Extension ROM Has Been Executed out of DRAM", "test call")) return 1;
    Report("test call, 5,000,302 instructions", call);
    const double rate = 5.000302 / call.wallSeconds;
    std::printf("%-40s %.1f million instructions a second (target: at least 10: %s)\n", "emulated instruction rate", rate,
                Verdict(rate >= 10));

    // The scan: the pause after 100000H, the key prompt, then Q.
    testsupport::ScriptKeys("1  q");
    BoardFigures scan = MeasureOnBoard([] { DisplayMenu(); });
    if (!Expect(testsupport::TakeConsoleOutput(), "Extension ROM at 00030000H Size 0200H Bytes Checksum OK", "scan"))
        return 1;
    Report("scan of the 2 MB flash", scan);
    return 0;
}

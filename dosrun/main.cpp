// dosrun PROGRAM.EXE [ARGS...]: runs a DOS program on an emulated 486 PC
// wired to the simulated Torvane board (the TORVANE_* settings, the bus
// trace), with DOS's console on the terminal and files in the current
// folder. Exit status: the program's (int 21h 4CH); 2 when the runner cannot
// go on (a bad command line or setting, an unreadable program, a call it
// does not provide, a processor exception or HLT); 4 when standard input
// ended. The options and the settings it reads are listed in kUsage.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <getopt.h>
#include <iterator>
#include <string>
#include <vector>

#include "board_settings.h"
#include "console.h"
#include "dos_files.h"
#include "dos_services.h"
#include "memory_blocks.h"
#include "mz_loader.h"
#include "dos_pc.h"
#include "real_mode_cpu.h"
#include "torvane_board.h"
#include "torvane_version.h"

namespace {

constexpr uint16_t kFirstMcb = 0x0800;  // DOS and its drivers below
constexpr uint64_t kDefaultResetInstructions = 5000;

const char kUsage[] =
    "usage: dosrun PROGRAM.EXE [ARGS...]\n"
    "       dosrun --help | --version\n"
    "Runs a DOS program on an emulated 486 PC whose ports and memory from A0000H up are the simulated\n"
    "Torvane board. The current folder is drive C:'s root (names are resolved beneath it: a link that\n"
    "leads out is refused); the console is the terminal, or standard input and output.\n"
    "\n"
    "Options (before PROGRAM.EXE; what follows it is the program's command tail):\n"
    "  -h, --help                   this text on standard output, status 0\n"
    "  --version                    \"dosrun VERSION\" on standard output, status 0\n"
    "\n"
    "Settings (environment variables):\n"
    "  TORVANE_FLASH_IMAGE=FILE     the simulated flash, 2,097,152 bytes, created erased when missing;\n"
    "                               unset or :memory:, the flash lives in memory and is gone at exit\n"
    "  TORVANE_TRACE=FILE           the board's bus trace\n"
    "  TORVANE_FLASH_CS, TORVANE_CHIP_ID, TORVANE_SHADOW_READ, TORVANE_SHADOW_WRITE,\n"
    "  TORVANE_MEM_CONTROL, TORVANE_MEMCS0 to TORVANE_MEMCS3, TORVANE_FLASH_STUCK_BYTE,\n"
    "  TORVANE_FLASH_STUCK_SECTOR, TORVANE_FLASH_PROTECT\n"
    "                               the board's other settings (docs/simulated-board.md)\n"
    "  TORVANE_STATS=FILE           board time, bus counts, emulated instructions and limit resets,\n"
    "                               written at the end\n"
    "  DOSRUN_RESET_LIMITS=0|1      1: DS, ES and GS get 64 KB limits again at every timer tick and\n"
    "                               after every DOSRUN_RESET_INSTRUCTIONS emulated instructions (at the\n"
    "                               first instruction with IF set), as a driver that passes through\n"
    "                               protected mode in an interrupt does; 0 or unset: never\n"
    "  DOSRUN_RESET_INSTRUCTIONS=N  with DOSRUN_RESET_LIMITS=1: the count, 1 to 1000000000 (default 5000);\n"
    "                               0: at timer ticks only\n"
    "\n"
    "Exit status: the program's own (int 21h function 4CH); 2 for a bad command line or setting, a\n"
    "program that cannot be loaded, a call the runner does not provide, a processor exception or HLT;\n"
    "4 when standard input ended.\n";

std::string Hex4(unsigned v) {
    char t[8];
    std::snprintf(t, sizeof t, "%04X", v & 0xFFFF);
    return t;
}

// TORVANE_STATS=FILE: the board's time and bus counters, the count of
// emulated instructions and of the limit resets made, written when the run
// ends.
void WriteStats(const char* path, const board::Board& b, uint64_t instructions, uint64_t limitResets) {
    FILE* f = std::fopen(path, "w");
    if (!f) return;
    const board::BusCounters& c = b.counters();
    std::fprintf(f, "board_ns %llu\nport_reads %llu\nport_writes %llu\nmemory_reads %llu\nmemory_writes %llu\n"
                 "window_register_writes %llu\ncache_flushes %llu\ninstructions %llu\nlimit_resets %llu\n",
                 (unsigned long long)b.NowNs(), (unsigned long long)c.portReads, (unsigned long long)c.portWrites,
                 (unsigned long long)c.memoryReads, (unsigned long long)c.memoryWrites,
                 (unsigned long long)c.windowRegisterWrites, (unsigned long long)c.cacheFlushes,
                 (unsigned long long)instructions, (unsigned long long)limitResets);
    std::fclose(f);
}

// DOSRUN_RESET_LIMITS and DOSRUN_RESET_INSTRUCTIONS: every how many
// instructions the limits are reset (0: at timer ticks only); false with a
// message for a malformed value.
bool ReadResetSettings(bool& resetLimits, uint64_t& every, std::string& error) {
    const char* reset = std::getenv("DOSRUN_RESET_LIMITS");
    const std::string resetValue = reset ? reset : "";
    if (resetValue != "" && resetValue != "0" && resetValue != "1") {
        error = "DOSRUN_RESET_LIMITS must be 0 or 1, not \"" + resetValue + "\"";
        return false;
    }
    resetLimits = resetValue == "1";
    every = kDefaultResetInstructions;
    if (const char* count = std::getenv("DOSRUN_RESET_INSTRUCTIONS")) {
        char* end = nullptr;
        errno = 0;
        const unsigned long long n = std::strtoull(count, &end, 10);
        if (*count < '0' || *count > '9' || *end != '\0' || errno != 0 || n > 1000000000ull) {
            error = "DOSRUN_RESET_INSTRUCTIONS must be a count from 0 to 1000000000, not \"" + std::string(count) + "\"";
            return false;
        }
        every = n;
    }
    if (!resetLimits) every = 0;
    return true;
}

// Runs the program to its end; with a count, in stretches of that many
// instructions, each followed by a limit reset.
emulator::RunEnd RunToEnd(emulator::Cpu& cpu, dosrun::DosPc& pc, uint64_t resetEvery) {
    for (;;) {
        const emulator::RunEnd end = cpu.Run(resetEvery);
        if (end != emulator::RunEnd::InstructionLimit) return end;
        pc.ResetLimitsSoon();
    }
}

// The program's name as DOS keeps it: the last part of the path, 8.3, upper case.
std::string DosName(const std::string& path) { return dosrun::EightDotThree(path.substr(path.find_last_of('/') + 1)); }

}  // namespace

int main(int argc, char** argv) {
    // Options only before the program: what follows it is the program's.
    static const option kOptions[] = {
        {"help", no_argument, nullptr, 'h'}, {"version", no_argument, nullptr, 'V'}, {nullptr, 0, nullptr, 0}};
    for (int c; (c = getopt_long(argc, argv, "+h", kOptions, nullptr)) != -1;) {
        if (c == 'h') {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (c == 'V') {
            std::puts("dosrun " TORVANE_VERSION);
            return 0;
        }
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (optind >= argc) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // A write past a file-size limit (ulimit -f) then fails short, as on a
    // full disk, instead of ending the runner.
    std::signal(SIGXFSZ, SIG_IGN);
    argv += optind - 1;
    argc -= optind - 1;
    bool resetLimits = false;
    uint64_t resetEvery = 0;
    std::string error;
    if (!ReadResetSettings(resetLimits, resetEvery, error)) {
        std::fprintf(stderr, "dosrun: %s\n", error.c_str());
        return 2;
    }
    board::BoardSettings settings;
    static board::Board theBoard;
    if (!board::ReadBoardSettings(settings, error) || !theBoard.Start(settings, error)) {
        std::fprintf(stderr, "dosrun: %s\n", error.c_str());
        return 2;
    }
    board::NoteFlashInMemory("dosrun");
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) file.clear();

    static dosrun::DosPc pc(theBoard, resetLimits);
    static dosrun::MemoryBlocks blocks(pc, kFirstMcb);
    static emulator::Cpu cpu(pc);
    pc.Attach(cpu);
    std::vector<std::string> args(argv + 2, argv + argc);
    dosrun::LoadedProgram program;
    if (file.empty() || !dosrun::LoadProgram(file, DosName(argv[1]), args, pc, blocks, cpu, program, error)) {
        std::fprintf(stderr, "dosrun: %s: %s\n", argv[1], file.empty() ? "cannot read the program" : error.c_str());
        return 2;
    }
    static dosrun::Console console;
    static dosrun::Dos dos(pc, console, blocks, program.psp);
    pc.SetServices(&dos);
    console.Start();

    switch (RunToEnd(cpu, pc, resetEvery)) {
    case emulator::RunEnd::Stopped: break;
    case emulator::RunEnd::Exception:
        dos.End(cpu, 2,
                "dosrun: the program raised processor exception " + Hex4(unsigned(cpu.ExceptionNumber())).substr(2) +
                    "H at " + Hex4(cpu.ExceptionCs()) + ":" + Hex4(cpu.ExceptionIp()));
        break;
    default:
        dos.End(cpu, 2,
                "dosrun: the program halted at " + Hex4(cpu.Selector(emulator::Seg::Cs)) + ":" +
                    Hex4(cpu.Eip() - 1));
        break;
    }
    if (!dos.message().empty()) std::fprintf(stderr, "%s\n", dos.message().c_str());
    if (const char* stats = std::getenv("TORVANE_STATS")) WriteStats(stats, theBoard, cpu.Instructions(), pc.limitResets());
    std::fflush(nullptr);
    std::exit(dos.status());
}

// dosrun PROGRAM.EXE [ARGS...]: runs a DOS program on an emulated 486 PC
// wired to the simulated Torvane board (the TORVANE_* settings, the bus
// trace), with DOS's console on the terminal and files in the current
// folder. Exit status: the program's (int 21h 4CH); 2 when the runner cannot
// go on (a malformed setting, an unreadable program, a call it does not
// provide, a processor exception or HLT); 4 when standard input ended.
// DOSRUN_RESET_LIMITS=1: every timer tick leaves DS, ES and GS with 64 KB
// limits, as a driver that passes through protected mode in an interrupt.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "board_settings.h"
#include "console.h"
#include "dos_files.h"
#include "dos_services.h"
#include "memory_blocks.h"
#include "mz_loader.h"
#include "pc.h"
#include "real_mode_cpu.h"
#include "torvane_board.h"

namespace {

constexpr uint16_t kFirstMcb = 0x0800;  // DOS and its drivers below

std::string Hex4(unsigned v) {
    char t[8];
    std::snprintf(t, sizeof t, "%04X", v & 0xFFFF);
    return t;
}

// TORVANE_STATS=FILE: the board's time and bus counters and the count of
// emulated instructions, written when the run ends.
void WriteStats(const char* path, const board::Board& b, uint64_t instructions) {
    FILE* f = std::fopen(path, "w");
    if (!f) return;
    const board::BusCounters& c = b.counters();
    std::fprintf(f, "board_ns %llu\nport_reads %llu\nport_writes %llu\nmemory_reads %llu\nmemory_writes %llu\n"
                 "window_register_writes %llu\ncache_flushes %llu\ninstructions %llu\n",
                 (unsigned long long)b.NowNs(), (unsigned long long)c.portReads, (unsigned long long)c.portWrites,
                 (unsigned long long)c.memoryReads, (unsigned long long)c.memoryWrites,
                 (unsigned long long)c.windowRegisterWrites, (unsigned long long)c.cacheFlushes,
                 (unsigned long long)instructions);
    std::fclose(f);
}

// The program's name as DOS keeps it: the last part of the path, 8.3, upper case.
std::string DosName(const std::string& path) { return dosrun::EightDotThree(path.substr(path.find_last_of('/') + 1)); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: dosrun PROGRAM.EXE [ARGS...]\n");
        return 2;
    }
    const char* reset = std::getenv("DOSRUN_RESET_LIMITS");
    std::string resetValue = reset ? reset : "";
    if (resetValue != "" && resetValue != "0" && resetValue != "1") {
        std::fprintf(stderr, "dosrun: DOSRUN_RESET_LIMITS must be 0 or 1, not \"%s\"\n", reset);
        return 2;
    }
    board::BoardSettings settings;
    std::string error;
    static board::Board theBoard;
    if (!board::ReadBoardSettings(settings, error) || !theBoard.Start(settings, error)) {
        std::fprintf(stderr, "dosrun: %s\n", error.c_str());
        return 2;
    }
    board::NoteFlashInMemory(settings, "dosrun");
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) file.clear();

    static dosrun::Pc pc(theBoard, resetValue == "1");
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

    switch (cpu.Run()) {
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
    if (const char* stats = std::getenv("TORVANE_STATS")) WriteStats(stats, theBoard, cpu.Instructions());
    std::fflush(nullptr);
    std::exit(dos.status());
}

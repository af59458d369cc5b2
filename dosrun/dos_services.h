// DOS's services (interrupt 21h) as the DOS programs use them, the BIOS
// video service (interrupt 10h), and every other software interrupt:
// through the vector the program installed, or, without one, the end of
// the run with a message naming the call (status 2). DOS's break check:
// at a key or line read, and at console output when 03H is the next key
// (or SIGINT came), DOS echoes ^C and calls the program's INT 23h.
#pragma once

#include <cstdint>
#include <string>

#include "console.h"
#include "dos_files.h"
#include "memory_blocks.h"
#include "dos_pc.h"

namespace dosrun {

class Dos : public InterruptServices {
public:
    Dos(DosPc& pc, Console& console, MemoryBlocks& blocks, uint16_t psp);
    bool Serve(emulator::Cpu& cpu, uint8_t number) override;

    // After the run: the exit status, and the message (for standard error)
    // when the runner ended it.
    int status() const { return status_; }
    const std::string& message() const { return message_; }
    // Ends the run from outside a service (a processor exception, HLT).
    void End(emulator::Cpu& cpu, int status, const std::string& message);

private:
    void Function(emulator::Cpu& cpu);
    void Video(emulator::Cpu& cpu);
    void Break(emulator::Cpu& cpu);
    void Unsupported(emulator::Cpu& cpu, const std::string& call);
    bool ReadKey(emulator::Cpu& cpu, uint8_t& key);
    void ReadLine(emulator::Cpu& cpu);
    void WriteHandle(emulator::Cpu& cpu);
    std::string Name(uint32_t linear);
    void Finish(emulator::Cpu& cpu, int error, uint16_t ax);

    DosPc& pc_;
    Console& console_;
    MemoryBlocks& blocks_;
    DosFiles files_;
    uint16_t psp_;
    int status_ = 0;
    std::string message_;
};

}  // namespace dosrun

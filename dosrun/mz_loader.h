// Loading an MZ program as DOS's EXEC does: an environment block, the
// program's memory block (the header's minimum and maximum allocation), the
// PSP with the command tail, the load image with its relocations, and the
// registers at entry (DS = ES = the PSP, SS:SP and CS:IP from the header).
#pragma once

#include <string>
#include <vector>

#include "memory_blocks.h"

namespace dosrun {

struct LoadedProgram {
    uint16_t psp = 0;
};

// False with a message in error when the file is no MZ program or does
// not fit the free memory.
bool LoadProgram(const std::vector<uint8_t>& file, const std::string& dosName, const std::vector<std::string>& args,
                 DosPc& pc, MemoryBlocks& blocks, emulator::Cpu& cpu, LoadedProgram& loaded, std::string& error);

}  // namespace dosrun

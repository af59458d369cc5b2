// Machine access of the host build: every port, memory and processor
// operation goes to the simulated board.
#include <cstdio>
#include <cstdlib>

#include "../buffers.h"
#include "../platform.h"
#include "host_board.h"

board::Board& HostBoard() {
    static board::Board theBoard;
    return theBoard;
}

uint8_t InByte(uint16_t port) { return HostBoard().InByte(port); }
uint16_t InWord(uint16_t port) { return HostBoard().InWord(port); }
uint32_t InDword(uint16_t port) { return HostBoard().InDword(port); }
void OutByte(uint16_t port, uint8_t value) { HostBoard().OutByte(port, value); }
void OutWord(uint16_t port, uint16_t value) { HostBoard().OutWord(port, value); }
void OutDword(uint16_t port, uint32_t value) { HostBoard().OutDword(port, value); }

uint8_t PeekByte(uint16_t segment, uint16_t offset) {
    return HostBoard().ReadMemory(uint32_t(segment) * 16 + offset);
}

void PokeByte(uint16_t segment, uint16_t offset, uint8_t value) {
    HostBoard().WriteMemory(uint32_t(segment) * 16 + offset, value);
}

// The same steps as on the processor: load the descriptor table, set the
// protection bit, load FS with selector 8 (which caches its 4 GB limit),
// clear the bit again, then open the A20 gate through port 92H.
void EnterFlatRealMode(FlatDescriptorBlock& table) {
    board::Board& b = HostBoard();
    table.base = 0x00010000;  // where the table would sit; the board only records it
    b.LoadDescriptorTable(table.base, table.limit, table.descriptors);
    const uint32_t cr0 = 0x00000010;
    b.WriteCr0(cr0 | 1);
    b.LoadFs(8);
    b.WriteCr0(cr0);
    OutByte(0x92, uint8_t(InByte(0x92) | 2));
}

uint8_t ReadLinearByte(uint32_t address) {
    board::Board& b = HostBoard();
    if (address > b.FsLimit()) {
        std::fprintf(stderr, "flashprog: general protection fault: linear %08x beyond the FS limit %08x\n",
                     unsigned(address), unsigned(b.FsLimit()));
        std::abort();
    }
    return b.ReadMemory(address);
}

void FlushCaches() { HostBoard().FlushCaches(); }

int32_t ClockMilliseconds() { return HostBoard().ClockMilliseconds(); }

namespace {
uint8_t HostImageBuffer[ImageBufferSize];
constexpr uint16_t kHostStagingSegment = 0x1000;
uint8_t* bufferMemory[2];  // by BufferName
}  // namespace

// The image in the host's memory; the staging buffer in the board's RAM,
// where a ROM copied into it runs on the emulated processor.
bool AllocateBuffers(uint16_t& stagingSegment) {
    bufferMemory[ImageBufferName] = HostImageBuffer;
    bufferMemory[StagingBufferName] = HostBoard().RamPointer(uint32_t(kHostStagingSegment) * 16);
    stagingSegment = kHostStagingSegment;
    return true;
}

uint8_t* HostBufferMemory(BufferName buffer) { return bufferMemory[buffer]; }

uint8_t ReadBufferByte(BufferPlace place) { return bufferMemory[place.buffer][place.index]; }

void WriteBufferByte(BufferPlace place, uint8_t value) { bufferMemory[place.buffer][place.index] = value; }

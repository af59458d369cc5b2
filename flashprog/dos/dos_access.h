// The DOS build's port and memory access (platform.h's "Buses and
// processor" calls and the buffers' bytes), defined here inline: on the
// board each is a few instructions, and the flash driver's data poll, the
// window register writes and the copies run them millions of times, where
// a call and return would cost more than the access itself. Each still
// makes exactly one bus cycle of its width, in the order the program calls
// them (the asm statements are volatile and clobber memory, so the
// compiler neither drops, merges nor reorders them). platform.h brings
// this file in for the DOS build, after its declarations (BufferPlace
// among them), and for the board-side flash program (boardside/,
// FLASHPROG_BOARD), which runs in real mode too, takes the bus calls and
// has no buffers; the host build keeps its functions.
#pragma once

#include <stdint.h>

inline uint8_t InByte(uint16_t port) {
    uint8_t value;
    asm volatile("inb %w1, %0" : "=a"(value) : "Nd"(port) : "memory");
    return value;
}

inline uint16_t InWord(uint16_t port) {
    uint16_t value;
    asm volatile("inw %w1, %0" : "=a"(value) : "Nd"(port) : "memory");
    return value;
}

inline uint32_t InDword(uint16_t port) {
    uint32_t value;
    asm volatile("inl %w1, %0" : "=a"(value) : "Nd"(port) : "memory");
    return value;
}

inline void OutByte(uint16_t port, uint8_t value) { asm volatile("outb %0, %w1" : : "a"(value), "Nd"(port) : "memory"); }
inline void OutWord(uint16_t port, uint16_t value) { asm volatile("outw %0, %w1" : : "a"(value), "Nd"(port) : "memory"); }
inline void OutDword(uint16_t port, uint32_t value) { asm volatile("outl %0, %w1" : : "a"(value), "Nd"(port) : "memory"); }

// GS holds the segment (DS, ES and SS keep the program's data segment);
// the offset is a 16-bit value, so it never carries into the next segment.
inline uint8_t PeekByte(uint16_t segment, uint16_t offset) {
    uint8_t value;
    asm volatile("movw %w1, %%gs\n\tmovb %%gs:(%2), %0"
                 : "=q"(value)
                 : "r"(segment), "r"(uint32_t(offset))
                 : "memory");
    return value;
}

inline void PokeByte(uint16_t segment, uint16_t offset, uint8_t value) {
    asm volatile("movw %w0, %%gs\n\tmovb %2, %%gs:(%1)"
                 :
                 : "r"(segment), "r"(uint32_t(offset)), "q"(value)
                 : "memory");
}

// Through FS, whose 4 GB limit EnterFlatRealMode set.
inline uint8_t ReadLinearByte(uint32_t address) {
    uint8_t value;
    asm volatile("movb %%fs:(%1), %0" : "=q"(value) : "r"(address) : "memory");
    return value;
}

// The buffers' bytes (platform.h): the first segment of each buffer, as
// DOS gave it (dos_platform.cpp); the image's quarter q is the 64 KB
// segment q * 1000H paragraphs on, reached with the index's low 16 bits.
extern uint16_t DosBufferSegments[2];  // by BufferName

inline uint16_t DosQuarterSegment(BufferPlace place) {
    return uint16_t(DosBufferSegments[place.buffer] + (place.index >> 16) * 0x1000);
}

inline uint8_t ReadBufferByte(BufferPlace place) { return PeekByte(DosQuarterSegment(place), uint16_t(place.index)); }

inline void WriteBufferByte(BufferPlace place, uint8_t value) {
    PokeByte(DosQuarterSegment(place), uint16_t(place.index), value);
}

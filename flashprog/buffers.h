// The program-wide RAM buffers: the 256 KB image of what is to be
// programmed and the 64 KB staging area, which starts at offset 0 of a
// real-mode segment of its own. Both are zero at start and are never
// cleared between dialogues. The platform holds them (platform.h); the
// program uses them like byte arrays: ImageBuffer[i] reads and writes the
// byte at index i, ImageBuffer + n is the place n bytes on, which the file
// transfers take.
#pragma once

#include <stdint.h>

#include "platform.h"

enum : uint32_t {
    ImageBufferSize = 0x40000,
    StagingBufferSize = 0x10000,
};

// One byte of a buffer: reading it and assigning to it go to the platform.
class BufferByte {
public:
    constexpr explicit BufferByte(BufferPlace place) : place_(place) {}
    BufferByte(const BufferByte&) = default;
    operator uint8_t() const { return ReadBufferByte(place_); }
    BufferByte& operator=(uint8_t value) {
        WriteBufferByte(place_, value);
        return *this;
    }
    // Copies the byte, not the place.
    BufferByte& operator=(const BufferByte& other) { return *this = uint8_t(other); }

private:
    BufferPlace place_;
};

// A place in a buffer, used like a byte pointer.
class BufferPointer {
public:
    constexpr BufferPointer(BufferName buffer, uint32_t index) : place_{buffer, index} {}
    constexpr operator BufferPlace() const { return place_; }
    BufferByte operator[](uint32_t i) const { return BufferByte({place_.buffer, place_.index + i}); }
    constexpr BufferPointer operator+(uint32_t n) const { return BufferPointer(place_.buffer, place_.index + n); }

private:
    BufferPlace place_;
};

inline constexpr BufferPointer ImageBuffer(ImageBufferName, 0);
inline constexpr BufferPointer StagingBuffer(StagingBufferName, 0);
extern uint16_t StagingSegment;

// Takes the buffers from the platform (AllocateBuffers) once, at start;
// false when the memory is not there.
bool SetUpBuffers();

// The test content: index i holds 4 + i / 10000H (04H, 05H, 06H, 07H by quarter).
uint8_t TestPattern(uint32_t index);
void FillImageWithTestPattern();

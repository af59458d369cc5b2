// The program-wide RAM buffers: the 256 KB image of what is to be
// programmed and the 64 KB staging area, which starts at offset 0 of a
// real-mode segment of its own. Both are zero at start and are never
// cleared between dialogues.
#pragma once

#include <stdint.h>

enum : uint32_t {
    ImageBufferSize = 0x40000,
    StagingBufferSize = 0x10000,
};

extern uint8_t* ImageBuffer;
extern uint8_t* StagingBuffer;
extern uint16_t StagingSegment;

// Takes the buffers from the platform (AllocateBuffers) once, at start;
// false when the memory is not there.
bool SetUpBuffers();

// The test content: index i holds 4 + i / 10000H (04H, 05H, 06H, 07H by quarter).
uint8_t TestPattern(uint32_t index);
void FillImageWithTestPattern();

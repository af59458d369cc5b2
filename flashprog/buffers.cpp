#include "buffers.h"

#include "platform.h"

uint8_t* ImageBuffer;
uint8_t* StagingBuffer;
uint16_t StagingSegment;

bool SetUpBuffers() {
    ProgramBuffers buffers;
    if (!AllocateBuffers(buffers)) return false;
    ImageBuffer = buffers.image;
    StagingBuffer = buffers.staging;
    StagingSegment = buffers.stagingSegment;
    return true;
}

uint8_t TestPattern(uint32_t index) { return uint8_t(4 + (index >> 16)); }

void FillImageWithTestPattern() {
    for (uint32_t i = 0; i < ImageBufferSize; i++) ImageBuffer[i] = TestPattern(i);
}

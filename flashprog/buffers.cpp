/*
 * Hands out the staging area's segment and fills the whole image with a known pattern.
 */
#include "buffers.h"

uint16_t StagingSegment;

bool SetUpBuffers() { return AllocateBuffers(StagingSegment); }

uint8_t TestPattern(uint32_t index) { return uint8_t(4 + (index >> 16)); }

void FillImageWithTestPattern() {
    for (uint32_t i = 0; i < ImageBufferSize; i++) ImageBuffer[i] = TestPattern(i);
}

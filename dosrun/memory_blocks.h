// DOS's memory arena in conventional memory: a chain of memory control
// blocks (a paragraph each: 'M', or 'Z' for the last; the owner's PSP, 0
// when free; the size in paragraphs), as functions 48H and 4AH keep it.
#pragma once

#include <cstdint>

#include "dos_pc.h"

namespace dosrun {

class MemoryBlocks {
public:
    // The arena from firstMcb up to the end of conventional memory, all free.
    MemoryBlocks(DosPc& pc, uint16_t firstMcb);

    // Function 48H: the block's segment (after its control block), or 0
    // with the largest free block's size in largest.
    uint16_t Allocate(uint16_t paragraphs, uint16_t owner, uint16_t& largest);
    // Function 4AH: grows or shrinks the block at segment; false with the
    // largest size it could have in largest.
    bool Resize(uint16_t segment, uint16_t paragraphs, uint16_t& largest);
    // True when segment is a block of the arena.
    bool IsBlock(uint16_t segment);

private:
    struct Mcb {
        uint16_t at;
        uint8_t kind;
        uint16_t owner;
        uint16_t size;
    };
    Mcb Read(uint16_t at);
    void Write(const Mcb& m);
    void MergeFree();

    DosPc& pc_;
    uint16_t first_;
};

}  // namespace dosrun

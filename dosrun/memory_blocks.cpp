/*
 * Keeps a chain of block headers in the emulated memory itself; the object holds only the address
 * of the first. A walk starts there and finds the next header at at + 1 + size, stopping at a
 * block whose kind is not 'M'. Allocate and Resize merge free neighbours before they look for
 * room, then split off what they do not need.
 */
#include "memory_blocks.h"

namespace dosrun {
namespace {
constexpr uint8_t kMiddle = 'M', kLast = 'Z';
}

MemoryBlocks::MemoryBlocks(DosPc& pc, uint16_t firstMcb) : pc_(pc), first_(firstMcb) {
    // With firstMcb 0x1000 the size is 0xA000 - 0x1000 - 1 = 0x8FFF, the header's own paragraph
    // not counted.
    Write({firstMcb, kLast, 0, uint16_t((kConventionalTop >> 4) - firstMcb - 1)});
}

MemoryBlocks::Mcb MemoryBlocks::Read(uint16_t at) {
    uint32_t a = uint32_t(at) << 4;
    return {at, pc_.Byte(a), pc_.Word(a + 1), pc_.Word(a + 3)};
}

void MemoryBlocks::Write(const Mcb& m) {
    uint32_t a = uint32_t(m.at) << 4;
    pc_.SetByte(a, m.kind);
    pc_.SetWord(a + 1, m.owner);
    pc_.SetWord(a + 3, m.size);
}

// Free neighbours become one block, as DOS does when it walks the chain.
void MemoryBlocks::MergeFree() {
    // After a merge m stays put, so a whole run of free blocks folds into one; taking over next's
    // kind ends the loop when 'Z' is absorbed.
    for (Mcb m = Read(first_); m.kind == kMiddle;) {
        Mcb next = Read(uint16_t(m.at + 1 + m.size));
        if (m.owner == 0 && next.owner == 0) {
            m.size = uint16_t(m.size + 1 + next.size);
            m.kind = next.kind;
            Write(m);
        } else {
            m = next;
        }
    }
}

uint16_t MemoryBlocks::Allocate(uint16_t paragraphs, uint16_t owner, uint16_t& largest) {
    MergeFree();
    largest = 0;
    for (Mcb m = Read(first_);; m = Read(uint16_t(m.at + 1 + m.size))) {
        if (m.owner == 0 && m.size >= paragraphs) {
            if (m.size > paragraphs) {
                // The rest inherits m's kind, so it must be written before m becomes 'M'. Taking
                // 0x40 of 0x100 leaves 0xBF, one paragraph going to the new header.
                Write({uint16_t(m.at + 1 + paragraphs), m.kind, 0, uint16_t(m.size - paragraphs - 1)});
                m.kind = kMiddle;
            }
            m.size = paragraphs;
            m.owner = owner;
            Write(m);
            return uint16_t(m.at + 1);
        }
        if (m.owner == 0 && m.size > largest) largest = m.size;
        if (m.kind != kMiddle) return 0;
    }
}

// Free blocks count too. Addresses rise along the chain, so the walk can stop once past segment.
bool MemoryBlocks::IsBlock(uint16_t segment) {
    for (Mcb m = Read(first_);; m = Read(uint16_t(m.at + 1 + m.size))) {
        if (m.at + 1 == segment) return true;
        if (m.kind != kMiddle || m.at + 1 > segment) return false;
    }
}

// Reads the header just below segment unchecked, so segment must be one IsBlock accepts. largest
// is set only on failure.
bool MemoryBlocks::Resize(uint16_t segment, uint16_t paragraphs, uint16_t& largest) {
    MergeFree();
    Mcb m = Read(uint16_t(segment - 1));
    uint32_t room = m.size;  // the block and a free block after it
    if (m.kind == kMiddle) {
        Mcb next = Read(uint16_t(m.at + 1 + m.size));
        if (next.owner == 0) room += 1u + next.size;
    }
    if (paragraphs > room) {
        largest = uint16_t(room);
        return false;
    }
    // Done when shrinking too, so the released part joins the free block. Sizes 0x20 and 0x30 give
    // 0x51; resizing to 0x40 leaves 0x10 free.
    if (room > m.size) {  // take the free block after it in
        Mcb next = Read(uint16_t(m.at + 1 + m.size));
        m.kind = next.kind;
        m.size = uint16_t(room);
    }
    if (m.size > paragraphs) {
        Write({uint16_t(m.at + 1 + paragraphs), m.kind, 0, uint16_t(m.size - paragraphs - 1)});
        m.kind = kMiddle;
        m.size = paragraphs;
    }
    Write(m);
    return true;
}

}  // namespace dosrun

// CRC-32 as Ethernet and zlib have it (reflected polynomial EDB88320H,
// register FFFFFFFFH at the start and inverted at the end): the check of
// our board-side program's header and stage 2, of every frame of its line
// protocol, and of the BIOS area the board reads back. "123456789" gives
// CBF43926H.
#pragma once

#include <cstddef>
#include <cstdint>

// Carries a running CRC on over `size` more bytes. Start with
// kCrc32Start, finish with crc32_final.
constexpr uint32_t kCrc32Start = 0xFFFFFFFFu;
uint32_t crc32_update(uint32_t reg, const void* bytes, size_t size);
inline uint32_t crc32_final(uint32_t reg) { return reg ^ 0xFFFFFFFFu; }

// The CRC-32 of `size` bytes.
inline uint32_t crc32_of(const void* bytes, size_t size) { return crc32_final(crc32_update(kCrc32Start, bytes, size)); }

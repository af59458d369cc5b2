// CRC-16 with polynomial 1021H, initial value 0, no reflection and no final
// XOR: the check value of YMODEM's 128-byte blocks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace boardsim {

uint16_t Crc16Xmodem(const uint8_t* data, size_t size);

}  // namespace boardsim

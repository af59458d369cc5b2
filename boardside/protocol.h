// The line protocol of TVFLASH.BIN and the header of TVFLASH.BIN and
// TVRESET.BIN (docs/board-side-protocol.md): frame types, sizes, codes and
// the CRC-32. Constants and constexpr code only, so that the board's
// 16-bit build, the header tool and the tests read the same numbers.
#pragma once

#include <stdint.h>

namespace boardside {

// ---- The file header (offsets) ---------------------------------------------
enum : uint16_t {
    HeaderSize = 32,         // stage-1 code starts here
    HeaderMagicAt = 2,       // 8 bytes: "TVFLASH" or "TVRESET", then 1AH
    HeaderVersionAt = 10,    // 1 byte
    ProtocolVersionAt = 11,  // 1 byte
    ProgramVersionAt = 12,   // major, minor
    Stage1LengthAt = 14,     // 2 bytes: L1
    Stage2LengthAt = 16,     // 4 bytes: L2
    Stage2CrcAt = 20,        // CRC-32 of stage 2
    HeaderCrcAt = 24,        // CRC-32 of header bytes 0..23
    MaxStage1Length = 2048,
};
enum : uint32_t { MaxStage2Length = 60 * 1024ul };
enum : uint8_t { HeaderVersion = 1, ProtocolVersion = 1 };

// ---- Frames ----------------------------------------------------------------
// SOH, type, length (2 bytes), payload, CRC-32 of type, length and payload.
enum : uint8_t { FrameStart = 0x01 };
enum : uint16_t {
    MaxPayload = 1028,
    FrameOverhead = 8,     // SOH, type, length, CRC
    StagePartMax = 1024,   // data bytes of a P frame
    BlockSize = 1024,      // data bytes of a B frame
};

enum FrameType : uint8_t {
    HelloFrame = 'H',
    StackRefusedFrame = 'Q',
    SpeedFrame = 'S',
    ConfirmFrame = 'C',
    StagePartFrame = 'P',
    AckFrame = 'A',
    NakFrame = 'N',
    RunFrame = 'R',
    IdentFrame = 'I',
    EraseFrame = 'E',
    SectorErasedFrame = 'e',
    BlockFrame = 'B',
    DigestFrame = 'D',
    ExitFrame = 'X',
    FailureFrame = 'F',
};

enum : uint8_t { HelloAfterFailedSpeed = 0x01 };  // hello flags
enum : uint8_t { StackInsideProgram = 1 };        // Q's reason
// I's status.
enum IdentStatus : uint8_t { FlashReady = 0, NotTorvane = 1, FlashNotSupported = 2 };
// F's code.
enum FailureCode : uint8_t { EraseFailed = 1, ByteNotProgrammed = 2, FlashNotAnswering = 3 };

// The BIOS area.
enum : uint32_t {
    BiosAreaBase = 0x1C0000,
    BiosAreaSize = 0x40000,
};
enum : uint8_t { BiosFirstSector = 0x1C, BiosSectors = 4 };

// ---- CRC-32 (IEEE 802.3, reflected EDB88320H, FFFFFFFFH in and out) ------------
constexpr uint32_t CrcPolynomial = 0xEDB88320;
constexpr uint32_t Crc32Step(uint32_t crc, uint8_t byte) {
    crc ^= byte;
    for (int bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ (crc & 1 ? CrcPolynomial : 0);
    return crc;
}
constexpr uint32_t Crc32(const uint8_t* bytes, uint32_t length) {
    uint32_t crc = 0xFFFFFFFF;
    for (uint32_t i = 0; i < length; i++) crc = Crc32Step(crc, bytes[i]);
    return ~crc;
}

}  // namespace boardside

// The line protocol of TVFLASH.BIN and the header of TVFLASH.BIN and
// TVRESET.BIN (docs/board-side-protocol.md): frame types, sizes, codes and
// the CRC-32. Constants and constexpr code only, so that the board's
// 16-bit build, the header tool, romsend and the tests read the same
// numbers.
#pragma once

#include <stdint.h>

namespace boardside {

// ---- The file header (offsets) ---------------------------------------------
enum : uint16_t {
    HeaderSize = 32,         // stage-1 code starts here
    HeaderMagicAt = 2,       // 8 bytes: FlashMagic or ResetMagic
    HeaderMagicLength = 8,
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
// The magics, 1AH the last of their HeaderMagicLength bytes.
constexpr char FlashMagic[] = "TVFLASH\x1A";
constexpr char ResetMagic[] = "TVRESET\x1A";

// ---- Frames ----------------------------------------------------------------
// SOH, type, length (2 bytes), payload, CRC-32 of type, length and payload.
enum : uint8_t { FrameStart = 0x01 };
enum : uint16_t {
    MaxPayload = 1028,
    FrameOverhead = 8,     // SOH, type, length, CRC
    StagePartMax = 1024,   // data bytes of a P frame
    BlockUnit = 64,        // a B frame's offset and length are multiples of it
    BlockMax = 1024,       // data bytes of a B frame, at most
    BlockAckLength = 10,   // A to a B: offset (4), length (2), next (4)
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
enum : uint16_t { BiosUnits = uint16_t(BiosAreaSize / uint32_t(BlockUnit)) };  // 4096

// ---- CRC-32 (IEEE 802.3, reflected EDB88320H, FFFFFFFFH in and out) ------------
// The hosts' CRC: romsend's (every frame, the header, the 256 KB digest),
// the header tool's and the tests'. The board builds its own table at its
// start (stage1_line.S). "123456789" gives CBF43926H.
constexpr uint32_t CrcPolynomial = 0xEDB88320;
// Entry i: the register after byte i went through eight steps of the
// polynomial; built by the compiler.
struct Crc32Table {
    uint32_t entry[256];
};
constexpr Crc32Table MakeCrc32Table() {
    Crc32Table table{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t crc = i;
        for (int bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ (crc & 1 ? CrcPolynomial : 0);
        table.entry[i] = crc;
    }
    return table;
}
inline constexpr Crc32Table Crc32Entries = MakeCrc32Table();
constexpr uint32_t Crc32(const uint8_t* bytes, uint32_t length) {
    uint32_t crc = 0xFFFFFFFF;
    for (uint32_t i = 0; i < length; i++) crc = Crc32Entries.entry[uint8_t(crc ^ bytes[i])] ^ (crc >> 8);
    return ~crc;
}

}  // namespace boardside

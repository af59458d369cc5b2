/*
 * Builds program images in memory: patterned body first, then header fields, then checksums, since
 * each CRC-32 needs its bytes final.
 */
#include "our_programs.h"

#include <cstring>

#include "frames.h"
#include "protocol.h"

using namespace boardside;

Bytes our_program(const char* magic, size_t stage1, size_t stage2, uint8_t minor) {
    Bytes b(stage1 + stage2);
    // Starts past the header, so header bytes not set below stay zero.
    for (size_t i = HeaderSize; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + 5);
    b[0] = 0xEB;  // jmp short over the header
    // The displacement counts from the end of this two-byte jump, landing at HeaderSize.
    b[1] = HeaderSize - 2;
    memcpy(b.data() + HeaderMagicAt, magic, HeaderMagicLength - 1);
    b[HeaderMagicAt + HeaderMagicLength - 1] = 0x1A;
    b[HeaderVersionAt] = HeaderVersion;
    b[ProtocolVersionAt] = ProtocolVersion;
    b[ProgramVersionAt] = 0;
    b[ProgramVersionAt + 1] = minor;
    put_le16(b.data() + Stage1LengthAt, static_cast<uint32_t>(stage1));
    put_le32(b.data() + Stage2LengthAt, static_cast<uint32_t>(stage2));
    put_le32(b.data() + Stage2CrcAt, stage2 > 0 ? Crc32(b.data() + stage1, static_cast<uint32_t>(stage2)) : 0);
    reseal_header(b);
    return b;
}

// Covers only the bytes before HeaderCrcAt, so the stored CRC never feeds itself.
void reseal_header(Bytes& file) { put_le32(file.data() + HeaderCrcAt, Crc32(file.data(), HeaderCrcAt)); }

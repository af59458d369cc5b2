/*
 * Recognises our board-side programs by their magic and checks a header before its fields are
 * believed. The checks run from the outside in: enough bytes, the header's CRC, versions, stage
 * lengths, the file's length, and for a flash program the CRC of stage 2. Each step relies on the
 * ones before it, so their order matters. The first failure writes its reason into the caller's
 * text and ends the check.
 */
#include "program_header.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

using namespace boardside;

namespace {

uint32_t le16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }
// Each byte is widened before the shift: a top byte of 0x80 or more shifted by 24 as an int would
// reach the sign bit.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Writes what is wrong into the caller's text.
struct Reason {
    char* text;
    size_t size;
    // The format is argument 2 because the implicit this counts as argument 1.
    ProgramKind operator()(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// Returning BadHeader lets each check report and leave in one statement, return bad(...).
ProgramKind Reason::operator()(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(text, size, format, args);
    va_end(args);
    return ProgramKind::BadHeader;
}

}  // namespace

ProgramKind program_magic(const uint8_t* bytes, size_t size) {
    // Too few bytes to hold the magic means Other, not a damaged header, and keeps memcmp inside
    // the buffer.
    if (size < HeaderMagicAt + HeaderMagicLength) return ProgramKind::Other;
    if (memcmp(bytes + HeaderMagicAt, FlashMagic, HeaderMagicLength) == 0) return ProgramKind::Flash;
    if (memcmp(bytes + HeaderMagicAt, ResetMagic, HeaderMagicLength) == 0) return ProgramKind::Reset;
    return ProgramKind::Other;
}

// The caller's header is written only on success. For a reset program the first HeaderSize bytes
// are enough; a flash program needs the whole file in bytes.
ProgramKind read_program_header(const uint8_t* bytes, size_t size, int64_t file_length, ProgramHeader* header,
                                char* reason, size_t reason_size) {
    const ProgramKind kind = program_magic(bytes, size);
    if (kind == ProgramKind::Other) return kind;
    Reason bad{reason, reason_size};
    if (size < HeaderSize || file_length < HeaderSize)
        return bad("is cut short: the file holds %lld bytes, fewer than the header's 32",
                   static_cast<long long>(file_length));
    // The sum covers the bytes before the CRC field, not the field itself.
    const uint32_t header_crc = Crc32(bytes, HeaderCrcAt);
    if (header_crc != le32(bytes + HeaderCrcAt))
        return bad("has a wrong CRC-32 (%08X where its bytes give %08X)",
                   static_cast<unsigned>(le32(bytes + HeaderCrcAt)), static_cast<unsigned>(header_crc));
    ProgramHeader h;
    h.header_version = bytes[HeaderVersionAt];
    h.protocol_version = bytes[ProtocolVersionAt];
    h.major = bytes[ProgramVersionAt];
    h.minor = bytes[ProgramVersionAt + 1];
    h.stage1_length = le16(bytes + Stage1LengthAt);
    h.stage2_length = le32(bytes + Stage2LengthAt);
    h.stage2_crc = le32(bytes + Stage2CrcAt);
    // The versions this romsend speaks: the ones protocol.h describes.
    if (h.header_version != HeaderVersion)
        return bad("is of version %u; this romsend knows version %u", h.header_version,
                   static_cast<unsigned>(HeaderVersion));
    if (h.protocol_version != ProtocolVersion)
        return bad("asks for line protocol %u; this romsend speaks protocol %u", h.protocol_version,
                   static_cast<unsigned>(ProtocolVersion));
    // Stage 1 counts the header as part of itself, so it cannot be shorter than HeaderSize.
    if (h.stage1_length < HeaderSize || h.stage1_length > MaxStage1Length)
        return bad("gives a first stage of %u bytes (from 32 to 2048)", static_cast<unsigned>(h.stage1_length));
    if (h.stage2_length > MaxStage2Length)
        return bad("gives a second stage of %u bytes (at most 61,440)", static_cast<unsigned>(h.stage2_length));
    if (kind == ProgramKind::Reset && h.stage2_length != 0)
        return bad("gives the reset program a second stage (%u bytes)", static_cast<unsigned>(h.stage2_length));
    // The two stages must fill the file exactly: 512 + 4000 needs a file of 4512 bytes, and one
    // byte more or less is refused.
    const int64_t expected = static_cast<int64_t>(h.stage1_length) + h.stage2_length;
    if (file_length != expected)
        return bad("gives %u + %u = %lld bytes, but the file holds %lld", static_cast<unsigned>(h.stage1_length),
                   static_cast<unsigned>(h.stage2_length), static_cast<long long>(expected),
                   static_cast<long long>(file_length));
    if (kind == ProgramKind::Flash) {
        if (static_cast<int64_t>(size) < file_length) return bad("could not be checked: the file was not read whole");
        // Stage 2 starts right after stage 1. The length checks above keep this range inside the
        // bytes that were read.
        const uint32_t crc = Crc32(bytes + h.stage1_length, h.stage2_length);
        if (crc != h.stage2_crc)
            return bad("gives stage 2 the CRC-32 %08X, but its bytes give %08X", static_cast<unsigned>(h.stage2_crc),
                       static_cast<unsigned>(crc));
    }
    *header = h;
    return kind;
}

#include "program_header.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "crc32.h"

namespace {

constexpr uint8_t kFlashMagic[8] = {'T', 'V', 'F', 'L', 'A', 'S', 'H', 0x1A};
constexpr uint8_t kResetMagic[8] = {'T', 'V', 'R', 'E', 'S', 'E', 'T', 0x1A};
// The versions this romsend speaks.
constexpr uint8_t kHeaderVersion = 1;
constexpr uint8_t kProtocolVersion = 1;

uint32_t le16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Writes what is wrong into the caller's text.
struct Reason {
    char* text;
    size_t size;
    ProgramKind operator()(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

ProgramKind Reason::operator()(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(text, size, format, args);
    va_end(args);
    return ProgramKind::BadHeader;
}

}  // namespace

ProgramKind program_magic(const uint8_t* bytes, size_t size) {
    if (size < 10) return ProgramKind::Other;
    if (memcmp(bytes + 2, kFlashMagic, sizeof kFlashMagic) == 0) return ProgramKind::Flash;
    if (memcmp(bytes + 2, kResetMagic, sizeof kResetMagic) == 0) return ProgramKind::Reset;
    return ProgramKind::Other;
}

ProgramKind read_program_header(const uint8_t* bytes, size_t size, int64_t file_length, ProgramHeader* header,
                                char* reason, size_t reason_size) {
    const ProgramKind kind = program_magic(bytes, size);
    if (kind == ProgramKind::Other) return kind;
    Reason bad{reason, reason_size};
    if (size < kProgramHeaderSize || file_length < static_cast<int64_t>(kProgramHeaderSize))
        return bad("is cut short: the file holds %lld bytes, fewer than the header's 32",
                   static_cast<long long>(file_length));
    if (crc32_of(bytes, 24) != le32(bytes + 24))
        return bad("has a wrong CRC-32 (%08X where its bytes give %08X)", static_cast<unsigned>(le32(bytes + 24)),
                   static_cast<unsigned>(crc32_of(bytes, 24)));
    ProgramHeader h;
    h.header_version = bytes[10];
    h.protocol_version = bytes[11];
    h.major = bytes[12];
    h.minor = bytes[13];
    h.stage1_length = le16(bytes + 14);
    h.stage2_length = le32(bytes + 16);
    h.stage2_crc = le32(bytes + 20);
    if (h.header_version != kHeaderVersion)
        return bad("is of version %u; this romsend knows version %u", h.header_version, kHeaderVersion);
    if (h.protocol_version != kProtocolVersion)
        return bad("asks for line protocol %u; this romsend speaks protocol %u", h.protocol_version,
                   kProtocolVersion);
    if (h.stage1_length < kProgramHeaderSize || h.stage1_length > kStage1Max)
        return bad("gives a first stage of %u bytes (from 32 to 2048)", static_cast<unsigned>(h.stage1_length));
    if (h.stage2_length > kStage2Max)
        return bad("gives a second stage of %u bytes (at most 61,440)", static_cast<unsigned>(h.stage2_length));
    if (kind == ProgramKind::Reset && h.stage2_length != 0)
        return bad("gives the reset program a second stage (%u bytes)", static_cast<unsigned>(h.stage2_length));
    const int64_t expected = static_cast<int64_t>(h.stage1_length) + h.stage2_length;
    if (file_length != expected)
        return bad("gives %u + %u = %lld bytes, but the file holds %lld", static_cast<unsigned>(h.stage1_length),
                   static_cast<unsigned>(h.stage2_length), static_cast<long long>(expected),
                   static_cast<long long>(file_length));
    if (kind == ProgramKind::Flash) {
        if (static_cast<int64_t>(size) < file_length) return bad("could not be checked: the file was not read whole");
        const uint32_t crc = crc32_of(bytes + h.stage1_length, h.stage2_length);
        if (crc != h.stage2_crc)
            return bad("gives stage 2 the CRC-32 %08X, but its bytes give %08X", static_cast<unsigned>(h.stage2_crc),
                       static_cast<unsigned>(crc));
    }
    *header = h;
    return kind;
}

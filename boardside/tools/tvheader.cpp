// Fills in the two CRC-32s of a TVFLASH.BIN or TVRESET.BIN header after
// the link (docs/board-side-protocol.md): the stage-2 CRC over the file's
// bytes L1 .. L1 + L2 - 1, then the header CRC over bytes 0..23. Checks
// the jump, the magic and that the file is L1 + L2 bytes long.
//   tvheader FILE
#include <cstdio>
#include <cstring>
#include <vector>

#include "protocol.h"

using namespace boardside;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tvheader FILE\n");
        return 2;
    }
    std::FILE* file = std::fopen(argv[1], "r+b");
    if (!file) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<uint8_t> bytes;
    int c;
    while ((c = std::fgetc(file)) != EOF) bytes.push_back(uint8_t(c));
    auto word = [&](size_t at) { return uint32_t(bytes[at] | bytes[at + 1] << 8); };
    if (bytes.size() < HeaderSize || bytes[0] != 0xEB || bytes[1] != 0x1E ||
        (std::memcmp(&bytes[HeaderMagicAt], FlashMagic, HeaderMagicLength) != 0 &&
         std::memcmp(&bytes[HeaderMagicAt], ResetMagic, HeaderMagicLength) != 0)) {
        std::fprintf(stderr, "tvheader: %s: no TVFLASH or TVRESET header\n", argv[1]);
        return 1;
    }
    uint32_t l1 = word(Stage1LengthAt);
    uint32_t l2 = word(Stage2LengthAt) | word(Stage2LengthAt + 2) << 16;
    if (bytes.size() != l1 + l2) {
        std::fprintf(stderr, "tvheader: %s: %zu bytes, the header says L1 %u + L2 %u\n", argv[1], bytes.size(),
                     unsigned(l1), unsigned(l2));
        return 1;
    }
    auto put = [&](size_t at, uint32_t value) {
        for (int k = 0; k < 4; k++) bytes[at + k] = uint8_t(value >> (8 * k));
    };
    put(Stage2CrcAt, Crc32(bytes.data() + l1, l2));
    put(HeaderCrcAt, Crc32(bytes.data(), HeaderCrcAt));
    std::rewind(file);
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !written) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}

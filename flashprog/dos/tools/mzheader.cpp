// Puts an MZ header without relocations in front of the linked image of
// FLASHPRO.EXE and checks the segment limits.
//   mzheader IMAGE OUT DATA_PARAGRAPH DATA_BYTES BSS_END STACK_TOP
// IMAGE is the code segment, padded to a paragraph, followed by the
// initialised data; DATA_PARAGRAPH is the data segment's paragraph within
// it; DATA_BYTES the initialised data's size; BSS_END and STACK_TOP are
// offsets in the data segment. DOS loads the image after the PSP, sets CS:IP
// to the image's start and SS:SP to DATA_PARAGRAPH:STACK_TOP, and gives the
// program the memory up to the end of the 64 KB data segment.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

int Fail(const char* message) {
    std::fprintf(stderr, "mzheader: %s\n", message);
    return 1;
}

void Put16(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    out[at] = uint8_t(value);
    out[at + 1] = uint8_t(value >> 8);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) return Fail("usage: mzheader IMAGE OUT DATA_PARAGRAPH DATA_BYTES BSS_END STACK_TOP");
    const uint32_t dataParagraph = uint32_t(std::strtoul(argv[3], nullptr, 0));
    const uint32_t dataBytes = uint32_t(std::strtoul(argv[4], nullptr, 0));
    const uint32_t bssEnd = uint32_t(std::strtoul(argv[5], nullptr, 0));
    const uint32_t stackTop = uint32_t(std::strtoul(argv[6], nullptr, 0));

    std::FILE* in = std::fopen(argv[1], "rb");
    if (!in) return Fail("cannot open the image");
    std::vector<uint8_t> image;
    for (int c; (c = std::fgetc(in)) != EOF;) image.push_back(uint8_t(c));
    std::fclose(in);

    if (dataParagraph > 0x1000) return Fail("code segment overflow: the code exceeds 64 KB");
    if (bssEnd > stackTop || stackTop > 0xFFFE || dataBytes > bssEnd)
        return Fail("data segment overflow: data, BSS and stack exceed 64 KB");
    if (image.size() > size_t(dataParagraph) * 16 + dataBytes) return Fail("the image is longer than code and data");
    image.resize(size_t(dataParagraph) * 16 + dataBytes, 0);

    const uint32_t headerBytes = 32;
    const uint32_t fileBytes = headerBytes + uint32_t(image.size());
    // Paragraphs the program needs beyond the loaded image: the rest of
    // the data segment (BSS and stack) up to its 64 KB end.
    const uint32_t loadEnd = uint32_t(image.size());
    const uint32_t segmentEnd = dataParagraph * 16 + 0x10000;
    const uint32_t extraParagraphs = (segmentEnd - loadEnd + 15) / 16;

    std::vector<uint8_t> header(headerBytes, 0);
    header[0] = 'M';
    header[1] = 'Z';
    Put16(header, 2, fileBytes % 512);             // bytes in the last page
    Put16(header, 4, (fileBytes + 511) / 512);     // pages of 512 bytes
    Put16(header, 6, 0);                           // relocations
    Put16(header, 8, headerBytes / 16);            // header paragraphs
    Put16(header, 10, extraParagraphs);            // minimum extra paragraphs
    Put16(header, 12, extraParagraphs);            // maximum: no more than that
    Put16(header, 14, dataParagraph);              // SS, relative to the load segment
    Put16(header, 16, stackTop);                   // SP
    Put16(header, 18, 0);                          // checksum (unused)
    Put16(header, 20, 0);                          // IP
    Put16(header, 22, 0);                          // CS, relative
    Put16(header, 24, 0x1C);                       // relocation table offset
    Put16(header, 26, 0);                          // overlay number

    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out) return Fail("cannot create the output");
    bool ok = std::fwrite(header.data(), 1, header.size(), out) == header.size() &&
              std::fwrite(image.data(), 1, image.size(), out) == image.size();
    ok = std::fclose(out) == 0 && ok;
    if (!ok) return Fail("cannot write the output");
    return 0;
}

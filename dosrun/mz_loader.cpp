/*
 * Turns the bytes of an MZ file into a program ready to run in the emulated PC. The header is
 * checked first, before memory or registers change. Then the environment and program blocks are
 * allocated, the environment and PSP written, the image copied and relocated, and the registers
 * set last. The PSP's segment ties these together: it owns both blocks, and the image starts 0x10
 * paragraphs above it.
 */
#include "mz_loader.h"

#include <cstring>

namespace dosrun {
namespace {

using emulator::Reg;
using emulator::Seg;

// Reads two bytes without a bounds check; the caller's size checks must cover at + 1.
uint16_t Le16(const std::vector<uint8_t>& f, size_t at) { return uint16_t(f[at] | (f[at + 1] << 8)); }

constexpr uint16_t kEnvironmentParagraphs = 0x10;

// The environment: no variables, then the count 1 and the program's path.
void WriteEnvironment(DosPc& pc, uint16_t segment, const std::string& dosName) {
    uint32_t a = uint32_t(segment) << 4;
    // The two zeros stand for an empty variable list and its end, which puts the count at offset 2
    // and the path at 4.
    pc.SetByte(a, 0);
    pc.SetByte(a + 1, 0);
    pc.SetWord(a + 2, 1);
    std::string path = "C:\\" + dosName;
    for (size_t i = 0; i < path.size() && i < kEnvironmentParagraphs * 16 - 5; i++) pc.SetByte(a + 4 + uint32_t(i), uint8_t(path[i]));
    pc.SetByte(a + 4 + uint32_t(path.size()), 0);
}

void WritePsp(DosPc& pc, uint16_t psp, uint16_t end, uint16_t environment, const std::vector<std::string>& args) {
    uint32_t a = uint32_t(psp) << 4;
    // Fields not written below rely on this clearing, among them the drive bytes of the two FCBs.
    for (uint32_t i = 0; i < 256; i++) pc.SetByte(a + i, 0);
    // Stored low byte first, so memory holds CD 20.
    pc.SetWord(a + 0x00, 0x20CD);  // INT 20h
    pc.SetWord(a + 0x02, end);     // first paragraph beyond the program's memory
    for (uint32_t v = 0; v < 3; v++) {  // the program's INT 22h, 23h, 24h vectors as they were
        pc.SetWord(a + 0x0A + 4 * v, pc.Word((0x22 + v) * 4));
        pc.SetWord(a + 0x0C + 4 * v, pc.Word((0x22 + v) * 4 + 2));
    }
    pc.SetWord(a + 0x16, psp);  // its own parent: the first program
    // One byte per handle; 0xFF marks a closed one, so the program starts with five open.
    const uint8_t handles[20] = {1, 1, 1, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (uint32_t i = 0; i < 20; i++) pc.SetByte(a + 0x18 + i, handles[i]);
    pc.SetWord(a + 0x2C, environment);
    // The handle table's size, then a far pointer to it at psp:0018, the bytes filled in above.
    pc.SetWord(a + 0x32, 20);
    pc.SetWord(a + 0x34, 0x18);
    pc.SetWord(a + 0x36, psp);
    pc.SetByte(a + 0x50, 0xCD), pc.SetByte(a + 0x51, 0x21), pc.SetByte(a + 0x52, 0xCB);  // INT 21h; RETF
    // The two default FCBs get blank 11-character names after their drive byte.
    for (uint32_t f : {0x5Cu, 0x6Cu})
        for (uint32_t i = 1; i < 12; i++) pc.SetByte(a + f + i, ' ');
    // The command tail as COMMAND.COM passes it: a blank before each argument, then CR.
    std::string tail;
    for (const std::string& arg : args) tail += " " + arg;
    // With 126 characters from 0x81 on, the CR lands on 0xFF, the PSP's last byte. The arguments
    // "a" and "bc" give " a bc", count 5, and the CR at 0x86.
    if (tail.size() > 126) tail.resize(126);
    pc.SetByte(a + 0x80, uint8_t(tail.size()));
    for (size_t i = 0; i < tail.size(); i++) pc.SetByte(a + 0x81 + uint32_t(i), uint8_t(tail[i]));
    pc.SetByte(a + 0x81 + uint32_t(tail.size()), 0x0D);
}

}  // namespace

bool LoadProgram(const std::vector<uint8_t>& file, const std::string& dosName, const std::vector<std::string>& args,
                 DosPc& pc, MemoryBlocks& blocks, emulator::Cpu& cpu, LoadedProgram& loaded, std::string& error) {
    // The length check comes first, so the signature and the header words read below lie inside
    // the file.
    if (file.size() < 0x1C || !((file[0] == 'M' && file[1] == 'Z') || (file[0] == 'Z' && file[1] == 'M'))) {
        error = "not an MZ program";
        return false;
    }
    const uint16_t lastPage = Le16(file, 2), pages = Le16(file, 4), relocations = Le16(file, 6);
    const uint16_t headerParagraphs = Le16(file, 8), minAlloc = Le16(file, 0x0A), maxAlloc = Le16(file, 0x0C);
    const uint16_t ss = Le16(file, 0x0E), sp = Le16(file, 0x10), ip = Le16(file, 0x14), cs = Le16(file, 0x16);
    const uint16_t relocationTable = Le16(file, 0x18);
    // The page count includes the last, partly used page, where 0 means full. Three pages with
    // 0x50 bytes in the last give 2 * 512 + 80 = 1104.
    const size_t fileEnd = pages == 0 ? 0 : size_t(pages - 1) * 512 + (lastPage ? lastPage : 512);
    const size_t imageStart = size_t(headerParagraphs) * 16;
    // Keeps the image size from going below zero, and the image copy and relocation table reads
    // within the file.
    if (fileEnd > file.size() || imageStart > fileEnd || relocationTable + size_t(relocations) * 4 > file.size()) {
        error = "the MZ header does not match the file";
        return false;
    }
    const size_t imageSize = fileEnd - imageStart;
    const uint32_t imageParagraphs = uint32_t((imageSize + 15) / 16);

    uint16_t largest;
    // The PSP's segment is not known yet, so a nonzero owner keeps this block from being taken as
    // free by the calls below.
    uint16_t environment = blocks.Allocate(kEnvironmentParagraphs, 0xFFFF, largest);
    // The 0x10 is the PSP's 256 bytes. The sums are 32 bits wide because a maxAlloc of 0xFFFF
    // would overflow 16.
    const uint32_t needed = 0x10 + imageParagraphs + minAlloc;
    uint32_t wanted = 0x10 + imageParagraphs + maxAlloc;
    // The arena is smaller than 0xA000 paragraphs, so this request cannot succeed and changes no
    // owner.
    blocks.Allocate(0xFFFF, 0, largest);  // only asks for the largest block
    if (wanted > largest) wanted = largest;
    if (!environment || needed > wanted) {
        error = "not enough memory for the program";
        return false;
    }
    // The owner is the block's own segment, known only afterwards. Until it is stored below, the
    // block still reads as free, so no other allocation may come between.
    const uint16_t psp = blocks.Allocate(uint16_t(wanted), 0, largest);
    // The blocks belong to the program.
    pc.SetWord((uint32_t(psp - 1) << 4) + 1, psp);
    pc.SetWord((uint32_t(environment - 1) << 4) + 1, psp);
    WriteEnvironment(pc, environment, dosName);
    WritePsp(pc, psp, uint16_t(psp + wanted), environment, args);

    const uint16_t loadSegment = uint16_t(psp + 0x10);
    const uint32_t base = uint32_t(loadSegment) << 4;
    for (size_t i = 0; i < imageSize; i++) pc.SetByte(base + uint32_t(i), file[imageStart + i]);
    // The image must already be in place, since each entry adds the load segment to a word in it.
    // With loadSegment 0x1234, entry 0010:0005 points at 0x12445, and a 0x0020 there becomes
    // 0x1254.
    for (uint16_t r = 0; r < relocations; r++) {
        uint16_t offset = Le16(file, relocationTable + 4u * r), segment = Le16(file, relocationTable + 4u * r + 2);
        uint32_t at = (uint32_t(uint16_t(loadSegment + segment)) << 4) + offset;
        pc.SetWord(at, uint16_t(pc.Word(at) + loadSegment));
    }

    // Clears ESP as well, so the header's SP has to be set after this loop.
    for (int r = 0; r < 8; r++) cpu.Set(Reg(r), 0);
    cpu.LoadSegment(Seg::Ds, psp);
    cpu.LoadSegment(Seg::Es, psp);
    cpu.LoadSegment(Seg::Fs, 0);
    cpu.LoadSegment(Seg::Gs, 0);
    // SS and CS in the header are relative to the load segment, like the relocated words.
    cpu.LoadSegment(Seg::Ss, uint16_t(loadSegment + ss));
    cpu.Set(Reg::Esp, sp);
    cpu.LoadSegment(Seg::Cs, uint16_t(loadSegment + cs));
    cpu.SetEip(ip);
    cpu.SetFlags(emulator::InterruptFlag);
    loaded.psp = psp;
    return true;
}

}  // namespace dosrun

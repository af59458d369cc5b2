// The extension ROM menu on arbitrary ROM files: a block is set up (size,
// start and earlier images taken from the input), then the file made of
// the rest of the input is added twice. Checks: ValidateRomImage accepts
// exactly the images that carry 55H AAH, a length field equal to the file's
// size and a byte sum of 0; an accepted image is placed on the 2 KB grid,
// wholly inside the block and ending before its last byte, over bytes that
// were all FFH, at the lowest such step; the buffer changes nowhere else;
// "No Room To Store This Image" only when no step had room.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "buffers.h"
#include "flashprog_console.h"
#include "host/host_board.h"
#include "menus/menus.h"

bool ValidateRomImage(uint32_t length);

namespace {

void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

std::vector<uint8_t> ValidRom(unsigned blocks) {
    std::vector<uint8_t> rom(blocks * 512, 0);
    rom[0] = 0x55;
    rom[1] = 0xAA;
    rom[2] = uint8_t(blocks);
    rom[3] = 0xCB;
    uint8_t sum = 0;
    for (uint8_t b : rom) sum = uint8_t(sum + b);
    rom.back() = uint8_t(-sum);
    return rom;
}

void WriteFile(const char* name, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(name, "wb");
    if (!f) Fail("cannot write the ROM file");
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

bool Valid(const std::vector<uint8_t>& file) {
    if (file.size() < 3 || file[0] != 0x55 || file[1] != 0xAA || file[2] * 512u != file.size()) return false;
    uint8_t sum = 0;
    for (uint8_t b : file) sum = uint8_t(sum + b);
    return sum == 0;
}

std::vector<uint8_t> snapshot;  // the image buffer as the file name is asked for

const uint8_t* Image() { return HostBufferMemory(ImageBufferName); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The ROM files live in a folder of their own under TMPDIR.
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/torvane-fuzz-rom-XXXXXX";
    if (!mkdtemp(dir.data()) || chdir(dir.c_str()) != 0) Fail("no working folder");
    static std::string folder = dir;
    std::atexit([] {
        for (const char* name : {"small.rom", "fuzz.rom"}) unlink((folder + "/" + name).c_str());
        rmdir(folder.c_str());
    });
    fuzzconsole::StartBoard();
    std::vector<uint8_t> rom = ValidRom(4);
    WriteFile("small.rom", rom.data(), rom.size());
    fuzzconsole::beforeLine = [](const std::string& out) {
        if (out.size() >= 19 && out.compare(out.size() - 19, 19, "such as VIDEO.ROM: ") == 0)
            snapshot.assign(Image(), Image() + ImageBufferSize);
    };
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    static const unsigned kSizes[] = {2, 4, 8, 16, 32, 64, 128, 256, 0, 1, 3, 300};
    unsigned sizeK = kSizes[data[0] % 12];
    unsigned earlier = (data[0] / 12) % 4;  // small images added first
    uint32_t start = uint32_t(data[1]) << 12;
    std::vector<uint8_t> file(data + 3, data + size);
    // The third byte shapes the file, so that valid images and near misses
    // come often: bit 3 pads it to 2 KB .. 32 KB (the high bits), bit 0
    // writes the signature and the length field, bit 2 balances the sum.
    uint8_t shape = data[2];
    if (shape & 8) file.resize(size_t((shape >> 4) + 1) * 2048, 0);
    if ((shape & 1) && file.size() >= 3) {
        if (shape & 2) file.resize(file.size() / 512 * 512);
        if (file.size() >= 512) {
            file[0] = 0x55;
            file[1] = 0xAA;
            file[2] = uint8_t(file.size() / 512);
        }
    }
    if ((shape & 4) && !file.empty()) {
        uint8_t sum = 0;
        for (uint8_t b : file) sum = uint8_t(sum + b);
        file.back() = uint8_t(file.back() - sum);
    }
    if (file.size() > 0xFFFF) file.resize(0xFFFF);  // one read takes at most 65,535 bytes
    WriteFile("fuzz.rom", file.data(), file.size());

    // ValidateRomImage on the staging content as a read leaves it.
    uint8_t* staging = HostBufferMemory(StagingBufferName);
    std::memset(staging, 0xFF, StagingBufferSize);
    if (!file.empty()) std::memcpy(staging, file.data(), file.size());
    if (ValidateRomImage(uint32_t(file.size())) != Valid(file)) Fail("ValidateRomImage disagrees");
    fuzzconsole::TakeOutput();

    char setup[64];
    std::snprintf(setup, sizeof setup, "15\r%X\r%u\ry ", unsigned(start), sizeK);
    std::string keys = setup;
    for (unsigned i = 0; i < earlier; i++) keys += "2small.rom\r ";
    keys += "2fuzz.rom\r 2fuzz.rom\r Q";
    fuzzconsole::Script(keys);
    ExtensionRomMenu();
    std::string out = fuzzconsole::TakeOutput();

    // Each add: the buffer as it was when the name was asked, the outcome.
    // Only the last add can be checked against the snapshot; the others
    // are checked through the output.
    uint32_t blockBytes = sizeK > 256 ? 256 * 1024 : sizeK * 1024;
    size_t placed = out.rfind("Image Will be Placed at ");
    size_t lastAdd = out.rfind("2 - Add Extension ROM");
    if (lastAdd == std::string::npos) return 0;  // the block filled up before
    bool lastPlaced = placed != std::string::npos && placed > lastAdd;
    bool lastNoRoom = out.find("No Room To Store This Image", lastAdd) != std::string::npos;
    if ((lastPlaced || lastNoRoom) && !Valid(file)) Fail("an invalid image was placed or offered a place");
    if (Valid(file) && !lastPlaced && !lastNoRoom) Fail("a valid image was neither placed nor refused for room");
    if (snapshot.size() != ImageBufferSize) Fail("no snapshot");

    uint32_t length = uint32_t(file.size());
    int64_t lowest = -1;
    for (uint32_t o = 0; o + length < blockBytes; o += 0x800) {
        bool erased = o + length <= ImageBufferSize;
        for (uint32_t i = 0; erased && i < length; i++) erased = snapshot[o + i] == 0xFF;
        if (erased) {
            lowest = o;
            break;
        }
    }
    if (lastPlaced) {
        uint32_t at = uint32_t(std::strtoul(out.c_str() + placed + 24, nullptr, 16));
        if (at < start || (at - start) % 0x800 != 0) Fail("image off the 2 KB grid of the block");
        uint32_t offset = at - start;
        if (int64_t(offset) != lowest) Fail("image not at the lowest step with room");
        if (offset + length >= blockBytes) Fail("image reaches the block's last byte");
        if (length && std::memcmp(Image() + offset, file.data(), length) != 0) Fail("image bytes not laid as read");
        for (uint32_t i = 0; i < ImageBufferSize; i++)
            if ((i < offset || i >= offset + length) && Image()[i] != snapshot[i])
                Fail("buffer changed outside the image");
    } else {
        if (lastNoRoom && lowest >= 0) Fail("No Room although a step had room");
        if (std::memcmp(Image(), snapshot.data(), ImageBufferSize) != 0) Fail("buffer changed without a placement");
    }
    return 0;
}

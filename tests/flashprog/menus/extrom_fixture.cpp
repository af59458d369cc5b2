/*
 * Supplies both sides of an extension ROM menu test: the keys to type and the console text they
 * should produce, down to line ends and escape sequences. A test prepares flash and ROM files,
 * chains the key builders into one input string, and joins the text builders in the same order to
 * search for in the output. Run writes the flash image, starts the program in the temporary
 * directory and reads the image back into after. Key and text builders come in pairs, so a change
 * in a dialogue has to be made in both.
 */
#include "extrom_fixture.h"

#include <cstdio>

using namespace testsupport;

namespace extrom {

const char kClear[] = "\x1b[0m\x1b[2J\x1b[1;1H";
const char kKeyPrompt[] = "\x1b[25;1HPress Any Key to Continue";
const char kTitle[] = "\r\n        Torvane Integrated Development System AMD Flash Programmer\r\n";

// Four blocks give 2,048 bytes. Zero blocks give an empty image, returned before the header is
// written. balanceAt must lie inside the image, and above 2 to leave the header intact.
std::vector<uint8_t> MakeRom(uint8_t blocks, const std::vector<uint8_t>& code, uint8_t seed, size_t balanceAt,
                             uint8_t sumError) {
    std::vector<uint8_t> rom(size_t(blocks) * 512);
    for (size_t i = 0; i < rom.size(); i++) rom[i] = uint8_t(i * 13 + seed);
    if (rom.size() < 3) return rom;
    rom[0] = 0x55, rom[1] = 0xAA, rom[2] = blocks;
    // Code too long for the image is cut off at its end.
    for (size_t i = 0; i < code.size() && 3 + i < rom.size(); i++) rom[3 + i] = code[i];
    if (balanceAt == SIZE_MAX) balanceAt = rom.size() - 1;
    rom[balanceAt] = 0;
    uint8_t sum = 0;
    for (uint8_t b : rom) sum = uint8_t(sum + b);
    // The balance byte was zeroed before summing, so this is the negated sum of the others: a sum
    // of 34H gives CCH. A sumError of 1 makes it CDH, and the whole image then adds up to 1.
    rom[balanceAt] = uint8_t(0 - sum + sumError);
    return rom;
}

// digits is a minimum width: 2000H with 8 digits gives 00002000, and longer values are not cut to
// it.
std::string Hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, unsigned(value));
    return text;
}

void BoardRun::Place(uint32_t address, const std::vector<uint8_t>& bytes) {
    // at() throws when the bytes run past the end of the flash, instead of writing outside it.
    for (size_t i = 0; i < bytes.size(); i++) flash.at(address + i) = bytes[i];
}

void BoardRun::WriteRomFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    WriteFile(dir.File(name), bytes);
}

// Each run starts from flash, not from the result of the run before. options persists, so
// environment entries set earlier still apply.
RunResult BoardRun::Run(const std::string& keys, bool trace) {
    WriteFile(dir.File("flash.bin"), flash);
    options.cwd = dir.path();
    options.input = keys;
    options.env["TORVANE_FLASH_IMAGE"] = dir.File("flash.bin");
    if (trace) options.env["TORVANE_TRACE"] = dir.File("trace");
    RunResult r = testsupport::RunFlashprog(options);
    after = ReadFile(dir.File("flash.bin"));
    return r;
}

std::string BoardRun::Trace() const {
    std::vector<uint8_t> bytes = ReadFile(dir.File("trace"));
    return std::string(bytes.begin(), bytes.end());
}

std::string RomMenu(RomState state, bool torvane) {
    // The note carries the line end. Where a menu line already has its own, the note becomes a
    // separate line, blank on a Torvane.
    const std::string note = torvane ? "\r\n" : " (Requires Torvane Chip)\r\n";
    std::string lines;
    switch (state) {
    case RomState::Idle:
        lines = "        1 - Setup to Copy eXtension ROMs into Flash\r\n"
                "        C - Test by Calling Existing Extension ROM in Flash" + note;
        break;
    case RomState::SetUp:
        lines = "        2 - Add first eXtension ROM to RAM Flash Buffer\r\n" + note;
        break;
    case RomState::Adding:
        lines = "        2 - Continue Adding eXtension ROMs to RAM Flash Buffer\r\n"
                "        3 - Transfer eXtension ROMs to Physical Flash" + note + note;
        break;
    case RomState::Full:
        lines = "        3 - Transfer eXtension ROMs to Physical Flash" + note + note;
        break;
    }
    return std::string(kClear) + kTitle + "                              Flash Extension ROMS Menu\r\n" +
           "\r\n\n Enter Selection\r\n\n" + lines + "        Q - GOTO Main Menu\r\n";
}

// An empty argument becomes a bare Enter, which takes the default. The last space answers the key
// prompt.
std::string SetUpKeys(const std::string& count, const std::string& address, const std::string& size, char answer) {
    return "1" + count + "\r" + address + "\r" + size + "\r" + answer + " ";
}

// The strings are echoed as typed, while sizeK, start and images are the values after clamping: a
// typed count of 9 goes with images 5.
std::string SetUpText(const std::string& count, const std::string& address, const std::string& size, char answer,
                      int sizeK, uint32_t start, int images) {
    return "\r\n\n\n1 - Setup to Copy eXtension ROMs into Flash\r\n"
           "\r\nEnter Number of Extension ROM Images to Install (1-5): " + count + "\r" +
           "\r\nEnter Starting Address in Target Flash on 1000H boundary (example 2000): " + address + "\r" +
           "\r\nEnter Size of Flash Block to Write (2K, 4K, max 256K) (32=32K): " + size + "\r" +
           "\r\n\nCreate a " + std::to_string(sizeK) + "K block in the flash at " + Hex(start, 8) + "H." +
           "\r\nThis block may contain up to " + std::to_string(images) + " Extension ROM Images\r\n" +
           "Accept These Values (Y, N) : " + answer + "\r\n" + kKeyPrompt;
}

std::string AddKeys(const std::string& file) { return "2" + file + "\r "; }

std::string AddHead(const std::string& file, uint32_t length) {
    return "\r\n\n\n2 - Add Extension ROM to RAM Flash Buffer\r\n"
           "\r\nEnter the Name of the Extension ROM File, such as VIDEO.ROM: " + file + "\r" +
           "\r\nReading Image File\r\n" + "Extension Image was read in from file " + file +
           " -- total size = " + Hex(length, 8) + "H \r\n";
}

std::string PlacedText(const std::string& file, uint32_t length, uint32_t address) {
    return AddHead(file, length) + "Image Will be Placed at " + Hex(address, 8) + "H In the Flash\r\n" + kKeyPrompt;
}

std::string NoRoomText(const std::string& file, uint32_t length) {
    return AddHead(file, length) + "No Room To Store This Image\r\n" + kKeyPrompt;
}

}  // namespace extrom

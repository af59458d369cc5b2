// The extension ROM menu: builds a block of option ROMs in the image
// buffer from ROM files, transfers the block into the flash programming
// only the bytes that differ, and calls a ROM found in the flash from a
// RAM copy. Also lists the ROMs of a mapped flash page for the display
// menu.
//
// An extension ROM image starts with 55H AAH, then its length in 512-byte
// blocks; its entry is at offset 3, and all its bytes add up to 0 modulo
// 256.
#include "../buffers.h"
#include "../chipset.h"
#include "../console.h"
#include "../flash.h"
#include "../flashprog.h"
#include "../format.h"
#include "../machine.h"
#include "menus.h"

enum RomBuildState : uint8_t { Idle = 0, SetUp = 1, Adding = 2, Full = 3 };

// The block being built; it lives for the whole run, and its number of
// images and size are the defaults of the next set-up.
struct RomBlockRecord {
    uint16_t romCount;
    uint32_t blockStart;
    uint16_t blockSizeK;
    uint32_t blockBytes;
    uint16_t romsAdded;
    RomBuildState state;
};
RomBlockRecord RomBlock = {1, 0, 0, 0, 0, Idle};

enum : uint32_t {
    RomBlockBytes = 512,       // unit of the length field
    RomGridStep = 0x800,       // images start on 2 KB steps
    RomFileMaxRead = 0xFFFF,   // one read of at most 65,535 bytes
    FlashPageBytes = 0x10000,  // the 64 KB flash window
};
enum : uint8_t {
    RomSignature0 = 0x55,
    RomSignature1 = 0xAA,
    MaxRomCount = 5,
    StagingMaxBlocks = 127,  // the largest image the 64 KB staging buffer holds whole
};
enum : uint16_t { MaxBlockSizeK = 256 };

bool ReadRomFile(uint32_t* length);
bool ValidateRomImage(uint32_t length);
bool IsBufferRangeErased(uint32_t offset, uint32_t length);

namespace {

void FillBytes(BufferPointer bytes, uint32_t count, uint8_t value) {
    for (uint32_t i = 0; i < count; i++) bytes[i] = value;
}

uint8_t SumBytes(BufferPointer bytes, uint32_t count) {
    uint8_t sum = 0;
    for (uint32_t i = 0; i < count; i++) sum = uint8_t(sum + bytes[i]);
    return sum;
}

bool IsYes(uint8_t key) { return key == 'y' || key == 'Y'; }

// ---- Set-up (key 1) -------------------------------------------------------

bool SetUpBlock() {
    PrintText("\r\n\n\n1 - Setup to Copy eXtension ROMs into Flash\r\n"
              "\r\nEnter Number of Extension ROM Images to Install (1-5): ");
    uint16_t count = uint16_t(ReadDecimal(int16_t(RomBlock.romCount)));
    RomBlock.romCount = count > MaxRomCount ? uint16_t(MaxRomCount) : count;
    PrintText("\r\nEnter Starting Address in Target Flash on 1000H boundary (example 2000): ");
    RomBlock.blockStart = ReadHexLong() & 0xFF000;
    PrintText("\r\nEnter Size of Flash Block to Write (2K, 4K, max 256K) (32=32K): ");
    uint16_t sizeK = uint16_t(ReadDecimal(int16_t(RomBlock.blockSizeK)));
    RomBlock.blockSizeK = sizeK > MaxBlockSizeK ? uint16_t(MaxBlockSizeK) : sizeK;
    RomBlock.blockBytes = uint32_t(RomBlock.blockSizeK) * 1024;
    Print("\r\n\nCreate a %iK block in the flash at %08lXH.", RomBlock.blockSizeK,
          (unsigned long)RomBlock.blockStart);
    Print("\r\nThis block may contain up to %d Extension ROM Images\r\n", RomBlock.romCount);
    PrintText("Accept These Values (Y, N) : ");
    if (IsYes(ConsoleReadKeyEcho())) {
        RomBlock.state = SetUp;
        RomBlock.romsAdded = 0;
        FillBytes(ImageBuffer, ImageBufferSize, 0xFF);
        // The block's present content: images then go only where it is erased.
        if (ChipId == TorvaneChipId)
            for (uint32_t i = 0; i < RomBlock.blockBytes; i++) ImageBuffer[i] = ReadFlashByte(RomBlock.blockStart + i);
    }
    NewLine();
    PressAnyKey(false);
    return false;
}

// ---- Adding an image (key 2) ----------------------------------------------

bool AddImage() {
    PrintText("\r\n\n\n2 - Add Extension ROM to RAM Flash Buffer\r\n");
    uint32_t length;
    if (!ReadRomFile(&length)) {
        PrintText("\r\nGetImageFailure");
        return false;
    }
    if (!ValidateRomImage(length)) {
        PrintText("\r\nValidate Extension ROM Failure");
        PressAnyKey(false);
        return false;
    }
    // The lowest 2 KB step whose whole range is erased in the buffer; the
    // image must end before the block's last byte.
    uint32_t offset = 0;
    bool found = false;
    for (; offset + length < RomBlock.blockBytes; offset += RomGridStep) {
        if (IsBufferRangeErased(offset, length)) {
            found = true;
            break;
        }
    }
    if (found) {
        Print("Image Will be Placed at %08lXH In the Flash\r\n", (unsigned long)(RomBlock.blockStart + offset));
        for (uint32_t i = 0; i < length; i++) ImageBuffer[offset + i] = StagingBuffer[i];
        RomBlock.state = Adding;
        if (++RomBlock.romsAdded >= RomBlock.romCount) RomBlock.state = Full;
    } else {
        PrintText("No Room To Store This Image\r\n");
    }
    PressAnyKey(false);
    return false;
}

// ---- Transfer (key 3) -----------------------------------------------------

bool TransferBlock() {
    PrintText("\r\n\n3 - Transfer eXtension ROMs to Physical Flash\r\n");
    DisableAllMemWindows();
    OpenFlashWindow();
    for (uint32_t i = 0; i < RomBlock.blockBytes; i++) {
        uint8_t b = ImageBuffer[i];
        if (ReadFlashByte(RomBlock.blockStart + i) != b) WriteFlashByte(RomBlock.blockStart + i, b);
    }
    PressAnyKey(false);
    return true;
}

// ---- Test by calling (key C) ----------------------------------------------

bool TestCallRom() {
    PrintText("\r\n\nC - Test by Calling existing eXtension ROM\r\n"
              "Use View Menu - Step Through Sectors and Display Status - to find your ROMS\r\n"
              "Enter Flash Address or aaaa to quit: ");
    uint32_t a = ReadHexLong();
    if (a == 0xAAAA) return false;
    if (ReadFlashByte(a) == RomSignature0 && ReadFlashByte(a + 1) == RomSignature1) {
        uint8_t blocks = ReadFlashByte(a + 2);
        uint32_t length = uint32_t(blocks) * RomBlockBytes;
        Print("\r\nExtension ROM Found - %lXH Bytes Long\r\n", (unsigned long)length);
        // The copy must stay inside the 64 KB staging buffer, and the call
        // must enter code that was copied: a length of 0 copies nothing and
        // one of 128 blocks or more does not fit.
        if (blocks == 0) {
            PrintText("Extension ROM Length is 0 - Nothing Copied, ROM Not Called\r\n");
        } else if (blocks > StagingMaxBlocks) {
            PrintText("Extension ROM Larger Than the 64K DRAM Buffer - Not Copied, ROM Not Called\r\n");
        } else {
            for (uint32_t i = 0; i < length; i++) StagingBuffer[i] = ReadFlashByte(a + i);
            PrintText("Extension ROM Copied to DRAM\r\n");
            CallRomEntry(StagingSegment, 0);
            PrintText("Extension ROM Has Been Executed out of DRAM\r\n");
        }
    } else {
        PrintText("\r\nExtension ROM Not Found");
    }
    PressAnyKey(false);
    return false;
}

// ---- The menu -------------------------------------------------------------

enum : uint8_t {
    InIdle = 1 << Idle,
    InSetUp = 1 << SetUp,
    InAdding = 1 << Adding,
    InFull = 1 << Full,
};

struct RomMenuLine {
    uint8_t states;    // the states that list it
    const char* text;
    bool requiresNote;  // followed by ShowRequiresTorvane
};

const RomMenuLine kRomMenuLines[] = {
    {InIdle, "        1 - Setup to Copy eXtension ROMs into Flash\r\n", false},
    {InIdle, "        C - Test by Calling Existing Extension ROM in Flash", true},
    {InSetUp, "        2 - Add first eXtension ROM to RAM Flash Buffer\r\n", false},
    {InAdding, "        2 - Continue Adding eXtension ROMs to RAM Flash Buffer\r\n", false},
    {InAdding | InFull, "        3 - Transfer eXtension ROMs to Physical Flash", true},
    {InSetUp | InAdding | InFull, "", true},
};

struct RomMenuKey {
    char key;  // upper case; the lower-case letter selects it too
    uint8_t states;
    bool (*action)();  // true: the menu returns to its caller
};

const RomMenuKey kRomMenuKeys[] = {
    {'1', InIdle, SetUpBlock},
    {'2', InSetUp | InAdding, AddImage},
    {'3', InAdding | InFull, TransferBlock},
    {'C', InIdle, TestCallRom},
};

void DrawRomMenu() {
    ClearScreen();
    PrintText("\r\n        Torvane Integrated Development System AMD Flash Programmer\r\n"
              "                              Flash Extension ROMS Menu\r\n"
              "\r\n\n Enter Selection\r\n\n");
    uint8_t state = uint8_t(1u << RomBlock.state);
    for (const RomMenuLine& line : kRomMenuLines) {
        if (!(line.states & state)) continue;
        PrintText(line.text);
        if (line.requiresNote) ShowRequiresTorvane();
    }
    PrintText("        Q - GOTO Main Menu\r\n");
}

}  // namespace

bool ReadRomFile(uint32_t* length) {
    FillBytes(StagingBuffer, StagingBufferSize, 0xFF);
    PrintText("\r\nEnter the Name of the Extension ROM File, such as VIDEO.ROM: ");
    char name[LineCapacity + 1];
    int16_t file = OpenTypedFile(name);
    if (file < 0) return false;
    PrintText("\r\nReading Image File\r\n");
    *length = FileRead(file, StagingBuffer, uint16_t(RomFileMaxRead));
    CloseNamedFile(file, name);
    Print("Extension Image was read in from file %s -- total size = %08lXH \r\n", name, (unsigned long)*length);
    return true;
}

bool ValidateRomImage(uint32_t length) {
    const char* failure = 0;
    if (StagingBuffer[0] != RomSignature0 || StagingBuffer[1] != RomSignature1)
        failure = "\r\n Image Byte 0-1 Error";
    else if (uint32_t(StagingBuffer[2]) * RomBlockBytes != length)
        failure = "\r\n File Size and Block Count MisMatch";
    else if (SumBytes(StagingBuffer, length) != 0)  // length is the image's own length here
        failure = "\r\n Checksum Error";
    if (failure) PrintText(failure);
    return !failure;
}

bool IsBufferRangeErased(uint32_t offset, uint32_t length) {
    if (offset > ImageBufferSize || length > ImageBufferSize - offset) return false;
    for (uint32_t i = 0; i < length; i++)
        if (ImageBuffer[offset + i] != 0xFF) return false;
    return true;
}

void ExtensionRomMenu() {
    for (;;) {
        DrawRomMenu();
        uint8_t key = ConsoleReadKey();
        if (key >= 'a' && key <= 'z') key = uint8_t(key - 'a' + 'A');
        if (key == 'Q') break;
        uint8_t state = uint8_t(1u << RomBlock.state);
        for (const RomMenuKey& item : kRomMenuKeys) {
            if (item.key != key || !(item.states & state)) continue;
            if (item.action()) {
                RomBlock.state = Idle;
                return;
            }
            break;
        }
    }
    RomBlock.state = Idle;
}

// One line per image on the 2 KB grid of the page in the flash window. An
// image that runs past the end of the window is marked and its sum is not
// formed: the bytes beyond belong to another page.
void ShowExtensionRoms(uint32_t pageAddress) {
    for (uint32_t o = 0; o < FlashPageBytes; o += RomGridStep) {
        if (PeekByte(FlashWindowSegment, uint16_t(o)) != RomSignature0 ||
            PeekByte(FlashWindowSegment, uint16_t(o + 1)) != RomSignature1)
            continue;
        uint32_t size = uint32_t(PeekByte(FlashWindowSegment, uint16_t(o + 2))) * RomBlockBytes;
        Print("\r\n    Extension ROM at %08lXH Size %04lXH Bytes Checksum ", (unsigned long)(pageAddress + o),
              (unsigned long)size);
        if (o + size > FlashPageBytes) {
            PrintText("Not Checked - Image Runs Past End of 64K Page");
            continue;
        }
        uint8_t sum = 0;
        for (uint32_t i = 0; i < size; i++) sum = uint8_t(sum + PeekByte(FlashWindowSegment, uint16_t(o + i)));
        PrintText(sum == 0 ? "OK" : "Error");
    }
}

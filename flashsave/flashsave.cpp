// flashsave's run: the command line, the chip check, the flash window
// taken and given back, saving through a temporary file that is checked
// against the flash before it gets FILE's name, and the compare.
#include "flashsave.h"

#include "chipset.h"
#include "command_line.h"
#include "console.h"
#include "flash_transfer.h"
#include "flashprog.h"
#include "format.h"
#include "platform.h"

namespace {

const char kUsage[] =
    "Usage: flashsave FILE [/ALL] [/Y]   save the flash to FILE\r\n"
    "       flashsave /C FILE            compare FILE with the flash\r\n"
    "  FILE alone   the BIOS area 1C0000H-1FFFFFH (262144 bytes, the layout of BIOS.ROM)\r\n"
    "  /ALL or -a   the whole flash 000000H-1FFFFFH (2097152 bytes)\r\n"
    "  /Y   or -y   replace FILE if it exists\r\n"
    "  /C   or -c   compare a 262144-byte FILE with the BIOS area,\r\n"
    "               a 2097152-byte FILE with the whole flash\r\n"
    "Exit status: 0 saved or equal, 1 bytes differ, 2 usage, 3 Ctrl+C,\r\n"
    "             4 not a Torvane chip, 5 FILE exists (no /Y), 6 file error\r\n";

// The temporary file lies in FILE's folder, so that the rename stays on
// one drive.
const char kTemporaryName[] = "FLASHSAV.$$$";
enum : uint16_t { NameCapacity = 128 };

bool windowsTaken;
uint16_t savedMemControl;
char temporary[NameCapacity];
int16_t temporaryFile = -1;   // open while it is written or checked
bool temporaryIncomplete;     // removed when the run ends before the check passed
bool temporaryComplete;       // checked, but not yet named FILE

// The memory control register as it is (the windows were saved at the
// chip check), then the 64 KB flash window alone.
void TakeFlashWindow() {
    savedMemControl = ReadMemControl();
    windowsTaken = true;
    DisableAllMemWindows();
    OpenFlashWindow();
}

// Opening the flash window made its chip select read/write and 8 bits
// wide: the control register is put back with the windows.
void GiveBackWindows() {
    if (!windowsTaken) return;
    windowsTaken = false;
    RestoreMemWindows();
    WriteMemControl(savedMemControl);
}

void CloseTemporary() {
    if (temporaryFile >= 0) FileClose(temporaryFile);
    temporaryFile = -1;
}

void RemoveTemporary() {
    CloseTemporary();
    if (temporaryIncomplete) FileDelete(temporary);
    temporaryIncomplete = false;
}

[[noreturn]] void Finish(FlashsaveStatus status) {
    GiveBackWindows();
    ProgramExit(status);
}

void OnBreak() {
    bool restored = windowsTaken;
    GiveBackWindows();
    bool removed = temporaryIncomplete;
    RemoveTemporary();
    PrintText("\r\nflashsave: stopped by Ctrl+C");
    if (restored) PrintText(", the memory windows restored");
    if (removed) PrintText("; nothing was saved");
    if (temporaryComplete) Print("; the saved flash is in %s", temporary);
    ProgramAbort();
}

bool FileExists(const char* name) {
    int16_t file = FileOpenRead(name);
    if (file < 0) return false;
    FileClose(file);
    return true;
}

bool SameNameAnyCase(const char* a, const char* b) {
    auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; };
    while (*a && upper(*a) == upper(*b)) a++, b++;
    return *a == 0 && *b == 0;
}

// FILE's drive and folder followed by the temporary file's name. False,
// with the reason printed, when it does not fit or FILE is the temporary
// file itself.
bool MakeTemporaryName(const char* file) {
    uint16_t folder = 0, length = 0;
    for (; file[length]; length++)
        if (file[length] == '/' || file[length] == '\\' || file[length] == ':') folder = uint16_t(length + 1);
    if (SameNameAnyCase(file + folder, kTemporaryName)) {
        Print("flashsave: %s is the name of flashsave's temporary file; choose another\r\n", kTemporaryName);
        return false;
    }
    if (folder + sizeof kTemporaryName > NameCapacity) {
        Print("flashsave: the folder of %s is too long a name\r\n", file);
        return false;
    }
    for (uint16_t i = 0; i < folder; i++) temporary[i] = file[i];
    for (uint16_t i = 0; i < sizeof kTemporaryName; i++) temporary[folder + i] = kTemporaryName[i];
    return true;
}

void PrintRegion(FlashRegion region) {
    Print("flash %06lXH-%06lXH (%lu bytes)", (unsigned long)region.start,
          (unsigned long)(region.start + region.length - 1), (unsigned long)region.length);
}

[[noreturn]] void Save(const FlashsaveCommand& command) {
    FlashRegion region = command.wholeFlash ? FlashRegion{0, FlashLength} : FlashRegion{BiosAreaStart, BiosAreaLength};
    bool exists = FileExists(command.file);
    if (exists && !command.replace) {
        Print("flashsave: %s exists; give /Y to replace it\r\n", command.file);
        Finish(FlashsaveExists);
    }
    PrintText("Saving ");
    PrintRegion(region);
    Print(" to %s\r\n", command.file);

    TakeFlashWindow();
    temporaryFile = FileCreate(temporary);
    if (temporaryFile < 0) {
        Print("flashsave: %s could not be created; nothing was saved\r\n", temporary);
        Finish(FlashsaveFileError);
    }
    temporaryIncomplete = true;
    PrintText("Reading ");
    uint32_t written = SaveFlashRegion(temporaryFile, region);
    bool closed = FileClose(temporaryFile);
    temporaryFile = -1;
    if (written != region.length || !closed) {
        Print("\r\nflashsave: writing %s failed after %lu of %lu bytes (is the disk full?); nothing was saved\r\n",
              temporary, (unsigned long)written, (unsigned long)region.length);
        RemoveTemporary();
        Finish(FlashsaveFileError);
    }

    // What the disk gives back must be what the flash holds.
    PrintText("\r\nChecking ");
    FlashComparison check = {};
    temporaryFile = FileOpenRead(temporary);
    if (temporaryFile >= 0) CompareFlashRegion(temporaryFile, region, &check);
    CloseTemporary();
    NewLine();
    GiveBackWindows();
    if (check.compared != region.length || check.differences != 0) {
        Print("flashsave: %s does not read back as the flash holds; nothing was saved\r\n", temporary);
        RemoveTemporary();
        Finish(FlashsaveFileError);
    }
    temporaryIncomplete = false;
    temporaryComplete = true;

    if (exists && !FileDelete(command.file)) {
        Print("flashsave: %s could not be replaced; the saved flash is in %s\r\n", command.file, temporary);
        Finish(FlashsaveFileError);
    }
    if (!FileRename(temporary, command.file)) {
        Print("flashsave: %s could not be named %s; the saved flash is in it\r\n", temporary, command.file);
        Finish(FlashsaveFileError);
    }
    temporaryComplete = false;
    PrintText("Saved ");
    PrintRegion(region);
    Print(" to %s and read it back: it matches the flash.\r\n", command.file);
    if (command.wholeFlash)
        PrintText("This is the whole flash, not a BIOS.ROM: flashprog 0 would program its first 262144 bytes\r\n"
                  "(flash 000000H-03FFFFH) as the BIOS. Save without /ALL for a BIOS to put back.\r\n");
    else
        Print("To put this BIOS back: copy %s to BIOS.ROM and run flashprog 0.\r\n", command.file);
    Finish(FlashsaveDone);
}

[[noreturn]] void Compare(const FlashsaveCommand& command) {
    int16_t file = FileOpenRead(command.file);
    if (file < 0) {
        Print("flashsave: %s could not be opened\r\n", command.file);
        Finish(FlashsaveFileError);
    }
    int32_t size = FileSize(file);
    FlashRegion region;
    if (size == int32_t(BiosAreaLength)) {
        region = {BiosAreaStart, BiosAreaLength};
    } else if (size == int32_t(FlashLength)) {
        region = {0, FlashLength};
    } else {
        FileClose(file);
        Print("flashsave: %s holds %ld bytes; a compare takes 262144 (the BIOS area) or 2097152 (the whole flash)\r\n",
              command.file, (long)size);
        Finish(FlashsaveFileError);
    }
    Print("Comparing %s with ", command.file);
    PrintRegion(region);
    PrintText("\r\nReading ");
    TakeFlashWindow();
    FlashComparison result;
    CompareFlashRegion(file, region, &result);
    FileClose(file);
    NewLine();
    GiveBackWindows();
    if (result.compared != region.length) {
        Print("flashsave: reading %s failed after %lu bytes\r\n", command.file, (unsigned long)result.compared);
        Finish(FlashsaveFileError);
    }
    if (result.differences == 0) {
        Print("%s equals the flash: 0 bytes differ.\r\n", command.file);
        Finish(FlashsaveDone);
    }
    Print("%lu bytes differ between %s and the flash; the first:\r\n", (unsigned long)result.differences,
          command.file);
    for (uint8_t i = 0; i < result.shown; i++)
        Print("  %06lXH: flash %02XH, file %02XH\r\n", (unsigned long)result.first[i].address, result.first[i].flash,
              result.first[i].file);
    Finish(FlashsaveDiffer);
}

}  // namespace

int FlashsaveMain(int argc, char** argv) {
    ConsoleSetBreakHandler(OnBreak);
    FlashsaveCommand command;
    char error[120];
    if (!ReadFlashsaveCommand(argc, argv, &command, error, sizeof error)) {
        Print("flashsave: %s\r\n", error);
        PrintText(kUsage);
        return FlashsaveUsage;
    }
    if (command.help) {
        PrintText(kUsage);
        return FlashsaveDone;
    }
    if (!command.compare && !MakeTemporaryName(command.file)) return FlashsaveUsage;
    IdentifyChipAndSaveWindows();
    if (ChipId != TorvaneChipId) {
        Print("Execution Chip not Torvane - Operation Not Performed\r\n"
              "flashsave: the chip's register 2 reads %04XH, a Torvane's 1234H; the flash was not read\r\n",
              ChipId);
        return FlashsaveNotTorvane;
    }
    if (command.compare) Compare(command);
    Save(command);
}

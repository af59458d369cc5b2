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
    "Exit status: 0 saved or equal, 1 not equal, 2 usage, 3 Ctrl+C,\r\n"
    "             4 not a Torvane chip, 5 FILE exists (no /Y), 6 file error,\r\n"
    "             7 FLASHSAV.$$$ is there from an earlier run\r\n";

// The temporary file, and on DOS the old FILE while /Y replaces it, lie in
// FILE's folder, so that the renames stay on one drive.
const char kTemporaryName[] = "FLASHSAV.$$$";
const char kAsideName[] = "FLASHSAV.OLD";
static_assert(sizeof kAsideName == sizeof kTemporaryName, "the names are built alike");
enum : uint16_t { NameCapacity = 128 };

const char* flashprogName;  // the flash programmer's command, for the advice after a save
bool windowsTaken;
uint16_t savedMemControl;
char temporary[NameCapacity];
char aside[NameCapacity];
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

// FILE's drive and folder followed by name, into path (NameCapacity
// bytes). False, with the reason printed, when it does not fit or FILE is
// that file itself.
bool MakeNameBeside(const char* file, const char* name, char* path) {
    uint16_t folder = 0, length = 0;
    for (; file[length]; length++)
        if (file[length] == '/' || file[length] == '\\' || file[length] == ':') folder = uint16_t(length + 1);
    if (SameNameAnyCase(file + folder, name)) {
        Print("flashsave: %s is the name of flashsave's temporary file; choose another\r\n", name);
        return false;
    }
    if (folder + sizeof kTemporaryName > NameCapacity) {
        Print("flashsave: the folder of %s is too long a name\r\n", file);
        return false;
    }
    for (uint16_t i = 0; i < folder; i++) path[i] = file[i];
    for (uint16_t i = 0; i < sizeof kTemporaryName; i++) path[folder + i] = name[i];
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
    // Where DOS replaces FILE, the old one goes to FLASHSAV.OLD first; one
    // there already may hold an old file an earlier run could not delete.
    if (exists && FileExists(aside)) {
        Print("flashsave: %s not saved: %s is there already, perhaps the old file kept by an earlier run;\r\n"
              "keep it under another name or delete it, then save again\r\n",
              command.file, aside);
        Finish(FlashsaveTemporaryThere);
    }

    // Created new: an earlier run's temporary file (which may hold the
    // only copy of a flash) is never written over, nor a file that a link
    // of the name points at.
    temporaryFile = FileCreateNew(temporary);
    if (temporaryFile == FileNameTaken) {
        Print("flashsave: %s not saved: %s is there already, perhaps the flash saved by an earlier run;\r\n"
              "keep it under another name or delete it, then save again\r\n",
              command.file, temporary);
        Finish(FlashsaveTemporaryThere);
    }
    if (temporaryFile < 0) {
        Print("flashsave: %s not saved: %s could not be created (%s)\r\n", command.file, temporary, FileErrorReason());
        Finish(FlashsaveFileError);
    }
    temporaryIncomplete = true;
    uint32_t free;
    if (DiskFreeBytes(temporary, free) && free < region.length) {
        Print("flashsave: %s not saved: its drive has %lu bytes free, the save needs %lu\r\n", command.file,
              (unsigned long)free, (unsigned long)region.length);
        RemoveTemporary();
        Finish(FlashsaveFileError);
    }

    TakeFlashWindow();
    PrintText("Reading ");
    uint32_t written = SaveFlashRegion(temporaryFile, region);
    if (written != region.length) {
        Print("\r\nflashsave: %s not saved: writing %s stopped after %lu of %lu bytes (%s)\r\n", command.file,
              temporary, (unsigned long)written, (unsigned long)region.length, FileErrorReason());
        RemoveTemporary();
        Finish(FlashsaveFileError);
    }
    bool closed = FileClose(temporaryFile);
    temporaryFile = -1;
    if (!closed) {
        Print("\r\nflashsave: %s not saved: %s could not be closed (%s)\r\n", command.file, temporary,
              FileErrorReason());
        RemoveTemporary();
        Finish(FlashsaveFileError);
    }

    // What the disk gives back, all of it, must be what the flash holds.
    PrintText("\r\nChecking ");
    FlashComparison check = {};
    temporaryFile = FileOpenRead(temporary);
    const char* unopened = temporaryFile < 0 ? FileErrorReason() : nullptr;
    if (!unopened) CompareFlashRegion(temporaryFile, region, &check);
    CloseTemporary();
    NewLine();
    GiveBackWindows();
    if (unopened || check.compared != region.length || check.differences != 0) {
        Print("flashsave: %s not saved: %s ", command.file, temporary);
        if (unopened) Print("could not be opened to read it back (%s)\r\n", unopened);
        else if (check.compared != region.length)
            Print("gave back %lu of the %lu bytes written\r\n", (unsigned long)check.compared,
                  (unsigned long)region.length);
        else Print("reads back unlike the flash in %lu of its bytes\r\n", (unsigned long)check.differences);
        RemoveTemporary();
        Finish(FlashsaveFileError);
    }
    temporaryIncomplete = false;
    temporaryComplete = true;

    FileReplaceResult named = FileReplaced;
    if (exists) named = FileReplace(temporary, command.file, aside);
    else if (!FileRename(temporary, command.file)) named = FileNotReplaced;
    if (named == FileNotReplaced || named == FileNotReplacedOldAside) {
        Print("flashsave: %s could not be %s (%s); the saved flash is in %s\r\n", command.file,
              exists ? "replaced" : "created", FileErrorReason(), temporary);
        if (named == FileNotReplacedOldAside) Print("flashsave: the old %s is in %s\r\n", command.file, aside);
        Finish(FlashsaveFileError);
    }
    temporaryComplete = false;
    PrintText("Saved ");
    PrintRegion(region);
    Print(" to %s and read it back: it matches the flash.\r\n", command.file);
    if (named == FileReplacedOldAside)
        Print("The old %s could not be deleted (%s): it is left in %s.\r\n", command.file, FileErrorReason(), aside);
    if (command.wholeFlash)
        Print("This is the whole flash, not a BIOS.ROM: %s 0 would program its first 262144 bytes\r\n"
              "(flash 000000H-03FFFFH) as the BIOS. Save without /ALL for a BIOS to put back.\r\n",
              flashprogName);
    else
        Print("To put this BIOS back: copy %s to BIOS.ROM and run %s 0.\r\n", command.file, flashprogName);
    Finish(FlashsaveDone);
}

[[noreturn]] void Compare(const FlashsaveCommand& command) {
    int16_t file = FileOpenRead(command.file);
    if (file < 0) {
        Print("flashsave: %s could not be opened (%s)\r\n", command.file, FileErrorReason());
        Finish(FlashsaveFileError);
    }
    uint32_t size = FileSize(file);
    FlashRegion region;
    if (size == BiosAreaLength) {
        region = {BiosAreaStart, BiosAreaLength};
    } else if (size == FlashLength) {
        region = {0, FlashLength};
    } else {
        FileClose(file);
        Print("flashsave: %s holds %lu%s bytes; a compare takes 262144 (the BIOS area) or 2097152 (the whole flash)\r\n",
              command.file, (unsigned long)size, size == 0xFFFFFFFF ? " or more" : "");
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
    if (result.differences == 1) Print("1 byte differs between %s and the flash:\r\n", command.file);
    else
        Print("%lu bytes differ between %s and the flash; the first:\r\n", (unsigned long)result.differences,
              command.file);
    for (uint8_t i = 0; i < result.shown; i++)
        Print("  %06lXH: flash %02XH, file %02XH\r\n", (unsigned long)result.first[i].address, result.first[i].flash,
              result.first[i].file);
    Finish(FlashsaveDiffer);
}

}  // namespace

int FlashsaveMain(int argc, char** argv, const char* flashprog) {
    flashprogName = flashprog;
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
    if (!command.compare &&
        (!MakeNameBeside(command.file, kTemporaryName, temporary) || !MakeNameBeside(command.file, kAsideName, aside)))
        return FlashsaveUsage;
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

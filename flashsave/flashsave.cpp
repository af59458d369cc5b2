// flashsave's run: the command line, the chip check, the flash window
// taken and given back, saving through a temporary file that is checked
// against the flash before it gets FILE's name, the compare, and the
// restore of the sectors that differ from a saved file.
#include "flashsave.h"

#include "buffers.h"
#include "chipset.h"
#include "command_line.h"
#include "console.h"
#include "flash.h"
#include "flash_transfer.h"
#include "flashprog.h"
#include "format.h"
#include "platform.h"
#include "sector_rewrite.h"
#include "torvane_version.h"

namespace {

const char kUsage[] =
    "Usage: flashsave FILE [/ALL] [/Y]   save the flash to FILE\r\n"
    "       flashsave /C FILE            compare FILE with the flash\r\n"
    "       flashsave /R FILE            restore FILE into the flash\r\n"
    "  FILE alone   the BIOS area 1C0000H-1FFFFFH (262144 bytes, the layout of BIOS.ROM)\r\n"
    "  /ALL or -a   the whole flash 000000H-1FFFFFH (2097152 bytes)\r\n"
    "  /Y   or -y   replace FILE if it exists\r\n"
    "  /C   or -c   compare a 262144-byte FILE with the BIOS area,\r\n"
    "               a 2097152-byte FILE with the whole flash\r\n"
    "  /R   or -r   write the sectors where FILE (sized as for /C) and the flash\r\n"
    "               differ, then compare all of it; an equal flash is left alone\r\n"
    "Exit status: 0 saved, equal or restored, 1 not equal, 2 usage, 3 Ctrl+C,\r\n"
    "             4 not a Torvane chip, 5 FILE exists (no /Y), 6 file error,\r\n"
    "             7 FLASHSAV.$$$ or FLASHSAV.OLD is there from an earlier run,\r\n"
    "             8 restore stopped: the flash is partly restored,\r\n"
    "             9 restore refused: the flash protects a sector that differs\r\n";

// The temporary file, and on DOS the old FILE while /Y replaces it, lie in
// FILE's folder, so that the renames stay on one drive.
const char kTemporaryName[] = "FLASHSAV.$$$";
const char kAsideName[] = "FLASHSAV.OLD";
static_assert(sizeof kAsideName == sizeof kTemporaryName, "the names are built alike");
enum : uint16_t { NameCapacity = 128 };

const char* selfName;       // this program's command, for the advice after a failed restore
const char* flashprogName;  // the flash programmer's command, for the advice after a save
bool windowsTaken;
uint16_t savedMemControl;
char temporary[NameCapacity];
char aside[NameCapacity];
int16_t temporaryFile = -1;   // open while it is written or checked
bool temporaryIncomplete;     // removed when the run ends before the check passed
bool temporaryComplete;       // checked, but not yet named FILE

// A restore under way, for the note of a break: which sectors (bit k:
// flash sector k) differed from the file and which of them are written.
enum RestoreStage : uint8_t { NotRestoring, RestoreComparing, RestoreWriting, RestoreChecking };
RestoreStage restoreStage;
const char* restoreFile;
uint32_t sectorsDiffering;
uint32_t sectorsRestored;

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

// The flash addresses of the sectors in a mask, " 1C0000H 1D0000H".
void PrintSectors(uint32_t sectors) {
    for (uint8_t k = 0; k < 32; k++)
        if ((sectors >> k) & 1) Print(" %06lXH", (unsigned long)k * SectorLength);
}

void PrintRestoreAgain() {
    Print("Run %s /R %s again: it compares first and writes only what still differs.\r\n", selfName, restoreFile);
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
    if (restoreStage == RestoreComparing) PrintText("; nothing was written to the flash");
    if (restoreStage == RestoreChecking) PrintText("; every sector that differed was restored, the final check was not made");
    if (restoreStage == RestoreWriting) {
        PrintText("; the flash is partly restored.\r\nSectors restored:");
        if (!sectorsRestored) PrintText(" none");
        PrintSectors(sectorsRestored);
        PrintText("\r\nSectors left:");
        PrintSectors(sectorsDiffering & ~sectorsRestored);
    }
    if (restoreStage == RestoreWriting || restoreStage == RestoreChecking) {
        PrintText("\r\n");
        PrintRestoreAgain();
    }
    ProgramAbort();
}

bool FileExists(const char* name) {
    int16_t file = FileOpenRead(name);
    if (file < 0) return false;
    FileClose(file);
    return true;
}

// Whether DOS takes the last part of a path as name (8.3, upper case):
// in any case, the part before the first dot cut to 8 characters and the
// one after it to 3, so that FLASHSAVE.OLD is FLASHSAV.OLD there.
bool DosTakesAs(const char* part, const char* name) {
    char cut[sizeof kTemporaryName];
    uint8_t n = 0, kept = 0, most = 8;
    for (; *part; part++) {
        if (*part == '.' && most == 8) {
            cut[n++] = '.';
            kept = 0;
            most = 3;
        } else if (kept < most) {
            cut[n++] = (*part >= 'a' && *part <= 'z') ? char(*part - 'a' + 'A') : *part;
            kept++;
        }
    }
    cut[n] = 0;
    for (n = 0; cut[n] && cut[n] == name[n]; n++) {}
    return cut[n] == name[n];
}

// FILE's drive and folder followed by name, into path (NameCapacity
// bytes). False, with the reason printed, when it does not fit or FILE is
// that file itself (also by a longer name that DOS cuts to it).
bool MakeNameBeside(const char* file, const char* name, char* path) {
    uint16_t folder = 0, length = 0;
    for (; file[length]; length++)
        if (file[length] == '/' || file[length] == '\\' || file[length] == ':') folder = uint16_t(length + 1);
    if (DosTakesAs(file + folder, name)) {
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

// What a saved file of this size holds: the BIOS area or the whole flash;
// false for any other size.
bool RegionOfSize(uint32_t size, FlashRegion* region) {
    if (size == BiosAreaLength) *region = {BiosAreaStart, BiosAreaLength};
    else if (size == FlashLength) *region = {0, FlashLength};
    else return false;
    return true;
}

// FILE opened for a compare or a restore, and the region its size names;
// the run ends with status 6 when it cannot be opened or has another size.
int16_t OpenSavedFile(const char* name, const char* use, FlashRegion* region) {
    int16_t file = FileOpenRead(name);
    if (file < 0) {
        Print("flashsave: %s could not be opened (%s)\r\n", name, FileErrorReason());
        Finish(FlashsaveFileError);
    }
    uint32_t size = FileSize(file);
    if (!RegionOfSize(size, region)) {
        FileClose(file);
        Print("flashsave: %s holds %lu%s bytes; %s takes 262144 (the BIOS area) or 2097152 (the whole flash)\r\n",
              name, (unsigned long)size, size == 0xFFFFFFFF ? " or more" : "", use);
        Finish(FlashsaveFileError);
    }
    return file;
}

// What an earlier run left in FILE's folder, each with what it holds and
// what to do with it. A temporary file of a saved file's size is compared
// with the flash (the flash window is taken for it).
void DescribeLeftovers(const char* name, bool temporaryTaken) {
    int16_t file = FileOpenRead(temporary);
    if (file >= 0) {
        uint32_t size = FileSize(file);
        FlashRegion region;
        FlashComparison check = {};
        bool sized = RegionOfSize(size, &region);
        if (sized) {
            if (!windowsTaken) TakeFlashWindow();
            Print("  Comparing %s with the flash ", temporary);
            CompareFlashRegion(file, region, &check);
            NewLine();
        }
        FileClose(file);
        if (sized && check.compared == region.length && check.differences == 0) {
            Print("  %s: a complete save of ", temporary);
            PrintRegion(region);
            Print(", equal to the flash now:\r\n    keep it (rename it to %s if that is missing) or delete it\r\n", name);
        } else {
            Print("  %s: %lu bytes, not a complete save equal to the flash now:\r\n"
                  "    delete it, unless you know it holds something you need\r\n",
                  temporary, (unsigned long)size);
        }
    } else if (temporaryTaken || !FileErrorIsMissing()) {
        Print("  %s: not a file flashsave can read (%s): remove it\r\n", temporary, FileErrorReason());
    }
    if (FileExists(aside))
        Print("  %s: the earlier %s, moved aside by a /Y that did not finish:\r\n"
              "    if %s is missing, rename it back to %s; else keep it under another name or delete it\r\n",
              aside, name, name, name);
}

[[noreturn]] void RefuseLeftovers(const char* name, bool temporaryTaken) {
    Print("flashsave: %s not saved: an earlier run left files in its folder, kept as they are:\r\n", name);
    DescribeLeftovers(name, temporaryTaken);
    PrintText("Then save again.\r\n");
    Finish(FlashsaveTemporaryThere);
}

[[noreturn]] void Save(const FlashsaveCommand& command) {
    FlashRegion region = command.wholeFlash ? FlashRegion{0, FlashLength} : FlashRegion{BiosAreaStart, BiosAreaLength};
    // FILE must be a file or nothing: a folder or a FIFO of the name is
    // refused here, not after the flash has been read.
    int16_t target = FileOpenRead(command.file);
    bool exists = target >= 0;
    if (exists) FileClose(target);
    else if (!FileErrorIsMissing()) {
        Print("flashsave: %s not saved: it is there, but not a file a save can replace (%s)\r\n", command.file,
              FileErrorReason());
        Finish(FlashsaveFileError);
    }
    if (exists && !command.replace) {
        Print("flashsave: %s exists; give /Y to replace it\r\n", command.file);
        Finish(FlashsaveExists);
    }
    PrintText("Saving ");
    PrintRegion(region);
    Print(" to %s\r\n", command.file);
    // Where DOS replaces FILE, the old one goes to FLASHSAV.OLD first; one
    // there already may hold an old file an earlier run could not delete.
    if (exists && FileExists(aside)) RefuseLeftovers(command.file, false);

    // Created new: an earlier run's temporary file (which may hold the
    // only copy of a flash) is never written over, nor a file that a link
    // of the name points at.
    temporaryFile = FileCreateNew(temporary);
    if (temporaryFile == FileNameTaken) RefuseLeftovers(command.file, true);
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
        Print("This is the whole flash, not a BIOS.ROM (%s 0 refuses it): put it back with %s /R %s.\r\n",
              flashprogName, selfName, command.file);
    else
        Print("To put this BIOS back: %s /R %s, or copy %s to BIOS.ROM and run %s 0.\r\n", selfName, command.file,
              command.file, flashprogName);
    Finish(FlashsaveDone);
}

[[noreturn]] void Compare(const FlashsaveCommand& command) {
    FlashRegion region;
    int16_t file = OpenSavedFile(command.file, "a compare", &region);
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

// A sector of FILE into the staging buffer, in two reads (a read moves at
// most 65,535 bytes); the bytes it gave, below SectorLength when it gave
// less.
uint32_t ReadSector(int16_t file) {
    const uint16_t half = uint16_t(SectorLength / 2);
    uint32_t got = FileRead(file, StagingBuffer, half);
    if (got == half) got += FileRead(file, StagingBuffer + half, half);
    return got;
}

// Why a sector's read of FILE gave less, into text: a file that has become
// shorter since it was opened ended early (a read at its end is no error,
// so the system has no reason to give), else the read failed. Found by the
// file's size now; the file is read no further.
void WhyReadFellShort(int16_t file, uint32_t at, uint32_t length, char* text, uint16_t capacity) {
    uint32_t size = FileSize(file);
    if (size < length)
        FormatText(text, capacity, "it ends early, at its byte %06lXH (it holds %lu bytes now)", (unsigned long)at,
                   (unsigned long)size);
    else FormatText(text, capacity, "reading it failed at its byte %06lXH (%s)", (unsigned long)at, FileErrorReason());
}

[[noreturn]] void StopRestore(const char* reason) {
    GiveBackWindows();
    uint8_t done = 0, all = 0;
    for (uint8_t k = 0; k < 32; k++) {
        done = uint8_t(done + ((sectorsRestored >> k) & 1));
        all = uint8_t(all + ((sectorsDiffering >> k) & 1));
    }
    Print("\r\nflashsave: %s not restored: %s.\r\n", restoreFile, reason);
    if (done == all)
        Print(all == 1 ? "The %u sector that differed is written; the check of the flash against the file did not pass.\r\n"
                       : "All %u sectors that differed are written; the check of the flash against the file did not pass.\r\n",
              all);
    else Print("The flash is partly restored: %u of the %u sectors that differed are written.\r\n", done, all);
    PrintRestoreAgain();
    if (done != all)
        PrintText("If the same sector fails again, the flash refuses it: do not restart the board from it.\r\n");
    Finish(FlashsaveNotRestored);
}

void PrintSectorRange(uint32_t start) {
    Print("flash %06lXH-%06lXH", (unsigned long)start, (unsigned long)(start + SectorLength - 1));
}

// Puts a saved file back: the sectors where it and the flash differ are
// erased, programmed and read back one by one, the others left alone;
// then the whole region is compared once more. Nothing is erased before
// the whole file has been read and compared.
[[noreturn]] void Restore(const FlashsaveCommand& command) {
    FlashRegion region;
    int16_t file = OpenSavedFile(command.file, "a restore", &region);
    restoreFile = command.file;
    const uint8_t first = uint8_t(region.start / SectorLength), sectors = uint8_t(region.length / SectorLength);
    Print("Restoring %s to ", command.file);
    PrintRegion(region);
    PrintText("\r\nComparing ");
    TakeFlashWindow();
    restoreStage = RestoreComparing;
    uint8_t differing = 0;
    char reason[112];
    for (uint8_t k = first; k < first + sectors; k++) {
        const uint32_t got = ReadSector(file);
        if (got != SectorLength) {
            WhyReadFellShort(file, uint32_t(k - first) * SectorLength + got, region.length, reason, sizeof reason);
            Print("\r\nflashsave: %s not restored: %s; the flash was not written\r\n", command.file, reason);
            Finish(FlashsaveFileError);
        }
        if (!SectorEqualsStaging(uint32_t(k) * SectorLength)) {
            sectorsDiffering |= uint32_t(1) << k;
            differing++;
        }
        PrintText(".");
    }
    FileClose(file);
    NewLine();
    if (differing == 0) {
        GiveBackWindows();
        Print("The flash already equals %s: nothing was written.\r\n", command.file);
        Finish(FlashsaveDone);
    }
    // Every sector to be written must take it: a protected one would stop
    // the restore half-way, the sectors before it new and those after old.
    uint32_t protectedSectors = 0;
    for (uint8_t k = first; k < first + sectors; k++)
        if (((sectorsDiffering >> k) & 1) && FlashSectorProtected(uint32_t(k) * (SectorLength / 16)))
            protectedSectors |= uint32_t(1) << k;
    if (protectedSectors) {
        GiveBackWindows();
        Print("flashsave: %s not restored: the flash protects sectors that differ from it, so the restore could not "
              "finish; nothing was written.\r\nProtected:",
              command.file);
        PrintSectors(protectedSectors);
        PrintText("\r\n");
        Finish(FlashsaveProtected);
    }
    Print(differing == 1 ? "%u of %u sectors differs: restoring it\r\n" : "%u of %u sectors differ: restoring them\r\n",
          differing, sectors);

    file = FileOpenRead(command.file);
    if (file < 0) {
        Print("flashsave: %s could not be opened again (%s); the flash was not written\r\n", command.file,
              FileErrorReason());
        Finish(FlashsaveFileError);
    }
    restoreStage = RestoreWriting;
    for (uint8_t k = first; k < first + sectors; k++) {
        const uint32_t start = uint32_t(k) * SectorLength;
        const uint32_t got = ReadSector(file);
        if (got != SectorLength) {
            WhyReadFellShort(file, start - region.start + got, region.length, reason, sizeof reason);
            StopRestore(reason);
        }
        if (!((sectorsDiffering >> k) & 1)) continue;
        SectorOutcome outcome = RewriteSector(start);
        const unsigned long at = outcome.address;
        switch (outcome.step) {
        case SectorRewritten: break;
        case SectorNotErased:
            FormatText(reason, sizeof reason, "sector %u (flash %06lXH) did not erase (%06lXH reads %02XH)", k,
                       (unsigned long)start, at, FlashByteAt(at));
            StopRestore(reason);
        case SectorNotProgrammed:
            FormatText(reason, sizeof reason, "sector %u (flash %06lXH) did not program (%06lXH took no %02XH)", k,
                       (unsigned long)start, at, uint8_t(StagingBuffer[at - start]));
            StopRestore(reason);
        case SectorReadsWrong:
            FormatText(reason, sizeof reason, "sector %u (flash %06lXH) reads back wrong (%06lXH: %02XH, file %02XH)",
                       k, (unsigned long)start, at, FlashByteAt(at), uint8_t(StagingBuffer[at - start]));
            StopRestore(reason);
        }
        sectorsRestored |= uint32_t(1) << k;
        // A break is noticed here, between sectors.
        PrintText("  ");
        PrintSectorRange(start);
        PrintText(" restored\r\n");
    }
    FileClose(file);

    restoreStage = RestoreChecking;
    PrintText("Checking ");
    FlashComparison check = {};
    file = FileOpenRead(command.file);
    if (file < 0) {
        NewLine();
        FormatText(reason, sizeof reason, "it could not be opened again for the final check (%s)", FileErrorReason());
        StopRestore(reason);
    }
    CompareFlashRegion(file, region, &check);
    if (check.compared != region.length) {
        NewLine();
        WhyReadFellShort(file, check.compared, region.length, reason, sizeof reason);
        StopRestore(reason);
    }
    FileClose(file);
    NewLine();
    if (check.differences != 0) {
        const bool one = check.differences == 1;
        FormatText(reason, sizeof reason, "after the restore %lu byte%s still differ%s, the first at %06lXH",
                   (unsigned long)check.differences, one ? "" : "s", one ? "s" : "", (unsigned long)check.first[0].address);
        StopRestore(reason);
    }
    GiveBackWindows();
    Print("Restored %u sector%s of %s: the flash equals it.\r\n", differing, differing == 1 ? "" : "s", command.file);
    Finish(FlashsaveDone);
}

}  // namespace

const char* FlashsaveUsageText() { return kUsage; }

int FlashsaveMain(int argc, char** argv, const char* self, const char* flashprog) {
    selfName = self;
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
        Print("flashsave %s\r\n", TORVANE_VERSION);
        PrintText(kUsage);
        return FlashsaveDone;
    }
    if (!command.compare && !command.restore &&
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
    if (command.restore) Restore(command);
    Save(command);
}

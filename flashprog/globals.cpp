// The program-wide flags and tables (flashprog.h), and the saving and
// restoring of the memory windows that the program's start and every end
// of it make.
#include "flashprog.h"
#include "format.h"
#include "platform.h"

uint16_t ChipId;
uint16_t FlashChipSelect;
bool AdvancedMode;
bool BatchMode;
MemWindow SavedMemWindows[4];
uint8_t ExitStatus;

void IdentifyChipAndSaveWindows() {
    ChipId = ReadConfigWord(ChipIdRegister);
    if (ChipId != TorvaneChipId) return;
    for (uint8_t n = 0; n < 4; n++) {
        ReadMemWindow(n);
        SavedMemWindows[n] = MemWindowTable[n];
    }
}

void RestoreMemWindows() {
    if (ChipId != TorvaneChipId) return;
    for (uint8_t n = 0; n < 4; n++) {
        MemWindowTable[n] = SavedMemWindows[n];
        ApplyMemWindow(n);
    }
}

void CtrlCHandler() {
    PrintText("Exiting after CTRL+C");
    RestoreMemWindows();
    ProgramAbort();
}

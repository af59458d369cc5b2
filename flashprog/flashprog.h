// Program-wide flags of flashprog and its start-up and main menu.
#pragma once

#include <stdint.h>

#include "chipset.h"

enum : uint16_t { TorvaneChipId = 0x1234 };

extern uint16_t ChipId;           // configuration register 2 as read at start
extern uint16_t FlashChipSelect;  // 0..3: the memory chip select that carries the flash window
extern bool AdvancedMode;
extern bool BatchMode;
extern MemWindow SavedMemWindows[4];
// Exit status of a normal end; the BIOS copy in batch mode sets it.
extern uint8_t ExitStatus;

void RestoreMemWindows();
void CtrlCHandler();
int FlashprogMain(int argc, char** argv);

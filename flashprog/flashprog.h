// Program-wide flags and tables of flashprog (globals.cpp), the saved
// windows' restore, and the program's start-up and main menu.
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

// Reads ChipId; on a Torvane reads the four memory windows and keeps them
// in SavedMemWindows.
void IdentifyChipAndSaveWindows();
// Puts the saved windows back (on a Torvane only).
void RestoreMemWindows();
// The break handler: "Exiting after CTRL+C", the windows restored, the
// abnormal end.
void CtrlCHandler();
// The program: start-up and main menu (main_menu.cpp); the exit status.
int FlashprogMain(int argc, char** argv);

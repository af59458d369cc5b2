// Entry operations of the dialogues that the main menu calls, and the
// pieces one dialogue lends another.
#pragma once

#include <stdint.h>

// BIOS copy, verify and sector erase (main-menu items 0 and 8).
void CopyBiosToFlash();
void EraseAmdSectors();

// Window setup calculator (item P).
void WindowSetupCalculator();

// Image buffer editor, viewer and patch loader (the BIOS copy's advanced prompt).
void EditImageBuffer();
void ShowImageBuffer();
void LoadPatchFile();

// Display menu (item 1).
void DisplayMenu();

// Odd and random features menu (item 2).
void OddFeaturesMenu();

// Extension ROM menu (item 3), and the list of ROMs in the mapped flash page.
void ExtensionRomMenu();
void ShowExtensionRoms(uint32_t pageAddress);
// Tests the image in the StagingBuffer against the length read from its
// file (55H AAH, the length field, the byte sum) and prints the reason of a
// failure.
bool ValidateRomImage(uint32_t length);

// OS image loader (item 4).
void OsImageMenu();

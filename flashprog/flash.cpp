// Placeholder until the flash driver lands.
#include "flash.h"
uint32_t CurrentFlashPage = 0xFAFAFAFA;
void SelectFlashPage(uint32_t) {}
void SelectFlashPageIfChanged(uint32_t) {}
uint8_t ReadFlashByte(uint32_t) { return 0xFF; }
void WriteFlashByte(uint32_t, uint8_t) {}
void ProgramFlashByte(uint32_t, uint16_t, uint8_t, ProgramMode) {}
void EraseFlashSector(uint32_t) {}
void EraseFlashChip() {}
void DumpFlashLine(uint32_t, uint16_t) {}
void DumpFlashRange(uint32_t, uint16_t, uint16_t) {}

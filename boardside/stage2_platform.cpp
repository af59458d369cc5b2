// The platform (flashprog/platform.h) on the bare board, for what of
// flashprog's chipset code and flash driver the flash job runs: the bus
// calls are the real-mode inline ones (platform.h with FLASHPROG_BOARD),
// the console goes nowhere (the line carries every outcome as a frame),
// and the cache flush is the instruction. Nothing else is there: no DOS,
// no BIOS, no files.
#include "platform.h"

void ConsoleWrite(const char*, uint16_t) {}

void FlushCaches() { asm volatile("wbinvd" : : : "memory"); }

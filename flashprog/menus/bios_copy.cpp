// Placeholder until the BIOS copy lands: the items do nothing.
#include "menus.h"
void CopyBiosToFlash() {}
void EraseAmdSectors() {}

// Placeholder until the extension ROM menu lands.
#include "menus.h"
void ExtensionRomMenu() {}
void ShowExtensionRoms(uint32_t) {}

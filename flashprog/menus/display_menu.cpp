// Placeholder until the display menu lands.
#include "menus.h"
void DisplayMenu() {}

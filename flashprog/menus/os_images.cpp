// Placeholder until the OS image loader lands.
#include "menus.h"
void OsImageMenu() {}

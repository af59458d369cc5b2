// Placeholder until the diagnostics menu lands.
#include "menus.h"
void OddFeaturesMenu() {}

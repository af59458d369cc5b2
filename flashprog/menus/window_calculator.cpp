// Placeholder until the calculator lands.
#include "menus.h"
void WindowSetupCalculator() {}

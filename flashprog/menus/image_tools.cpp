// Placeholder until the image tools land.
#include "menus.h"
void EditImageBuffer() {}
void ShowImageBuffer() {}
void LoadPatchFile() {}

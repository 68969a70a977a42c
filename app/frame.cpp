// Placeholder until this unit is written.
#include "app/frame.h"
bool detectorIsActive() { return false; }
void updateFrame() {}

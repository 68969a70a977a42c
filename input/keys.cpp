// Placeholder until this unit is written.
#include "input/keys.h"
void keyboardCallback(DWORD, WORD, BYTE, BOOL, BOOL, BOOL, BOOL) {}
bool keyReleased(DWORD) { return false; }

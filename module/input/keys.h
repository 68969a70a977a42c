// The last event of every key, written by the host's keyboard callback (on the host's window thread)
// and read by the script through keyReleased, which consumes a release at most once.
#pragma once

#include "module/host/platform.h"

// The host's keyboard callback: records the event of `key` (codes 255 and above are dropped).
void keyboardCallback(DWORD key, WORD repeats, BYTE scanCode, BOOL isExtended, BOOL isWithAlt, BOOL wasDownBefore,
                      BOOL isUpNow);

// True when the last event of `key` (below 255) is a release less than 100 ms old; a true answer
// empties the entry, so a release answers true once.
bool keyReleased(DWORD key);

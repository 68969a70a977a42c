// The script the host runs: opens the console, says "Hello", then one updateFrame per game frame for ever.
#pragma once

void scriptLoop();

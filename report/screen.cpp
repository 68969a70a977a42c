// Placeholder until this unit is written.
#include "report/screen.h"
// Keeps a single metrics object for the whole program, which callers read through a const
// reference.
static ScreenMetrics metrics{0.001f, 0, 0};
const ScreenMetrics& screenMetrics() { return metrics; }
float cellX(int32_t, int32_t, const ScreenMetrics&) { return 0; }
void calibrateScreen() {}
void paintText(const std::string&) {}
void drawCell(float, int32_t, int32_t, int32_t) {}

// Placeholder until this unit is written.
#include "report/format.h"
std::string padNumber(int32_t, int32_t) { return {}; }
std::string formatDetection(Detection) { return {}; }

// Placeholder until this unit is written.
#include "detector/scan.h"
std::list<Detection>& detectionList() { static std::list<Detection> list; return list; }
void scanVehicles() {}

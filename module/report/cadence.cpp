// The report cadence: a census with its marker line and console listing when the last census has been
// sent, otherwise one detection line painted per tick. Depends on the census (detector/scan.h), the
// detection line (report/format.h) and the painter (report/screen.h).
#include "module/report/cadence.h"

#include <iostream>

#include "module/detector/scan.h"
#include "module/report/format.h"
#include "module/report/screen.h"

// Report ticks left before the next census; equals the detections still waiting. Only reportTick
// writes it; switching the detector off and on leaves it as it is.
static int32_t countdown = 0;

int32_t reportCountdown() { return countdown; }

void reportTick() {
  std::list<Detection>& detections = detectionList();
  if (countdown != 0) {
    if (!detections.empty()) {
      paintText(formatDetection(detections.front()));
      detections.pop_front();
    }
    --countdown;
    return;
  }

  scanVehicles();
  countdown = static_cast<int32_t>(detections.size());
  paintText(formatDetection(Detection{0, 0, 0, 0, 0}));
  std::cout << "Found" << detections.size() << " trucks " << std::endl;
  std::cout << "ID, distance [m],angleToPlayer [deg],heading [deg],speed [m/s] " << std::endl;
  // The lines end in their own newline; they go out unchanged, without a flush of their own.
  for (const Detection& detection : detections) std::cout << formatDetection(detection);
}

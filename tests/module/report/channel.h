// Reads the report channel back at the level of the host's draw calls, and the detection lines of a
// census from the console; the rasterised frames are read by the receiver (reader/decode/cells.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim.h"

// The bytes of `draws` in draw order, eight cells a byte, most significant bit first; a cell is a 1
// when it is drawn white. A trailing part byte is dropped.
inline std::string textOfDraws(const std::vector<sim::DrawCall>& draws) {
  std::string text;
  for (size_t first = 0; first + 8 <= draws.size(); first += 8) {
    unsigned code = 0;
    for (size_t bit = 0; bit < 8; ++bit) code = (code << 1) | (draws[first + bit].red > 0 ? 1u : 0u);
    text += static_cast<char>(code);
  }
  return text;
}

// The text a census lists on the console: the detection lines after the header, in order.
inline std::vector<std::string> listedLines(const std::string& consoleOfCensusFrame) {
  const std::string header = "ID, distance [m],angleToPlayer [deg],heading [deg],speed [m/s] \n";
  std::vector<std::string> lines;
  size_t at = consoleOfCensusFrame.rfind(header);
  if (at == std::string::npos) return lines;
  at += header.size();
  while (at < consoleOfCensusFrame.size()) {
    const size_t end = consoleOfCensusFrame.find('\n', at);
    if (end == std::string::npos) break;
    lines.push_back(consoleOfCensusFrame.substr(at, end + 1 - at));
    at = end + 1;
  }
  return lines;
}

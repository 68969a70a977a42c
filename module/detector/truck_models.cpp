// The 30 truck models. A plain constant array: nothing is built at load, so nothing can fail or be
// visited before it is complete.
#include "module/detector/truck_models.h"

#include <array>

static constexpr std::array<uint32_t, 30> truckModelList = {
    0xB12314E0, 0x7A61B330, 0x32B91AE8, 0x898ECCEA, 0xF21B33BE, 0x07405E08, 0x1A79847A, 0x28AD20E1,
    0xC3FBA120, 0xCB44B1CA, 0x810369E2, 0x50B0215A, 0x1A7FCEFA, 0x5A82F9AE, 0x171C92C4, 0xD138A6BB,
    0x1C534995, 0x35ED670B, 0xC1632BEB, 0x85A5B471, 0x21EEE87D, 0x809AA4CB, 0x9DAE1398, 0x0A90ED5C,
    0x7DE35E7D, 0x02E19879, 0x9A9FD3DF, 0xC7824E5E, 0x84718D34, 0x9A5B1DCC,
};

bool isTruckModel(uint32_t model) {
  for (const uint32_t truckModel : truckModelList) {
    if (truckModel == model) return true;
  }
  return false;
}

// Membership in the truck model list, on all 32 bits.
#include <gtest/gtest.h>

#include "module/detector/truck_models.h"

TEST(TruckModels, EveryListedModelIsATruck) {
  // As the census prints them: unsigned decimal.
  const uint32_t trucks[] = {
      2971866336u, 2053223216u, 850991848u,  2307837162u, 4061868990u, 121658888u,  444171386u,  682434785u,
      3288047904u, 3410276810u, 2164484578u, 1353720154u, 444583674u,  1518533038u, 387748548u,  3510150843u,
      475220373u,  904750859u,  3244501995u, 2242229361u, 569305213u,  2157618379u, 2645431192u, 177270108u,
      2112052861u, 48339065u,   2594165727u, 3347205726u, 2222034228u, 2589662668u,
  };
  for (const uint32_t model : trucks) EXPECT_TRUE(isTruckModel(model)) << model;
}

TEST(TruckModels, OtherModelsAreNot) {
  const uint32_t others[] = {
      0,          0xFFFFFFFF,
      0x000014E0,  // the low 16 bits of the first truck
      0xFFFF1DCC,  // the low 16 bits of the last
      0xB1230000,  // the high 16 bits of the first
      0xB12314E1,  // one above the first
      0x9A5B1DCB,  // one below the last
      0x14E0B123,  // the first with its halves swapped
      0x2F60A7E5,  // an ordinary car
  };
  for (const uint32_t model : others) EXPECT_FALSE(isTruckModel(model)) << std::hex << model;
}

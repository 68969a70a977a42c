// Calibration against a hostile host's resolution native (sim/hostile.h): one that writes nothing reads
// as 0 by 0, since the module zeroes both integers first, and the metrics stay; an absurd but positive
// width calibrates as any other.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "module/host/natives.h"
#include "sim/hostile.h"

TEST(CalibrateScreenOnAHostileHost, ReadsWhatTheNativeWroteAndZeroForWhatItDidNot) {
  const struct {
    bool writes;
    uint32_t width, height;
    const char* lines;
  } cases[] = {
      {false, 0, 0, "screen:0|0\nPixelWidth:0.001\nLineWidth:0\nCharWidth:0\n"},
      {true, INT_MAX, 0xFFFFFFFF,
       "screen:2147483647|-1\nPixelWidth:4.65661e-10\nLineWidth:4.65661e-10\nCharWidth:3.72529e-09\n"},
  };
  for (const auto& c : cases) {
    sim::Scenario scenario;
    scenario.keys.push_back(sim::KeyEvent{1, 0x74, true, 5});
    sim::Host host(scenario);
    sim::Hostile hostile(host);
    hostile.onNative([&](sim::HostileCall& call, sim::World&) {
      if (call.hash() != natives::ScreenResolution) return;
      if (!c.writes) {
        call.writeNothing();
        return;
      }
      call.setOutput(0, c.width);
      call.setOutput(1, c.height);
    });
    host.loadModule(sim::defaultModulePath());
    host.runFrames(2);
    const std::string console = host.console();
    EXPECT_NE(console.find(c.lines), std::string::npos) << console;
  }
}

// The other side of the table host's check: the same frame against the table host, with the module
// linked in and driven as the simulated host drives it (the script's "Hello", then one updateFrame).
#include <cstdio>
#include <iostream>

#include "module/app/frame.h"
#include "bench/census_world.h"
#include "module/input/keys.h"
#include "bench/table_host.h"

int main() {
  bench::TableHost host(bench::censusWorld());
  host.setTickCount(100000);
  keyboardCallback(0x74, 1, 0x3F, FALSE, FALSE, TRUE, TRUE);  // F5 released
  std::printf("Hello\n");
  updateFrame();
  std::cout.flush();
  std::printf("native calls: %llu\n", static_cast<unsigned long long>(host.callCount() - host.listingCount()));
  return 0;
}

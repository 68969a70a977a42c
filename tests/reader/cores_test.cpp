// "One per core" is the process's CPU mask, not the machine: a thread limited to one CPU (as a batch
// system's task set or a cgroup limits a process) is counted one core.
#include "reader/cores.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace {

TEST(Cores, TheMaskIsWhatCounts) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(reader::usableCores(), CPU_COUNT(&all));
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  int masked = 0, defaulted = 0, given = 0;
  // sched_setaffinity(0) limits the calling thread only: a thread of its own keeps the test's mask whole
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) return;
    masked = reader::usableCores();
    defaulted = reader::threadsOrCores(0);
    given = reader::threadsOrCores(3);
  }).join();
  EXPECT_EQ(masked, 1);
  EXPECT_EQ(defaulted, 1);
  EXPECT_EQ(given, 3);
}

}  // namespace

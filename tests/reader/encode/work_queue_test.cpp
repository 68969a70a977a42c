// The dataset export's encoder threads (run under ThreadSanitizer with the other concurrency tests): every
// task runs once while the producer waits on a full queue, and the first failure reaches the producer.
#include "reader/encode/work_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace {

TEST(WorkQueueConcurrency, RunsEveryTaskOnce) {
  std::vector<std::atomic<int>> runs(500);
  {
    reader::WorkQueue queue(4);
    for (size_t i = 0; i < runs.size(); ++i) queue.add([&runs, i] { ++runs[i]; });
    queue.finish();
  }
  for (size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i], 1) << "task " << i;
}

TEST(WorkQueueConcurrency, TheFirstFailureReachesTheProducer) {
  reader::WorkQueue queue(3);
  std::atomic<int> ran{0};
  bool thrown = false;
  try {
    for (int i = 0; i < 1000; ++i)
      queue.add([&ran, i] {
        ++ran;
        if (i == 5) throw std::runtime_error("image 5 cannot be written");
      });
    queue.finish();
  } catch (const std::runtime_error& error) {
    thrown = true;
    EXPECT_STREQ(error.what(), "image 5 cannot be written");
  }
  EXPECT_TRUE(thrown);
  EXPECT_LT(ran, 1000) << "the tasks after a failure are dropped";
}

}  // namespace

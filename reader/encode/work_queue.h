// A bounded queue of tasks drained by a fixed set of threads, for work that may run in any order (encoding
// images whose names and labels were settled in order beforehand). The first failure stops the rest.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace reader {

class WorkQueue {
 public:
  // `threads` workers, 0 for one per core; at most as many tasks again wait in the queue.
  explicit WorkQueue(unsigned threads);
  ~WorkQueue();  // drops what is still queued and joins the workers
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // Queues a task; waits while the queue is full, so memory stays bounded. Throws the first failure of an
  // earlier task instead of queueing.
  void add(std::function<void()> task);
  // Waits until every queued task has run (after a failure, until the tasks running have ended); throws
  // the first failure.
  void finish();

 private:
  void work();

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::function<void()>> queue;
  size_t running = 0;
  size_t capacity;
  bool stopping = false;
  std::exception_ptr failure;
  std::vector<std::thread> workers;
};

}  // namespace reader

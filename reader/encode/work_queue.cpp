// Workers take tasks under the lock and run them outside it; a failure is kept for the producer.
#include "reader/encode/work_queue.h"

#include "reader/cores.h"

namespace reader {

WorkQueue::WorkQueue(unsigned threads) {
  threads = static_cast<unsigned>(threadsOrCores(static_cast<int>(threads)));
  capacity = threads;
  for (unsigned i = 0; i < threads; ++i) workers.emplace_back([this] { work(); });
}

WorkQueue::~WorkQueue() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
    queue.clear();
  }
  changed.notify_all();
  for (std::thread& worker : workers) worker.join();
}

void WorkQueue::add(std::function<void()> task) {
  std::unique_lock lock(mutex);
  changed.wait(lock, [this] { return queue.size() < capacity || failure; });
  if (failure) std::rethrow_exception(failure);
  queue.push_back(std::move(task));
  changed.notify_all();
}

void WorkQueue::finish() {
  std::unique_lock lock(mutex);
  // A failure clears the queue; the tasks still running are waited for, so that nothing runs on after.
  changed.wait(lock, [this] { return queue.empty() && running == 0; });
  if (failure) std::rethrow_exception(failure);
}

void WorkQueue::work() {
  std::unique_lock lock(mutex);
  for (;;) {
    changed.wait(lock, [this] { return !queue.empty() || stopping; });
    if (queue.empty()) return;
    std::function<void()> task = std::move(queue.front());
    queue.pop_front();
    ++running;
    changed.notify_all();
    lock.unlock();
    std::exception_ptr error;
    try {
      task();
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    --running;
    if (error && !failure) {
      failure = error;
      queue.clear();  // nothing after a failure is worth doing: the export is lost
    }
    changed.notify_all();
  }
}

}  // namespace reader

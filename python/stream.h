// A run of the receiver's pipeline on a thread of its own, consumed as a Python iterator. Records come
// through a bounded queue, so the run stays at most a few frames ahead of the consumer and memory stays
// flat however long the input; closing the iterator (or dropping it) ends the run.
#pragma once

#include <pybind11/pybind11.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "reader/reader.h"

namespace binding {

namespace py = pybind11;

// What an iterator yields: a record per frame, or per census.
enum class Yield { Frames, Censuses };
// An input that cannot be read: InputError, or a record for it and the run goes on.
enum class OnError { Raise, Record };

// Raises truckcast.InputError with `message`.
[[noreturn]] void raiseInputError(const std::string& message);

class Stream {
 public:
  Stream(reader::PipelineOptions options, Yield what, OnError onError);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // The next record as a dict; throws py::stop_iteration at the end and raises InputError for an input
  // that cannot be read (with OnError::Raise: after that, the iterator is exhausted). The run's warnings
  // (a video below the game's frame rate, a raw size that seems wrong) are issued as UserWarning in their
  // place.
  py::dict next();
  // Ends the run, if it is still going; the iterator is exhausted.
  void close();

 private:
  class QueueSink;
  struct Warning {
    std::string message;
  };
  using Item = std::variant<reader::Record, reader::Census, Warning, std::string>;  // the string: a failure

  void run(const reader::PipelineOptions& options);
  // The front item, if any, and `lock` released.
  std::optional<Item> take(std::unique_lock<std::mutex>& lock);
  // The next item, waiting for it with the GIL released; none at the end. Rethrows the run's exception.
  std::optional<Item> nextItem();
  bool put(Item item);  // false when the stream is being closed

  const Yield yield;
  const OnError onError;
  std::mutex mutex;  // the fields below, between the run's thread and the consumer
  std::condition_variable changed;
  std::deque<Item> items;
  bool finished = false;  // the run ended: what is queued is all there is
  bool closing = false;   // the consumer wants no more
  std::exception_ptr error;
  std::thread thread;
  std::once_flag joined;
};

}  // namespace binding

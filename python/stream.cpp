// The pipeline's sink queues copies of the records; the consumer turns them into dicts with the GIL held.
// A closing stream makes the sink throw, which ends runPipeline at the frame it was handing over.
#include "python/stream.h"

#include "python/module.h"
#include "python/options.h"
#include "python/records.h"
#include "reader/reader.h"

namespace binding {

namespace {

// Records queued ahead of the consumer: enough to keep the decoder's threads busy, few enough to be
// nothing beside a frame.
constexpr size_t queueLength = 256;

// Thrown by the sink to end a run whose consumer is gone.
struct Closed {};

}  // namespace

void raiseInputError(const std::string& message) {
  PyErr_SetObject(inputErrorType().ptr(), py::str(reader::validUtf8(message)).ptr());
  throw py::error_already_set();
}

class Stream::QueueSink : public reader::RecordSink {
 public:
  explicit QueueSink(Stream& owner) : stream(owner) {}
  void frame(const reader::Record& record, const reader::FrameImage&) override {
    if (stream.yield == Yield::Frames && !stream.put(record)) throw Closed{};
  }
  void census(const reader::Census& census) override {
    if (stream.yield == Yield::Censuses && !stream.put(census)) throw Closed{};
  }
  void failure(const std::string& message) override {
    if (!stream.put(message)) throw Closed{};
  }
  void warning(const std::string& message) override {
    if (!stream.put(Warning{message})) throw Closed{};
  }

 private:
  Stream& stream;
};

Stream::Stream(reader::PipelineOptions options, Yield what, OnError errors) : yield(what), onError(errors) {
  thread = std::thread([this, options = std::move(options)] { run(options); });
}

Stream::~Stream() {
  py::gil_scoped_release released;
  close();
}

void Stream::run(const reader::PipelineOptions& options) {
  std::exception_ptr failed;
  try {
    QueueSink sink(*this);
    const reader::RunResult result = reader::runPipeline(options, sink);
    if (const std::string warning = noChannelWarning(options, result.summary); !warning.empty()) sink.warning(warning);
  } catch (const Closed&) {
  } catch (...) {
    failed = std::current_exception();
  }
  std::lock_guard lock(mutex);
  error = failed;
  finished = true;
  changed.notify_all();
}

bool Stream::put(Item item) {
  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return closing || items.size() < queueLength; });
  if (closing) return false;
  items.push_back(std::move(item));
  changed.notify_all();
  return true;
}

void Stream::close() {
  {
    std::lock_guard lock(mutex);
    closing = true;
    items.clear();
    changed.notify_all();
  }
  // two threads may close at once (one iterating into an InputError, one calling close()): one joins
  std::call_once(joined, [&] { thread.join(); });
}

std::optional<Stream::Item> Stream::take(std::unique_lock<std::mutex>& lock) {
  if (items.empty()) return std::nullopt;
  Item item = std::move(items.front());
  items.pop_front();
  if (items.size() + 1 == queueLength) changed.notify_all();  // the run may wait for room
  lock.unlock();
  return item;
}

std::optional<Stream::Item> Stream::nextItem() {
  // An item already queued is taken with the GIL held: the run never takes the GIL, and threads that each
  // consume a stream would otherwise hand the GIL back and forth at every record. The mutex is never held
  // while the GIL is being taken back.
  {
    std::unique_lock lock(mutex);
    if (std::optional<Item> item = take(lock)) return item;
  }
  std::exception_ptr failed;
  {
    py::gil_scoped_release released;
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return closing || !items.empty() || finished; });
    if (std::optional<Item> item = take(lock)) return item;
    if (!closing) failed = std::exchange(error, nullptr);
  }
  if (failed) std::rethrow_exception(failed);
  return std::nullopt;
}

py::dict Stream::next() {
  for (;;) {
    std::optional<Item> item = nextItem();
    if (!item) throw py::stop_iteration();
    if (const auto* record = std::get_if<reader::Record>(&*item)) return frameRecordDict(*record);
    if (const auto* census = std::get_if<reader::Census>(&*item)) return censusDict(*census);
    if (const auto* warning = std::get_if<Warning>(&*item)) {
      if (PyErr_WarnEx(PyExc_UserWarning, reader::validUtf8(warning->message).c_str(), 1) != 0)
        throw py::error_already_set();
      continue;
    }
    const std::string& message = std::get<std::string>(*item);
    if (onError == OnError::Raise) {
      {
        py::gil_scoped_release released;
        close();
      }
      raiseInputError(message);
    }
    py::dict record;
    record["status"] = py::str("error");
    record["detail"] = py::str(reader::validUtf8(message));
    return record;
  }
}

}  // namespace binding

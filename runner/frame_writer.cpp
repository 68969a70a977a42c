// A bounded queue drained by a fixed set of threads.
#include "runner/frame_writer.h"

#include <algorithm>

#include "reader/png_output.h"

namespace runner {

FrameWriter::FrameWriter(unsigned threads) : capacity(2 * std::max(threads, 1u)) {
  for (unsigned i = 0; i < std::max(threads, 1u); ++i) workers.emplace_back([this] { work(); });
}

FrameWriter::~FrameWriter() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  changed.notify_all();
  for (auto& worker : workers) worker.join();
}

void FrameWriter::write(const sim::Framebuffer& frame, std::string path) {
  std::unique_lock lock(mutex);
  changed.wait(lock, [this] { return queue.size() < capacity || failure; });
  if (failure) std::rethrow_exception(failure);
  queue.emplace_back(frame, std::move(path));
  changed.notify_all();
}

void FrameWriter::finish() {
  std::unique_lock lock(mutex);
  changed.wait(lock, [this] { return (queue.empty() && writing == 0) || failure; });
  if (failure) std::rethrow_exception(failure);
}

void FrameWriter::work() {
  std::unique_lock lock(mutex);
  for (;;) {
    changed.wait(lock, [this] { return !queue.empty() || stopping; });
    if (queue.empty()) return;
    auto [frame, path] = std::move(queue.front());
    queue.pop_front();
    ++writing;
    changed.notify_all();
    lock.unlock();
    std::exception_ptr error;
    try {
      // The fastest level: a run writes hundreds of full-screen frames, and the files are not kept long.
      reader::writePng({frame.rgb.data(), frame.width, frame.height, static_cast<size_t>(frame.width) * 3,
                        reader::PixelFormat::Rgb24},
                       path, 1);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    --writing;
    if (error && !failure) failure = error;
    changed.notify_all();
  }
}

}  // namespace runner

// truckcast-read: turns captures of the game (PNG files, raw frames from ffmpeg) into records of the
// screen channel, one per frame or per census. PNG files are decoded on several threads; the records are
// written in input order.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <variant>

#include "reader/command_line.h"
#include "reader/inputs.h"
#include "reader/output.h"
#include "reader/png_input.h"
#include "reader/progress.h"
#include "reader/raw_input.h"
#include "reader/sequence.h"

namespace {

using namespace reader;

// Writes the records of the sequence as they come, and the censuses once they are complete.
class Writer {
 public:
  explicit Writer(const Options& given) : options(given) {
    if (options.format == OutputFormat::Csv) write(options.censuses ? censusCsvHeader() : frameCsvHeader());
  }

  void frame(const std::string& source, FrameResult result) {
    Record record = sequence.add(source, std::move(result));
    if (!options.censuses)
      write(options.format == OutputFormat::Jsonl ? frameRecordJson(record) : frameRecordCsv(record));
    writeCensuses();
  }

  void failed() {
    sequence.addFailed();
    writeCensuses();
  }

  void finish() {
    sequence.finish();
    writeCensuses();
    std::fflush(stdout);
  }

  int64_t frames() const { return sequence.frames(); }

 private:
  void writeCensuses() {
    if (!options.censuses) return;
    for (const Census& census : sequence.takeCensuses())
      write(options.format == OutputFormat::Jsonl ? censusJson(census) : censusCsv(census));
  }

  void write(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

  const Options& options;
  Sequence sequence;
};

// One decoded PNG file: its frame, or the message why it could not be read.
using Decoded = std::variant<FrameResult, std::string>;

Decoded decodePng(const std::string& path, const ReadSettings& settings, Origin& hint) {
  try {
    TopRows top = readPngTop(path, [&](int32_t, int32_t height) { return rowsNeeded(height, settings); });
    return readFrame(top.view(), settings, hint);
  } catch (const InputError& error) {
    return std::string(error.what());
  } catch (const std::bad_alloc&) {
    return path + ": out of memory";
  }
}

// Decodes the files on `threads` threads, at most a window of files ahead of the writer, and hands the
// results to `take` in input order.
template <typename Take>
void decodeInOrder(const std::vector<std::string>& files, const ReadSettings& settings, int threads, Take take) {
  if (threads <= 1 || files.size() <= 1) {
    Origin hint = settings.origin;
    for (size_t i = 0; i < files.size(); ++i) take(i, decodePng(files[i], settings, hint));
    return;
  }
  const size_t window = static_cast<size_t>(threads) * 4;
  std::vector<std::optional<Decoded>> slots(window);
  std::mutex mutex;
  std::condition_variable changed;
  size_t nextToDecode = 0, nextToTake = 0;
  std::vector<std::thread> workers;
  for (int worker = 0; worker < threads; ++worker) {
    workers.emplace_back([&] {
      Origin hint = settings.origin;
      for (;;) {
        size_t index;
        {
          std::unique_lock lock(mutex);
          changed.wait(lock, [&] { return nextToDecode >= files.size() || nextToDecode < nextToTake + window; });
          if (nextToDecode >= files.size()) return;
          index = nextToDecode++;
        }
        Decoded decoded = decodePng(files[index], settings, hint);
        std::lock_guard lock(mutex);
        slots[index % window] = std::move(decoded);
        changed.notify_all();
      }
    });
  }
  for (size_t index = 0; index < files.size(); ++index) {
    Decoded decoded;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return slots[index % window].has_value(); });
      decoded = std::move(*slots[index % window]);
      slots[index % window].reset();
      nextToTake = index + 1;
      changed.notify_all();
    }
    take(index, std::move(decoded));
  }
  for (std::thread& worker : workers) worker.join();
}

bool readPngInputs(const Options& options, const ReadSettings& settings, Writer& writer) {
  bool allRead = true;
  ExpandedInputs inputs = expandInputs(options.inputs);
  Progress progress(options.progress, static_cast<int64_t>(inputs.files.size()));
  for (const std::string& error : inputs.errors) {
    progress.message("truckcast-read: " + error);
    allRead = false;
  }
  int threads =
      options.threads > 0 ? options.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  decodeInOrder(inputs.files, settings, threads, [&](size_t index, Decoded decoded) {
    if (auto* result = std::get_if<FrameResult>(&decoded)) {
      writer.frame(inputs.files[index], std::move(*result));
    } else {
      progress.message("truckcast-read: " + std::get<std::string>(decoded));
      writer.failed();
      allRead = false;
    }
    progress.update(static_cast<int64_t>(index) + 1);
  });
  return allRead;
}

bool readRawInputs(const Options& options, const ReadSettings& settings, Writer& writer) {
  bool allRead = true;
  const RawGeometry& geometry = *options.raw;
  Progress progress(options.progress, -1);
  Origin hint = settings.origin;
  for (const std::string& input : options.inputs) {
    int descriptor = input == "-" ? STDIN_FILENO : open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
      progress.message("truckcast-read: " + input + ": cannot open: " + std::strerror(errno));
      writer.failed();
      allRead = false;
      continue;
    }
    try {
      RawStream stream(descriptor, input, geometry.width, geometry.height, geometry.format,
                       rowsNeeded(geometry.height, settings));
      TopRows top;
      while (stream.next(top)) {
        writer.frame(input, readFrame(top.view(), settings, hint));
        progress.update(writer.frames());
      }
    } catch (const InputError& error) {
      progress.message(std::string("truckcast-read: ") + error.what());
      writer.failed();
      allRead = false;
    } catch (const std::bad_alloc&) {
      progress.message("truckcast-read: " + input + ": out of memory");
      writer.failed();
      allRead = false;
    }
    if (descriptor != STDIN_FILENO) close(descriptor);
  }
  return allRead;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    options = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& error) {
    std::fprintf(stderr, "truckcast-read: %s\n%s", error.what(), shortUsage().c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(fullUsage().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("truckcast-read %s\n", TRUCKCAST_VERSION);
    return 0;
  }
  static char outputBuffer[1 << 16];
  std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);

  ReadSettings settings{options.origin, options.search};
  Writer writer(options);
  bool allRead = options.raw ? readRawInputs(options, settings, writer) : readPngInputs(options, settings, writer);
  writer.finish();
  if (std::ferror(stdout)) {
    std::fprintf(stderr, "truckcast-read: cannot write the records: %s\n", std::strerror(errno));
    return 1;
  }
  return allRead ? 0 : 1;
}

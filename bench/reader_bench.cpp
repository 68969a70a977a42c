// The receiver's costs against their natural baselines: reading the channel of a 1920x1080 PNG capture
// against decoding the whole image with libpng (from memory and from files) and against the read of its
// sampled rows alone (the read before the check of the whole band), that of a JPEG screenshot
// of it against TurboJPEG's decode of the whole, the exact read with its check of the whole band against the
// sampled rows alone, truckcast-read on a pipe of raw rgb24 frames against cat, truckcast-read on a
// directory of 500 captures on every core against one, and the dataset export of those captures (PNG and
// JPEG images) against their read. The captures are frames of the
// simulated host running the module, encoded at libdeflate's level 6 (about zlib's default, which capture tools use).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <turbojpeg.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/census_world.h"
#include "reader/decode/cells.h"
#include "reader/input/image_input.h"
#include "reader/encode/jpeg_output.h"
#include "reader/input/png_input.h"
#include "reader/encode/png_output.h"
#include "sim/sim.h"

extern char** environ;

namespace {

constexpr int32_t captureWidth = 1920;
constexpr int32_t captureHeight = 1080;
constexpr int batchSize = 500;
constexpr int pipeFrames = 120;

struct Fail : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ---- captures -------------------------------------------------------------------------------------

// The module in the simulated host with three trucks around the player, switched on in the first
// frame: frame 0 paints the marker line, frames 1 to 3 the detections, and so on.
std::vector<sim::Framebuffer> runModule(int frames) {
  const sim::Scenario scenario = bench::threeTruckScene("bench", frames);
  sim::Host host(scenario);
  host.loadModule();
  std::vector<sim::Framebuffer> captures;
  for (int frame = 0; frame < frames; ++frame) {
    host.runFrame();
    captures.push_back(host.framebuffer());
  }
  return captures;
}

void keepPngError(png_structp png, png_const_charp message) {
  *static_cast<std::string*>(png_get_error_ptr(png)) = message;
  png_longjmp(png, 1);
}
void dropPngWarning(png_structp, png_const_charp) {}

std::vector<uint8_t> encodeCapture(const sim::Framebuffer& frame) {
  return reader::encodePng(reader::packedImage(frame.rgb.data(), frame.width, frame.height, reader::PixelFormat::Rgb24),
                           6);
}

void writeLibpng(const sim::Framebuffer& frame, const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw Fail("cannot write " + path.string());
  std::string error;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, keepPngError, dropPngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    throw Fail("libpng could not write " + path.string() + ": " + error);
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(frame.width), static_cast<png_uint_32>(frame.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int32_t row = 0; row < frame.height; ++row)
    png_write_row(png, &frame.rgb[static_cast<size_t>(row) * frame.width * 3]);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  if (std::fclose(file) != 0) throw Fail("cannot write " + path.string());
}

void writeFile(const std::filesystem::path& path, const void* data, size_t size) {
  std::ofstream file(path, std::ios::binary);
  file.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  file.close();
  if (!file) throw Fail("cannot write " + path.string());
}

struct Data {
  std::filesystem::path directory;
  std::filesystem::path capturePng;  // one capture that carries a detection line
  // The same capture as libpng writes it at its defaults (zlib's level 6, a filter chosen for each row,
  // Paeth among them), as many capture tools do.
  std::filesystem::path captureAdaptivePng;
  std::vector<uint8_t> capturePngBytes;
  std::string captureMemoryPath;                // the same bytes in a memfd, named through /proc/self/fd
  std::filesystem::path captureJpeg;            // the same capture as a screenshot tool saves it
  std::vector<std::vector<uint8_t>> rawFrames;  // rgb24, a marker and detection frames
  std::filesystem::path batch;                  // batchSize captures
};
Data data;

// A detection frame as a lossless capture shows it, and as a lossy one: every pixel of the band moved by up to
// 12 either way, so that no two rows repeat and the check classifies each of them.
// Videos reach the reader as their luma plane: the lossy frame's luma as well.
struct ExactFrames {
  std::vector<uint8_t> lossless, lossy, lossyLuma;
};
ExactFrames exactFrames;

// Encoding 500 captures takes a while: they stay in the data directory, marked complete by a stamp.
void prepareBatch(const std::vector<sim::Framebuffer>& captures) {
  const std::filesystem::path stamp = data.directory / "batch-complete";
  data.batch = data.directory / "batch";
  if (std::filesystem::exists(stamp)) return;
  std::filesystem::remove_all(data.batch);
  std::filesystem::create_directories(data.batch);
  std::atomic<int> next{0};
  std::vector<std::thread> encoders;
  std::string failure;
  std::atomic<bool> failed{false};
  for (int worker = 0; worker < 4; ++worker) {
    encoders.emplace_back([&] {
      for (int index; (index = next++) < batchSize && !failed;) {
        try {
          const std::vector<uint8_t> bytes = encodeCapture(captures[static_cast<size_t>(index)]);
          char name[32];
          std::snprintf(name, sizeof name, "capture-%04d.png", index);
          writeFile(data.batch / name, bytes.data(), bytes.size());
        } catch (const std::exception& error) {
          if (!failed.exchange(true)) failure = error.what();
        }
      }
    });
  }
  for (std::thread& encoder : encoders) encoder.join();
  if (failed) throw Fail(failure);
  writeFile(stamp, "", 0);
}

void prepareData(const std::filesystem::path& directory) {
  data.directory = directory;
  std::filesystem::create_directories(directory);
  std::fprintf(stderr, "reader_bench: running the module in the simulated host for %d frames\n", batchSize);
  const std::vector<sim::Framebuffer> captures = runModule(batchSize);

  const sim::Framebuffer& detectionFrame = captures[1];
  const reader::FrameResult check =
      reader::readImage(detectionFrame.rgb.data(), detectionFrame.width, detectionFrame.height,
                        static_cast<size_t>(detectionFrame.width) * 3, reader::PixelFormat::Rgb24);
  if (check.status != reader::Status::Detection || detectionFrame.width != captureWidth ||
      detectionFrame.height != captureHeight)
    throw Fail("frame 1 of the simulated host is not a 1920x1080 detection frame: " + check.detail);

  data.capturePngBytes = encodeCapture(detectionFrame);
  data.capturePng = directory / "capture.png";
  writeFile(data.capturePng, data.capturePngBytes.data(), data.capturePngBytes.size());
  data.captureAdaptivePng = directory / "capture-adaptive.png";
  writeLibpng(detectionFrame, data.captureAdaptivePng);
  const int memory = memfd_create("capture.png", MFD_CLOEXEC);
  if (memory < 0 || write(memory, data.capturePngBytes.data(), data.capturePngBytes.size()) !=
                        static_cast<ssize_t>(data.capturePngBytes.size()))
    throw Fail(std::string("cannot put the capture in a memfd: ") + std::strerror(errno));
  data.captureMemoryPath = "/proc/self/fd/" + std::to_string(memory);

  // Quality 90, chroma 4:2:0: the usual default of screenshot tools that save JPEG.
  const std::vector<uint8_t> jpeg =
      reader::encodeJpeg(reader::packedImage(detectionFrame.rgb.data(), detectionFrame.width, detectionFrame.height,
                                             reader::PixelFormat::Rgb24),
                         90);
  data.captureJpeg = directory / "capture.jpg";
  writeFile(data.captureJpeg, jpeg.data(), jpeg.size());

  for (int frame = 0; frame < 4; ++frame) data.rawFrames.push_back(captures[static_cast<size_t>(frame)].rgb);
  exactFrames.lossless = detectionFrame.rgb;
  exactFrames.lossy = detectionFrame.rgb;
  uint32_t noise = 1;
  for (size_t at = 0; at < static_cast<size_t>(captureWidth) * 3 * 40; ++at) {
    noise = noise * 1664525u + 1013904223u;
    const int moved = exactFrames.lossy[at] + static_cast<int>((noise >> 24) % 25) - 12;
    exactFrames.lossy[at] = static_cast<uint8_t>(std::clamp(moved, 0, 255));
  }
  for (size_t at = 0; at < exactFrames.lossy.size(); at += 3)
    exactFrames.lossyLuma.push_back(
        static_cast<uint8_t>(reader::pixelLuma(&exactFrames.lossy[at], reader::PixelFormat::Rgb24)));

  std::fprintf(stderr, "reader_bench: %d captures in %s\n", batchSize, (directory / "batch").c_str());
  prepareBatch(captures);
}

// ---- PNG and JPEG: the channel against a full decode -----------------------------------------------

// What truckcast-read does for one file: the top rows the cell reader needs, then the cells. With the
// sampled rows alone, the read as it was before the check of the whole band: 6 rows at 1080p, not 26.
void readChannel(benchmark::State& state, const std::string& path, reader::BandCheck check = reader::BandCheck::Whole) {
  const reader::ReadSettings settings;
  const bool whole = check == reader::BandCheck::Whole;
  for (auto _ : state) {
    reader::Origin hint;
    const reader::TopRows top = reader::readScreenshotTop(path, [&](int32_t, int32_t height) {
      return whole ? reader::rowsNeeded(height, settings) : reader::rowsSampled(height, settings.origin);
    });
    const reader::FrameResult result =
        whole ? reader::readFrame(top.view(), settings, hint) : reader::readCells(top.view(), settings.origin, check);
    if (result.status != reader::Status::Detection) {
      state.SkipWithError("the capture did not read as a detection line");
      break;
    }
    benchmark::DoNotOptimize(result.fields);
  }
}

// ---- the exact read: the whole band checked against the sampled rows alone ---------------------------

void exactRead(benchmark::State& state, const std::vector<uint8_t>& pixels, reader::BandCheck check) {
  const bool grey = pixels.size() == static_cast<size_t>(captureWidth) * captureHeight;
  const reader::FrameRows rows =
      reader::imageRows(pixels.data(), captureWidth, captureHeight, static_cast<size_t>(captureWidth) * (grey ? 1 : 3),
                        grey ? reader::PixelFormat::Grey8 : reader::PixelFormat::Rgb24);
  for (auto _ : state) {
    const reader::FrameResult result = reader::readCells(rows, {}, check);
    if (result.status != reader::Status::Detection) {
      state.SkipWithError(("the frame did not read as a detection line: " + result.detail).c_str());
      break;
    }
    benchmark::DoNotOptimize(result.fields);
  }
}

struct MemorySource {
  const uint8_t* bytes;
  size_t size;
  size_t offset;
};

void readFromMemory(png_structp png, png_bytep into, png_size_t length) {
  auto* source = static_cast<MemorySource*>(png_get_io_ptr(png));
  if (length > source->size - source->offset) png_error(png, "read past the end of the capture");
  std::memcpy(into, source->bytes + source->offset, length);
  source->offset += length;
}

// Every row, into a buffer made once: the decode alone, as favourable to the baseline as it gets.
void decodeWhole(std::FILE* file, MemorySource* memory, std::vector<uint8_t>& pixels) {
  std::string error;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, keepPngError, dropPngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw Fail("libpng could not decode the capture: " + error);
  }
  if (file) png_init_io(png, file);
  else png_set_read_fn(png, memory, readFromMemory);
  png_read_info(png, info);
  const size_t stride = png_get_rowbytes(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  pixels.resize(stride * height);
  for (png_uint_32 row = 0; row < height; ++row) png_read_row(png, &pixels[row * stride], nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
}

void decodeFromMemory(benchmark::State& state) {
  std::vector<uint8_t> pixels;
  for (auto _ : state) {
    MemorySource source{data.capturePngBytes.data(), data.capturePngBytes.size(), 0};
    decodeWhole(nullptr, &source, pixels);
    benchmark::DoNotOptimize(pixels.data());
  }
}

// The whole JPEG screenshot read from its file and decoded to RGB by TurboJPEG into a buffer made once.
void decodeJpegFromFile(benchmark::State& state) {
  tjhandle handle = tjInitDecompress();
  std::vector<uint8_t> bytes, pixels(static_cast<size_t>(captureWidth) * captureHeight * 3);
  for (auto _ : state) {
    std::ifstream file(data.captureJpeg, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(file), {});
    if (tjDecompress2(handle, bytes.data(), bytes.size(), pixels.data(), captureWidth, 0, captureHeight, TJPF_RGB,
                      TJFLAG_ACCURATEDCT) != 0)
      throw Fail(std::string("TurboJPEG could not decode the screenshot: ") + tjGetErrorStr2(handle));
    benchmark::DoNotOptimize(pixels.data());
  }
  tjDestroy(handle);
}

void decodeFromFile(benchmark::State& state) {
  std::vector<uint8_t> pixels;
  for (auto _ : state) {
    std::FILE* file = std::fopen(data.capturePng.c_str(), "rb");
    if (!file) throw Fail("cannot open " + data.capturePng.string());
    decodeWhole(file, nullptr, pixels);
    std::fclose(file);
    benchmark::DoNotOptimize(pixels.data());
  }
}

// ---- processes: truckcast-read and cat ------------------------------------------------------------

// Starts `arguments` with standard input `input` (or /dev/null when -1) and standard output on /dev/null.
pid_t spawn(const std::vector<std::string>& arguments, int input) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  else posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  const int error = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw Fail("cannot start " + arguments[0] + ": " + std::strerror(error));
  return child;
}

void awaitSuccess(pid_t child, const std::string& what) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) throw Fail("cannot wait for " + what);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw Fail(what + " failed (wait status " + std::to_string(status) + ")");
}

// The frames written into a pipe as ffmpeg writes them, read by the consumer, which writes to /dev/null.
void pipeBenchmark(benchmark::State& state, const std::vector<std::string>& consumer) {
  for (auto _ : state) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw Fail("cannot make a pipe");
    const pid_t child = spawn(consumer, ends[0]);
    close(ends[0]);
    for (int frame = 0; frame < pipeFrames; ++frame) {
      const std::vector<uint8_t>& bytes = data.rawFrames[static_cast<size_t>(frame) % data.rawFrames.size()];
      for (size_t done = 0; done < bytes.size();) {
        const ssize_t written = write(ends[1], bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) throw Fail(consumer[0] + " stopped reading the pipe");
        done += static_cast<size_t>(written);
      }
    }
    close(ends[1]);
    awaitSuccess(child, consumer[0]);
  }
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * pipeFrames), benchmark::Counter::kIsRate);
}

void batchBenchmark(benchmark::State& state, int threads) {
  const std::vector<std::string> command = {TRUCKCAST_READ_PATH, "--no-progress", "--threads", std::to_string(threads),
                                            data.batch.string()};
  for (auto _ : state) awaitSuccess(spawn(command, -1), "truckcast-read on the batch");
  state.counters["threads"] = threads;
  state.counters["files_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * batchSize), benchmark::Counter::kIsRate);
}

// The dataset export of the batch: a read of every frame's top rows, plus each census's marker decoded whole,
// its band filled and its image encoded, against the plain read of the batch on as many cores.
void datasetBenchmark(benchmark::State& state, int threads, const char* imageFormat) {
  const std::vector<std::string> command = {TRUCKCAST_READ_PATH,
                                            "--no-progress",
                                            "--threads",
                                            std::to_string(threads),
                                            data.batch.string(),
                                            "--dataset",
                                            (data.directory / "dataset").string(),
                                            "--overwrite",
                                            "--image-format",
                                            imageFormat};
  for (auto _ : state) awaitSuccess(spawn(command, -1), "truckcast-read --dataset on the batch");
  state.counters["threads"] = threads;
  state.counters["files_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * batchSize), benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const char* directory = std::getenv("TRUCKCAST_BENCH_DATA");
  try {
    prepareData(directory && *directory ? directory : TRUCKCAST_BENCH_DATA);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "reader_bench: %s\n", error.what());
    return 1;
  }

  benchmark::RegisterBenchmark("reader/png/channel_from_memory",
                               [](benchmark::State& state) { readChannel(state, data.captureMemoryPath); });
  benchmark::RegisterBenchmark("reader/png/full_decode_from_memory", decodeFromMemory);
  benchmark::RegisterBenchmark("reader/png/channel_from_file",
                               [](benchmark::State& state) { readChannel(state, data.capturePng.string()); });
  benchmark::RegisterBenchmark("reader/png/full_decode_from_file", decodeFromFile);
  benchmark::RegisterBenchmark("reader/png/channel_sampled_rows_from_file", [](benchmark::State& state) {
    readChannel(state, data.capturePng.string(), reader::BandCheck::SampledRowsOnly);
  });
  benchmark::RegisterBenchmark("reader/png/channel_adaptive_from_file",
                               [](benchmark::State& state) { readChannel(state, data.captureAdaptivePng.string()); });
  benchmark::RegisterBenchmark("reader/jpeg/channel_from_file",
                               [](benchmark::State& state) { readChannel(state, data.captureJpeg.string()); });
  benchmark::RegisterBenchmark("reader/jpeg/full_decode_from_file", decodeJpegFromFile);

  for (const auto& [name, pixels] : {std::pair{"lossless", &exactFrames.lossless},
                                     {"lossy", &exactFrames.lossy},
                                     {"lossy_luma", &exactFrames.lossyLuma}}) {
    const std::vector<uint8_t>* frame = pixels;
    benchmark::RegisterBenchmark(
        (std::string("reader/exact/") + name + "_whole_band").c_str(),
        [frame](benchmark::State& state) { exactRead(state, *frame, reader::BandCheck::Whole); });
    benchmark::RegisterBenchmark(
        (std::string("reader/exact/") + name + "_sampled_rows").c_str(),
        [frame](benchmark::State& state) { exactRead(state, *frame, reader::BandCheck::SampledRowsOnly); });
  }

  const std::string size = std::to_string(captureWidth) + "x" + std::to_string(captureHeight);
  const std::vector<std::string> rawReader = {TRUCKCAST_READ_PATH, "--no-progress", "--raw", size, "-"};
  const std::vector<std::string> cat = {"cat"};
  benchmark::RegisterBenchmark("reader/raw/truckcast_read_pipe",
                               [rawReader](benchmark::State& state) { pipeBenchmark(state, rawReader); })
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("reader/raw/cat_pipe", [cat](benchmark::State& state) { pipeBenchmark(state, cat); })
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);

  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  benchmark::RegisterBenchmark("reader/batch/one_core", [](benchmark::State& state) { batchBenchmark(state, 1); })
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("reader/batch/all_cores",
                               [cores](benchmark::State& state) { batchBenchmark(state, cores); })
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);

  for (const char* format : {"png", "jpg"})
    benchmark::RegisterBenchmark((std::string("reader/batch/dataset_") + format).c_str(),
                                 [cores, format](benchmark::State& state) { datasetBenchmark(state, cores, format); })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);

  try {
    benchmark::RunSpecifiedBenchmarks();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "reader_bench: %s\n", error.what());
    return 1;
  }
  benchmark::Shutdown();
  return 0;
}

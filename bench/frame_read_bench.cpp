// The C++ side of the Python module's benchmark (bench/python_bench.py), a library that the benchmark loads
// with ctypes: the read of a frame in memory that truckcast.read_frame makes, timed without Python in the
// same process on the same array; and the frames of the module in the simulated host that both sides read.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/census_world.h"
#include "reader/decode/cells.h"
#include "reader/pipeline.h"
#include "reader/encode/png_output.h"
#include "reader/decode/sequence.h"
#include "sim/sim.h"

namespace {

constexpr int32_t width = 1920;
constexpr int32_t height = 1080;
constexpr int frames = 4;

void writeFrames(const std::string& path) {
  const sim::Scenario scenario = bench::threeTruckScene("python bench", frames);
  sim::Host host(scenario);
  host.loadModule();
  std::ofstream file(path, std::ios::binary);
  for (int frame = 0; frame < frames; ++frame) {
    host.runFrame();
    const sim::Framebuffer& capture = host.framebuffer();
    if (capture.width != width || capture.height != height)
      throw std::runtime_error("the simulated host's frames are not 1920x1080");
    file.write(reinterpret_cast<const char*>(capture.rgb.data()), static_cast<std::streamsize>(capture.rgb.size()));
  }
  if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

// Seconds per read of frame 1 (a detection), over `iterations` reads: the cells and the frame's record, as
// Recording.push makes them before turning the record into a dict.
}  // namespace

// Writes the frames (a marker, then detections) as raw 1920x1080 rgb24; 0 when done, else 1 with a message
// on standard error.
extern "C" int truckcast_bench_write_frames(const char* path) {
  try {
    writeFrames(path);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "frame_read_bench: %s\n", error.what());
    return 1;
  }
}

// Writes `count` PNG files (level 6) of the frames in `path`, in turn, into `directory`: a recording for
// read(). 0 when done, else 1 with a message on standard error.
extern "C" int truckcast_bench_write_pngs(const char* path, const char* directory, int count) {
  try {
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> pixels((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t frameBytes = static_cast<size_t>(width) * height * 3;
    if (pixels.size() != frameBytes * frames) throw std::runtime_error(std::string(path) + " holds other frames");
    for (int index = 0; index < count; ++index) {
      const reader::ImageView image = reader::packedImage(
          pixels.data() + frameBytes * static_cast<size_t>(index % frames), width, height, reader::PixelFormat::Rgb24);
      char name[32];
      std::snprintf(name, sizeof name, "/capture-%04d.png", index);
      reader::writePng(image, directory + std::string(name), 6);
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "frame_read_bench: %s\n", error.what());
    return 1;
  }
}

// Keeps the frame's record, as the Python module's Recording does before making it a dict.
class LastRecord : public reader::RecordSink {
 public:
  void frame(const reader::Record& record, const reader::FrameImage&) override { last = record; }
  void census(const reader::Census&) override {}
  void failure(const std::string&) override {}
  void warning(const std::string&) override {}
  reader::Record last;
};

// Seconds per read of the frame over `iterations` reads, as truckcast.read_frame makes it: a recording of
// one frame (the exact read, the model read where it refuses, the census numbering), the rows the reader
// samples, the record. Negative when the frame is no detection.
extern "C" double truckcast_bench_read(const uint8_t* frame, int32_t frameWidth, int32_t frameHeight, size_t stride,
                                       int iterations) {
  const reader::ReadSettings settings;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i) {
    LastRecord sink;
    reader::FrameFeed feed(settings, reader::ModelSettings{}, sink);
    feed.push("<array>", reader::packedImage(frame, frameWidth, frameHeight, reader::PixelFormat::Rgb24, stride));
    feed.finish();
    if (sink.last.result.status != reader::Status::Detection) return -1;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / iterations;
}

// The same frame through the bare read of a frame in memory (readImage) and its record: what a C++
// program that wants no model read pays.
extern "C" double truckcast_bench_read_image(const uint8_t* frame, int32_t frameWidth, int32_t frameHeight,
                                             size_t stride, int iterations) {
  reader::Sequence sequence;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i) {
    reader::FrameResult result = reader::readImage(frame, frameWidth, frameHeight, stride, reader::PixelFormat::Rgb24);
    const reader::Record record = sequence.add("<array>", std::move(result));
    if (record.result.status != reader::Status::Detection) return -1;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / iterations;
}

// The bare read again with the sampled rows alone, as the exact read was before it checked every row of
// the band: what that check costs.
extern "C" double truckcast_bench_read_sampled_rows(const uint8_t* frame, int32_t frameWidth, int32_t frameHeight,
                                                    size_t stride, int iterations) {
  reader::Sequence sequence;
  const reader::FrameRows rows = reader::imageRows(frame, frameWidth, frameHeight, stride, reader::PixelFormat::Rgb24);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i) {
    reader::FrameResult result = reader::readCells(rows, {}, reader::BandCheck::SampledRowsOnly);
    const reader::Record record = sequence.add("<array>", std::move(result));
    if (record.result.status != reader::Status::Detection) return -1;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / iterations;
}

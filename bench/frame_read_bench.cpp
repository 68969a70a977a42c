// The C++ side of the Python module's benchmark (bench/python_bench.py), a library that the benchmark loads
// with ctypes: the read of a frame in memory that truckcast.read_frame makes, timed without Python in the
// same process on the same array; and the frames of the module in the simulated host that both sides read.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/census_world.h"
#include "reader/cells.h"
#include "reader/sequence.h"
#include "sim/sim.h"

namespace {

constexpr int32_t width = 1920;
constexpr int32_t height = 1080;
constexpr int frames = 4;

void writeFrames(const std::string& path) {
  sim::Scenario scenario;
  scenario.name = "python bench";
  const std::vector<uint32_t> trucks = bench::truckModels();
  const sim::Vec3 places[] = {{20, 35, 0}, {-42, 12, 0}, {8, -61, 0}};
  for (int i = 0; i < 3; ++i) {
    sim::Vehicle vehicle;
    vehicle.handle = 0x3001 + i;
    vehicle.model = trucks[static_cast<size_t>(i) * 7];
    vehicle.position = places[i];
    scenario.world.vehicles.push_back(vehicle);
  }
  scenario.keys.push_back(sim::KeyEvent{0, 0x74, true, 0});  // F5 in the first frame
  scenario.frames = frames;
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

// Seconds per read of the frame, over `iterations` reads: the cells and the frame's record, as
// Recording.push makes them before turning the record into a dict. Negative when the frame is no detection.
extern "C" double truckcast_bench_read(const uint8_t* frame, int32_t frameWidth, int32_t frameHeight, size_t stride,
                                       int iterations) {
  reader::Sequence sequence;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i) {
    reader::FrameResult result = reader::readImage(frame, frameWidth, frameHeight, stride, reader::PixelFormat::Rgb24);
    const reader::Record record = sequence.add("<array>", std::move(result));
    if (record.result.status != reader::Status::Detection) return -1;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / iterations;
}

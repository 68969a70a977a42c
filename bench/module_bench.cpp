// The module's cost per frame: an idle frame with the detector off, a send frame (one detection line,
// 176 cells) and a census of 1024 vehicles all within range, run through updateFrame against the table
// host (bench/table_host.h) with the console on /dev/null. Each frame kind is also run with the console
// stream muted, as a bare replay of its host calls and of its console calls on the muted stream, so that
// bench/run can split the time into natives, console writes and the module's own logic; the native
// calls are counted against the number that the census algorithm requires for this world. The census
// runs again with each host call made to cost 0.1 µs, a real host's order, where the table answers in
// tens of nanoseconds.
#include <benchmark/benchmark.h>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "module/app/frame.h"
#include "bench/census_world.h"
#include "module/input/keys.h"
#include "module/report/cadence.h"
#include "bench/table_host.h"

namespace {

constexpr DWORD detectorKey = 0x74;

constexpr int64_t waitAndUpkeepNatives = 4 + 5;  // dead?, player, arrested?; player, character, exists?, two upkeep
constexpr int64_t lineCells = 22 * 8;            // a detection line or the marker line, one cell a bit

enum class Frame { Idle, Send, Census };

int64_t nativesRequired(Frame frame) {
  switch (frame) {
    case Frame::Idle: return 0;
    case Frame::Send: return waitAndUpkeepNatives + lineCells;
    case Frame::Census: return waitAndUpkeepNatives + bench::censusNativesRequired(bench::censusWorld()) + lineCells;
  }
  return 0;
}

bench::TableHost* host = nullptr;
uint32_t clockTick = 100000;

// Untimed: the frames that bring the module to the state a benchmark needs.
void runFrame() {
  clockTick += 16;
  host->setTickCount(clockTick);
  updateFrame();
}

void switchDetector(bool on) {
  if (detectorIsActive() == on) return;
  keyboardCallback(detectorKey, 1, 0x3F, FALSE, FALSE, TRUE, TRUE);
  runFrame();
}

// Leaves the module one updateFrame away from a frame of the kind asked for.
void prepare(Frame frame) {
  switchDetector(frame != Frame::Idle);
  if (frame == Frame::Send && reportCountdown() == 0) runFrame();
  if (frame == Frame::Census)
    while (reportCountdown() != 0) runFrame();
}

// With the detector off a frame asks four keys and calls nothing: too short to time one at a time.
void idleBenchmark(benchmark::State& state) {
  prepare(Frame::Idle);
  host->resetCounts();
  updateFrame();
  state.counters["natives"] = static_cast<double>(host->callCount());
  state.counters["required"] = static_cast<double>(nativesRequired(Frame::Idle));
  for (auto _ : state) updateFrame();
}

// The host calls of one frame, made again without the module: the natives' share of the frame. The
// loop only loads what the module would have computed; out-variables point at storage of its own.
uint64_t outVariables[bench::RecordedCall::maximumSlots];
int32_t listedVehicles[bench::vehicleCount];

void aimOutVariables(std::vector<bench::RecordedCall>& calls) {
  for (bench::RecordedCall& call : calls)
    for (uint32_t i = 0; i < call.slotCount; ++i)
      if ((call.outSlots >> i) & 1u) call.slots[i] = reinterpret_cast<uintptr_t>(&outVariables[i]);
}

void replay(const std::vector<bench::RecordedCall>& calls) {
  for (const bench::RecordedCall& call : calls) {
    if (call.hash == 0) {
      benchmark::DoNotOptimize(worldGetAllVehicles(listedVehicles, static_cast<int>(call.slots[0])));
      continue;
    }
    nativeInit(call.hash);
    for (uint32_t i = 0; i < call.slotCount; ++i) nativePush64(call.slots[i]);
    benchmark::DoNotOptimize(nativeCall());
  }
}

// What reaches the console's stream buffer in a frame: an insertion arrives as one xsputn, the newline
// of std::endl as one overflow (there is no put area), its flush as one sync.
class ConsoleRecorder : public std::streambuf {
 public:
  enum Event : char { Insertion, Put, Flush };
  std::vector<Event> events;

 protected:
  std::streamsize xsputn(const char*, std::streamsize count) override {
    events.push_back(Insertion);
    return count;
  }
  int_type overflow(int_type character) override {
    events.push_back(Put);
    return traits_type::not_eof(character);
  }
  int sync() override {
    events.push_back(Flush);
    return 0;
  }
};

// The same calls on the muted stream: what the muted frame still spends on the console (a sentry each).
void replayMutedConsole(const std::vector<ConsoleRecorder::Event>& events) {
  for (const ConsoleRecorder::Event event : events) {
    switch (event) {
      case ConsoleRecorder::Insertion: std::cout << ""; break;
      case ConsoleRecorder::Put: std::cout.put('\n'); break;
      case ConsoleRecorder::Flush: std::cout.flush(); break;
    }
  }
}

// Send frames are timed in runs of this many, so that the clock's own cost is spread over them; a
// census cycle holds 256 of them.
constexpr int sendFramesPerRun = 16;

// Leaves at least `frames` frames of the kind asked for ahead of the module.
void prepareRun(Frame frame, int frames) {
  if (frame == Frame::Send && reportCountdown() < frames) prepare(Frame::Census);
  prepare(frame);
}

// The parts of a frame's time, each timed in turn within every iteration (in rotating order), so that
// a change in the machine's load between them shows in all.
enum Part { Live, Muted, Natives, MutedConsole, partCount };

// The time of a replay of `calls`, per call: the median of 21.
double replaySecondsPerCall(const std::vector<bench::RecordedCall>& calls) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> times;
  for (int round = 0; round < 21; ++round) {
    const Clock::time_point start = Clock::now();
    replay(calls);
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::nth_element(times.begin(), times.begin() + 10, times.end());
  return times[10] / static_cast<double>(calls.size());
}

// Makes a host call cost `callCost`: the table host waits for the rest of it before each answer. The
// replay of the frame's own calls corrects the wait for what the wait itself costs (reading the clock).
void setCallCost(const std::vector<bench::RecordedCall>& calls, double callCost) {
  const double table = replaySecondsPerCall(calls);
  double wait = std::max(0.0, callCost - table);
  for (int round = 0; round < 4 && wait > 0; ++round) {
    host->setNativeWait(wait);
    const double waited = replaySecondsPerCall(calls) - table;
    if (waited > 0) wait *= (callCost - table) / waited;
  }
  host->setNativeWait(wait);
}

// The frame as it runs; with the console stream muted; the bare replay of its host calls; and the
// console calls of the frame made again on the muted stream. So: console = live - muted + muted
// console calls; natives = the replay; the module's own logic = muted - replay - muted console calls.
// The iteration's time is the live frame's; the parts per frame are counters. With a `callCost`, the
// table host waits before each answer for as long as brings a host call to that cost.
void splitBenchmark(benchmark::State& state, Frame frame, double callCost = 0) {
  using Clock = std::chrono::steady_clock;
  prepare(frame);
  host->resetCounts();
  host->startRecording();
  ConsoleRecorder console;
  std::streambuf* const consoleBuffer = std::cout.rdbuf(&console);
  updateFrame();
  std::cout.rdbuf(consoleBuffer);
  std::vector<bench::RecordedCall> calls = host->takeRecording();
  aimOutVariables(calls);
  const int64_t natives = static_cast<int64_t>(host->callCount() - host->listingCount());
  if (callCost > 0) setCallCost(calls, callCost);

  const int run = frame == Frame::Send ? sendFramesPerRun : 1;
  double seconds[partCount] = {};
  int64_t rotation = 0;
  for (auto _ : state) {
    for (int step = 0; step < partCount; ++step) {
      const Part part = static_cast<Part>((rotation + step) % partCount);
      if (part == Live || part == Muted) prepareRun(frame, run);
      if (part != Live) std::cout.setstate(std::ios::badbit);
      const Clock::time_point start = Clock::now();
      for (int i = 0; i < run; ++i) {
        switch (part) {
          case Live:
          case Muted: updateFrame(); break;
          case Natives: replay(calls); break;
          case MutedConsole: replayMutedConsole(console.events); break;
          case partCount: break;
        }
      }
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      std::cout.clear();
      seconds[part] += elapsed;
      if (part == Live) state.SetIterationTime(elapsed / run);
    }
    ++rotation;
  }
  host->setNativeWait(0);
  const double frames = static_cast<double>(state.iterations()) * run;
  state.counters["frame_ns"] = seconds[Live] / frames * 1e9;
  state.counters["console_muted_ns"] = seconds[Muted] / frames * 1e9;
  state.counters["natives_ns"] = seconds[Natives] / frames * 1e9;
  state.counters["muted_console_calls_ns"] = seconds[MutedConsole] / frames * 1e9;
  state.counters["console_calls"] = static_cast<double>(console.events.size());
  state.counters["natives"] = static_cast<double>(natives);
  state.counters["required"] = static_cast<double>(nativesRequired(frame));
  state.counters["listings"] = static_cast<double>(host->listingCount());
  state.counters["host_call_ns"] = seconds[Natives] / frames / static_cast<double>(calls.size()) * 1e9;
}

// The census at a real host's cost spends most of its time in the host's waits, which add their noise to
// both sides of the difference that is the module's logic: it runs five times the --benchmark_min_time
// (whose default is half a second).
double hostCostMinTime(int argc, char** argv) {
  constexpr std::string_view flag = "--benchmark_min_time=";
  double minTime = 0.5;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).substr(0, flag.size()) == flag) minTime = std::strtod(argv[i] + flag.size(), nullptr);
  return 5 * minTime;
}

}  // namespace

int main(int argc, char** argv) {
  // The module's console goes to /dev/null; the figures go where standard output pointed.
  const int display = dup(STDOUT_FILENO);
  const int devNull = open("/dev/null", O_WRONLY);
  if (display < 0 || devNull < 0 || dup2(devNull, STDOUT_FILENO) < 0) {
    std::perror("module_bench: cannot point the console at /dev/null");
    return 1;
  }
  close(devNull);
  __gnu_cxx::stdio_filebuf<char> displayBuffer(display, std::ios::out);
  std::ostream displayStream(&displayBuffer);

  const double censusAtHostCostMinTime = hostCostMinTime(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  bench::TableHost table(bench::censusWorld());
  host = &table;

  benchmark::RegisterBenchmark("module/idle", idleBenchmark);
  benchmark::RegisterBenchmark("module/send", [](benchmark::State& state) {
    splitBenchmark(state, Frame::Send);
  })->UseManualTime();
  benchmark::RegisterBenchmark("module/census", [](benchmark::State& state) {
    splitBenchmark(state, Frame::Census);
  })->UseManualTime();
  benchmark::RegisterBenchmark("module/census_at_100ns_a_call",
                               [](benchmark::State& state) { splitBenchmark(state, Frame::Census, 100e-9); })
      ->UseManualTime()
      ->MinTime(censusAtHostCostMinTime);

  benchmark::ConsoleReporter reporter;
  reporter.SetOutputStream(&displayStream);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  displayStream.flush();
  return 0;
}

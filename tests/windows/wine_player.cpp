// truckcast-wine-player: plays a scenario with the real DLL in a Windows process, as the game would. It links
// the stand-in ScriptHookV.dll (the simulated host), loads truckcast.asi with LoadLibrary so that its
// DllMain runs for real, runs the frames, and frees the library so that the detach runs. Built on Linux
// too, with the module as a shared object, it makes the same files from the same scenario, for a
// comparison of the two platforms. It writes what the host saw:
//   calls.jsonl   every native call, one a line
//   events.txt    the host events (registrations, script start) as "frame what"
//   frames.txt    "frame width height file" for every frame that painted cells
//   frame-NNNN.rgb  those frames, raw RGB
//   console.txt   on Linux, the module's console (on Windows it is the module's own console window)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim.h"

namespace {

// On Windows the module reads the system's own clock, so a key event cannot be stamped in the past: it
// is delivered from a window thread just before the frame that should see it, and a delay before that
// frame is waited out for real. Events of one frame go latest-delay-first.
[[maybe_unused]] void deliverKeysBefore(sim::Host& host, const std::vector<sim::KeyEvent>& keys, int frame) {
  std::vector<sim::KeyEvent> due;
  for (const sim::KeyEvent& key : keys) {
    if (key.frame == frame) due.push_back(key);
  }
  std::stable_sort(due.begin(), due.end(),
                   [](const sim::KeyEvent& a, const sim::KeyEvent& b) { return a.delayMs > b.delayMs; });
  for (size_t i = 0; i < due.size(); ++i) {
    host.deliverKeyFromWindowThread(due[i].key, due[i].released);
    host.waitForWindowThread();
    const int next = i + 1 < due.size() ? due[i + 1].delayMs : 0;
    if (due[i].delayMs > next) std::this_thread::sleep_for(std::chrono::milliseconds(due[i].delayMs - next));
  }
}

void writeEvents(const sim::Host& host, const std::string& path) {
  std::ofstream out(path);
  for (const sim::HostEvent& event : host.events()) out << event.frame << ' ' << event.what << '\n';
  if (!out) throw std::runtime_error("cannot write " + path);
}

[[maybe_unused]] void writeText(const std::string& text, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

int run(const std::string& scenarioPath, const std::string& modulePath, const std::string& outputDirectory) {
  sim::Scenario scenario = sim::loadScenario(scenarioPath);
#ifdef _WIN32
  const std::vector<sim::KeyEvent> keys = std::move(scenario.keys);
  scenario.keys.clear();
#else
  // the module reads the host's clock: the host stamps each event exactly, from its window thread
  scenario.keysFromWindowThread = true;
#endif
  const int frames = scenario.frames;

  sim::Host host(std::move(scenario));
  host.loadModule(modulePath);

  std::ofstream frameIndex(outputDirectory + "/frames.txt");
  for (int frame = 0; frame < frames; ++frame) {
#ifdef _WIN32
    deliverKeysBefore(host, keys, frame);
#endif
    host.runFrame();
    if (host.drawsInFrame(frame).empty()) continue;
    char name[32];
    std::snprintf(name, sizeof name, "frame-%04d.rgb", frame);
    const sim::Framebuffer& picture = host.framebuffer();
    sim::writeRaw(picture, outputDirectory + "/" + name);
    frameIndex << frame << ' ' << picture.width << ' ' << picture.height << ' ' << name << '\n';
  }
  if (!frameIndex) throw std::runtime_error("cannot write " + outputDirectory + "/frames.txt");

  host.unloadModule();
  host.writeCallLog(outputDirectory + "/calls.jsonl");
  writeEvents(host, outputDirectory + "/events.txt");
#ifndef _WIN32
  writeText(host.console(), outputDirectory + "/console.txt");
#endif
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: truckcast-wine-player SCENARIO.json MODULE.asi OUTPUT_DIRECTORY\n");
    return 2;
  }
  try {
    return run(argv[1], argv[2], argv[3]);
  } catch (const std::exception& error) {
    // stdout belongs to the module's console; failures go to stderr
    std::fprintf(stderr, "truckcast-wine-player: %s\n", error.what());
    return 1;
  }
}

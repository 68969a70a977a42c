// Playing a scenario and writing what came of it. The truth is taken from the world right after each
// frame in which the module took a census: the world moves at the start of a frame, before the script
// runs, so that state is the one the module measured.
#include "runner/scenario_run.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <stdexcept>
#include <thread>

#include "module/host/natives.h"
#include "runner/frame_writer.h"
#include "runner/picture.h"
#include "runner/readback.h"
#include "runner/text.h"
#include "runner/truth.h"

namespace runner {

namespace {

// Only the census asks for the ped of player -1, once at its start: a frame with this call is a
// census frame.
constexpr uint64_t censusStartHash = natives::PlayerPedOfPlayer;

void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary);
  file << content;
  file.close();
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

// A run writes into a directory that may hold an earlier run: its pictures and frames would mix with
// this run's, so the files of those two kinds go first. Nothing else in the directory is touched.
void removeEarlierRun(const std::filesystem::path& directory) {
  const std::regex picture("census-[0-9]{4,}\\.svg");
  const std::regex frame("[0-9]{6,}\\.png");
  std::vector<std::filesystem::path> earlier;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error))
    if (std::regex_match(entry.path().filename().string(), picture)) earlier.push_back(entry.path());
  for (const auto& entry : std::filesystem::directory_iterator(directory / "frames", error))
    if (std::regex_match(entry.path().filename().string(), frame)) earlier.push_back(entry.path());
  for (const auto& path : earlier) std::filesystem::remove(path, error);
}

}  // namespace

RunOutcome runScenario(const sim::Scenario& scenario, const RunOptions& options) {
  const int frames = options.frames > 0 ? options.frames : scenario.frames;
  const std::filesystem::path directory = options.outputDirectory;
  std::filesystem::create_directories(directory);
  removeEarlierRun(directory);
  if (options.writeFrames) std::filesystem::create_directories(directory / "frames");

  sim::Host host(scenario);
  Readback readback;
  std::optional<FrameWriter> frameWriter;
  if (options.writeFrames) frameWriter.emplace(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
  RunRecord record;
  record.frames = frames;
  const GroundHeight ground = [&host](float x, float y, bool* found) { return host.groundHeightAt(x, y, found); };
  try {
    host.loadModule(options.modulePath);
    for (int frame = 0; frame < frames; ++frame) {
      const size_t callsBefore = host.calls().size();
      const size_t drawsBefore = host.draws().size();
      host.runFrame();
      if (host.draws().size() > drawsBefore) record.paintedFrames.push_back(frame);
      const auto& calls = host.calls();
      for (size_t i = callsBefore; i < calls.size(); ++i)
        if (calls[i].hash == censusStartHash) {
          record.truths.push_back(measureWorld(host.world(), ground, frame));
          break;
        }
      readback.addFrame(host.framebuffer());
      if (frameWriter)
        frameWriter->write(host.framebuffer(), (directory / "frames" / formatText("%06d.png", frame)).string());
      if (options.progress) options.progress(frame + 1, frames);
    }
    host.unloadModule();
    if (frameWriter) frameWriter->finish();
  } catch (const sim::HostError&) {
    writeFile(directory / "console.txt", host.console());
    throw;
  }

  RunOutcome outcome;
  outcome.console = host.console();
  const std::vector<ReceivedCensus> received = readback.finish();
  outcome.report = buildReport(scenario, record, received, readback.issues());
  writeFile(directory / "console.txt", outcome.console);
  writeFile(directory / "report.json", reportJson(outcome.report));
  for (const auto& census : outcome.report.censuses)
    writeFile(directory / censusPictureName(census.census), censusSvg(census));
  writeFile(directory / "index.html", indexHtml(outcome.report));
  return outcome;
}

}  // namespace runner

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

// A run writes into a directory that may hold an earlier run: its pictures, table pages, frames and
// reports would mix with this run's, so the files of those kinds go first. Nothing else is touched.
void removeEarlierRun(const std::filesystem::path& directory) {
  const std::regex earlierFile("census-[0-9]{4,}\\.svg|censuses-[0-9]{3,}\\.html|report\\.json|report\\.jsonl");
  const std::regex frame("[0-9]{6,}\\.png");
  std::vector<std::filesystem::path> earlier;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error))
    if (std::regex_match(entry.path().filename().string(), earlierFile)) earlier.push_back(entry.path());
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

  RunOutcome outcome;
  RunSummary& summary = outcome.summary;
  summary.scenario = scenario.name;
  summary.frames = frames;
  summary.screenWidth = scenario.world.screen.width;
  summary.screenHeight = scenario.world.screen.height;

  // Each census goes to the report, the table, the page and the tally as soon as it is judged.
  const auto reportPath = directory / "report.jsonl";
  std::ofstream report(reportPath, std::ios::binary);
  if (!report) throw std::runtime_error("cannot write " + reportPath.string());
  RunPage page(directory, frames, options.pictures);
  CensusJudge judge([&](const CensusComparison& census) {
    report << censusJsonLine(census);
    if (!report) throw std::runtime_error("cannot write " + reportPath.string());
    if (options.table) options.table(tableRows(census));
    page.add(census);
    summary.add(census);
  });
  if (options.table) options.table(tableHeader());

  sim::Host host(scenario);
  Readback readback;
  std::optional<FrameWriter> frameWriter;
  if (options.writeFrames) frameWriter.emplace(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
  const GroundHeight ground = [&host](float x, float y, bool* found) { return host.groundHeightAt(x, y, found); };
  try {
    host.loadModule(options.modulePath);
    for (int frame = 0; frame < frames; ++frame) {
      host.runFrame();
      // The records hold the frame before this one too, until it is forgotten below.
      const auto& draws = host.draws();
      if (std::any_of(draws.begin(), draws.end(), [frame](const sim::DrawCall& draw) { return draw.frame == frame; }))
        judge.addPaintedFrame(frame);
      for (const auto& call : host.calls())
        if (call.frame == frame && call.hash == censusStartHash) {
          judge.addTruth(measureWorld(host.world(), ground, frame));
          break;
        }
      readback.addFrame(host.framebuffer());
      if (frameWriter)
        frameWriter->write(host.framebuffer(), (directory / "frames" / formatText("%06d.png", frame)).string());
      // Only this frame's calls and draws were needed: a long run keeps none of them.
      host.forgetEarlierFrames();
      for (auto& census : readback.takeCensuses()) judge.addReceived(std::move(census));
      if (options.progress) options.progress(frame + 1, frames);
    }
    host.unloadModule();
    if (frameWriter) frameWriter->finish();
  } catch (const sim::HostError&) {
    host.writeConsole((directory / "console.txt").string());
    throw;
  }

  host.writeConsole((directory / "console.txt").string());
  for (auto& census : readback.finish()) judge.addReceived(std::move(census));
  std::vector<FrameIssue> issues = readback.issues();
  for (auto& issue : judge.finish()) issues.push_back(std::move(issue));
  std::stable_sort(issues.begin(), issues.end(),
                   [](const FrameIssue& a, const FrameIssue& b) { return a.frame < b.frame; });
  summary.issues = std::move(issues);
  report.close();
  if (!report) throw std::runtime_error("cannot write " + reportPath.string());
  if (options.table) options.table(tableEnd(summary));

  page.finish(summary, options.writeFrames);
  RunOutputs& outputs = outcome.outputs;
  outputs.pictures = page.pictureCount();
  outputs.pictureChoice = page.pictureNote();
  if (frameWriter) {
    outputs.pngFrames = frameWriter->framesWritten();
    outputs.pngBytes = frameWriter->bytesWritten();
    outputs.pngMillisecondsPerFrame =
        outputs.pngFrames > 0 ? frameWriter->secondsWriting() * 1000 / outputs.pngFrames : 0;
  }
  writeFile(directory / "summary.json", summaryJson(summary, outputs));
  return outcome;
}

}  // namespace runner

// Playing a scenario and writing what came of it. The truth is taken from the world right after each
// frame whose painted line reads back as the marker, as the receiver reads it: the module paints the
// marker in the frame of its census, and the world moves at the start of a frame, before the script
// runs, so that state is the one the module measured.
#include "runner/scenario_run.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>

#include "runner/frame_writer.h"
#include "runner/output_directory.h"
#include "runner/readback.h"
#include "runner/text.h"
#include "runner/truth.h"

namespace runner {

namespace {

// Every file a run writes, for the summary: a rerun removes these and nothing else.
std::vector<std::string> filesWritten(const RunPage& page, int frames, bool framesFolder) {
  std::vector<std::string> files = page.files();
  for (const char* name : {"console.txt", "report.jsonl", "summary.json"}) files.emplace_back(name);
  if (framesFolder) files.emplace_back("frames/");
  for (int frame = 0; frame < frames; ++frame) files.push_back(formatText("frames/%06d.png", frame));
  std::sort(files.begin(), files.end());
  return files;
}

// Plays the frames: each is read back, the truth taken where its line reads as the marker, and written
// as PNG with --png. Ends at the last frame, at a stop request or where the host fails, as `status`
// records; returns the frames queued for writing.
int playFrames(sim::Host& host, const RunOptions& options, int frames, CensusJudge& judge, Readback& readback,
               FrameWriter* frameWriter, const std::filesystem::path& framesDirectory, RunStatus& status) {
  const GroundHeight ground = [&host](float x, float y, bool* found) { return host.groundHeightAt(x, y, found); };
  int framesQueued = 0;
  try {
    for (int frame = 0; frame < frames; ++frame) {
      host.runFrame();
      // The records hold the frame before this one too, until it is forgotten below.
      const auto& draws = host.draws();
      if (std::any_of(draws.begin(), draws.end(), [frame](const sim::DrawCall& draw) { return draw.frame == frame; }))
        judge.addPaintedFrame(frame);
      if (readback.addFrame(host.framebuffer())) judge.addTruth(measureWorld(host.world(), ground, frame));
      if (frameWriter) {
        frameWriter->write(host.framebuffer(), (framesDirectory / formatText("%06d.png", frame)).string());
        ++framesQueued;
      }
      // Only this frame's calls and draws were needed: a long run keeps none of them.
      host.forgetEarlierFrames();
      for (auto& census : readback.takeCensuses()) judge.addReceived(std::move(census));
      status.framesRun = frame + 1;
      if (options.progress) options.progress(frame + 1, frames);
      if (options.stopRequested) {
        if (std::string signal = options.stopRequested(); !signal.empty()) {
          status.state = RunState::Interrupted;
          status.signal = std::move(signal);
          break;
        }
      }
    }
    host.unloadModule();
    if (frameWriter) frameWriter->finish();
  } catch (const std::exception& error) {
    status.state = RunState::Failed;
    status.failure = error.what();
  }
  return framesQueued;
}

// The end of a run that played its frames: the module's console, the censuses still open and the run's
// issues in frame order; a failure to write them fails the run.
void closeRun(sim::Host& host, Readback& readback, CensusJudge& judge, std::ofstream& report,
              const std::filesystem::path& directory, RunSummary& summary, RunStatus& status) {
  try {
    host.writeConsole((directory / "console.txt").string());
    if (status.state != RunState::Failed) {
      for (auto& census : readback.finish()) judge.addReceived(std::move(census));
      std::vector<FrameIssue> issues = readback.issues();
      for (auto& issue : judge.finish()) issues.push_back(std::move(issue));
      std::stable_sort(issues.begin(), issues.end(),
                       [](const FrameIssue& a, const FrameIssue& b) { return a.frame < b.frame; });
      summary.issues = std::move(issues);
    } else {
      summary.issues = readback.issues();
    }
    report.close();
    if (!report) throw std::runtime_error("cannot write " + (directory / "report.jsonl").string());
  } catch (const std::exception& error) {
    if (status.state != RunState::Failed) status.failure = error.what();
    status.state = RunState::Failed;
  }
}

}  // namespace

RunOutcome runScenario(const sim::Scenario& scenario, const RunOptions& options) {
  const int frames = options.frames > 0 ? options.frames : scenario.frames;
  const std::filesystem::path directory = options.outputDirectory;

  // The module first: one that cannot be loaded is a refusal, and the directory is not touched.
  sim::Host host(scenario);
  try {
    host.loadModule(options.modulePath);
  } catch (const sim::HostError& error) {
    throw ModuleRefused(error.what());
  }
  const EarlierRun earlier = inspectOutput(directory, options.outputDirectory, {frames, options.writeFrames});
  std::error_code made;
  std::filesystem::create_directories(directory, made);
  if (made) throw OutputRefused("--out " + options.outputDirectory + ": cannot make the directory: " + made.message());
  removeEarlierRun(directory, earlier);
  const bool framesFolder = options.writeFrames && !std::filesystem::exists(directory / "frames");
  if (options.writeFrames) std::filesystem::create_directories(directory / "frames");

  RunOutcome outcome;
  RunSummary& summary = outcome.summary;
  RunStatus& status = outcome.status;
  RunOutputs& outputs = outcome.outputs;
  summary.scenario = scenario.name;
  summary.frames = frames;
  summary.screenWidth = scenario.world.screen.width;
  summary.screenHeight = scenario.world.screen.height;
  status.startedAt = utcNow();
  status.framesAsked = frames;
  status.processId = static_cast<int>(::getpid());

  // From here on the directory says what it holds: a run in progress, until the page says how it ended.
  RunPage page(directory, frames, options.pictures);
  page.start(summary, status);
  outputs.files = {"index.html", "summary.json"};
  // listed from the start, so that a rerun after a run killed outright removes it once emptied
  if (framesFolder) outputs.files.emplace_back("frames/");
  writeFileAtomically(directory / "summary.json", summaryJson(summary, outputs, status));

  // Each census goes to the report, the table, the page and the tally as soon as it is judged.
  const auto reportPath = directory / "report.jsonl";
  std::ofstream report(reportPath, std::ios::binary);
  if (!report) throw std::runtime_error("cannot write " + reportPath.string());
  CensusJudge judge([&](const CensusComparison& census) {
    report << censusJsonLine(census);
    if (!report) throw std::runtime_error("cannot write " + reportPath.string());
    if (options.table) options.table(tableRows(census));
    page.add(census);
    summary.add(census);
  });
  if (options.table) options.table(tableHeader());

  Readback readback;
  std::optional<FrameWriter> frameWriter;
  if (options.writeFrames) frameWriter.emplace(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
  status.state = RunState::Finished;
  const int framesQueued = playFrames(host, options, frames, judge, readback, frameWriter ? &*frameWriter : nullptr,
                                      directory / "frames", status);
  summary.frames = status.framesRun;

  closeRun(host, readback, judge, report, directory, summary, status);
  if (options.table) options.table(tableEnd(summary, status));

  // What the run wrote, then the page and the summary that say how it ended: written last, so that
  // until then they say that it is in progress.
  if (frameWriter && status.state != RunState::Failed) {
    outputs.pngFrames = frameWriter->framesWritten();
    outputs.pngBytes = frameWriter->bytesWritten();
    outputs.pngMillisecondsPerFrame =
        outputs.pngFrames > 0 ? frameWriter->secondsWriting() * 1000 / outputs.pngFrames : 0;
  }
  page.finish(summary, options.writeFrames, status);
  outputs.pictures = page.pictureCount();
  outputs.pictureChoice = page.pictureNote();
  outputs.files = filesWritten(page, framesQueued, framesFolder);
  writeFileAtomically(directory / "summary.json", summaryJson(summary, outputs, status));
  return outcome;
}

}  // namespace runner

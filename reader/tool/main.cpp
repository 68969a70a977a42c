// truckcast-read: turns captures of the game (PNG files, raw frames from ffmpeg) into records of the
// screen channel, one per frame or per census. main parses the command line and hands the run to the
// reader library's pipeline; the summary of the run ends on standard error.
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>

#include "cli/convention.h"
#include "cli/project_files.h"
#include "files/replacement.h"
#include "reader/tool/command_line.h"
#include "reader/export.h"
#include "reader/tool/progress.h"
#include "reader/tool/text_writer.h"

using namespace reader;

namespace {

void printSummary(const Summary& summary) {
  for (const std::string& line : summary.lines()) std::fprintf(stderr, "truckcast-read: %s\n", line.c_str());
}

// The likeliest causes in the command line's own terms.
std::vector<std::string> noChannelCauses(const PipelineOptions& pipeline, const Summary& summary) {
  return reader::noChannelCauses(pipeline, summary,
                                 optionWords(Dialect::CommandLine, cli::projectFile("docs/channel.md")));
}

// 0: every input read and the channel carried; 1 otherwise, saying why when no frame carried it.
int runStatus(const PipelineOptions& pipeline, const RunResult& result) {
  const Summary& summary = result.summary;
  const bool carried = summary.count(Status::Marker) + summary.count(Status::Detection) > 0;
  if (summary.frames() > 0 && !carried) {
    std::fprintf(stderr, "truckcast-read: no frame carried the channel; the likeliest causes:\n");
    for (const std::string& cause : noChannelCauses(pipeline, summary))
      std::fprintf(stderr, "truckcast-read:   %s\n", cause.c_str());
  }
  return result.allRead && carried ? 0 : 1;
}

// The input that `output` is (the same file by device and inode, through any link), if any: a directory
// input stands for the files read from it, and "-" for the file standard input is.
std::optional<std::string> inputThatIs(const std::string& output, const Options& options) {
  struct stat target {};
  if (::stat(output.c_str(), &target) != 0) return std::nullopt;
  const auto same = [&](const struct stat& other) {
    return other.st_dev == target.st_dev && other.st_ino == target.st_ino;
  };
  struct stat status {};
  const ReadOptions& read = options.read;
  for (const std::string& input : read.inputs)
    if (input == "-" && ::fstat(STDIN_FILENO, &status) == 0 && same(status)) return "- (standard input)";
  const std::vector<std::string> files = read.raw ? read.inputs : expandInputs(read.inputs).files;
  for (const std::string& file : files)
    if (file != "-" && ::stat(file.c_str(), &status) == 0 && same(status)) return file;
  return std::nullopt;
}

// The records' temporary file, removed when a signal ends the run before it is renamed into place.
char temporaryToRemove[4096];

void removeTemporaryAndDie(int signal) {
  if (temporaryToRemove[0]) ::unlink(temporaryToRemove);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// What the dataset export wrote, removed when a signal ends it before it is complete.
void removeExportAndDie(int signal) {
  removeExportOnSignal();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// A progress bar fed by the pipeline, when one is wanted (see progressWanted); null otherwise.
std::unique_ptr<ProgressBar> progressBar(bool asked, PipelineOptions& pipeline) {
  if (!progressWanted(asked)) return nullptr;
  auto bar = std::make_unique<ProgressBar>(stderr);
  pipeline.progress = [shown = bar.get()](const RunProgress& progress) { shown->update(progress); };
  return bar;
}

// --dataset: the same run into an export instead of the records. Exit 2 for a directory refused before
// anything was read, 3 for an export that failed.
int exportDataset(const Options& options, const PipelineOptions& pipeline, std::vector<std::string> commandLine) {
  DatasetOptions dataset{options.exported};
  dataset.directory = *options.dataset;
  dataset.inputs = options.read.inputs;
  dataset.commandLine = std::move(commandLine);
  try {
    prepareDatasetDirectory(dataset);
  } catch (const DatasetHoldsExport& error) {
    return cli::refuse("truckcast-read", std::string(error.what()) + "; give --overwrite to replace it", std::cerr);
  } catch (const DatasetRefused& error) {
    return cli::refuse("truckcast-read", error.what(), std::cerr);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "truckcast-read: %s\n", error.what());
    return 3;
  }
  try {
    ConsoleMessages console;
    PipelineOptions reading = pipeline;
    std::unique_ptr<ProgressBar> bar = progressBar(options.progress, reading);
    MessagesUnderBar messages(console, bar.get());
    // The encoders' threads, which the handler waits for, never run it themselves.
    sigset_t signals, before;
    sigemptyset(&signals);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
    pthread_sigmask(SIG_BLOCK, &signals, &before);
    DatasetExport exporter(dataset, reading, messages);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    exporter.removeOnSignal();
    // A signal that the shell had us ignore (a background job's SIGINT, nohup's SIGHUP) stays ignored.
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
      if (std::signal(signal, removeExportAndDie) == SIG_IGN) std::signal(signal, SIG_IGN);
    RunResult result = runPipeline(reading, exporter);
    exporter.finish(result.summary);
    result.summary.addLine(exporter.summaryLine());
    printSummary(result.summary);
    return runStatus(reading, result);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "truckcast-read: the export to %s failed, no labels written: %s\n", dataset.directory.c_str(),
                 error.what());
    return 3;
  }
}

// --shard NAME: the export as a shard of the fleet DIR (docs/dataset.md, "A fleet of recordings"). Exit 1
// for a recording that could not be read or gave no frame (no shard is written), 3 for the file system.
int exportShard(const Options& options, const PipelineOptions& pipeline, std::vector<std::string> commandLine) {
  ShardRequest request;
  request.pipeline = pipeline;
  request.dataset = DatasetOptions{options.exported};
  request.dataset.directory = *options.dataset;
  request.dataset.commandLine = std::move(commandLine);
  request.shard = *options.shard;
  const std::string name = (std::filesystem::path(*options.dataset) / *options.shard).string();
  try {
    const ShardOutcome outcome = exportShard(request);
    if (outcome.status == ShardStatus::Failed) {
      std::fprintf(stderr, "truckcast-read: shard %s not written: %s\n", name.c_str(), outcome.message.c_str());
      return 1;
    }
    std::fprintf(stderr, "truckcast-read: shard %s: %s\n", name.c_str(),
                 outcome.status == ShardStatus::Kept ? "kept, complete for the same files and options" : "exported");
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "truckcast-read: shard %s failed: %s\n", name.c_str(), error.what());
    return 3;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (std::optional<int> status = parseCommandLine(cli::argumentsOf(argc, argv), options, std::cout, std::cerr))
    return *status;
  std::cout.flush();
  if (options.index) {
    try {
      writeFleetIndex(*options.index);
      return 0;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "truckcast-read: the index of %s failed: %s\n", options.index->c_str(), error.what());
      return 3;
    }
  }

  PipelineOptions pipeline{options.read};
  pipeline.wholeFrames = pipeline.wholeMarkers = options.dataset.has_value();
  if (options.shard) return exportShard(options, pipeline, std::vector<std::string>(argv, argv + argc));
  if (options.dataset) return exportDataset(options, pipeline, std::vector<std::string>(argv, argv + argc));

  // The records go to standard output or to the file of -o, which replaces the file of that name only
  // once complete, and is never one of the inputs.
  const bool toFile = !options.output.empty() && options.output != "-";
  if (toFile)
    if (std::optional<std::string> input = inputThatIs(options.output, options))
      return cli::refuse("truckcast-read",
                         options.output + (*input == options.output ? ": is an input" : ": is the input " + *input) +
                             ", which writing the records there would destroy: give -o another file",
                         std::cerr);
  std::unique_ptr<files::Replacement> file;
  if (toFile) {
    try {
      file = std::make_unique<files::Replacement>(options.output);
    } catch (const std::runtime_error& error) {
      return cli::refuse("truckcast-read", error.what(), std::cerr);
    }
    std::snprintf(temporaryToRemove, sizeof temporaryToRemove, "%s", file->temporaryPath().c_str());
    // A signal that the shell had us ignore (a background job's SIGINT, nohup's SIGHUP) stays ignored.
    if (file->temporaryPath() != file->path())
      for (int signal : {SIGINT, SIGTERM, SIGHUP})
        if (std::signal(signal, removeTemporaryAndDie) == SIG_IGN) std::signal(signal, SIG_IGN);
  }
  FILE* output = toFile ? file->stream() : stdout;
  static char outputBuffer[1 << 16];
  std::setvbuf(output, outputBuffer, _IOFBF, sizeof outputBuffer);

  TextWriter writer(output, options.format, options.censuses);
  std::unique_ptr<ProgressBar> bar = progressBar(options.progress, pipeline);
  SinkUnderBar sink(writer, bar.get());
  RunResult result = runPipeline(pipeline, sink);
  // A run that read no frame (a mistyped name, a file that is not a capture) leaves the file of -o as it
  // was, so that it never empties the records of an earlier run.
  if (toFile && result.summary.frames() == 0) {
    printSummary(result.summary);
    std::fprintf(stderr, "truckcast-read: %s: left as it was\n", options.output.c_str());
    return 1;
  }
  try {
    if (toFile) {
      file->commit();
      temporaryToRemove[0] = '\0';
    } else if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      throw std::runtime_error(std::string("standard output: cannot write: ") + std::strerror(errno));
    }
  } catch (const std::runtime_error& error) {
    std::fprintf(stderr, "truckcast-read: %s; no records written\n", error.what());
    return 1;
  }
  printSummary(result.summary);
  return runStatus(pipeline, result);
}

// truckcast-read: turns captures of the game (PNG files, raw frames from ffmpeg) into records of the
// screen channel, one per frame or per census. main parses the command line and hands the run to the
// reader library's pipeline; the summary of the run ends on standard error.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "cli/convention.h"
#include "reader/command_line.h"
#include "reader/dataset.h"
#include "reader/pipeline.h"
#include "reader/text_writer.h"

using namespace reader;

namespace {

void printSummary(const Summary& summary) {
  for (const std::string& line : summary.lines()) std::fprintf(stderr, "truckcast-read: %s\n", line.c_str());
}

// --dataset: the same run into an export instead of the records. Exit 2 for a directory refused before
// anything was read, 3 for an export that failed.
int exportDataset(const Options& options, const PipelineOptions& pipeline, std::vector<std::string> commandLine) {
  DatasetOptions dataset;
  dataset.directory = *options.dataset;
  dataset.imageFormat = options.imageFormat;
  dataset.quality = options.quality;
  dataset.band = options.band;
  dataset.labels = options.format;
  dataset.overwrite = options.overwrite;
  dataset.inputs = options.inputs;
  dataset.threads = static_cast<unsigned>(options.threads);
  dataset.commandLine = std::move(commandLine);
  try {
    prepareDatasetDirectory(dataset);
  } catch (const DatasetRefused& error) {
    return cli::refuse("truckcast-read", error.what(), std::cerr);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "truckcast-read: %s\n", error.what());
    return 3;
  }
  try {
    DatasetExport exporter(dataset);
    RunResult result = runPipeline(pipeline, exporter);
    exporter.finish(result.summary);
    result.summary.addLine(exporter.summaryLine());
    printSummary(result.summary);
    return result.allRead && result.summary.frames() > 0 ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "truckcast-read: the export to %s failed, no labels written: %s\n", dataset.directory.c_str(),
                 error.what());
    return 3;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (std::optional<int> status = parseCommandLine(cli::argumentsOf(argc, argv), options, std::cout, std::cerr))
    return *status;
  std::cout.flush();

  PipelineOptions pipeline;
  pipeline.inputs = options.inputs;
  pipeline.raw = options.raw;
  pipeline.settings = ReadSettings{options.origin, options.search};
  pipeline.model = options.model;
  pipeline.threads = options.threads;
  pipeline.stream = options.stream;
  pipeline.progress = options.progress;
  pipeline.wholeFrames = pipeline.wholeMarkers = options.dataset.has_value();
  if (options.dataset) return exportDataset(options, pipeline, std::vector<std::string>(argv, argv + argc));

  // The records go to standard output or to the file of -o, opened before anything is read.
  const bool toFile = !options.output.empty() && options.output != "-";
  const std::string outputName = toFile ? options.output : "standard output";
  FILE* output = toFile ? std::fopen(options.output.c_str(), "wb") : stdout;
  if (!output)
    return cli::refuse("truckcast-read", options.output + ": cannot open for writing: " + std::strerror(errno),
                       std::cerr);
  static char outputBuffer[1 << 16];
  std::setvbuf(output, outputBuffer, _IOFBF, sizeof outputBuffer);

  TextWriter writer(output, options.format, options.censuses);
  RunResult result = runPipeline(pipeline, writer);
  if (std::fflush(output) != 0 || std::ferror(output) || (toFile && std::fclose(output) != 0)) {
    std::fprintf(stderr, "truckcast-read: %s: cannot write the records: %s\n", outputName.c_str(),
                 std::strerror(errno));
    return 1;
  }
  printSummary(result.summary);
  return result.allRead && result.summary.frames() > 0 ? 0 : 1;
}

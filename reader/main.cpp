// truckcast-read: turns captures of the game (PNG files, raw frames from ffmpeg) into records of the
// screen channel, one per frame or per census. main parses the command line and hands the run to the
// reader library's pipeline; the summary of the run ends on standard error.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "cli/convention.h"
#include "reader/command_line.h"
#include "reader/pipeline.h"
#include "reader/text_writer.h"

using namespace reader;

int main(int argc, char** argv) {
  Options options;
  if (std::optional<int> status = parseCommandLine(cli::argumentsOf(argc, argv), options, std::cout, std::cerr))
    return *status;
  std::cout.flush();

  // The records go to standard output or to the file of -o, opened before anything is read.
  const bool toFile = !options.output.empty() && options.output != "-";
  const std::string outputName = toFile ? options.output : "standard output";
  FILE* output = toFile ? std::fopen(options.output.c_str(), "wb") : stdout;
  if (!output)
    return cli::refuse("truckcast-read", options.output + ": cannot open for writing: " + std::strerror(errno),
                       std::cerr);
  static char outputBuffer[1 << 16];
  std::setvbuf(output, outputBuffer, _IOFBF, sizeof outputBuffer);

  PipelineOptions pipeline;
  pipeline.inputs = options.inputs;
  pipeline.raw = options.raw;
  pipeline.settings = ReadSettings{options.origin, options.search};
  pipeline.threads = options.threads;
  pipeline.progress = options.progress;
  TextWriter writer(output, options.format, options.censuses);
  RunResult result = runPipeline(pipeline, writer);
  if (std::fflush(output) != 0 || std::ferror(output) || (toFile && std::fclose(output) != 0)) {
    std::fprintf(stderr, "truckcast-read: %s: cannot write the records: %s\n", outputName.c_str(),
                 std::strerror(errno));
    return 1;
  }
  for (const std::string& line : result.summary.lines()) std::fprintf(stderr, "truckcast-read: %s\n", line.c_str());
  return result.allRead && result.summary.frames() > 0 ? 0 : 1;
}

// truckcast-read: turns captures of the game (PNG files, raw frames from ffmpeg) into records of the
// screen channel, one per frame or per census. main parses the command line and hands the run to the
// reader library's pipeline; the summary of the run ends on standard error.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "reader/command_line.h"
#include "reader/pipeline.h"
#include "reader/text_writer.h"

using namespace reader;

int main(int argc, char** argv) {
  Options options;
  try {
    options = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& error) {
    std::fprintf(stderr, "truckcast-read: %s\n%s", error.what(), shortUsage().c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(fullUsage().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("truckcast-read %s\n", TRUCKCAST_VERSION);
    return 0;
  }
  static char outputBuffer[1 << 16];
  std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);

  PipelineOptions pipeline;
  pipeline.inputs = options.inputs;
  pipeline.raw = options.raw;
  pipeline.settings = ReadSettings{options.origin, options.search};
  pipeline.threads = options.threads;
  pipeline.progress = options.progress;
  TextWriter writer(stdout, options.format, options.censuses);
  RunResult result = runPipeline(pipeline, writer);
  std::fflush(stdout);
  if (std::ferror(stdout)) {
    std::fprintf(stderr, "truckcast-read: cannot write the records: %s\n", std::strerror(errno));
    return 1;
  }
  for (const std::string& line : result.summary.lines()) std::fprintf(stderr, "truckcast-read: %s\n", line.c_str());
  return result.allRead && result.summary.frames() > 0 ? 0 : 1;
}

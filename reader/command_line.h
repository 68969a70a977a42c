// The options of truckcast-read, parsed from its command line by the tool, not the reader library.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "reader/cells.h"
#include "reader/dataset.h"
#include "reader/output.h"
#include "reader/pipeline.h"
#include "reader/top_rows.h"

namespace reader {

struct Options {
  std::vector<std::string> inputs;
  OutputFormat format = OutputFormat::Jsonl;
  bool censuses = false;
  std::optional<RawGeometry> raw;  // set by --raw: the inputs are raw frame streams
  Origin origin;
  bool search = false;
  int threads = 0;            // PNG files at a time, a video decoder's threads; 0: one per core
  std::optional<int> stream;  // --stream: the video stream to read; unset: the first video stream
  bool progress = true;       // when standard error is a terminal
  std::string output;         // -o: the file the records go to; empty or "-": standard output
  // --dataset DIR and the options that shape it (docs/dataset.md).
  std::optional<std::string> dataset;
  ImageFormat imageFormat = ImageFormat::Png;
  int quality = 90;
  BandMode band = BandMode::Fill;
  bool overwrite = false;
  ModelSettings model;  // --exact-only, --min-margin
};

// Parses the arguments (without the program name) into `options`. Returns the exit status when the tool
// stops here: 0 after the help text or the version on `out`, 2 after a refusal on `err`.
std::optional<int> parseCommandLine(const std::vector<std::string>& arguments, Options& options, std::ostream& out,
                                    std::ostream& err);
std::string fullUsage();

}  // namespace reader

// The options of truckcast-read and their usage texts.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "reader/cells.h"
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
  int threads = 0;       // 0: one per core
  bool progress = true;  // when standard error is a terminal
  bool help = false;
  bool version = false;
};

// A command line that makes no sense; main prints the message and the short usage and exits 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

Options parseCommandLine(const std::vector<std::string>& arguments);  // without the program name
std::string shortUsage();
std::string fullUsage();

}  // namespace reader

// The command-line convention of our tools: -h/--help prints the tool's own help text, --version its
// version, an option takes its value as the next argument or after "=", "--" ends the options, and every
// refusal exits 2 with "<tool>: <message>" and a "Try '<tool> --help'." line on standard error.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace cli {

// The exit status of a command line refused before anything ran; 0 after the help text or the version.
inline constexpr int exitRefused = 2;

// A command line that CLI11 parsed but that makes no sense to the tool (a bad value, a missing input).
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A tool's command line: declare its options on app(), then parse().
class CommandLine {
 public:
  CommandLine(const std::string& tool, std::string help);

  CLI::App& app() { return app_; }

  // Parses the arguments (without the program name), then runs `check`, which may throw UsageError.
  // Returns the exit status when the tool stops here, having written the help text or the version to
  // `out` or the refusal to `err`; nothing when the tool goes on with what was parsed.
  std::optional<int> parse(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                           const std::function<void()>& check = {});

 private:
  std::string refusalOf(const CLI::ParseError& error) const;
  std::string closeMatch(const std::string& unknown) const;
  void refuseValuesThatCLI11Misreads(const std::vector<std::string>& arguments) const;

  CLI::App app_;
  std::string help_;
};

// Writes a refusal as every refusal reads, "<tool>: <message>" and the "Try" line, and returns exitRefused:
// for what the tool refuses after parsing and before running (a scenario, an output file).
int refuse(const std::string& tool, const std::string& message, std::ostream& err);

// The text of a whole number for `option`, from `minimum` to `maximum`; otherwise a UsageError that says
// the range, the largest number allowed included ("--frames must be a whole number from 1 to 2147483647,
// not \"99999999999\"").
int64_t parseWholeNumber(const std::string& text, const std::string& option, int64_t minimum, int64_t maximum);

// argv without the program name.
std::vector<std::string> argumentsOf(int argc, const char* const* argv);

}  // namespace cli

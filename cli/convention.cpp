// The one place where CLI11's errors become our refusals, worded as our tools word them.
#include "cli/convention.h"

#include <algorithm>
#include <charconv>

namespace cli {

CommandLine::CommandLine(const std::string& tool, std::string help) : app_("", tool), help_(std::move(help)) {
  app_.set_help_flag("-h,--help", "this text");
  app_.set_version_flag("--version", tool + " " + TRUCKCAST_VERSION, "the version");
  // An option given twice keeps its last value, as in most Unix tools; unknown arguments are left in
  // remaining() so that parse() can name them.
  app_.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app_.allow_extras();
}

std::optional<int> CommandLine::parse(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                                      const std::function<void()>& check) {
  std::string refusal;
  try {
    refuseValuesThatCLI11Misreads(arguments);
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());  // as CLI11 takes them
    app_.parse(reversed);
    for (const std::string& extra : app_.remaining()) {
      if (extra == "--") continue;  // the end of the options, which CLI11 leaves among the extras
      if (extra.size() > 1 && extra[0] == '-') throw UsageError("unknown option " + extra + closeMatch(extra));
      throw UsageError("unexpected argument " + extra);
    }
    if (check) check();
    return std::nullopt;
  } catch (const CLI::CallForHelp&) {
    out << help_;
    return 0;
  } catch (const CLI::CallForVersion& version) {
    out << version.what() << "\n";
    return 0;
  } catch (const CLI::ParseError& error) {
    refusal = refusalOf(error);
  } catch (const UsageError& error) {
    refusal = error.what();
  }
  return refuse(app_.get_name(), refusal, err);
}

std::string CommandLine::refusalOf(const CLI::ParseError& error) const {
  const std::string message = error.what();
  // "--frames: 1 required TEXT missing": the option was last on the line.
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) && message.ends_with(" missing")) {
    if (size_t colon = message.find(": "); colon != std::string::npos)
      return message.substr(0, colon) + " needs a value";
  }
  return message;
}

namespace {

// The optimal string alignment distance: insertions, deletions, substitutions and swaps of two neighbours
// ("--serach") count one each.
size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

}  // namespace

// "; did you mean --search?" for "--serach": the options within two edits, the nearest first; a short
// name of one letter is too near to everything to be suggested.
std::string CommandLine::closeMatch(const std::string& unknown) const {
  const std::string name = unknown.substr(0, unknown.find('='));
  size_t best = 3;
  std::vector<std::string> nearest;
  for (const CLI::Option* option : app_.get_options()) {
    for (const std::string& long_name : option->get_lnames()) {
      const std::string candidate = "--" + long_name;
      const size_t distance = editDistance(name, candidate);
      if (distance > best || distance * 2 > candidate.size() - 2) continue;
      if (distance < best) nearest.clear();
      best = distance;
      nearest.push_back(candidate);
    }
  }
  if (nearest.empty()) return "";
  std::string text = "; did you mean " + nearest[0];
  for (size_t i = 1; i < nearest.size(); ++i) text += (i + 1 == nearest.size() ? " or " : ", ") + nearest[i];
  return text + "?";
}

// A number out of range is shown as written, text that is no number quoted, as truckcast-read's options
// model words them, so that both tools refuse a value alike.
int64_t parseWholeNumber(const std::string& text, const std::string& option, int64_t minimum, int64_t maximum) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  const bool number =
      end == text.data() + text.size() && (error == std::errc() || error == std::errc::result_out_of_range);
  if (error != std::errc() || !number || value < minimum || value > maximum)
    throw UsageError(option + " must be a whole number from " + std::to_string(minimum) + " to " +
                     std::to_string(maximum) + ", not " + (number ? text : "\"" + text + "\""));
  return value;
}

// CLI11 takes "--out=" as "--out" and the next argument as its value, and "--png=true" as "--png"; both
// would run something other than what was written.
void CommandLine::refuseValuesThatCLI11Misreads(const std::vector<std::string>& arguments) const {
  for (const std::string& argument : arguments) {
    if (argument == "--") return;
    size_t equals = argument.find('=');
    if (!argument.starts_with("--") || equals == std::string::npos) continue;
    const std::string name = argument.substr(0, equals);
    const CLI::Option* option = app_.get_option_no_throw(name);
    if (!option) continue;  // left to parse() to name as unknown
    if (option->get_expected_max() == 0) throw UsageError(name + " takes no value");
    if (equals + 1 == argument.size()) throw UsageError(name + " needs a value");
  }
}

int refuse(const std::string& tool, const std::string& message, std::ostream& err) {
  err << tool << ": " << message << "\nTry '" << tool << " --help'.\n";
  return exitRefused;
}

std::vector<std::string> argumentsOf(int argc, const char* const* argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

}  // namespace cli

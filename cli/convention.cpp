// The one place where CLI11's errors become our refusals, worded as our tools word them.
#include "cli/convention.h"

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
      throw UsageError((extra.size() > 1 && extra[0] == '-' ? "unknown option " : "unexpected argument ") + extra);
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

// The command-line convention on a small tool of its own: what CLI11 accepts, what becomes a refusal and
// how it reads, and the help text and version that stop the tool with 0.
#include "cli/convention.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Runs a small made-up tool through cli::CommandLine and checks what it yields: parsed values,
// exit status and the text on both streams. Each test hands argument lists to parse, which builds
// a fresh command line, so no state passes from one case to the next. An empty status means the
// tool may go on, while a set one is the exit code to stop with. The last test calls cli::refuse
// directly and expects the same layout of message and hint.
struct Parsed {
  std::optional<int> status;
  std::string out, err;
  std::string name;
  bool loud = false;
  std::vector<std::string> inputs;
};

Parsed parse(const std::vector<std::string>& arguments) {
  Parsed parsed;
  cli::CommandLine commandLine("tool", "the help text\n");
  // CLI11 keeps references to these fields and fills them while parsing, so parsed must outlive
  // the parse call.
  commandLine.app().add_option("inputs", parsed.inputs);
  commandLine.app().add_option("-n,--name", parsed.name);
  commandLine.app().add_flag("--loud", parsed.loud);
  std::ostringstream out, err;
  // The callback is the tool's own check. It reads parsed.name, so it has to run after the values
  // are filled in, and the UsageError it throws is expected back as an ordinary refusal.
  parsed.status = commandLine.parse(arguments, out, err, [&] {
    if (parsed.name == "bad") throw cli::UsageError("--name must not be bad");
  });
  parsed.out = out.str();
  parsed.err = err.str();
  return parsed;
}

TEST(Convention, AcceptedCommandLines) {
  const struct {
    std::vector<std::string> arguments;
    const char* name;
    bool loud;
    std::vector<std::string> inputs;
  } cases[] = {
      {{"a", "--name", "x", "b"}, "x", false, {"a", "b"}},
      {{"--name=x"}, "x", false, {}},
      {{"-n", "x", "--loud"}, "x", true, {}},
      {{"-nx"}, "x", false, {}},
      {{"--name", "x", "--name=y"}, "y", false, {}},  // the last one given counts
      {{"--name", "--loud"}, "--loud", false, {}},    // a value may look like an option
      {{"--", "--loud", "-n", "--"}, "", false, {"--loud", "-n", "--"}},
      {{"-", "a"}, "", false, {"-", "a"}},
      {{"--name=a=b"}, "a=b", false, {}},
  };
  for (const auto& c : cases) {
    const Parsed parsed = parse(c.arguments);
    EXPECT_FALSE(parsed.status) << parsed.err;
    EXPECT_EQ(parsed.name, c.name);
    EXPECT_EQ(parsed.loud, c.loud);
    EXPECT_EQ(parsed.inputs, c.inputs);
    // Joining both streams checks in one step that an accepted command line prints nothing.
    EXPECT_EQ(parsed.out + parsed.err, "");
  }
}

TEST(Convention, RefusalsSayWhatAndExitTwo) {
  // A missing value is reported under the long name even when the short one was typed, as with -n.
  // An unknown option is quoted as typed, including any =value, and gets a suggestion only when a
  // known option is close: --lame is one letter from --name, --xyzzy is near none.
  const struct {
    std::vector<std::string> arguments;
    const char* message;
  } cases[] = {
      {{"--name"}, "--name needs a value"},
      {{"a", "-n"}, "--name needs a value"},
      {{"--name="}, "--name needs a value"},  // CLI11 alone would take the next argument
      {{"--name=", "a"}, "--name needs a value"},
      {{"--loud=yes"}, "--loud takes no value"},
      {{"--loud=true"}, "--loud takes no value"},
      {{"--quiet"}, "unknown option --quiet"},
      {{"a", "-q"}, "unknown option -q"},
      {{"--name", "bad"}, "--name must not be bad"},
      // a close match for a slip of the keyboard, not for any option
      {{"--nmae", "x"}, "unknown option --nmae; did you mean --name?"},
      {{"--lod"}, "unknown option --lod; did you mean --loud?"},
      {{"-loud"}, "unknown option -loud; did you mean --loud?"},
      {{"--nam=x"}, "unknown option --nam=x; did you mean --name?"},
      {{"--helo"}, "unknown option --helo; did you mean --help?"},
      {{"--lame"}, "unknown option --lame; did you mean --name?"},
      {{"--xyzzy"}, "unknown option --xyzzy"},
  };
  for (const auto& c : cases) {
    const Parsed parsed = parse(c.arguments);
    // The status is an optional, so an accepted command line, which leaves it empty, fails this
    // comparison too.
    EXPECT_EQ(parsed.status, cli::exitRefused) << c.message;
    EXPECT_EQ(parsed.err, std::string("tool: ") + c.message + "\nTry 'tool --help'.\n");
    EXPECT_EQ(parsed.out, "");
  }
}

TEST(Convention, HelpAndVersionStopWithZero) {
  // Help wins over errors in the same command line: the unknown --quiet before it and the name
  // that the tool's own check would refuse both still end in 0.
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"-h"}, {"--help"}, {"a", "--quiet", "--help"}, {"--name", "bad", "-h"}}) {
    const Parsed parsed = parse(arguments);
    EXPECT_EQ(parsed.status, 0);
    EXPECT_EQ(parsed.out, "the help text\n");
    EXPECT_EQ(parsed.err, "");
  }
  const Parsed version = parse({"--version"});
  EXPECT_EQ(version.status, 0);
  // rfind with position 0 can match only at the start, so this is a prefix test. The version text
  // itself is left open.
  EXPECT_EQ(version.out.rfind("tool ", 0), 0u) << version.out;
  EXPECT_TRUE(version.out.ends_with("\n"));
}

TEST(Convention, ARefusalAfterParsingReadsTheSame) {
  std::ostringstream err;
  EXPECT_EQ(cli::refuse("tool", "out.txt: cannot open for writing", err), cli::exitRefused);
  EXPECT_EQ(err.str(), "tool: out.txt: cannot open for writing\nTry 'tool --help'.\n");
}

}  // namespace

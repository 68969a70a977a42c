// What truckcast-sim leaves in its output directory, and its exit status, case by case: each case gets
// a fixture directory of its own that holds what a user or an earlier run left there, then runs the
// tool as main does, and checks what is there afterwards. A run is stopped at frame 20 by raising the
// signal from the progress callback, so that where it stops does not depend on timing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "runner/sim_command_line.h"
#include "runner/text.h"
#include "tests/support/scratch_directory.h"

namespace runner {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status;
  std::string out, err;
};

// As main runs the tool; `atFrame` is called after each frame with the frames run.
ToolRun runTool(const std::vector<std::string>& arguments, const std::function<void(int)>& atFrame = {}) {
  std::ostringstream out, err;
  SimOptions options;
  const std::optional<int> stop = parseCommandLine(arguments, options, out, err);
  if (stop) return {*stop, out.str(), err.str()};
  if (atFrame) options.run.progress = [&](int done, int) { atFrame(done); };
  const int status = runSim(options, out, err, false);
  return {status, out.str(), err.str()};
}

std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

nlohmann::json summaryOf(const fs::path& out) { return nlohmann::json::parse(readFile(out / "summary.json")); }

// Every name under the directory, relative, folders with a slash.
std::set<std::string> tree(const fs::path& directory) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(directory, error))
    names.insert(fs::relative(entry.path(), directory).string() + (entry.is_directory() ? "/" : ""));
  return names;
}

// What the summary lists is what the directory holds, less what was there besides.
void expectSummaryListsWhatIsThere(const fs::path& out, const std::set<std::string>& besides) {
  const auto summary = summaryOf(out);
  std::set<std::string> listed;
  for (const auto& name : summary["files"]) listed.insert(name.get<std::string>());
  std::set<std::string> there;
  for (const auto& name : tree(out))
    if (!besides.count(name)) there.insert(name);
  EXPECT_EQ(listed, there);
}

// Every local link of index.html and of the table pages leads to a file that is there.
void expectLinksResolve(const fs::path& out) {
  for (const auto& entry : fs::directory_iterator(out)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".html")) continue;
    const std::string html = readFile(entry.path());
    const std::regex link("href=\"([^\"#]+)");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), link); it != std::sregex_iterator(); ++it)
      EXPECT_TRUE(fs::exists(out / (*it)[1].str())) << name << " links to " << (*it)[1];
  }
}

std::vector<std::string> withOut(const fs::path& out, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"--out", out.string()});
  return arguments;
}

// A good run of 30 frames with a picture of each of its 5 censuses, then files of the user's own.
void goodRunThenUserFiles(const fs::path& out) {
  ASSERT_EQ(runTool(withOut(out, {"--frames", "30"})).status, exitAgrees);
  writeFile(out / "notes.txt", "mine");
  writeFile(out / "photos" / "a.jpg", "mine too");
}

struct Case {
  const char* name;
  std::function<void(const fs::path& out)> before;  // the fixture: what the directory holds
  std::vector<std::string> arguments;               // besides --out
  int status;
  std::string err;  // a part of standard error
  std::function<void(const fs::path& out, const ToolRun& run)> after;
  std::function<void(int frame)> atFrame = {};
};

void userFilesUntouched(const fs::path& out, const ToolRun& run) {
  EXPECT_EQ(readFile(out / "index.html"), "<p>my own page</p>");
  EXPECT_EQ(readFile(out / "notes.txt"), "mine");
  EXPECT_EQ(tree(out), (std::set<std::string>{"index.html", "notes.txt"})) << "nothing written";
  EXPECT_TRUE(run.out.empty()) << run.out;
}

// A run stopped by `signal` at frame 20: the page and the summary of what ran, and no earlier file.
void expectStoppedAtFrame20(const fs::path& out, const ToolRun& run, const char* signal) {
  const auto summary = summaryOf(out);
  EXPECT_EQ(summary["state"], "interrupted");
  EXPECT_EQ(summary["signal"], signal);
  EXPECT_EQ(summary["frames"], 20);
  EXPECT_EQ(summary["framesAsked"], 600);
  EXPECT_TRUE(summary["agrees"].get<bool>()) << "what ran agrees";
  EXPECT_GE(summary["censuses"].get<int>(), 3);
  const std::string page = readFile(out / "index.html");
  EXPECT_NE(page.find(std::string("Interrupted after 20 frames (") + signal + "), of 600 asked"), std::string::npos);
  EXPECT_FALSE(fs::exists(out / "census-0009.svg")) << "the earlier run's picture of a census not run";
  EXPECT_NE(run.out.find("census  frame"), std::string::npos) << "the table of what ran";
  EXPECT_NE(run.out.find(std::string(" in the 20 frames run before ") + signal + ": all agree with the world\n"),
            std::string::npos)
      << run.out;
  expectSummaryListsWhatIsThere(out, {"notes.txt", "photos/", "photos/a.jpg"});
  expectLinksResolve(out);
}

// The case of a run stopped by `signal` at frame 20, after a run of 60 frames and beside the user's files.
Case stoppedAtFrame20(const char* name, int signal, int status) {
  return {name,
          [](const fs::path& out) {
            ASSERT_EQ(runTool(withOut(out, {"--frames", "60"})).status, exitAgrees);
            writeFile(out / "notes.txt", "mine");
            writeFile(out / "photos" / "a.jpg", "mine too");
          },
          {},
          status,
          std::string("truckcast-sim: interrupted by ") + name + " after 20 of 600 frames",
          [name](const fs::path& out, const ToolRun& run) { expectStoppedAtFrame20(out, run, name); },
          [signal](int frame) {
            if (frame == 20) std::raise(signal);
          }};
}

TEST(RunOutput, EachCaseLeavesTheDirectoryTellingTheTruth) {
  const Case cases[] = {
      {"a user's file in the output directory",
       [](const fs::path& out) {
         writeFile(out / "index.html", "<p>my own page</p>");
         writeFile(out / "notes.txt", "mine");
       },
       {},
       2,
       "the directory holds index.html, notes.txt and no summary.json of an earlier truckcast-sim run",
       userFilesUntouched},
      {"a non-empty foreign directory: a few names and the count",
       [](const fs::path& out) {
         for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "sub/e.txt"}) writeFile(out / name, "x");
       },
       {},
       2,
       "the directory holds a.txt, b.txt, c.txt and 2 more (5 in all)",
       [](const fs::path& out, const ToolRun&) { EXPECT_EQ(tree(out).size(), 6u); }},
      {"a summary.json of the user's own",
       [](const fs::path& out) { writeFile(out / "summary.json", "{\"agrees\": true}"); },
       {},
       2,
       "summary.json was not written by truckcast-sim",
       [](const fs::path& out, const ToolRun&) { EXPECT_EQ(readFile(out / "summary.json"), "{\"agrees\": true}"); }},
      {"a summary of a truckcast-sim that did not list its files",
       [](const fs::path& out) {
         writeFile(out / "summary.json", "{\"scenario\": \"docks\", \"agrees\": true, \"report\": \"report.jsonl\"}");
         writeFile(out / "census-0000.svg", "<svg/>");
       },
       {},
       2,
       "summary.json is an older truckcast-sim's, which does not list the files it wrote",
       [](const fs::path& out, const ToolRun&) { EXPECT_EQ(readFile(out / "census-0000.svg"), "<svg/>"); }},
      // census 8: not the earlier run's (it had 5), but one that this run of 12 frames may reach
      {"a user's file among an earlier run's, under a name the run writes",
       [](const fs::path& out) {
         goodRunThenUserFiles(out);
         writeFile(out / "census-0008.svg", "<svg>mine</svg>");
       },
       {"--frames", "12"},
       2,
       "the directory holds census-0008.svg, which this run may write over, and the earlier run's summary.json "
       "does not list it as its own",
       [](const fs::path& out, const ToolRun&) {
         EXPECT_EQ(readFile(out / "census-0008.svg"), "<svg>mine</svg>");
         EXPECT_EQ(summaryOf(out)["frames"], 30) << "the earlier run stays as it was";
       }},
      {"a user's frame within the run's frames, with --png",
       [](const fs::path& out) {
         goodRunThenUserFiles(out);
         writeFile(out / "frames" / "000011.png", "mine");
       },
       {"--frames", "12", "--png"},
       2,
       "the directory holds frames/000011.png, which this run may write over",
       [](const fs::path& out, const ToolRun&) { EXPECT_EQ(readFile(out / "frames" / "000011.png"), "mine"); }},
      // Names this run will not write are refused too, and say so: a killed run is cleaned up by its names.
      {"a user's files under names of the tool's that this run will not write",
       [](const fs::path& out) {
         goodRunThenUserFiles(out);
         writeFile(out / "frames" / "999999.png", "mine");
         writeFile(out / "frames" / "000011.png", "mine");
         writeFile(out / "census-0012.svg", "<svg>mine</svg>");
         writeFile(out / "censuses-002.html", "mine");
       },
       {"--frames", "12"},
       2,
       "the directory holds census-0012.svg, censuses-002.html, frames/000011.png and 1 more (4 in all), named as "
       "truckcast-sim names its files, which the earlier run's summary.json does not list as its own: were this "
       "run killed, a rerun would take them for this run's and remove them",
       [](const fs::path& out, const ToolRun& run) {
         EXPECT_EQ(readFile(out / "frames" / "999999.png"), "mine");
         EXPECT_EQ(run.err.find("may write over"), std::string::npos) << run.err;
       }},
      {"a rerun replaces the earlier run's files and leaves the user's",
       goodRunThenUserFiles,
       {"--frames", "12"},
       0,
       "",
       [](const fs::path& out, const ToolRun&) {
         EXPECT_EQ(readFile(out / "notes.txt"), "mine");
         EXPECT_EQ(readFile(out / "photos" / "a.jpg"), "mine too");
         EXPECT_EQ(summaryOf(out)["frames"], 12);
         EXPECT_FALSE(fs::exists(out / "census-0004.svg")) << "the earlier run's census 4; this run has 2";
         expectSummaryListsWhatIsThere(out, {"notes.txt", "photos/", "photos/a.jpg"});
       }},
      {"a rerun without --png removes the earlier run's frames and no others",
       [](const fs::path& out) {
         ASSERT_EQ(runTool(withOut(out, {"--frames", "3", "--png"})).status, exitAgrees);
         writeFile(out / "frames" / "my-frame.png", "mine");
       },
       {"--frames", "6"},
       0,
       "",
       [](const fs::path& out, const ToolRun&) {
         EXPECT_EQ(tree(out / "frames"), (std::set<std::string>{"my-frame.png"}));
         expectSummaryListsWhatIsThere(out, {"frames/", "frames/my-frame.png"});
       }},
      {"a rerun without --png removes the frames folder the earlier run made, once empty",
       [](const fs::path& out) {
         ASSERT_EQ(runTool(withOut(out, {"--frames", "3", "--png"})).status, exitAgrees);
       },
       {"--frames", "6"},
       0,
       "",
       [](const fs::path& out, const ToolRun&) { EXPECT_FALSE(fs::exists(out / "frames")); }},
      {"a summary that lists names outside the directory: those stay",
       [](const fs::path& out) {
         goodRunThenUserFiles(out);
         writeFile(out.parent_path() / "outside.txt", "mine");
         auto summary = summaryOf(out);
         for (const char* name : {"../outside.txt", "photos/a.jpg", "photos/", "/etc/hostname", "./notes.txt"})
           summary["files"].push_back(name);
         writeFile(out / "summary.json", summary.dump());
       },
       {"--frames", "12"},
       0,
       "",
       [](const fs::path& out, const ToolRun&) {
         EXPECT_EQ(readFile(out.parent_path() / "outside.txt"), "mine");
         EXPECT_EQ(readFile(out / "photos" / "a.jpg"), "mine too") << "only frames/ holds a run's files in a folder";
         EXPECT_EQ(readFile(out / "notes.txt"), "mine");
         EXPECT_TRUE(fs::exists("/etc/hostname"));
       }},
      {"a missing module: refused, no table, nothing written",
       nullptr,
       {"--module", "/nonexistent/truckcast.so"},
       2,
       "cannot load the module /nonexistent/truckcast.so",
       [](const fs::path& out, const ToolRun& run) {
         EXPECT_TRUE(run.out.empty()) << run.out;
         EXPECT_FALSE(fs::exists(out));
       }},
      {"a module that cannot be loaded, after a good run: the good run stays whole",
       [](const fs::path& out) {
         goodRunThenUserFiles(out);
         writeFile(out.parent_path() / "not-a-module.so", "text");
       },
       {"--module", "./not-a-module.so"},
       2,
       "(nothing ran, nothing was written)",
       [](const fs::path& out, const ToolRun& run) {
         EXPECT_TRUE(run.out.empty()) << run.out;
         EXPECT_EQ(summaryOf(out)["frames"], 30);
         EXPECT_TRUE(fs::exists(out / "census-0004.svg"));
         expectSummaryListsWhatIsThere(out, {"notes.txt", "photos/", "photos/a.jpg"});
       }},
      {"a failed run after a good one: no verdict, no earlier picture, why on the page",
       goodRunThenUserFiles,
       {"--frames", "30", "--module", FAILING_MODULE_PATH},
       3,
       "failed after 20 of 30 frames: the script function returned",
       [](const fs::path& out, const ToolRun& run) {
         const auto summary = summaryOf(out);
         EXPECT_EQ(summary["state"], "failed");
         EXPECT_FALSE(summary.contains("agrees"));
         EXPECT_NE(summary["failure"].get<std::string>().find("the script function returned"), std::string::npos);
         const std::string page = readFile(out / "index.html");
         EXPECT_NE(page.find("The run failed after 20 of 30 frames: the script function returned"), std::string::npos);
         EXPECT_EQ(page.find("agrees with the world"), std::string::npos);
         EXPECT_NE(run.out.find("0 censuses, 0 detections before the run failed after 20 frames: no verdict\n"),
                   std::string::npos)
             << run.out;
         EXPECT_FALSE(fs::exists(out / "census-0000.svg"));
         EXPECT_EQ(readFile(out / "console.txt"), "failing: started\n");
         expectSummaryListsWhatIsThere(out, {"notes.txt", "photos/", "photos/a.jpg"});
         expectLinksResolve(out);
       }},
      stoppedAtFrame20("SIGINT", SIGINT, 130),
      stoppedAtFrame20("SIGTERM", SIGTERM, 143),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const support::ScratchDirectory scratch("output-case");
    const fs::path out = scratch.path() / "out";
    if (c.before) c.before(out);
    const fs::path home = fs::current_path();
    fs::current_path(out.parent_path());
    const ToolRun run = runTool(withOut(out, c.arguments), c.atFrame);
    fs::current_path(home);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    if (c.after) c.after(out, run);
  }
}

// While the run goes on, the page and the summary say that it is in progress, since when, and what;
// the earlier run's files are gone by then.
TEST(RunOutput, WhileTheRunGoesOnThePageSaysSo) {
  const support::ScratchDirectory scratch("output-running");
  const fs::path out = scratch.path() / "out";
  ASSERT_EQ(runTool(withOut(out, {"--frames", "60"})).status, exitAgrees);
  nlohmann::json during;
  std::string page;
  std::set<std::string> there;
  const ToolRun run = runTool(withOut(out, {"--frames", "40"}), [&](int frame) {
    if (frame != 10) return;
    during = summaryOf(out);
    page = readFile(out / "index.html");
    there = tree(out);
  });
  EXPECT_EQ(run.status, exitAgrees) << run.err;
  EXPECT_EQ(during["state"], "running");
  EXPECT_EQ(during["framesAsked"], 40);
  EXPECT_FALSE(during.contains("agrees"));
  EXPECT_TRUE(std::regex_match(during["startedAt"].get<std::string>(),
                               std::regex("20[0-9]{2}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")));
  EXPECT_NE(page.find("This run is in progress"), std::string::npos);
  EXPECT_NE(page.find("<meta http-equiv=\"refresh\""), std::string::npos);
  EXPECT_NE(page.find(during["scenario"].get<std::string>().substr(0, 12)), std::string::npos);
  EXPECT_EQ(page.find("agrees with the world"), std::string::npos) << "no verdict yet";
  EXPECT_FALSE(there.count("census-0009.svg")) << "the earlier run's last picture went at the start";
  EXPECT_EQ(summaryOf(out)["state"], "finished");
}

// A second signal does not wait for the frame to end: the process dies of it. The death test's child
// runs this test again from the top in a process of its own (no fork of a process with threads, which
// ThreadSanitizer refuses), and takes the directory to write into from the environment.
TEST(RunOutputDeathTest, ASecondSignalEndsTheRunAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr const char* variable = "TRUCKCAST_TEST_TWICE_OUT";
  std::optional<support::ScratchDirectory> scratch;
  fs::path out;
  if (const char* given = std::getenv(variable)) {
    out = given;
  } else {
    scratch.emplace("output-twice");
    out = scratch->path() / "out";
    ::setenv(variable, out.c_str(), 1);
  }
  EXPECT_EXIT(runTool(withOut(out, {"--png"}),
                      [](int frame) {
                        if (frame != 20) return;
                        std::raise(SIGINT);
                        std::raise(SIGINT);
                      }),
              testing::KilledBySignal(SIGINT), "stopping after this frame");
  ::unsetenv(variable);
  EXPECT_EQ(summaryOf(out)["state"], "running") << "killed: the summary still says so, and no verdict";
  EXPECT_TRUE(fs::exists(out / "census-0001.svg"));
  EXPECT_TRUE(fs::is_directory(out / "frames"));

  // A rerun knows the killed run's files by the names its summary said it writes, and leaves the rest;
  // without --png, the frames and the folder the killed run made for them go.
  writeFile(out / "notes.txt", "mine");
  ASSERT_EQ(runTool(withOut(out, {"--frames", "6"})).status, exitAgrees);
  EXPECT_FALSE(fs::exists(out / "census-0001.svg"));
  EXPECT_EQ(readFile(out / "notes.txt"), "mine");
  expectSummaryListsWhatIsThere(out, {"notes.txt"});
}

// The tool itself, signalled from outside as a shell's kill would: it stops, says so and exits 143.
// While it runs, the directory is its own. A SIGINT that it was started ignoring (a job a script put in
// the background) does not stop it.
TEST(RunOutput, TheToolStopsOnSigtermFromOutside) {
  const support::ScratchDirectory scratch("output-kill");
  const fs::path out = scratch.path() / "out";
  const std::string outText = out.string();
  std::vector<std::string> arguments = {TRUCKCAST_SIM, "--frames", "100000", "--out", outText};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string errPath = (scratch.path() / "err.txt").string();
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT, 0600);
  pid_t child = 0;
  const auto interruptBefore = std::signal(SIGINT, SIG_IGN);  // inherited through exec
  ASSERT_EQ(posix_spawn(&child, TRUCKCAST_SIM, &actions, nullptr, argv.data(), environ), 0);
  std::signal(SIGINT, interruptBefore);
  posix_spawn_file_actions_destroy(&actions);
  // the first census judged: the run is well under way
  for (int wait = 0; wait < 3000 && readFile(out / "report.jsonl").empty(); ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // while it runs, a second run into the directory is refused: it would remove the first one's files
  const ToolRun second = runTool(withOut(out, {"--frames", "12"}));
  EXPECT_EQ(second.status, 2);
  EXPECT_NE(second.err.find(formatText("truckcast-sim (process %d) is writing a run there now", child)),
            std::string::npos)
      << second.err;
  const auto censusesJudged = [&] {
    const std::string report = readFile(out / "report.jsonl");
    return std::count(report.begin(), report.end(), '\n');
  };
  ::kill(child, SIGINT);
  // the run goes on through censuses after the signal, and never says it is stopping
  const auto judged = censusesJudged();
  for (int wait = 0; wait < 3000 && censusesJudged() < judged + 3; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(censusesJudged(), judged + 3);
  EXPECT_EQ(readFile(errPath).find("stopping"), std::string::npos) << "an ignored SIGINT stopped the run";
  ::kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 143);
  const auto summary = summaryOf(out);
  EXPECT_EQ(summary["state"], "interrupted");
  EXPECT_LT(summary["frames"].get<int>(), 100000);
  EXPECT_NE(readFile(errPath).find("interrupted by SIGTERM after"), std::string::npos) << readFile(errPath);
}

}  // namespace
}  // namespace runner

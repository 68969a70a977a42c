// Progress of a run: the total that the pipeline counts ahead over all its inputs (videos by their frame
// counts, PNG files, raw files by their size), and truckcast-read's one bar for the whole run as a user
// sees it on a terminal, a pseudo-terminal here; no bar where standard error is not one or under CI.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <regex>

#include "reader/painter.h"
#include "reader/pipeline.h"
#include "reader/tool/progress.h"
#include "support/scratch_directory.h"

namespace {

const std::string ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";

void shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// A video of `frames` frames of ffmpeg's test picture (the channel is not needed to count frames).
std::string video(const std::string& directory, const std::string& name, int frames) {
  const std::string path = directory + "/" + name;
  shell(ffmpeg + "-f lavfi -i testsrc=size=320x180:rate=60 -frames:v " + std::to_string(frames) +
        " -c:v libx264 -preset ultrafast '" + path + "'");
  return path;
}

class Counting : public reader::RecordSink {
 public:
  void frame(const reader::Record&, const reader::FrameImage&) override {}
  void census(const reader::Census&) override {}
  void failure(const std::string&) override {}
  void warning(const std::string&) override {}
};

using Progress = support::ScratchTest;

// The total is known from the first frame on and holds to the end, where it is what was read.
TEST_F(Progress, TheTotalCountsEveryInputAhead) {
  const std::string mkv = video(directory, "a.mkv", 24);  // Matroska states a duration, not a count
  const std::string mp4 = video(directory, "b.mp4", 18);  // MP4 states the count
  painter::Picture picture = painter::scene(320, 120);
  painter::paint(picture, "004242,037,005,270,12\n");
  for (int i = 0; i < 3; ++i) painter::writePng(picture, directory + "/frame-" + std::to_string(i) + ".png");
  painter::writePng(picture, directory + "/named-without-extension");
  std::string frames;
  for (int i = 0; i < 5; ++i) frames.append(picture.rgb.begin(), picture.rgb.end());
  painter::writeFile(directory + "/five.rgb", frames);
  painter::writeFile(directory + "/four-and-a-bit.rgb", frames.substr(0, picture.rgb.size() * 4 + 7));

  const struct {
    const char* what;
    std::vector<std::string> inputs;
    bool raw;
    int64_t total;
  } cases[] = {
      {"two videos", {mkv, mp4}, false, 42},
      {"PNG files, a video between them, a PNG without its extension",
       {directory + "/frame-0.png", mkv, directory + "/frame-1.png", directory + "/named-without-extension"},
       false,
       27},
      {"a missing file takes one frame's place", {mp4, directory + "/missing.mkv"}, false, 19},
      {"raw files; a partial frame is a failure in its place",
       {directory + "/five.rgb", directory + "/four-and-a-bit.rgb"},
       true,
       10},
  };
  for (const auto& c : cases) {
    reader::PipelineOptions options;
    options.inputs = c.inputs;
    if (c.raw) options.raw = reader::RawGeometry{320, 120, reader::PixelFormat::Rgb24};
    std::vector<reader::RunProgress> calls;
    options.progress = [&](const reader::RunProgress& progress) { calls.push_back(progress); };
    Counting sink;
    reader::runPipeline(options, sink);
    ASSERT_FALSE(calls.empty()) << c.what;
    for (size_t i = 0; i + 1 < calls.size(); ++i) {
      EXPECT_EQ(calls[i].total, c.total) << c.what << ", call " << i;
      EXPECT_EQ(calls[i].done, static_cast<int64_t>(i) + 1) << c.what;
      EXPECT_FALSE(calls[i].finished) << c.what;
    }
    EXPECT_TRUE(calls.back().finished) << c.what;
    EXPECT_EQ(calls.back().done, c.total) << c.what;
    EXPECT_EQ(calls.back().total, c.total) << c.what;
  }
}

TEST(ProgressText, OneBarWithThePercentageAndTheTimeLeft) {
  const struct {
    reader::RunProgress progress;
    double elapsed;
    const char* text;
  } cases[] = {
      {{126, std::nullopt, false}, 5, "126 frames"},  // a total not known: no bar, no time left
      {{0, 600, false}, 0, "[                                        ] 0/600 frames, 0%"},
      {{150, 600, false}, 0.5, "[##########                              ] 150/600 frames, 25%"},  // too soon to say
      {{150, 600, false}, 10, "[##########                              ] 150/600 frames, 25%, 0:30 left"},
      {{599, 600, false}, 3000, "[####################################### ] 599/600 frames, 99%, 0:05 left"},
      {{10, 6000, false}, 61, "[                                        ] 10/6000 frames, 0%, 10:08:59 left"},
      {{600, 600, true}, 40, "[########################################] 600/600 frames, 100%"},
  };
  for (const auto& c : cases) EXPECT_EQ(reader::progressText(c.progress, c.elapsed), c.text);
}

// Runs `command` with sh on a pseudo-terminal, as on a user's terminal; returns what it wrote there.
std::string underTerminal(const std::string& command) {
  int terminal = -1;
  struct winsize size = {24, 120, 0, 0};
  const pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  EXPECT_GT(child, 0);
  std::string written;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got > 0) written.append(buffer, static_cast<size_t>(got));
    else if (got < 0 && errno == EINTR) continue;
    else break;  // EIO once the child has closed its side
  }
  close(terminal);
  int status = 0;
  waitpid(child, &status, 0);
  return written;
}

// Every drawing of the bar, in order: "[####    ] 126/600 frames, 21%".
struct Bar {
  long done, total, percent;
};
std::vector<Bar> bars(const std::string& terminal) {
  static const std::regex drawn(R"(\r\[[# ]{40}\] (\d+)/(\d+) frames, (\d+)%)");
  std::vector<Bar> found;
  for (std::sregex_iterator it(terminal.begin(), terminal.end(), drawn), end; it != end; ++it)
    found.push_back({std::stol((*it)[1]), std::stol((*it)[2]), std::stol((*it)[3])});
  return found;
}

TEST_F(Progress, OneBarForTheWholeRunOnATerminal) {
  const std::string first = video(directory, "first.mkv", 30), second = video(directory, "second.mp4", 30);
  // This test may itself run under CI, which would keep every bar away: only the CI case sets it.
  const std::string bare = std::string("'") + TRUCKCAST_READ_PATH + "' ", tool = "env -u CI " + bare;
  const std::string inputs = "'" + first + "' '" + second + "'";
  const struct {
    const char* what;
    std::string command;
    bool bar;
  } cases[] = {
      {"records", tool + inputs + " > '" + directory + "/records.jsonl'", true},
      {"a dataset export", tool + inputs + " --dataset '" + directory + "/dataset'", true},
      {"--no-progress", tool + "--no-progress " + inputs + " > /dev/null", false},
      {"under CI", "CI=true " + bare + inputs + " > /dev/null", false},
      {"standard error not a terminal", tool + inputs + " > /dev/null 2> '" + directory + "/stderr'", false},
  };
  for (const auto& c : cases) {
    const std::string terminal = underTerminal(c.command);
    const std::vector<Bar> drawn = bars(terminal);
    if (!c.bar) {
      EXPECT_TRUE(drawn.empty()) << c.what << ":\n" << terminal;
      EXPECT_EQ(terminal.find("\r["), std::string::npos) << c.what << ":\n" << terminal;
      continue;
    }
    ASSERT_FALSE(drawn.empty()) << c.what << ":\n" << terminal;
    // One total, one percentage that only grows, and the bar's last state is the whole run.
    for (size_t i = 0; i < drawn.size(); ++i) {
      EXPECT_EQ(drawn[i].total, 60) << c.what << ", drawing " << i << ":\n" << terminal;
      if (i > 0) {
        EXPECT_GE(drawn[i].percent, drawn[i - 1].percent) << c.what << ":\n" << terminal;
      }
    }
    EXPECT_EQ(drawn.back().done, 60) << c.what;
    EXPECT_EQ(drawn.back().percent, 100) << c.what;
    // The summary follows the bar's last line, not torn into it.
    EXPECT_NE(terminal.find("100%\033[K\r\n"), std::string::npos) << c.what << ":\n" << terminal;
    EXPECT_NE(terminal.find("\r\ntruckcast-read: 60 frames: 60 no-signal"), std::string::npos) << c.what << ":\n"
                                                                                               << terminal;
  }
}

}  // namespace

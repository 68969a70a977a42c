// truckcast-read as a user runs it: sequences of PNG files and raw streams in, records out, and the exit
// status and messages for inputs that cannot be read and for command lines that make no sense.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>

#include "painter.h"
#include "tests/support/scratch_directory.h"

namespace {

// Runs the truckcast-read binary through the shell on inputs the tests paint themselves, then
// checks its exit status, standard output and standard error. writeRecording turns a string of
// letters into numbered PNG files, runTool executes one command line and collects the results, and
// splitLines cuts the output into records. Everything lives in the fixture's `directory`, where
// each runTool call overwrites the same stdin, stdout and stderr files. The results are therefore
// copied into a ToolRun before the next run starts, which lets a test compare several runs.
struct ToolRun {
  int status = -1;
  std::string out, err;
};

// Runs truckcast-read with `arguments` (shell words) and `input` on standard input.
ToolRun runTool(const std::string& directory, const std::string& arguments, const std::string& input = "") {
  // Written even when `input` is empty, so a tool told to read "-" meets the end of the file at
  // once instead of waiting on the terminal of the test run.
  painter::writeFile(directory + "/stdin", input);
  // `arguments` is pasted in unquoted so that the shell splits it into words; callers put their
  // own single quotes around paths.
  std::string command = std::string("'") + TRUCKCAST_READ_PATH + "' " + arguments + " < '" + directory + "/stdin' > '" +
                        directory + "/stdout' 2> '" + directory + "/stderr'";
  // std::system returns a wait status, not the exit code, so it has to be unpacked with the macros
  // below.
  int raw = std::system(command.c_str());
  ToolRun run;
  // -1 stands for a command that did not exit normally; it equals none of the statuses the tests
  // expect (0, 1 and 2).
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = painter::readFile(directory + "/stdout");
  run.err = painter::readFile(directory + "/stderr");
  return run;
}

// A final newline ends the last line and does not start another: "a\nb\n" gives two lines, "a\nb"
// also two, and empty text none. Blank lines in the middle are kept, so a stray one would upset
// the record counts.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    // Without a further newline `end` is npos and the length is huge; substr clamps it to the rest
    // of the text.
    lines.push_back(text.substr(start, end - start));
    // Needed because npos + 1 wraps to 0, which would start the loop over from the beginning
    // without end.
    if (end == std::string::npos) break;
  }
  return lines;
}

// A recording of frames, one PNG file each: the letters name what a frame shows.
void writeRecording(const std::string& directory, const std::string& frames) {
  std::filesystem::create_directories(directory);
  for (size_t i = 0; i < frames.size(); ++i) {
    painter::Picture picture = painter::scene(320, 120, painter::Scene::Noise, static_cast<uint32_t>(i + 1));
    // 'M' paints the all-zero line that reads as a marker, 'a' and 'b' paint detections, and '?'
    // paints an id of five digits instead of six, which reads as a bad field. Any other letter,
    // '.' in these tests, leaves the scene without cells.
    switch (frames[i]) {
      case 'M': painter::paint(picture, "000000,000,000,000,00\n"); break;
      case 'a': painter::paint(picture, "004242,037,005,270,12\n"); break;
      case 'b': painter::paint(picture, "000077,1250,359,000,-3\n"); break;
      case '?': painter::paint(picture, "04242,037,005,270,12\n"); break;
      default: break;
    }
    // The number is not padded, so in plain text order frame-10 would come before frame-2; the
    // natural order test depends on this.
    painter::writePng(picture, directory + "/frame-" + std::to_string(i) + ".png");
  }
}

using Tool = support::ScratchTest;

TEST_F(Tool, ReadsARecordingInNaturalOrder) {
  writeRecording(directory + "/frames", "aMab.?aaMa");  // frame-10 comes last, not after frame-1
  ToolRun run = runTool(directory, "--no-progress '" + directory + "/frames'");
  EXPECT_EQ(run.status, 0) << run.err;
  // Counted from the letters: M at 1 and 8; a or b at 0, 2, 3, 6, 7 and 9; '.' at 4; '?' at 5.
  // That makes 2 + 6 + 1 + 1 = 10.
  EXPECT_EQ(run.err,
            "truckcast-read: 10 frames: 2 marker, 6 detection, 1 no-signal (1 no-cells), 1 unreadable (1 bad-field)\n");
  std::vector<std::string> lines = splitLines(run.out);
  ASSERT_EQ(lines.size(), 10u) << run.out;
  const std::string source = "\"source\":\"" + directory + "/frames/frame-";
  // No marker has come before frame 0, so its record has no census fields at all. The numbers drop
  // the zero padding of the line: 004242 becomes 4242.
  EXPECT_EQ(lines[0],
            "{" + source +
                "0.png\",\"frame\":0,\"status\":\"detection\",\"line\":\"004242,037,005,270,12\","
                "\"id\":4242,\"distance\":37,\"angleToPlayer\":5,\"heading\":270,\"speed\":12,\"duplicate\":false}");
  // The marker at frame 1 opened census 0, and the detections after it carry that number and the
  // marker's frame.
  EXPECT_EQ(lines[3], "{" + source +
                          "3.png\",\"frame\":3,\"status\":\"detection\",\"line\":\"000077,1250,359,000,-3\","
                          "\"id\":77,\"distance\":1250,\"angleToPlayer\":359,\"heading\":0,\"speed\":-3,\"census\":0,"
                          "\"censusFrame\":1,\"duplicate\":false}");
  // A frame without cells does not close the census: frame 4 still belongs to census 0.
  EXPECT_NE(lines[4].find("\"status\":\"no-signal\",\"census\":0,\"censusFrame\":1,\"reason\":\"no-cells\""),
            std::string::npos)
      << lines[4];
  EXPECT_NE(lines[5].find("\"status\":\"unreadable\",\"line\":\"04242,037,005,270,12\",\"reason\":\"bad-field\""),
            std::string::npos)
      << lines[5];
  // Frame 7 shows the same line as frame 6 directly before it.
  EXPECT_NE(lines[7].find("\"duplicate\":true"), std::string::npos) << lines[7];
  EXPECT_EQ(lines[7].find("census"), std::string::npos) << lines[7];  // after the unreadable frame
  EXPECT_NE(lines[9].find("frame-9.png\",\"frame\":9,"), std::string::npos) << lines[9];
  // The marker at frame 8 makes the census known again, and the numbering goes on from 0 to 1.
  EXPECT_NE(lines[9].find("\"census\":1,\"censusFrame\":8"), std::string::npos) << lines[9];

  // With --censuses there is one line per marker. Census 0 holds the detections of frames 2 and 3,
  // so its lastFrame is 3 although frame 4 was still assigned to it.
  ToolRun censuses = runTool(directory, "--no-progress --censuses '" + directory + "/frames'");
  EXPECT_EQ(splitLines(censuses.out).size(), 2u) << censuses.out;
  EXPECT_NE(censuses.out.find("\"census\":0,\"source\":\"" + directory +
                              "/frames/frame-1.png\",\"censusFrame\":1,"
                              "\"lastFrame\":3,\"detections\":[{\"frame\":2,"),
            std::string::npos)
      << censuses.out;

  ToolRun csv = runTool(directory, "--no-progress --format csv '" + directory + "/frames'");
  std::vector<std::string> rows = splitLines(csv.out);
  // One header row and ten frames.
  ASSERT_EQ(rows.size(), 11u);
  EXPECT_EQ(rows[0],
            "source,frame,pts,time,status,line,id,distance,angleToPlayer,heading,speed,census,censusFrame,duplicate,"
            "reason,detail,method,margin");
  // Row 0 is the header, so row 2 is frame 1. The line is quoted because it contains commas; pts
  // and time are empty for a PNG file, and so are the five columns from duplicate to margin for
  // this marker.
  EXPECT_EQ(rows[2], directory + "/frames/frame-1.png,1,,,marker,\"000000,000,000,000,00\",0,0,0,0,0,0,1,,,,,");
}

TEST_F(Tool, ThreadsKeepTheInputOrder) {
  writeRecording(directory + "/frames", "MabMab.ab?MaaMb.MabMab.ab?MaaMb.MabMab.ab");
  // The run with one thread is the reference. Census numbers and duplicate flags depend on earlier
  // frames, so frames handled out of order would show up in the values as well as in the order of
  // the lines.
  ToolRun one = runTool(directory, "--no-progress --threads 1 '" + directory + "/frames'");
  ToolRun many = runTool(directory, "--no-progress --threads 7 '" + directory + "/frames'");
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(many.status, 0);
  EXPECT_EQ(splitLines(one.out).size(), 41u);
  EXPECT_EQ(one.out, many.out);
}

TEST_F(Tool, FilesThatCannotBeReadAreNamedAndTheOthersRead) {
  writeRecording(directory, "Ma");
  // The first 200 bytes keep the PNG signature but lose the closing IEND chunk.
  painter::writeFile(directory + "/cut.png", painter::readFile(directory + "/frame-1.png").substr(0, 200));
  painter::writeFile(directory + "/empty.png", "");
  std::filesystem::create_directory(directory + "/nothing");
  for (const char* threads : {"1", "3"}) {
    // The good frames are the first and last of six inputs. The three unreadable files take
    // numbers 1 to 3, while the directory without PNG files takes none, so frame-1.png becomes
    // frame 4.
    ToolRun run =
        runTool(directory, std::string("--no-progress --threads ") + threads + " '" + directory + "/frame-0.png' '" +
                               directory + "/missing.png' '" + directory + "/cut.png' '" + directory + "/empty.png' '" +
                               directory + "/nothing' '" + directory + "/frame-1.png'");
    // One input that cannot be read is enough for status 1, even though the other frames are read
    // and their records written.
    EXPECT_EQ(run.status, 1);
    for (const char* named : {"/missing.png: cannot open", "/cut.png: does not end in an IEND",
                              "/empty.png: empty file", "/nothing: the directory holds no PNG file"})
      EXPECT_NE(run.err.find(directory + named), std::string::npos) << named << " in " << run.err;
    EXPECT_NE(
        run.err.find("truckcast-read: 2 frames: 1 marker, 1 detection\ntruckcast-read: 4 inputs could not be read"),
        std::string::npos)
        << run.err;
    std::vector<std::string> lines = splitLines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    // The unreadable files keep their places in the sequence, and may have been markers.
    EXPECT_NE(lines[1].find("\"frame\":4,\"status\":\"detection\""), std::string::npos) << lines[1];
    EXPECT_EQ(lines[1].find("census"), std::string::npos) << lines[1];
  }
}

TEST_F(Tool, RawFramesFromStandardInput) {
  std::string bytes;
  for (const char* line : {"000000,000,000,000,00\n", "004242,037,005,270,12\n"}) {
    painter::Picture picture = painter::scene(320, 80);
    painter::Cells cells;
    cells.placement = reader::Placement::Corner;
    painter::paint(picture, line, cells);
    // The picture holds red, green, blue; bgra wants them reversed with a fourth byte, which is 0
    // here and must not affect the reading.
    for (size_t i = 0; i < picture.rgb.size(); i += 3)
      bytes.append({char(picture.rgb[i + 2]), char(picture.rgb[i + 1]), char(picture.rgb[i]), 0});
  }
  ToolRun run = runTool(directory, "--raw 320x80 --pixel-format bgra -", bytes);
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> lines = splitLines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_NE(lines[0].find("{\"source\":\"-\",\"frame\":0,\"status\":\"marker\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("\"line\":\"004242,037,005,270,12\""), std::string::npos) << lines[1];

  // Two frames of 320x80x4 are 204800 bytes. At 320x81 a frame takes 103680, so frame 0 is
  // complete and frame 1 would need bytes up to 207360. The complete frame still gets its record.
  ToolRun wrongSize = runTool(directory, "--raw 320x81 --pixel-format bgra -", bytes);
  EXPECT_EQ(wrongSize.status, 1);
  EXPECT_NE(wrongSize.err.find("-: the stream ends inside frame 1"), std::string::npos) << wrongSize.err;
  EXPECT_EQ(splitLines(wrongSize.out).size(), 1u);
}

// Raw frames read at the wrong size or pixel format: no frame after the first carries the channel, and
// the summary says which usual sizes the bytes would fit.
TEST_F(Tool, AWrongRawSizeGetsAHint) {
  std::string bytes;
  for (int frame = 0; frame < 4; ++frame) {
    painter::Picture picture = painter::scene(640, 480, painter::Scene::Noise, static_cast<uint32_t>(frame + 1));
    painter::paint(picture, frame % 2 ? "004242,037,005,270,12\n" : "000000,000,000,000,00\n");
    bytes.append(picture.rgb.begin(), picture.rgb.end());
  }
  ToolRun right = runTool(directory, "--raw 640x480 -", bytes);
  EXPECT_EQ(right.status, 0) << right.err;
  EXPECT_EQ(right.err.find("may be wrong"), std::string::npos) << right.err;
  const struct {
    const char* arguments;
    const char* hint;
  } cases[] = {
      {"--raw 480x640 -", "the size 480x640 or the pixel format rgb24 may be wrong"},
      {"--raw 640x480 --pixel-format rgba -", "the size 640x480 or the pixel format rgba may be wrong"},
  };
  // Both wrong readings divide the 3686400 bytes evenly: 480x640 rgb24 into 4 frames, 640x480 rgba
  // into 3. The stream never ends inside a frame, so only the missing channel can give the mistake
  // away.
  for (const auto& c : cases) {
    ToolRun run = runTool(directory, c.arguments, bytes);
    EXPECT_NE(run.err.find(c.hint), std::string::npos) << c.arguments << ": " << run.err;
    EXPECT_NE(run.err.find("3686400 bytes read; they divide into 640x480 rgb24/bgr24 (4 frames), 640x480 rgba/bgra "
                           "(3 frames)"),
              std::string::npos)
        << c.arguments << ": " << run.err;
  }
}

TEST_F(Tool, ARunThatReadsNoFrameSaysSoAndFails) {
  painter::writeFile(directory + "/empty.raw", "");
  for (const std::string& arguments : {std::string("--raw 320x80 -"), "--raw 320x80 '" + directory + "/empty.raw'"}) {
    ToolRun run = runTool(directory, arguments);
    EXPECT_EQ(run.status, 1) << arguments;
    // Compared in full, so a summary line beside the message would fail the test too.
    EXPECT_EQ(run.err, "truckcast-read: no frames read\n") << arguments;
    EXPECT_EQ(run.out, "") << arguments;
  }
}

TEST_F(Tool, WindowCapturesWithOriginOrSearch) {
  // The window has a 5 pixel border on the left and a 20 pixel bar on top; the cells start inside
  // them at 5,20, which is the value given to --origin.
  painter::Picture window = painter::scene(360, 160, painter::Scene::Sky);
  for (int32_t y = 0; y < 160; ++y)
    for (int32_t x = 0; x < 5; ++x) window.set(x, y, 40);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 360; ++x) window.set(x, y, 210);
  painter::Cells cells;
  cells.left = 5;
  cells.top = 20;
  painter::paint(window, "004242,037,005,270,12\n", cells);
  painter::writePng(window, directory + "/window.png");
  const struct {
    const char* options;
    const char* status;
  } cases[] = {
      {"", "no-signal"}, {"--origin 5,20", "detection"}, {"--origin=5,20", "detection"}, {"--search", "detection"}};
  for (const auto& c : cases) {
    ToolRun run = runTool(directory, std::string("--no-progress ") + c.options + " '" + directory + "/window.png'");
    // Status 0 holds for the case without options as well: a frame without a signal has been read
    // and is not a failure.
    EXPECT_EQ(run.status, 0) << c.options;
    EXPECT_NE(run.out.find(std::string("\"status\":\"") + c.status + "\""), std::string::npos)
        << c.options << ": " << run.out;
  }
}

TEST_F(Tool, UsageErrorsExitWithTwo) {
  const char* cases[] = {
      "",
      "--format xml a.png",
      "--raw 1920 -",
      "--raw 0x1080 -",
      "--raw 1920x1080x3 -",
      "--pixel-format rgb24 a.png",
      "--raw 64x64 --pixel-format yuv420p -",
      "--origin 5 a.png",
      "--origin -1,0 a.png",
      "--threads 0 a.png",
      "--threads",
      "--frobnicate a.png",
      "-x a.png",
      "--censuses=yes a.png",
      "--stream -1 a.mkv",
      "--raw 64x64 --stream 0 -",
      "--no-progress=1 a.png",
      "--format= a.png",
      "-o",
      "--output= a.png",
      "--min-margin 19.9 a.png",  // a margin below the default would trade wrong records for reads
      "--min-margin lots a.png",
      "--min-margin inf a.png",
      "--exact-only --min-margin 30 a.png",
  };
  // No a.png is created here and standard input is empty, so a command line accepted by mistake
  // would end with status 1 for unreadable or absent input, not with 2.
  for (const char* arguments : cases) {
    ToolRun run = runTool(directory, arguments);
    EXPECT_EQ(run.status, 2) << arguments;
    // rfind with position 0 tests for a prefix.
    EXPECT_EQ(run.err.rfind("truckcast-read: ", 0), 0u) << arguments << ": " << run.err;
    EXPECT_TRUE(run.err.ends_with("\nTry 'truckcast-read --help'.\n")) << arguments << ": " << run.err;
    EXPECT_EQ(run.out, "") << arguments;
  }
  ToolRun help = runTool(directory, "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("column-mismatch"), std::string::npos);
  ToolRun version = runTool(directory, "--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("truckcast-read ", 0), 0u);
}

// -o and --output, "=" or not, "--" before an input that looks like an option, -h, the last of a repeated
// option; an output file that cannot be opened is refused before anything is read.
TEST_F(Tool, TheCommandLineConvention) {
  writeRecording(directory + "/frames", "Ma");
  const std::string frames = " '" + directory + "/frames'";
  const ToolRun plain = runTool(directory, "--no-progress" + frames);
  // Fatal, because the checks below compare with plain.out, and two empty outputs would agree.
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(splitLines(plain.out).size(), 2u) << plain.out;
  for (const char* option : {"-o ", "--output ", "--output=", "-o "}) {
    // Removed on each pass, so that a file left by the previous spelling cannot satisfy the
    // comparison.
    std::filesystem::remove(directory + "/records.jsonl");
    ToolRun run =
        runTool(directory, std::string("--no-progress ") + option + "'" + directory + "/records.jsonl'" + frames);
    EXPECT_EQ(run.status, 0) << option << run.err;
    EXPECT_EQ(run.out, "") << option;
    EXPECT_EQ(painter::readFile(directory + "/records.jsonl"), plain.out) << option;
  }
  EXPECT_EQ(runTool(directory, "--no-progress -o -" + frames).out, plain.out);
  // Equality with the plain run shows two things: the later --format wins, and jsonl is the
  // default.
  EXPECT_EQ(runTool(directory, "--no-progress --format csv --format jsonl" + frames).out, plain.out);
  EXPECT_EQ(runTool(directory, "-h").out, runTool(directory, "--help").out);

  // Status 1 with "cannot open" shows that the name was taken as an input; read as an option it
  // would be a usage error with status 2.
  ToolRun dashed = runTool(directory, "--no-progress -- -frame.png");
  EXPECT_EQ(dashed.status, 1);
  EXPECT_NE(dashed.err.find("truckcast-read: -frame.png: cannot open"), std::string::npos) << dashed.err;

  ToolRun unwritable = runTool(directory, "--no-progress -o '" + directory + "/no/such/folder.jsonl'" + frames);
  EXPECT_EQ(unwritable.status, 2);
  EXPECT_EQ(unwritable.err, "truckcast-read: " + directory +
                                "/no/such/folder.jsonl: cannot open for writing: No such file or directory\n"
                                "Try 'truckcast-read --help'.\n");
  EXPECT_EQ(unwritable.out, "");
}

}  // namespace

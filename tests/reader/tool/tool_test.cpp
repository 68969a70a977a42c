// truckcast-read as a user runs it: sequences of PNG files and raw streams in, records out, and the exit
// status and messages for inputs that cannot be read and for command lines that make no sense.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "reader/output.h"
#include "reader/painter.h"
#include "tests/support/scratch_directory.h"

namespace {

struct ToolRun {
  int status = -1;
  std::string out, err;
};

// Runs truckcast-read with `arguments` (shell words) and `input` on standard input, a file or with `piped`
// a pipe; `prefix` goes before the command in the shell (a ulimit).
ToolRun runTool(const std::string& directory, const std::string& arguments, const std::string& input = "",
                const std::string& prefix = "", bool piped = false) {
  painter::writeFile(directory + "/stdin", input);
  const std::string stdinFile = "'" + directory + "/stdin'";
  std::string command = (piped ? "cat " + stdinFile + " | " : "") + prefix + "'" + TRUCKCAST_READ_PATH + "' " +
                        arguments + (piped ? "" : " < " + stdinFile) + " > '" + directory + "/stdout' 2> '" +
                        directory + "/stderr'";
  int raw = std::system(("sh -c \"" + command + "\"").c_str());
  ToolRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = painter::readFile(directory + "/stdout");
  run.err = painter::readFile(directory + "/stderr");
  return run;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
  }
  return lines;
}

// A recording of frames, one PNG file each: the letters name what a frame shows.
void writeRecording(const std::string& directory, const std::string& frames) {
  std::filesystem::create_directories(directory);
  for (size_t i = 0; i < frames.size(); ++i) {
    painter::Picture picture = painter::scene(320, 120, painter::Scene::Noise, static_cast<uint32_t>(i + 1));
    switch (frames[i]) {
      case 'M': painter::paint(picture, "000000,000,000,000,00\n"); break;
      case 'a': painter::paint(picture, "004242,037,005,270,12\n"); break;
      case 'b': painter::paint(picture, "000077,1250,359,000,-3\n"); break;
      case '?': painter::paint(picture, "04242,037,005,270,12\n"); break;
      default: break;
    }
    painter::writePng(picture, directory + "/frame-" + std::to_string(i) + ".png");
  }
}

// A capture of a 360x160 window: a dark border on the left, a title bar 20 rows tall, and the screen
// below them at 5,20 showing `line`.
painter::Picture windowCapture(const std::string& line) {
  painter::Picture window = painter::scene(360, 160, painter::Scene::Sky);
  for (int32_t y = 0; y < 160; ++y)
    for (int32_t x = 0; x < 5; ++x) window.set(x, y, 40);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 360; ++x) window.set(x, y, 210);
  painter::Cells cells;
  cells.left = 5;
  cells.top = 20;
  painter::paint(window, line, cells);
  return window;
}

using Tool = support::ScratchTest;

TEST_F(Tool, ReadsARecordingInNaturalOrder) {
  writeRecording(directory + "/frames", "aMab.?aaMa");  // frame-10 comes last, not after frame-1
  ToolRun run = runTool(directory, "--no-progress '" + directory + "/frames'");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "truckcast-read: 10 frames: 2 marker, 6 detection, 1 no-signal (1 no-cells), 1 unreadable (1 bad-field)\n");
  std::vector<std::string> lines = splitLines(run.out);
  ASSERT_EQ(lines.size(), 10u) << run.out;
  const std::string source = "\"source\":\"" + directory + "/frames/frame-";
  EXPECT_EQ(lines[0],
            "{" + source +
                "0.png\",\"frame\":0,\"status\":\"detection\",\"line\":\"004242,037,005,270,12\","
                "\"id\":4242,\"distance\":37,\"angleToPlayer\":5,\"heading\":270,\"speed\":12,\"duplicate\":false}");
  EXPECT_EQ(lines[3], "{" + source +
                          "3.png\",\"frame\":3,\"status\":\"detection\",\"line\":\"000077,1250,359,000,-3\","
                          "\"id\":77,\"distance\":1250,\"angleToPlayer\":359,\"heading\":0,\"speed\":-3,\"census\":0,"
                          "\"censusFrame\":1,\"duplicate\":false}");
  EXPECT_NE(lines[4].find("\"status\":\"no-signal\",\"census\":0,\"censusFrame\":1,\"reason\":\"no-cells\""),
            std::string::npos)
      << lines[4];
  EXPECT_NE(lines[5].find("\"status\":\"unreadable\",\"line\":\"04242,037,005,270,12\",\"reason\":\"bad-field\""),
            std::string::npos)
      << lines[5];
  EXPECT_NE(lines[7].find("\"duplicate\":true"), std::string::npos) << lines[7];
  EXPECT_EQ(lines[7].find("census"), std::string::npos) << lines[7];  // after the unreadable frame
  EXPECT_NE(lines[9].find("frame-9.png\",\"frame\":9,"), std::string::npos) << lines[9];
  EXPECT_NE(lines[9].find("\"census\":1,\"censusFrame\":8"), std::string::npos) << lines[9];

  ToolRun censuses = runTool(directory, "--no-progress --censuses '" + directory + "/frames'");
  EXPECT_EQ(splitLines(censuses.out).size(), 2u) << censuses.out;
  EXPECT_NE(censuses.out.find("\"census\":0,\"source\":\"" + directory +
                              "/frames/frame-1.png\",\"censusFrame\":1,"
                              "\"lastFrame\":3,\"detections\":[{\"frame\":2,"),
            std::string::npos)
      << censuses.out;

  ToolRun csv = runTool(directory, "--no-progress --format csv '" + directory + "/frames'");
  std::vector<std::string> rows = splitLines(csv.out);
  ASSERT_EQ(rows.size(), 11u);
  EXPECT_EQ(rows[0],
            "source,frame,pts,time,status,line,id,distance,angleToPlayer,heading,speed,census,censusFrame,duplicate,"
            "reason,detail,method,margin");
  EXPECT_EQ(rows[2], directory + "/frames/frame-1.png,1,,,marker,\"000000,000,000,000,00\",0,0,0,0,0,0,1,false,,,,");
}

TEST_F(Tool, ThreadsKeepTheInputOrder) {
  writeRecording(directory + "/frames", "MabMab.ab?MaaMb.MabMab.ab?MaaMb.MabMab.ab");
  ToolRun one = runTool(directory, "--no-progress --threads 1 '" + directory + "/frames'");
  ToolRun many = runTool(directory, "--no-progress --threads 7 '" + directory + "/frames'");
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(many.status, 0);
  EXPECT_EQ(splitLines(one.out).size(), 41u);
  EXPECT_EQ(one.out, many.out);
}

TEST_F(Tool, FilesThatCannotBeReadAreNamedAndTheOthersRead) {
  writeRecording(directory, "Ma");
  painter::writeFile(directory + "/cut.png", painter::readFile(directory + "/frame-1.png").substr(0, 200));
  painter::writeFile(directory + "/empty.png", "");
  std::filesystem::create_directory(directory + "/nothing");
  for (const char* threads : {"1", "3"}) {
    ToolRun run =
        runTool(directory, std::string("--no-progress --threads ") + threads + " '" + directory + "/frame-0.png' '" +
                               directory + "/missing.png' '" + directory + "/cut.png' '" + directory + "/empty.png' '" +
                               directory + "/nothing' '" + directory + "/frame-1.png'");
    EXPECT_EQ(run.status, 1);
    for (const char* named : {"/missing.png: cannot open", "/cut.png: does not end in an IEND",
                              "/empty.png: empty file", "/nothing: the directory holds no image file"})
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
    for (size_t i = 0; i < picture.rgb.size(); i += 3)
      bytes.append({char(picture.rgb[i + 2]), char(picture.rgb[i + 1]), char(picture.rgb[i]), 0});
  }
  ToolRun run = runTool(directory, "--raw 320x80 --pixel-format bgra -", bytes);
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> lines = splitLines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_NE(lines[0].find("{\"source\":\"-\",\"frame\":0,\"status\":\"marker\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("\"line\":\"004242,037,005,270,12\""), std::string::npos) << lines[1];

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
  for (const auto& c : cases) {
    ToolRun run = runTool(directory, c.arguments, bytes);
    EXPECT_NE(run.err.find(c.hint), std::string::npos) << c.arguments << ": " << run.err;
    EXPECT_NE(run.err.find("3686400 bytes read; they divide into 640x480 rgb24/bgr24 (4 frames), 640x480 rgba/bgra "
                           "(3 frames)"),
              std::string::npos)
        << c.arguments << ": " << run.err;
  }
}

// A raw capture of a window read without --search: at its own size the frames carry the channel below
// the title bar, so no hint blames the size and the summary names the corner; at a wrong height the
// corner moves from frame to frame and the hint stays.
TEST_F(Tool, ARawWindowCaptureAtItsOwnSizeGetsNoSizeHint) {
  std::string bytes;
  for (int frame = 0; frame < 4; ++frame) {
    const painter::Picture window = windowCapture(frame % 2 ? "004242,037,005,270,12\n" : "000000,000,000,000,00\n");
    bytes.append(window.rgb.begin(), window.rgb.end());
  }
  const struct {
    const char* size;
    bool hint;
  } cases[] = {{"360x160", false}, {"360x150", true}, {"360x170", true}};
  for (const auto& c : cases) {
    ToolRun run = runTool(directory, std::string("--no-progress --raw ") + c.size + " -", bytes);
    EXPECT_EQ(run.status, 1) << c.size << ": " << run.err;
    EXPECT_EQ(run.err.find(std::string("the size ") + c.size + " or the pixel format rgb24 may be wrong") !=
                  std::string::npos,
              c.hint)
        << c.size << ": " << run.err;
    EXPECT_EQ(run.err.find(std::string("the raw frames may not be ") + c.size) != std::string::npos, c.hint)
        << c.size << ": " << run.err;
    if (c.hint) continue;
    // the corner named reads
    const std::string found = "truckcast-read:   a capture of a window or a crop: - carries the channel at ";
    const size_t at = run.err.find(found);
    ASSERT_NE(at, std::string::npos) << run.err;
    const size_t from = at + found.size();
    const std::string origin = run.err.substr(from, run.err.find(':', from) - from);
    EXPECT_NE(run.err.find(origin + ": give --origin " + origin + ", or --search\n"), std::string::npos) << run.err;
    EXPECT_EQ(runTool(directory, "--no-progress --raw 360x160 --origin " + origin + " -", bytes).status, 0) << origin;
  }
  EXPECT_EQ(runTool(directory, "--no-progress --raw 360x160 --search -", bytes).status, 0);
}

// The text with each "@/" made the directory's path: cases name their fixture files as @/name.
std::string inDirectory(std::string text, const std::string& directory) {
  for (size_t at = text.find("@/"); at != std::string::npos; at = text.find("@/", at + directory.size()))
    text.replace(at, 1, directory);
  return text;
}

// The temporary files that an output is written under before it is renamed into place.
std::vector<std::string> temporaryFiles(const std::string& directory) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory))
    if (entry.path().filename().string().find(".partial-") != std::string::npos) found.push_back(entry.path());
  return found;
}

// Frames that carry no channel exit 1, and the summary names the likeliest causes from what they showed.
TEST_F(Tool, ARunWithoutTheChannelExitsOneAndSaysWhy) {
  std::filesystem::create_directory(directory + "/sky");
  for (int frame = 0; frame < 3; ++frame)  // noise may happen to look like cells; a sky never does
    painter::writePng(painter::scene(320, 120, painter::Scene::Sky),
                      directory + "/sky/" + std::to_string(frame) + ".png");
  writeRecording(directory + "/refused", ".?.");
  painter::writeFile(directory + "/empty.raw", "");
  std::string raw;
  for (int frame = 0; frame < 4; ++frame) {
    painter::Picture picture = painter::scene(320, 80, painter::Scene::Noise, static_cast<uint32_t>(frame + 1));
    painter::paint(picture, frame % 2 ? "004242,037,005,270,12\n" : "000000,000,000,000,00\n");
    raw.append(picture.rgb.begin(), picture.rgb.end());
  }
  painter::writeFile(directory + "/frames.rgb", raw);
  const std::string window =
      "a capture of a window (a title bar above the screen) or a crop, where the screen does "
      "not start at the image's top-left corner: try --search, or --origin X,Y";
  const std::string off =
      "the module's detector was switched off (F5 switches it on), or the capture is not of the "
      "game: no frame had cells";
  const struct {
    std::string arguments;
    std::vector<std::string> said;  // in this order, each on a line of its own after "truckcast-read: "
  } cases[] = {
      {"@/sky",
       {"3 frames: 3 no-signal (3 no-cells)", "no frame carried the channel; the likeliest causes:", "  " + window,
        "  " + off}},
      {"--search @/sky",
       {"  --search finds the screen's corner within the image's top-left 64 by 64 pixels only: give --origin X,Y for "
        "a screen further in",
        "  " + off}},
      {"--origin 5,20 @/sky", {"  the screen does not start at --origin 5,20: try --search", "  " + off}},
      {"@/refused",
       {"  cells were seen but none read clearly: a capture too small, too blurred or too lossy; record at the game's "
        "size, losslessly (" TRUCKCAST_SOURCE_DIR "/docs/channel.md)"}},  // where this build's tool finds it
      {"--exact-only @/refused",
       {"  cells were seen but not read exactly, and --exact-only turns off the model read that reads rescaled and "
        "lossy captures"}},
      // the marker and the detection shifted by a wrong size: the bytes fit the right one
      {"--raw 480x160 @/frames.rgb",
       {"warning: no frame after the first carries the channel: the size 480x160 or the pixel format rgb24 may be "
        "wrong; 307200 bytes read",
        "  the raw frames may not be 480x160 rgb24: give the size and "
        "--pixel-format that the frames were written with"}},
      // nothing read at all: no causes, but the file named
      {"--raw 320x80 @/empty.raw", {"@/empty.raw: empty file: no raw frame of 320x80 rgb24 in it", "no frames read"}},
      {"--raw 320x80 -", {"-: standard input is empty: no raw frame of 320x80 rgb24 in it", "no frames read"}},
  };
  for (const auto& c : cases) {
    ToolRun run = runTool(directory, "--no-progress " + inDirectory(c.arguments, directory));
    EXPECT_EQ(run.status, 1) << c.arguments << ": " << run.err;
    size_t at = 0;
    for (const std::string& line : c.said) {
      size_t found = run.err.find("truckcast-read: " + inDirectory(line, directory), at);
      EXPECT_NE(found, std::string::npos) << c.arguments << ": \"" << line << "\" after " << at << " in\n" << run.err;
      if (found != std::string::npos) at = found;
    }
  }
  EXPECT_EQ(runTool(directory, "--no-progress --raw 320x80 '" + directory + "/frames.rgb'").status, 0);

  // The arrow cursor's tip at column 77, row 2 of a lossless 1080p screenshot, whose outline and fill the
  // sampled rows alone read as the line 243610,090,167,292,35: refused as an overlay and named as the
  // cause, and a capture that is not at fault is not blamed: the advice to record losslessly comes only
  // for the frames that refused for another reason.
  painter::Picture covered = painter::scene(1920, 1080, painter::Scene::Noise, 7);
  painter::paint(covered, "243610,094,167,292,35\n");
  painter::cursor(covered, 77, 2);
  painter::writePng(covered, directory + "/covered.png");
  painter::writePng(covered, directory + "/refused/frame-3.png");
  const std::string overlay =
      "truckcast-read:   something covers the cells in %s frames (overlay): a cursor or an overlay over the "
      "screen's top edge; hide the cursor and keep overlays out of the screen's top-left corner (" TRUCKCAST_SOURCE_DIR
      "/docs/channel.md)\n";
  const auto coveredIn = [&](const char* share) {
    std::string line = overlay;
    return line.replace(line.find("%s"), 2, share);
  };
  ToolRun alone = runTool(directory, "--no-progress '" + directory + "/covered.png'");
  EXPECT_EQ(alone.status, 1) << alone.err;
  EXPECT_NE(alone.out.find("\"status\":\"unreadable\",\"reason\":\"overlay\""), std::string::npos) << alone.out;
  EXPECT_EQ(alone.out.find("\"line\""), std::string::npos) << alone.out;
  EXPECT_NE(alone.err.find(coveredIn("1 of 1")), std::string::npos) << alone.err;
  EXPECT_EQ(alone.err.find("none read clearly"), std::string::npos) << alone.err;
  ToolRun mixed = runTool(directory, "--no-progress '" + directory + "/refused'");
  EXPECT_EQ(mixed.status, 1) << mixed.err;
  const size_t named = mixed.err.find(coveredIn("1 of 4"));
  EXPECT_NE(named, std::string::npos) << mixed.err;
  EXPECT_NE(mixed.err.find("none read clearly", named), std::string::npos) << mixed.err;
}

// An output never destroys an input: -o naming an input, by any name that reaches the same file, is
// refused before anything is opened for writing, and the input is left byte for byte.
TEST_F(Tool, AnOutputThatIsAnInputIsRefused) {
  writeRecording(directory + "/frames", "Ma");
  std::filesystem::copy_file(directory + "/frames/frame-0.png", directory + "/in.png");
  std::filesystem::create_hard_link(directory + "/in.png", directory + "/hard.png");
  std::filesystem::create_symlink(directory + "/in.png", directory + "/link.png");
  painter::writeFile(directory + "/frames.rgb", std::string(320 * 80 * 3, '\x20'));
  const std::string frameBytes = painter::readFile(directory + "/in.png");
  const struct {
    const char* arguments;
    const char* refusal;
    const char* input;  // the file that must be left as it was
  } cases[] = {
      {"@/in.png -o @/in.png", "@/in.png: is an input, which writing the records there would destroy", "in.png"},
      {"@/in.png --output=@/hard.png", "@/hard.png: is the input @/in.png,", "in.png"},
      {"@/in.png -o @/link.png", "@/link.png: is the input @/in.png,", "in.png"},
      {"@/frames -o @/frames/frame-1.png", "@/frames/frame-1.png: is an input,", "frames/frame-1.png"},
      {"@/in.png @/frames -o @/frames/../hard.png", "@/frames/../hard.png: is the input @/in.png,", "in.png"},
      {"--raw 320x80 @/frames.rgb -o @/frames.rgb", "@/frames.rgb: is an input,", "frames.rgb"},
      // standard input redirected from the file named as the output
      {"--raw 320x80 - -o @/stdin", "@/stdin: is the input - (standard input),", "stdin"},
  };
  for (const auto& c : cases) {
    const std::string input = directory + "/" + c.input;
    const std::string before = std::string(c.input) == "stdin" ? frameBytes : painter::readFile(input);
    ToolRun run = runTool(directory, "--no-progress " + inDirectory(c.arguments, directory), before);
    EXPECT_EQ(run.status, 2) << c.arguments << ": " << run.err;
    EXPECT_EQ(run.err.rfind("truckcast-read: " + inDirectory(c.refusal, directory), 0), 0u)
        << c.arguments << ": " << run.err;
    EXPECT_TRUE(run.err.ends_with(": give -o another file\nTry 'truckcast-read --help'.\n")) << run.err;
    EXPECT_EQ(painter::readFile(input), before) << c.arguments;
    EXPECT_EQ(temporaryFiles(directory), std::vector<std::string>()) << c.arguments;
  }
  EXPECT_TRUE(std::filesystem::is_symlink(directory + "/link.png"));
}

// The records replace an earlier file only once complete: a run whose writing fails, that a signal ends,
// or that reads no frame leaves the earlier file as it was and no temporary file; a complete one keeps the
// file's mode.
TEST_F(Tool, TheRecordsReplaceAFileOnlyWhenComplete) {
  writeRecording(directory + "/frames", std::string(60, 'a'));  // some 14 KB of records
  const std::string frames = " '" + directory + "/frames'", records = directory + "/records.jsonl";
  painter::writeFile(records, "earlier records\n");
  std::filesystem::permissions(records, std::filesystem::perms(0640));
  // Files are limited to 8 KiB (EFBIG once the signal that would end the process is ignored).
  ToolRun cut =
      runTool(directory, "--no-progress -o '" + records + "'" + frames, "", "trap '' XFSZ; ulimit -f 16; exec ");
  EXPECT_EQ(cut.status, 1) << cut.err;
  EXPECT_EQ(cut.err, "truckcast-read: " + records + ": cannot write: File too large; no records written\n");
  EXPECT_EQ(painter::readFile(records), "earlier records\n");
  EXPECT_EQ(temporaryFiles(directory), std::vector<std::string>());

  // Ended by a signal while it waits for frames on a pipe: the earlier file stays, the temporary goes.
  const std::string fifo = directory + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const char* signal : {"TERM", "HUP"}) {
    painter::writeFile(directory + "/signal.sh", "sleep 5 > '" + fifo + "' & writer=$!\n'" + TRUCKCAST_READ_PATH +
                                                     "' --no-progress --raw 8x8 - -o '" + records + "' < '" + fifo +
                                                     "' & reader=$!\nsleep 0.5; kill -" + signal +
                                                     " $reader; wait $reader; echo $? > '" + directory +
                                                     "/status'; kill $writer\n");
    ASSERT_EQ(std::system(("sh '" + directory + "/signal.sh'").c_str()), 0);
    EXPECT_EQ(painter::readFile(directory + "/status"), std::string(signal) == "TERM" ? "143\n" : "129\n") << signal;
    EXPECT_EQ(painter::readFile(records), "earlier records\n") << signal;
    EXPECT_EQ(temporaryFiles(directory), std::vector<std::string>()) << signal;
  }

  // A run that reads no frame, a mistyped name or an empty raw file, has no records to put in its place.
  painter::writeFile(directory + "/empty.rgb", "");
  for (const std::string& inputs : {" '" + directory + "/framse'", " --raw 8x8 '" + directory + "/empty.rgb'"}) {
    ToolRun none = runTool(directory, "--no-progress -o '" + records + "'" + inputs);
    EXPECT_EQ(none.status, 1) << none.err;
    EXPECT_TRUE(none.err.ends_with("truckcast-read: " + records + ": left as it was\n")) << none.err;
    EXPECT_EQ(painter::readFile(records), "earlier records\n") << inputs;
    EXPECT_EQ(temporaryFiles(directory), std::vector<std::string>()) << inputs;
  }

  ToolRun whole = runTool(directory, "--no-progress -o '" + records + "'" + frames);
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(splitLines(painter::readFile(records)).size(), 60u);
  EXPECT_EQ(std::filesystem::status(records).permissions(), std::filesystem::perms(0640));
  EXPECT_EQ(temporaryFiles(directory), std::vector<std::string>());
}

// The messages of inputs and options that cannot be taken say what to do, naming the file. The MP4 and
// MOV files are larger than the reader's 64 KiB of buffer, so that a pipe cannot hide the index at the end.
TEST_F(Tool, MessagesSayWhatToDo) {
  const bool ffmpeg = std::system("command -v ffmpeg > /dev/null") == 0;
  if (ffmpeg)
    for (const char* container : {"mp4", "mov"}) {
      const std::string video = directory + "/rec." + container;
      ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=320x180:rate=60 -frames:v 30 "
                             "-c:v mpeg4 -q:v 1 '" +
                             video + "'")
                                .c_str()),
                0);
      const std::string bytes = painter::readFile(video);
      ASSERT_GT(bytes.size(), 2u << 16);
      painter::writeFile(directory + "/cut." + container, bytes.substr(0, bytes.size() / 2));
    }
  const struct {
    std::string arguments;
    std::string input;  // on standard input, through a pipe
    int status;
    std::string said;
    bool video;
  } cases[] = {
      {"@/cut.mp4", "", 1,
       "@/cut.mp4: the file is cut off before the recorder finished writing its index (an MP4 or MOV file gets it "
       "when the recording stops), so none of its frames can be found; if the recorder is still running, stop it and "
       "read the file again; otherwise the frames are lost to this reader: record to Matroska (.mkv) or MPEG-TS "
       "(.ts), which can be read up to where they are cut\n",
       true},
      {"@/cut.mov", "", 1, "@/cut.mov: the file is cut off before the recorder finished writing its index", true},
      {"-", "@/rec.mp4", 1,
       "-: an MP4 or MOV file whose index lies at its end cannot be read from a pipe: give the file's name, or pipe "
       "Matroska or MPEG-TS (ffmpeg -i FILE -c copy -f matroska -)\n",
       true},
      {"--stream 1 @/rec.mp4", "", 1, "@/rec.mp4: there is no stream 1: the file has one stream, number 0 (video)\n",
       true},
      {"", "@/stdin", 2, "no input given: give - to read standard input\nTry 'truckcast-read --help'.\n", false},
      {"--threads 99999999999 a.png", "", 2, "--threads must be a whole number from 1 to 1024, not 99999999999\n",
       false},
      // text that is no number is refused in the words of the options model, quoted; a number beyond any
      // double is no margin at all
      {"--threads four a.png", "", 2, "--threads must be a whole number from 1 to 1024, not \"four\"\n", false},
      {"--min-margin 1e400 a.png", "", 2, "--min-margin must be a number of at least 20 (the default), not 1e400\n",
       false},
      {"--raw 1920x1080x3 -", "", 2, "--raw takes two whole numbers joined by 'x', not \"1920x1080x3\"\n", false},
      {"--origin 5 a.png", "", 2, "--origin takes two whole numbers joined by ',', not \"5\"\n", false},
      {"--serach a.png", "", 2, "unknown option --serach; did you mean --search?\n", false},
      {"--pixelformat=bgra --raw 8x8 -", "", 2, "unknown option --pixelformat=bgra; did you mean --pixel-format?\n",
       false},
  };
  for (const auto& c : cases) {
    if (c.video && !ffmpeg) continue;
    const std::string input = c.input.empty() ? "" : painter::readFile(inDirectory(c.input, directory));
    ToolRun run = runTool(directory, "--no-progress " + inDirectory(c.arguments, directory), input, "", c.input != "");
    EXPECT_EQ(run.status, c.status) << c.arguments << ": " << run.err;
    EXPECT_NE(run.err.find("truckcast-read: " + inDirectory(c.said, directory)), std::string::npos)
        << c.arguments << ": " << run.err;
  }
}

// A named pipe (a shell's <(...)) is read once, front to back, by the video reader: probing it as a
// screenshot first would eat its head and then need to seek ("cannot read: Illegal seek"), or wait for
// a writer that has gone. Both ends are bounded in time, so that a fault fails the test instead of hanging it.
TEST_F(Tool, ANamedPipeIsReadAsAVideo) {
  if (std::system("command -v ffmpeg > /dev/null") != 0) GTEST_SKIP() << "no ffmpeg";
  const std::string video = directory + "/rec.mkv", fifo = directory + "/fifo";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=320x180:rate=60 -frames:v 30 "
                         "-c:v ffv1 '" +
                         video + "'")
                            .c_str()),
            0);
  ASSERT_EQ(std::system(("mkfifo '" + fifo + "'").c_str()), 0);
  ToolRun run = runTool(directory, "--no-progress '" + fifo + "'", "",
                        "(timeout 20 cat '" + video + "' > '" + fifo + "' 2> /dev/null &); timeout 20 ");
  EXPECT_EQ(run.status, 1) << run.err;  // testsrc2 carries no channel
  EXPECT_NE(run.err.find("30 frames: 30 no-signal"), std::string::npos) << run.err;
}

TEST_F(Tool, WindowCapturesWithOriginOrSearch) {
  painter::writePng(windowCapture("004242,037,005,270,12\n"), directory + "/window.png");
  const struct {
    const char* options;
    const char* status;
    int exit;
  } cases[] = {{"", "no-signal", 1},
               {"--origin 5,20", "detection", 0},
               {"--origin=5,20", "detection", 0},
               {"--search", "detection", 0}};
  for (const auto& c : cases) {
    ToolRun run = runTool(directory, std::string("--no-progress ") + c.options + " '" + directory + "/window.png'");
    EXPECT_EQ(run.status, c.exit) << c.options;
    EXPECT_NE(run.out.find(std::string("\"status\":\"") + c.status + "\""), std::string::npos)
        << c.options << ": " << run.out;
  }
  // Read without either, the run says where a search finds the screen, and that origin reads.
  const ToolRun plain = runTool(directory, "--no-progress '" + directory + "/window.png'");
  const std::string found =
      "truckcast-read:   a capture of a window or a crop: " + directory + "/window.png carries the channel at ";
  const size_t at = plain.err.find(found);
  ASSERT_NE(at, std::string::npos) << plain.err;
  const std::string origin =
      plain.err.substr(at + found.size(), plain.err.find(':', at + found.size()) - at - found.size());
  EXPECT_NE(plain.err.find(origin + ": give --origin " + origin + ", or --search\n"), std::string::npos) << plain.err;
  EXPECT_NE(runTool(directory, "--no-progress --origin " + origin + " '" + directory + "/window.png'")
                .out.find("\"status\":\"detection\""),
            std::string::npos)
      << origin;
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
  for (const char* arguments : cases) {
    ToolRun run = runTool(directory, arguments);
    EXPECT_EQ(run.status, 2) << arguments;
    EXPECT_EQ(run.err.rfind("truckcast-read: ", 0), 0u) << arguments << ": " << run.err;
    EXPECT_TRUE(run.err.ends_with("\nTry 'truckcast-read --help'.\n")) << arguments << ": " << run.err;
    EXPECT_EQ(run.out, "") << arguments;
  }
  ToolRun help = runTool(directory, "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("column-mismatch"), std::string::npos);
  EXPECT_NE(help.out.find("JPEG, WebP or BMP"), std::string::npos) << "the screenshot formats that are read";
  ToolRun version = runTool(directory, "--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("truckcast-read ", 0), 0u);
}

// The help names the frame record's fields in the schema's order, the CSV header's: a field added to the
// walk shows here too.
TEST_F(Tool, TheHelpNamesTheRecordFieldsInOrder) {
  const std::string help = runTool(directory, "--help").out;
  const std::string heading = "Records per frame, fields in this order:\n";
  const size_t start = help.find(heading);
  ASSERT_NE(start, std::string::npos) << help;
  std::istringstream lines(help.substr(start + heading.size(), help.find("\n\n", start) - start - heading.size()));
  std::string names;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("   ", 0) == 0) continue;                      // a description going on
    std::string listed = line.substr(2, line.find("  ", 2) - 2);  // the names end where two spaces start
    std::replace(listed.begin(), listed.end(), ' ', ',');
    names += (names.empty() ? "" : ",") + listed;
  }
  EXPECT_EQ(names + "\n", reader::frameCsvHeader());
}

// -o and --output, "=" or not, "--" before an input that looks like an option, -h, the last of a repeated
// option; an output file that cannot be opened is refused before anything is read.
TEST_F(Tool, TheCommandLineConvention) {
  writeRecording(directory + "/frames", "Ma");
  const std::string frames = " '" + directory + "/frames'";
  const ToolRun plain = runTool(directory, "--no-progress" + frames);
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(splitLines(plain.out).size(), 2u) << plain.out;
  for (const char* option : {"-o ", "--output ", "--output=", "-o "}) {
    std::filesystem::remove(directory + "/records.jsonl");
    ToolRun run =
        runTool(directory, std::string("--no-progress ") + option + "'" + directory + "/records.jsonl'" + frames);
    EXPECT_EQ(run.status, 0) << option << run.err;
    EXPECT_EQ(run.out, "") << option;
    EXPECT_EQ(painter::readFile(directory + "/records.jsonl"), plain.out) << option;
  }
  EXPECT_EQ(runTool(directory, "--no-progress -o -" + frames).out, plain.out);
  EXPECT_EQ(runTool(directory, "--no-progress --format csv --format jsonl" + frames).out, plain.out);
  EXPECT_EQ(runTool(directory, "-h").out, runTool(directory, "--help").out);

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

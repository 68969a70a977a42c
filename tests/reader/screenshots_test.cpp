// Directories of screenshots through the pipeline as truckcast-read reads them: formats mixed in natural
// order, a file that cannot be read named in its place with its census flagged, and lossy screenshots read
// as one recording by the model read, at least as well as the same files decoded by ffmpeg and read raw.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <random>

#include "painter.h"
#include "reader/decode/line.h"
#include "reader/pipeline.h"
#include "tests/support/scratch_directory.h"

namespace {

// Everything a run hands over, in order; a failure or warning as a record of its own kind.
class Collect : public reader::RecordSink {
 public:
  // For a "frame" the record is filled and the message is empty; for a "failure" or "warning" the
  // record stays default-constructed, so check the kind before reading its result.
  struct Entry {
    std::string kind;  // "frame", "failure" or "warning"
    reader::Record record;
    std::string message;
  };
  void frame(const reader::Record& record, const reader::FrameImage&) override {
    entries.push_back({"frame", record, ""});
  }
  // Censuses go to a list of their own, so that an entry's index depends on frames, failures and
  // warnings alone.
  void census(const reader::Census& census) override { censuses.push_back(census); }
  void failure(const std::string& message) override { entries.push_back({"failure", {}, message}); }
  void warning(const std::string& message) override { entries.push_back({"warning", {}, message}); }
  std::vector<Entry> entries;
  std::vector<reader::Census> censuses;
};

// The ASSERT returns from this helper, not from the test that called it: a failed command marks
// the test as failed, but the test's next statements still run.
void shell(const std::string& command) {
  // std::system gives a wait status, not an exit code. WEXITSTATUS means something only after a
  // normal exit, hence WIFEXITED first.
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
}

// With -y an existing output is overwritten without asking, which the tests need: shot.png's BMP
// aside, frames.rgb is written once per format. The trailing space lets arguments be appended
// directly.
const std::string ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";

using Screenshots = support::ScratchTest;

TEST_F(Screenshots, ADirectoryOfFormatsMixedIsOneSequenceAndABrokenFileFlagsItsCensus) {
  // The input has a subdirectory to itself, so that the intermediate shot.png written beside it is
  // not read as one more frame.
  const std::string frames = directory + "/frames";
  std::filesystem::create_directory(frames);
  const std::string marker = "000000,000,000,000,00", first = "004242,037,005,270,12",
                    second = "000077,1250,359,000,-3";
  // shot-N: the text of frame N, saved in one format after another; shot-5 is cut off mid-write
  const struct {
    // The numbers are not zero-padded on purpose: sorted as plain text, shot-10 and shot-11 would
    // come before shot-2 and the expected order below would not hold.
    const char* name;
    std::string text;
  } shots[] = {
      {"shot-1.png", marker}, {"shot-2.jpg", first},   {"shot-3.webp", second}, {"shot-4.bmp", marker},
      {"shot-5.jpg", first},  {"shot-6.png", second},  {"shot-7.webp", marker}, {"shot-8.jpg", first},
      {"shot-9.bmp", second}, {"shot-10.png", marker}, {"shot-11.webp", first},
  };
  for (size_t i = 0; i < std::size(shots); ++i) {
    // A different seed per shot gives each its own background, so two shots with the same text are
    // still different pictures.
    painter::Picture picture = painter::scene(320, 120, painter::Scene::Noise, static_cast<uint32_t>(i + 1));
    // The newline is painted as part of the line, but the reader returns the line without it, so
    // the comparison below uses the bare text.
    painter::paint(picture, shots[i].text + "\n");
    const std::string path = frames + "/" + shots[i].name;
    const std::string extension = path.substr(path.rfind('.') + 1);
    if (extension == "png") painter::writePng(picture, path);
    if (extension == "jpg") painter::writeJpeg(picture, path, {92, false, false});
    if (extension == "webp") painter::writeWebp(picture, path, 0, true);
    if (extension == "bmp") {
      // as ffmpeg's encoder writes it, not as the reader's author thought a BMP is
      painter::writePng(picture, directory + "/shot.png");
      shell(ffmpeg + "-i '" + directory + "/shot.png' '" + path + "'");
    }
  }
  // The loop has already written this file whole. Its first 600 bytes still begin as a JPEG but
  // lack the end-of-image marker, which is what the expected failure message names.
  const std::string cut = frames + "/shot-5.jpg";
  painter::writeFile(cut, painter::readFile(cut).substr(0, 600));
  painter::writeFile(frames + "/notes.txt", "recorded on the motorway\n");

  // One thread and four must give identical entries and censuses; the expectations below do not
  // depend on the thread count.
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    reader::PipelineOptions options;
    options.inputs = {frames};
    options.threads = threads;
    Collect sink;
    const reader::RunResult result = reader::runPipeline(options, sink);
    EXPECT_FALSE(result.allRead);
    // Eleven shots and one warning make twelve entries: the broken shot-5 gives a failure in its
    // own place instead of vanishing from the sequence.
    ASSERT_EQ(sink.entries.size(), std::size(shots) + 1);
    EXPECT_EQ(sink.entries[0].kind, "warning");
    EXPECT_EQ(sink.entries[0].message, frames + ": 1 file left out, neither named nor made as an image: notes.txt");
    for (size_t i = 0; i < std::size(shots); ++i) {
      // The warning about notes.txt comes first, so shot i stands at entry i + 1.
      const Collect::Entry& entry = sink.entries[i + 1];
      const std::string path = frames + "/" + shots[i].name;
      if (i == 4) {
        EXPECT_EQ(entry.kind, "failure");
        EXPECT_EQ(entry.message, path +
                                     ": does not end in a JPEG end-of-image marker: the file is cut off or has data "
                                     "after its end");
        continue;
      }
      ASSERT_EQ(entry.kind, "frame") << path << ": " << entry.message;
      EXPECT_EQ(entry.record.source, path);
      // The failed file uses up a frame number too: shot-6 is frame 5, although just four frames
      // were read before it.
      EXPECT_EQ(entry.record.frame, static_cast<int64_t>(i));
      EXPECT_EQ(entry.record.result.line, shots[i].text) << path << ": " << entry.record.result.detail;
    }
    // The census of shot-4 lost its detection in shot-5: flagged, and the frames after it have none.
    ASSERT_EQ(sink.censuses.size(), 4u);
    // Markers at shots 1, 4, 7 and 10 open the four censuses, at frames 0, 3, 6 and 9. Index 1 is
    // therefore the one opened by shot-4.
    EXPECT_EQ(sink.censuses[1].censusFrame, 3);
    EXPECT_TRUE(sink.censuses[1].interrupted);
    EXPECT_TRUE(sink.censuses[1].endedUnreadable);
    EXPECT_EQ(sink.censuses[1].suspicion, reader::Suspicion::FailedInput);
    EXPECT_EQ(sink.censuses[1].suspicion, reader::Suspicion::FailedInput);
    EXPECT_TRUE(sink.censuses[1].detections.empty());
    // Entry 6 is shot-6, which reads well but follows the failure. Its detection must belong to no
    // census until shot-7's marker opens the next one.
    EXPECT_FALSE(sink.entries[6].record.census.has_value());
    EXPECT_FALSE(sink.censuses[0].interrupted);
    EXPECT_EQ(sink.censuses[0].suspicion, reader::Suspicion::None);
    // Shots 2 and 3, before the marker in shot-4 closes the census.
    EXPECT_EQ(sink.censuses[0].detections.size(), 2u);
  }
}

// Files given one by one are told by their bytes, whatever their names, and say what they are when they
// cannot be read.
TEST_F(Screenshots, FilesGivenOneByOneAreToldByTheirContent) {
  painter::Picture picture = painter::scene(320, 120, painter::Scene::Noise, 4);
  painter::paint(picture, "004242,037,005,270,12\n");
  painter::writeJpeg(picture, directory + "/jpeg-named.png", {92, false, false});
  // The GIF signature followed by zero bytes: enough to be named as a GIF, though there is no
  // picture in it.
  painter::writeFile(directory + "/capture.gif", "GIF89a" + std::string(64, '\0'));
  painter::writeFile(directory + "/notes.txt", "recorded on the motorway\n");
  reader::PipelineOptions options;
  // In a directory notes.txt would be left out with a warning; named outright it must give a
  // failure, so three inputs make three entries.
  options.inputs = {directory + "/jpeg-named.png", directory + "/capture.gif", directory + "/notes.txt"};
  Collect sink;
  reader::runPipeline(options, sink);
  ASSERT_EQ(sink.entries.size(), 3u);
  EXPECT_EQ(sink.entries[0].record.result.line, "004242,037,005,270,12") << sink.entries[0].message;
  EXPECT_EQ(sink.entries[1].message, directory +
                                         "/capture.gif: a GIF image, a format that is not read (screenshots "
                                         "are read as PNG, JPEG, WebP or BMP)");
  // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
  // reason that follows the last colon is left open.
  EXPECT_EQ(sink.entries[2].message.rfind(
                directory + "/notes.txt: neither an image (PNG, JPEG, WebP, BMP) nor a video that can be read: ", 0),
            0u)
      << sink.entries[2].message;
}

// A recording's texts: a marker, then four detections, again and again.
std::vector<std::string> texts(int frames) {
  // The fixed seed gives the same texts on each run with a given standard library, so a failure
  // can be repeated.
  std::mt19937 random(11);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  std::vector<std::string> lines;
  // Of 30 frames, 0, 5, 10, 15, 20 and 25 are markers and the other 24 detections. Ids start at
  // 1000, so no detection can equal the all-zero marker. The braces fix the order of the random
  // picks from left to right.
  for (int frame = 0; frame < frames; ++frame)
    lines.push_back(frame % 5 == 0 ? "000000,000,000,000,00"
                                   : reader::formatDetectionLine(
                                         {pick(1000, 999999), pick(0, 100), pick(0, 359), pick(0, 359), pick(-9, 40)}));
  return lines;
}

TEST_F(Screenshots, LossyScreenshotsAreCalibratedOnAsOneRecording) {
  const std::vector<std::string> lines = texts(30);
  // A scene right up to the cells, cells as tall as at 1080 lines, shrunk by the capture to 2/3.
  {
    std::string game;
    for (size_t i = 0; i < lines.size(); ++i) {
      painter::Picture picture = painter::scene(960, 540, painter::Scene::Noise, static_cast<uint32_t>(i + 1));
      painter::Cells cells;
      // At 1080 lines a cell is 5% of the height, 54 rows, centred on the top edge, so 27 show.
      // The shrink to 2/3 leaves 18 rows, and a bit's single column becomes narrower than a pixel,
      // so neighbouring bits blend.
      cells.rows = 27;
      painter::paint(picture, lines[i] + "\n", cells);
      game.append(picture.rgb.begin(), picture.rgb.end());
    }
    painter::writeFile(directory + "/game.rgb", game);
  }
  shell(ffmpeg + "-f rawvideo -pix_fmt rgb24 -s 960x540 -i '" + directory +
        "/game.rgb' -vf scale=640:360:flags=bicubic -f rawvideo -pix_fmt rgb24 '" + directory + "/scaled.rgb'");
  const std::string scaled = painter::readFile(directory + "/scaled.rgb");
  // 30 frames of 640 * 360 * 3 = 691200 bytes make 20736000. This must stop the test if ffmpeg
  // failed, because the slices taken below would otherwise run past the end of the data.
  ASSERT_EQ(scaled.size(), lines.size() * 640 * 360 * 3);
  const struct {
    const char* name;
    const char* extension;
    std::function<void(const painter::Picture&, const std::string&)> write;
  } formats[] = {
      {"JPEG q75 4:2:0", "jpg",
       [](const painter::Picture& p, const std::string& path) { painter::writeJpeg(p, path); }},
      {"WebP q75", "webp", [](const painter::Picture& p, const std::string& path) { painter::writeWebp(p, path, 75); }},
  };
  for (const auto& format : formats) {
    SCOPED_TRACE(format.name);
    const std::string frames = directory + "/" + format.extension;
    std::filesystem::remove_all(frames);
    std::filesystem::create_directory(frames);
    for (size_t i = 0; i < lines.size(); ++i) {
      const size_t size = 640 * 360 * 3;
      painter::Picture shot{640, 360, std::vector<uint8_t>(scaled.begin() + i * size, scaled.begin() + (i + 1) * size)};
      format.write(shot, frames + "/shot-" + std::to_string(i) + "." + format.extension);
    }
    // the same files, decoded by ffmpeg and read as raw frames
    shell(ffmpeg + "-i '" + frames + "/shot-%d." + format.extension + "' -f rawvideo -pix_fmt rgb24 '" + directory +
          "/frames.rgb'");

    // Counts the frames read correctly and adds to `model` those the model read. A wrong line
    // fails the test at once, while an unreadable frame merely goes uncounted.
    auto tally = [&](const reader::PipelineOptions& options, int& model) {
      Collect sink;
      reader::runPipeline(options, sink);
      int right = 0;
      size_t frame = 0;
      for (const Collect::Entry& entry : sink.entries) {
        if (entry.kind != "frame") continue;
        const reader::FrameResult& result = entry.record.result;
        if (result.status == reader::Status::Marker || result.status == reader::Status::Detection) {
          EXPECT_EQ(result.line, lines[frame]) << entry.record.source << " frame " << frame;
          right += result.line == lines[frame];
          model += result.method == reader::Method::Model;
        }
        // Advances for unreadable frames too, which keeps lines[frame] in step. A failure entry
        // does not advance it, so a file that could not be decoded shows up in the count checked
        // after the loop.
        ++frame;
      }
      EXPECT_EQ(frame, lines.size());
      return right;
    };
    reader::PipelineOptions files;
    files.inputs = {frames};
    reader::PipelineOptions raw;
    raw.inputs = {directory + "/frames.rgb"};
    // Raw frames carry no header, so the size and pixel format must be given here and match what
    // ffmpeg wrote.
    raw.raw = reader::RawGeometry{640, 360, reader::PixelFormat::Rgb24};
    int modelFiles = 0, modelRaw = 0;
    const int fromFiles = tally(files, modelFiles), fromRaw = tally(raw, modelRaw);
    std::printf("%-16s %d of %zu read from the files (%d by the model), %d of them decoded by ffmpeg\n", format.name,
                fromFiles, lines.size(), modelFiles, fromRaw);
    EXPECT_GE(fromFiles, fromRaw);
    // Without this the comparison could pass on exact reads alone, and the calibration would go
    // untested.
    EXPECT_GT(modelFiles, 0);
  }
}

}  // namespace

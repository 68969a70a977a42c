// The dataset export (truckcast-read --dataset DIR): each complete census becomes one image, its marker
// frame with the channel's band removed, and one label with the census's trucks; labels.jsonl (or .csv) and
// summary.json say what was exported and what was skipped and why. A sink of the input pipeline.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/replacement.h"
#include "reader/options.h"
#include "reader/output.h"
#include "reader/pipeline.h"
#include "reader/encode/work_queue.h"

namespace reader {

// What the user asked of the export (reader/options.h), and where it goes and what it is made from.
struct DatasetOptions : ExportOptions {
  DatasetOptions() = default;
  explicit DatasetOptions(ExportOptions shape) : ExportOptions(shape) {}

  std::string directory;
  int pngLevel = 6;                      // libdeflate's level: the images are kept, so smaller files are worth the time
  std::vector<std::string> inputs;       // as given on the command line: image names and summary.json
  std::vector<std::string> commandLine;  // the whole command line, for summary.json
};

// The directory cannot be used: it is not a directory, an input lies in it, or it is not empty and holds
// no earlier export (no summary.json that lists what an export wrote). Callers exit 2 before reading.
struct DatasetRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The directory holds an earlier export, which only DatasetOptions::overwrite replaces. The message says
// what is there and names no option: the caller adds how to ask for overwrite in its own words.
struct DatasetHoldsExport : DatasetRefused {
  using DatasetRefused::DatasetRefused;
};

// Makes the directory ready: creates it, or, with overwrite, removes the files that the earlier export's
// summary.json lists (its labels and images), that summary and images/ once empty, and nothing else.
// Throws DatasetRefused (DatasetHoldsExport without overwrite), or std::runtime_error when the file
// system refuses.
void prepareDatasetDirectory(const DatasetOptions& options);

// The rows from the image's top down to the bottom of the band that a marker read as `marker` paints: the
// cells are 5% of the screen's height tall, centred on its top edge in the centre placement (2.5% shows)
// and below it in the corner placement, and the screen starts at the origin's row. Two rows more cover the
// blur of a rescaled capture. At most height - 1, so that one row of the scene stays.
int32_t bandRows(const FrameResult& marker, int32_t imageHeight);

// The band's rows filled from the first row below them, column by column, cropped, or kept.
void removeBand(RgbImage& image, int32_t rows, BandMode mode);

// "images/0003-capture-00000145.png": the input's index, its base name made safe (letters, digits, '-',
// '_' and '.'; at most 48 bytes), the frame. Names sort in input order and never collide.
std::string imageName(size_t inputIndex, const std::string& input, int64_t frame, ImageFormat format);

// Why a census is not exported; the names are those of summary.json.
enum class SkipReason { CutOff, UnreadableFrame, Incomplete, Merged, RepeatedMarker, Suspect };
const char* skipReasonName(SkipReason reason);  // "cut-off", "unreadable-frame", ...
// The reason, if any, from the census alone (a repeated marker needs the pictures; see DatasetExport).
// A suspect census is skipped unless `keepSuspect`.
std::optional<SkipReason> skipReason(const Census& census, bool keepSuspect = false);

class DatasetExport : public RecordSink {
 public:
  // The directory must have been prepared. The images are encoded on the run's own thread count
  // (PipelineOptions::threads), which must ask for whole frames; the failures, the warnings and the
  // censuses that could not be exported go to `messages` as they come.
  DatasetExport(DatasetOptions options, const PipelineOptions& run, Messages& messages);
  // An export that did not finish (an exception ended the run, a Ctrl-C in Python) leaves nothing: its
  // images, the labels' temporary file and summary.json are removed, and images/ once empty.
  ~DatasetExport() override;

  void frame(const Record& record, const FrameImage& image) override;
  void census(const Census& census) override;
  // A marker's picture is encoded at once and only its bytes kept; a frame that the model read may make a
  // marker keeps its picture.
  std::unique_ptr<FrameImage> keep(int64_t frame, const FrameResult& exact, const FrameImage& image) override;
  void failure(const std::string& message) override;
  // Passed on, and kept for summary.json's warnings.
  void warning(const std::string& message) override;

  // Waits for the images, then gives labels.* and summary.json their names. Throws std::runtime_error
  // naming what failed, midway or here; labels.* and summary.json then do not exist, and the images
  // written are removed.
  void finish(const Summary& summary);

  // From now until finish() renames the labels into place, removeExportOnSignal() removes what this
  // export wrote. For one export of the process at a time; the export's own threads (made by the
  // constructor) must block the signals whose handler calls it.
  void removeOnSignal() const;

  int64_t censusesFound() const { return found; }
  int64_t exported() const { return exportedCount; }
  const std::map<SkipReason, int64_t>& skipped() const { return skippedCounts; }
  // "dataset DIR: 12 images of 14 censuses; skipped 1 cut-off, 1 unreadable-frame"
  std::string summaryLine() const;

 private:
  struct Encoding;  // a marker's image on its way to a file

  // A frame's picture as first seen (as it passed, or when it was kept to wait): converted to RGB, told
  // from the frame before it, and, for a marker, encoded.
  struct Sighting {
    std::shared_ptr<Encoding> encoding;  // null: no picture (`error` says why), or not a marker yet
    int32_t width = 0, height = 0, bandRows = 0;
    std::string error;
    bool marker = false;  // seen as a marker: encoded, unless it had no picture
    bool outOfMemory = false;
    bool samePictureAsFrameBefore = false;
  };
  // The marker frame of a census not yet closed.
  struct Marker {
    std::string source;
    int64_t frame = 0;
    std::optional<int64_t> pts;  // of a video frame
    std::optional<double> time;
    FrameResult result;
    Sighting picture;
    bool sameAsNextFrame = false;  // the frame after it is the same picture
  };
  // The RGB picture of the latest frame seen that may be a marker, until the frame after it is seen: the
  // one picture held whole. A marker's is encoded once it has been told from the next frame's.
  struct LastPicture {
    int64_t frame = 0;
    std::optional<RgbImage> image;
    std::shared_ptr<Encoding> encoding;  // null: not to be encoded
    int32_t bandRows = 0;
  };

  // `marker`: the frame's result when it is a marker, whose picture is then encoded.
  Sighting see(int64_t frame, const FrameImage& image, const FrameResult* marker);
  void encodeLast();
  void encode(RgbImage image, int32_t rows, std::shared_ptr<Encoding> encoding);
  void exportCensus(const Census& census, Marker& marker);
  void fail(const std::string& message);
  size_t inputOf(const std::string& source);

  DatasetOptions options;
  Messages& messages;
  std::string labelsName;
  std::unique_ptr<files::Replacement> labels;  // renamed into place by finish()
  std::vector<std::string> images;             // the images queued for writing, for summary.json
  std::optional<WorkQueue> encoders;           // stopped first when the export is abandoned
  // By census number: the open census, the one its marker closed, and the two before that (a census is
  // judged once the two after it have closed).
  std::map<int64_t, Marker> markers;
  std::map<int64_t, Sighting> waiting;  // by frame number: what keep() saw of the frames that wait
  std::optional<LastPicture> last;
  size_t currentInput = 0;
  int64_t found = 0, exportedCount = 0;
  std::map<SkipReason, int64_t> skippedCounts;
  std::vector<std::string> warnings;
  std::optional<std::string> failed;  // the first failure of the export: nothing more is written
  bool finished = false;
};

// For truckcast-read's handler of SIGINT, SIGTERM and SIGHUP: removes what the export armed by
// DatasetExport::removeOnSignal() wrote, as its destructor would, once the image writes under way have
// ended (none starts after); nothing when none is armed. Makes system calls alone, as a handler may.
void removeExportOnSignal();

}  // namespace reader

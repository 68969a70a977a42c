// The dataset export (truckcast-read --dataset DIR): each complete census becomes one image, its marker
// frame with the channel's band removed, and one label with the census's trucks; labels.jsonl (or .csv) and
// summary.json say what was exported and what was skipped and why. A sink of the input pipeline.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "reader/output.h"
#include "reader/pipeline.h"
#include "reader/work_queue.h"

namespace reader {

enum class ImageFormat { Png, Jpeg };
enum class BandMode { Fill, Crop, Keep };
const char* bandModeName(BandMode mode);  // "fill", "crop", "keep"

struct DatasetOptions {
  std::string directory;
  ImageFormat imageFormat = ImageFormat::Png;
  int quality = 90;  // JPEG, 1 to 100
  int pngLevel = 6;  // libdeflate's level: the images are kept, so smaller files are worth the time
  BandMode band = BandMode::Fill;
  OutputFormat labels = OutputFormat::Jsonl;
  bool overwrite = false;
  unsigned threads = 0;                  // image encoders; 0: one per core
  std::vector<std::string> inputs;       // as given on the command line: image names and summary.json
  std::vector<std::string> commandLine;  // the whole command line, for summary.json
};

// The directory cannot be used: it exists and is not empty (without --overwrite), or is not a directory.
// truckcast-read exits 2 before reading anything.
struct DatasetRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Makes the directory ready: creates it, or, with overwrite, removes what an export writes there (images/,
// labels.jsonl, labels.csv, summary.json and their temporary names) and nothing else. Throws DatasetRefused,
// or std::runtime_error when the file system refuses.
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
enum class SkipReason { CutOff, UnreadableFrame, Incomplete, Merged, RepeatedMarker };
const char* skipReasonName(SkipReason reason);  // "cut-off", "unreadable-frame", ...
// The reason, if any, from the census alone (a repeated marker needs the pictures; see DatasetExport).
std::optional<SkipReason> skipReason(const Census& census);

class DatasetExport : public RecordSink {
 public:
  // The directory must have been prepared.
  explicit DatasetExport(DatasetOptions options);
  ~DatasetExport() override;

  void frame(const Record& record, const FrameImage& image) override;
  void census(const Census& census) override;
  void failure(const std::string& message) override;
  // Printed, and kept for summary.json's warnings.
  void warning(const std::string& message) override;

  // Waits for the images, then gives labels.* and summary.json their names. Throws std::runtime_error
  // naming what failed, midway or here; labels.* then does not exist.
  void finish(const Summary& summary);

  int64_t censusesFound() const { return found; }
  int64_t exported() const { return exportedCount; }
  const std::map<SkipReason, int64_t>& skipped() const { return skippedCounts; }
  // "dataset DIR: 12 images of 14 censuses; skipped 1 cut-off, 1 unreadable-frame"
  std::string summaryLine() const;

 private:
  // The marker frame of a census not yet closed, decoded whole.
  struct Marker {
    std::string source;
    int64_t frame = 0;
    std::optional<int64_t> pts;  // of a video frame
    std::optional<double> time;
    FrameResult result;
    std::optional<RgbImage> image;
    std::string error;             // why there is no image
    bool sameAsNextFrame = false;  // the frame after it is the same picture
  };

  void exportCensus(const Census& census, Marker& marker);
  void fail(const std::string& message);
  size_t inputOf(const std::string& source);

  DatasetOptions options;
  std::string labelsName, labelsTemporary;
  std::FILE* labels = nullptr;
  WorkQueue encoders;
  std::map<int64_t, Marker> markers;  // by census number: the open census and the one its marker closed
  size_t currentInput = 0;
  int64_t found = 0, exportedCount = 0;
  std::map<SkipReason, int64_t> skippedCounts;
  std::vector<std::string> warnings;
  std::optional<std::string> failed;  // the first failure of the export: nothing more is written
};

}  // namespace reader

// The pages that people read, written as the run goes: index.html with the run's summary, plots of the
// whole run and the census table (on pages of their own when the run is long), and the census pictures
// chosen by --pictures. Memory stays flat with the run's length: the plots are binned by frame.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runner/comparison.h"
#include "runner/run_report.h"

namespace runner {

enum class PictureChoice { Auto, All, Disagreements, None };

// "auto", "all", "disagreements", "none"; nullopt for any other word.
std::optional<PictureChoice> pictureChoiceNamed(const std::string& name);

// Censuses in one table: a run with more gets table pages of this many, linked from the index.
constexpr int censusesPerPage = 300;
// --pictures auto draws every census up to this many, then the disagreements and a sample.
constexpr int allPicturesUpTo = 300;
constexpr int sampledPictures = 100;  // at most, evenly spread over the run's frames

class RunPage {
 public:
  RunPage(std::filesystem::path directory, int frames, PictureChoice choice);

  // A judged census: a row group of the table, points of the plots and, if chosen, its picture.
  // Throws std::runtime_error when a file cannot be written.
  void add(const CensusComparison& census);
  // Writes the last table page and index.html.
  void finish(const RunSummary& summary, bool framesWritten);

  int pictureCount() const { return pictures; }
  std::string pictureNote() const;  // how the pictures were chosen, in words

 private:
  bool wantsPicture(const CensusComparison& census) const;
  void flushTablePage();
  std::string tablePageName(int page) const;

  std::filesystem::path directory;
  int frames;
  PictureChoice choice;
  int sampleStep;  // census numbers that are multiples of this are the sample

  int pictures = 0;
  int added = 0;                   // censuses so far
  std::vector<int> earlyPictures;  // auto: the pictures drawn while the run had few censuses
  bool pastAllPictures = false;

  // The table: the rows of the page being filled, and the pages written.
  std::string tableRows;
  int rowsCensuses = 0;
  int firstCensusOfRows = 0, firstFrameOfRows = 0, lastFrameOfRows = 0, disagreementsOfRows = 0;
  struct TablePage {
    int firstCensus, lastCensus, firstFrame, lastFrame, disagreements;
  };
  std::vector<TablePage> pages;

  // Disagreeing censuses, the first few, for the index's list.
  struct Disagreement {
    int census, frame, page;
    bool picture;
    std::string what;
  };
  std::vector<Disagreement> disagreements;

  // The plots, binned by frame: the last distance read of each id in a bin (joined to the point before
  // when the id was in the census before), the most trucks received by a census in a bin, disagreements.
  struct PlotPoint {
    int16_t bin;
    int16_t distance;
    bool joined;
  };
  struct Track {
    std::vector<PlotPoint> points;
    int lastCensus = -2;
  };
  std::map<int32_t, Track> tracks;
  std::vector<int16_t> trucksInBin;  // -1: no census in the bin
  std::vector<bool> disagreementInBin;
  int mostDistance = 100;
};

}  // namespace runner

// The pages that people read, written as the run goes: index.html with the run's summary, plots of the
// whole run and the census table (on pages of their own when the run is long), and the census pictures
// chosen by --pictures. Memory stays flat with the run's length: the plots are binned by frame.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runner/comparison.h"
#include "runner/run_plots.h"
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

  // Writes index.html saying that the run is in progress: what, and since when. Table pages written
  // while the run goes on link to it.
  void start(const RunSummary& summary, const RunStatus& status);
  // A judged census: a row group of the table, points of the plots and, if chosen, its picture.
  // Throws std::runtime_error when a file cannot be written.
  void add(const CensusComparison& census);
  // Writes the last table page and index.html with the run's verdict, or with what ran before it was
  // interrupted or failed.
  void finish(const RunSummary& summary, bool framesWritten, const RunStatus& status);

  int pictureCount() const { return pictures; }
  std::string pictureNote() const;  // how the pictures were chosen, in words
  // The files that the page wrote and that are there now: pictures, table pages, index.html.
  std::vector<std::string> files() const;

 private:
  bool wantsPicture(const CensusComparison& census) const;
  void flushTablePage(bool last);
  // The index's parts below the plots; the picture legend goes with the first that links a picture.
  std::string legendOnce(bool& legendShown) const;
  std::string disagreementsSection(const RunSummary& summary, bool paged, bool& legendShown) const;
  std::string censusesSection(bool paged, bool& legendShown) const;
  std::string tablePageName(int page) const;

  std::filesystem::path directory;
  PictureChoice choice;
  int sampleStep;  // census numbers that are multiples of this are the sample

  int pictures = 0;
  int added = 0;                   // censuses so far
  std::vector<int> earlyPictures;  // auto: the pictures drawn while the run had few censuses
  bool pastAllPictures = false;
  std::set<int> pictureCensuses;  // the pictures there now
  bool indexWritten = false;
  // The pictures of the first table page link back to the index, where that table stays unless the
  // run grows past one page; then they are written again, linking to the page of their own.
  std::map<int, std::string> firstPagePictures;

  // What the census before this one left out, and why: the table repeats only what changed.
  std::map<int32_t, Verdict> leftOutBefore;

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

  RunPlots plots;
};

}  // namespace runner
